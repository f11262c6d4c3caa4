// The whole local-statistics fusion step on small synthetic pairs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "adjust/adjust.h"
#include "fusion/fusion.h"
#include "fusion/fusion_local.h"
#include "fusion_local_fixture.h"

using namespace fusionfix;

namespace {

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
    // The larger pair is big enough for every step to be shared out (the
    // pixel steps from 65536 pixels up), in pieces that any member may take.
    struct Size {
        int w, h;
    };
    for (Size z : {Size{80, 240}, Size{420, 310}}) {
        const int w = z.w, h = z.h;
        auto a = scene(w, h, 1.0f), b = scene(w, h, 1.6f);
        for (int interval : {85, 40}) {
            IntervalGuard g(interval);
            auto one = runLocal(a, b, w, h, 1, interiorSettings());
            auto many = runLocal(a, b, w, h, 3, interiorSettings());
            auto eight = runLocal(a, b, w, h, 8, interiorSettings(), 8, true);
            ASSERT_EQ(one.result, h);
            ASSERT_EQ(many.result, h);
            ASSERT_EQ(eight.result, h);
            const size_t n = static_cast<size_t>(w * h * 3);
            EXPECT_EQ(std::memcmp(one.out.data(), many.out.data(), n), 0) << w << " " << interval;
            EXPECT_EQ(std::memcmp(one.out.data(), eight.out.data(), n), 0) << w << " " << interval;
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
        EXPECT_EQ(std::min((o16[i] + 128) >> 8, 255), r8.out[static_cast<size_t>(i)]) << i;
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

}  // namespace
