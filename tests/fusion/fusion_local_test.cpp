// Local-statistics fusion: band statistics, band interpolation, windowed
// levels and the whole local step on small synthetic pairs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "adjust/adjust.h"
#include "fusion/fusion.h"

namespace {

// Sets the band spacing for one test and restores it afterwards.
struct IntervalGuard {
    int saved;
    explicit IntervalGuard(int v) : saved(InterpolationInterval) { InterpolationInterval = v; }
    ~IntervalGuard() { InterpolationInterval = saved; }
};

dimParam dims(int w, int h, int bitsOut = 8, int bgr = 0) {
    dimParam d{};
    d.width = w;
    d.height = h;
    d.spp = 3;
    d.bitsIn = 8;
    d.bitsOut = bitsOut;
    d.rowOut = w * 3;
    d.bgr = bgr;
    return d;
}

optimParam opts(int threads) {
    optimParam o{};
    o.threads = threads;
    return o;
}

std::vector<float> interiorSettings() {
    std::vector<float> s(60, 0.0f);
    s[10] = 5.625f;
    s[18] = 1.0f;
    return s;
}

// A scene with a horizontal ramp, a bright block and a dark stripe; `gain`
// brightens or darkens it (clamped).
std::vector<uint8_t> scene(int w, int h, float gain) {
    std::vector<uint8_t> v(static_cast<size_t>(w * h * 3));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int base = 20 + 215 * x / (w - 1);
            if (x > w / 3 && x < w / 2 && y > h / 4 && y < h / 2) base = 245;
            if (y > 3 * h / 4) base = 8 + (x % 7);
            for (int c = 0; c < 3; ++c) {
                float val = (base + 6 * c) * gain;
                v[static_cast<size_t>((y * w + x) * 3 + c)] = static_cast<uint8_t>(val > 255 ? 255 : val);
            }
        }
    return v;
}

struct LocalRun {
    int result;
    std::vector<uint8_t> out;
    std::vector<uint8_t> images;  // the pair as the call left it
};

LocalRun runLocal(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int w, int h, int threads,
                  std::vector<float> settings, int bitsOut = 8, bool withWorkArea = false,
                  const std::vector<uint8_t> *masks = nullptr) {
    std::vector<uint8_t> images(a);
    images.insert(images.end(), b.begin(), b.end());
    const size_t P = static_cast<size_t>(pyram_len2(w, h));
    LocalRun r;
    r.out.assign(2 * P * 3 + static_cast<size_t>(w * h * 3 * 2), 0);
    std::vector<uint8_t> area(withWorkArea ? 40 * P * 3 : 0);
    r.result = bm_fusion_local(2, nullptr, settings.data(), 0, images.data(), nullptr, dims(w, h, bitsOut),
                               opts(threads), masks ? masks->data() : nullptr, nullptr,
                               static_cast<int64_t>(area.size()), area.empty() ? nullptr : area.data(), r.out.data());
    r.images = images;
    return r;
}

int maxDiff(const uint8_t *a, const uint8_t *b, size_t n) {
    int m = 0;
    for (size_t i = 0; i < n; ++i) m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

TEST(FusionLocal, SkipsWhenNoBandIsUsable) {
    IntervalGuard g(85);
    // Too small: fewer than three pyramid levels.
    auto a = scene(7, 7, 1.0f), b = scene(7, 7, 1.3f);
    auto r = runLocal(a, b, 7, 7, 1, interiorSettings());
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(std::memcmp(r.out.data(), a.data(), a.size()), 0);
    // Flat mid-grey second image: no pixel near 0, 85, 170 or 255.
    std::vector<uint8_t> grey(32 * 32 * 3, 128);
    r = runLocal(grey, grey, 32, 32, 1, interiorSettings());
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(std::memcmp(r.out.data(), grey.data(), grey.size()), 0);
    // Band interpolation without statistics has nothing to read.
    auto s = interiorSettings();
    s[10] = -1.0f;
    a = scene(64, 48, 1.0f);
    EXPECT_EQ(runLocal(a, a, 64, 48, 1, s).result, 1);
}

TEST(FusionLocal, IdenticalPairReproducesTheImage) {
    const int w = 64, h = 48;
    auto a = scene(w, h, 1.0f);
    for (int interval : {85, 40}) {
        IntervalGuard g(interval);
        auto r = runLocal(a, a, w, h, 1, interiorSettings());
        ASSERT_EQ(r.result, h) << interval;
        EXPECT_LE(maxDiff(r.out.data(), a.data(), a.size()), 3) << interval;
    }
}

TEST(FusionLocal, WorkersAndWorkAreaGiveIdenticalBytes) {
    const int w = 80, h = 240;
    auto a = scene(w, h, 1.0f), b = scene(w, h, 1.6f);
    for (int interval : {85, 40}) {
        IntervalGuard g(interval);
        auto one = runLocal(a, b, w, h, 1, interiorSettings());
        auto many = runLocal(a, b, w, h, 2, interiorSettings());
        auto eight = runLocal(a, b, w, h, 8, interiorSettings(), 8, true);
        ASSERT_EQ(one.result, h);
        ASSERT_EQ(many.result, h);
        ASSERT_EQ(eight.result, h);
        const size_t n = static_cast<size_t>(w * h * 3);
        EXPECT_EQ(std::memcmp(one.out.data(), many.out.data(), n), 0) << interval;
        EXPECT_EQ(std::memcmp(one.out.data(), eight.out.data(), n), 0) << interval;
        // The result lies between the two exposures on the whole.
        long sa = 0, sb = 0, so = 0;
        for (size_t i = 0; i < n; ++i) {
            sa += a[i];
            sb += b[i];
            so += one.out[i];
        }
        EXPECT_GT(so, sa * 95 / 100);
        EXPECT_LT(so, sb);
    }
}

TEST(FusionLocal, SixteenBitOutputCarriesTheFifteenBitValue) {
    IntervalGuard g(85);
    const int w = 48, h = 40;
    auto a = scene(w, h, 1.0f), b = scene(w, h, 0.7f);
    auto r8 = runLocal(a, b, w, h, 1, interiorSettings(), 8);
    auto r16 = runLocal(a, b, w, h, 1, interiorSettings(), 16);
    ASSERT_EQ(r8.result, h);
    ASSERT_EQ(r16.result, h);
    const uint16_t *o16 = reinterpret_cast<const uint16_t *>(r16.out.data());
    for (int i = 0; i < w * h * 3; ++i) {
        EXPECT_EQ(o16[i] % 2, 0);
        EXPECT_EQ(o16[i] >> 8, r8.out[static_cast<size_t>(i)]) << i;
    }
    // Another depth writes nothing over the image pyramids.
    auto rx = runLocal(a, b, w, h, 1, interiorSettings(), 12);
    EXPECT_EQ(rx.result, h);
}

TEST(FusionLocal, EmptyMasksGiveTheSecondImageAllTheWeight) {
    IntervalGuard g(85);
    const int w = 64, h = 48;
    auto a = scene(w, h, 1.0f), b = scene(w, h, 0.8f);
    std::vector<uint8_t> masks(static_cast<size_t>(w * h / 8 + 1), 0);
    auto s = interiorSettings();
    s[16] = 1.0f;
    auto r = runLocal(a, b, w, h, 1, s, 8, false, &masks);
    ASSERT_EQ(r.result, h);
    EXPECT_LE(maxDiff(r.out.data(), b.data(), b.size()), 3);
}

TEST(FusionLocal, StrengthDarkensTheSecondOrBrightensTheFirst) {
    IntervalGuard g(85);
    const int w = 64, h = 48;
    auto a = scene(w, h, 0.8f), b = scene(w, h, 1.5f);
    const size_t n = a.size();
    auto sum = [](const uint8_t *p, size_t len) {
        long t = 0;
        for (size_t i = 0; i < len; ++i) t += p[i];
        return t;
    };
    auto s = interiorSettings();
    auto plain = runLocal(a, b, w, h, 1, s);
    EXPECT_EQ(std::memcmp(plain.images.data(), a.data(), n), 0);
    EXPECT_EQ(std::memcmp(plain.images.data() + n, b.data(), n), 0);
    s[1] = -2.0f;  // first image's 98 % point below the second's 95 %: darken
    auto dark = runLocal(a, b, w, h, 1, s);
    ASSERT_EQ(dark.result, h);
    EXPECT_EQ(std::memcmp(dark.images.data(), a.data(), n), 0);
    EXPECT_LT(sum(dark.images.data() + n, n), sum(b.data(), n));
    EXPECT_LT(sum(dark.out.data(), n), sum(plain.out.data(), n));
    s[1] = 8.0f;  // a strong setting: the lift exponent falls towards 1
    auto bright = runLocal(a, b, w, h, 1, s);
    ASSERT_EQ(bright.result, h);
    // The lift grows steeply with luma: the bright block gains most (dark
    // codes may lose a little through the 8-bit linear encoding table).
    const size_t block = static_cast<size_t>(((h / 3) * w + w * 5 / 12) * 3 + 1);
    ASSERT_EQ(a[block], static_cast<uint8_t>((245 + 6) * 0.8f));
    EXPECT_GT(bright.images[block], a[block] + 5);
    EXPECT_EQ(std::memcmp(bright.images.data() + n, b.data(), n), 0);
}

TEST(FusionLocal, ShadowCorrectionStartsAboveSeventy) {
    IntervalGuard g(85);
    const int w = 64, h = 48;
    // The dark stripe keeps the first image's 2 % point low (full shadow
    // factor), so the correction shows wherever it applies.
    auto a = scene(w, h, 1.0f), b = scene(w, h, 1.4f);
    auto s = interiorSettings();
    auto none = runLocal(a, b, w, h, 1, s);
    s[14] = 70.0f;
    auto at70 = runLocal(a, b, w, h, 1, s);
    s[14] = 71.0f;
    auto at71 = runLocal(a, b, w, h, 1, s);
    s[14] = 14000.0f;
    auto noLog = runLocal(a, b, w, h, 1, s);
    const size_t n = a.size();
    ASSERT_EQ(none.result, h);
    EXPECT_EQ(std::memcmp(none.out.data(), at70.out.data(), n), 0);
    EXPECT_NE(std::memcmp(none.out.data(), at71.out.data(), n), 0);
    EXPECT_NE(std::memcmp(at71.out.data(), noLog.out.data(), n), 0);
}

TEST(FusionLocal, PanoramaWrapRunsAlikeOnAnyWorkerCount) {
    const int w = 72, h = 230;
    auto a = scene(w, h, 1.0f), b = scene(w, h, 1.5f);
    std::vector<uint8_t> pair(a);
    pair.insert(pair.end(), b.begin(), b.end());
    const size_t P = static_cast<size_t>(pyram_len2(w, h));
    for (int interval : {85, 40}) {
        IntervalGuard g(interval);
        std::vector<std::vector<uint8_t>> outs;
        for (int threads : {1, 4}) {
            std::vector<uint8_t> images(pair), out(2 * P * 3);
            std::vector<int16_t> pyr(P * 3, 0);  // caller's output pyramid, zero filled
            auto s = interiorSettings();
            ASSERT_EQ(bm_fusion_local(2, nullptr, s.data(), 1, images.data(), nullptr, dims(w, h), opts(threads),
                                      nullptr, pyr.data(), 0, nullptr, out.data()),
                      h);
            out.resize(a.size());
            outs.push_back(out);
        }
        EXPECT_EQ(outs[0], outs[1]) << interval;
    }
}

// Without caller buffers the band layers and the output levels are made
// level by level; a caller's output pyramid takes the whole-level steps.
// Both give the same bytes, for odd and even sizes, panoramas, both output
// depths and channel orders, and any worker count.
TEST(FusionLocal, LevelByLevelMatchesWholeLevels) {
    IntervalGuard g(85);
    struct Size {
        int w, h;
    };
    for (const Size sz : {Size{80, 240}, Size{67, 53}, Size{129, 66}}) {
        const int w = sz.w, h = sz.h;
        auto a = scene(w, h, 1.0f), b = scene(w, h, 1.7f);
        std::vector<uint8_t> pair(a);
        pair.insert(pair.end(), b.begin(), b.end());
        const size_t P = static_cast<size_t>(pyram_len2(w, h));
        for (int wrap : {0, 1})
            for (int bitsOut : {8, 16})
                for (int bgr : {0, 1}) {
                    std::vector<uint8_t> whole;
                    for (int threads : {1, 4, 32})
                        for (bool callerPyramid : {true, false}) {
                            std::vector<uint8_t> images(pair), out(2 * P * 3 + static_cast<size_t>(w * h * 3 * 2));
                            std::vector<int16_t> pyr(callerPyramid ? P * 3 : 0, 0);
                            auto s = interiorSettings();
                            ASSERT_EQ(bm_fusion_local(2, nullptr, s.data(), wrap, images.data(), nullptr,
                                                      dims(w, h, bitsOut, bgr), opts(threads), nullptr,
                                                      callerPyramid ? pyr.data() : nullptr, 0, nullptr, out.data()),
                                      h);
                            out.resize(static_cast<size_t>(w * h * 3 * bitsOut / 8));
                            if (whole.empty())
                                whole = out;
                            else
                                EXPECT_TRUE(whole == out) << w << "x" << h << " wrap " << wrap << " bits " << bitsOut
                                                          << " bgr " << bgr << " threads " << threads
                                                          << (callerPyramid ? " whole levels" : " level by level");
                        }
                }
    }
}

TEST(FusionLocal, RejectsWhatItCannotWorkWith) {
    auto a = scene(16, 16, 1.0f);
    auto s = interiorSettings();
    s[16] = 1.0f;  // mask weights without masks
    EXPECT_EQ(runLocal(a, a, 16, 16, 1, s).result, -1);
    std::vector<uint8_t> images(a.size() * 2), out(4096);
    auto s2 = interiorSettings();
    EXPECT_EQ(bm_fusion_local(1, nullptr, s2.data(), 0, images.data(), nullptr, dims(16, 16), opts(1), nullptr, nullptr,
                              0, nullptr, out.data()),
              -1);
}

// A pyramid of a 16 x 16 pair with three levels, for the band statistics.
struct StatsFixture {
    int w = 16, h = 16;
    size_t P = static_cast<size_t>(pyram_len2(16, 16));
    std::vector<uint8_t> pyr = std::vector<uint8_t>(2 * P * 3, 0);
    std::vector<uint16_t> weights = std::vector<uint16_t>(2 * P, 16000);
    std::vector<uint8_t> scratch = std::vector<uint8_t>(2 * 16 * 16 * 3, 0);
    void fillSecond(uint8_t v) { std::memset(pyr.data() + P * 3, v, P * 3); }
    void setSecond(int64_t pixel, uint8_t v) { std::memset(pyr.data() + P * 3 + pixel * 3, v, 3); }
};

TEST(FusionStats, BandsPresenceAndLayerOffsets) {
    IntervalGuard g(85);
    StatsFixture f;
    int lum[4];
    int16_t m2[4], m1[4];
    int64_t offs[4];
    // Second image at luma 170 everywhere (levels 0..2), weights 16000 and
    // 16000: only band 2 is present, bands 0 and 1 share offset 0.
    f.fillSecond(170);
    int n = fusion_stats(3, f.w, f.h, 3, f.scratch.data(), f.weights.data(), f.pyr.data(), 0, lum, m2, m1, offs);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(lum[0], 0);
    EXPECT_EQ(lum[1], 85);
    EXPECT_EQ(lum[2], 170);
    EXPECT_EQ(lum[3], 255);
    EXPECT_EQ(m2[2], 15999);  // float sums truncate just below
    EXPECT_GE(m1[2], 15998);
    for (int k : {0, 1, 3}) {
        EXPECT_EQ(m2[k], -1);
        EXPECT_EQ(m1[k], -1);
    }
    EXPECT_EQ(offs[0], 0);
    EXPECT_EQ(offs[1], 0);
    EXPECT_EQ(offs[2], 0);
    EXPECT_EQ(offs[3], 0);

    // One pixel of luma 255 at level 0 is not enough, though coarser levels
    // hold many.
    f.fillSecond(170);
    f.setSecond(5, 255);
    std::memset(f.pyr.data() + f.P * 3 + 256 * 3, 255, (f.P - 256) * 3);
    n = fusion_stats(3, f.w, f.h, 3, f.scratch.data(), f.weights.data(), f.pyr.data(), 0, lum, m2, m1, offs);
    EXPECT_EQ(m2[3], -1);
    // Present at level 0 but at no coarser level: absent.
    f.fillSecond(170);
    f.setSecond(1, 0);
    f.setSecond(2, 0);
    n = fusion_stats(3, f.w, f.h, 3, f.scratch.data(), f.weights.data(), f.pyr.data(), 0, lum, m2, m1, offs);
    EXPECT_EQ(m2[0], -1);
    EXPECT_EQ(n, 1);
    // With one level there is nothing coarser to average: no band.
    EXPECT_EQ(fusion_stats(1, f.w, f.h, 3, f.scratch.data(), f.weights.data(), f.pyr.data(), 0, lum, m2, m1, offs), 0);
}

TEST(FusionStats, PresentBandsAreNumberedInOrder) {
    IntervalGuard g(85);
    StatsFixture f;
    // Half the second image at 0, half at 255, on every level.
    f.fillSecond(255);
    for (size_t i = 0; i < f.P; i += 2) f.setSecond(static_cast<int64_t>(i), 0);
    int lum[4];
    int16_t m2[4], m1[4];
    int64_t offs[4];
    int n = fusion_stats(3, f.w, f.h, 3, f.scratch.data(), f.weights.data(), f.pyr.data(), 0, lum, m2, m1, offs);
    EXPECT_EQ(n, 2);
    const int64_t layer = static_cast<int64_t>(f.P) * 3;
    EXPECT_EQ(offs[0], 0);
    EXPECT_EQ(offs[1], 0);
    EXPECT_EQ(offs[2], 0);
    EXPECT_EQ(offs[3], layer);
}

TEST(FusionSampledLevel, ChoosesAndInterpolatesBands) {
    // Four one-pixel layers (spp 3) of distinct values; the steering image
    // (second in the scratch) sets the luma.
    const int lum[4] = {0, 85, 170, 255};
    const int64_t offs[4] = {0, 3, 6, 9};
    const int16_t layers[12] = {100, 100, 100, 200, 200, 200, 400, 400, 400, 800, 800, 800};
    const auto s = interiorSettings();
    struct Case {
        uint8_t grey;
        int expected;
    };
    // A grey g has the band luma (32640 g) >> 15: 86 gives 85 exactly, 255
    // gives 254 (just below the top band).
    for (Case c : {Case{86, 200}, Case{171, 400}, Case{0, 100}, Case{255, 795}, Case{100, 232}}) {
        const uint8_t scratch[6] = {0, 0, 0, c.grey, c.grey, c.grey};
        int16_t out[3] = {0, 0, 0};
        fusion_process_sampled_level_orig(1, 1, 0, 1, 0, s.data(), dims(1, 1), 0, scratch, lum, offs, layers, out);
        // luma 99 between 85 and 170: 200 x (71/85) + 400 x (14/85) = 232.9
        EXPECT_EQ(out[0], c.expected) << int(c.grey);
        EXPECT_EQ(out[2], c.expected);
    }
}

TEST(FusionSampledLevel, ThreadedRowsMatchTheSerialLevel) {
    const int w = 5, h = 700;
    const int lum[4] = {0, 85, 170, 255};
    const int64_t offs[4] = {0, w * h * 3, 2 * w * h * 3, 3 * w * h * 3};
    std::vector<int16_t> layers(static_cast<size_t>(4 * w * h * 3));
    for (size_t i = 0; i < layers.size(); ++i) layers[i] = static_cast<int16_t>((i * 131) % 20000 - 10000);
    std::vector<uint8_t> scratch(static_cast<size_t>(2 * w * h * 3));
    for (size_t i = 0; i < scratch.size(); ++i) scratch[i] = static_cast<uint8_t>(i * 7);
    const auto s = interiorSettings();
    std::vector<int16_t> serial(static_cast<size_t>(w * h * 3)), threaded(serial.size());
    fusion_process_sampled_level(w, h, 0, s.data(), 0, scratch.data(), dims(w, h), opts(1), lum, offs, layers.data(),
                                 serial.data());
    fusion_process_sampled_level(w, h, 0, s.data(), 0, scratch.data(), dims(w, h), opts(8), lum, offs, layers.data(),
                                 threaded.data());
    EXPECT_EQ(serial, threaded);
}

TEST(FusionProcessLevel, FlatAreaKeepsPlainFusionAndEdgesChangeIt) {
    const int W = 16, H = 16;
    const size_t P = static_cast<size_t>(pyram_len2(W, H));
    const int lum[4] = {0, 40, 80, 120};
    const int64_t offs[4] = {0, 0, 0, 0};
    auto s = interiorSettings();
    s[10] = -1.0f;  // every pixel takes the window path
    std::vector<uint16_t> weights(2 * P, 0);
    for (size_t i = 0; i < P; ++i) {
        weights[i] = 8000;
        weights[P + i] = 24767;
    }
    // Flat pair: every window pixel is similar, the plain value stays.
    std::vector<uint8_t> images(static_cast<size_t>(2 * W * H * 3), 200);
    std::vector<uint8_t> scratch(images);
    std::vector<int16_t> level(static_cast<size_t>(W * H * 3), 1234);
    EXPECT_EQ(fusion_process_level(2, W, H, 0, 0, s.data(), dims(W, H), 0, 0, weights.data(), images.data(),
                                   scratch.data(), 0, lum, offs, nullptr, level.data()),
              H);
    for (int16_t v : level) EXPECT_EQ(v, 1234);
    // Dark left half, bright right half: pixels next to the edge change.
    for (int i = 0; i < 2; ++i)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W / 2; ++x) std::memset(images.data() + ((i * H + y) * W + x) * 3, 10, 3);
    scratch = images;
    fusion_process_level(2, W, H, 0, 0, s.data(), dims(W, H), 0, 0, weights.data(), images.data(), scratch.data(), 0,
                         lum, offs, nullptr, level.data());
    EXPECT_NE(level[static_cast<size_t>((4 * W + W / 2) * 3)], 1234);
    EXPECT_EQ(level[static_cast<size_t>((4 * W + 2) * 3)], 1234);  // far from the edge
    // Empty level.
    EXPECT_EQ(fusion_process_level(2, W, 0, 0, 0, s.data(), dims(W, H), 0, 0, weights.data(), images.data(),
                                   scratch.data(), 0, lum, offs, nullptr, level.data()),
              0);
}

}  // namespace
