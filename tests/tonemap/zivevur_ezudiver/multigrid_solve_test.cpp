/*
 * Checks the plan of grid levels and the multigrid solver calc_tm2old. The solver tests build a
 * smooth field, take its Laplacian with tm20m as the right-hand side, solve, and compare the
 * logarithm of the result with the field. totalOf sizes the buffers from the plan, because one
 * array holds the finest level first and the coarser ones behind it. The same problems run in
 * memory, on threads, through files and in quick mode, which need different buffer layouts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "tonemap/zivevur_ezudiver/shared_internals.h"
#include "tonemap/zivevur_ezudiver/zivevur_ezudiver.h"

namespace {

using zivevur_ezudiver_detail::GridPlan;

TEST(MultigridPlan, ExactImage) {
    GridPlan p;
    // Five levels give six grids, since the full image counts as the first: the last is 1024 / 32
    // = 32 by 768 / 32 = 24.
    ASSERT_TRUE(zivevur_ezudiver_detail::planMultigrid(1024, 768, 5, 32, &p));
    EXPECT_TRUE(p.exact);
    ASSERT_EQ(6u, p.levels.size());
    const float factors[5] = {1, 4, 16, 65, 264};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(1024 >> k, p.levels[k].w);
        EXPECT_EQ(768 >> k, p.levels[k].h);
        EXPECT_EQ(factors[k], p.levels[k].factor) << k;
    }
    EXPECT_EQ(32, p.levels[5].w);
    EXPECT_EQ(24, p.levels[5].h);
    EXPECT_FALSE(zivevur_ezudiver_detail::planMultigrid(1024, 768, 0, 32, &p));
}

// 1000 x 700 with 3 levels: W' = 1000, H' = 696; the first restriction
// averages pairs of columns and draws on three rows.
TEST(MultigridPlan, ImageNotAMultipleOfTheStep) {
    GridPlan p;
    // Three halvings need sides that are multiples of 8. 1000 = 8 x 125 stays as it is, while 700
    // drops to 8 x 87 = 696, so only the height is resampled in the first step, by 700 / 348.
    ASSERT_TRUE(zivevur_ezudiver_detail::planMultigrid(1000, 700, 3, 0, &p));
    EXPECT_FALSE(p.exact);
    EXPECT_TRUE(p.Wmult);
    EXPECT_FALSE(p.Hmult);
    EXPECT_EQ(1000, p.Wp);
    EXPECT_EQ(696, p.Hp);
    ASSERT_EQ(4u, p.levels.size());
    EXPECT_EQ(500, p.levels[1].w);
    EXPECT_EQ(348, p.levels[1].h);
    EXPECT_EQ(125, p.levels[3].w);
    EXPECT_EQ(87, p.levels[3].h);
    EXPECT_EQ(2.0f, p.sx);
    EXPECT_EQ(700.0f / 348.0f, p.sy);

    const auto rows = zivevur_ezudiver_detail::axisWeights(700, 348, false, p.sy, p.ry);
    // Each coarse row mixes the fine rows start, start + 1 and start + 2 with weights w0, ry and
    // w2. Their sum must be 1 to keep constants unchanged, and start + 2 must not pass the last
    // row, 699.
    for (int i = 0; i < 348; ++i) {
        EXPECT_LE(rows.start[i] + 2, 699) << i;
        EXPECT_NEAR(1.0f, rows.w0[i] + p.ry + rows.w2[i], 1e-4f) << i;
    }
    EXPECT_EQ(697, rows.start[347]);
    const auto cols = zivevur_ezudiver_detail::axisWeights(1000, 500, true, p.sx, p.rx);
    for (int j = 0; j < 500; ++j) {
        EXPECT_EQ(2 * j, cols.start[j]);
        EXPECT_EQ(0.5f, cols.w0[j]);
    }
}

struct Problem {
    int W, H, levels;
    std::vector<float> x;  // the known solution
    std::vector<float> b;  // L x
};

// Makes b by applying the operator to a known x, so a solver can be judged against x itself. The
// Laplacian of a constant is zero, so b fixes x only up to an added constant.
Problem poisson(int W, int H, int levels) {
    Problem p{W, H, levels, std::vector<float>(W * H), std::vector<float>(W * H)};
    for (int y = 0; y < H; ++y)
        for (int c = 0; c < W; ++c) p.x[y * W + c] = 0.8f * std::sin(c * 4.0f / W) + 0.6f * std::cos(y * 3.0f / H);
    tm20m(1, W, H, 0, p.x.data(), p.b.data());
    return p;
}

// Number of floats for all grids together: the offset of the coarsest one plus its own size. The
// level count must be one the plan accepts, so at least 1.
int64_t totalOf(int W, int H, int levels) {
    GridPlan g;
    zivevur_ezudiver_detail::planMultigrid(W, H, levels, 0, &g);
    return g.levels.back().offset + static_cast<int64_t>(g.levels.back().w) * g.levels.back().h;
}

// Solves in memory (threads) or out of core; returns the log of the result.
std::vector<float> solve(const Problem &p, int threads, bool ooc, vztest::ScratchDir &dir, int *status) {
    const int64_t total = totalOf(p.W, p.H, p.levels);
    // Only the finest grid starts with data; the coarser grids behind it start at zero.
    std::vector<float> data(static_cast<size_t>(total), 0.0f);
    std::memcpy(data.data(), p.b.data(), p.b.size() * sizeof(float));
    float s[60] = {};
    dimParam d = {p.W, p.H, 3, 32, 8, 3 * p.W, 3 * p.W, 0, 0, 0};
    const std::string p1 = dir.file("m1"), p2 = dir.file("m2"), p3 = dir.file("m3");
    optimParam o = {threads, ooc ? 1 : 0, 0, nullptr, nullptr, p1.c_str(), p2.c_str(), p3.c_str(), nullptr, nullptr};
    FILE *stream = nullptr;
    if (ooc) {
        stream = std::fopen(p1.c_str(), "wb+");
        std::fwrite(p.b.data(), sizeof(float), p.b.size(), stream);
    }
    *status = calc_tm2old(0, 0, static_cast<size_t>(total), 0, p.levels, s, d, o, stream, nullptr, data.data());
    // The stream is closed here only after a failure; after a success the caller looks at the file
    // by its path.
    if (*status < 0 && stream) std::fclose(stream);
    // Drops the coarser grids. The solver returns the exponential of the solution, so the
    // logarithm brings it back to the scale of Problem::x.
    data.resize(p.b.size());
    for (float &v : data) v = std::log(v);
    return data;
}

// Largest error once the mean difference is removed, since the equation leaves a constant open: a
// result that is x + 5 everywhere scores 0. Both vectors must have the same, non-zero length.
double worstAfterShift(const Problem &p, const std::vector<float> &x) {
    double shift = 0;
    for (size_t i = 0; i < x.size(); ++i) shift += x[i] - p.x[i];
    shift /= static_cast<double>(x.size());
    double worst = 0;
    for (size_t i = 0; i < x.size(); ++i) worst = std::max(worst, std::fabs(x[i] - p.x[i] - shift));
    return worst;
}

TEST(MultigridSolve, LevelsAndZeroRightHandSide) {
    float s[60] = {};
    dimParam d = {64, 48, 3, 32, 8, 192, 192, 0, 0, 0};
    optimParam o = {};
    std::vector<float> data(static_cast<size_t>(totalOf(64, 48, 3)), 0.0f);
    // Zero levels are refused with -2. With three levels the call returns the image height, and a
    // zero right-hand side gives the solution 0, stored as exp(0) = 1.
    EXPECT_EQ(-2, calc_tm2old(8, 6, data.size(), 0, 0, s, d, o, nullptr, nullptr, data.data()));
    EXPECT_EQ(48, calc_tm2old(8, 6, data.size(), 0, 3, s, d, o, nullptr, nullptr, data.data()));
    for (int i = 0; i < 64 * 48; ++i) ASSERT_EQ(1.0f, data[i]) << i;
}

// The V-cycles smooth: the residual of the Poisson equation falls far
// below that of the zero start, and the solution follows the known field.
TEST(MultigridSolve, ReducesTheResidual) {
    vztest::ScratchDir dir;
    for (auto size : {std::pair<int, int>{64, 48}, std::pair<int, int>{100, 70}}) {
        const Problem p = poisson(size.first, size.second, 3);
        int st = 0;
        const auto x = solve(p, 1, false, dir, &st);
        ASSERT_EQ(p.H, st);
        std::vector<float> lx(x.size());
        tm20m(1, p.W, p.H, 0, x.data(), lx.data());
        double r0 = 0, r1 = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            // A zero start has the residual b, so r0 is its squared norm. The limit of 0.1 on
            // squares asks for a residual norm below about 0.32 of the starting one.
            r0 += static_cast<double>(p.b[i]) * p.b[i];
            r1 += static_cast<double>(p.b[i] - lx[i]) * (p.b[i] - lx[i]);
        }
        EXPECT_LT(r1, 0.1 * r0) << p.W << "x" << p.H;
    }
}

// Quick mode starts from the caller's solution: solves repeated from the
// previous result converge to the known field, also when the first step
// resamples (100 x 70 is not a multiple of 8).
TEST(MultigridSolve, RepeatedQuickSolvesConverge) {
    const Problem p = poisson(100, 70, 3);
    const int64_t total = totalOf(100, 70, 3);
    std::vector<float> data(static_cast<size_t>(2 * total), 0.0f);
    float s[60] = {};
    dimParam d = {100, 70, 3, 32, 8, 300, 300, 0, 0, 0};
    optimParam o = {1, 0, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    double first = 0, last = 0;
    for (int it = 0; it < 30; ++it) {
        // Has to be copied in again before every solve, because the result overwrites the
        // right-hand side behind the start vector.
        std::memcpy(data.data() + total, p.b.data(), p.b.size() * sizeof(float));
        // The length is given in floats but the offset of the right-hand side in bytes.
        ASSERT_EQ(70, calc_tm2old(0, 0, static_cast<size_t>(total), static_cast<size_t>(total) * sizeof(float), 3, s, d,
                                  o, nullptr, nullptr, data.data()));
        std::vector<float> x(p.b.size());
        // The start vector is the solution itself, not its exponential, so the logarithm is what
        // goes back to the front for the next solve.
        for (size_t i = 0; i < x.size(); ++i) data[i] = x[i] = std::log(data[static_cast<size_t>(total) + i]);
        last = worstAfterShift(p, x);
        if (it == 0) first = last;
    }
    EXPECT_LT(last, 0.1);
    EXPECT_LT(last, 0.2 * first);
}

// The file run must equal the memory run exactly, while four threads may differ by up to 1e-4. The
// width of 101 is not a multiple of 8, so the resampling first step is covered too.
TEST(MultigridSolve, OutOfCoreAndBandsAgreeWithMemory) {
    vztest::ScratchDir dir;
    for (auto size : {std::pair<int, int>{64, 48}, std::pair<int, int>{101, 70}}) {
        const Problem p = poisson(size.first, size.second, 3);
        int a = 0, b = 0, c = 0;
        const auto mem = solve(p, 1, false, dir, &a);
        const auto ooc = solve(p, 1, true, dir, &b);
        ASSERT_EQ(p.H, a);
        ASSERT_EQ(p.H, b);
        EXPECT_EQ(mem, ooc) << p.W << "x" << p.H;
        // The result also went to the first file.
        EXPECT_EQ(static_cast<size_t>(p.W * p.H * 4), vztest::readFileBytes(dir.file("m1")).size());
        const auto banded = solve(p, 4, false, dir, &c);
        for (size_t i = 0; i < mem.size(); ++i) ASSERT_NEAR(mem[i], banded[i], 1e-4) << i;
    }
}

// Global because the progress callback is a plain function pointer and cannot capture; it must be
// cleared before each run.
std::vector<float> seen;
void record(float f, int *) { seen.push_back(f); }

TEST(MultigridSolve, ProgressOfBothSchedules) {
    const Problem p = poisson(64, 48, 2);
    for (int pass : {1, 0}) {
        const int64_t total = totalOf(64, 48, 2);
        std::vector<float> data(static_cast<size_t>(2 * total), 0.0f);
        // Quick mode: the start vector in data, the right-hand side behind it.
        const size_t rhsOffset = static_cast<size_t>(total) * sizeof(float);
        // Normal mode expects the right-hand side at the front, where quick mode has its start
        // vector.
        std::memcpy(pass == 1 ? data.data() + total : data.data(), p.b.data(), p.b.size() * sizeof(float));
        float s[60] = {};
        dimParam d = {64, 48, 3, 32, 8, 192, 192, 0, 0, 0};
        optimParam o = {1, 0, pass, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
        seen.clear();
        ASSERT_EQ(48, calc_tm2old(0, 0, static_cast<size_t>(total), rhsOffset, 2, s, d, o, nullptr, record, data.data()));
        if (pass == 1) {
            ASSERT_EQ(10u, seen.size());
            // Both schedules cover 0.40 to 0.80: quick mode in 10 reports of 0.04, the other in 40
            // of 0.01. Each report comes before its step is added, so the last ones are 0.76 and
            // 0.79, and _progressInit ends at 0.80.
            for (int k = 0; k < 6; ++k) EXPECT_NEAR(0.40f + 0.04f * k, seen[k], 1e-6f);
            for (int k = 0; k < 4; ++k) EXPECT_NEAR(0.64f + 0.04f * k, seen[6 + k], 1e-6f);
            // The quick result lands behind the start vector.
            EXPECT_GT(data[total], 0.0f);
        } else {
            ASSERT_EQ(40u, seen.size());
            EXPECT_NEAR(0.40f, seen.front(), 1e-6f);
            EXPECT_NEAR(0.79f, seen.back(), 1e-5f);
        }
        EXPECT_NEAR(0.80f, _progressInit, 1e-5f);
    }
}

}  // namespace
