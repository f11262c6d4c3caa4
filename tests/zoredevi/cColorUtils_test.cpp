// Single-colour conversions: HSB, chromaticities, encodings and PCS.
#include <gtest/gtest.h>

#include <cmath>

#include "zoredevi/cColorSpace.h"
#include "zoredevi/cColorUtils.h"
#include "zoredevi/cMatrix.h"
#include "zoredevi/cVector.h"

using namespace ZoRedevi;

namespace {

// Feeds single colours through the conversions between RGB, HSB, chromaticities, encoded values
// and the PCS, mostly as tables of input and expected output or as round trips. The conversions
// that take a colour space are checked against that space's own white and matrices, and their
// boolean result tells whether the colour fitted without being changed. Where inputs leave the
// valid range, the tests fix whether values wrap, clamp or pass through unchecked.
TEST(ColorUtils, RGBToHSB) {
    const struct {
        float r, g, b, h, s, v;
    } cases[] = {{1, 0, 0, 0, 1, 1},     {0, 0, 1, 240, 1, 1},        {1, 0, 0.5f, 330, 1, 1},
                 {0.5f, 0.5f, 0.5f, 0, 0, 0.5f}, {2, -1, 0, 0, 1, 1},  // clamped first
                 {0, 1, 0, 120, 1, 1},   {1, 1, 0, 60, 1, 1},          // a red-green tie counts as red
                 {0, 0, 0, 0, 0, 0}};
    // Hue is an offset from the strongest channel: (1, 0, 0.5) gives 60 * (0 - 0.5) = -30, which
    // wraps to 330. Greys and black have no hue or saturation, and both are reported as 0.
    for (const auto &c : cases) {
        float h, s, v;
        cColorUtils::RGBToHSB(c.r, c.g, c.b, h, s, v);
        EXPECT_NEAR(c.h, h, 1e-4f) << c.r << " " << c.g << " " << c.b;
        EXPECT_NEAR(c.s, s, 1e-6f);
        EXPECT_NEAR(c.v, v, 1e-6f);
        const cVector3 w = cColorUtils::RGBToHSB(cVector3(c.r, c.g, c.b));
        EXPECT_EQ(h, w.x);
    }
}

TEST(ColorUtils, HSBToRGB) {
    const struct {
        float h, s, v, r, g, b;
    } cases[] = {{-30, 1, 1, 1, 0, 0.5f},  {360, 1, 1, 1, 0, 0},         {-360, 1, 1, 1, 0, 0},
                 {-400, 1, 1, 1, 0, 2.0f / 3.0f}, {120, 2, 0.5f, 0, 0.5f, 0}, {240, 1, 1, 0, 0, 1},
                 {0, 0, 0.25f, 0.25f, 0.25f, 0.25f}, {719, 1, 1, 1, 0, 1.0f / 60.0f}};
    // Hue wraps and the other inputs clamp: -400 becomes 320, where blue is (360 - 320) / 60 =
    // 2/3, and 719 becomes 359, where blue is 1/60. A saturation of 2 counts as 1.
    for (const auto &c : cases) {
        float r, g, b;
        cColorUtils::HSBToRGB(c.h, c.s, c.v, r, g, b);
        EXPECT_NEAR(c.r, r, 1e-5f) << c.h;
        EXPECT_NEAR(c.g, g, 1e-5f) << c.h;
        EXPECT_NEAR(c.b, b, 1e-5f) << c.h;
    }
    // Round trip of a few colours.
    for (float hue = 5.0f; hue < 360.0f; hue += 37.0f) {
        // The ten hues from 5 to 338 reach all six 60-degree sectors. Saturation and brightness
        // stay above 0, since otherwise the hue could not be recovered.
        const cVector3 rgb = cColorUtils::HSBToRGB(cVector3(hue, 0.6f, 0.8f));
        const cVector3 hsb = cColorUtils::RGBToHSB(rgb);
        EXPECT_NEAR(hue, hsb.x, 1e-3f);
        EXPECT_NEAR(0.6f, hsb.y, 1e-5f);
        EXPECT_NEAR(0.8f, hsb.z, 1e-6f);
    }
}

TEST(ColorUtils, Chromaticities) {
    // With luminance 1, X is x / y = 0.34567 / 0.3585 = 0.964212 and Z is (1 - x - y) / y =
    // 0.825188.
    const cVector3 d50 = cColorUtils::xyToXYZ(cVector2(0.34567f, 0.3585f));
    EXPECT_NEAR(0.964212f, d50.x, 2e-6f);
    EXPECT_EQ(1.0f, d50.y);
    EXPECT_NEAR(0.825188f, d50.z, 2e-6f);
    const cVector2 back = cColorUtils::XYZToxy(d50);
    EXPECT_NEAR(0.34567f, back.x, 1e-6f);
    EXPECT_NEAR(0.3585f, back.y, 1e-6f);
    float X, Y, Z, x, y, z;
    // X is 0.5 * 0.3 / 0.6 = 0.25, and Z uses the remaining 1 - 0.3 - 0.6 = 0.1.
    cColorUtils::xyYToXYZ(0.5f, 0.3f, 0.6f, X, Y, Z);  // luminance first
    EXPECT_FLOAT_EQ(0.25f, X);
    EXPECT_FLOAT_EQ(0.5f, Y);
    EXPECT_NEAR(0.5f / 6.0f, Z, 1e-7f);
    // The sum is 8, so x is 1 / 8 and z is 5 / 8.
    cColorUtils::XYZToxyz(1, 2, 5, x, y, z);
    EXPECT_FLOAT_EQ(0.125f, x);
    EXPECT_FLOAT_EQ(0.625f, z);
    cColorUtils::XYZToxyY(1, 2, 5, x, y, Y);
    EXPECT_FLOAT_EQ(0.25f, y);
    EXPECT_EQ(2.0f, Y);
    cColorUtils::XYZToxy(0, 0, 0, x, y);  // nothing is checked: IEEE result
    EXPECT_TRUE(std::isnan(x));

    // A space's own white comes back as (1, 1, 1); through u'v' too.
    cColorSpace_AdobeRGB98 adobe;
    const cVector2 w = adobe.GetWhitePoint();
    float r, g, b;
    EXPECT_TRUE(cColorUtils::xyToRGBLinear(&adobe, w.x, w.y, r, g, b));
    EXPECT_NEAR(1.0f, r, 1e-5f);
    EXPECT_NEAR(1.0f, g, 1e-5f);
    EXPECT_NEAR(1.0f, b, 1e-5f);
    // The shared denominator of the u' and v' formulas. Turning the white into u'v' by hand lets
    // the same expected result test the second entry point.
    const float d = -2.0f * w.x + 12.0f * w.y + 3.0f;
    EXPECT_TRUE(cColorUtils::UprimeVprimeToRGBLinear(&adobe, 4.0f * w.x / d, 9.0f * w.y / d, r, g, b));
    EXPECT_NEAR(1.0f, g, 1e-4f);
    // A saturated green outside the space: red and blue go negative, are
    // raised to 0, and the brightest component becomes 1.
    EXPECT_FALSE(cColorUtils::xyToRGBLinear(&adobe, 0.1f, 0.8f, r, g, b));
    EXPECT_EQ(0.0f, r);
    EXPECT_EQ(1.0f, g);
    cColorUtils::RGBLinearToxy(&adobe, 1, 1, 1, x, y);
    EXPECT_NEAR(w.x, x, 1e-5f);
    EXPECT_NEAR(w.y, y, 1e-5f);
}

TEST(ColorUtils, EncodingsAndPCS) {
    float r, g, b;
    cColorUtils::sRGBToLinear(0.04045f, 0.5f, 1.0f, r, g, b);
    EXPECT_FLOAT_EQ(0.04045f * 0.07739938f, r);  // the threshold takes the linear branch
    EXPECT_NEAR(0.21404f, g, 1e-5f);
    EXPECT_NEAR(1.0f, b, 1e-6f);
    // The same variables are input and output here, so the conversion must cope with results
    // overwriting its own arguments.
    cColorUtils::sRGBFromLinear(r, g, b, r, g, b);
    EXPECT_NEAR(0.04045f, r, 1e-7f);
    EXPECT_NEAR(0.5f, g, 1e-5f);
    cColorUtils::ProPhotoToLinear(0.5f, 0, 1, r, g, b);
    EXPECT_FLOAT_EQ(static_cast<float>(std::pow(0.5, 1.8)), r);
    cColorUtils::ProPhotoFromLinear(r, g, b, r, g, b);
    EXPECT_NEAR(0.5f, r, 1e-6f);

    // The fixed matrices agree with the colour spaces' own.
    cColorSpace_sRGB srgb;
    cColorSpace_ProPhotoRGB pro;
    // Each pair holds the fixed constant first and the matrix computed by the colour space second.
    // If the primaries or the adaptation of a space change, the constants must follow.
    const cMatrix33 pairs[4][2] = {{cColorUtils::ksRGBToPCS, srgb.GetToPCSTransform()},
                                   {cColorUtils::kPCSTosRGB, srgb.GetFromPCSTransform()},
                                   {cColorUtils::kProPhotoToPCS, pro.GetToPCSTransform()},
                                   {cColorUtils::kPCSToProPhoto, pro.GetFromPCSTransform()}};
    for (const auto &p : pairs)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(p[1].m[i][j], p[0].m[i][j], 2e-5f) << i << j;

    // White is the PCS white in both encodings and stays white across them.
    const cVector3 white = cColorUtils::sRGBToPCS(cVector3(1, 1, 1));
    EXPECT_NEAR(0.9642f, white.x, 1e-4f);
    EXPECT_NEAR(1.0f, white.y, 1e-4f);
    const cVector3 again = cColorUtils::ProPhotoFromPCS(cColorUtils::ProPhotoToPCS(cVector3(0.2f, 0.5f, 0.9f)));
    EXPECT_NEAR(0.5f, again.y, 1e-4f);
    cColorUtils::ProPhotoTosRGB(1, 1, 1, r, g, b);
    EXPECT_NEAR(1.0f, r, 1e-4f);
    EXPECT_NEAR(1.0f, b, 1e-4f);
    cColorUtils::ProPhotoTosRGB(0, 1, 0, r, g, b);  // outside sRGB: red and blue clamp to 0
    EXPECT_EQ(0.0f, r);
    EXPECT_EQ(0.0f, b);
    EXPECT_NEAR(1.0f, g, 1e-6f);
    cColorUtils::sRGBToProPhoto(1, 1, 1, r, g, b);
    EXPECT_NEAR(1.0f, g, 1e-4f);
    const cVector3 rgb = cColorUtils::sRGBFromPCS(cColorUtils::sRGBToPCS(cVector3(0.3f, 0.6f, 0.1f)));
    EXPECT_NEAR(0.6f, rgb.y, 1e-4f);

    // Between spaces the result is clamped; in gamut only when nothing moved.
    EXPECT_TRUE(cColorUtils::RGBLinearToRGBLinear(&srgb, &pro, 0.5f, 0.5f, 0.5f, r, g, b));
    EXPECT_NEAR(0.5f, g, 1e-4f);
    EXPECT_FALSE(cColorUtils::RGBLinearToRGBLinear(&pro, &srgb, 0.0f, 1.0f, 0.0f, r, g, b));
    EXPECT_EQ(0.0f, r);
    EXPECT_EQ(1.0f, g);
    // The chromaticity is close to the sRGB white, but a luminance of 2 puts the channels near 2.
    // They are cut to 1 and the colour is reported as out of gamut.
    EXPECT_FALSE(cColorUtils::xyYToRGBLinear(&srgb, 2.0f, 0.3127f, 0.329f, r, g, b));
    EXPECT_EQ(1.0f, r);
    float X, Y, Z;
    cColorUtils::RGBLinearToXYZ(&srgb, 1, 1, 1, X, Y, Z);
    EXPECT_NEAR(1.0f, Y, 1e-5f);
    cColorUtils::RGBLinearToPCS(&srgb, 1, 1, 1, X, Y, Z);
    // The PCS value is adapted: X is 0.9642 here, while the unadapted white of sRGB has an X of
    // about 0.950.
    EXPECT_NEAR(0.9642f, X, 1e-4f);
}

}  // namespace
