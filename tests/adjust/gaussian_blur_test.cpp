// Gaussian blur of a byte plane.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "adjust/adjust.h"
#include "adjust/gaussian_blur.h"

namespace {

std::vector<uint8_t> blur(int r, int w, int h, const std::vector<uint8_t> &src, int *ret = nullptr) {
    std::vector<uint8_t> dst(src.size(), 77);
    const int rc = bm_downtower(r, w, h, 1, 8, 0, src.data(), dst.data());
    if (ret) *ret = rc;
    return dst;
}

TEST(Downtower, UniformPlanes) {
    struct Case {
        int r;
        uint8_t in;
        uint8_t out;
    } cases[] = {
            {1, 255, 253},  // each pass truncates a quotient just below an integer
            {1, 100, 100}, {2, 100, 100}, {3, 100, 100}, {1, 0, 0},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> src(12 * 9, c.in);
        int rc = 0;
        const auto dst = blur(c.r, 12, 9, src, &rc);
        EXPECT_EQ(rc, 9);
        EXPECT_EQ(dst[4 * 12 + 6], c.out) << c.r << " " << int(c.in);
    }
}

TEST(Downtower, BordersRenormaliseTheKernel) {
    // One row: the vertical pass has a single tap, so the horizontal result shows.
    const std::vector<uint8_t> src = {90, 30, 200, 10, 60};
    const auto dst = blur(1, 5, 1, src);
    const float e = static_cast<float>(std::exp(-2.0));
    float sum = 0.0f, total = 0.0f;
    sum += 90.0f * 1.0f;
    total += 1.0f;
    sum += 30.0f * e;
    total += e;
    EXPECT_EQ(dst[0], static_cast<int>(sum / total));  // only the taps k = r .. 2r
    sum = 10.0f * e + 60.0f * 1.0f;
    total = e + 1.0f;
    EXPECT_EQ(dst[4], static_cast<int>(sum / total));

    // A plane smaller than the kernel uses the taps inside it on both sides.
    const std::vector<uint8_t> tiny = {0, 255, 0};
    const auto t = blur(5, 3, 1, tiny);
    EXPECT_EQ(t[0], t[2]);
    EXPECT_GT(t[1], t[0]);
    const auto v = blur(5, 1, 3, tiny);  // the same down a column
    EXPECT_EQ(v, t);
}

TEST(Downtower, RadiusZeroIsTheSamePlane) {
    std::vector<uint8_t> src(7 * 5);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 37);
    int rc = 0;
    EXPECT_EQ(blur(0, 7, 5, src, &rc), src);
    EXPECT_EQ(rc, 5);
}

TEST(Downtower, UnsupportedArgumentsLeaveTheDestination) {
    const std::vector<uint8_t> src(16, 100);
    struct Case {
        int r, spp, bits;
    } cases[] = {{1, 1, 16}, {1, 3, 8}, {-1, 1, 8}};
    for (const auto &c : cases) {
        std::vector<uint8_t> dst(16, 77);
        EXPECT_EQ(bm_downtower(c.r, 4, 4, c.spp, c.bits, 0, src.data(), dst.data()), -2);
        EXPECT_EQ(dst, std::vector<uint8_t>(16, 77));
    }
}

TEST(Downtower, HugeRadiusStaysBounded) {
    // Only the taps that can fall inside the plane are weighed.
    const std::vector<uint8_t> src(6 * 4, 100);
    int rc = 0;
    const auto dst = blur(1 << 29, 6, 4, src, &rc);
    EXPECT_EQ(rc, 4);
    for (uint8_t v : dst) EXPECT_NEAR(v, 100, 1);
}

}  // namespace
