// HDR merge: response curve, weights, markers, statistics, worker
// independence, and the radiance it recovers from synthetic and real brackets.
#include "hdrmerge/merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>
#include <vector>

#include "ghost_bracket.h"
#include "icc_fixture.h"
#include "merge_fixture.h"
#include "rgbe_fixture.h"
#include "scratch_dir.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Merged {
    int status = 0;
    Bytes out;
    float stats[3] = {0, 0, 0};
    std::vector<float> ev;
    std::vector<float> curve;
};

Merged merge(int workers, int mode, int count, int width, int height, const void *stack, std::vector<float> ev,
             float spacing = -1.0f, int bps = 8, int gammaFlag = 0, float gamma = 2.2f, progressCb cb = nullptr) {
    Merged m;
    m.out.assign(static_cast<size_t>(width) * height * 4, 0xAB);
    m.curve.assign(static_cast<size_t>(1) << bps, 0.0f);
    m.curve[0] = gamma;
    m.ev = std::move(ev);
    m.status = bm_hdr_merge_threads(workers, cb, mode, count, width, height, 3, spacing, bps, gammaFlag, m.curve.data(),
                                    m.ev.data(), stack, m.stats, m.out.data());
    return m;
}

Bytes pixel4(const Bytes &out, int width, int x, int y) {
    const unsigned char *row = out.data() + static_cast<size_t>(y) * 4 * width;
    return {row[x], row[width + x], row[2 * width + x], row[3 * width + x]};
}

float decodedY(const Bytes &out, int width, int x, int y) {
    float rgb[3];
    vztest::decodePlanarRgbe(out.data() + static_cast<size_t>(y) * 4 * width, width, x, rgb);
    return 0.2f * rgb[0] + 0.7f * rgb[1] + 0.1f * rgb[2];
}

// Grey pixel values for one source laid out as a 1-row RGB image.
Bytes greyRow(const std::vector<int> &values) {
    Bytes row;
    for (int v : values) row.insert(row.end(), 3, static_cast<unsigned char>(v));
    return row;
}

TEST(BmHdrMerge, ResponseCurveUsesTwoToTheBitsAndLevelOneForBlack) {
    const Bytes src = greyRow({128});
    Merged m = merge(1, 1, 1, 1, 1, src.data(), {1.0f});
    ASSERT_EQ(m.status, 1);
    EXPECT_FLOAT_EQ(m.curve[255], static_cast<float>(std::pow(255.0 / 256.0, 2.2)));
    EXPECT_FLOAT_EQ(m.curve[0], m.curve[1]);
    EXPECT_FLOAT_EQ(m.curve[1], static_cast<float>(std::pow(1.0 / 256.0, 2.2)));
    // gammaFlag 1 takes the gamma from curve[0].
    Merged g = merge(1, 1, 1, 1, 1, src.data(), {1.0f}, -1.0f, 8, 1, 1.0f);
    EXPECT_FLOAT_EQ(g.curve[128], 0.5f);
    // 16-bit curves have 65536 entries indexed by the full sample.
    const std::vector<uint16_t> s16 = {0x8000, 0x8000, 0x8000};
    Merged w = merge(1, 1, 1, 1, 1, s16.data(), {1.0f}, -1.0f, 16);
    EXPECT_FLOAT_EQ(w.curve[0x8000], static_cast<float>(std::pow(0.5, 2.2)));
    EXPECT_NEAR(decodedY(w.out, 1, 0, 0), w.curve[0x8000], w.curve[0x8000] / 128);
}

TEST(BmHdrMerge, SingleSourceIsLinearisedAndItsExtremesBecomeGrey) {
    // Exposure 7 is ignored with one source; 0 is black, 255 lies above the
    // 64000 cut-off.
    const Bytes src = greyRow({0, 64, 128, 255});
    Merged m = merge(1, 1, 1, 4, 1, src.data(), {7.0f});
    ASSERT_EQ(m.status, 1);
    const float lo = m.curve[64], mid = m.curve[128];
    EXPECT_NEAR(decodedY(m.out, 4, 1, 0), lo, lo / 64);
    EXPECT_NEAR(decodedY(m.out, 4, 2, 0), mid, mid / 64);
    EXPECT_EQ(pixel4(m.out, 4, 0, 0), pixel4(m.out, 4, 1, 0));  // grey at the minimum
    EXPECT_EQ(pixel4(m.out, 4, 3, 0), pixel4(m.out, 4, 2, 0));  // grey at the maximum
    EXPECT_NEAR(m.stats[0], lo * 256, lo);
    EXPECT_NEAR(m.stats[1], mid * 256, mid);
    // The black pixel counts in the mean with 0; the saturated one does not.
    EXPECT_NEAR(m.stats[2], (lo + mid) / 3 * 256, mid);

    Merged strip = merge(1, 2, 1, 4, 1, src.data(), {7.0f});
    ASSERT_EQ(strip.status, 1);
    EXPECT_EQ(pixel4(strip.out, 4, 0, 0), Bytes(4, 0));
    EXPECT_EQ(pixel4(strip.out, 4, 3, 0), Bytes(4, 255));
}

TEST(BmHdrMerge, MarkersOfPixelsNoSourceExposes) {
    // Two sources; pixel 0 black in both, pixel 1 white in both, pixel 2 mid.
    Bytes stack = greyRow({0, 255, 100});
    const Bytes bright = greyRow({0, 255, 200});
    stack.insert(stack.end(), bright.begin(), bright.end());
    Merged strip = merge(1, 2, 2, 3, 1, stack.data(), {1.0f, 4.0f});
    EXPECT_EQ(pixel4(strip.out, 3, 0, 0), Bytes(4, 0));
    EXPECT_EQ(pixel4(strip.out, 3, 1, 0), Bytes(4, 255));
    Merged full = merge(1, 1, 2, 3, 1, stack.data(), {1.0f, 4.0f});
    EXPECT_EQ(pixel4(full.out, 3, 0, 0), pixel4(full.out, 3, 2, 0));
    EXPECT_EQ(pixel4(full.out, 3, 1, 0), pixel4(full.out, 3, 2, 0));
    // Mid pixel: both sources agree on the radiance curve(100) / 1.
    EXPECT_NEAR(decodedY(full.out, 3, 2, 0), full.curve[100], full.curve[100] * 0.1f);
}

TEST(BmHdrMerge, EqualExposuresKeepTheTopCutoffForEverySource) {
    // Key 64000 (value 250) is within the 64000 cut-off of both sources when
    // the exposures are equal, so the pixel is merged, not marked.
    Bytes stack = greyRow({250});
    stack.insert(stack.end(), stack.begin(), stack.end());
    Merged m = merge(1, 2, 2, 1, 1, stack.data(), {1.0f, 1.0f});
    EXPECT_NE(pixel4(m.out, 1, 0, 0)[3], 255);
    EXPECT_NEAR(decodedY(m.out, 1, 0, 0), m.curve[250], m.curve[250] / 64);
    // With exposures 1 and 4 the brighter source's cut-off drops to 60160
    // and a key of 64256 (value 251) exceeds both.
    Bytes hot = greyRow({251});
    hot.insert(hot.end(), hot.begin(), hot.end());
    Merged h = merge(1, 2, 2, 1, 1, hot.data(), {1.0f, 4.0f});
    EXPECT_EQ(pixel4(h.out, 1, 0, 0), Bytes(4, 255));
}

TEST(BmHdrMerge, ExtremesAreTheLuminanceOfTheMergedColours) {
    // Luminance weighs red 0.2, green 0.7 and blue 0.1. A bright green pixel
    // has the most of it, a dim blue one the least (with green and blue
    // weighed the other way round, the blue pixel would be the brightest and
    // grey the darkest). Row 0: black, saturated, blue; row 1: grey, green.
    const float light[2][3][3] = {{{0, 0, 0}, {9, 9, 9}, {0.01f, 0.005f, 0.12f}},
                                  {{0.05f, 0.05f, 0.05f}, {0.01f, 0.15f, 0.02f}, {0.05f, 0.05f, 0.05f}}};
    const std::vector<float> ev = {1.0f, 4.0f};
    const int width = 3, height = 2;
    Bytes stack;
    for (float e : ev)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (float l : light[y][x]) stack.push_back(vztest::exposeSample(l, e));
    const auto greyOf = [](const Bytes &out, int w, int x, int y) {
        const Bytes p = pixel4(out, w, x, y);
        EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << x << "," << y;
        return static_cast<float>(vztest::rgbeValue(p[0], p[3]));
    };

    // In memory: one merge of the whole image.
    Merged m = merge(1, 1, 2, width, height, stack.data(), ev);
    ASSERT_EQ(m.status, height);
    const float blue = decodedY(m.out, width, 2, 0), green = decodedY(m.out, width, 1, 1);
    const float grey = decodedY(m.out, width, 0, 1);
    ASSERT_LT(blue, grey);
    ASSERT_GT(green, grey);
    EXPECT_NEAR(m.stats[1] / 256, green, green / 100);
    EXPECT_NEAR(m.stats[0] / 256, blue, blue / 100);
    EXPECT_NEAR(greyOf(m.out, width, 1, 0), green, green / 100);  // saturated
    EXPECT_NEAR(greyOf(m.out, width, 0, 0), blue, blue / 100);    // black

    // Strip by strip: each row merged alone reports its own extremes and
    // leaves its black and saturated pixels marked.
    for (int y = 0; y < height; ++y) {
        SCOPED_TRACE(y);
        Bytes strip;
        for (size_t k = 0; k < ev.size(); ++k) {
            const auto first = stack.begin() + static_cast<long>((k * height + y) * width * 3);
            strip.insert(strip.end(), first, first + width * 3);
        }
        Merged s = merge(1, 2, 2, width, 1, strip.data(), ev);
        ASSERT_EQ(s.status, 1);
        const float most = y == 0 ? blue : green, least = y == 0 ? blue : grey;
        EXPECT_NEAR(s.stats[1] / 256, most, most / 100);
        EXPECT_NEAR(s.stats[0] / 256, least, least / 100);
        if (y == 0) {
            EXPECT_EQ(pixel4(s.out, width, 0, 0), Bytes(4, 0));
            EXPECT_EQ(pixel4(s.out, width, 1, 0), Bytes(4, 255));
        }
    }
}

TEST(BmHdrMerge, AllBlackBracketStaysBlack) {
    const Bytes stack(2 * 4 * 3, 0);
    Merged m = merge(1, 1, 2, 4, 1, stack.data(), {1.0f, 4.0f});
    ASSERT_EQ(m.status, 1);
    EXPECT_EQ(m.out, Bytes(16, 0));
    EXPECT_EQ(m.stats[1], 0.0f);
    EXPECT_EQ(m.stats[2], 0.0f);
}

TEST(BmHdrMerge, ClippedWhiteWithNothingMeasuredStaysTheBrightestLight) {
    // Every pixel clipped white, or white and black only: no pixel gives a
    // luminance, and white must still come out as the most light the
    // bracket can tell (white of the darkest source), not as black.
    struct Case {
        const char *name;
        std::vector<int> values;  // per pixel, the same in both sources
        int count;
        std::vector<float> ev;
    };
    const Case cases[] = {
            {"all white, two sources", {255, 255, 255}, 2, {2.0f, 8.0f}},
            {"white and black, two sources", {255, 0, 255}, 2, {2.0f, 8.0f}},
            {"all white, one source", {255, 255, 255}, 1, {5.0f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int width = static_cast<int>(c.values.size());
        Bytes stack;
        for (int k = 0; k < c.count; ++k) {
            const Bytes row = greyRow(c.values);
            stack.insert(stack.end(), row.begin(), row.end());
        }
        Merged m = merge(1, 1, c.count, width, 1, stack.data(), c.ev);
        ASSERT_EQ(m.status, 1);
        const float white = m.curve[255] / (c.count == 1 ? 1.0f : c.ev[0]);
        for (int x = 0; x < width; ++x) {
            if (c.values[x] == 0) {
                EXPECT_EQ(pixel4(m.out, width, x, 0), Bytes(4, 0));
            } else {
                EXPECT_NEAR(decodedY(m.out, width, x, 0), white, white / 64);
            }
        }
        EXPECT_NEAR(m.stats[1], white * 256, white * 4);
    }
}

TEST(BmHdrMerge, SourceWithoutUsableExposureIsLeftOut) {
    Bytes stack = greyRow({90});
    const Bytes other = greyRow({180});
    stack.insert(stack.end(), other.begin(), other.end());
    Merged m = merge(1, 1, 2, 1, 1, stack.data(), {0.0f, 2.0f});
    ASSERT_EQ(m.status, 1);
    const float expected = m.curve[180] / 2.0f;
    EXPECT_NEAR(decodedY(m.out, 1, 0, 0), expected, expected / 64);
    EXPECT_TRUE(std::isfinite(m.stats[2]));
}

TEST(BmHdrMerge, HeightZeroAndBadDepth) {
    const Bytes src = greyRow({1});
    Merged m = merge(1, 1, 1, 1, 0, src.data(), {1.0f});
    EXPECT_EQ(m.status, 0);
    EXPECT_EQ(m.stats[0], 1e9f * 256.0f);
    EXPECT_EQ(m.stats[1], 0.0f);
    EXPECT_EQ(m.stats[2], 0.0f);
    Merged d = merge(1, 1, 1, 1, 1, src.data(), {1.0f}, -1.0f, 12);
    EXPECT_EQ(d.status, -5);
}

TEST(BmHdrMerge, EstimatesExposuresWhenAskedTo) {
    // Three flat frames of rising brightness, spacing 2: exposures 1/4, 1, 4.
    Bytes stack;
    for (int v : {40, 120, 230}) {
        const Bytes f(8 * 8 * 3, static_cast<unsigned char>(v));
        stack.insert(stack.end(), f.begin(), f.end());
    }
    Merged m = merge(1, 1, 3, 8, 8, stack.data(), {9.0f, 9.0f, 9.0f}, 2.0f);
    EXPECT_EQ(m.ev, (std::vector<float>{0.25f, 1.0f, 4.0f}));
    Merged kept = merge(1, 1, 3, 8, 8, stack.data(), {9.0f, 9.0f, 9.0f}, -0.5f);
    EXPECT_EQ(kept.ev, (std::vector<float>{9.0f, 9.0f, 9.0f}));
}

std::mutex gProgressLock;
std::vector<float> gProgress;
void recordProgress(float fraction, int *cancel) {
    std::lock_guard<std::mutex> lock(gProgressLock);
    gProgress.push_back(fraction);
    *cancel = 1;  // ignored by the merge
}

TEST(BmHdrMerge, ProgressEveryHeightOverSixteenRowsFromRowFifty) {
    for (int workers : {1, 4}) {
        const Bytes tall(816 * 3, 128);
        gProgress.clear();
        Merged m = merge(workers, 1, 1, 1, 815, tall.data(), {1.0f}, -1.0f, 8, 0, 2.2f, recordProgress);
        EXPECT_EQ(m.status, 815);
        EXPECT_TRUE(gProgress.empty());
        gProgress.clear();
        m = merge(workers, 1, 1, 1, 816, tall.data(), {1.0f}, -1.0f, 8, 0, 2.2f, recordProgress);
        EXPECT_EQ(m.status, 816);
        std::set<float> got(gProgress.begin(), gProgress.end());
        std::set<float> want;
        for (int r = 50; r < 816; r += 51) want.insert(static_cast<float>(r) / 816.0f);
        EXPECT_EQ(got, want);
        EXPECT_EQ(gProgress.size(), 16u);
    }
}

TEST(BmHdrMerge, WorkerCountDoesNotChangeTheBytes) {
    const int w = 97, h = 61;
    std::mt19937 rng(7);
    for (int bps : {8, 16}) {
        std::vector<uint16_t> s16(3 * static_cast<size_t>(w) * h * 3);
        Bytes s8(s16.size());
        for (size_t i = 0; i < s16.size(); ++i) {
            s16[i] = static_cast<uint16_t>(rng());
            s8[i] = static_cast<unsigned char>(s16[i] >> 8);
        }
        const void *stack = bps == 8 ? static_cast<const void *>(s8.data()) : s16.data();
        for (float spacing : {-1.0f, 0.0f, 1.5f}) {
            Merged one = merge(1, 1, 3, w, h, stack, {0.5f, 1.0f, 2.0f}, spacing, bps);
            for (int workers : {2, 8, 200}) {
                Merged many = merge(workers, 1, 3, w, h, stack, {0.5f, 1.0f, 2.0f}, spacing, bps);
                EXPECT_EQ(many.status, h);
                EXPECT_EQ(many.out, one.out) << workers << " workers, " << bps << " bits";
                EXPECT_EQ(std::vector<float>(many.stats, many.stats + 3), std::vector<float>(one.stats, one.stats + 3));
                EXPECT_EQ(many.ev, one.ev);
            }
        }
    }
}

// A known linear scene: radiance rising exponentially from 2^-10 to 2^2
// along x, tinted, exposed at -2, 0 and +2 EV through the inverse of a 2.2
// response and quantised to 8 bits.
TEST(BmHdrMerge, RecoversTheRelativeRadianceOfASyntheticBracket) {
    const int w = 600, h = 4;
    const float tint[3] = {1.0f, 0.8f, 0.55f};
    auto radiance = [&](int x) { return std::exp2(-10.0f + 12.0f * x / (w - 1)); };
    const float evs[3] = {0.25f, 1.0f, 4.0f};
    Bytes stack;
    for (float ev : evs)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    const double lin = std::min(1.0, static_cast<double>(radiance(x) * tint[c] * ev));
                    const long v = std::lround(256.0 * std::pow(lin, 1.0 / 2.2));
                    stack.push_back(static_cast<unsigned char>(std::min(255L, v)));
                }

    for (float spacing : {-1.0f, 2.0f}) {
        Merged m = merge(8, 1, 3, w, h, stack.data(), {0.25f, 1.0f, 4.0f}, spacing);
        ASSERT_EQ(m.status, h);
        EXPECT_EQ(m.ev, (std::vector<float>{0.25f, 1.0f, 4.0f}));
        // The bracket covers 2^-7 (the bright frame's shadows) to 2^1.5 (the
        // dark frame's highlights) within a few percent.
        double worst = 0;
        std::vector<double> errs;
        for (int x = 0; x < w; ++x) {
            const float L = radiance(x);
            if (L < std::exp2(-7.0f) || L > std::exp2(1.5f)) continue;
            for (int y = 0; y < h; ++y) {
                float rgb[3];
                vztest::decodePlanarRgbe(m.out.data() + static_cast<size_t>(y) * 4 * w, w, x, rgb);
                for (int c = 0; c < 3; ++c) {
                    const double e = std::fabs(rgb[c] / (L * tint[c]) - 1.0);
                    worst = std::max(worst, e);
                    errs.push_back(e);
                }
            }
        }
        std::sort(errs.begin(), errs.end());
        EXPECT_LT(worst, 0.05) << "spacing " << spacing;
        EXPECT_LT(errs[errs.size() / 2], 0.015) << "spacing " << spacing;
    }
}

TEST(BmHdrMerge, RecoversTheGroundTruthOfARealBracket) {
    VZ_REQUIRE_SHARED_TESTDATA();
    const std::string dir = vztest::sharedTestData() + "/brackets/exr-desk-5/";
    int gw = 0, gh = 0;
    std::vector<float> truth;
    ASSERT_TRUE(vztest::readExrRgb(dir + "ground_truth.exr", gw, gh, truth)) << dir;
    // Exposure times 1/960 .. 1/3.75 s relative to 1/60 s.
    const float inverseTimes[5] = {960.0f, 240.0f, 60.0f, 15.0f, 3.75f};
    std::vector<uint16_t> stack;
    std::vector<float> ev;
    for (int i = 0; i < 5; ++i) {
        int w = 0, h = 0;
        std::vector<uint16_t> frame;
        ASSERT_TRUE(vztest::readTiffRgb16(dir + "desk_" + std::to_string(i + 1) + ".tif", w, h, frame));
        ASSERT_EQ(w, gw);
        ASSERT_EQ(h, gh);
        stack.insert(stack.end(), frame.begin(), frame.end());
        ev.push_back(60.0f / inverseTimes[i]);
    }
    Merged m = merge(8, 1, 5, gw, gh, stack.data(), ev, -1.0f, 16);
    ASSERT_EQ(m.status, gh);
    Merged one = merge(1, 1, 5, gw, gh, stack.data(), ev, -1.0f, 16);
    EXPECT_EQ(one.out, m.out);

    // Compare luminance where the bracket has a well-exposed frame, up to
    // one scale factor (only relative radiance is recovered). The frames are
    // sRGB-encoded while the merge assumes a 2.2 power, so the tolerance
    // leaves room for that difference.
    std::vector<double> ratios;
    for (int y = 0; y < gh; ++y)
        for (int x = 0; x < gw; ++x) {
            const float *g = &truth[(static_cast<size_t>(y) * gw + x) * 3];
            const double Y = 0.2 * g[0] + 0.7 * g[1] + 0.1 * g[2];
            if (!(Y > 0.005 && Y < 8.0)) continue;
            ratios.push_back(decodedY(m.out, gw, x, y) / Y);
        }
    ASSERT_GT(ratios.size(), static_cast<size_t>(gw) * gh / 4);
    std::vector<double> sorted = ratios;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double scale = sorted[sorted.size() / 2];
    EXPECT_NEAR(scale, 1.0, 0.1);
    std::vector<double> errs;
    for (double r : ratios) errs.push_back(std::fabs(r / scale - 1.0));
    std::sort(errs.begin(), errs.end());
    const double median = errs[errs.size() / 2], p90 = errs[errs.size() * 9 / 10];
    std::printf("real bracket: %zu pixels, scale %.4f, median error %.4f, 90th percentile %.4f\n", errs.size(), scale,
                median, p90);
    EXPECT_LT(median, 0.03);
    EXPECT_LT(p90, 0.08);
}

TEST(TrcFromProfile, GammaOfTheFirstTrcTag) {
    // 64-byte profile: size, a tag "rTRC" at 20 pointing to a curve at 40.
    Bytes p(64, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) p[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
    };
    put32(0, 64);
    p[20] = 'r', p[21] = 'T', p[22] = 'R', p[23] = 'C';
    put32(24, 40);
    put32(48, 1);
    p[52] = 0x02, p[53] = 0x33;
    float gamma = 0;
    EXPECT_EQ(trc_from_profile(p.data(), 64, &gamma), 21);
    EXPECT_FLOAT_EQ(gamma, 2.19921875f);

    put32(48, 256);  // a table, not a gamma
    EXPECT_EQ(trc_from_profile(p.data(), 64, &gamma), 21);
    EXPECT_FLOAT_EQ(gamma, 2.2f);

    put32(24, 60);  // data offset runs past the end
    gamma = 0;
    EXPECT_EQ(trc_from_profile(p.data(), 64, &gamma), 21);
    EXPECT_FLOAT_EQ(gamma, 2.2f);

    gamma = 5;
    EXPECT_EQ(trc_from_profile(p.data(), 63, &gamma), -64);  // declared size differs
    EXPECT_EQ(gamma, 5.0f);

    Bytes none(40, 0);
    none[3] = 40;
    EXPECT_EQ(trc_from_profile(none.data(), 40, &gamma), 28);
    EXPECT_FLOAT_EQ(gamma, 2.2f);
    Bytes tiny(12, 0);
    tiny[3] = 12;
    EXPECT_EQ(trc_from_profile(tiny.data(), 12, &gamma), 0);
    EXPECT_EQ(trc_from_profile(tiny.data(), 3, &gamma), -1);
}

// A version-4 profile's curve is read whatever its tag type, as the same
// curve reads in an earlier version: a power as that power, exactly
// (colord's and every editor's parametric curves, which the scan for a
// one-entry curve reads as 2.2), any other curve as 2.2, a table that keeps
// close to another power included. Earlier versions read as before.
TEST(TrcFromProfile, VersionFourCurves) {
    std::vector<double> cube(256);
    for (size_t i = 0; i < cube.size(); ++i) cube[i] = std::pow(i / 255.0, 3.0);
    const struct {
        const char *what;
        vztest::IccCurve curve;
        double version;
        float gamma;
    } cases[] = {
            {"a power of 1.8", vztest::gammaCurve(1.8), 4.3, 1.8f},
            {"a power of 1.0", vztest::gammaCurve(1.0), 4.3, 1.0f},
            {"sRGB's curve", vztest::srgbCurve(), 4.3, 2.2f},
            {"a table of a power of 3", {0, cube}, 4.3, 2.2f},
            // Version 2 holds the power in 8 fractional bits; a table is 2.2.
            {"version 2, a power of 1.8", vztest::gammaCurve(1.8), 2.1, 1.796875f},
            {"version 2, sRGB's curve", vztest::srgbCurve(), 2.1, 2.2f},
            {"version 2, a table of a power of 3", {0, cube}, 2.1, 2.2f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes p = vztest::matrixProfile(vztest::kProPhotoXy, c.curve, c.version, "test");
        ASSERT_GT(p.size(), 132u);
        float gamma = 0.0f;
        EXPECT_GT(trc_from_profile(p.data(), int(p.size()), &gamma), 0);
        EXPECT_NEAR(gamma, c.gamma, 2e-3f);
    }
}

// colord's profiles, as editors embed them: ProPhoto RGB's power of 1.8 and
// Adobe RGB's of 563/256 in parametric tags, sRGB's curve with its toe, and
// Rec. 709's as a table, both 2.2 as their version-2 forms read.
TEST(TrcFromProfile, RealVersionFourProfiles) {
    VZ_REQUIRE_SHARED_TESTDATA();
    const struct {
        const char *file;
        float gamma;
    } cases[] = {
            {"ProPhotoRGB.icc", 1.8f},
            {"AdobeRGB1998.icc", 2.19921875f},
            {"sRGB.icc", 2.2f},
            {"Rec709.icc", 2.2f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes p = vztest::readFileBytes(vztest::sharedTestData() + "/icc/v4/" + c.file);
        ASSERT_FALSE(p.empty());
        float gamma = 0.0f;
        EXPECT_GT(trc_from_profile(p.data(), int(p.size()), &gamma), 0);
        EXPECT_NEAR(gamma, c.gamma, 1e-5f);
    }
}

TEST(ResponseHelpers, GenCourbeMoyImageMidIm) {
    std::vector<float> t(256);
    EXPECT_EQ(gen_courbe(2200, t.data(), 1.0f), 256);
    EXPECT_FLOAT_EQ(t[255], static_cast<float>(std::pow(255.0, 2.2)));
    EXPECT_EQ(t[0], 1.0f);
    EXPECT_EQ(t[1], 1.0f);

    Bytes img(100 * 100 * 3, 90);
    EXPECT_EQ(moy_image(100, 100, 300, 3, 8, img.data()), 90);
    std::vector<uint16_t> img16(10 * 10, 0x4100);
    EXPECT_EQ(moy_image(10, 10, 10, 1, 16, img16.data()), 0x41);
    EXPECT_EQ(moy_image(100, 100, 300, 3, 12, img.data()), 0);

    const int values[5] = {30, 200, 255, 120, 200};
    // Ranked below 255: 200 (index 1), 120, 30 -> position 2 is index 0.
    EXPECT_EQ(mid_im(5, values), 0);
    const int two[2] = {10, 20};
    EXPECT_EQ(mid_im(2, two), 0);
}

TEST(CalcCourbe, EstimatesTheExponentOfAPowerBracket) {
    // A grey ramp seen at two exposures one stop apart through luma = 255 *
    // (L * ev)^(1/2.0): the estimate should come out near 2.
    const int w = 100, h = 100;
    Bytes stack;
    for (float ev : {1.0f, 2.0f})
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double L = 0.1 + 0.35 * (x + y * w) / (w * h);
                const long v = std::lround(255.0 * std::sqrt(std::min(1.0, L * ev)));
                stack.insert(stack.end(), 3, static_cast<unsigned char>(v));
            }
    const float ev[2] = {1.0f, 2.0f};
    std::vector<float> curve(256, -1.0f);
    const int e = calc_courbe(2, w, h, 8, 3, ev, stack.data(), curve.data());
    EXPECT_NEAR(e, 2000, 150);
    EXPECT_EQ(curve[1], 1.0f);
    EXPECT_GT(curve[2], 0.0f);

    // No usable grid position: black frames.
    const Bytes black(2 * 10 * 10 * 3, 0);
    EXPECT_EQ(calc_courbe(2, 10, 10, 8, 3, ev, black.data(), curve.data()), -1);
}

}  // namespace
