// The common crop: displacement bounds, the least-squares rectangle of the
// perspective model, the 30 % fallback, the no-crop flag and the narrowing
// to what an image's warp reaches.
#include <gtest/gtest.h>

#include <vector>

#include "registration/common_crop.h"
#include "registration/transform.h"

namespace {
constexpr int kW = 800, kH = 600;

// Corner tables of n ranks whose exposures are moved by an affine map each.
cornerTables affineCorners(const std::vector<std::vector<float>> &maps) {
    cornerTables c;
    c.allocate(static_cast<int>(maps.size()) + 1);
    for (size_t k = 0; k < maps.size(); ++k) {
        const float *t = maps[k].data();
        auto map = [&](float x, float y, float *u, float *v) {
            *u = t[0] * x + t[1] * y + t[2];
            *v = t[3] * x + t[4] * y + t[5];
        };
        map(0, 0, &c.x00[k + 1], &c.y00[k + 1]);
        map(kW, 0, &c.xW0[k + 1], &c.yW0[k + 1]);
        map(0, kH, &c.x0H[k + 1], &c.y0H[k + 1]);
        map(kW, kH, &c.xWH[k + 1], &c.yWH[k + 1]);
    }
    return c;
}
}  // namespace

TEST(CommonCropTest, RoundUp) {
    EXPECT_EQ(roundUp(2.0f), 2);
    EXPECT_EQ(roundUp(2.1f), 3);
    EXPECT_EQ(roundUp(0.0f), 0);
    EXPECT_EQ(roundUp(-0.5f), 0);
}

TEST(CommonCropTest, AffineBoundsFallbackAndNoCrop) {
    struct Case {
        const char *name;
        std::vector<float> map;
        int noCrop;
        float xmin, xmax, ymin, ymax;
        int outW, outH;
        bool identityAfter;
    };
    const Case cases[] = {
            {"unmoved", {1, 0, 0, 0, 1, 0}, 0, 0, 0, 0, 0, kW, kH, false},
            {"moved by (+10, -5)", {1, 0, 10, 0, 1, -5}, 0, 0, 10, -5, 0, kW - 10, kH - 5, false},
            {"fraction of a pixel", {1, 0, 2.5f, 0, 1, -0.25f}, 0, 0, 2.5f, -0.25f, 0, kW - 3, kH - 1, false},
            {"no-crop keeps the size", {1, 0, 10, 0, 1, -5}, 1, 0, 10, -5, 0, kW, kH, false},
            {"71 % of the width cut", {1, 0, 568, 0, 1, 0}, 0, 0, 0, 0, 0, kW, kH, true},
    };
    for (const Case &c : cases) {
        cornerTables ct = affineCorners({c.map});
        std::vector<float> table(12);
        make_identity(table.data(), 6);
        std::copy(c.map.begin(), c.map.end(), table.begin() + 6);
        const int32_t order[2] = {0, 1};
        cropResult r{};
        ASSERT_EQ(commonCrop(kW, kH, 2, 0, c.noCrop, order, table.data(), ct, &r), 0);
        EXPECT_FLOAT_EQ(r.xmin, c.xmin) << c.name;
        EXPECT_FLOAT_EQ(r.xmax, c.xmax) << c.name;
        EXPECT_FLOAT_EQ(r.ymin, c.ymin) << c.name;
        EXPECT_FLOAT_EQ(r.ymax, c.ymax) << c.name;
        EXPECT_EQ(r.outWidth, c.outW) << c.name;
        EXPECT_EQ(r.outHeight, c.outH) << c.name;
        EXPECT_EQ(table[6 + 2], c.identityAfter ? 0.0f : c.map[2]) << c.name;
    }
}

TEST(CommonCropTest, ChainedPerspectivePoints) {
    // Ranks 1 and 2 of exposures 2 and 0; the reference is exposure 1.
    std::vector<float> table(24);
    make_identity(table.data() + 8, 8);
    const float pair1[8] = {1, 0, 5, 0, 1, -2, 0, 0};
    const float pair2[8] = {1.01f, 0, 1, 0, 1, 3, 0, 0};
    std::copy(pair1, pair1 + 8, table.begin() + 16);
    std::copy(pair2, pair2 + 8, table.begin());
    const int32_t order[3] = {1, 2, 0};
    float x, y;
    multi_transform_point_perspect(0, table.data(), order, &x, &y, 100, 50);
    EXPECT_FLOAT_EQ(x, 100);
    EXPECT_FLOAT_EQ(y, 50);
    multi_transform_point_perspect(2, table.data(), order, &x, &y, 100, 50);
    EXPECT_FLOAT_EQ(x, 1.01f * 105 + 1);
    EXPECT_FLOAT_EQ(y, 48 + 3);
}

TEST(CommonCropTest, ResizeResiduals) {
    std::vector<float> table(8);
    make_identity(table.data(), 8);
    const int32_t order[1] = {0};
    cornerTables ct;
    ct.allocate(1);
    resizeData d{kW, kH, 1, table.data(), order, &ct};
    double f[5];
    // Inside the frame: area term only.
    const double inside[4] = {-10, -20, 700, 500};
    evaluate_resize(inside, 5, &d, f, nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(f[i], 0.0);
    EXPECT_NEAR(f[4], (kW * kH - 700.0 * 500.0) * 0.00001, 1e-9);
    // Sticking out by 5 on the left and 3 at the bottom.
    const double out[4] = {5, 0, 700, 603};
    evaluate_resize(out, 5, &d, f, nullptr);
    EXPECT_FLOAT_EQ(f[0], 5);  // K1 x = -5
    EXPECT_FLOAT_EQ(f[1], 0);
    EXPECT_FLOAT_EQ(f[2], 5 + 3);
    EXPECT_FLOAT_EQ(f[3], 3);
    EXPECT_NEAR(f[4], 16 + kW * kH * 0.00001, 1e-9);
}

TEST(CommonCropTest, PerspectiveRectangleFitsEveryExposure) {
    // One exposure under a keystone: the bounds rectangle is pessimistic,
    // the least-squares one larger, and both inside the exposure.
    std::vector<float> table(16);
    make_identity(table.data(), 8);
    const float p[2][2] = {{0, 0}, {kW, 0}};
    (void)p;
    const float key[8] = {1.0f, 0.01f, 4, 0.004f, 1.0f, -3, 0.8f, 0.3f};
    std::copy(key, key + 8, table.begin() + 8);
    const int32_t order[2] = {0, 1};
    cornerTables ct;
    ct.allocate(2);
    transformRectPerspectF(key, &ct.x00[1], &ct.y00[1], &ct.xW0[1], &ct.yW0[1], &ct.x0H[1], &ct.y0H[1], &ct.xWH[1],
                           &ct.yWH[1], 0, 0, kW, kH);
    cropResult r{};
    ASSERT_EQ(commonCrop(kW, kH, 2, 1, 0, order, table.data(), ct, &r), 0);
    const int boundsW = kW - roundUp(std::max({ct.x00[1], ct.x0H[1], ct.xW0[1] - kW, ct.xWH[1] - kW, 0.0f}) -
                                     std::min({ct.x00[1], ct.x0H[1], ct.xW0[1] - kW, ct.xWH[1] - kW, 0.0f}));
    EXPECT_GE(r.outWidth, boundsW);
    EXPECT_LE(r.outWidth, kW);
    EXPECT_LE(r.outHeight, kH);
    // The output frame mapped into the exposure stays inside it (to a
    // hundredth of a pixel).
    for (float cx : {0.0f, float(r.outWidth)})
        for (float cy : {0.0f, float(r.outHeight)}) {
            float x, y;
            applyPerspectF(table.data() + 8, cx - static_cast<int>(r.xmin), cy - static_cast<int>(r.ymin), &x, &y);
            EXPECT_GE(x, -1.01f);
            EXPECT_LE(x, kW + 1.01f);
            EXPECT_GE(y, -1.01f);
            EXPECT_LE(y, kH + 1.01f);
        }
    // The record became a single total transform close to the pair one.
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(table[8 + j], key[j], 0.02f) << j;
}

// Narrowing a crop frame to what one image's warp reaches: whole columns and
// rows off the edges, no pixel of what stays outside the image (x and y
// above -1 and at most the last column and row), and no edge that could move
// out by one; false when nothing stays.
TEST(CommonCropTest, NarrowingToWhatAWarpReaches) {
    const float kSin = 0.0087f, kCos = 0.99996f;  // half a degree
    const struct Case {
        const char *name;
        int perspective;
        std::vector<float> t;
        cropFrame frame;
        bool kept;
        cropFrame expected;  // checked when its width is above 0
    } cases[] = {
            {"identity", 0, {1, 0, 0, 0, 1, 0}, {0, 0, kW, kH}, true, {0, 0, kW, kH}},
            {"moved by (10.5, -3)", 0, {1, 0, 10.5f, 0, 1, -3}, {0, 0, kW, kH}, true, {0, -3, kW - 11, kH - 3}},
            {"half a pixel before the edge", 0, {1, 0, -0.5f, 0, 1, 0}, {0, 0, kW, kH}, true, {0, 0, kW, kH}},
            {"a whole pixel before it", 0, {1, 0, -1, 0, 1, 0}, {0, 0, kW, kH}, true, {-1, 0, kW - 1, kH}},
            {"a frame already placed", 0, {1, 0, 3, 0, 1, 0}, {5, 5, kW - 10, kH - 10}, true, {3, 0, kW - 12, kH - 15}},
            {"turned and moved", 0, {kCos, -kSin, 4, kSin, kCos, -6}, {0, 0, kW, kH}, true, {0, 0, 0, 0}},
            {"perspective",
             1,
             {1.01f, 0.002f, -5, -0.003f, 0.99f, 7, 0.8f, -1.1f},
             {-2, -3, kW - 4, kH - 6},
             true,
             {0, 0, 0, 0}},
            {"a denominator that turns", 1, {1, 0, 0, 0, 1, 0, -200, 0}, {0, 0, kW, kH}, false, {0, 0, 0, 0}},
            {"nowhere near", 0, {1, 0, 2000, 0, 1, 0}, {0, 0, kW, kH}, false, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cropFrame f = c.frame;
        ASSERT_EQ(narrowToCoverage(kW, kH, c.perspective, c.t.data(), &f), c.kept);
        if (!c.kept) {
            EXPECT_EQ(f.offsetX, c.frame.offsetX);
            EXPECT_EQ(f.width, c.frame.width);
            continue;
        }
        if (c.expected.width > 0) {
            EXPECT_EQ(f.offsetX, c.expected.offsetX);
            EXPECT_EQ(f.offsetY, c.expected.offsetY);
            EXPECT_EQ(f.width, c.expected.width);
            EXPECT_EQ(f.height, c.expected.height);
        }
        // In the reference frame: columns x0 .. x1, rows y0 .. y1, inside
        // the frame it started from.
        const int x0 = -f.offsetX, x1 = x0 + f.width - 1, y0 = -f.offsetY, y1 = y0 + f.height - 1;
        ASSERT_GE(x0, -c.frame.offsetX);
        ASSERT_GE(y0, -c.frame.offsetY);
        ASSERT_LE(x1, -c.frame.offsetX + c.frame.width - 1);
        ASSERT_LE(y1, -c.frame.offsetY + c.frame.height - 1);
        auto reached = [&](int X, int Y) {
            float x, y;
            if (c.perspective) {
                applyPerspectF(c.t.data(), static_cast<float>(X), static_cast<float>(Y), &x, &y);
            } else {
                x = c.t[0] * X + c.t[1] * Y + c.t[2];
                y = c.t[3] * X + c.t[4] * Y + c.t[5];
            }
            return x > -1.0f && x <= kW - 1.0f && y > -1.0f && y <= kH - 1.0f;
        };
        size_t outside = 0;
        for (int Y = y0; Y <= y1; ++Y)
            for (int X = x0; X <= x1; ++X) outside += !reached(X, Y);
        EXPECT_EQ(outside, 0u);
        auto columnMissed = [&](int X) {
            for (int Y = y0; Y <= y1; ++Y)
                if (!reached(X, Y)) return true;
            return false;
        };
        auto rowMissed = [&](int Y) {
            for (int X = x0; X <= x1; ++X)
                if (!reached(X, Y)) return true;
            return false;
        };
        EXPECT_TRUE(x0 == -c.frame.offsetX || columnMissed(x0 - 1)) << "left";
        EXPECT_TRUE(x1 == -c.frame.offsetX + c.frame.width - 1 || columnMissed(x1 + 1)) << "right";
        EXPECT_TRUE(y0 == -c.frame.offsetY || rowMissed(y0 - 1)) << "top";
        EXPECT_TRUE(y1 == -c.frame.offsetY + c.frame.height - 1 || rowMissed(y1 + 1)) << "bottom";
    }
}
