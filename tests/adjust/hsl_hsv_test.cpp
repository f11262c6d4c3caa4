// RGB / HSL conversions of the fusion and single-precision variants and
// their round trips.
#include "adjust/hsl_hsv.h"

#include <gtest/gtest.h>

#include <random>

namespace {

TEST(HslFloat, WorkedColours) {
    const float justUnder = static_cast<float>(1.0 / 1.0000099999997474);
    const struct {
        float r, g, b;
        float h, s, l;  // from frgb2hsl
        float dS;       // saturation from d_frgb2hsl
    } cases[] = {
        {0.3f, 0.3f, 0.3f, 0, 0, 0.3f, 0},
        {1, 1, 1, 0, 0, 1, 0},
        {1, 0, 0, 0, justUnder, 0.5f, 1},
        {0, 1, 0, 1.0f / 3.0f, justUnder, 0.5f, 1},
        {0, 0, 1, 2.0f / 3.0f, justUnder, 0.5f, 1},
        {1, 0.5f, 0.5f, 0, static_cast<float>(0.5 / 0.5000099999997474), 0.75f, 1},
        {0.5f, 0.25f, 0.25f, 0, 1.0f / 3.0f, 0.375f, 1.0f / 3.0f},
        {1, 1, 0, 1.0f / 6.0f, justUnder, 0.5f, 1},  // a red-green tie takes the red branch
    };
    for (const auto &c : cases) {
        const float rgb[3] = {c.r, c.g, c.b};
        float hsl[3], dhsl[3];
        EXPECT_EQ(1, frgb2hsl(rgb, hsl));
        EXPECT_EQ(1, d_frgb2hsl(rgb, dhsl));
        EXPECT_FLOAT_EQ(c.h, hsl[0]) << c.r << " " << c.g << " " << c.b;
        EXPECT_EQ(c.s, hsl[1]) << c.r << " " << c.g << " " << c.b;
        EXPECT_FLOAT_EQ(c.l, hsl[2]);
        EXPECT_FLOAT_EQ(c.dS, dhsl[1]) << c.r << " " << c.g << " " << c.b;
        EXPECT_EQ(hsl[0], dhsl[0]);
    }
    // Pure red: just under 1 from the first set, exactly 1 from the second.
    const float red[3] = {1, 0, 0};
    float hsl[3];
    frgb2hsl(red, hsl);
    EXPECT_LT(hsl[1], 1.0f);
    d_frgb2hsl(red, hsl);
    EXPECT_EQ(1.0f, hsl[1]);
}

TEST(HslFloat, RoundTrips) {
    // Unit colours, grey, and colours in 8-bit sample units (as the fusion
    // uses them) come back within rounding.
    const float colours[][3] = {{0.2f, 0.7f, 0.4f}, {0.9f, 0.1f, 0.6f}, {0.5f, 0.5f, 0.5f}, {0.05f, 0.0f, 0.1f},
                                {0.8f, 0.8f, 0.9f}, {200, 30, 90},      {12, 250, 251},     {128, 64, 3}};
    for (const auto &c : colours) {
        float hsl[3], back[3];
        frgb2hsl(c, hsl);
        EXPECT_EQ(1, fhsl2rgb(hsl, back));
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[k], back[k], 1e-4f * (1.0f + c[k])) << c[0] << " " << k;
        d_frgb2hsl(c, hsl);
        d_fhsl2rgb(hsl, back);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[k], back[k], 1e-4f * (1.0f + c[k]));
    }
    // The component routine by hue position.
    const struct {
        float t, v;
    } parts[] = {{-0.9f, 0.6f}, {0.1f, 0.6f}, {0.4f, 1.0f}, {0.6f, 0.4f}, {0.9f, 0.0f}, {1.1f, 0.6f}};
    for (const auto &p : parts) {
        EXPECT_NEAR(p.v, fhue2rgb(0.0f, 1.0f, p.t), 1e-6f) << p.t;
        EXPECT_EQ(fhue2rgb(0.0f, 1.0f, p.t), d_fhue2rgb(0.0f, 1.0f, p.t));
    }
}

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
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(back[k], rgb[k], 1e-5);
    }
}

}  // namespace
