#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "scratch_dir.h"
#include "tonemap/zivevur_ezudiver/zivevur_ezudiver.h"

namespace {

std::vector<float> field(int w, int h, float base) {
    std::vector<float> v(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < v.size(); ++i) v[i] = base + std::sin(static_cast<float>(i) * 0.31f);
    return v;
}

TEST(RelaxationSweeps, NoSweepsNoChange) {
    auto x = field(8, 8, 1.0f);
    const auto before = x;
    const auto b = field(8, 8, 0.0f);
    EXPECT_EQ(1, blur0(4, 8, 8, 0, 0, nullptr, 1.0f, 0, x.data(), 0, nullptr, b.data()));
    EXPECT_EQ(before, x);
}

// With s = 0 and x = 1, the half-sweep of colour 0 keeps its pixels with
// four or two neighbours at 1 and sets those with three to 0.9999; the
// colour-1 half-sweep after it does not touch them.
TEST(RelaxationSweeps, NeighbourCountsAndFactors) {
    const int w = 6, h = 5;
    std::vector<float> y(w * h, 1.0f), b(w * h, 0.0f);
    blur1(w, h, 1, 0, nullptr, 0, 0.0f, y.data(), 0, nullptr, b.data());
    const float third = static_cast<float>(3.0 * 0.3333);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            if ((r + c) % 2) continue;
            const int edges = (r == 0 || r == h - 1) + (c == 0 || c == w - 1);
            EXPECT_EQ(edges == 1 ? third : 1.0f, y[r * w + c]) << r << "," << c;
        }
    // Corner: (sum of two - s b) x 0.5.
    std::vector<float> z(w * h, 1.0f), bb(w * h, 2.0f);
    blur1(w, h, 1, 0, nullptr, 0, 1.0f, z.data(), 0, nullptr, bb.data());
    EXPECT_EQ((1.0f + 1.0f - 2.0f) * 0.5f, z[0]);
}

TEST(RelaxationSweeps, WrapNeighbours) {
    const int w = 6, h = 4;
    std::vector<float> x(w * h), b(w * h, 0.0f);
    for (int i = 0; i < w * h; ++i) x[i] = static_cast<float>((i * 7) % 5) + 1.0f;
    std::vector<float> y(x);
    blur1(w, h, 1, 1, nullptr, 0, 0.0f, y.data(), 0, nullptr, b.data());
    auto third = [](float v) { return static_cast<float>(static_cast<double>(v) * 0.3333); };
    const int bl = (h - 1) * w, br = bl + w - 1;
    // Bottom-right (colour 0): old neighbours left, right (wrapped), up.
    EXPECT_EQ(third((x[br - 1] + x[bl]) + x[br - w]), y[br]);
    // Bottom-left (colour 1): the colour-0 values after the first half.
    EXPECT_EQ(third((y[br] + y[bl + 1]) + y[bl - w]), y[bl]);
    // Top-row pixel (0, 1): the pole (0, w/2), not yet updated, as fourth.
    EXPECT_EQ((((y[0] + y[2]) + x[w / 2]) + y[w + 1]) * 0.25f, y[1]);
    // The same sweep on row bands.
    std::vector<float> z(x);
    blur2(2, w, h, 1, 1, nullptr, 0.0f, 0, z.data(), b.data());
    EXPECT_EQ(y, z);
}

TEST(RelaxationSweeps, BandsOfOddWindowsAgreeWithSerial) {
    for (int wrap : {0, 1}) {
        const int w = 40, h = 321;  // bands of 80 rows; the second starts on an odd window row
        auto x = field(w, h, 2.0f);
        const auto b = field(w, h, -1.0f);
        auto serial = x;
        blur2i_orig(0, w, h, wrap, 0, serial.data(), 4.0f, b.data());
        blur2i(4, 0, w, h, wrap, 0, 4.0f, x.data(), b.data());
        EXPECT_EQ(serial, x) << wrap;
        // And whole sweeps: blur2 on threads like blur1.
        auto p = field(w, h, 2.0f), q = p;
        blur2(4, w, h, 3, wrap, nullptr, 4.0f, 0, p.data(), b.data());
        blur1(w, h, 3, wrap, nullptr, 0, 4.0f, q.data(), 0, nullptr, b.data());
        EXPECT_EQ(q, p) << wrap;
    }
}

std::vector<float> seen;
void record(float f, int *) { seen.push_back(f); }

TEST(RelaxationSweeps, RightHandSideFromAFileAndProgress) {
    const int w = 31, h = 40, offset = 17;
    std::vector<float> b(offset + w * h);
    for (size_t i = 0; i < b.size(); ++i) b[i] = std::cos(static_cast<float>(i) * 0.2f);
    vztest::ScratchDir dir;
    const std::string path = dir.file("b");
    FILE *f = std::fopen(path.c_str(), "wb+");
    std::fwrite(b.data(), sizeof(float), b.size(), f);
    std::vector<float> x1(offset + w * h, 0.5f), x2(x1);
    _progressInit = 0.4f;
    _progressIncrement = 0.01f;
    seen.clear();
    ASSERT_GE(blur1(w, h, 2, 0, record, offset, 3.0f, x1.data(), 1, f, nullptr), 0);
    ASSERT_EQ(4u, seen.size());
    for (int k = 0; k < 4; ++k) EXPECT_EQ(0.4f + static_cast<float>(k) * 0.01f, seen[k]);
    ASSERT_GE(blur1(w, h, 2, 0, nullptr, offset, 3.0f, x2.data(), 0, nullptr, b.data()), 0);
    EXPECT_EQ(x2, x1);
    std::fclose(f);

    // A stream too short for the level.
    f = std::fopen(path.c_str(), "wb+");
    std::fwrite(b.data(), sizeof(float), 10, f);
    testing::internal::CaptureStdout();
    EXPECT_EQ(-2, blur1(w, h, 1, 0, nullptr, 0, 1.0f, x1.data(), 1, f, nullptr));
    EXPECT_EQ("could not read from temporary file iofp11\n", testing::internal::GetCapturedStdout());
    std::fclose(f);
}

}  // namespace
