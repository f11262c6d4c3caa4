/*
 * Checks how scene pixels become log luminance and how tone points are read from the result. One
 * group feeds RGBE, 16-bit and 8-bit images to calc_tm0 and its file-based form calc_tm0s, looking
 * at rejected input, black pixels, padding and worker counts. The other group runs the percentile
 * search on made-up histograms and values. The two meet in the stats array: the luminance pass
 * fills its first three entries, and enhancerPercentiles reads from these and writes entries 3 to
 * 6.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "adjust/adjust.h"
#include "base/base.h"
#include "imageio/imageio.h"
#include "rgbe_fixture.h"
#include "scratch_dir.h"
#include "tonemap/tonemap.h"
#include "tonemap/zivevur_ezudiver/zivevur_ezudiver.h"

namespace {

// The 256-entry table that the RGBE calls need, filled on construction. The interleaved 8- and
// 16-bit calls pass null for it and a curve table instead.
struct Table {
    float v[256];
    Table() { exp_lut(v, -8); }
};

// A 12 x 12 grey scene of luminance 2^(x / 4 - 1), with the pixel (5, 7)
// black (exponent 0) or, with blackMantissas, exponent set and all three
// mantissas 0.
std::vector<uint8_t> sceneWithBlack(bool blackMantissas) {
    auto img = vztest::makeRgbe(12, 12, [](int x, int, float *c) { c[0] = c[1] = c[2] = std::exp2(x / 4.0f - 1.0f); });
    // Rows are planar: 12 red bytes, then 12 green, 12 blue and 12 exponents, 48 bytes in all. Row
    // 7 starts at byte 336, and the four bytes of column 5 sit at 5, 17, 29 and 41 within it.
    uint8_t *row = img.data() + 4 * 12 * 7;
    if (blackMantissas) {
        row[5] = row[12 + 5] = row[24 + 5] = 0;
        // The exponent is set to a nonzero value, so the zero mantissas alone must make the pixel
        // black.
        row[36 + 5] = 140;
    } else {
        row[36 + 5] = 0;
    }
    return img;
}

TEST(CalcTm0, RejectsSmallImagesAndUnknownKinds) {
    Table t;
    std::vector<uint8_t> img(4 * 100 * 100);
    std::vector<float> out(100 * 100);
    float stats[3] = {};
    // A side of 9 is refused in either direction, while later tests run with 10. An unknown kind
    // gets its own code: 0 for kind 3 and 1 for kind -1. These are not row counts, which a
    // successful call returns.
    EXPECT_EQ(-1, calc_tm0(0, 3, 9, 27, 100, 9, 100, stats, t.v, nullptr, img.data(), out.data()));
    EXPECT_EQ(-1, calc_tm0(0, 3, 100, 300, 9, 100, 9, stats, t.v, nullptr, img.data(), out.data()));
    EXPECT_EQ(0, calc_tm0(3, 3, 100, 300, 100, 100, 100, stats, t.v, nullptr, img.data(), out.data()));
    EXPECT_EQ(1, calc_tm0(-1, 3, 100, 300, 100, 100, 100, stats, t.v, nullptr, img.data(), out.data()));

    vztest::ScratchDir dir;
    EXPECT_EQ(-1, calc_tm0s(0, 9, 100, stats, t.v, "x.hdr", dir.file("s").c_str(), out.data()));
    // The file-based form is given kind 1 here and answers -3; the call above it fails on the
    // width of 9 first with -1.
    EXPECT_EQ(-3, calc_tm0s(1, 100, 100, stats, t.v, "x.hdr", dir.file("s").c_str(), out.data()));
}

// A black pixel takes the mean log luminance in memory and the minimum out
// of core; no marker survives, and an exponent without mantissas is black.
TEST(CalcTm0, BlackPixelsInMemoryAndOutOfCore) {
    Table t;
    for (bool mantissas : {false, true}) {
        const auto img = sceneWithBlack(mantissas);
        std::vector<float> out(144);
        float stats[3] = {};
        ASSERT_EQ(12, calc_tm0(0, 3, 12, 36, 12, 12, 12, stats, t.v, nullptr, img.data(), out.data()));
        // The expected mean and minimum are taken over the 143 lit pixels, leaving out the black
        // one, whose value in out is already a replacement.
        double sum = 0;
        float mn = 1e9f;
        for (int i = 0; i < 144; ++i)
            if (i != 7 * 12 + 5) {
                sum += out[i];
                mn = std::min(mn, out[i]);
            }
        EXPECT_FLOAT_EQ(static_cast<float>(sum / 143.0), out[7 * 12 + 5]);

        vztest::ScratchDir dir;
        const std::string hdr = dir.file("scene.hdr");
        int meta[METADATA_INTS] = {};
        ASSERT_EQ(12, bm_io_rgbe_write(hdr.c_str(), 12, 12, meta, nullptr, "", img.data()));
        std::vector<float> work(144);
        float stats2[3] = {};
        ASSERT_EQ(12, calc_tm0s(0, 12, 12, stats2, t.v, hdr.c_str(), dir.file("stage").c_str(), work.data()));
        EXPECT_EQ(mn, work[7 * 12 + 5]);
        for (int i = 0; i < 144; ++i) {
            if (i != 7 * 12 + 5) {
                EXPECT_EQ(out[i], work[i]) << i;
            }
            EXPECT_GT(work[i], -1e8f);
        }
        // The black pixel was filled in differently by the two paths, so equal statistics mean the
        // replacement does not enter them.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(stats[k], stats2[k]);
        // The staging file keeps the RGBE rows for the final mapping.
        EXPECT_EQ(img.size(), vztest::readFileBytes(dir.file("stage")).size());
    }
}

TEST(CalcTm0, AllBlackImage) {
    Table t;
    std::vector<uint8_t> img(4 * 10 * 10, 0);
    std::vector<float> out(100);
    // Preset values show what the call touches. With no lit pixel the first entry keeps its 2,
    // while the other two end at 0 and infinity, which is where a search for a maximum and a
    // minimum stands before it has met a pixel.
    float stats[3] = {2.0f, 5.0f, 1.0f};
    ASSERT_EQ(10, calc_tm0(0, 3, 10, 30, 10, 10, 10, stats, t.v, nullptr, img.data(), out.data()));
    EXPECT_EQ(2.0f, stats[0]);
    EXPECT_EQ(0.0f, stats[1]);
    EXPECT_TRUE(std::isinf(stats[2]));
    for (float v : out) EXPECT_EQ(1e9f, v);
}

// The darkest code of an 8- or 16-bit source through the 2.2 curve.
TEST(CalcTm0, BlackSampleOfInterleavedSources) {
    struct Case {
        int bits;
        double expected;
    };
    // Code 0 must give a finite logarithm. The expected numbers equal -1.2 * ln(n - 1): ln 65535 =
    // 11.09034 gives -13.308408, and ln 255 = 5.541264 gives -6.649516.
    for (const Case c : {Case{16, -13.308408}, Case{8, -6.649516}}) {
        const int n = c.bits == 16 ? 65536 : 256;
        std::vector<float> lut(static_cast<size_t>(n));
        camcurve(0, n, lut.data());
        std::vector<float> out(100);
        float stats[3] = {};
        const int kind = c.bits == 16 ? 1 : 2;
        if (c.bits == 16) {
            std::vector<uint16_t> img(300, 0);
            img[3 * 5 + 1] = 40000;  // one bright green sample
            ASSERT_EQ(10, calc_tm0(kind, 3, 10, 30, 10, 10, 10, stats, nullptr, lut.data(), img.data(), out.data()));
        } else {
            std::vector<uint8_t> img(300, 0);
            // Sample 16 is the green of pixel 5 in the first row, which is why out[5] must exceed
            // the black out[0].
            img[3 * 5 + 1] = 200;
            ASSERT_EQ(10, calc_tm0(kind, 3, 10, 30, 10, 10, 10, stats, nullptr, lut.data(), img.data(), out.data()));
        }
        EXPECT_NEAR(c.expected, out[0], 1e-5) << c.bits;
        EXPECT_GT(out[5], out[0]);
    }
}

TEST(CalcTm0, PaddingRepeatsTheLastColumnAndRow) {
    Table t;
    const auto img = vztest::greyLogRamp(10, 10, -2.0f, 3.0f);
    std::vector<float> out(13 * 12);
    float stats[3] = {};
    // A 10 x 10 image is written into a 13 x 12 field, and the return value is the padded height.
    // Columns 10 to 12 repeat column 9, and rows 10 and 11 repeat row 9, corner included.
    ASSERT_EQ(12, calc_tm0(0, 3, 10, 30, 10, 13, 12, stats, t.v, nullptr, img.data(), out.data()));
    for (int y = 0; y < 12; ++y)
        for (int x = 10; x < 13; ++x) EXPECT_EQ(out[static_cast<size_t>(std::min(y, 9)) * 13 + 9], out[y * 13 + x]);
    for (int x = 0; x < 13; ++x) EXPECT_EQ(out[9 * 13 + x], out[11 * 13 + x]);
}

TEST(CalcTm0, WorkerCountDoesNotChangeTheResult) {
    Table t;
    auto img = vztest::makeRgbe(211, 97, [](int x, int y, float *c) {
        c[0] = std::exp2(std::sin(x * 0.1f) * 6.0f);
        c[1] = std::exp2(std::cos(y * 0.07f) * 5.0f);
        c[2] = (x + y) % 17 == 0 ? 0.0f : 0.3f;
    });
    // This byte is the exponent of pixel 4 in row 0, because the exponents follow three planes of
    // 211 bytes.
    img[3 * 211 + 4] = 0;  // one black pixel
    std::vector<float> a(211 * 97), b(211 * 97);
    float sa[3] = {}, sb[3] = {};
    calc_tm0(0, 3, 211, 633, 97, 211, 97, sa, t.v, nullptr, img.data(), a.data());
    calc_tm0_threads(0, 3, 211, 633, 97, 211, 97, sb, t.v, nullptr, img.data(), b.data(), 4);
    // Bit equality of pixels and statistics means the sums must not depend on where the 97 rows
    // are cut.
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float)));
    EXPECT_EQ(0, std::memcmp(sa, sb, sizeof sa));
}

TEST(AdjustPercentile, MovesTheFractionIntoTheCentralBins) {
    std::vector<int> hist(65536, 0);
    hist[65535] = 1000;
    GlobalCntAdjust = 0;
    float p = 0.5f;
    // With all mass in the top bin p shrinks by 1 % a step until the limit of 40: 0.5 * 0.99^40 =
    // 0.334486. The global counter is cleared before each search because it keeps adding up.
    EXPECT_EQ(65535, adjust_percentile(1000, 65536, hist.data(), &p));
    EXPECT_NEAR(0.3344860, p, 1e-6);
    EXPECT_EQ(40, GlobalCntAdjust);

    std::fill(hist.begin(), hist.end(), 0);
    hist[30000] = 1000;
    GlobalCntAdjust = 0;
    p = 0.5f;
    // Bin 30000 is already central, so the first look suffices: p stays untouched and the counter
    // reads 1.
    EXPECT_EQ(30000, adjust_percentile(1000, 65536, hist.data(), &p));
    EXPECT_EQ(0.5f, p);
    EXPECT_EQ(1, GlobalCntAdjust);

    // Mass at the bottom: p grows, at most 40 times.
    std::fill(hist.begin(), hist.end(), 0);
    hist[0] = 1000;
    GlobalCntAdjust = 0;
    p = 0.5f;
    EXPECT_EQ(0, adjust_percentile(1000, 65536, hist.data(), &p));
    // The same limit upwards: 0.5 * 1.01^40 = 0.7444316.
    EXPECT_NEAR(0.7444316, p, 1e-6);
}

TEST(Percentiles, PointsOfAKnownDistribution) {
    // Level 0 of 100 x 100 values spread evenly over [-4, 4].
    std::vector<float> v(10000);
    // A value at fraction f of the sorted pixels is -4 + 8 * f, so the quarter points are -2, 0
    // and 2. The stats hold luminances, not logarithms, hence exp(4) and exp(-4) for the ends.
    for (int i = 0; i < 10000; ++i) v[static_cast<size_t>(i)] = -4.0f + 8.0f * i / 9999.0f;
    float stats[7] = {1.0f, std::exp(4.0f), std::exp(-4.0f), 0, 0, 0, 0};
    ASSERT_EQ(0, enhancerPercentiles(100, 100, v.data(), 0.25f, stats, 1));
    EXPECT_NEAR(0.0f, stats[3], 0.01f);
    EXPECT_NEAR(-2.0f, stats[4], 0.01f);
    EXPECT_NEAR(2.0f, stats[5], 0.01f);
    // The default white clip puts the last point at fraction 0.9975.
    EXPECT_EQ(0.9975f, static_cast<float>((100.0 - 0.25f) * 0.01));
    EXPECT_NEAR(-4.0f + 8.0f * 0.9975f, stats[6], 0.01f);

    float again[7] = {1.0f, std::exp(4.0f), std::exp(-4.0f), 0, 0, 0, 0};
    ASSERT_EQ(0, enhancerPercentiles(100, 100, v.data(), 0.25f, again, 5));
    EXPECT_EQ(0, std::memcmp(stats, again, sizeof stats));
}

TEST(Percentiles, ConstantAndInvalidStatistics) {
    std::vector<float> v(100, 0.5f);
    // A constant image has no range: every point is its log luminance.
    float stats[7] = {std::exp(0.5f), 1.0f, std::exp(0.5f), 9, 9, 9, 9};
    // The preset 9s must all be replaced by 0.5, the logarithm of the exp(0.5) given as luminance.
    EXPECT_EQ(0, enhancerPercentiles(10, 10, v.data(), 0.25f, stats, 1));
    for (int i = 3; i < 7; ++i) EXPECT_FLOAT_EQ(0.5f, stats[i]);
    // No pixel with light: no statistics to map by.
    float none[7] = {0.0f, 0.0f, INFINITY, 9, 9, 9, 9};
    // The 0 and infinity are what an all-black image leaves in entries 1 and 2.
    EXPECT_EQ(-5, enhancerPercentiles(10, 10, v.data(), 0.25f, none, 1));
}

}  // namespace
