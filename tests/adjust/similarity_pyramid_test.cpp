// Lifting, edge-following prediction, detail passes and the edge measure.
#include <gtest/gtest.h>

#include <vector>

#include "adjust/adjust.h"
#include "adjust/adjust_library.h"
#include "adjust/similarity_pyramid.h"

namespace {

// A w x h level whose pixel (x, y) is grey g(x, y).
template <typename F>
std::vector<float> greyLevel(int w, int h, F g) {
    std::vector<float> v(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) v[(static_cast<size_t>(y) * w + x) * 3 + c] = g(x, y);
    return v;
}

float at(const std::vector<float> &v, int w, int x, int y, int c = 0) {
    return v[(static_cast<size_t>(y) * w + x) * 3 + c];
}

}  // namespace

TEST(SimilarityPyramid, LiftTakesTheEvenPixels) {
    // 5 x 3 to 3 x 2: fine pixels (0,0) (2,0) (4,0) (0,2) (2,2) (4,2).
    auto fine = greyLevel(5, 3, [](int x, int y) { return static_cast<float>(10 * y + x); });
    fine[2] = 99.0f;  // channel 2 of (0,0) travels too
    std::vector<float> coarse(3 * 2 * 3, -1.0f);
    EXPECT_EQ(similarityLift(5, 3, 2, fine.data(), coarse.data()), 2);
    const float expected[6] = {0, 2, 4, 20, 22, 24};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(coarse[i * 3], expected[i]);
    EXPECT_EQ(coarse[2], 99.0f);
    EXPECT_EQ(similarityLift(5, 3, 0, fine.data(), coarse.data()), 0);
}

TEST(SimilarityPyramid, SimilarityRamp) {
    const struct {
        float d, s;
    } cases[] = {{0, 1}, {10, 1}, {35, 0.5f}, {60, 0}, {60.5f, 0}, {200, 0}};
    for (const auto &c : cases) {
        // The distance spread over the three channels.
        EXPECT_NEAR(reconDistanceSimilarity(0, 0, 0, c.d / 2, c.d / 4, c.d / 4), c.s, 1e-6f) << c.d;
        EXPECT_NEAR(reconDistanceSimilarity(c.d, 0, 0, 0, 0, 0), c.s, 1e-6f) << c.d;
    }
}

TEST(SimilarityPyramid, PredictionWeights) {
    // Coarse 4 x 4 with distinct values; predicted 7 x 7 level.
    auto coarse = greyLevel(4, 4, [](int x, int y) { return static_cast<float>(16 * y + 2 * x); });
    struct Case {
        const char *what;
        std::vector<float> fine;
        int x, y;
        float expected;
    };
    auto flat = greyLevel(7, 7, [](int, int) { return 50.0f; });
    // Horizontal neighbours both 100 away: floors 0.01 and 0.01.
    auto spikeH = flat;
    for (int c = 0; c < 3; ++c) spikeH[(2 * 7 + 3) * 3 + c] = 150.0f;
    // Vertical and diagonal neighbours all far away.
    auto spike = flat;
    for (int c = 0; c < 3; ++c) {
        spike[(3 * 7 + 2) * 3 + c] = 150.0f;
        spike[(3 * 7 + 3) * 3 + c] = 150.0f;
    }
    // One close and one far neighbour: the close one takes (almost) all.
    auto stepV = greyLevel(7, 7, [](int, int y) { return y <= 3 ? 50.0f : 150.0f; });
    const Case cases[] = {
        {"flat, even row odd column", flat, 3, 2, (at(coarse, 4, 1, 1) + at(coarse, 4, 2, 1)) / 2},
        {"flat, odd row even column", flat, 2, 3, (at(coarse, 4, 1, 1) + at(coarse, 4, 1, 2)) / 2},
        {"flat, odd row odd column", flat, 3, 3,
         (at(coarse, 4, 1, 1) + at(coarse, 4, 2, 1) + at(coarse, 4, 1, 2) + at(coarse, 4, 2, 2)) / 4},
        {"flat, even row even column", flat, 2, 2, at(coarse, 4, 1, 1)},
        {"horizontal neighbours far", spikeH, 3, 2, (at(coarse, 4, 1, 1) + at(coarse, 4, 2, 1)) / 2},
        {"vertical neighbours far", spike, 2, 3, (at(coarse, 4, 1, 1) + at(coarse, 4, 1, 2)) / 2},
        {"diagonal neighbours far", spike, 3, 3,
         (at(coarse, 4, 1, 1) + at(coarse, 4, 2, 1) + at(coarse, 4, 1, 2) + at(coarse, 4, 2, 2)) / 4},
        {"edge below", stepV, 2, 3, at(coarse, 4, 1, 1)},
    };
    for (const Case &c : cases) {
        std::vector<float> pred(7 * 7 * 3, -7.0f);
        EXPECT_EQ(similarityReconstruct(7, 7, coarse.data(), c.fine.data(), pred.data()), 7);
        EXPECT_NEAR(at(pred, 7, c.x, c.y), c.expected, 1e-4f) << c.what;
        EXPECT_NEAR(at(pred, 7, c.x, c.y, 2), c.expected, 1e-4f) << c.what;
        // The outer ring is left alone.
        EXPECT_EQ(at(pred, 7, 0, 3), -7.0f);
        EXPECT_EQ(at(pred, 7, 6, 6), -7.0f);
    }
}

TEST(SimilarityPyramid, NarrowLevelsAreNotPredicted) {
    auto coarse = greyLevel(1, 3, [](int, int) { return 5.0f; });
    auto fine = greyLevel(2, 6, [](int, int) { return 5.0f; });
    std::vector<float> pred(2 * 6 * 3, -7.0f);
    similarityReconstruct(2, 6, coarse.data(), fine.data(), pred.data());
    for (float v : pred) EXPECT_EQ(v, -7.0f);
    std::vector<float> pred2(6 * 2 * 3, -7.0f);
    similarityReconstruct(6, 2, coarse.data(), fine.data(), pred2.data());
    for (float v : pred2) EXPECT_EQ(v, -7.0f);
}

TEST(SimilarityPyramid, DetailRoundTripIsExact) {
    auto level = greyLevel(9, 5, [](int x, int y) { return 0.1f * x * x - 3.3f * y + 0.7f; });
    auto pred = greyLevel(9, 5, [](int x, int y) { return 17.0f / (1 + x + y); });
    std::vector<float> detail(level.size()), back(level.size());
    differencePass(9, 5, level.data(), pred.data(), detail.data());
    EXPECT_FLOAT_EQ(detail[0], pred[0] - level[0]);
    unDifferencePass(9, 5, pred.data(), detail.data(), back.data());
    // Exact wherever the difference itself was exact, close elsewhere.
    for (size_t i = 0; i < level.size(); ++i) EXPECT_NEAR(back[i], level[i], 1e-5f);
    std::vector<float> untouched(3, 4.0f);
    differencePass(0, 5, level.data(), pred.data(), untouched.data());
    EXPECT_EQ(untouched[0], 4.0f);
}

TEST(SimilarityPyramid, DistanceAndEdgeMeasure) {
    const float d[6] = {1, 2, 3, 4, 0, 7};
    EXPECT_FLOAT_EQ(getDistance(0, 3, d), 3 + 2 + 4);
    // 3 x 3, columns 0 and 1 at 0, column 2 at 100: only the E-W term is
    // left, the full step of 300 across the three channels.
    auto edge = greyLevel(3, 3, [](int x, int) { return x == 2 ? 100.0f : 0.0f; });
    EXPECT_FLOAT_EQ(edgeSmoothInverseSimSum(3, 9, edge.data(), 4 * 3, 0.0f), 300.0f);
    auto flat = greyLevel(3, 3, [](int, int) { return 40.0f; });
    EXPECT_FLOAT_EQ(edgeSmoothInverseSimSum(3, 9, flat.data(), 4 * 3, 10.0f), 0.0f);
    // A lone bright centre differs along every direction alike: nothing.
    auto dot = greyLevel(3, 3, [](int x, int y) { return x == 1 && y == 1 ? 90.0f : 0.0f; });
    EXPECT_FLOAT_EQ(edgeSmoothInverseSimSum(3, 9, dot.data(), 4 * 3, 0.0f), 0.0f);
}
