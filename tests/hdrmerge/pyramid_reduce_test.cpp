// 2:1 pyramid REDUCE: weights per position class, wrap rules, arithmetic per
// type, and results that depend neither on the name, the channel count nor
// the number of workers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "hdrmerge/pyramid_reduce.h"

namespace {

template <typename T>
std::vector<T> reduceFlat(int W, int H, T value, int type, int wrap, int K = 1) {
    const int nw = (W + 1) / 2, nh = (H + 1) / 2;
    std::vector<T> buf(static_cast<size_t>(W) * H * K + static_cast<size_t>(nw) * nh * K, T(0));
    std::fill(buf.begin(), buf.begin() + static_cast<long>(W) * H * K, value);
    EXPECT_EQ(nh - H % 2, deghost21a(W, H, nw, nh, K, type, wrap, 0, W * H * K, nullptr, buf.data()));
    return std::vector<T>(buf.begin() + static_cast<long>(W) * H * K, buf.end());
}

template <typename T>
std::vector<T> randomLevel(size_t n, int type, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<T> v(n);
    for (auto &x : v) {
        if (type == 8)
            x = static_cast<T>(rng() & 0xff);
        else if (type == 16)
            x = static_cast<T>(rng() & 0xffff);
        else
            x = static_cast<T>(static_cast<double>(rng() % 100000) / 997.0);
    }
    return v;
}

}  // namespace

// Flat fields on a 9 x 9 level (5 x 5 result): the classes by position.
TEST(ReduceKernel, FlatFieldsGiveTheClassWeights) {
    struct Case {
        int type;
        double value, interior, border, corner;
    };
    const Case cases[] = {
            {8, 255, 253, 254, 254},
            {16, 65535, 65533, 65519, 65534},
            {8, 100, 100, 99, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        std::vector<double> got;
        if (c.type == 8) {
            for (auto v : reduceFlat<unsigned char>(9, 9, static_cast<unsigned char>(c.value), 8, 0)) got.push_back(v);
        } else {
            for (auto v : reduceFlat<uint16_t>(9, 9, static_cast<uint16_t>(c.value), 16, 0)) got.push_back(v);
        }
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x) {
                const bool edgeY = y == 0 || y == 4, edgeX = x == 0 || x == 4;
                const double want = edgeY && edgeX ? c.corner : (edgeY || edgeX ? c.border : c.interior);
                EXPECT_EQ(want, got[static_cast<size_t>(y * 5 + x)]) << x << "," << y;
            }
    }
    const std::vector<float> f = reduceFlat<float>(9, 9, 1.0f, 32, 0);
    EXPECT_EQ(1.0f, f[12]);               // interior
    EXPECT_EQ(1.0f, f[0]);                // corner
    EXPECT_NEAR(0.9997666, f[2], 1e-7);   // border row
    EXPECT_NEAR(0.9997666, f[10], 1e-7);  // border column
    EXPECT_EQ(f[2], static_cast<float>(2.0 / 12 + 0.333 + 3 * 0.1667));
}

TEST(ReduceKernel, EvenAndOddSidesAndWrap) {
    // W even: the last column has its right neighbour and is interior.
    auto even = reduceFlat<unsigned char>(8, 9, 255, 8, 0);
    EXPECT_EQ(253, even[1 * 4 + 3]);
    // W odd: the last column is a border column; with wrap it takes column 0.
    auto odd = reduceFlat<unsigned char>(9, 9, 255, 8, 0);
    EXPECT_EQ(254, odd[1 * 5 + 4]);
    auto oddWrap = reduceFlat<unsigned char>(9, 9, 255, 8, 1);
    EXPECT_EQ(253, oddWrap[1 * 5 + 4]);
    EXPECT_EQ(253, oddWrap[1 * 5 + 0]);
    // With wrap the corners become border-row pixels; rows never wrap.
    EXPECT_EQ(254, oddWrap[0]);
    EXPECT_EQ(254, oddWrap[4 * 5 + 4]);
    // H even: the last row has a row below it.
    auto evenH = reduceFlat<unsigned char>(9, 8, 255, 8, 0);
    EXPECT_EQ(253, evenH[3 * 5 + 2]);
    // W = 2 or H = 2 give one column or row.
    auto tiny = reduceFlat<unsigned char>(2, 2, 200, 8, 0);
    ASSERT_EQ(1u, tiny.size());
    EXPECT_EQ(200, tiny[0]);
    // Wrapped float samples keep their fractions.
    auto half = reduceFlat<float>(9, 9, 0.5f, 32, 1);
    EXPECT_EQ(0.5f, half[1 * 5 + 0]);
    EXPECT_EQ(0.5f, half[1 * 5 + 4]);
}

// The bottom border row of an odd-height level takes its diagonals from the
// row above, on the channel being filtered.
TEST(ReduceKernel, BorderRowDiagonalsComeFromTheExistingSide) {
    const int W = 5, H = 3, K = 3;
    std::vector<unsigned char> buf(W * H * K + 3 * 2 * K, 0);
    buf[(1 * W + 1) * K + 2] = 120;  // row 1, column 1, channel 2
    deghost21a(W, H, 3, 2, K, 8, 0, 0, W * H * K, nullptr, buf.data());
    const unsigned char *dst = buf.data() + W * H * K;
    EXPECT_EQ(10, dst[(1 * 3 + 1) * K + 2]);  // 120 / 12 on the diagonal
    EXPECT_EQ(0, dst[(1 * 3 + 1) * K + 0]);
    EXPECT_EQ(0, dst[(1 * 3 + 1) * K + 1]);
    // The top row is a border row as well, with row 1 below it.
    EXPECT_EQ(10, dst[(0 * 3 + 1) * K + 2]);
}

TEST(ReduceKernel, UnknownTypeWritesNothing) {
    std::vector<unsigned char> buf(16 + 4, 7);
    EXPECT_EQ(0, deghost21a(4, 4, 2, 2, 1, 24, 0, 0, 16, nullptr, buf.data()));
    EXPECT_EQ(0, fusion21a(4, 4, 2, 2, 1, 24, 0, 0, 16, nullptr, buf.data()));
    for (int i = 16; i < 20; ++i) EXPECT_EQ(7, buf[i]);
}

// Every channel count, type, wrap flag and size gives channel for channel the
// one-channel result, under both names and on any number of workers.
TEST(ReduceKernel, ResultsIndependentOfChannelsNamesAndWorkers) {
    const int sizes[][2] = {{2, 2}, {3, 2}, {9, 5}, {10, 7}, {31, 30}, {640, 3}, {701, 203}};
    for (int type : {8, 16, 32})
        for (int wrap : {0, 1})
            for (auto &sz : sizes)
                for (int K : {1, 3, 20}) {
                    const int W = sz[0], H = sz[1], nw = (W + 1) / 2, nh = (H + 1) / 2;
                    SCOPED_TRACE(::testing::Message()
                                 << type << " wrap " << wrap << " " << W << "x" << H << " K " << K);
                    auto run = [&](auto zero) {
                        using T = decltype(zero);
                        const size_t src = static_cast<size_t>(W) * H * K, dst = static_cast<size_t>(nw) * nh * K;
                        std::vector<T> a = randomLevel<T>(src, type, static_cast<unsigned>(W * 31 + H + K));
                        a.resize(src + dst, T(0));
                        std::vector<T> b = a, c = a;
                        deghost21a(W, H, nw, nh, K, type, wrap, 0, static_cast<int>(src), nullptr, a.data());
                        fusion21a(W, H, nw, nh, K, type, wrap, 0, static_cast<int>(src), nullptr, b.data());
                        reduce_detail::reduceLevel(8, W, H, K, type, wrap, 0, static_cast<int64_t>(src), c.data());
                        EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(T)));
                        EXPECT_EQ(0, std::memcmp(a.data(), c.data(), a.size() * sizeof(T)));
                        for (int ch = 0; ch < K; ++ch) {
                            std::vector<T> one(static_cast<size_t>(W) * H + static_cast<size_t>(nw) * nh);
                            for (size_t p = 0; p < static_cast<size_t>(W) * H; ++p) one[p] = a[p * K + ch];
                            deghost21a(W, H, nw, nh, 1, type, wrap, 0, W * H, nullptr, one.data());
                            for (size_t p = 0; p < static_cast<size_t>(nw) * nh; ++p)
                                ASSERT_EQ(0, std::memcmp(&one[static_cast<size_t>(W) * H + p], &a[src + p * K + ch],
                                                         sizeof(T)))
                                        << "channel " << ch << " pixel " << p;
                        }
                    };
                    if (type == 8)
                        run(static_cast<unsigned char>(0));
                    else if (type == 16)
                        run(static_cast<uint16_t>(0));
                    else
                        run(0.0f);
                }
}

TEST(ReduceKernel, PyramidOfOneChannel) {
    std::vector<unsigned char> buf(45 + 15 + 6 + 2 + 3, 9);
    std::vector<unsigned char> before = buf;
    EXPECT_EQ(0, deghost21(0, 9, 5, 8, 0, buf.data()));
    EXPECT_EQ(before, buf);

    for (int i = 0; i < 45; ++i) buf[i] = static_cast<unsigned char>(i * 5);
    EXPECT_EQ(3, deghost21(3, 9, 5, 8, 0, buf.data()));
    // Levels 5 x 3, 3 x 2 and 2 x 1 at offsets 45, 60 and 66.
    std::vector<unsigned char> ref(buf.begin(), buf.begin() + 45);
    ref.resize(45 + 15, 0);
    deghost21a(9, 5, 5, 3, 1, 8, 0, 0, 45, nullptr, ref.data());
    EXPECT_TRUE(std::equal(ref.begin() + 45, ref.end(), buf.begin() + 45));
    std::vector<unsigned char> l1(buf.begin() + 45, buf.begin() + 60);
    l1.resize(15 + 6, 0);
    deghost21a(5, 3, 3, 2, 1, 8, 0, 0, 15, nullptr, l1.data());
    EXPECT_TRUE(std::equal(l1.begin() + 15, l1.end(), buf.begin() + 60));
    std::vector<unsigned char> l2(buf.begin() + 60, buf.begin() + 66);
    l2.resize(6 + 2, 0);
    deghost21a(3, 2, 2, 1, 1, 8, 0, 0, 6, nullptr, l2.data());
    EXPECT_TRUE(std::equal(l2.begin() + 6, l2.end(), buf.begin() + 66));
    for (size_t i = 68; i < buf.size(); ++i) EXPECT_EQ(9, buf[i]);  // nothing past the last level
}

TEST(PyramLen, Examples) {
    struct Case {
        int w, h;
        int64_t n;
    };
    for (const Case &c : {Case{4000, 3000, 16000231}, Case{1024, 768, 1048572}, Case{4, 4, 20}, Case{3, 3, 9},
                          Case{1, 1, 1}, Case{5, 3, 15}, Case{100, 7, 900}, Case{0, 5, 0}})
        EXPECT_EQ(pyram_len(c.w, c.h), c.n) << c.w << "x" << c.h;
}
