/*
 * Checks the vector kernels used around the solver: the Laplacian tm20m, the dot product tm20d,
 * the scaled sum tm20a, and the strip functions that move floats to and from a file. Small inputs
 * have results that can be worked out by hand, and larger ones compare threaded or streamed runs
 * with the serial run bit for bit. The failure tests also fix the return codes and the exact text
 * printed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "scratch_dir.h"
#include "tonemap/tonemap.h"
#include "tonemap/zivevur_ezudiver/zivevur_ezudiver.h"

namespace {

std::vector<float> lap(int w, int h, int wrap, const std::vector<float> &in, int threads = 1) {
    // The filler -99 makes a pixel that the kernel fails to write show up in the comparisons.
    std::vector<float> out(in.size(), -99.0f);
    tm20m(threads, w, h, wrap, in.data(), out.data());
    return out;
}

TEST(SolverLaplacian, ConstantVectorGivesZero) {
    for (int wrap : {0, 1}) {
        const auto out = lap(7, 5, wrap, std::vector<float>(35, 3.5f));
        for (float v : out) EXPECT_EQ(0.0f, v) << wrap;
    }
}

TEST(SolverLaplacian, CornerImpulseWithoutWrap) {
    const int w = 6, h = 5;
    std::vector<float> in(w * h, 0.0f);
    in[0] = 1.0f;
    const auto out = lap(w, h, 0, in);
    for (int i = 0; i < w * h; ++i) {
        // The centre weight is minus the number of neighbours, so a corner gets -2. Its right
        // neighbour, index 1, and the one below, index w, each receive 1.
        const float expected = i == 0 ? -2.0f : (i == 1 || i == w ? 1.0f : 0.0f);
        EXPECT_EQ(expected, out[i]) << i;
    }
}

// The top row's extra neighbour is the one pixel (0, w/2).
TEST(SolverLaplacian, PoleImpulseWithWrap) {
    const int w = 8, h = 5, m = w / 2;
    std::vector<float> in(w * h, 0.0f);
    in[m] = 1.0f;
    const auto out = lap(w, h, 1, in);
    for (int x = 0; x < w; ++x) {
        // Every top-row pixel receives 1 from the pole at m = 4, and columns 3 and 5 another 1 as
        // its side neighbours. The pole has four neighbours, one of them itself, which gives -4 +
        // 1 = -3.
        const float expected = x == m ? -3.0f : ((x == m - 1 || x == m + 1) ? 2.0f : 1.0f);
        EXPECT_EQ(expected, out[x]) << x;
    }
    for (int i = w; i < w * h; ++i) EXPECT_EQ(i == w + m ? 1.0f : 0.0f, out[i]) << i;
}

TEST(SolverLaplacian, WrapJoinsTheSidesButNotTheBottom) {
    const int w = 6, h = 4;
    std::vector<float> in(w * h, 0.0f);
    in[(h - 1) * w] = 1.0f;
    auto out = lap(w, h, 1, in);
    EXPECT_EQ(1.0f, out[(h - 1) * w + w - 1]);
    // Three neighbours: right, above, and the last column across the seam. A pole at the bottom
    // would add a fourth.
    EXPECT_EQ(-3.0f, out[(h - 1) * w]);
    std::fill(in.begin(), in.end(), 0.0f);
    for (int x = 0; x < w; ++x) in[(h - 1) * w + x] = 1.0f;
    out = lap(w, h, 1, in);
    // A bottom row of ones may reach only the row above it. Rows 0 and 1 must stay zero, which
    // also shows that the top is not joined to the bottom.
    for (int i = 0; i < (h - 2) * w; ++i) EXPECT_EQ(0.0f, out[i]) << i;
}

TEST(SolverLaplacian, BandsAndStreamingAgreeWithSerial) {
    for (int wrap : {0, 1}) {
        const int w = 45, h = 333;
        std::vector<float> in(w * h);
        for (int i = 0; i < w * h; ++i) in[i] = std::sin(i * 0.013f) + (i % 11) * 0.25f;
        const auto serial = lap(w, h, wrap, in, 1);
        for (int t : {2, 3, 8, 32}) {
            const auto banded = lap(w, h, wrap, in, t);
            EXPECT_EQ(0, std::memcmp(serial.data(), banded.data(), serial.size() * sizeof(float))) << t;
        }
        // Streaming replaces its input with the result, so it works on a copy.
        std::vector<float> v(in);
        ASSERT_GE(tm20m_streaming(w, h, wrap, v.data()), 0);
        EXPECT_EQ(0, std::memcmp(serial.data(), v.data(), v.size() * sizeof(float))) << wrap;
    }
}

TEST(DotProduct, BandsOfFourAndSerialSum) {
    const float a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {1, 1, 1, 1, 2, 2, 2, 2};
    float one = 0, four = 0;
    tm20d(1, 8, a, b, &one);
    tm20d(4, 8, a, b, &four);  // one block: the calling thread alone
    // 1 + 2 + 3 + 4 = 10 plus 2 x (5 + 6 + 7 + 8) = 52.
    EXPECT_EQ(62.0f, one);
    EXPECT_EQ(one, four);
    float zero = 5.0f;
    // A length of zero must still write the result, replacing the 5.
    tm20d(4, 0, a, b, &zero);
    EXPECT_EQ(0.0f, zero);

    std::vector<float> x(100003);
    // Values whose squares and sums round, so that the order of the sums shows.
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(0.37 * static_cast<double>(i)));
    double exact = 0;
    for (float v : x) exact += static_cast<double>(v) * v;
    // Many blocks: the same float on any thread count.
    float serial = 0;
    tm20d(1, static_cast<int64_t>(x.size()), x.data(), x.data(), &serial);
    // The sum is near 50000, so the tolerance is about 0.05.
    EXPECT_NEAR(exact, serial, exact * 1e-6);
    for (int t : {2, 3, 8, 32}) {
        float r = 0;
        tm20d(t, static_cast<int64_t>(x.size()), x.data(), x.data(), &r);
        EXPECT_EQ(serial, r) << t;
    }
}

int starterCalls = 0;
// Stands in for pthread_create and refuses the third call without making a thread. The counter
// must be set to zero before each use.
int failThird(pthread_t *t, const pthread_attr_t *a, void *(*f)(void *), void *arg) {
    if (++starterCalls == 3) return 11;  // EAGAIN
    return pthread_create(t, a, f, arg);
}

// x = x + s p in place: a band whose thread cannot start runs on the
// calling thread, and no band is applied twice.
TEST(ScaledSum, InPlaceAndThreadStartFailure) {
    std::vector<float> x(4000), p(4000), expected(4000);
    for (int i = 0; i < 4000; ++i) {
        x[i] = static_cast<float>(i);
        p[i] = 1.0f;
        // Gives i + 0.5, which a float holds exactly. A band applied twice would give i + 1 and a
        // skipped one i, so plain equality finds both.
        expected[i] = p[i] * 0.5f + x[i];
    }
    std::vector<float> y(x);
    tm20a(3, 4000, y.data(), p.data(), y.data(), 0.5f);
    EXPECT_EQ(expected, y);

    // The start function is shared by the whole process, so it is put back before the checks;
    // otherwise later tests would start threads through failThird.
    auto saved = threading_detail::startThread;
    starterCalls = 0;
    threading_detail::startThread = failThird;
    testing::internal::CaptureStdout();
    tm20a(4, 4000, x.data(), p.data(), x.data(), 0.5f);
    const std::string out = testing::internal::GetCapturedStdout();
    threading_detail::startThread = saved;
    EXPECT_EQ(expected, x);
    EXPECT_EQ("*************   tm20a  error tm20a_threaded: 11  ***************\n", out);
}

TEST(Strips, WriteReadAndShortRead) {
    vztest::ScratchDir dir;
    const std::string path = dir.file("v");
    FILE *f = std::fopen(path.c_str(), "wb+");
    std::vector<float> v(10);
    for (int i = 0; i < 10; ++i) v[i] = i * 1.5f;
    // Fills floats 2 to 11, so the file is 12 floats long. Success returns 4, not the number of
    // floats.
    EXPECT_EQ(4, write_strip(f, 2, 10, v.data()));
    std::vector<float> back(10, 0.0f);
    EXPECT_EQ(4, read_strip(f, 2, 10, back.data()));
    EXPECT_EQ(v, back);
    // Eleven floats from offset 2: the stream holds one less.
    std::vector<float> more(11);
    testing::internal::CaptureStdout();
    EXPECT_EQ(-21, read_strip(f, 2, 11, more.data()));
    EXPECT_EQ("can not read temporary file - returned 3 instead of 4 in tm20\n", testing::internal::GetCapturedStdout());
    std::fclose(f);

    // A stream opened only for reading makes the write fail, and a negative offset makes the read
    // fail with a code of its own, -20 rather than the -21 of a short read.
    f = std::fopen(path.c_str(), "rb");
    testing::internal::CaptureStdout();
    EXPECT_EQ(-22, write_strip(f, 0, 4, v.data()));
    EXPECT_EQ("could not write to temporary file in tm20 - - returned 0 instead of 4 \n",
              testing::internal::GetCapturedStdout());
    EXPECT_EQ(-20, read_strip(f, -5, 4, v.data()));
    std::fclose(f);
}

}  // namespace
