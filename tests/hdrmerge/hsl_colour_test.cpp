// RGB and HSL conversions.
#include <gtest/gtest.h>

#include <random>

#include "hdrmerge/hdrmerge.h"

TEST(HslColour, KnownColours) {
    struct Case {
        float rgb[3], hsl[3];
    } cases[] = {
            {{1, 0, 0}, {0, 1, 0.5f}},
            {{0, 0, 1}, {2.0f / 3, 1, 0.5f}},
            {{0.5f, 0.5f, 0.5f}, {0, 0, 0.5f}},
            {{0, 1, 0}, {1.0f / 3, 1, 0.5f}},
            {{1, 0, 1}, {5.0f / 6, 1, 0.5f}},  // hue wraps below 0 and is raised by 1
            {{0.75f, 0.25f, 0.25f}, {0, 0.5f, 0.5f}},
            {{1, 1, 0.5f}, {1.0f / 6, 1, 0.75f}},  // lightness above 0.5
            {{0, 0, 0}, {0, 0, 0}},
    };
    // Every pair is checked in both directions. Hue is a fraction of a full turn, and greys have
    // hue and saturation 0. For (1, 1, 0.5) the lightness is (1 + 0.5) / 2 = 0.75.
    for (const Case &c : cases) {
        float hsl[3], rgb[3];
        EXPECT_EQ(rgb_to_hsl(c.rgb, hsl), 1);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(hsl[k], c.hsl[k], 1e-6) << c.rgb[0] << c.rgb[1] << c.rgb[2];
        EXPECT_EQ(hsl_to_rgb(c.hsl, rgb), 1);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(rgb[k], c.rgb[k], 1e-6);
    }
    // hue_to_rgb wraps t by one turn and picks its segment.
    EXPECT_NEAR(hue_to_rgb(0.0f, 1.0f, 0.1f), 0.6f, 1e-6);
    EXPECT_NEAR(hue_to_rgb(0.0f, 1.0f, 0.3f), 1.0f, 1e-6);
    EXPECT_NEAR(hue_to_rgb(0.0f, 1.0f, 0.6f), 0.4f, 1e-6);
    EXPECT_NEAR(hue_to_rgb(0.0f, 1.0f, 0.9f), 0.0f, 1e-6);
    EXPECT_NEAR(hue_to_rgb(0.0f, 1.0f, -0.9f), 0.6f, 1e-6);
    EXPECT_NEAR(hue_to_rgb(0.0f, 1.0f, 1.1f), 0.6f, 1e-6);
}

TEST(HslColour, RoundTrip) {
    // The fixed seed gives the same colours on each run.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int i = 0; i < 2000; ++i) {
        const float rgb[3] = {u(rng), u(rng), u(rng)};
        float hsl[3], back[3];
        rgb_to_hsl(rgb, hsl);
        for (float v : hsl) {
            ASSERT_GE(v, 0.0f);
            ASSERT_LE(v, 1.0f);
        }
        hsl_to_rgb(hsl, back);
        // The limit is wider than for the known colours, leaving room for float rounding over two
        // conversions.
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(back[k], rgb[k], 1e-5);
    }
}
