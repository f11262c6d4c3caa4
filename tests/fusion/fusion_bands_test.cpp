// Local-statistics fusion: band statistics and band interpolation on small
// synthetic pairs.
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

}  // namespace
