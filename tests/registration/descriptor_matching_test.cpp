// Descriptor matching: search window, ratio test, one partner per point and
// the selection of the best pairs.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "registration/descriptor_matching.h"

namespace {

// Input for the matching tests. List turns each one into a descriptor, match() runs the matcher on
// two lists, and the tests compare the returned pairs with hand-worked ones. The dist given here
// is the distance the matcher sees only while the other point has dist 0, so each test leaves one
// side at zero.
struct Point {
    int x, y, scale;
    float dist;  // squared distance of its descriptor from the all-zero one
};

struct List {
    std::vector<int32_t> x, y, scale;
    std::vector<float> desc;
    explicit List(const std::vector<Point> &pts) {
        for (const Point &p : pts) {
            x.push_back(p.x);
            y.push_back(p.y);
            scale.push_back(p.scale);
            std::vector<float> d(64, 0.0f);
            // The root goes in one component, so squaring the difference from an all-zero
            // descriptor gives dist back: 3 is stored as about 1.732 and measures as 3. Between
            // two non-zero points it would be (sqrt(p) - sqrt(q)) squared instead.
            d[0] = std::sqrt(p.dist);
            desc.insert(desc.end(), d.begin(), d.end());
        }
    }
    int count() const { return static_cast<int>(x.size()); }
};

struct Result {
    int n;
    std::vector<int32_t> x1, y1, x2, y2;
    std::vector<float> d;
};

// The output arrays are sized to maxPairs before the call, as the matcher writes through raw
// pointers. Only the first n entries are results; the rest keep their zeros.
Result match(const List &a, const List &b, int maxPairs = 50, int tol = 10) {
    Result r;
    r.x1.resize(maxPairs);
    r.y1.resize(maxPairs);
    r.x2.resize(maxPairs);
    r.y2.resize(maxPairs);
    r.d.resize(maxPairs);
    r.n = find_paires(maxPairs, tol, tol, a.count(), a.x.data(), a.y.data(), a.scale.data(), a.desc.data(), b.count(),
                      b.x.data(), b.y.data(), b.scale.data(), b.desc.data(), r.x1.data(), r.y1.data(), r.x2.data(),
                      r.y2.data(), r.d.data());
    return r;
}

}  // namespace

TEST(DescriptorMatchingTest, SquaredDistance) {
    const float a[4] = {1, 2, 3, 4}, b[4] = {0, 2, 5, 1};
    float d = -1;
    descr_diff5(a, 0, b, 0, 4, &d);
    EXPECT_FLOAT_EQ(d, 1 + 0 + 4 + 9);
    // Starts at a[2] and b[1], so it compares {3, 4} with {2, 5}. The zero-length call after it
    // must overwrite the 2 left in d.
    descr_diff5(a, 2, b, 1, 2, &d);
    EXPECT_FLOAT_EQ(d, 1 + 1);
    descr_diff5(a, 0, b, 0, 0, &d);
    EXPECT_EQ(d, 0.0f);
}

TEST(DescriptorMatchingTest, OrderOfCandidatesAndRatioTest) {
    const List a({{100, 100, 0, 0}});
    struct Case {
        const char *name;
        std::vector<Point> b;
        int kept;
        float distance;
    };
    // The order of candidates matters. 3 then 2 is refused because the replaced best, 3, becomes
    // the runner-up (2/3 = 0.67), while 2 then 3 is kept although the ratio is the same: a later,
    // worse candidate does not count as runner-up. The scale rows reuse the 3 then 2 pair, so a
    // kept match shows that the 3 was skipped.
    const Case cases[] = {
            {"empty second list", {}, 0, 0},
            {"single candidate", {{103, 98, 0, 3.0f}}, 1, 3.0f},
            {"5 then 1: ratio 0.2", {{101, 95, 0, 5.0f}, {102, 99, 0, 1.0f}}, 1, 1.0f},
            {"2 then 3: one improvement only", {{101, 95, 0, 2.0f}, {102, 99, 0, 3.0f}}, 1, 2.0f},
            {"3 then 2: ratio 0.67", {{101, 95, 0, 3.0f}, {102, 99, 0, 2.0f}}, 0, 0},
            {"outside the window", {{111, 100, 0, 1.0f}, {100, 111, 0, 1.0f}}, 0, 0},
            {"exactly at the tolerance", {{110, 90, 0, 1.0f}}, 1, 1.0f},
            // Within a scan row y steps back by one: one row past the window
            // does not end the visit.
            {"one row past, then inside", {{100, 111, 0, 5.0f}, {101, 110, 0, 2.0f}}, 1, 2.0f},
            {"two rows past ends the visit", {{100, 112, 0, 5.0f}, {101, 110, 0, 2.0f}}, 0, 0},
            {"scale 51 apart is skipped", {{101, 95, 51, 3.0f}, {102, 99, 0, 2.0f}}, 1, 2.0f},
            {"scale 50 apart is compared", {{101, 95, 50, 3.0f}, {102, 99, 0, 2.0f}}, 0, 0},
    };
    for (const Case &c : cases) {
        const Result r = match(a, List(c.b));
        EXPECT_EQ(r.n, c.kept) << c.name;
        // Refused cases carry a placeholder distance of 0, which is not compared.
        if (r.n == 1 && c.kept == 1) {
            EXPECT_FLOAT_EQ(r.d[0], c.distance) << c.name;
        }
    }
    EXPECT_EQ(match(List({}), List({{1, 1, 0, 1.0f}})).n, 0);
}

TEST(DescriptorMatchingTest, OnePartnerPerPoint) {
    const List b({{200, 200, 0, 0}});
    // The smaller distance takes the partner.
    Result r = match(List({{201, 200, 0, 4.0f}, {202, 200, 0, 1.0f}}), b);
    ASSERT_EQ(r.n, 1);
    EXPECT_EQ(r.x1[0], 202);
    // On equal distance the earlier point keeps it.
    r = match(List({{201, 200, 0, 1.0f}, {202, 200, 0, 1.0f}}), b);
    ASSERT_EQ(r.n, 1);
    EXPECT_EQ(r.x1[0], 201);
}

TEST(DescriptorMatchingTest, BestPairsFirstWithinTheBudget) {
    std::vector<Point> pa, pb;
    const float dists[6] = {4.0f, 1.0f, 6.0f, 0.5f, 3.0f, 1.0f};
    // Points lie 40 apart with a tolerance of 10, so each has one candidate, its own partner at
    // (+2, -1), and only the ranking decides the result.
    for (int k = 0; k < 6; ++k) {
        pa.push_back({100 + 40 * k, 100 + 40 * k, 0, 0});
        pb.push_back({102 + 40 * k, 99 + 40 * k, 0, dists[k]});
    }
    const Result r = match(List(pa), List(pb), 4, 10);
    ASSERT_EQ(r.n, 4);
    // The budget of 4 drops the distances 4 and 6, from k = 0 and k = 2.
    const int wantX1[4] = {220, 140, 300, 260};  // 0.5, 1 (earlier of the tie), 1, 3
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(r.x1[t], wantX1[t]) << t;
        EXPECT_EQ(r.x2[t], wantX1[t] + 2);
        EXPECT_EQ(r.y2[t], r.y1[t] - 1);
    }
    EXPECT_FLOAT_EQ(r.d[0], 0.5f);
    EXPECT_FLOAT_EQ(r.d[3], 3.0f);
}
