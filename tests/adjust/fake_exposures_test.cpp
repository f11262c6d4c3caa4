// Four pseudo-exposures from one image.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "adjust/adjust.h"

namespace {

// Checks how one small image is turned into four output images stored one after another in a
// single buffer, image k starting at k * size samples. A synthetic source feeds the calls, and
// expectations are made on chosen samples, on byte equality between call variants and on the
// return value: the row length on success, -2 for refused formats, -1 after a stop. The progress
// callback shares its stop threshold and its log with the last test through globals, so both must
// be set before a call that uses it.
constexpr int kW = 7, kH = 5;

// Greys 0, 64 and a colour ramp.
template <typename T>
std::vector<T> source(int scale) {
    // Pixel 0 is black and pixel 1 is grey 64, so samples 3 to 5 of an image hold the grey. Pixel
    // 2, for example, is 74, 22, 245. Scale 257 maps 255 to 65535, so the 16-bit source spans its
    // full range without overflow.
    std::vector<T> s(static_cast<size_t>(kW) * kH * 3);
    for (int i = 0; i < kW * kH; ++i) {
        const int v[3] = {i == 0 ? 0 : i == 1 ? 64 : (i * 37) % 256, i == 0 ? 0 : i == 1 ? 64 : (i * 11) % 256,
                          i == 0 ? 0 : i == 1 ? 64 : (255 - i * 5)};
        for (int c = 0; c < 3; ++c) s[static_cast<size_t>(i) * 3 + c] = static_cast<T>(v[c] * scale);
    }
    return s;
}

float stopAt = 2.0f;
std::vector<float> reported;
void recordAndStop(float fraction, int *cancel) {
    reported.push_back(fraction);
    // The small margin lets a fraction that rounds slightly below the threshold still trigger the
    // stop.
    if (fraction >= stopAt - 1e-6f) *cancel = 1;
}

}  // namespace

TEST(FakeExposures, FourImagesFromEightBits) {
    EXPECT_EQ(numFakeExposures(), 4);
    const auto src = source<uint8_t>(1);
    const size_t size = src.size();
    std::vector<uint8_t> dst(4 * size, 0);
    EXPECT_EQ(createFakeExposures(1, kW, kH, 3, 0, kW * 3, 8, 8, src.data(), dst.data(), nullptr), kW * 3);
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(dst[k * size + c], 0) << "black stays black in image " << k;
    // Output gamma 2: 64 becomes 128 in the first image.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(dst[3 + c], 128);
    // Every image brightens the mid-tones, the exposures the most.
    for (int k = 1; k < 4; ++k) EXPECT_GT(dst[k * size + 3 + 1], 64) << k;
    // The second exposure is the brighter one; on a dark ramp, before both
    // reach white.
    std::vector<uint8_t> dark(24 * 3), out(4 * dark.size());
    // Dividing by 3 gives each pixel three equal samples, so the row holds greys 0 to 23.
    for (size_t i = 0; i < dark.size(); ++i) dark[i] = static_cast<uint8_t>(i / 3);
    createFakeExposures(1, 24, 1, 3, 0, 24 * 3, 8, 8, dark.data(), out.data(), nullptr);
    int sum3 = 0, sum4 = 0;
    for (size_t i = 0; i < dark.size(); ++i) {
        // Single samples may tie, as black does, so only the sums are required to differ strictly.
        EXPECT_GE(out[3 * dark.size() + i], out[2 * dark.size() + i]) << i;
        sum3 += out[2 * dark.size() + i];
        sum4 += out[3 * dark.size() + i];
    }
    EXPECT_GT(sum4, sum3);
}

TEST(FakeExposures, ChannelOrderWorkersAndDepths) {
    const auto src = source<uint8_t>(1);
    const size_t size = src.size();
    std::vector<uint8_t> ref(4 * size), swapped(src.size()), fromBgr(4 * size), workers(4 * size);
    createFakeExposures(1, kW, kH, 3, 0, kW * 3, 8, 8, src.data(), ref.data(), nullptr);
    for (size_t p = 0; p < src.size(); p += 3) {
        swapped[p] = src[p + 2];
        swapped[p + 1] = src[p + 1];
        swapped[p + 2] = src[p];
    }
    // A blue-first source gives the same red-first images.
    createFakeExposures(1, kW, kH, 3, 1, kW * 3, 8, 8, swapped.data(), fromBgr.data(), nullptr);
    EXPECT_EQ(fromBgr, ref);
    createFakeExposures(4, kW, kH, 3, 0, kW * 3, 8, 8, src.data(), workers.data(), nullptr);
    EXPECT_EQ(workers, ref);

    // 16 bits in, 8 out is accepted and close to the 8-bit path.
    const auto src16 = source<uint16_t>(257);
    std::vector<uint8_t> from16(4 * size);
    EXPECT_EQ(createFakeExposures(2, kW, kH, 3, 0, kW * 3, 16, 8, src16.data(), from16.data(), nullptr), kW * 3);
    // Both sources hold the same fractions of full scale, which leaves only rounding between the
    // depths.
    for (size_t i = 0; i < from16.size(); ++i) EXPECT_NEAR(from16[i], ref[i], 2) << i;
    std::vector<uint16_t> out16(4 * src.size());
    EXPECT_EQ(createFakeExposures(2, kW, kH, 3, 0, kW * 3, 16, 16, src16.data(), out16.data(), nullptr), kW * 3);
    EXPECT_NEAR(out16[3], 128 * 256, 256);

    // Refused: more bits out than in, other depths, other sample counts.
    std::vector<uint8_t> untouched(8 * size, 5);
    const struct {
        int spp, in, out;
    } refused[] = {{3, 8, 16}, {3, 12, 8}, {3, 16, 12}, {4, 8, 8}, {1, 8, 8}};
    for (const auto &r : refused) {
        EXPECT_EQ(createFakeExposures(1, kW, kH, r.spp, 0, kW * r.spp, r.in, r.out, src16.data(), untouched.data(),
                                      nullptr),
                  -2);
        for (uint8_t v : untouched) ASSERT_EQ(v, 5);
    }
}

TEST(FakeExposures, ProgressAndStop) {
    const auto src = source<uint8_t>(1);
    const size_t size = src.size();
    std::vector<uint8_t> dst(4 * size, 0);
    reported.clear();
    // Fractions end at about 1, so a threshold of 2 is out of reach.
    stopAt = 2.0f;  // never
    EXPECT_EQ(createFakeExposures(1, kW, kH, 3, 0, kW * 3, 8, 8, src.data(), dst.data(), recordAndStop), kW * 3);
    ASSERT_EQ(reported.size(), 7u);
    for (int k = 0; k < 7; ++k) EXPECT_FLOAT_EQ(reported[k], (k + 1) * 0.14285715f);

    // Stop at 3/7: images 1 and 2 are written, 3 and 4 are not.
    std::fill(dst.begin(), dst.end(), 0);
    reported.clear();
    stopAt = 3 * 0.14285715f;
    EXPECT_EQ(createFakeExposures(1, kW, kH, 3, 0, kW * 3, 8, 8, src.data(), dst.data(), recordAndStop), -1);
    EXPECT_EQ(reported.size(), 3u);
    EXPECT_EQ(dst[3], 128);
    EXPECT_NE(dst[size + 4], 0);
    for (size_t i = 2 * size; i < dst.size(); ++i) ASSERT_EQ(dst[i], 0);
}
