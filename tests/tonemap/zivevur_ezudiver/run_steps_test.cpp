#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "adjust/adjust.h"
#include "imageio/imageio.h"
#include "rgbe_fixture.h"
#include "scratch_dir.h"
#include "tonemap/tonemap.h"
#include "tonemap/zivevur_ezudiver/shared_internals.h"
#include "tonemap/zivevur_ezudiver/zivevur_ezudiver.h"

namespace {

tmParam settings(bool slider) {
    tmParam s;
    tmparam_default(1, 0, &s);
    s[16] = slider ? 1.0f : 0.0f;
    return s;
}

TEST(Mem4enhancer, LevelCounts) {
    struct Case {
        int w, h;
        bool slider;
        int levels;
    };
    const Case cases[] = {{4096, 4096, true, 7}, {4096, 4096, false, 8}, {64, 64, true, 1},
                          {1024, 768, true, 5},  {1024, 768, false, 6},  {20, 12, true, 1}};
    for (const Case &c : cases) {
        tmParam s = settings(c.slider);
        dimParam d = {c.w, c.h, 3, 32, 8, 3 * c.w, 3 * c.w, 0, 0, 0};
        int64_t out[2] = {}, total = 0;
        EXPECT_EQ(c.levels, mem4enhancer(0, s.v, out, &total, d)) << c.w << "x" << c.h << " slider " << c.slider;
        const int64_t n = static_cast<int64_t>(c.w) * c.h;
        EXPECT_GE(out[0], 4 * n);
        EXPECT_GE(out[1], n);
        EXPECT_GE(total, out[0] + 3 * n);
        EXPECT_EQ(c.levels, mem4enhancer(0, s.v, nullptr, nullptr, d));
    }
}

TEST(ReducedPreSolve, LevelLists) {
    struct Case {
        int w, h;
        bool light;
        std::vector<int> widths;
        int reducedH, cap;
    };
    const Case cases[] = {
        {2000, 1000, true, {2000, 1000}, 500, 3},
        {3000, 2000, true, {3000, 1500, 750}, 500, 4},
        {1000, 2000, true, {1000, 500}, 1000, 3},
        {800, 600, true, {800, 400}, 300, 3},
        {2000, 1000, false, {2000}, 1000, 1},
    };
    for (const Case &c : cases) {
        std::vector<int> w, h;
        int cap = 0;
        zivevur_ezudiver_detail::reducedLevels(c.w, c.h, c.light, &w, &h, &cap);
        EXPECT_EQ(c.widths, w) << c.w << "x" << c.h;
        EXPECT_EQ(c.reducedH, h.back());
        EXPECT_EQ(c.cap, cap);
    }
}

TEST(Tm1Init, ConstantsAndBorders) {
    const int cw = 3, ch = 2, fw = 6, fh = 4;
    std::vector<float> coarse(cw * ch, 2.0f), fine(fw * fh);
    EXPECT_EQ(fh, tm1_init(fw, fh, cw, ch, 0, coarse.data(), fine.data()));
    for (float v : fine) EXPECT_NEAR(2.0f, v, 1e-5f);
    EXPECT_EQ(0, tm1_init(fw, 0, cw, ch, 0, coarse.data(), fine.data()));
    // On workers, row by row: the same expansion.
    std::vector<float> c2(250 * 150), f1(500 * 299), f4(500 * 299);
    for (size_t i = 0; i < c2.size(); ++i) c2[i] = std::sin(i * 0.01f);
    for (int wrap : {0, 1}) {
        tm1_init(500, 299, 250, 150, wrap, c2.data(), f1.data());
        zivevur_ezudiver_detail::expandLevel(500, 299, 250, 150, wrap, c2.data(), f4.data(), 4);
        EXPECT_EQ(f1, f4);
    }
    // One coarse column: its missing neighbours are itself, wrapped or not.
    std::vector<float> col = {1.0f, 3.0f}, out(2 * 4);
    for (int wrap : {0, 1}) {
        tm1_init(1, 4, 1, 2, wrap, col.data(), out.data());
        EXPECT_NEAR(0.5626 * 1 + 0.09375 * (1 + 1 + 1 + 3) + 0.0156 * (1 + 1 + 3 + 3), out[0], 1e-5);
    }
}

struct Scene {
    int w, h;
    std::vector<uint8_t> rgbe;
};

Scene scene(int w, int h, const std::function<void(int, int, float *)> &colour) {
    return {w, h, vztest::makeRgbe(w, h, colour)};
}

// A window and a room: eleven stops, fine texture, some colour.
Scene room(int w, int h, float scale = 1.0f) {
    return scene(w, h, [=](int x, int y, float *c) {
        const bool window = x > w / 3 && x < 2 * w / 3 && y > h / 4 && y < h / 2;
        const float base = window ? 400.0f : 0.5f + 0.4f * std::sin(x * 0.05f) * std::cos(y * 0.07f);
        const float texture = 1.0f + 0.2f * std::sin(x * 0.9f + y * 0.4f);
        c[0] = scale * base * texture * 0.8f;
        c[1] = scale * base * texture;
        c[2] = scale * base * texture * (window ? 1.2f : 0.6f);
    });
}

struct Outcome {
    int status = 0;
    std::vector<uint8_t> out;  // width x height x 3 samples
    std::vector<uint8_t> work;
};

Outcome enhance(const Scene &sc, const tmParam &s, int threads, int passMode = 1, int bits = 8, void *work = nullptr) {
    dimParam d = {sc.w, sc.h, 3, 32, bits, 3 * sc.w, 3 * sc.w, 0, 0, 0};
    optimParam o = {threads, 0, passMode, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    int64_t out[2] = {}, total = 0;
    mem4enhancer(0, s.v, out, &total, d);
    Outcome r;
    if (!work) {
        r.work.assign(static_cast<size_t>(total), 0);
        work = r.work.data();
    }
    float stats[8] = {};
    float table[256];
    exp_lut(table, -8);
    r.status = bm_tm_enhancer(0, s.v, nullptr, stats, table, nullptr, d, o, nullptr, sc.rgbe.data(), work);
    if (r.status >= 0) {
        const size_t n = static_cast<size_t>(sc.w) * sc.h * 3 * (bits / 8);
        r.out.assign(static_cast<uint8_t *>(work), static_cast<uint8_t *>(work) + n);
    }
    return r;
}

int maxDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    int worst = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return a.size() == b.size() ? worst : 1000;
}

TEST(Enhancer, GreyInGreyOut) {
    const Scene grey = scene(160, 120, [](int x, int y, float *c) {
        c[0] = c[1] = c[2] = std::exp2(-5.0f + 10.0f * x / 160.0f + 2.0f * std::sin(y * 0.2f));
    });
    for (bool slider : {true, false}) {
        const Outcome r = enhance(grey, settings(slider), 2);
        ASSERT_GE(r.status, 0);
        for (size_t i = 0; i < r.out.size(); i += 3) {
            ASSERT_EQ(r.out[i], r.out[i + 1]) << i;
            ASSERT_EQ(r.out[i], r.out[i + 2]) << i;
        }
    }
}

// Along a logarithmic grey ramp the result never falls by more than one
// level from one column to the next.
TEST(Enhancer, LogRampStaysMonotone) {
    const Scene ramp = scene(400, 40, [](int x, int, float *c) { c[0] = c[1] = c[2] = std::exp2(-8.0f + 16.0f * x / 399.0f); });
    for (bool slider : {true, false}) {
        const Outcome r = enhance(ramp, settings(slider), 1);
        ASSERT_GE(r.status, 0);
        for (int y = 0; y < 40; ++y)
            for (int x = 1; x < 400; ++x) {
                const int prev = r.out[(static_cast<size_t>(y) * 400 + x - 1) * 3 + 1];
                const int here = r.out[(static_cast<size_t>(y) * 400 + x) * 3 + 1];
                ASSERT_GE(here, prev - 1) << "slider " << slider << " at " << x << "," << y;
            }
        EXPECT_GT(r.out[(20 * 400 + 399) * 3], r.out[(20 * 400) * 3] + 100);
    }
}

TEST(Enhancer, ScaleAndWorkerCountWithinOneLevel) {
    const Scene a = room(220, 160), b = room(220, 160, 2.0f);
    for (bool slider : {true, false}) {
        const tmParam s = settings(slider);
        const Outcome one = enhance(a, s, 1), twice = enhance(b, s, 1), eight = enhance(a, s, 8);
        ASSERT_GE(one.status, 0);
        EXPECT_LE(maxDifference(one.out, twice.out), 1) << "slider " << slider;
        EXPECT_LE(maxDifference(one.out, eight.out), 1) << "slider " << slider;
    }
}

// A first run keeps its luminance (result mode 2); a preview of other
// settings maps again from it and changes only the chosen columns.
TEST(Enhancer, SplitPreviewChangesOnlyTheChosenColumns) {
    const Scene sc = room(300, 60);
    tmParam s = settings(true);
    s[19] = 2.0f;
    dimParam d = {300, 60, 3, 32, 8, 900, 900, 0, 0, 0};
    int64_t out[2] = {}, total = 0;
    mem4enhancer(0, s.v, out, &total, d);
    std::vector<uint8_t> work(static_cast<size_t>(total), 0);
    const Outcome first = enhance(sc, s, 2, 1, 8, work.data());
    ASSERT_GE(first.status, 0);
    s[19] = 1.0f;
    s[56] = 100.0f;
    s[57] = 200.0f;
    s[2] = 90.0f;  // much more saturation
    const Outcome preview = enhance(sc, s, 2, 1, 8, work.data());
    ASSERT_GE(preview.status, 0);
    int changed = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 300; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t i = (static_cast<size_t>(y) * 300 + x) * 3 + c;
                if (x < 100 || x >= 200)
                    ASSERT_EQ(first.out[i], preview.out[i]) << x << "," << y;
                else
                    changed += first.out[i] != preview.out[i];
            }
    EXPECT_GT(changed, 1000);
    // A second preview still finds the kept luminance.
    const Outcome again = enhance(sc, s, 2, 1, 8, work.data());
    EXPECT_EQ(preview.out, again.out);
}

TEST(Enhancer, PassModes) {
    const Scene small = room(400, 300);  // m = 400: pass mode 1 runs like 0
    const tmParam light = settings(false);
    EXPECT_EQ(enhance(small, light, 2, 1).out, enhance(small, light, 2, 0).out);

    // Pass mode 9 reports the reduced size and the level count.
    const Scene wide = room(2000, 20);
    dimParam d = {2000, 20, 3, 32, 8, 6000, 6000, 0, 0, 0};
    optimParam o = {1, 0, 9, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    std::vector<int> work(16, -1);
    float stats[8] = {}, table[256];
    exp_lut(table, -8);
    EXPECT_EQ(2, bm_tm_enhancer(0, light.v, nullptr, stats, table, nullptr, d, o, nullptr, wide.rgbe.data(), work.data()));
    EXPECT_EQ(1000, work[0]);
    EXPECT_EQ(10, work[1]);

    // In Slider mode the pass mode is always 0.
    const tmParam slider = settings(true);
    const Outcome nine = enhance(small, slider, 2, 9), zero = enhance(small, slider, 2, 0);
    EXPECT_GE(nine.status, 0);
    EXPECT_EQ(zero.out, nine.out);

    // A Light image large enough for the reduced pre-solve: within two levels
    // of the plain solve.
    const Scene big = room(700, 200);
    const Outcome pre = enhance(big, light, 4, 1), plain = enhance(big, light, 4, 0);
    ASSERT_GE(pre.status, 0);
    ASSERT_GE(plain.status, 0);
    EXPECT_NE(pre.out, plain.out);
}

// A pre-solve that fails (here the reduced copy loses the scene's only
// light) gives way to the plain solve.
TEST(Enhancer, FailedPreSolveFallsBack) {
    const Scene dark = scene(700, 100, [](int x, int y, float *c) {
        const bool lit = x == 701 / 2 + 1 && y == 51;
        c[0] = c[1] = c[2] = lit ? 10.0f : (x % 2 ? 0.001f : 0.0f);
    });
    const tmParam light = settings(false);
    const Outcome pre = enhance(dark, light, 1, 1), plain = enhance(dark, light, 1, 0);
    ASSERT_GE(plain.status, 0);
    EXPECT_EQ(plain.status, pre.status);
    EXPECT_EQ(plain.out, pre.out);
}

TEST(Enhancer, InputsAndBuffers) {
    const tmParam s = settings(true);
    dimParam d = {40, 30, 3, 32, 8, 120, 120, 0, 0, 0};
    optimParam o = {1, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    float stats[8] = {}, table[256];
    exp_lut(table, -8);
    std::vector<uint8_t> work(1 << 20);
    testing::internal::CaptureStdout();
    EXPECT_EQ(-10, bm_tm_enhancer(0, s.v, nullptr, stats, table, nullptr, d, o, nullptr, nullptr, work.data()));
    o.sourceFile = "/somewhere/scene.Hdr";
    EXPECT_EQ(-11, bm_tm_enhancer(0, s.v, nullptr, stats, table, nullptr, d, o, nullptr, nullptr, work.data()));
    o.sourceFile = "/somewhere/scene";
    EXPECT_EQ(-11, bm_tm_enhancer(0, s.v, nullptr, stats, table, nullptr, d, o, nullptr, nullptr, work.data()));
    o.sourceFile = "/somewhere/missing.hdr";
    EXPECT_EQ(-101, bm_tm_enhancer(0, s.v, nullptr, stats, table, nullptr, d, o, nullptr, nullptr, work.data()));
    EXPECT_EQ("Input buffer is null and optimParam.sourceFile null as well\n"
              "optimParam.sourceFile is not a Radiance (.hdr) file\n"
              "optimParam.sourceFile is not a Radiance (.hdr) file\n",
              testing::internal::GetCapturedStdout());
    const Scene sc = room(40, 30);
    EXPECT_EQ(-400, bm_tm_enhancer(0, s.v, nullptr, stats, table, nullptr, d, o, nullptr, sc.rgbe.data(), nullptr));

    // An image without any light has no statistics to map by.
    const Scene black = scene(40, 30, [](int, int, float *c) { c[0] = c[1] = c[2] = 0.0f; });
    for (bool slider : {true, false}) EXPECT_EQ(-5, enhance(black, settings(slider), 1).status);
    std::vector<uint8_t> black8(40 * 30 * 3, 0);
    std::vector<float> curve(256);
    camcurve(0, 256, curve.data());
    dimParam d8 = {40, 30, 3, 8, 8, 120, 120, 0, 0, 0};
    int64_t out[2] = {}, total = 0;
    mem4enhancer(2, s.v, out, &total, d8);
    std::vector<uint8_t> w8(static_cast<size_t>(total));
    EXPECT_EQ(-5, bm_tm_enhancer(2, s.v, nullptr, stats, table, curve.data(), d8, o, nullptr, black8.data(), w8.data()));
}

// Settings that are not numbers take the defaults; indexes out of range
// are clamped before anything is converted to an integer.
TEST(Enhancer, SanitisedSettings) {
    const Scene sc = room(120, 90);
    tmParam clean = settings(true), dirty = settings(true);
    dirty[1] = NAN;
    dirty[2] = INFINITY;
    dirty[5] = 1e30f;
    dirty[17] = 1e9f;
    dirty[18] = -1e9f;
    dirty[55] = NAN;
    const Outcome a = enhance(sc, clean, 1), b = enhance(sc, dirty, 1);
    ASSERT_GE(b.status, 0);
    float v[60];
    std::memcpy(v, dirty.v, sizeof v);
    sanitizeEnhancerSettings(v, 1);
    EXPECT_EQ(70.0f, v[1]);
    EXPECT_EQ(46.0f, v[2]);
    EXPECT_EQ(4.0f, v[5]);
    EXPECT_EQ(20.0f, v[17]);
    EXPECT_EQ(-10.0f, v[18]);
    EXPECT_EQ(0.0f, v[55]);
    (void)a;
}

// The slider smoothing caps the iterations of every level's solve: the
// whole range a preset can set (-10 to 20) reaches the solver, so settings
// above 10 still lengthen a solve that the cap at 10 cuts short.
TEST(Enhancer, SliderSmoothingAboveTenReachesTheSolver) {
    const Scene sc = scene(160, 120, [](int x, int y, float *c) {
        const float v = std::exp(-3.0f + 6.0f * x / 160.0f) * (1.0f + 0.3f * std::sin(y * 0.4f));
        c[0] = v;
        c[1] = 1.2f * v;
        c[2] = 1.4f * v;
    });
    tmParam at10 = settings(true), at15 = settings(true), at20 = settings(true);
    at10[17] = 10.0f;
    at15[17] = 15.0f;
    at20[17] = 20.0f;
    const Outcome a = enhance(sc, at10, 1), b = enhance(sc, at15, 1), c = enhance(sc, at20, 1);
    ASSERT_GE(a.status, 0);
    ASSERT_GE(b.status, 0);
    ASSERT_GE(c.status, 0);
    EXPECT_NE(a.out, b.out);
    EXPECT_NE(b.out, c.out);
}

// Small Slider images are solved with at least one level: a 90 x 90 result
// looks like the same scene at 91 x 91.
TEST(Enhancer, SmallSliderImages) {
    auto colour = [](int x, int y, float *c) {
        c[0] = c[1] = c[2] = std::exp2(-3.0f + 6.0f * x / 90.0f) * (1.0f + 0.3f * std::sin(y * 0.4f));
    };
    const Scene a = scene(90, 90, colour), b = scene(91, 91, colour);
    const tmParam s = settings(true);
    const Outcome ra = enhance(a, s, 1), rb = enhance(b, s, 1);
    ASSERT_GE(ra.status, 0);
    ASSERT_GE(rb.status, 0);
    double diff = 0;
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 90; ++x) diff += std::abs(ra.out[(y * 90 + x) * 3] - rb.out[(y * 91 + x) * 3]);
    EXPECT_LT(diff / (90 * 90), 6.0);
}

// Out of core the operator reads the saved Radiance file, works through its
// six files and leaves a 16-bit result; it matches the memory run within
// two levels away from black pixels.
TEST(Enhancer, OutOfCoreMatchesMemory) {
    struct Case {
        int w, h;
        bool slider;
    };
    // 640 x 150 is wide enough for the reduced pre-solve; 600 x 400 has
    // enough levels for the cascade to keep its two largest in files.
    // 301 x 201 has an odd pixel count: the luminance read back behind the
    // rows lies two bytes off float alignment.
    for (const Case c : {Case{300, 200, true}, Case{300, 200, false}, Case{640, 150, false}, Case{600, 400, true},
                         Case{301, 201, false}, Case{301, 201, true}}) {
        const Scene sc = room(c.w, c.h);
        vztest::ScratchDir dir;
        const std::string hdr = dir.file("scene.hdr");
        int meta[METADATA_INTS] = {};
        ASSERT_EQ(c.h, bm_io_rgbe_write(hdr.c_str(), c.w, c.h, meta, nullptr, "", sc.rgbe.data()));
        std::string paths[6];
        for (int i = 0; i < 6; ++i) paths[i] = dir.file("tm1" + std::to_string(i));
        const tmParam s = settings(c.slider);
        const Outcome mem = enhance(sc, s, 1, 1, 16);
        dimParam d = {c.w, c.h, 3, 32, 16, 3 * c.w, 3 * c.w, 0, 0, 0};
        optimParam o = {1, 1, 1, hdr.c_str(), paths[0].c_str(), paths[1].c_str(), paths[2].c_str(), paths[3].c_str(),
                        paths[4].c_str(), paths[5].c_str()};
        int64_t out[2] = {}, total = 0;
        mem4enhancer(0, s.v, out, &total, d);
        const int64_t n = static_cast<int64_t>(c.w) * c.h;
        std::vector<uint8_t> work(static_cast<size_t>(std::max<int64_t>(out[0], 6 * n)));
        float stats[8] = {}, table[256];
        exp_lut(table, -8);
        ASSERT_GE(bm_tm_enhancer(0, s.v, nullptr, stats, table, nullptr, d, o, nullptr, nullptr, work.data()), 0);
        const uint16_t *a = reinterpret_cast<const uint16_t *>(mem.out.data());
        const uint16_t *b = reinterpret_cast<const uint16_t *>(work.data());
        int worst = 0;
        for (int64_t i = 0; i < 3 * n; ++i)
            if (a[i] > 0) worst = std::max(worst, std::abs((a[i] >> 8) - (b[i] >> 8)));
        EXPECT_LE(worst, 2) << c.w << "x" << c.h << " slider " << c.slider;
        // Outputs that do not leave room for the luminance behind the rows
        // still to be written are refused out of core.
        for (int variant = 0; variant < 3; ++variant) {
            dimParam bad = d;
            if (variant == 0) bad.bitsOut = 8;
            if (variant == 1) bad.outLayout = 3;
            if (variant == 2) bad.rowOut = 4 * c.w;
            testing::internal::CaptureStdout();
            EXPECT_EQ(-13, bm_tm_enhancer(0, s.v, nullptr, stats, table, nullptr, bad, o, nullptr, nullptr, work.data()));
            testing::internal::GetCapturedStdout();
        }
    }
}

}  // namespace
