// HDR statistics and previews: the 2^(E - 128) decoding, the luminance
// range and log histogram, the auto-exposed viewport, the crop rendering,
// the exposure-scaled preview and HDR crops, on small images and on the real
// HDR samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "imageio/imageio.h"
#include "imageio/imageio_library.h"
#include "rgbe_fixture.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Px {
    unsigned char r, g, b, e;
};

// Planar RGBE rows from pixels given row by row.
Bytes planar(int width, int height, const std::vector<Px> &px) {
    Bytes img(4 * static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Px &p = px[static_cast<size_t>(y) * width + x];
            unsigned char *row = img.data() + 4 * static_cast<size_t>(width) * y;
            row[x] = p.r;
            row[width + x] = p.g;
            row[2 * width + x] = p.b;
            row[3 * width + x] = p.e;
        }
    return img;
}

Bytes uniform(int width, int height, Px p) {
    return planar(width, height, std::vector<Px>(static_cast<size_t>(width) * height, p));
}

// The file readers' decoding table, 2^(E - 136).
std::vector<float> fileTable() {
    std::vector<float> t(256);
    exp_lut_old(t.data());
    return t;
}

std::string shared(const std::string &rel) {
    return vztest::sharedTestData() + "/" + rel;
}

}  // namespace

TEST(HdrPreview, PixelProbeDecodesWithTwoToTheEMinus128) {
    struct Case {
        unsigned char m, e;
        double value;
    } cases[] = {
            {1, 128, 1.0},                             // 2^0
            {200, 128, 200.0},                         //
            {128, 136, 32768.0},                       // 2^8 * 128: 256 times the file scale
            {255, 255, 255.0 * std::ldexp(1.0, 127)},  // top of the range
            {3, 1, 3.0 * std::ldexp(1.0, -127)},       //
            {255, 0, 255.0 * std::ldexp(1.0, -128)},   // exponent 0 is not black here
    };
    for (const Case &c : cases) {
        const Bytes img = uniform(2, 1, {c.m, c.m, c.m, c.e});
        float lum = -1, nl = -1, nr = -1, ng = -1, nb = -1;
        EXPECT_EQ(GetHdrPixelsValuesFor(1, 0, 2, 0, &lum, &nl, 0.0f, 0.0f, &nr, &ng, &nb, img.data()), 1);
        // Grey: (54 + 183 + 19) / 256 of the channel is the channel itself.
        EXPECT_FLOAT_EQ(lum, static_cast<float>(c.value)) << int(c.m) << " " << int(c.e);
        EXPECT_EQ(nl, -1.0f) << "no range: normalised outputs untouched";
    }

    // Normalised on a log2 range: low 0, range 8 stops, clamped to [0, 1].
    struct Norm {
        Px p;
        float r, g, b;
    } norms[] = {
            {{4, 2, 1, 129}, 3.0f / 8, 2.0f / 8, 1.0f / 8},  // 8, 4, 2
            {{16, 1, 0, 128}, 0.5f, 0.0f, 0.0f},             // log2 1 = 0; black clamps to 0
            {{255, 4, 2, 136}, 1.0f, 1.0f, 1.0f},            // beyond 2^8 clamps to 1
    };
    for (const Norm &c : norms) {
        const Bytes img = uniform(1, 1, c.p);
        float lum, nl, nr, ng, nb;
        ASSERT_EQ(GetHdrPixelsValuesFor(0, 0, 1, 0, &lum, &nl, 0.0f, 8.0f, &nr, &ng, &nb, img.data()), 1);
        EXPECT_FLOAT_EQ(nr, c.r);
        EXPECT_FLOAT_EQ(ng, c.g);
        EXPECT_FLOAT_EQ(nb, c.b);
        EXPECT_GE(nl, 0.0f);
        EXPECT_LE(nl, 1.0f);
    }
    float lum, nl, nr, ng, nb;
    const Bytes img = uniform(2, 2, {1, 1, 1, 128});
    EXPECT_EQ(GetHdrPixelsValuesFor(2, 0, 2, 0, &lum, &nl, 0, 1, &nr, &ng, &nb, img.data()), -1);
    EXPECT_EQ(GetHdrPixelsValuesFor(-1, 0, 2, 0, &lum, &nl, 0, 1, &nr, &ng, &nb, img.data()), -1);
}

TEST(HdrPreview, ExposureScaledPreview) {
    // channel = truncate(2^(E-128) * (exposure > 0 ? 128 / exposure : 1) * m),
    // then the 1/1.8 gamma table; bytes B, G, R.
    struct Case {
        Px p;
        float exposure;
        unsigned char b, g, r;
    } cases[] = {
            {{200, 100, 64, 128}, 0.0f, 118, 151, 222},    // exposure 0: factor 1
            {{200, 100, 64, 128}, 128.0f, 118, 151, 222},  // 128 / 128 = 1
            {{100, 50, 32, 128}, 64.0f, 118, 151, 222},    // 128 / 64 = 2 doubles each channel
            {{128, 1, 255, 129}, 0.0f, 255, 11, 255},      // 256 and 510 clamp to 255; 2 -> gamma(2)?
            {{255, 255, 255, 0}, 0.0f, 0, 0, 0},           // E = 0 is black
    };
    // gamma(2) = truncate(255 * (2/255)^(1/1.8)).
    cases[3].g = static_cast<unsigned char>(255.0 * std::pow(2.0 / 255.0, 0.5555555555555556));
    for (const Case &c : cases) {
        const Bytes img = uniform(2, 1, c.p);
        Bytes out(2 * 8, 7);
        ASSERT_EQ(rgbe_rep(2, 1, 8, img.data(), out.data(), c.exposure), 1);
        EXPECT_EQ(out[3], c.b);
        EXPECT_EQ(out[4], c.g);
        EXPECT_EQ(out[5], c.r);
        EXPECT_EQ(out[6], 7) << "row padding untouched";
    }
    Bytes out(6);
    const Bytes img = uniform(2, 1, {1, 1, 1, 128});
    EXPECT_EQ(rgbe_rep(2, 1, 5, img.data(), out.data(), 1.0f), -1) << "row shorter than 3 * width";
}

TEST(HdrPreview, LuminanceRange) {
    // Integer luma (54 R + 183 G + 19 B) >> 8 times 2^(E - 128).
    const Bytes img = planar(5, 1,
                             {
                                     {100, 100, 100, 130},  // luma 100 * 4 = 400
                                     {255, 255, 255, 40},   // outside 51..199: mean only
                                     {0, 0, 0, 0},          // black: not counted
                                     {10, 10, 10, 120},     // 10 / 256
                                     {255, 0, 0, 199},      // (54 * 255) >> 8 = 53, * 2^71
                             });
    float mn, mx, mean;
    EXPECT_EQ(hdrMinMaxNew(5, 1, img.data(), &mn, &mx, &mean), 1);
    const double big = 53.0 * std::ldexp(1.0, 71);
    EXPECT_FLOAT_EQ(mx, static_cast<float>(big));
    EXPECT_FLOAT_EQ(mn, 10.0f / 256.0f);
    const double sum = 400.0 + 255.0 * std::ldexp(1.0, -88) + 10.0 / 256.0 + big;
    EXPECT_FLOAT_EQ(mean, static_cast<float>(sum / 4.0));

    // The older variant weighs red and blue the other way round and takes the
    // maximum over every exponent.
    float stats[3];
    EXPECT_EQ(hdrMinMax(5, 1, img.data(), stats), 1);
    const double big2 = ((19 * 255) >> 8) * std::ldexp(1.0, 71);
    EXPECT_FLOAT_EQ(stats[1], static_cast<float>(big2));
    EXPECT_FLOAT_EQ(stats[0], static_cast<float>(255.0 * std::ldexp(1.0, -88)));
    EXPECT_FLOAT_EQ(stats[2], static_cast<float>((400.0 + 255.0 * std::ldexp(1.0, -88) + 10.0 / 256.0 + big2) / 4));

    // No rows: the starting values and 0.
    EXPECT_EQ(hdrMinMaxNew(5, 0, img.data(), &mn, &mx, &mean), 0);
    EXPECT_EQ(mn, 1e11f);
    EXPECT_EQ(mx, 0.0f);
    EXPECT_EQ(mean, 0.0f);
    EXPECT_EQ(hdrMinMax(5, -1, img.data(), stats), 0);
    EXPECT_EQ(stats[0], 1e11f);
    EXPECT_EQ(stats[1], 0.0f);
}

TEST(HdrPreview, LogHistogram) {
    // Range 1 .. e^2: bin = truncate(65535 / 2 * ln luma).
    const float range[2] = {1.0f, static_cast<float>(std::exp(2.0))};
    const Bytes img = planar(4, 1, {{1, 1, 1, 128}, {2, 2, 2, 129}, {0, 0, 0, 0}, {255, 255, 255, 255}});
    std::vector<int> hist(HISTO32_BINS, 0);
    hist[5] = 3;  // not cleared first
    EXPECT_EQ(getHisto32(4, 1, img.data(), range, hist.data()), 1);
    // luma 1 -> bin 0, 4 -> ln 4 * 32767.5, the huge pixel clamps to the last
    // bin; black is not counted.
    EXPECT_EQ(hist[0], 1);
    EXPECT_EQ(hist[5], 3);
    EXPECT_EQ(hist[45425], 1);
    EXPECT_EQ(hist[65535], 1);

    // An empty or unusable range: -1 and nothing counted.
    const std::vector<int> before = hist;
    const float empty[2] = {3.0f, 3.0f}, zero[2] = {0.0f, 5.0f}, reversed[2] = {5.0f, 1.0f};
    for (const float *r : {empty, zero, reversed}) {
        EXPECT_EQ(getHisto32(4, 1, img.data(), r, hist.data()), -1);
        EXPECT_EQ(hist, before);
    }
}

TEST(HdrPreview, HistogramPercentiles) {
    const float range[2] = {1.0f, 65536.0f};  // g = ln 65536 / 65536
    const double g = std::log(65536.0) / 65536.0;
    const auto lum = [&](double bin) { return static_cast<float>(std::exp(bin * g)); };

    // 1000 pixels at bin 1000, 2000 at 30000, 1000 at 60000.
    std::vector<int> hist(HISTO32_BINS, 0);
    hist[1000] = 1000;
    hist[30000] = 2000;
    hist[60000] = 1000;
    float stats[HIST32INFO_ENTRIES] = {0};
    EXPECT_EQ(hist32info(range, 0, hist.data(), stats), 30000);
    EXPECT_FLOAT_EQ(stats[0], 16.0f);  // 25 % of the log range
    EXPECT_FLOAT_EQ(stats[1], 256.0f);
    EXPECT_FLOAT_EQ(stats[2], 4096.0f);
    EXPECT_FLOAT_EQ(stats[3], 65536.0f);
    EXPECT_FLOAT_EQ(stats[4], lum((1000.0 * 1000 + 30000.0 * 2000 + 60000.0 * 1000) / 4000));
    EXPECT_FLOAT_EQ(stats[5], lum(30000));
    EXPECT_FLOAT_EQ(stats[6], lum(1000));   // 0.2 % is inside the first group
    EXPECT_FLOAT_EQ(stats[7], lum(60000));  // 99.95 % in the last
    int peak;
    std::memcpy(&peak, &stats[8], sizeof(int));
    EXPECT_EQ(peak, 2000);
    EXPECT_FLOAT_EQ(stats[9], stats[7] / stats[6]);

    // Percentiles from the caller, used when [2] is 1 and each is in its
    // range: 100 groups of 10 pixels at bins 600, 1200, ... 60000.
    std::vector<int> groups(HISTO32_BINS, 0);
    for (int k = 1; k <= 100; ++k) groups[static_cast<size_t>(k) * 600] = 10;
    struct Pct {
        float low, high, flag;
        int lowBin, highBin;
    } pcts[] = {
            {0.035f, 0.915f, 1.0f, 2400, 55200},  // both taken
            {0.3f, 0.5f, 1.0f, 600, 60000},       // both out of range: 0.002 and 0.9995
            {0.035f, 0.915f, 0.0f, 600, 60000},   // flag not 1: the defaults
            {0.0f, 1.0f, 1.0f, 600, 65536},       // the ends of the ranges; 100 % is never exceeded
    };
    for (const Pct &p : pcts) {
        float s[HIST32INFO_ENTRIES] = {p.low, p.high, p.flag};
        EXPECT_EQ(hist32info(range, 0, groups.data(), s), 30600);
        EXPECT_FLOAT_EQ(s[6], lum(p.lowBin)) << p.low;
        EXPECT_FLOAT_EQ(s[7], lum(p.highBin)) << p.high;
    }

    // Everything below 1e-4: the three percentile luminances agree.
    const float dark[2] = {1e-8f, 1.0f};
    std::vector<int> low(HISTO32_BINS, 0);
    low[10] = 50;
    low[100] = 50;
    float s3[HIST32INFO_ENTRIES] = {0};
    hist32info(dark, 0, low.data(), s3);
    EXPECT_EQ(s3[5], s3[6]);
    EXPECT_EQ(s3[5], s3[7]);
    EXPECT_EQ(s3[4], 0.0f) << "no counted bin";

    // The counted bins start at 1e-4: pixels below are not part of the median.
    std::vector<int> mixed(HISTO32_BINS, 0);
    const int p = static_cast<int>((std::log(1e-4) - std::log(1e-8)) / (-std::log(1e-8) / 65536));
    mixed[10] = 1000;    // below 1e-4
    mixed[p + 10] = 10;  // counted
    mixed[60000] = 10;   // counted
    float s4[HIST32INFO_ENTRIES] = {0};
    const int med = hist32info(dark, 0, mixed.data(), s4);
    EXPECT_TRUE(med == p + 10 || med == 60000) << med;

    // Ranges that cannot hold a logarithm.
    float s5[HIST32INFO_ENTRIES] = {0};
    const float bad1[2] = {0.0f, 1.0f}, bad2[2] = {2.0f, 2.0f}, bad3[2] = {-1.0f, 2.0f};
    for (const float *r : {bad1, bad2, bad3}) EXPECT_EQ(hist32info(r, 0, hist.data(), s5), -1);
}

TEST(HdrPreview, ViewportAutoExposure) {
    // A uniform grey maps to the same byte at any exposure level: the band's
    // mean goes to 68 on the 0.6 power curve, (68 / 256)^0.6 * 255 = 115.
    const std::vector<float> base = fileTable();
    for (Px p : {Px{128, 128, 128, 136}, Px{200, 200, 200, 130}, Px{77, 77, 77, 150}}) {
        const Bytes img = uniform(64, 48, p);
        std::vector<float> t = base;
        Bytes out(32 * 24 * 3, 1);
        EXPECT_EQ(hdr_display(64, 48, 32, 32, 24, 32, 24, t.data(), img.data(), out.data()), 12 + 6);
        for (unsigned char b : out) ASSERT_EQ(b, 115);
        // Probe: channel = m * 255 * table[E].
        const float c = p.r * 255.0f * base[p.e];
        EXPECT_FLOAT_EQ(t[1], c);
        EXPECT_FLOAT_EQ(t[2], c);
        EXPECT_FLOAT_EQ(t[3], c);
        EXPECT_FLOAT_EQ(t[0], 0.21f * c + 0.71f * c + 0.07f * c);
    }
    std::vector<float> t = base;
    const Bytes img = uniform(8, 8, {1, 1, 1, 130});
    Bytes out(4 * 4 * 3);
    EXPECT_EQ(hdr_display(8, 8, 16, 4, 4, 4, 4, t.data(), img.data(), out.data()), -1);
}

TEST(HdrPreview, ViewportNearTheEdgeMovesIntoTheImage) {
    // Columns carry their index in the red mantissa; blue marks column x.
    const int w = 40, h = 10;
    std::vector<Px> px;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px.push_back({static_cast<unsigned char>(x + 10), 50, 50, 136});
    const Bytes img = planar(w, h, px);
    struct Case {
        int cx, cy;
        int firstColumn, bandTop;
    } cases[] = {
            {38, 9, 40 - 16, 10 - 8 + 2},  // right and bottom edge: ends at the last column and row
            {2, 1, 0, 0 + 2},              // left and top edge: starts at 0
            {20, 5, 20 - 8, 1 + 2},        // centred
    };
    for (const Case &c : cases) {
        std::vector<float> t = fileTable();
        Bytes out(16 * 8 * 3);
        EXPECT_EQ(hdr_display(w, h, 32, c.cx, c.cy, 16, 8, t.data(), img.data(), out.data()), c.bandTop);
        // Red grows with the column: the first and last red bytes tell where
        // the viewport lies.
        std::vector<int> reds;
        for (int u = 0; u < 16; ++u) reds.push_back(out[static_cast<size_t>(u) * 3 + 2]);
        EXPECT_TRUE(std::is_sorted(reds.begin(), reds.end()));
        // The probe reads column firstColumn + 4 of the row after the band.
        EXPECT_FLOAT_EQ(t[1], (c.firstColumn + 4 + 10) * 255.0f * fileTable()[136]) << c.cx;
    }
    // A viewport wider than the image: the image at its left, black after it.
    std::vector<float> t = fileTable();
    Bytes out(60 * 4 * 3, 9);
    hdr_display(w, h, 32, 30, 5, 60, 4, t.data(), img.data(), out.data());
    EXPECT_NE(out[39 * 3 + 2], 0);
    EXPECT_EQ(out[40 * 3 + 2], 0);
    EXPECT_EQ(out[59 * 3], 0);
}

TEST(HdrPreview, CropRenderingAndChannelOrder) {
    // A uniform colour: the crop's own exposure maps it like the viewport
    // does, (68 / 255)^0.6 * 255 = 115 for grey.
    const std::vector<float> t = fileTable();
    const Bytes grey = uniform(20, 20, {90, 90, 90, 140});
    Bytes out(8 * 6 * 3);
    EXPECT_EQ(adjustBrightnessForCrop(3, 4, 8, 6, 20, 0, t.data(), grey.data(), out.data()), 6);
    for (unsigned char b : out) ASSERT_EQ(b, 115);

    // Order R, G, B with flag 0, B, G, R otherwise.
    const Bytes colour = uniform(20, 20, {200, 100, 20, 140});
    Bytes rgb(8 * 6 * 3), bgr(8 * 6 * 3);
    adjustBrightnessForCrop(0, 0, 8, 6, 20, 0, t.data(), colour.data(), rgb.data());
    adjustBrightnessForCrop(0, 0, 8, 6, 20, 1, t.data(), colour.data(), bgr.data());
    EXPECT_GT(rgb[0], rgb[1]);
    EXPECT_GT(rgb[1], rgb[2]);
    EXPECT_EQ(rgb[0], bgr[2]);
    EXPECT_EQ(rgb[1], bgr[1]);
    EXPECT_EQ(rgb[2], bgr[0]);

    // Columns past the image width stay black.
    Bytes edge(8 * 2 * 3, 5);
    adjustBrightnessForCrop(16, 0, 8, 2, 20, 0, t.data(), grey.data(), edge.data());
    EXPECT_NE(edge[3 * 3], 0);
    EXPECT_EQ(edge[4 * 3], 0);
    EXPECT_EQ(adjustBrightnessForCrop(0, 0, 0, 5, 20, 0, t.data(), grey.data(), edge.data()), 0);
}

TEST(HdrPreview, HdrCropIsClampedToTheImage) {
    const int w = 10, h = 4;
    std::vector<Px> px;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px.push_back({static_cast<unsigned char>(x), static_cast<unsigned char>(y), 7, 130});
    const Bytes img = planar(w, h, px);
    struct Case {
        int x, y, cw;
        int firstColumn, firstRow;
    } cases[] = {
            {2, 1, 4, 2, 1},
            {-3, -2, 4, 0, 0},  // negative corner: from the image's corner
            {8, 0, 4, 6, 0},    // past the right edge: moved left
    };
    for (const Case &c : cases) {
        Bytes out(4 * static_cast<size_t>(c.cw) * 2);
        EXPECT_EQ(crop_hdr(w, c.cw, 2, c.x, c.y, img.data(), out.data()), 2);
        for (int v = 0; v < 2; ++v)
            for (int u = 0; u < c.cw; ++u) {
                const unsigned char *row = out.data() + 4 * static_cast<size_t>(c.cw) * v;
                EXPECT_EQ(row[u], c.firstColumn + u);
                EXPECT_EQ(row[c.cw + u], c.firstRow + v);
                EXPECT_EQ(row[2 * c.cw + u], 7);
                EXPECT_EQ(row[3 * c.cw + u], 130);
            }
    }
    // Wider than the image: the image, then black.
    Bytes wide(4 * 12, 9);
    crop_hdr(w, 12, 1, 0, 0, img.data(), wide.data());
    EXPECT_EQ(wide[9], 9);
    EXPECT_EQ(wide[10], 0);
    EXPECT_EQ(wide[3 * 12 + 11], 0);
}

TEST(HdrPreviewRealFiles, StatisticsAndViewportOfRealSamples) {
    VZ_REQUIRE_SHARED_TESTDATA();
    for (const char *rel :
         {"hdr/qtcreator/preview_landscape.hdr", "hdr/qtcreator/preview_studio.hdr", "hdr/openexr-samples/Desk.exr"}) {
        const std::string path = shared(rel);
        int w = 0, h = 0;
        std::vector<uint8_t> img;
        ASSERT_TRUE(vztest::loadHdrFile(path, w, h, img)) << path;

        float mn, mx, mean;
        ASSERT_EQ(hdrMinMaxNew(w, h, img.data(), &mn, &mx, &mean), h);
        ASSERT_GT(mn, 0.0f);
        ASSERT_LT(mn, mean) << rel;
        ASSERT_LT(mean, mx) << rel;
        // The mean agrees with a direct decoding at the file scale (x 256).
        double sum = 0;
        int64_t n = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t *row = img.data() + 4 * static_cast<size_t>(w) * y;
                const uint8_t e = row[3 * w + x];
                if (!e) continue;
                sum += ((54 * row[x] + 183 * row[w + x] + 19 * row[2 * w + x]) >> 8) * std::ldexp(1.0, e - 136) * 256;
                ++n;
            }
        EXPECT_NEAR(mean, sum / n, 1e-4 * sum / n) << rel;

        const float range[2] = {mn, mx};
        std::vector<int> hist(HISTO32_BINS, 0);
        ASSERT_EQ(getHisto32(w, h, img.data(), range, hist.data()), h);
        float stats[HIST32INFO_ENTRIES] = {0};
        const int median = hist32info(range, 0, hist.data(), stats);
        ASSERT_GT(median, 0) << rel;
        EXPECT_LE(stats[6], stats[5]);
        EXPECT_LE(stats[5], stats[7]);
        EXPECT_GE(stats[6], mn * 0.999f);
        EXPECT_LE(stats[7], mx * 1.001f);

        // The auto-exposed viewport of the whole image: brighter pixels give
        // brighter bytes, the light sources reach the top of the range, and
        // the scene is not lost in black.
        std::vector<float> t = fileTable();
        Bytes out(static_cast<size_t>(w) * h * 3);
        hdr_display(w, h, 32, w / 2, h / 2, w, h, t.data(), img.data(), out.data());
        const std::string name = std::string("viewport_") + (std::strrchr(rel, '/') + 1);
        vztest::writePreviewPpm(name, w, h, 3 * w, out.data(), true);
        const auto lumOf = [&](size_t i) {
            const uint8_t *row = img.data() + 4 * static_cast<size_t>(w) * (i / w);
            const size_t x = i % w;
            return vztest::rgbeValue(row[x], row[3 * w + x]) + vztest::rgbeValue(row[w + x], row[3 * w + x]) +
                   vztest::rgbeValue(row[2 * w + x], row[3 * w + x]);
        };
        const auto byteSum = [&](size_t i) { return int(out[3 * i]) + out[3 * i + 1] + out[3 * i + 2]; };
        size_t black = 0, top = 0, inverted = 0;
        for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
            black += byteSum(i) == 0;
            top += byteSum(i) >= 3 * 250;
            const size_t j = (i * 7919 + 13) % (static_cast<size_t>(w) * h);
            const auto clipped = [&](size_t k) {
                return std::max({out[3 * k], out[3 * k + 1], out[3 * k + 2]}) == 255;
            };
            if (!clipped(i) && !clipped(j) && lumOf(i) > 2.0 * lumOf(j) && byteSum(i) < byteSum(j)) ++inverted;
        }
        EXPECT_EQ(inverted, 0u) << rel;
        EXPECT_GT(top, 0u) << rel;
        EXPECT_LT(black, static_cast<size_t>(w) * h / 4) << rel;
    }
}
