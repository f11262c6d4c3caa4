#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "tonemap/tonemap.h"
#include "tonemap/zivevur_ezudiver/shared_internals.h"
#include "tonemap/zivevur_ezudiver/zivevur_ezudiver.h"

namespace {

TEST(CgSettings, TolerancesIterationsAndLevelFactors) {
    struct Tol {
        float accuracy, t;
    };
    for (const Tol c : {Tol{-2, 0.0003f}, Tol{-1, 1e-4f}, Tol{0, 1e-5f}, Tol{1, 1e-6f}, Tol{2, 1e-7f}, Tol{3, 1e-6f},
                        Tol{-5, 1e-6f}})
        EXPECT_EQ(c.t, zivevur_ezudiver_detail::cgTolerance(c.accuracy)) << c.accuracy;
    struct Iter {
        float smoothing;
        int imax;
    };
    for (const Iter c : {Iter{0, 50}, Iter{10, 150}, Iter{-10, 16}})
        EXPECT_EQ(c.imax, zivevur_ezudiver_detail::cgMaxIterations(c.smoothing)) << c.smoothing;

    EXPECT_EQ(1e-4f, zivevur_ezudiver_detail::cgLevelFactor(10, 10, true, 0));
    EXPECT_EQ(1.0f, zivevur_ezudiver_detail::cgLevelFactor(10, 10, true, 1));
    EXPECT_EQ(1.0f, zivevur_ezudiver_detail::cgLevelFactor(1600, 1601, false, 0));
    EXPECT_NEAR(9.4, zivevur_ezudiver_detail::cgLevelFactor(1601, 1601, false, 0), 0.05);
    EXPECT_NEAR(22.0, zivevur_ezudiver_detail::cgLevelFactor(3000, 3000, false, 0), 0.05);

    // 4000 x 3000 with 8 workers: 3000 down to 188 rows on 8 threads, 94
    // rows (11 a thread) serial.
    EXPECT_EQ(8, zivevur_ezudiver_detail::cgLevelThreads(8, 3000));
    EXPECT_EQ(8, zivevur_ezudiver_detail::cgLevelThreads(8, 375));
    EXPECT_EQ(8, zivevur_ezudiver_detail::cgLevelThreads(8, 128));
    EXPECT_EQ(1, zivevur_ezudiver_detail::cgLevelThreads(8, 127));
    EXPECT_EQ(1, zivevur_ezudiver_detail::cgLevelThreads(8, 94));
    EXPECT_EQ(1, zivevur_ezudiver_detail::cgLevelThreads(1, 3000));
}

struct Pyramid {
    std::vector<int> w, h;
    std::vector<int64_t> off;
    int64_t total = 0;
};

Pyramid levelsOf(int W, int H, int K) {
    Pyramid p;
    int w = W, h = H;
    for (int k = 0; k < K; ++k) {
        p.w.push_back(w);
        p.h.push_back(h);
        p.off.push_back(p.total);
        p.total += static_cast<int64_t>(w) * h;
        if (w > 3 && h > 3) {
            w = (w + 1) / 2;
            h = (h + 1) / 2;
        }
    }
    return p;
}

TEST(CgCascade, AllZeroRightHandSide) {
    float s[60] = {};
    for (int ooc : {0, 1}) {
        vztest::ScratchDir dir;
        std::string paths[5];
        for (int i = 0; i < 5; ++i) paths[i] = dir.file("t" + std::to_string(i));
        const Pyramid p = levelsOf(40, 30, 3);
        std::vector<float> data(static_cast<size_t>(p.total) + 40 * 30, 0.0f);
        dimParam d = {40, 30, 3, 32, 8, 120, 120, 0, 0, 0};
        optimParam o = {1, ooc, 0, nullptr, nullptr, paths[0].c_str(), paths[1].c_str(), paths[2].c_str(),
                        paths[3].c_str(), paths[4].c_str()};
        ASSERT_EQ(1, calc_tm2new2(3, s, nullptr, data.data(), d, o)) << ooc;
        for (int i = 0; i < 40 * 30; ++i) ASSERT_EQ(1.0f, data[i]) << i;
        if (ooc) {
            EXPECT_EQ(40u * 30u * 4u, vztest::readFileBytes(paths[0]).size());
        }
    }
}

// A known field x*: b = L x* on every level, and the solve finds x* up to
// a constant (the Neumann problem leaves the mean free).
std::vector<float> knownSolve(int W, int H, int K, int ooc, int threads, vztest::ScratchDir &dir) {
    const Pyramid p = levelsOf(W, H, K);
    std::vector<float> data(static_cast<size_t>(p.total) + 2 * static_cast<size_t>(W) * H, 0.0f);
    for (int k = 0; k < K; ++k) {
        std::vector<float> x(static_cast<size_t>(p.w[k]) * p.h[k]);
        for (int y = 0; y < p.h[k]; ++y)
            for (int c = 0; c < p.w[k]; ++c)
                x[y * p.w[k] + c] = std::sin(c * 6.0f / p.w[k]) + std::cos(y * 5.0f / p.h[k]);
        tm20m(1, p.w[k], p.h[k], 0, x.data(), data.data() + p.off[k]);
    }
    float s[60] = {};
    s[18] = 2.0f;   // tight tolerance
    s[17] = 20.0f;  // and room for iterations
    std::string paths[5];
    for (int i = 0; i < 5; ++i) paths[i] = dir.file("k" + std::to_string(i));
    dimParam d = {W, H, 3, 32, 8, 3 * W, 3 * W, 0, 0, 0};
    optimParam o = {threads, ooc, 0, nullptr, nullptr, paths[0].c_str(), paths[1].c_str(), paths[2].c_str(),
                    paths[3].c_str(), paths[4].c_str()};
    EXPECT_EQ(1, calc_tm2new2(K, s, nullptr, data.data(), d, o));
    data.resize(static_cast<size_t>(W) * H);
    for (float &v : data) v = std::log(v);
    return data;
}

TEST(CgCascade, FindsAKnownSolution) {
    const int W = 61, H = 47;
    vztest::ScratchDir dir;
    for (int K : {1, 3}) {
        const auto x = knownSolve(W, H, K, 0, 1, dir);
        const float shift = x[0] - (std::sin(0.0f) + std::cos(0.0f));
        double worst = 0;
        for (int y = 0; y < H; ++y)
            for (int c = 0; c < W; ++c) {
                const double want = std::sin(c * 6.0f / W) + std::cos(y * 5.0f / H) + shift;
                worst = std::max(worst, std::fabs(want - x[y * W + c]));
            }
        EXPECT_LT(worst, 0.02) << "K " << K;
    }
}

TEST(CgCascade, OutOfCoreAgreesWithMemory) {
    vztest::ScratchDir dir;
    const int W = 57, H = 43;  // odd sizes: the two pieces differ by one
    const auto mem = knownSolve(W, H, 4, 0, 1, dir);
    const auto ooc = knownSolve(W, H, 4, 1, 1, dir);
    for (size_t i = 0; i < mem.size(); ++i) ASSERT_NEAR(mem[i], ooc[i], 2e-3) << i;
    EXPECT_EQ(mem, knownSolve(W, H, 4, 0, 4, dir));
}

std::vector<float> seen;
void record(float f, int *) { seen.push_back(f); }

TEST(CgLevel, ProgressAndOpenFailure) {
    const int W = 20, H = 20;
    std::vector<float> b(W * H), x(W * H, 0.0f);
    for (int i = 0; i < W * H; ++i) b[i] = (i % 3) - 1.0f;
    seen.clear();
    const int it = tm20(W, H, 10, 0, 1, 0, 1e-12f, record, nullptr, nullptr, nullptr, nullptr, nullptr, 0, b.data(),
                        x.data());
    ASSERT_GE(it, 3);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(0.45f, seen[0]);
    // Ten iterations report at most three steps of 0.35 / 3.
    EXPECT_LE(seen.size(), 4u);
    EXPECT_NEAR(0.45f + 0.35f, seen.back(), 1e-6f);

    testing::internal::CaptureStdout();
    EXPECT_EQ(-20, tm20(W, H, 10, 0, 1, 2, 1e-5f, nullptr, "/nonexistent/in", "/nonexistent/x", "/nonexistent/p",
                        "/nonexistent/r", "/nonexistent/t", 0, b.data(), x.data()));
    EXPECT_EQ("can not open temporary file in tm20 /nonexistent/x\n", testing::internal::GetCapturedStdout());
}

}  // namespace

namespace {

int starts = 0;
// Refuses the first thread only: the band threads of the level cannot all
// start, the kernels that take over start theirs.
int refuseFirst(pthread_t *t, const pthread_attr_t *a, void *(*f)(void *), void *arg) {
    if (starts++ == 0) return 11;
    return pthread_create(t, a, f, arg);
}

// A level on band threads that live through the solve gives exactly what
// the kernels give one call after another, on any number of threads (the
// dot products are summed over the same blocks); when those threads cannot
// be started the kernels do the work.
TEST(CgLevel, BandThreadsMatchTheKernels) {
    // The second level is as short as the workers are given bands at: 16
    // rows a band, and fewer dot blocks than bands.
    for (const int H : {400, 128}) {
        SCOPED_TRACE(H);
        const int W = 97;
        std::vector<float> b0(W * H);
        for (int i = 0; i < W * H; ++i) b0[i] = std::sin(i * 0.01f) - std::cos(i * 0.003f);
        // Zero mean, as the divergence of a field has.
        double mean = 0;
        for (float v : b0) mean += v;
        for (float &v : b0) v -= static_cast<float>(mean / b0.size());
        auto solve = [&](int threads, bool refuse) {
            std::vector<float> b(b0), x(W * H, 0.0f);
            auto saved = threading_detail::startThread;
            starts = 0;
            if (refuse) threading_detail::startThread = refuseFirst;
            const int it = tm20(W, H, 30, 0, threads, 0, 1e-9f, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                0, b.data(), x.data());
            threading_detail::startThread = saved;
            EXPECT_GT(it, 5);
            return x;
        };
        const auto bands = solve(4, false);
        const auto kernels = solve(4, true);
        EXPECT_EQ(bands, kernels);
        EXPECT_EQ(solve(1, false), bands);
        EXPECT_EQ(solve(3, false), bands);
        EXPECT_EQ(solve(8, false), bands);
    }
}

}  // namespace
