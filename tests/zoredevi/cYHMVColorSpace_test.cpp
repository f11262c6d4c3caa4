// Luminance / hue / ratio records and the conversion back to pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "zoredevi/cBitmapBGR16.h"
#include "zoredevi/cBitmapU16T.h"
#include "zoredevi/cBitmapXYZ32.h"
#include "zoredevi/cHermiteSpline.h"
#include "zoredevi/cMatrix.h"
#include "zoredevi/cYHMVColorSpace.h"

using namespace ZoRedevi;

namespace {

// Hue is a fraction of the full circle, with red at 0, green at 1/3 and blue at 2/3. The other two
// inputs are the smallest and largest channel of the result.
TEST(YHMVColorSpace, HueToColour) {
    const struct {
        float h, m, v, r, g, b;
    } cases[] = {
        {0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f},          {1.0f / 3.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f},
        {0.5f, 0.2f, 0.8f, 0.2f, 0.8f, 0.8f},          {1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f},  // hue 1 is hue 0
        {-0.25f, 0.0f, 1.0f, 0.5f, 0.0f, 1.0f},        {2.5f, 0.2f, 0.8f, 0.2f, 0.8f, 0.8f},  // any hue wraps
    };
    for (const auto &c : cases) {
        float r, g, b;
        // For hue -0.25 the wrapped value is 0.75, or 4.5 sixths of the circle, halfway between
        // blue and magenta. Red is therefore 0.5 while blue is at the maximum.
        cYHMVColorSpace::HMVToRGB(c.h, c.m, c.v, r, g, b);
        EXPECT_NEAR(c.r, r, 1e-6f) << c.h;
        EXPECT_NEAR(c.g, g, 1e-6f) << c.h;
        EXPECT_NEAR(c.b, b, 1e-6f) << c.h;
    }
    float h, mn, mx;
    cYHMVColorSpace::RGBToHMV(0.0f, 0.0f, 1.0f, h, mn, mx);
    EXPECT_FLOAT_EQ(2.0f / 3.0f, h);
    EXPECT_EQ(0.0f, mn);
    EXPECT_EQ(1.0f, mx);
    // With equal channels the hue would be a division by zero, so grey is given hue 0.
    cYHMVColorSpace::RGBToHMV(0.4f, 0.4f, 0.4f, h, mn, mx);
    EXPECT_EQ(0.0f, h);
}

TEST(YHMVColorSpace, RecordsOfBlackAndGrey) {
    cBitmapXYZ32 xyz(2, 1);
    // The first pixel is black, the second is the D50 white point at half luminance.
    const float v[6] = {0, 0, 0, 0.9642f * 0.5f, 0.5f, 0.8249f * 0.5f};
    std::memcpy(xyz.Row(0), v, sizeof v);
    // A record has seven 16-bit words: luminance in words 0 and 1, hue in word 2, the minimum
    // ratio in 3 and 4, the maximum ratio in 5 and 6. The second pixel therefore starts at word 7.
    cBitmapU16T rec(2, 1, 7);
    cYHMVColorSpace::XYZToYHMV(nullptr, nullptr, &xyz, &rec);
    const uint16_t *r = rec.GetScanline(0);
    // Black is stored with a small positive luminance and both ratios at 1, because dividing its
    // channels by its luminance would be 0 / 0.
    EXPECT_EQ(0.000001f, cYHMVColorSpace::GetFloat(r));
    EXPECT_EQ(0, r[2]);
    EXPECT_EQ(1.0f, cYHMVColorSpace::GetFloat(r + 3));
    EXPECT_EQ(1.0f, cYHMVColorSpace::GetFloat(r + 5));
    // D50 grey: both ratios near 1.
    EXPECT_EQ(0.5f, cYHMVColorSpace::GetFloat(r + 7));
    EXPECT_NEAR(1.0f, cYHMVColorSpace::GetFloat(r + 10), 1e-3f);
    EXPECT_NEAR(1.0f, cYHMVColorSpace::GetFloat(r + 12), 1e-3f);
}

// One grey record (Y, hue 0, m = M = 1) converted with an identity
// encoding table.
struct Converter {
    std::unique_ptr<cYHMVColorSpace> space{new cYHMVColorSpace()};
    std::vector<uint16_t> identity16 = std::vector<uint16_t>(65536);
    // The parentheses set the size. In braces the number would be read as a list holding that
    // single element.
    std::vector<float> identityF = std::vector<float>(65536);
    std::vector<float> half = std::vector<float>(65536, 0.5f);
    Converter() {
        for (int i = 0; i < 65536; ++i) {
            identity16[i] = static_cast<uint16_t>(i);
            identityF[i] = static_cast<float>(i) / 65535.0f;
        }
    }
    // Each float spans two words, and those at words 3 and 5 start 6 and 10 bytes into the record,
    // not on a four-byte boundary. They are therefore written through SetFloat.
    static void Grey(uint16_t *rec, float value) {
        cYHMVColorSpace::SetFloat(rec, value);
        rec[2] = 0;
        cYHMVColorSpace::SetFloat(rec + 3, 1.0f);
        cYHMVColorSpace::SetFloat(rec + 5, 1.0f);
    }
    // Converts a row of one pixel to 16 bits. The identity matrix and encoding table change
    // nothing, so the result shows which contrast entry was read.
    uint16_t Simple(float value, const float *contrast) {
        uint16_t rec[7], out[3];
        Grey(rec, value);
        space->YHMVRowSimple(rec, out, 1, 16, identity16.data(), 1.0f, 1.0f, 0.0f, cMatrix33::Identity(), contrast);
        return out[0];
    }
    // Sends the same record through the other row converter, so that the two can be compared on
    // equal input.
    uint16_t Four(float value, const float *contrast) {
        uint16_t rec[7], out[3];
        Grey(rec, value);
        space->YHMVToRGB_RowSSE(rec, out, 1, 16, identity16.data(), 1.0f, cMatrix33::Identity(), contrast,
                                half.data());
        return out[0];
    }
};

TEST(YHMVColorSpace, QuantisationOfOneAndAHalf) {
    Converter c;
    // A contrast table that is 1 at one index only shows which index a
    // component took.
    auto marking = [](int index) {
        // A component that picks the marked index comes out as 65535, any other index as 0.
        std::vector<float> t(65536, 0.0f);
        t[index] = 1.0f;
        return t;
    };
    const std::vector<float> at65535 = marking(65535), at32767 = marking(32767), at32768 = marking(32768);
    EXPECT_EQ(65535, c.Simple(1.0f, at65535.data()));
    EXPECT_EQ(65535, c.Four(1.0f, at65535.data()));
    // The value 0.5 lands on 0.5 * 65535 = 32767.5. The simple converter truncates to 32767 and
    // the other one rounds to 32768, so their outputs can differ by one table step.
    EXPECT_EQ(65535, c.Simple(0.5f, at32767.data()));
    EXPECT_EQ(0, c.Simple(0.5f, at32768.data()));
    EXPECT_EQ(65535, c.Four(0.5f, at32768.data()));
    EXPECT_EQ(0, c.Four(0.5f, at32767.data()));
}

TEST(YHMVColorSpace, SimpleConverterNormalisesOrUsesTheExposure) {
    Converter c;
    // Zeroing the record also sets its hue word, which the calls below do not write.
    uint16_t rec[7] = {};
    cYHMVColorSpace::SetFloat(rec, 0.25f);
    cYHMVColorSpace::SetFloat(rec + 3, 1.0f);
    cYHMVColorSpace::SetFloat(rec + 5, 1.0f);
    uint16_t out[3];
    // Low 0, high 1: the scale is 1, so the exposure multiplies.
    cBitmapU16T img(1, 1, 7);
    std::memcpy(img.GetScanline(0), rec, sizeof rec);
    cBitmapBGR16 bmp(1, 1, eColorSpace_ProPhotoRGB);
    c.space->YHMVToRGB(&img, &bmp, c.identity16.data(), 2.0f, 0.0f, 1.0f, cMatrix33::Identity(), c.identityF.data(),
                       c.half.data());
    std::memcpy(out, bmp.GetImageData(), sizeof out);
    // The luminance 0.25 times the exposure 2 is 0.5, about 32767 at full scale. The middle sample
    // is green whichever of red and blue is stored first.
    EXPECT_NEAR(32767, out[1], 2);
    // Low 0.2, high 0.3: (0.25 - 0.2) / 0.1 and no exposure.
    c.space->YHMVToRGB(&img, &bmp, c.identity16.data(), 2.0f, 0.2f, 0.3f, cMatrix33::Identity(), c.identityF.data(),
                       c.half.data());
    // This result is also 0.5, but through a subtraction and a division by the small span 0.1,
    // which enlarge rounding errors. Hence the wider tolerance.
    EXPECT_NEAR(32767, bmp.GetImageData()[1], 4);
}

TEST(YHMVColorSpace, FlatHueCurvesLeaveTheTable) {
    cYHMVColorSpace space;
    // The table is copied, three floats for each of 65536 hues, because the update below rewrites
    // it in place.
    std::vector<float> before(space.GetHueTable(), space.GetHueTable() + 3 * 65536);
    cHermiteSpline flat;
    flat.SetInterpolationMode(eSplineFlatTangents);
    flat.MovePoint(0, 0.0f, 0.5f);
    flat.MovePoint(1, 1.0f, 0.5f);
    space.UpdateHMVToRGBLUT(flat.GetLUT16f(), flat.GetLUT16i());
    float worst = 0.0f;
    for (int i = 0; i < 3 * 65536; ++i) worst = std::fmax(worst, std::fabs(before[i] - space.GetHueTable()[i]));
    // A channel goes from 0 to 1 within a sixth of the circle, so one hue step changes it by about
    // 6 / 65536 = 0.00009.
    EXPECT_LT(worst, 1e-4f);  // within one hue step
}

}  // namespace
