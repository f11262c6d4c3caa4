// Local-statistics fusion: windowed levels on small synthetic pairs.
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
