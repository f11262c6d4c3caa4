/*
 * Exercises the simple tone mapper from its derived constants up to whole rendered images. A scene
 * is built from a synthetic HDR image, measured once for its log statistics, and then handed to
 * tm_simple through render, which returns the status together with the raw output bytes.
 * Expectations come from properties of the mapping, such as grey staying grey or worker counts not
 * mattering, and from comparing two renders, instead of stored reference images. Statistics and
 * exponent table travel with the scene, so a test that edits pixels afterwards keeps the old
 * statistics unless it builds a new scene.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "adjust/adjust.h"
#include "base/threading.h"
#include "plane_fixture.h"
#include "rgbe_fixture.h"
#include "tonemap/tonemap.h"
#include "tonemap/zezi_revezavaro_detail.h"

namespace {

// An HDR scene in planar RGBE rows with its statistics and exponent table,
// prepared the way the driver prepares them.
struct Scene {
    int width = 0, height = 0;
    std::vector<uint8_t> rgbe;
    float stats[6] = {0, 0, 0, 0, 0, 0};
    float table[256];
};

// The exponent table has to be filled before logMinMaxMoy runs, because the statistics are
// computed through it. The measuring call reports the number of rows it handled, so anything but
// the full height fails the test that asked for the scene.
Scene makeScene(int width, int height, std::vector<uint8_t> rgbe) {
    Scene s;
    s.width = width;
    s.height = height;
    s.rgbe = std::move(rgbe);
    exp_lut(s.table, -8);
    EXPECT_EQ(height, logMinMaxMoy(width, height, s.table, s.rgbe.data(), s.stats));
    return s;
}

Scene greyRamp(int width, int height, float lo, float hi) {
    return makeScene(width, height, vztest::greyLogRamp(width, height, lo, hi));
}

// Deterministic colourful scene: random hues over eleven stops.
Scene colourScene(int width, int height) {
    // The fixed seed makes repeated calls with the same size return identical scenes, which lets
    // separate renders be compared sample by sample.
    unsigned state = 12345u;
    auto rnd = [&state]() {
        state = state * 1664525u + 1013904223u;
        // Dropping the low 8 bits leaves 24, which a float holds exactly, so the quotient stays in
        // 0 to just under 1 and cannot round up to 1.
        return static_cast<float>(state >> 8) / 16777216.0f;
    };
    return makeScene(width, height, vztest::makeRgbe(width, height, [&](int, int, float *c) {
                         // One draw sets the pixel's level between 1/8 and 256, then three more
                         // scale the channels by 0.1 to 1.1. The 0.1 keeps channels above zero, so
                         // the scene has no black pixels.
                         const float lum = std::exp2(-3.0f + 11.0f * rnd());
                         for (int k = 0; k < 3; ++k) c[k] = lum * (0.1f + rnd());
                     }));
}

dimParam dims(int width, int height, int bits) {
    return vztest::makeDims(width, height, 3, 32, bits);
}

tmParam zeroSettings() {
    tmParam p;
    tmparam_default(2, 0, &p);
    return p;
}

// Renders into a zero-filled buffer of 16-bit samples (8-bit results use
// the low bytes of the same storage through the byte view).
struct Result {
    int status = 0;
    std::vector<uint8_t> bytes;
    int bits = 8;
    // The index counts samples, not bytes: for 16 bits sample 5 lives in bytes 10 and 11. The
    // memcpy reads the value without treating the byte storage as an array of uint16_t. Other
    // depths, 12 included, are read as single bytes.
    int sample(size_t i) const {
        if (bits == 16) {
            uint16_t v;
            std::memcpy(&v, bytes.data() + 2 * i, 2);
            return v;
        }
        return bytes[i];
    }
};

Result render(const Scene &s, const float *settings, dimParam d, int workers, const uint8_t *map = nullptr,
              uint8_t fill = 0) {
    Result r;
    r.bits = d.bitsOut;
    // The row length is the larger of the requested stride and the packed width, counted in
    // samples. Two bytes are reserved per sample at either depth, so after an 8-bit render the
    // upper half should still hold the fill value.
    const size_t samples = static_cast<size_t>(std::max(d.rowOut, d.spp * d.width)) * d.height;
    r.bytes.assign(samples * 2, fill);
    r.status = tm_simple(settings, map, s.stats, s.table, s.rgbe.data(), r.bytes.data(), d, workers);
    return r;
}

}  // namespace

TEST(TmSimpleConstants, KnownSettings) {
    struct Case {
        float m0, m1, m50, m995;
    };
    // The gaps between median and 99.5 % point are 3.5, 0.5 and 10, so the first two cases take
    // the fixed k of -1.5 and the third the sloped rule: (-2 - 8 + 1) * 0.5 = -4.5.
    const Case stats[] = {{-3.0f, 5.0f, 1.0f, 4.5f}, {0.5f, 2.0f, 1.0f, 1.5f}, {-10.0f, 9.0f, -2.0f, 8.0f}};
    dimParam d = dims(100, 10, 8);
    for (const Case &c : stats) {
        const float ls[6] = {c.m0, c.m1, 0.0f, c.m50, c.m995, 0.0f};
        tmParam p = zeroSettings();
        tmSimpleContext ctx;
        tmSimpleRecord rec;
        float Lmin, Lmax;
        zezi_revezavaro_detail::simpleConstants(p.v, ls, d, &ctx, &rec, &Lmin, &Lmax);
        // All settings 0: K = 0.5, b = 1, g = g0, no colour steps.
        EXPECT_FLOAT_EQ(0.5f, ctx.K);
        EXPECT_FLOAT_EQ(1.0f, rec.b);
        // The share of the log range lying between median and 99.5 % point sets the exponent. For
        // the first case 3.5 / 8 = 0.4375, raised to 1.4 about 0.314, which gives g0 of about
        // 0.489.
        const double g0 = 0.6 * std::pow((c.m995 - c.m50) / (c.m1 - c.m0), 1.4) + 0.3;
        EXPECT_NEAR(g0, ctx.g, 1e-5);
        EXPECT_EQ(0, rec.tempOn);
        EXPECT_EQ(0, rec.satOn);
        EXPECT_FLOAT_EQ(255.0f, ctx.H);
        // The median maps to e^k, k from the 99.5 % point's distance.
        const float k = (c.m995 - c.m50 <= 4.0f) ? -1.5f : (c.m50 - c.m995 + 1.0f) * 0.5f;
        EXPECT_NEAR(std::exp(k - c.m50), ctx.f0, ctx.f0 * 1e-6);
        // Black and white points at the image's extremes.
        const float H = 255.0f;
        // With K at 0.5, half of the adaptation level comes from the pixel's own luminance, here
        // the maximum, and the rest is the constant Am. The next check says that inv is the
        // reciprocal of the curve's height at Lmax above the black value.
        const double A = 0.5 * Lmax + ctx.Am;
        EXPECT_NEAR(1.0 / (H * Lmax / (Lmax + std::pow(A, ctx.g)) - rec.black), rec.inv, std::fabs(rec.inv) * 1e-4);

        // The two extreme contrast settings must land on 0.01 and 0.9 for the three sets of
        // statistics alike, although their g0 values differ.
        p[1] = -10.0f;
        zezi_revezavaro_detail::simpleConstants(p.v, ls, d, &ctx, &rec, &Lmin, &Lmax);
        EXPECT_FLOAT_EQ(0.01f, static_cast<float>(ctx.g));
        p[1] = 10.0f;
        zezi_revezavaro_detail::simpleConstants(p.v, ls, d, &ctx, &rec, &Lmin, &Lmax);
        EXPECT_FLOAT_EQ(0.9f, static_cast<float>(ctx.g));
    }

    // The k rule at its threshold: a spread of 4 gives -1.5, 4.5 gives -1.75.
    const float at4[6] = {-6.0f, 6.0f, 0.0f, 1.0f, 5.0f, 0.0f};
    // Both rules meet at a spread of 4, since (1 - 5 + 1) * 0.5 is also -1.5, so k has no jump
    // there. At 4.5 the slope gives (1 - 5.5 + 1) * 0.5 = -1.75.
    const float at45[6] = {-6.0f, 6.0f, 0.0f, 1.0f, 5.5f, 0.0f};
    tmParam p = zeroSettings();
    tmSimpleContext ctx;
    tmSimpleRecord rec;
    float Lmin, Lmax;
    zezi_revezavaro_detail::simpleConstants(p.v, at4, d, &ctx, &rec, &Lmin, &Lmax);
    EXPECT_NEAR(std::exp(-1.5 - 1.0), ctx.f0, 1e-7);
    zezi_revezavaro_detail::simpleConstants(p.v, at45, d, &ctx, &rec, &Lmin, &Lmax);
    EXPECT_NEAR(std::exp(-1.75 - 1.0), ctx.f0, 1e-7);

    // Brightness: -6 gives q = -3 from both sides of the branch, 0 gives 1.
    const float ls[6] = {-3.0f, 5.0f, 0.0f, 1.0f, 4.5f, 0.0f};
    struct B {
        float p;
        double b;
    };
    // The expected b is e to the power -q, so a brighter setting means a smaller b: 10 gives about
    // 0.05, -6 about 20.1. Just above -6 q is half the setting, and at -8 the factor has grown to
    // 0.7, giving q = -5.6.
    const B bright[] = {{0.0f, 1.0},
                        {-6.0f, std::exp(3.0)},
                        {-5.9999f, std::exp(2.99995)},
                        {-8.0f, std::exp(8.0 * 0.7)},
                        {10.0f, std::exp(-3.0)}};
    for (const B &c : bright) {
        p[0] = c.p;
        zezi_revezavaro_detail::simpleConstants(p.v, ls, d, &ctx, &rec, &Lmin, &Lmax);
        // The tolerance is relative because b runs from about 0.05 to about 270 in this table.
        EXPECT_NEAR(c.b, rec.b, c.b * 1e-5) << "brightness " << c.p;
    }

    // Adaptation weight with both contrast and compression positive.
    p = zeroSettings();
    p[1] = 10.0f;
    p[2] = 5.0f;
    zezi_revezavaro_detail::simpleConstants(p.v, ls, d, &ctx, &rec, &Lmin, &Lmax);
    EXPECT_FLOAT_EQ(0.625f, ctx.K);
    p[1] = 0.0f;
    p[2] = -10.0f;
    zezi_revezavaro_detail::simpleConstants(p.v, ls, d, &ctx, &rec, &Lmin, &Lmax);
    EXPECT_FLOAT_EQ(0.0f, ctx.K);
}

TEST(TmSimple, GreyRampSpansTheOutputRange) {
    const Scene s = greyRamp(512, 3, -4.0f, 10.0f);
    const tmParam p = zeroSettings();
    for (int bits : {8, 16}) {
        const int H = bits == 16 ? 65535 : 255;
        const Result r = render(s, p.v, dims(s.width, s.height, bits), 1);
        ASSERT_EQ(s.height, r.status);
        int lo = H, hi = 0;
        for (int y = 0; y < s.height; ++y) {
            // Starting below zero lets a first sample of 0 pass the ordering check, and resetting
            // it per row is needed because the ramp starts again from its dark end.
            int prev = -1;
            for (int x = 0; x < s.width; ++x) {
                const size_t i = (static_cast<size_t>(y) * s.width + x) * 3;
                const int v = r.sample(i);
                ASSERT_EQ(v, r.sample(i + 1)) << "grey in, grey out at " << x;
                ASSERT_EQ(v, r.sample(i + 2)) << "grey in, grey out at " << x;
                ASSERT_GE(v, prev) << "the ramp never darkens, column " << x;
                prev = v;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        }
        // The extremes must be hit exactly, since the black and white points are taken from the
        // image's own minimum and maximum.
        EXPECT_EQ(0, lo) << bits << " bits";
        EXPECT_EQ(H, hi) << bits << " bits";
    }
}

TEST(TmSimple, ExposureDoesNotChangeTheResult) {
    // The same scene two times brighter: every exponent one higher.
    const Scene s = colourScene(64, 16);
    std::vector<uint8_t> brighter = s.rgbe;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            // A row holds four planes of width bytes, the exponents last. With width 64, row 1 and
            // column 5 this is byte 256 + 192 + 5 = 453.
            uint8_t &e = brighter[static_cast<size_t>(y) * 4 * s.width + 3 * s.width + x];
            // Exponent 0 means black and has to stay 0. The scene stays below 282, so its
            // exponents are far from 255 and the increment cannot wrap.
            if (e) ++e;
        }
    // The statistics must be measured again, as they are what cancels the change: the median's log
    // rises by ln 2, so exp(k - median) halves while the luminance doubles. One step of difference
    // is allowed below for rounding.
    const Scene s2 = makeScene(s.width, s.height, brighter);
    tmParam p = zeroSettings();
    p[1] = 3.0f;
    p[2] = -2.0f;
    for (int bits : {8, 16}) {
        const Result a = render(s, p.v, dims(s.width, s.height, bits), 1);
        const Result b = render(s2, p.v, dims(s.width, s.height, bits), 1);
        for (size_t i = 0; i < static_cast<size_t>(s.width) * s.height * 3; ++i)
            ASSERT_LE(std::abs(a.sample(i) - b.sample(i)), 1) << bits << " bits, sample " << i;
    }
}

TEST(TmSimple, ConstantImageIsRefused) {
    // A bright and a dark constant image: the statistics' maximum equals
    // the minimum, and nothing is written.
    for (float v : {4.0f, 0.25f}) {
        const Scene s = makeScene(8, 4, vztest::makeRgbe(8, 4, [v](int, int, float *c) { c[0] = c[1] = c[2] = v; }));
        EXPECT_EQ(s.stats[0], s.stats[1]) << "luminance " << v;
        const tmParam p = zeroSettings();
        for (int workers : {1, 4}) {
            const Result r = render(s, p.v, dims(8, 4, 8), workers, nullptr, 0x5a);
            EXPECT_EQ(-5, r.status) << "luminance " << v;
            for (uint8_t b : r.bytes) ASSERT_EQ(0x5a, b);
        }
    }
}

TEST(TmSimple, BlackPixelsColumnsAndDepths) {
    Scene s = greyRamp(100, 2, 0.0f, 8.0f);
    // Exponent 0 with non-zero mantissas is black.
    s.rgbe[3 * 100 + 50] = 0;
    const tmParam p0 = zeroSettings();
    Result r = render(s, p0.v, dims(100, 2, 8), 1, nullptr, 0x5a);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(0, r.sample(50 * 3 + c));
    EXPECT_GT(r.sample(51 * 3), 0);

    // Split-preview columns: [56], [57] -> first written column, end column.
    struct Span {
        float a, b;
        int c0, c1;
    };
    // An end of 0 means the full width, a start beyond the end falls back to column 0, and
    // fractions are cut off, so 10.7 to 20.9 covers columns 10 to 19.
    const Span spans[] = {{10, 20, 10, 20}, {10, 100, 10, 100},     {10, 0, 10, 100},
                          {99, 20, 0, 20},  {10.7f, 20.9f, 10, 20}, {0, 0, 0, 100}};
    const Result full = r;
    for (const Span &sp : spans) {
        tmParam p = zeroSettings();
        p[56] = sp.a;
        p[57] = sp.b;
        r = render(s, p.v, dims(100, 2, 8), 1, nullptr, 0x5a);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 100; ++x) {
                const bool inside = x >= sp.c0 && x < sp.c1;
                for (int c = 0; c < 3; ++c) {
                    const size_t i = (y * 100 + x) * 3 + c;
                    // Columns inside the span must equal the full render, so narrowing the preview
                    // may not alter the mapping, and the rest must keep the fill byte.
                    const int want = inside ? full.sample(i) : 0x5a;
                    ASSERT_EQ(want, r.sample(i)) << "span " << sp.a << ".." << sp.b << " column " << x;
                }
            }
    }

    // bitsOut 12: the ceiling is 255 and nothing is stored.
    r = render(s, p0.v, dims(100, 2, 12), 1, nullptr, 0x5a);
    EXPECT_EQ(2, r.status);
    for (uint8_t b : r.bytes) ASSERT_EQ(0x5a, b);
}

TEST(TmSimple, ChannelOrderAndPlanes) {
    const Scene s = colourScene(16, 5);
    tmParam p = zeroSettings();
    dimParam d = dims(16, 5, 16);
    const Result rgb = render(s, p.v, d, 1);
    d.bgr = 1;
    const Result bgr = render(s, p.v, d, 1);
    for (size_t i = 0; i < 80; ++i) {
        EXPECT_EQ(rgb.sample(3 * i), bgr.sample(3 * i + 2));
        EXPECT_EQ(rgb.sample(3 * i + 1), bgr.sample(3 * i + 1));
        EXPECT_EQ(rgb.sample(3 * i + 2), bgr.sample(3 * i));
    }
    // Planes: red, green, blue whatever bgr says; the same with bands.
    d.outLayout = 3;
    for (int workers : {1, 3, 32}) {
        const Result planes = render(s, p.v, d, workers);
        // Planar output reports the whole height even with several workers, unlike the interleaved
        // case, where the last band's row count comes back.
        EXPECT_EQ(5, planes.status);
        for (size_t i = 0; i < 80; ++i) {
            ASSERT_EQ(rgb.sample(3 * i), planes.sample(i)) << workers;
            ASSERT_EQ(rgb.sample(3 * i + 1), planes.sample(80 + i)) << workers;
            ASSERT_EQ(rgb.sample(3 * i + 2), planes.sample(160 + i)) << workers;
        }
    }
}

TEST(TmSimple, FloatInputMatchesRgbeAndIsLeftIntact) {
    const Scene s = colourScene(20, 9);
    std::vector<float> fl(static_cast<size_t>(20) * 9 * 3);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 20; ++x) {
            // A planar row takes 4 * 20 = 80 bytes with its exponents from byte 60 on. Mantissa
            // times table entry gives the interleaved floats, using the same table as the renderer
            // so that both inputs describe the same colours.
            const uint8_t *row = s.rgbe.data() + static_cast<size_t>(y) * 80;
            const float sc = s.table[row[60 + x]];
            for (int c = 0; c < 3; ++c) fl[(y * 20 + x) * 3 + c] = row[c * 20 + x] * sc;
        }
    const std::vector<float> before = fl;
    tmParam p = zeroSettings();
    p[13] = 4.0f;
    dimParam d = dims(20, 9, 8);
    const Result ref = render(s, p.v, d, 1);
    d.inKind = 10;
    d.outLayout = 3;
    for (int workers : {1, 4}) {
        std::vector<uint8_t> out(20 * 9 * 3, 0);
        // The table may be null because float input has no exponents to look up. The statistics
        // still come from the RGBE scene, so both paths use the same constants.
        EXPECT_EQ(9, tm_simple(p.v, nullptr, s.stats, nullptr, fl.data(), out.data(), d, workers));
        EXPECT_EQ(before, fl) << "the caller's input is not scratch";
        for (size_t i = 0; i < 180; ++i) {
            ASSERT_LE(std::abs(ref.sample(3 * i) - out[i]), 1) << i;
            ASSERT_LE(std::abs(ref.sample(3 * i + 1) - out[180 + i]), 1) << i;
            ASSERT_LE(std::abs(ref.sample(3 * i + 2) - out[360 + i]), 1) << i;
        }
    }
}

TEST(TmSimple, BandsAndWorkerCounts) {
    // Row split: 3 workers and 7 rows give 2, 2, 3 (the last band's count is
    // the result); with 2 rows the first two bands are empty.
    const Scene s7 = colourScene(10, 7);
    const tmParam p0 = zeroSettings();
    EXPECT_EQ(7, render(s7, p0.v, dims(10, 7, 8), 1).status);
    EXPECT_EQ(3, render(s7, p0.v, dims(10, 7, 8), 3).status);
    const Scene s2 = colourScene(10, 2);
    const Result two = render(s2, p0.v, dims(10, 2, 8), 3);
    EXPECT_EQ(2, two.status);
    EXPECT_EQ(render(s2, p0.v, dims(10, 2, 8), 1).bytes, two.bytes);

    // Every colour step on: the result is the same byte for byte whatever
    // the number of workers (more than 32 are capped).
    const Scene s = colourScene(97, 61);
    tmParam p = zeroSettings();
    p[0] = 2.0f;
    p[1] = -3.0f;
    p[2] = 4.0f;
    p[3] = 1.0f;
    p[4] = 1.5f;
    p[12] = 3.0f;
    p[13] = 5.0f;
    p[22] = 6.0f;
    p[35] = -4.0f;
    p[43] = 7.0f;
    for (int bits : {8, 16}) {
        const Result one = render(s, p.v, dims(97, 61, bits), 1);
        EXPECT_EQ(61, one.status);
        // The 61 rows divide unevenly: 4 workers get 15, 15, 15 and 16, while 32 workers get one
        // row each except the last, which takes 30. The status therefore differs by worker count
        // and is only checked to be positive.
        for (int workers : {2, 4, 32, 40}) {
            const Result many = render(s, p.v, dims(97, 61, bits), workers);
            EXPECT_GE(many.status, 1);
            EXPECT_EQ(one.bytes, many.bytes) << workers << " workers, " << bits << " bits";
        }
    }
}

namespace {
int gStartCalls = 0;
// Stands in for pthread_create: the third call since the counter was reset fails without starting
// a thread, and the other calls are passed on.
int failThird(pthread_t *t, const pthread_attr_t *a, void *(*body)(void *), void *arg) {
    if (++gStartCalls == 3) return 11;  // EAGAIN
    return pthread_create(t, a, body, arg);
}
}  // namespace

TEST(TmSimple, ThreadStartFailure) {
    const Scene s = colourScene(10, 9);
    const tmParam p = zeroSettings();
    const Result good = render(s, p.v, dims(10, 9, 8), 1);
    auto saved = threading_detail::startThread;
    gStartCalls = 0;
    threading_detail::startThread = failThird;
    // Nine rows on three workers make bands of three rows, 30 bytes per row, so the failing third
    // start leaves bytes 180 to 269 unwritten. The real starter is put back before the checks, so
    // a failing ASSERT cannot leave the stub in place for later tests.
    const Result r = render(s, p.v, dims(10, 9, 8), 3, nullptr, 0);
    threading_detail::startThread = saved;
    EXPECT_EQ(-2, r.status);
    // The two bands that started were rendered; the third stayed untouched.
    EXPECT_EQ(0, std::memcmp(good.bytes.data(), r.bytes.data(), 6 * 30));
    for (size_t i = 6 * 30; i < 9 * 30; ++i) ASSERT_EQ(0, r.bytes[i]);
}

TEST(TmSimple, ColourSteps) {
    const Scene grey = greyRamp(64, 2, -2.0f, 6.0f);
    const Scene col = colourScene(64, 4);
    // Saturation -10 (factor 0) turns colours grey.
    tmParam p = zeroSettings();
    p[13] = -10.0f;
    Result r = render(col, p.v, dims(64, 4, 8), 1);
    for (size_t i = 0; i < 256; ++i) {
        ASSERT_NEAR(r.sample(3 * i), r.sample(3 * i + 1), 1) << i;
        ASSERT_NEAR(r.sample(3 * i), r.sample(3 * i + 2), 1) << i;
    }
    // A positive temperature warms greys, a negative one cools them.
    p = zeroSettings();
    p[12] = 10.0f;
    r = render(grey, p.v, dims(64, 2, 8), 1);
    // The columns keep away from the ramp's ends, where clipping to 0 or 255 could make red and
    // blue equal.
    for (int x = 20; x < 50; ++x) EXPECT_GT(r.sample(3 * x), r.sample(3 * x + 2)) << x;
    p[12] = -10.0f;
    r = render(grey, p.v, dims(64, 2, 8), 1);
    for (int x = 20; x < 50; ++x) EXPECT_LT(r.sample(3 * x), r.sample(3 * x + 2)) << x;
}

TEST(TmSimple, RecordMapSelectsExtraRecords) {
    const Scene s = colourScene(32, 6);
    // Two records: the first neutral, the extra one brighter.
    std::vector<float> recs(120, 0.0f);
    recs[55] = 1.0f;
    recs[60 + 0] = 3.0f;
    tmParam bright = zeroSettings();
    bright[0] = 3.0f;
    const dimParam d = dims(32, 6, 16);
    const Result first = render(s, recs.data(), d, 1);
    const Result extraAlone = render(s, bright.v, d, 1);
    std::vector<uint8_t> map(2 * 32 * 6);
    struct M {
        uint8_t a, r;
        const Result *want;
    };
    // The first byte of a map entry is the weight, the second picks the extra record. Index 9 lies
    // past the single extra record and still yields it, whereas 255 selects the first record
    // whatever the weight, here 128.
    const M cases[] = {{255, 0, &extraAlone}, {255, 9, &extraAlone}, {0, 0, &first}, {128, 255, &first}};
    for (const M &m : cases) {
        for (size_t i = 0; i < map.size(); i += 2) {
            map[i] = m.a;
            map[i + 1] = m.r;
        }
        for (int workers : {1, 3}) {
            const Result r = render(s, recs.data(), d, workers, map.data());
            EXPECT_EQ(m.want->bytes, r.bytes) << int(m.a) << "/" << int(m.r) << " " << workers;
        }
    }
    // Half and half lies between the two.
    for (size_t i = 0; i < map.size(); i += 2) {
        // A weight of 127 out of 255 is just under one half. The bounds below are widened by one
        // step for rounding.
        map[i] = 127;
        map[i + 1] = 0;
    }
    const Result mix = render(s, recs.data(), d, 1, map.data());
    for (size_t i = 0; i < 32 * 6 * 3; ++i) {
        const int lo = std::min(first.sample(i), extraAlone.sample(i));
        const int hi = std::max(first.sample(i), extraAlone.sample(i));
        ASSERT_GE(mix.sample(i), lo - 1);
        ASSERT_LE(mix.sample(i), hi + 1);
    }
}
