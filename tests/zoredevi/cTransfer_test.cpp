// Transfer curves and their lookup caches.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "zoredevi/cException.h"
#include "zoredevi/cTransfer.h"
#include "zoredevi/cTransferLUT.h"

using namespace ZoRedevi;

namespace {

// Checks both sRGB directions at the joint between the linear part and the power part, and at the
// ends of the range.
TEST(Transfer, CurvesAtTheirEdges) {
    cTransfer_sRGBToLinear decode;
    cTransferLinearTo_sRGB encode;
    struct Case {
        cTransfer *t;
        float x, y, tol;
    };
    // The constructor takes the gamma and the curve raises to its inverse: 2.2 turns 0.5 into 0.5
    // ^ (1 / 2.2) = 0.7297, and 1 / 2.2 turns it into 0.5 ^ 2.2 = 0.2176.
    cTransferGamma g22(2.2f), gInv(1.0f / 2.2f);
    const Case cases[] = {
        {&decode, 0.04045f, 0.0031308f, 1e-6f},  // still the linear branch
        {&decode, 1.0f, 1.0f, 1e-6f},
        {&encode, 0.0031308f, 0.04045f, 1e-6f},
        {&encode, 0.0f, 0.0f, 0.0f},
        {&encode, 1.0f, 1.0f, 1e-6f},
        {&g22, 0.5f, 0.7297f, 1e-4f},
        {&gInv, 0.5f, 0.2176f, 1e-4f},
    };
    for (const Case &c : cases) EXPECT_NEAR(c.y, c.t->Function(c.x), c.tol) << c.x;
    // The factor is 1 / 12.92. Exact equality shows that the threshold itself belongs to the
    // linear part, since the power part would only come close.
    EXPECT_EQ(decode.Function(0.04045f), 0.04045f * 0.07739938f);
}

TEST(Transfer, TableInterpolatesAndClampsItsEnds) {
    // Two entries make a straight line from 0 to 1, so the expected result is the input itself
    // wherever it lies in range.
    const uint16_t identity[2] = {0, 65535};
    cTransfer_Table t(identity, 2);
    // Not-a-number fails every ordered comparison, so it needs a clamp that sends it to the low
    // end before it can become an index.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float x, y;
    } cases[] = {{0.25f, 0.25f}, {-1.0f, 0.0f}, {nan, 0.0f}, {1.0f, 1.0f}, {3.0f, 1.0f}};
    for (const auto &c : cases) EXPECT_FLOAT_EQ(c.y, t.Function(c.x)) << c.x;
    // The caller owns the clone and deletes it through the base class.
    std::unique_ptr<cTransfer> copy(t.Clone());
    EXPECT_FLOAT_EQ(0.5f, copy->Function(0.5f));

    // Interpolation needs two neighbouring entries, so one entry is refused as well as none.
    for (int size : {0, 1}) {
        try {
            cTransfer_Table bad(identity, size);
            FAIL();
        } catch (const cArgumentException &e) {
            EXPECT_STREQ("Argument pTableSize must be greater than 1.", e.GetMessage());
        }
    }
    try {
        cTransfer_Table bad(nullptr, 0);  // the null test comes first
        FAIL();
    } catch (const cArgumentNullException &e) {
        EXPECT_STREQ("Argument pTable cannot be null.", e.GetMessage());
    }
}

// A curve that leaves [0, 1]: integer caches saturate instead of wrapping.
class Wild : public cTransfer {
public:
    cTransfer *Clone() const override { return new Wild(); }
    // Index i of a cache samples the curve at i / 65535: 100 falls in the negative part, 20000
    // (about 0.305) in the undefined part and 60000 (about 0.916) gives 1.83, above full scale.
    float Function(float x) override {
        if (x < 0.25f) return -0.5f;
        if (x < 0.5f) return std::numeric_limits<float>::quiet_NaN();
        return 2.0f * x;
    }
};

TEST(TransferLUT, CachesSampleOnceAndSaturate) {
    cTransferLinearTo_sRGB encode;
    std::unique_ptr<cTransferLUT_F32I16> c16(new cTransferLUT_F32I16(&encode));
    EXPECT_EQ(0, c16->fLUT[0]);
    // The encoding curve rises, so its cache may repeat a value but must never step down.
    for (int i = 1; i < 65536; ++i) ASSERT_LE(c16->fLUT[i - 1], c16->fLUT[i]) << i;
    cTransfer_sRGBToLinear decode;
    std::unique_ptr<cTransferLUT_I8F32> c8(new cTransferLUT_I8F32(&decode));
    // The constant is 1 / 255, so byte 128 is sampled at about 0.502.
    EXPECT_FLOAT_EQ(decode.Function(128 * 0.003921569f), c8->fLUT[128]);

    Wild wild;
    std::unique_ptr<cTransferLUT_F32I16> w16(new cTransferLUT_F32I16(&wild));
    std::unique_ptr<cTransferLUT_F32I8> w8(new cTransferLUT_F32I8(&wild));
    EXPECT_EQ(0, w16->fLUT[100]);      // negative
    EXPECT_EQ(0, w16->fLUT[20000]);    // not a number
    EXPECT_EQ(65535, w16->fLUT[60000]);
    EXPECT_EQ(255, w8->fLUT[60000]);

    try {
        cTransferLUT_I16F32 none(nullptr);
        FAIL();
    } catch (const cArgumentNullException &e) {
        EXPECT_STREQ("Argument pTransfer cannot be null.", e.GetMessage());
    }
    // Rebuilding an existing cache refuses a null curve just as construction does.
    EXPECT_THROW(c16->BuildCache(nullptr), cArgumentNullException);
}

}  // namespace
