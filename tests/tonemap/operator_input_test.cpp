#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "tonemap/operator_input.h"
#include "tonemap/tonemap.h"
#include "tonemap/tonemap_library.h"

namespace {

// Decodes pixel x of a planar RGBE row to linear floats.
void decode(const uint8_t *row, int width, int x, float out[3]) {
    const int e = row[3 * width + x];
    const float s = e ? std::ldexp(1.0f, e - 136) : 0.0f;
    for (int c = 0; c < 3; ++c) out[c] = row[c * width + x] * s;
}

std::vector<float> gammaTable(int n) {
    std::vector<float> lut(n);
    camcurve(0, n, lut.data());
    return lut;
}

}  // namespace

TEST(Camcurve, TableShapes) {
    std::vector<float> lut(256, -7.0f);
    EXPECT_EQ(1, camcurve(0, 1, lut.data()));
    EXPECT_EQ(-7.0f, lut[0]) << "a one-entry table is not touched";

    EXPECT_EQ(256, camcurve(1, 256, lut.data()));
    for (int i = 1; i < 256; ++i) EXPECT_FLOAT_EQ(static_cast<float>(i), lut[i]) << i;
    EXPECT_EQ(1.0f, lut[0]);

    EXPECT_EQ(256, camcurve(0, 256, lut.data()));
    EXPECT_FLOAT_EQ(255.0f, lut[255]);
    EXPECT_NEAR(std::pow(128.0 / 255.0, 2.2) * 255.0, lut[128], 1e-3);
    EXPECT_GT(lut[1], 0.0f);
    EXPECT_EQ(lut[1], lut[0]) << "no entry is zero";
    for (int i = 2; i < 256; ++i) EXPECT_GT(lut[i], lut[i - 1]);

    std::vector<float> big(65536);
    EXPECT_EQ(65536, camcurve(0, 65536, big.data()));
    EXPECT_NEAR(65535.0f, big[65535], 0.01f);
}

TEST(ConvertToRgbe, EightBitPixelsOfEveryKind) {
    const std::vector<float> lut = gammaTable(256);
    // Row 0: mid grey, a colour, black, saturated white; channel order R G B.
    const uint8_t src[] = {128, 128, 128, 200, 100, 50, 0, 0, 0, 255, 255, 255};
    std::vector<uint8_t> dst(4 * 4, 0xcd);
    EXPECT_EQ(1, convert_to_rgbe(8, 4, 1, 3, 12, 0, lut.data(), src, dst.data()));

    float c[3];
    decode(dst.data(), 4, 0, c);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(lut[128], c[k], lut[128] / 128.0f);
    decode(dst.data(), 4, 1, c);
    EXPECT_NEAR(lut[200], c[0], lut[200] / 128.0f);
    EXPECT_NEAR(lut[100], c[1], lut[200] / 128.0f);
    EXPECT_NEAR(lut[50], c[2], lut[200] / 128.0f);

    // Black becomes a grey of the smallest luminance of the image.
    const float lumColour0 = static_cast<float>(0.3 * lut[200] + 0.6 * lut[100] + 0.1 * lut[50]);
    const float smallest = std::min(lumColour0, lut[128]);
    decode(dst.data(), 4, 2, c);
    EXPECT_EQ(c[0], c[1]);
    EXPECT_EQ(c[1], c[2]);
    EXPECT_NEAR(smallest, c[0], smallest / 100.0f);

    // Saturated white becomes a grey of the largest luminance of the image.
    const float lumColour = static_cast<float>(0.3 * lut[200] + 0.6 * lut[100] + 0.1 * lut[50]);
    const float lumGrey = lut[128];
    const float largest = std::max(lumColour, lumGrey);
    decode(dst.data(), 4, 3, c);
    EXPECT_EQ(c[0], c[1]);
    EXPECT_EQ(c[1], c[2]);
    EXPECT_NEAR(largest, c[0], largest / 100.0f);
}

TEST(ConvertToRgbe, ChannelOrderDepthAndThresholds) {
    const std::vector<float> lut8 = gammaTable(256);
    const std::vector<float> lut16 = gammaTable(65536);
    // BGR order with a fourth sample that must be ignored.
    const uint8_t bgra[] = {50, 100, 9, 200};
    uint8_t a[4], b[4];
    convert_to_rgbe(8, 1, 1, 4, 4, 1, lut8.data(), bgra, a);
    const uint8_t rgb[] = {200, 100, 50};
    convert_to_rgbe(8, 1, 1, 3, 3, 0, lut8.data(), rgb, b);
    // With four samples green is sample 1 and red the last one.
    EXPECT_EQ(0, std::memcmp(a, b, 4));

    // 16-bit: the luma test uses the high bytes, the table the full value.
    const uint16_t px16[] = {0x4000, 0x4000, 0x4000, 0x0400, 0x0400, 0x0400};
    uint8_t d16[8];
    EXPECT_EQ(1, convert_to_rgbe(16, 2, 1, 3, 6, 0, lut16.data(), px16, d16));
    float c[3];
    decode(d16, 2, 0, c);
    EXPECT_NEAR(lut16[0x4000], c[0], lut16[0x4000] / 128.0f);
    // High byte 4 is black by the luma test: it takes the grey of the
    // smallest luminance, the other pixel's, not its own value.
    decode(d16, 2, 1, c);
    const float only = static_cast<float>(0.3 * lut16[0x4000] + 0.6 * lut16[0x4000] + 0.1 * lut16[0x4000]);
    EXPECT_EQ(c[0], c[2]);
    EXPECT_NEAR(only, c[0], only / 100.0f);

    // Depths other than 8 and 16: every pixel black.
    std::vector<uint8_t> d(4, 0x77);
    convert_to_rgbe(12, 1, 1, 3, 3, 0, lut8.data(), rgb, d.data());
    for (uint8_t v : d) EXPECT_EQ(0, v);
    EXPECT_EQ(0, convert_to_rgbe(8, 1, 0, 3, 3, 0, lut8.data(), rgb, d.data()));
}

TEST(ConvertToRgbe, OnlyBlackAndSaturatedPixels) {
    // No pixel between the thresholds: black stays black (not a grey of the
    // 1e11 start value) and saturated pixels become full white through the
    // table instead of a 0/0.
    const std::vector<float> lut = gammaTable(256);
    const uint8_t src[] = {0, 0, 0, 255, 255, 255, 3, 3, 3};
    uint8_t dst[12];
    EXPECT_EQ(1, convert_to_rgbe(8, 3, 1, 3, 9, 0, lut.data(), src, dst));
    float c[3];
    decode(dst, 3, 0, c);
    EXPECT_EQ(0.0f, c[0]);
    EXPECT_EQ(0, dst[9]);
    decode(dst, 3, 2, c);
    EXPECT_EQ(0.0f, c[0]);
    decode(dst, 3, 1, c);
    EXPECT_EQ(c[0], c[2]);
    EXPECT_NEAR(lut[255], c[0], 1.0f);
}

TEST(ColorPlanes, SplitsInterleavedImages) {
    dimParam d;
    init_dim_param(&d);
    d.width = 3;
    d.height = 2;
    d.bitsOut = 16;
    std::vector<uint16_t> img(18), scratch(18);
    for (int i = 0; i < 6; ++i) {
        img[3 * i] = static_cast<uint16_t>(100 + i);
        img[3 * i + 1] = static_cast<uint16_t>(200 + i);
        img[3 * i + 2] = static_cast<uint16_t>(300 + i);
    }
    const std::vector<uint16_t> orig = img;
    EXPECT_EQ(2, rgb_interleaved2color_planes(scratch.data(), img.data(), d));
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(100 + i, img[i]);
        EXPECT_EQ(200 + i, img[6 + i]);
        EXPECT_EQ(300 + i, img[12 + i]);
    }
    EXPECT_EQ(orig, scratch) << "the scratch buffer keeps the interleaved copy";

    // 8-bit BGRX: red from the last sample, the extra sample dropped.
    d.bitsOut = 8;
    d.spp = 4;
    d.bgr = 1;
    d.width = 2;
    d.height = 1;
    uint8_t px[] = {1, 2, 3, 4, 5, 6, 7, 8}, sc[8];
    EXPECT_EQ(1, rgb_interleaved2color_planes(sc, px, d));
    const uint8_t want[] = {4, 8, 2, 6, 1, 5};
    EXPECT_EQ(0, std::memcmp(want, px, 6));

    // Other depths leave the image alone; no rows give 0.
    d.bitsOut = 12;
    uint8_t same[] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(1, rgb_interleaved2color_planes(sc, same, d));
    EXPECT_EQ(2, same[1]);
    d.height = 0;
    EXPECT_EQ(0, rgb_interleaved2color_planes(sc, same, d));
}

TEST(GetLogLum, StatisticsAndEmptyPixels) {
    // Interleaved floats, luminances 0.25, 0.5, 0 and 0.125: darker than 1
    // everywhere, so the maximum log is negative.
    const float src[] = {0.25f, 0.25f, 0.25f, 0.5f, 0.5f, 0.5f, 0, 0, 0, 0.125f, 0.125f, 0.125f};
    float out[4];
    float stats[3] = {-1, -1, -1};
    EXPECT_EQ(3, get_log_lum(0, 2, 2, 3, 6, stats, nullptr, src, out));
    EXPECT_NEAR(std::log(0.25f), out[0], 1e-6);
    EXPECT_NEAR(std::log(0.125f), out[2], 1e-6) << "an empty pixel takes the smallest log";
    const double mean = std::exp((std::log(0.25) + std::log(0.5) + std::log(0.125)) / 3.0);
    EXPECT_NEAR(mean, stats[0], 1e-6);
    EXPECT_NEAR(0.5 / mean, stats[1], 1e-5);
    EXPECT_NEAR(0.125, stats[2], 1e-7);

    // 8-bit through a table; no positive pixel leaves stats[0] as it was.
    std::vector<float> lut(256);
    camcurve(1, 256, lut.data());
    lut[0] = 0.0f;
    const uint8_t px[] = {0, 0, 0, 10, 10, 10};
    float o2[2];
    EXPECT_EQ(1, get_log_lum(2, 2, 1, 3, 6, stats, lut.data(), px, o2));
    EXPECT_NEAR(std::log(10.0f), o2[0], 1e-5);
    stats[0] = 42.0f;
    EXPECT_EQ(0, get_log_lum(2, 1, 1, 3, 3, stats, lut.data(), px, o2));
    EXPECT_EQ(42.0f, stats[0]);
}

TEST(PreviewHelpers, QuickViewZoomCopyAndSliders) {
    // 16-bit 10 x 10 source, value = 100 y + x in every channel.
    std::vector<uint16_t> src(300);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            for (int c = 0; c < 3; ++c) src[(y * 10 + x) * 3 + c] = static_cast<uint16_t>(100 * y + x);
    std::vector<uint16_t> dst(75, 0);
    EXPECT_EQ(5, extract_qv(1, 10, 10, 3, 30, 15, 5, 5, src.data(), dst.data()));
    EXPECT_EQ(0, dst[0]);
    EXPECT_EQ(2, dst[3]);
    EXPECT_EQ(200, dst[15]);
    EXPECT_EQ(808, dst[4 * 15 + 4 * 3 + 2]);
    EXPECT_EQ(-1, extract_qv(1, 10, 4, 3, 30, 15, 5, 5, src.data(), dst.data()));

    EXPECT_EQ(5, extract_zoom(1, 10, 10, 3, 30, 15, 5, 5, 3, 4, src.data(), dst.data()));
    EXPECT_EQ(403, dst[0]);
    EXPECT_EQ(807, dst[4 * 15 + 4 * 3 + 1]);
    // A window reaching outside the source is refused rather than read.
    EXPECT_EQ(-1, extract_zoom(1, 10, 10, 3, 30, 15, 5, 5, 6, 0, src.data(), dst.data()));
    EXPECT_EQ(-1, extract_zoom(1, 10, 10, 3, 30, 15, 5, 5, 0, -1, src.data(), dst.data()));

    // Planar RGBE quick view keeps the four planes.
    std::vector<uint8_t> rgbe(4 * 10 * 10);
    for (int y = 0; y < 10; ++y)
        for (int c = 0; c < 4; ++c)
            for (int x = 0; x < 10; ++x) rgbe[y * 40 + c * 10 + x] = static_cast<uint8_t>(c * 50 + x + y);
    std::vector<uint8_t> q(4 * 5 * 5);
    EXPECT_EQ(5, extract_qv(0, 10, 10, 0, 0, 0, 5, 5, rgbe.data(), q.data()));
    EXPECT_EQ(150 + 4 + 2, q[20 + 15 + 2]) << "row 1 (source row 2), exponent plane, column 2 (source 4)";
    EXPECT_EQ(5, extract_zoom(0, 10, 10, 0, 0, 0, 5, 5, 2, 3, rgbe.data(), q.data()));
    EXPECT_EQ(50 + 2 + 3, q[5]);

    const char text[] = "copied";
    char buf[7] = {};
    EXPECT_EQ(1, copie_mem(text, 7, buf));
    EXPECT_STREQ("copied", buf);

    EXPECT_EQ(200000, slider2param(100, 1.0));
    EXPECT_EQ(50000, slider2param(50, 2.0));
    EXPECT_EQ(100, param2slider(200000.0f, 1.0));
    EXPECT_EQ(50, param2slider(50000.0f, 0.5));
    EXPECT_EQ(9, param2slider(1500.0f, 0.5));  // 8.66 rounds up
    EXPECT_EQ(0, param2slider(200.0f, 1.0));   // 0.1 rounds down
}
