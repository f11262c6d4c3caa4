// The raw module's ICC profile (read by lcms2 and read back), ICC fixed-
// point numbers and the two colour matrices.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "raw/raw_library.h"

using namespace vzraw;

namespace {

// Reads the four bytes in memory order, so the result is the number as it stands in a profile,
// whatever the byte order of the host.
uint32_t be_word(uint32_t big_endian_word) {
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&big_endian_word);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

// Rows of X, Y and Z for red, green and blue, then the white point: the red colorant is entries 0,
// 3 and 6.
const float kDesc[12] = {0.4361f, 0.3851f, 0.1431f, 0.2225f, 0.7169f, 0.0606f,
                         0.0139f, 0.0971f, 0.7141f, 0.9642f, 1.0f,    0.8249f};

}  // namespace

TEST(IccFixed, SignedAndUnsignedNumbers) {
    // Both types are 16.16 numbers, the signed one in two's complement: -0.5 x 65536 is -32768,
    // stored as FF FF 80 00.
    struct Case {
        uint32_t type;
        double value;
        uint32_t word;
    } cases[] = {{kIccSf32, 1.0, 0x00010000u},  {kIccSf32, -0.5, 0xFFFF8000u},  {kIccSf32, 0.964188, 0x0000F6D5u},
                 {kIccSf32, -1.5, 0xFFFE8000u}, {kIccSf32, -0.25, 0xFFFFC000u}, {kIccSf32, 2.0, 0x00020000u},
                 {kIccUf32, 1.5, 0x00018000u},  {kIccUf32, 255.25, 0x00FF4000u}};
    for (const Case &c : cases) {
        const uint32_t w = double2icfixed(c.type, c.value);
        EXPECT_EQ(be_word(w), c.word) << c.value;  // most significant byte first
        EXPECT_NEAR(icfixed2double(w, c.type), c.value, 1.0 / 65536) << c.value;
    }
    // An unknown type signature gives all ones in one direction and -1 in the other.
    EXPECT_EQ(double2icfixed(0x61626364u, 1.0), 0xFFFFFFFFu);
    EXPECT_EQ(icfixed2double(0, 0x61626364u), -1.0);
    EXPECT_EQ(swap_long(0x01020304u), 0x04030201u);
    EXPECT_EQ(swap16(0x0102), 0x0201);
}

TEST(RawProfile, OpensInLcmsAndReadsBack) {
    // The fill of 0xEE is still there at byte 438 unless the writer ran past the end of the
    // profile.
    std::vector<uint8_t> p(kRawProfileSize + 16, 0xEE);
    ASSERT_EQ(raw_profile(kDesc, p.data()), 438);
    EXPECT_EQ(std::memcmp(p.data() + 36, "acsp", 4), 0);
    EXPECT_EQ(p[438], 0xEE) << "nothing past the profile";

    cmsHPROFILE h = cmsOpenProfileFromMem(p.data(), 438);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(cmsGetColorSpace(h), cmsSigRgbData);
    EXPECT_EQ(cmsGetPCS(h), cmsSigXYZData);
    EXPECT_EQ(cmsGetDeviceClass(h), cmsSigInputClass);
    const cmsCIEXYZ *red = static_cast<const cmsCIEXYZ *>(cmsReadTag(h, cmsSigRedColorantTag));
    ASSERT_NE(red, nullptr);
    EXPECT_NEAR(red->X, kDesc[0], 1.0 / 65536);
    EXPECT_NEAR(red->Y, kDesc[3], 1.0 / 65536);
    const cmsToneCurve *trc = static_cast<const cmsToneCurve *>(cmsReadTag(h, cmsSigGreenTRCTag));
    ASSERT_NE(trc, nullptr);
    // 2.19921875 is 563 / 256, the nearest value to 2.2 in the 8.8 fixed-point format of an ICC
    // gamma.
    EXPECT_NEAR(cmsEstimateGamma(trc, 0.01), 2.19921875, 0.01);
    char text[128] = {0};
    cmsGetProfileInfoASCII(h, cmsInfoDescription, "en", "US", text, sizeof text);
    EXPECT_STREQ(text, "Native color space of source bracketed RAWs");
    // A transform through it to sRGB can be built.
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(h, TYPE_RGB_16, srgb, TYPE_RGB_16, INTENT_PERCEPTUAL, 0);
    EXPECT_NE(t, nullptr);
    if (t) cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
    cmsCloseProfile(h);

    float back[12] = {0};
    EXPECT_GT(rgbw_from_profile(p.data(), back), 128);
    for (int i = 0; i < 12; i++) EXPECT_NEAR(back[i], kDesc[i], 1.0 / 65536) << i;
}

TEST(RawProfile, ReadBackRefusesShortAndOutOfRangeProfiles) {
    std::vector<uint8_t> p(kRawProfileSize, 0);
    float desc[12] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(rgbw_from_profile(p.data(), desc), -1);  // size field 0
    // The size field is big-endian in bytes 0 to 3, so this makes it 140. The tag count is still
    // 0: the header's 128 comes back and desc is left alone.
    p[3] = 140;
    EXPECT_EQ(rgbw_from_profile(p.data(), desc), 128);
    EXPECT_EQ(desc[0], 9);
    // A tag whose data offset points past the profile is not read.
    raw_profile(kDesc, p.data());
    // The tag table starts at 132, after the 128-byte header and the count; an entry is signature,
    // offset and size, four bytes each. This is the top byte of the first offset. The other tags
    // are still read, so desc[1] is filled while desc[0] keeps its 9.
    p[132 + 4] = 0x7F;  // rXYZ offset now far outside
    EXPECT_GT(rgbw_from_profile(p.data(), desc), 128);
    EXPECT_EQ(desc[0], 9);
    EXPECT_NEAR(desc[1], kDesc[1], 1.0 / 65536);
}

TEST(ColourMatrices, SrgbPrimariesAndTheCameraToSrgbProduct) {
    // These are x, y pairs of red, green, blue and the white point.
    const float rgbw[8] = {0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f};
    float m[9] = {0};
    ASSERT_EQ(rgbw2matrix(rgbw, m), 1);
    const float expect[9] = {0.4124f, 0.3576f, 0.1805f, 0.2126f, 0.7152f, 0.0722f, 0.0193f, 0.1192f, 0.9505f};
    for (int i = 0; i < 9; i++) EXPECT_NEAR(m[i], expect[i], 1e-4) << i;
    float bad[8];
    std::memcpy(bad, rgbw, sizeof bad);
    // A y of 0 cannot be divided by, so the call has to refuse and leave its output as it was.
    bad[3] = 0;
    float untouched[9] = {5, 5, 5, 5, 5, 5, 5, 5, 5};
    EXPECT_EQ(rgbw2matrix(bad, untouched), -1);
    EXPECT_EQ(untouched[0], 5);
    // The sRGB RGB-to-XYZ matrix times XYZ-to-sRGB is close to identity.
    float out[9];
    EXPECT_EQ(rgb_in2out(m, out), 1);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_NEAR(out[i * 3 + j], i == j ? 1 : 0, 2e-3) << i << j;
    EXPECT_EQ(profile4dc(), -1);
}
