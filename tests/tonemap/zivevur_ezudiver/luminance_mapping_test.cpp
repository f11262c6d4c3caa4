/*
 * Checks the last stage, which turns a solved luminance field into output pixels. tm30 first
 * stretches the field between a black and a white point found from a histogram; calc_tm3 then
 * combines that kind of field with the RGBE scene, the settings and the statistics. The mapping
 * tests share one synthetic scene from mappingScene and run it through mapIt, so that band counts,
 * pixel layouts, column ranges and file input can be compared byte for byte. Smaller tests pin the
 * curve and setting helpers to worked numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "adjust/adjust.h"
#include "rgbe_fixture.h"
#include "scratch_dir.h"
#include "tonemap/tonemap.h"
#include "tonemap/zivevur_ezudiver/shared_internals.h"
#include "tonemap/zivevur_ezudiver/zivevur_ezudiver.h"

namespace {

// Each row is x0, y0, x1, y1. The cubic must pass through both points, and its derivative 3 a3 x^2
// + 2 a2 x + a1 must vanish at x0, also when x1 lies to the left of x0 or on the same side of
// zero.
TEST(Cubic, ThroughBothPointsFlatAtTheFirst) {
    const float pts[][4] = {{0, 1, 2, 0.5f}, {-3, 0, -1, 0.25f}, {1.5f, 0.2f, 4, -0.1f}};
    for (auto &p : pts) {
        float a3, a2, a1, a0;
        coeffPoly3(&a3, &a2, &a1, &a0, p[0], p[1], p[2], p[3]);
        auto f = [&](float x) { return ((a3 * x + a2) * x + a1) * x + a0; };
        EXPECT_NEAR(p[1], f(p[0]), 1e-4f);
        EXPECT_NEAR(p[3], f(p[2]), 1e-4f);
        EXPECT_NEAR(0.0f, 3 * a3 * p[0] * p[0] + 2 * a2 * p[0] + a1, 1e-4f);
    }
    float a3 = 1, a2 = 1, a1 = 1, a0 = 1;
    // Both points share x = 2, so no cubic exists. The coefficients start at 1, so zeros show they
    // were overwritten rather than left alone.
    coeffPoly3(&a3, &a2, &a1, &a0, 2, 1, 2, 3);
    EXPECT_EQ(0.0f, a3);
    EXPECT_EQ(0.0f, a0);
}

// Both row strides are 3 * w, so rows are packed without padding. Callers that need another output
// layout set outLayout afterwards.
dimParam dims(int w, int h, int bits = 8) { return {w, h, 3, 32, bits, 3 * w, 3 * w, 0, 0, 0}; }

TEST(Normalise, ZeroAndConstantLuminance) {
    float s[60] = {};
    s[3] = 0.25f;
    float stats[7] = {};
    std::vector<float> zero(100, 0.0f);
    EXPECT_EQ(-5, tm30(s, stats, zero.data(), dims(10, 10)));

    const float v = 0.8f;
    std::vector<float> flat(100, v);
    EXPECT_EQ(10, tm30(s, stats, flat.data(), dims(10, 10)));
    // For a constant 0.8 the white point lands just below the value, at 0.8 * 32767 / 32767.5 =
    // 0.799988. The output is therefore about 1.000015, slightly above 1, and has to stay there.
    const float white = static_cast<float>(32767.0 / (32767.5 / v));
    EXPECT_LT(white, v);
    EXPECT_FLOAT_EQ(v / white, flat[0]);  // black point 0, no upper clamp

    // Values above 5 are clipped to 5 first.
    std::vector<float> high(100);
    // The ramp ends at 0.1 + 0.04 * 97 = 3.98, below the limit. The 9 is cut to 5, so the last two
    // pixels come out equal, and they lie above the white point and so above 1.
    for (int i = 0; i < 98; ++i) high[i] = 0.1f + 0.04f * i;
    high[98] = 5.0f;
    high[99] = 9.0f;
    EXPECT_EQ(10, tm30(s, stats, high.data(), dims(10, 10)));
    EXPECT_EQ(high[98], high[99]);
    EXPECT_GT(high[98], 1.0f);
}

// With WhiteClip 0.25 and BlackClip 0 the black point is the minimum and
// the white bin the highest j whose bins 0 .. j with bin 65535 hold at most
// 99.75 % of the pixels.
TEST(Normalise, WhiteAndBlackPoints) {
    const int n = 4000;
    std::vector<float> lum(n);
    // A cubic ramp from 0.5 to 2 crowds the pixels near the dark end, so bins hold uneven counts
    // and the white point can't be guessed from the range alone.
    for (int i = 0; i < n; ++i) lum[i] = 0.5f + 1.5f * std::pow(static_cast<float>(i) / (n - 1), 3.0f);
    float s[60] = {};
    s[3] = 0.25f;
    std::vector<float> out(lum);
    float stats[7] = {};
    ASSERT_EQ(1, tm30(s, stats, out.data(), dims(n, 1)));
    const double lo = 0.5, scale = 65535.0 / (2.0 - 0.5);
    std::vector<int> hist(65536, 0);
    for (float v : lum) {
        // Adding 0.5 rounds to the nearest bin. The maximum 2.0 would reach 65535.5, so the top
        // bin catches everything from 65535 up.
        const double t = (v - lo) * scale + 0.5;
        ++hist[t < 65535 ? static_cast<int>(t) : 65535];
    }
    // 99.7499 % of 4000 pixels is 3989.996, so at most 3989 pixels may remain counted and at least
    // 11 must be dropped from the bright end.
    const float t = static_cast<float>((100.0 - (0.25 + 0.0001)) * 0.01) * static_cast<float>(n);
    int j = 65534;
    // The top bin is added once and not removed again: the scan starts at 65534 and subtracts bins
    // downwards until the count fits the limit. j then names the highest bin still counted.
    int64_t below = hist[65535];
    for (int b = 0; b <= 65534; ++b) below += hist[b];
    while (j >= 0 && static_cast<float>(below) > t) below -= hist[j--];
    const double W = j / scale + lo;
    // The bin is turned back into a luminance W, and a pixel must equal its position between 0.5
    // and W. Every 97th pixel is enough to sample the whole ramp.
    for (int i = 0; i < n; i += 97) EXPECT_NEAR((lum[i] - 0.5) / (W - 0.5), out[i], 1e-4) << i;
    EXPECT_EQ(0.0f, out[0]);
}

TEST(MappingSettings, SaturationCurveAndWeight) {
    struct Sat {
        float setting, base, exponent;
    };
    // From 11 up the base is the setting / 100, but 10 gives 1.0, so the base jumps between 10 and
    // 11. The exponent is 0.45 up to 46 and has risen to 0.46 at 60.
    for (const Sat c : {Sat{46, 0.46f, 0.45f}, Sat{10, 1.0f, 0.45f}, Sat{11, 0.11f, 0.45f}, Sat{60, 0.6f, 0.46f}}) {
        EXPECT_FLOAT_EQ(c.base, zivevur_ezudiver_detail::mappingSaturation(c.setting)) << c.setting;
        EXPECT_FLOAT_EQ(c.exponent, zivevur_ezudiver_detail::mappingCurveExponent(c.setting)) << c.setting;
    }
    struct Weight {
        int type;
        float strength, w;
    };
    // For type 0 the weights fit 0.9 * (1 - strength / 100) with the bracket held at 0.99:
    // strength 70 gives 0.9 * 0.3 = 0.27, strength 0 gives 0.9 * 0.99 = 0.891, and 100 gives 0.
    for (const Weight c : {Weight{0, 100, 0.0f}, Weight{10, 100, 0.0f}, Weight{0, 70, 0.27f}, Weight{0, 0, 0.891f},
                           Weight{1, 100, 0.14994f}, Weight{2, 20, 0.608f}, Weight{5, 50, 0.0f}})
        EXPECT_NEAR(c.w, zivevur_ezudiver_detail::mappingCurveWeight(c.type, c.strength), 1e-5f) << c.type << " " << c.strength;
    float s[60] = {};
    int c0, c1;
    s[56] = 100;
    s[57] = 200;
    zivevur_ezudiver_detail::mappingColumns(s, 300, &c0, &c1);
    EXPECT_EQ(100, c0);
    EXPECT_EQ(200, c1);
    s[56] = 299;  // not below width - 1
    s[57] = 300;  // not below width
    // A start of 299 leaves no valid range in a width of 300, and the fallback is the whole image,
    // 0 to 300. The end column is exclusive, as the split test further down shows.
    zivevur_ezudiver_detail::mappingColumns(s, 300, &c0, &c1);
    EXPECT_EQ(0, c0);
    EXPECT_EQ(300, c1);
}

// The inputs of one calc_tm3 call, kept together so that a test can repeat the call with other
// settings on the same data.
struct Mapping {
    int w, h;
    std::vector<uint8_t> rgbe;
    std::vector<float> lum;
    float stats[7];
    float table[256];
};

// A colourful scene with a smooth solved luminance, statistics as stage 1
// would leave them.
Mapping mappingScene(int w, int h, bool grey) {
    Mapping m{w, h, {}, std::vector<float>(static_cast<size_t>(w) * h), {}, {}};
    exp_lut(m.table, -8);
    // Luminance climbs about nine stops from left to right with a ripple down the rows. In colour,
    // red and blue are patterned fractions of green; in grey the three channels are equal.
    m.rgbe = vztest::makeRgbe(w, h, [&](int x, int y, float *c) {
        const float l = std::exp2(-4.0f + 9.0f * x / w + std::sin(y * 0.3f));
        c[0] = l * (grey ? 1.0f : 0.3f + 0.7f * ((x * 7 + y) % 5) / 4.0f);
        c[1] = l;
        c[2] = l * (grey ? 1.0f : 0.2f + 0.8f * ((x + y * 3) % 7) / 6.0f);
    });
    // The solved field depends on the column alone, rising from 0.2 towards 0.8.
    for (int i = 0; i < w * h; ++i) m.lum[static_cast<size_t>(i)] = 0.2f + 0.6f * static_cast<float>((i % w)) / w;
    // Entries 0 to 2 are luminances, with 2000 as the maximum and 0.01 as the minimum; entries 3
    // to 6 are logarithms in the order enhancerPercentiles writes them.
    const float st[7] = {0.5f, 2000.0f, 0.01f, -0.5f, -2.0f, 1.5f, 2.5f};
    std::memcpy(m.stats, st, sizeof st);
    return m;
}

// Maps the scene in memory and returns the raw output bytes. The luminance is copied first because
// calc_tm3 takes it through a writable pointer and the same Mapping is used for several runs.
std::vector<uint8_t> mapIt(const Mapping &m, const float *s, int threads, int layout = 0, int bits = 8) {
    dimParam d = dims(m.w, m.h, bits);
    d.outLayout = layout;
    optimParam o = {threads, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    std::vector<float> lum(m.lum);
    // The fill value 7 marks bytes the mapping did not write, which the column test relies on.
    std::vector<uint8_t> out(static_cast<size_t>(m.w) * m.h * 3 * (bits / 8), 7);
    const int r = calc_tm3(0, s, nullptr, m.stats, m.table, nullptr, d, o, nullptr, 0, nullptr, m.rgbe.data(),
                           lum.data(), out.data());
    EXPECT_GE(r, 0);
    return out;
}

TEST(FinalMapping, GreyStaysGreyAndColumnsOfTheSplit) {
    float s[60] = {};
    tmParam def;
    tmparam_default(1, 0, &def);
    std::memcpy(s, def.v, sizeof s);
    const Mapping grey = mappingScene(120, 9, true);
    const auto g = mapIt(grey, s, 1);
    for (size_t i = 0; i < g.size(); i += 3) {
        EXPECT_EQ(g[i], g[i + 1]) << i;
        EXPECT_EQ(g[i], g[i + 2]) << i;
    }
    const Mapping colour = mappingScene(300, 9, false);
    const auto full = mapIt(colour, s, 1);
    // Set after the full run, so only the second run is limited. Columns 100 to 199 must match the
    // full picture, which means the limit may not shift the colours, and the other columns keep
    // their fill value.
    s[56] = 100;
    s[57] = 200;
    const auto part = mapIt(colour, s, 1);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 300; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t i = (static_cast<size_t>(y) * 300 + x) * 3 + c;
                if (x >= 100 && x < 200)
                    EXPECT_EQ(full[i], part[i]);
                else
                    EXPECT_EQ(7, part[i]);
            }
}

TEST(FinalMapping, BandsAndPlanes) {
    float s[60] = {};
    tmParam def;
    tmparam_default(1, 0, &def);
    std::memcpy(s, def.v, sizeof s);
    // Optional corrections are switched on so that the band and layout comparisons cover them too.
    s[12] = 3.0f;   // a colour temperature
    s[13] = 4.0f;   // highlight saturation
    s[11] = 20.0f;  // shadow clipping
    const Mapping m = mappingScene(64, 100, false);
    const auto serial = mapIt(m, s, 1);
    EXPECT_EQ(serial, mapIt(m, s, 3));  // bands of 33, 33 and 34 rows
    const auto planes = mapIt(m, s, 1, 3);
    EXPECT_EQ(planes, mapIt(m, s, 4, 3));
    const size_t n = 64 * 100;
    // Interleaved sample 3 * i + c must reappear at position i of plane c, each plane holding n =
    // 6400 samples.
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(serial[3 * i + c], planes[c * n + i]) << i;

    dimParam d = dims(64, 100);
    optimParam o = {3, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    std::vector<float> lum(m.lum);
    std::vector<uint8_t> out(n * 3);
    // With three workers the return value is 34, the rows of the last band, not the full height of
    // 100.
    EXPECT_EQ(34, calc_tm3(0, s, nullptr, m.stats, m.table, nullptr, d, o, nullptr, 0, nullptr, m.rgbe.data(),
                           lum.data(), out.data()));
}

// Out of core the input rows come from the staging file and the solved
// luminance from inside the output buffer; the result is the same.
TEST(FinalMapping, OutOfCoreAsInMemory) {
    float s[60] = {};
    tmParam def;
    tmparam_default(1, 0, &def);
    std::memcpy(s, def.v, sizeof s);
    const Mapping m = mappingScene(50, 30, false);
    const auto mem = mapIt(m, s, 1, 0, 16);
    vztest::ScratchDir dir;
    const std::string stage = dir.file("stage");
    ASSERT_TRUE(vztest::writeFileBytes(stage, m.rgbe));
    const size_t n = 50 * 30;
    std::vector<uint8_t> buf(6 * n);
    // The output takes 6 bytes a pixel and the luminance 4, so the field sits in the last 4 * n
    // bytes. Writing front to back, i finished pixels end at 6 * i and the next unread value
    // starts at 2 * n + 4 * i. The first doesn't pass the second while i is at most n, so no value
    // is overwritten before it is used.
    std::memcpy(buf.data() + 2 * n, m.lum.data(), 4 * n);
    dimParam d = dims(50, 30, 16);
    optimParam o = {0, 1, 0, nullptr, stage.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(30, calc_tm3(0, s, nullptr, m.stats, m.table, nullptr, d, o, nullptr, 0, nullptr, nullptr,
                           reinterpret_cast<float *>(buf.data() + 2 * n), buf.data()));
    EXPECT_EQ(mem, buf);

    // Only 12 of the 30 rows are in the file, so rows 0 to 11 read well and row 12 fails. The code
    // -312 carries that row as -300 - 12.
    std::vector<uint8_t> shortRows(m.rgbe.begin(), m.rgbe.begin() + 4 * 50 * 12);
    ASSERT_TRUE(vztest::writeFileBytes(stage, shortRows));
    // The first run wrote its pixels over the luminance, so it has to be put back before the
    // second.
    std::memcpy(buf.data() + 2 * n, m.lum.data(), 4 * n);
    testing::internal::CaptureStdout();
    EXPECT_EQ(-312, calc_tm3(0, s, nullptr, m.stats, m.table, nullptr, d, o, nullptr, 0, nullptr, nullptr,
                             reinterpret_cast<float *>(buf.data() + 2 * n), buf.data()));
    EXPECT_EQ("tm3 could not read from input file at 12  - returned  0  instead of 4\n",
              testing::internal::GetCapturedStdout());
}

}  // namespace

namespace {

TEST(Normalise, WorkersGiveTheSameResult) {
    std::vector<float> lum(700 * 500);
    // Values reach e^2 = 7.4, and every 97th pixel gets 9 more, so the cut at 5 is exercised in
    // all bands.
    for (size_t i = 0; i < lum.size(); ++i) lum[i] = std::exp(std::sin(i * 0.001f) * 2.0f) + (i % 97 == 0 ? 9.0f : 0.0f);
    float s[60] = {};
    s[3] = 0.25f;
    s[4] = 0.5f;
    float stats[7] = {};
    std::vector<float> one(lum), many(lum);
    dimParam d = {700, 500, 3, 32, 8, 2100, 2100, 0, 0, 0};
    ASSERT_EQ(500, tm30(s, stats, one.data(), d));
    // The same work with an explicit worker count of 5; the result has to equal the tm30 run
    // exactly.
    ASSERT_EQ(500, zivevur_ezudiver_detail::normaliseLuminance(s, stats, many.data(), d, 5));
    EXPECT_EQ(one, many);
}

}  // namespace

namespace {

// With a record map, a pixel whose map entry picks an extra record is
// mapped through it (weight 255: that record alone); entries with weight 0
// or record 255 keep the first record.
TEST(FinalMapping, RecordMapPicksExtraRecords) {
    // Two records of 60 settings lie back to back: the first is the base, and the one at offset 60
    // is the extra record.
    std::vector<float> s(120, 0.0f);
    tmParam def;
    tmparam_default(1, 0, &def);
    std::memcpy(s.data(), def.v, sizeof def.v);
    s[55] = 1.0f;
    std::memcpy(s.data() + 60, def.v, sizeof def.v);
    s[60 + 2] = 90.0f;  // the extra record saturates strongly
    const Mapping m = mappingScene(8, 4, false);
    std::vector<uint8_t> map(8 * 4 * 2, 0);
    // A map entry is a weight byte and a record byte, and here they repeat every four columns:
    // column 1 takes extra record 0 fully, column 2 blends it at 128, column 0 has weight 0, and
    // column 3 has weight 0 with record 255.
    for (int i = 0; i < 8 * 4; ++i) {
        map[2 * i] = i % 4 == 1 ? 255 : (i % 4 == 2 ? 128 : 0);
        map[2 * i + 1] = i % 4 == 3 ? 255 : 0;
    }
    dimParam d = dims(8, 4);
    optimParam o = {1, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    std::vector<float> lum(m.lum);
    std::vector<uint8_t> with(8 * 4 * 3), without(8 * 4 * 3);
    ASSERT_EQ(4, calc_tm3(0, s.data(), map.data(), m.stats, m.table, nullptr, d, o, nullptr, 0, nullptr, m.rgbe.data(),
                          lum.data(), with.data()));
    // Restores the luminance so that both runs start from the same field.
    lum = m.lum;
    ASSERT_EQ(4, calc_tm3(0, s.data(), nullptr, m.stats, m.table, nullptr, d, o, nullptr, 0, nullptr, m.rgbe.data(),
                          lum.data(), without.data()));
    int changed = 0;
    for (int i = 0; i < 8 * 4; ++i)
        for (int c = 0; c < 3; ++c) {
            const bool picked = i % 4 == 1 || i % 4 == 2;
            if (!picked) {
                EXPECT_EQ(without[3 * i + c], with[3 * i + c]) << i;
            } else {
                // Half of the 32 pixels are picked, 48 samples in all. Rounding to 8 bits can hide
                // a small change, so the test counts differences and asks for more than 8 rather
                // than expecting every sample to change.
                changed += without[3 * i + c] != with[3 * i + c];
            }
        }
    EXPECT_GT(changed, 8);
}

}  // namespace
