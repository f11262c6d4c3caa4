// Built-in colour spaces, their matrices, generic spaces and profiles.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "zoredevi/cColorSpace.h"
#include "zoredevi/cException.h"
#include "zoredevi/cMatrix.h"
#include "zoredevi/cVector.h"

using namespace ZoRedevi;

namespace {

// Compares the matrices of the built-in colour spaces with known values, then works backwards: a
// generic space is built from a matrix and a white point and must give the original primaries
// again. Between these it checks when white adaptation is skipped, what inversion does with a
// singular matrix, and that the embedded profiles are consistent with their own headers.
// Tolerances are tight where values are only rounded, and exact equality is used where no
// arithmetic may happen at all.
void ExpectRows(const cMatrix33 &m, const float rows[3][3], float tol, const char *what) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(rows[i][j], m.m[i][j], tol) << what << " [" << i << "][" << j << "]";
}

TEST(ColorSpace, BuiltInSpacesByIdentifier) {
    const struct {
        int id;
        const char *name;
    } cases[] = {{0, "sRGB IEC61966-2.1"}, {1, "Adobe RGB (1998)"}, {2, "ProPhoto RGB"}};
    for (const auto &c : cases) {
        // FromID and Clone return objects that the caller must delete.
        std::unique_ptr<cColorSpace> s(cColorSpace::FromID(static_cast<eColorSpaceID>(c.id)));
        EXPECT_STREQ(c.name, s->GetName());
        EXPECT_TRUE(cColorSpace::IsColorSpaceIDValid(static_cast<eColorSpaceID>(c.id)));
        std::unique_ptr<cColorSpace> copy(s->Clone());
        EXPECT_STREQ(c.name, copy->GetName());
    }
    // 3 and -1 lie just outside the valid range of 0 to 2, one on each side.
    EXPECT_FALSE(cColorSpace::IsColorSpaceIDValid(static_cast<eColorSpaceID>(3)));
    EXPECT_FALSE(cColorSpace::IsColorSpaceIDValid(static_cast<eColorSpaceID>(-1)));
    try {
        delete cColorSpace::FromID(static_cast<eColorSpaceID>(3));
        FAIL();
    } catch (const cArgumentException &e) {
        EXPECT_STREQ("Argument pID refers to an unknown color space.", e.GetMessage());
    }
}

TEST(ColorSpace, MatricesToThePCS) {
    const float srgbXYZ0[3] = {0.412387f, 0.357591f, 0.180451f};
    cColorSpace_sRGB srgb;
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(srgbXYZ0[j], srgb.GetToXYZTransform().m[0][j], 2e-6f);
    const cMatrix33 x = srgb.GetToXYZTransform();
    // The middle row gives luminance, so its sum is the luminance of RGB (1, 1, 1), which must be
    // 1 for white.
    EXPECT_NEAR(1.0f, x.m[1][0] + x.m[1][1] + x.m[1][2], 1e-6f);

    const float srgbPCS[3][3] = {{0.436022f, 0.385109f, 0.143081f},
                                 {0.222475f, 0.716907f, 0.060618f},
                                 {0.013928f, 0.097102f, 0.714159f}};
    const float adobePCS[3][3] = {{0.609719f, 0.205268f, 0.149225f},
                                  {0.311102f, 0.625677f, 0.063221f},
                                  {0.019477f, 0.060889f, 0.744822f}};
    const float prophotoPCS[3][3] = {{0.797667f, 0.135192f, 0.031353f},
                                     {0.288037f, 0.711877f, 0.000086f},
                                     {0.0f, 0.0f, 0.825188f}};
    cColorSpace_AdobeRGB98 adobe;
    cColorSpace_ProPhotoRGB prophoto;
    // White must land on the PCS white in all three spaces, so the first rows share one sum:
    // 0.436022 + 0.385109 + 0.143081 = 0.964212 for sRGB, and the same for the other two.
    ExpectRows(srgb.GetToPCSTransform(), srgbPCS, 2e-6f, "sRGB");
    ExpectRows(adobe.GetToPCSTransform(), adobePCS, 2e-6f, "Adobe RGB");
    ExpectRows(prophoto.GetToPCSTransform(), prophotoPCS, 2e-6f, "ProPhoto RGB");
    // The ProPhoto white is the PCS white: no adaptation at all.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(prophoto.GetToXYZTransform().m[i][j], prophoto.GetToPCSTransform().m[i][j]);
    // From-PCS is the inverse.
    const cMatrix33 round = srgb.GetFromPCSTransform() * srgb.GetToPCSTransform();
    // The product of a matrix and its inverse is the identity, up to single-precision rounding.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(i == j ? 1.0f : 0.0f, round.m[i][j], 1e-6f);
}

TEST(ColorSpace, D50TestUsesTheWidenedSinglePrecisionWhite) {
    const double rx = 0.7347, ry = 0.2653, gx = 0.1596, gy = 0.8404, bx = 0.0366, by = 0.0001;
    // 0.34567f widened to double is not the same number as the double 0.34567. The test for the
    // PCS white compares with the widened value, so this call and the next must give identical
    // matrices, while the plain double literals below count as another white and are adapted.
    const cMatrixD33 xyz = cColorSpace::RGBToXYZTransform(rx, ry, gx, gy, bx, by, double(0.34567f), double(0.3585f));
    const cMatrixD33 same = cColorSpace::RGBToPCSTransform(rx, ry, gx, gy, bx, by, double(0.34567f), double(0.3585f));
    const cMatrixD33 adapted = cColorSpace::RGBToPCSTransform(rx, ry, gx, gy, bx, by, 0.34567, 0.3585);
    // The adapted matrix may differ by less than 1e-4 per entry, so closeness alone would not show
    // that adaptation ran. One unequal entry is enough proof.
    bool differs = false;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(xyz.m[i][j], same.m[i][j]);
            EXPECT_NEAR(xyz.m[i][j], adapted.m[i][j], 1e-4);
            differs = differs || xyz.m[i][j] != adapted.m[i][j];
        }
    EXPECT_TRUE(differs);
}

TEST(ColorSpace, InversionAndCollinearPrimaries) {
    cMatrix33 zeroRow = cMatrix33::Identity();
    // A row of zeros makes the determinant 0, so no inverse exists.
    zeroRow.m[1][0] = zeroRow.m[1][1] = zeroRow.m[1][2] = 0.0f;
    cMatrix33 out;
    // A marker value: after a failed inversion it must still be there, which shows that the output
    // is left untouched.
    out.m[0][0] = 7.0f;
    EXPECT_FALSE(zeroRow.GetInverse(out));
    EXPECT_EQ(7.0f, out.m[0][0]);
    EXPECT_TRUE(cMatrix33::Identity().GetInverse(out));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(i == j ? 1.0f : 0.0f, out.m[i][j]);
    // Primaries on one line have no matrix: refused, never left unset.
    EXPECT_THROW(cColorSpace_GenericRGB(cVector2(0.1f, 0.1f), cVector2(0.2f, 0.2f), cVector2(0.3f, 0.3f),
                                        cVector2(0.31271f, 0.32902f), 2.2f),
                 cArgumentException);
}

TEST(ColorSpace, GenericSpaces) {
    cColorSpace_sRGB srgb;
    cColorSpace_GenericRGB byGamma(srgb.GetRPrimary(), srgb.GetGPrimary(), srgb.GetBPrimary(), srgb.GetWhitePoint(),
                                   2.2f);
    EXPECT_STREQ("Generic RGB", byGamma.GetName());
    // 0.5 raised to 2.2 is about 0.2176.
    EXPECT_NEAR(0.2176f, byGamma.GetToLinearTransfer()->Function(0.5f), 1e-4f);
    // From the D50 colorants and white of a profile back to the same primaries.
    const cMatrix33 colorants = srgb.GetToPCSTransform();
    const cMatrix33 toXYZ = srgb.GetToXYZTransform();
    // The white point is what RGB (1, 1, 1) maps to, so each component is the sum of a matrix row.
    // The middle sum is 1 and is written directly.
    const cVector3 white(toXYZ.m[0][0] + toXYZ.m[0][1] + toXYZ.m[0][2], 1.0f,
                         toXYZ.m[2][0] + toXYZ.m[2][1] + toXYZ.m[2][2]);
    // Two entries from 0 to full scale describe a straight line, so the transfer maps 0.5 to 0.5.
    const uint16_t curve[2] = {0, 65535};
    // The colorants are relative to the PCS white, so the constructor has to undo the adaptation
    // with the given white before the primaries match those of sRGB.
    cColorSpace_GenericRGB byProfile(colorants, white, curve, 2, curve, 2);
    EXPECT_NEAR(0.64f, byProfile.GetRPrimary().x, 1e-4f);
    EXPECT_NEAR(0.60f, byProfile.GetGPrimary().y, 1e-4f);
    EXPECT_NEAR(0.31271f, byProfile.GetWhitePoint().x, 1e-4f);
    std::unique_ptr<cColorSpace> copy(byProfile.Clone());
    // Read from the clone, so this also shows that the curve is carried over with the copy.
    EXPECT_FLOAT_EQ(0.5f, copy->GetToLinearTransfer()->Function(0.5f));
    EXPECT_THROW(cColorSpace_GenericRGB(colorants, white, nullptr, 2, curve, 2), cArgumentNullException);
}

TEST(ColorSpace, EmbeddedProfilesDescribeTheirOwnSize) {
    const unsigned char *p = nullptr;
    unsigned int size = 0;
    void (*getters[3])(const unsigned char *&, unsigned int &) = {
        cColorSpace_sRGB::GetICCProfile, cColorSpace_AdobeRGB98::GetICCProfile, cColorSpace_ProPhotoRGB::GetICCProfile};
    for (auto get : getters) {
        get(p, size);
        ASSERT_NE(nullptr, p);
        // An ICC header is 128 bytes long. ASSERT stops the test here, before the reads at fixed
        // offsets below could run past a shorter block.
        ASSERT_GT(size, 128u);
        // The first four bytes hold the profile size with the highest byte first: 0, 0, 2, 48
        // would mean 2 * 256 + 48 = 560.
        EXPECT_EQ(size, (unsigned(p[0]) << 24) | (unsigned(p[1]) << 16) | (unsigned(p[2]) << 8) | p[3]);
        EXPECT_EQ(0, std::memcmp(p + 36, "acsp", 4));
        EXPECT_EQ(0, std::memcmp(p + 12, "mntr", 4));
    }
}

}  // namespace
