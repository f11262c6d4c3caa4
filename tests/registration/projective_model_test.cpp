// The perspective pair estimator, its starting-transform choice and its
// residual function.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "registration/projective_model.h"
#include "registration/transform.h"

namespace {

constexpr int kW = 800, kH = 600;

// The arrays run in parallel: index k is one match in all five of them, so they have to grow
// together.
struct Matches {
    std::vector<int32_t> x1, y1, x2, y2;
    std::vector<float> d;
    int n() const { return static_cast<int>(x1.size()); }
};

// Matches of a perspective map (rounded to whole pixels); every seventh one
// moved far off when `outliers` is set.
Matches mapped(int n, const float *t, bool outliers = false) {
    Matches m;
    for (int k = 0; k < n; ++k) {
        // 137 shares no factor with 730, nor 89 with 540, so up to 300 matches all get different
        // positions. They spread over x 31 to 760 and y 27 to 566, inside the 800 x 600 frame.
        const int x = 31 + (k * 137) % 730, y = 27 + (k * 89) % 540;
        float u, v;
        applyPerspectF(t, static_cast<float>(x), static_cast<float>(y), &u, &v);
        // For 60 matches this hits k = 5, 12, up to 54, which is 8 of them, each moved by about 40
        // pixels.
        if (outliers && k % 7 == 5) {
            u += 35;
            v += 20;
        }
        m.x1.push_back(x);
        m.y1.push_back(y);
        m.x2.push_back(static_cast<int32_t>(std::lround(u)));
        m.y2.push_back(static_cast<int32_t>(std::lround(v)));
        // For 60 or 300 matches 7 shares no factor with n, so the values are all different and
        // their order has nothing to do with the order of the matches.
        m.d.push_back(0.001f * ((k * 7) % n + 1));
    }
    return m;
}

struct Estimate {
    float e;
    int32_t doubt;
    float t[8];
};

Estimate run(const Matches &m, int workers = 1, const float *start = nullptr, int finalPass = 0,
             float luminance = 100.0f, int budget = 60) {
    // The budget is a global of the estimator. It is set on every run so that a value left by an
    // earlier test has no effect.
    MAX_MATCHES_OPTIMIZED = budget;
    std::vector<alignPair> pairs(3);
    // Zeroed records give every run the same starting state. In particular their match pointers
    // are null.
    std::memset(pairs.data(), 0, pairs.size() * sizeof(alignPair));
    Estimate r{};
    // The identity goes in before the call so that the failure tests can tell whether the
    // estimator left the transform alone.
    make_identity(r.t, 8);
    r.e = find_at9(kW, kH, m.n(), m.x1.data(), m.y1.data(), m.x2.data(), m.y2.data(), m.d.data(), luminance, r.t,
                   workers, pairs.data(), 1, 3, finalPass, start, &r.doubt);
    return r;
}

// Largest distance between the images of the frame corners under two maps.
float cornerGap(const float *a, const float *b) {
    // Maps are compared by what they do to the frame and not by coefficient, because the offsets
    // and the perspective terms act on very different scales.
    float worst = 0;
    for (float x : {0.0f, float(kW)})
        for (float y : {0.0f, float(kH)}) {
            float ax, ay, bx, by;
            applyPerspectF(a, x, y, &ax, &ay);
            applyPerspectF(b, x, y, &bx, &by);
            worst = std::max(worst, std::hypot(ax - bx, ay - by));
        }
    return worst;
}

}  // namespace

TEST(PerspectiveModelTest, ExactTranslation) {
    const float shift[8] = {1, 0, 12, 0, 1, -7, 0, 0};
    // The shift is a whole number of pixels, so the rounding in mapped loses nothing and an error
    // of exactly 0 can be demanded.
    const Estimate r = run(mapped(60, shift));
    EXPECT_EQ(r.e, 0.0f);
    EXPECT_EQ(r.doubt, 0);
    EXPECT_NEAR(r.t[0], 1.0f, 1e-4f);
    EXPECT_NEAR(r.t[4], 1.0f, 1e-4f);
    EXPECT_NEAR(r.t[2], 12.0f, 1e-2f);
    EXPECT_NEAR(r.t[5], -7.0f, 1e-2f);
    EXPECT_NEAR(r.t[6], 0.0f, 1e-3f);
}

TEST(PerspectiveModelTest, RecoversPerspectiveChangesDespiteOutliers) {
    const float maps[][8] = {
            {1.004f, -0.003f, 6.5f, 0.002f, 0.997f, -4.0f, 0.35f, -0.2f},
            {0.996f, 0.004f, -9.0f, -0.004f, 1.003f, 3.0f, -0.25f, 0.3f},
    };
    for (const auto &t : maps) {
        // Here the rounding of the partners adds up to half a pixel per axis and 8 of the 60
        // matches are false, yet no frame corner may be off by a full pixel.
        const Estimate r = run(mapped(60, t, true));
        ASSERT_GE(r.e, 0.0f);
        EXPECT_LT(cornerGap(r.t, t), 1.0f);
    }
}

TEST(PerspectiveModelTest, Failures) {
    // No matches.
    Matches none;
    // Without matches the error is -1 and the case is not marked as doubtful. The transform still
    // holds the identity from run.
    Estimate r = run(none);
    EXPECT_EQ(r.e, -1.0f);
    EXPECT_EQ(r.doubt, 0);
    EXPECT_EQ(r.t[0], 1.0f);
    // A displacement beyond a fifth of the width: no sample passes.
    const float far[8] = {1, 0, 190, 0, 1, 0, 0, 0};
    // A fifth of 800 is 160 and the shift is 190. Unlike the empty input, this failure sets doubt
    // to 1.
    r = run(mapped(40, far));
    EXPECT_EQ(r.e, -1.0f);
    EXPECT_EQ(r.doubt, 1);
    // A starting transform with fewer than 8 matches.
    const float shift[8] = {1, 0, 5, 0, 1, 5, 0, 0};
    r = run(mapped(7, shift), 1, shift);
    EXPECT_EQ(r.e, -1.0f);
    EXPECT_EQ(r.doubt, 0);
    // The offset is still 0 and not the 5 of the starting transform, so the start is not copied
    // into the result on failure.
    EXPECT_EQ(r.t[2], 0.0f);
}

TEST(PerspectiveModelTest, StartingTransformFiltersFarMatches) {
    const float shift[8] = {1, 0, 8, 0, 1, -3, 0, 0};
    Matches m = mapped(9, shift);
    // Nine matches minus this one leave 8, just enough for the estimate with a starting transform
    // that the previous test refuses with 7.
    m.x2[4] += 60;  // one match far off
    const Estimate r = run(m, 1, shift);
    ASSERT_GE(r.e, 0.0f);
    EXPECT_LT(r.e, 1.0f);
    EXPECT_LT(cornerGap(r.t, shift), 0.5f);
}

// The sampling draws the same samples for every seed on any worker count,
// with one sampling task (60 matches) and with several (300).
TEST(PerspectiveModelTest, SameEstimateOnAnyWorkerCount) {
    const float t[8] = {1.002f, 0.001f, 4.0f, -0.002f, 0.999f, 2.0f, 0.1f, 0.05f};
    for (int budget : {60, 300}) {
        const Matches m = mapped(budget, t, true);
        const Estimate one = run(m, 1, nullptr, 0, 100.0f, budget);
        // Identical results would prove little if they were all wrong, so the reference run is
        // first checked against the true map.
        EXPECT_LT(cornerGap(one.t, t), 1.0f) << budget;
        for (int workers : {1, 3, 8}) {
            const Estimate e = run(m, workers, nullptr, 0, 100.0f, budget);
            EXPECT_EQ(one.e, e.e) << budget << " " << workers;
            EXPECT_EQ(one.doubt, e.doubt) << budget << " " << workers;
            // The comparison is bitwise: the number of workers must not even change the rounding
            // of a coefficient.
            EXPECT_EQ(std::memcmp(one.t, e.t, sizeof e.t), 0) << budget << " " << workers;
        }
    }
}

TEST(PerspectiveModelTest, MostSuitableTransform) {
    const float shift[8] = {1, 0, 10, 0, 1, 4, 0, 0};
    const Matches m = mapped(12, shift);
    std::vector<alignPair> pairs(4);
    std::memset(pairs.data(), 0, pairs.size() * sizeof(alignPair));
    // The lambda captures by reference, so each later call sees the records as they have been
    // edited up to that point.
    auto mst = [&](int rank) {
        return mostSuitableTransform(4, pairs.data(), rank, m.n(), m.x1.data(), m.y1.data(), m.x2.data(), m.y2.data());
    };
    for (auto &p : pairs) p.error = -1.0f;
    EXPECT_EQ(mst(1), -1);  // nothing settled
    // Settled records: error not -1 and no match copy.
    make_identity(&pairs[2].transform.a, 8);
    pairs[2].error = 5.0f;
    std::memcpy(&pairs[3].transform.a, shift, sizeof shift);
    pairs[3].error = 50.0f;
    // Record 3 wins although its stored error is 50 against 5. Its transform maps the matches
    // exactly, while the identity in record 2 misses each by (10, 4), so the fit to these matches
    // decides.
    EXPECT_EQ(mst(1), 3);
    EXPECT_EQ(mst(3), 2);  // the record itself is not a candidate
    // Equal means: the lower rank.
    std::memcpy(&pairs[2].transform.a, shift, sizeof shift);
    EXPECT_EQ(mst(1), 2);
    // A record still in doubt (match copy kept) is not settled.
    int32_t dummy = 0;
    // Only the presence of the pointer matters here; it marks record 2 as unsettled and breaks the
    // tie in favour of record 3.
    pairs[2].x1 = &dummy;
    EXPECT_EQ(mst(1), 3);
}

TEST(PerspectiveModelTest, ComparatorAndBoundingRect) {
    errorRec recs[3] = {{0, 1.5f}, {1, 9.0f}, {2, 4.0f}};
    // The comparator sorts the largest error first: 9.0, 4.0, 1.5, which are the indices 1, 2, 0.
    std::qsort(recs, 3, sizeof(errorRec), compareErrorRec);
    EXPECT_EQ(recs[0].index, 1);
    EXPECT_EQ(recs[2].index, 0);
    const int32_t x[3] = {40, 7, 90}, y[3] = {12, 30, 5};
    perspectFitRecord rec{x, y, x, y, nullptr, kW, kH, 2.5f};
    int32_t a, b, c, d;
    getCurPointsBoundingRect(&rec, 1, &a, &b, &c, &d);
    EXPECT_EQ(a, 40);
    EXPECT_EQ(b, 12);
    EXPECT_EQ(c, 40);
    EXPECT_EQ(d, 12);
    // The left edge 7 and the top edge 5 come from different points, so each bound is taken on its
    // own.
    getCurPointsBoundingRect(&rec, 3, &a, &b, &c, &d);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, 5);
    EXPECT_EQ(c, 90);
    EXPECT_EQ(d, 30);
    getCurPointsBoundingRect(&rec, 0, &a, &b, &c, &d);
    // The bitwise OR is 0 only if all four values are 0, so an empty set gives an all-zero
    // rectangle.
    EXPECT_EQ(a | b | c | d, 0);
}

TEST(PerspectiveModelTest, ResidualFunctionAndPenalties) {
    const int32_t x1[2] = {100, 300}, y1[2] = {50, 200}, x2[2] = {103, 302}, y2[2] = {48, 199};
    perspectFitRecord rec{x1, y1, x2, y2, nullptr, kW, kH, 2.5f};
    const double par[8] = {1, 0, 2, 0, 1, -1, 0, 0};
    double f[4];
    // The 4 counts residuals, not matches: each match gives one for x and one for y, observed
    // minus mapped, times 0.001. The first point maps to (102, 49) and its partner is (103, 48),
    // hence 1 and -1.
    evaluate_transform(par, 4, &rec, f, nullptr);
    EXPECT_DOUBLE_EQ(f[0], 0.001 * 1);
    EXPECT_DOUBLE_EQ(f[1], 0.001 * -1);
    EXPECT_DOUBLE_EQ(f[2], 0.0);
    EXPECT_DOUBLE_EQ(f[3], 0.0);
    // Straying from the reference by 210 pixels at every corner.
    const float reference[8] = {1, 0, -208, 0, 1, -1, 0, 0};
    rec.reference = reference;
    evaluate_transform(par, 4, &rec, f, nullptr);
    // The square of 210 is 44100, which is 4100 above 200 squared. Over four corners with the
    // weight 0.01 this adds 164, so the plain residual 0.001 is multiplied by 165.
    EXPECT_NEAR(f[0], 0.001 * (1 + 0.01 * 4 * 4100), 1e-6);
    // A frame bent beyond the angle limit.
    rec.reference = nullptr;
    // The shear tilts the vertical sides by 3 degrees, so each of the four corners is 3 degrees
    // off a right angle.
    const double sh = std::tan(3.0 * M_PI / 180.0);
    const double bent[8] = {1, sh, 2, 0, 1, -1, 0, 0};
    evaluate_transform(bent, 4, &rec, f, nullptr);
    // The unpenalised residual is about -0.00162. The factor 10 + 4 * 3 = 22 makes it about
    // -0.0356, so the penalty enlarges a residual but keeps its sign.
    const double plain = 0.001 * (103 - (100 + sh * 50 + 2));
    EXPECT_NEAR(f[0], plain * (10 + 4 * 3.0), 1e-5);
}
