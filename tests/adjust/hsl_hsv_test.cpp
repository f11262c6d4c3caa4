// Float RGB / HSL conversions and their round trips.
#include "fusion/hsl_float.h"

#include <gtest/gtest.h>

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

}  // namespace
