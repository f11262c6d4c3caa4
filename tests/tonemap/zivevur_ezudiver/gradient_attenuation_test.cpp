/*
 * Checks the first solver stage: how the level pyramid is laid out, how gradient magnitudes are
 * taken and turned into attenuation factors, and how a level is halved. Small synthetic fields go
 * straight into the internal passes, so expected values can be worked out by hand. Several tests
 * compare one run with another instead, asking for equal bits from a serial pass and from bands or
 * worker threads. The thread test goes through calc_tm1 and swaps the shared hook
 * threading_detail::startThread for a counting one, putting the old one back at the end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "adjust/adjust.h"
#include "rgbe_fixture.h"
#include "tonemap/tonemap.h"
#include "tonemap/zivevur_ezudiver/shared_internals.h"
#include "tonemap/zivevur_ezudiver/zivevur_ezudiver.h"

namespace {

using zivevur_ezudiver_detail::PyramidPlan;

TEST(Stage1Pyramid, LevelCounts) {
    struct Case {
        int w, h, steps;
        int K, wF;
        int lastW, lastH;
        int64_t S;
    };
    const int64_t big = 1024 * 768;
    const int64_t sliderS = big + 512 * 384 + 256 * 192 + 128 * 96 + 64 * 48 + 32 * 24 + 16 * 12 + 8 * 6 + 4 * 3;
    const int64_t lightS = big + 512 * 384 + 256 * 192 + 128 * 96 + 64 * 48;
    // S adds steps + 1 levels, and a level that can't shrink further is counted again at its last
    // size. For 40 x 40 the sizes are 40, 20, 10 and 5, so K is 3. With 8 steps that makes nine
    // levels, three larger ones plus six of 25 pixels; with 4 steps the 25 is counted twice.
    const Case cases[] = {
        {1024, 768, 5 + 3, 8, 4, 4, 3, sliderS},  // Slider, levels 5
        {1024, 768, 4, 4, 64, 64, 48, lightS},     // Light
        {40, 40, 8, 3, 5, 5, 5, 1600 + 400 + 100 + 25 * 6},
        {40, 40, 4, 3, 5, 5, 5, 1600 + 400 + 100 + 25 * 2},
    };
    for (const Case &c : cases) {
        PyramidPlan p;
        ASSERT_TRUE(zivevur_ezudiver_detail::planStage1Pyramid(c.w, c.h, c.steps, &p));
        EXPECT_EQ(c.K, p.K) << c.w << "x" << c.h << " steps " << c.steps;
        EXPECT_EQ(c.wF, p.wF);
        EXPECT_EQ(c.lastW, p.w.back());
        EXPECT_EQ(c.lastH, p.h.back());
        EXPECT_EQ(c.S, p.S);
        // Levels lie back to back in one buffer: a level starts where the pixels of the one before
        // it end, with no gap.
        for (int k = 1; k <= p.K; ++k) {
            EXPECT_EQ(p.offset[k - 1] + static_cast<int64_t>(p.w[k - 1]) * p.h[k - 1], p.offset[k]);
            EXPECT_GE(p.h[k], 3);
        }
    }
}

TEST(Attenuation, DefaultsAndWorkedExample) {
    tmParam s;
    tmparam_default(1, 0, &s);
    double alphaFactor;
    float micro, power;
    zivevur_ezudiver_detail::attenuationConstants(s.v, &alphaFactor, &micro, &power);
    EXPECT_DOUBLE_EQ(0.1, alphaFactor);
    EXPECT_EQ(0.13333334f, micro);
    EXPECT_FLOAT_EQ(-0.07f, power);

    struct PowerCase {
        float T, expected;
    };
    // The two settings are 20 apart and move the power by 0.12, with the default's -0.07 halfway
    // between them.
    for (const PowerCase c : {PowerCase{10, -0.13f}, PowerCase{-10, -0.01f}}) {
        s[0] = c.T;
        zivevur_ezudiver_detail::attenuationConstants(s.v, &alphaFactor, &micro, &power);
        EXPECT_FLOAT_EQ(c.expected, power);
    }
    // Both micro-smoothing branches meet at 11.
    s[7] = 11.0f;
    zivevur_ezudiver_detail::attenuationConstants(s.v, &alphaFactor, &micro, &power);
    EXPECT_NEAR(0.7333f, micro, 1e-4f);

    // A level of mean magnitude 0.05: alpha 0.005, b = 0.05 * micro.
    const float avg = 0.05f;
    // b is about 0.006667. The expected factors fit ((v + b) / alpha) ^ power: for 0.005 that is
    // (0.011667 / 0.005) ^ -0.07 = 0.9424, and for 0.5 it is 101.33 ^ -0.07 = 0.7238. The tiny
    // 1e-6 and the exact 0 both give 0 rather than a factor above 1.
    const float b = avg * 0.13333334f;
    std::vector<float> v = {0.005f, 0.5f, 1e-6f, 0.0f};
    EXPECT_EQ(1, tm1b(4, 1, 0, v.data(), static_cast<float>(avg * 0.1), -0.07f, b));
    EXPECT_NEAR(0.9424, v[0], 1e-4);
    EXPECT_NEAR(0.7238, v[1], 1e-4);
    EXPECT_EQ(0.0f, v[2]);
    EXPECT_EQ(0.0f, v[3]);
    // The return value is the number of rows done, so a level of height 0 gives 0.
    EXPECT_EQ(0, tm1b(4, 0, 0, v.data(), 0.005f, -0.07f, b));
}

TEST(Attenuation, BandsOfTheWorkers) {
    // 41 x 30 with 4 workers: bands of 7, 7, 7 and 9 rows, each transformed
    // once, together the whole level.
    std::vector<float> level(41 * 30, 0.3f), ref(level);
    // The reference is made in one serial call. The transform works in place, so a row done twice
    // would be attenuated from an already changed value and differ from it.
    tm1b(41, 30, 0, ref.data(), 0.01f, -0.07f, 0.001f);
    const int expected[4] = {7, 7, 7, 9};
    for (int i = 0; i < 4; ++i) {
        // The band index i and the worker count 4 choose the rows: 30 / 4 is 7, and the last band
        // also takes the 2 left over. The final 0 is the result field, which the call fills with
        // its row count.
        tm1bParam r = {41, 30, 0, level.data(), 0.01f, -0.07f, 0.001f, i, 4, 0};
        tm1b_threaded(&r);
        EXPECT_EQ(expected[i], r.result);
    }
    EXPECT_EQ(0, std::memcmp(ref.data(), level.data(), level.size() * sizeof(float)));
}

std::atomic<int> threadStarts{0};
// Stands in for the thread starter: counts the call, then starts the thread as usual, so the work
// still gets done.
int countingStarter(pthread_t *t, const pthread_attr_t *a, void *(*f)(void *), void *arg) {
    ++threadStarts;
    return pthread_create(t, a, f, arg);
}

// Threads pay only for levels of more than 1200 pixels.
TEST(Attenuation, ThreadsOnlyAboveTwelveHundredPixels) {
    float table[256];
    exp_lut(table, -8);
    tmParam s;
    tmparam_default(1, 0, &s);
    s[16] = 0.0f;
    auto saved = threading_detail::startThread;
    threading_detail::startThread = countingStarter;
    // 40 x 30 is exactly 1200 pixels and has to stay serial; 41 x 30 is 1230 and starts one thread
    // for each of the 4 workers.
    for (int w : {40, 41}) {
        auto img = vztest::makeRgbe(w, 30, [](int x, int y, float *c) { c[0] = c[1] = c[2] = std::exp2((x * 7 + y * 3) % 11 - 5.0f); });
        dimParam d = {w, 30, 3, 32, 8, 3 * w, 3 * w, 0, 0, 0};
        optimParam o = {4, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
        std::vector<float> work(w * 30 * 2), field(w * 30 * 2);
        std::memcpy(work.data(), img.data(), img.size());
        float stats[7] = {};
        // Reset for each width, so the count covers this calc_tm1 call alone.
        threadStarts = 0;
        ASSERT_GE(calc_tm1(0, s.v, 1, stats, table, nullptr, d, o, nullptr, work.data(), field.data()), 0);
        EXPECT_EQ(w == 40 ? 0 : 4, threadStarts.load()) << w;
    }
    threading_detail::startThread = saved;
}

TEST(GradientMagnitude, LargeDifferencesAndConstantLevels) {
    // A jump of 150 in log luminance between columns 4 and 5.
    const int W = 10, H = 6;
    std::vector<float> lam(W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) lam[y * W + x] = x < 5 ? 0.0f : 150.0f;
    std::vector<float> level(lam);
    int st = 0;
    // Columns 4 and 5 both have the jump of 150 inside their horizontal difference, so both drop
    // to 0 instead of producing a huge magnitude.
    zivevur_ezudiver_detail::magnitudePass(level.data(), lam.data(), W, H, false, 0.5, 1, &st);
    for (int y = 0; y < H; ++y) {
        EXPECT_EQ(0.0f, level[y * W + 4]);
        EXPECT_EQ(0.0f, level[y * W + 5]);
    }
    // Both differences of (3, 3) beyond 100 in size: magnitude 0.
    std::vector<float> lam2(W * H, 0.0f);
    for (int i = 0; i < W * H; ++i) lam2[i] = 0.1f * (i % W);
    // Around (3, 3) the neighbours now differ by 240.2 across and 240 down. The mild slope of 0.1
    // a column elsewhere keeps the average above 0.
    lam2[3 * W + 2] -= 120.0f;
    lam2[3 * W + 4] += 120.0f;
    lam2[2 * W + 3] -= 120.0f;
    lam2[4 * W + 3] += 120.0f;
    level = lam2;
    const float avg0 = zivevur_ezudiver_detail::magnitudePass(level.data(), lam2.data(), W, H, false, 0.5, 1, &st);
    EXPECT_EQ(0.0f, level[3 * W + 3]);
    EXPECT_GT(avg0, 0.0f);

    std::vector<float> flat(W * H, 3.25f), flatLevel(flat);
    EXPECT_EQ(0.0f, zivevur_ezudiver_detail::magnitudePass(flatLevel.data(), flat.data(), W, H, true, 0.5, 1, &st));
    for (float v : flatLevel) EXPECT_EQ(0.0f, v);
}

// In place behind its window, or from an unchanged copy on workers: the same
// magnitudes, with and without wrap.
TEST(GradientMagnitude, WindowAndCopyAgree) {
    const int W = 37, H = 71;
    std::vector<float> lam(W * H);
    for (int i = 0; i < W * H; ++i) lam[i] = std::sin(i * 0.37f) * 4.0f + (i % 13) * 0.1f;
    for (bool wrap : {false, true}) {
        std::vector<float> a(lam), b(lam);
        int st = 0;
        // A null source selects the in-place form; the call below hands over the untouched copy
        // and two workers. The averages are compared exactly, so the sum may not depend on how
        // rows are split.
        const float avgA = zivevur_ezudiver_detail::magnitudePass(a.data(), nullptr, W, H, wrap, 0.25, 1, &st);
        const float avgB = zivevur_ezudiver_detail::magnitudePass(b.data(), lam.data(), W, H, wrap, 0.25, 2, &st);
        EXPECT_EQ(avgA, avgB);
        EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float))) << wrap;
    }
}

TEST(ReduceFilter, ConstantLevelsStayConstant) {
    const int sizes[][2] = {{6, 6}, {7, 7}, {6, 9}, {11, 6}, {2, 2}, {1, 5}, {5, 1}, {3, 2}};
    for (auto &sz : sizes)
        for (bool wrap : {false, true}) {
            const int W = sz[0], H = sz[1];
            // An odd side rounds up, so 7 x 7 gives 4 x 4 and 1 x 5 gives 1 x 3. The -1 fill
            // exposes an output pixel that was not written.
            std::vector<float> src(W * H, 2.5f), dst(((W + 1) / 2) * ((H + 1) / 2), -1.0f);
            zivevur_ezudiver_detail::reduceLevel(src.data(), W, H, dst.data(), wrap, 1);
            for (float v : dst) EXPECT_NEAR(2.5f, v, 1e-4f) << W << "x" << H << " wrap " << wrap;
        }
}

// The last row of an odd-height level mirrors the first: a level symmetric
// top to bottom reduces to one that is symmetric too.
TEST(ReduceFilter, OddHeightBottomRowMirrorsTheTop) {
    // Seven rows reduce to four. The source depends on the distance from row 3, so output rows 0
    // and 3 must match exactly.
    const int W = 9, H = 7;
    std::vector<float> src(W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) src[y * W + x] = std::cos(x * 0.9f) * 3.0f + std::abs(y - 3) * 1.5f;
    std::vector<float> dst(5 * 4);
    zivevur_ezudiver_detail::reduceLevel(src.data(), W, H, dst.data(), false, 1);
    for (int x = 0; x < 5; ++x) EXPECT_EQ(dst[x], dst[3 * 5 + x]) << x;
}

// Out of core is switched on together with a first argument of 1 and 16-bit dimensions, where the
// RGBE call above uses 0 and 32, 8. The call must return -1.
TEST(Stage1, OutOfCoreNeedsPlanarRgbe) {
    tmParam s;
    tmparam_default(1, 0, &s);
    dimParam d = {20, 20, 3, 16, 16, 60, 60, 0, 0, 0};
    optimParam o = {1, 1, 0, "/nonexistent/x.hdr", "/nonexistent/a", nullptr, "/nonexistent/b", nullptr, nullptr, nullptr};
    std::vector<float> buf(20 * 20 * 4);
    float stats[7] = {};
    float table[256];
    exp_lut(table, -8);
    EXPECT_EQ(-1, calc_tm1(1, s.v, 1, stats, table, nullptr, d, o, nullptr, buf.data(), buf.data()));
}

}  // namespace
