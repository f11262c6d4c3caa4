// User watermark.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "adjust/adjust.h"
#include "adjust/adjust_library.h"
#include "scratch_dir.h"

namespace {

// Appends v with its most significant byte first, the byte order of the watermark header. For
// example, 100 becomes 00 00 00 64.
void putBE(std::vector<uint8_t> &out, int32_t v) {
    // Shifting the unsigned copy keeps negative fields well defined: -4 is written as FF FF FF FC.
    const uint32_t u = static_cast<uint32_t>(v);
    out.push_back(static_cast<uint8_t>(u >> 24));
    out.push_back(static_cast<uint8_t>(u >> 16));
    out.push_back(static_cast<uint8_t>(u >> 8));
    out.push_back(static_cast<uint8_t>(u));
}

// Writes a watermark file: header fields, then the given mask bytes.
std::string writeWatermark(const std::string &name, std::vector<int32_t> header, const std::vector<uint8_t> &mask) {
    // Neither the header length nor the mask size is checked against the other, so tests can write
    // truncated or contradictory files on purpose. The caller removes the file.
    std::vector<uint8_t> bytes;
    for (int32_t v : header) putBE(bytes, v);
    bytes.insert(bytes.end(), mask.begin(), mask.end());
    const std::string path = vztest::testScratchPath(name + ".bin");
    EXPECT_TRUE(vztest::writeFileBytes(path, bytes));
    return path;
}

int stamp(int w, int h, int spp, int bps, int x, int y, int o, const std::string &path, void *img,
          std::string *printed = nullptr) {
    // applyWatermarkFile prints its placement line to standard output. The capture keeps it out of
    // the test log and must be ended even when the text is not wanted, since only one capture can
    // be active at a time.
    testing::internal::CaptureStdout();
    const int rc = applyWatermarkFile(w, h, w * spp, spp, bps, x, y, o, path.c_str(), img);
    const std::string out = testing::internal::GetCapturedStdout();
    if (printed) *printed = out;
    return rc;
}

TEST(Watermark, ByteOrder) {
    EXPECT_EQ(local_ntohl(0x01020304), 0x04030201);
    // The argument is negative as an int, and the result must be 0xff without sign bits smeared
    // into the upper bytes.
    EXPECT_EQ(local_ntohl(static_cast<int>(0xff000000u)), 0xff);
}

TEST(Watermark, PlacementFromTheFileAndTheOptions) {
    // A 100 x 50 mask on a 1000 x 800 image, one 8-bit sample per pixel.
    const std::string path = writeWatermark("place", {100, 50, 100, 0, 100}, std::vector<uint8_t>(5000, 255));
    // Negative options fall back to the file's values, here x 100, y 0 and opacity 100. Horizontal
    // percentages count from the left edge and vertical ones from the bottom. For 50, 50 the left
    // edge is 1000 * 0.5 = 500 and the top is 800 - 400 - 50 = 350; positions that would push the
    // mask outside are pulled back, as with x = 100, where 1000 becomes 900.
    struct Case {
        int x, y, o;
        int top, left;
        const char *line;
    } cases[] = {
            {-1, -1, -1, 750, 900, "---> Watermark pos = 900,750  Size = 100x50  opacity=1.000000  rowStride=1000\n"},
            {0, 100, -1, 0, 0, "---> Watermark pos = 0,0  Size = 100x50  opacity=1.000000  rowStride=1000\n"},
            {50, 50, 40, 350, 500, "---> Watermark pos = 500,350  Size = 100x50  opacity=0.400000  rowStride=1000\n"},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> img(1000 * 800, 0);
        std::string printed;
        // The return value is the row just below the mask.
        EXPECT_EQ(stamp(1000, 800, 1, 8, c.x, c.y, c.o, path, img.data(), &printed), c.top + 50);
        EXPECT_EQ(printed, c.line);
        // The image is black, so the blended value is mask times opacity, truncated. The
        // expectation uses the same float factor because a rounding difference could change the
        // truncated byte.
        const uint8_t expect = static_cast<uint8_t>(static_cast<int>(255 * (c.o < 0 ? 1.0f : c.o * 0.01f)));
        EXPECT_EQ(img[static_cast<size_t>(c.top) * 1000 + c.left], expect);
        EXPECT_EQ(img[static_cast<size_t>(c.top + 49) * 1000 + c.left + 99], expect);
        // The pixels just above and just left of the mask must stay black. At an image edge there
        // is no such pixel to read.
        if (c.top > 0) {
            EXPECT_EQ(img[static_cast<size_t>(c.top - 1) * 1000 + c.left], 0);
        }
        if (c.left > 0) {
            EXPECT_EQ(img[static_cast<size_t>(c.top) * 1000 + c.left - 1], 0);
        }
    }
    std::remove(path.c_str());
}

TEST(Watermark, BlendTowardsWhite) {
    const std::string path = writeWatermark("white", {1, 1, 0, 0, 100}, {255});
    std::vector<uint8_t> px8 = {10, 100, 200};
    EXPECT_EQ(stamp(1, 1, 3, 8, -1, -1, -1, path, px8.data()), 1);
    EXPECT_EQ(px8, (std::vector<uint8_t>{255, 255, 255}));
    std::vector<uint16_t> px16 = {0, 1000, 60000};
    stamp(1, 1, 3, 16, -1, -1, -1, path, px16.data());
    for (int c = 0; c < 3; ++c) {
        const double v = c == 0 ? 0 : (c == 1 ? 1000 : 60000);
        // A mask byte of 255 is scaled to 255 * 256 = 65280, slightly under full weight, so 16-bit
        // black becomes about 65280 rather than 65535. The tolerance of 1 allows for rounding.
        EXPECT_NEAR(px16[c], v + (65535 - v) * 65280.0 / 65535.0, 1.0);
    }
    // RGBA: the alpha sample keeps its value; grey-alpha likewise.
    std::vector<uint8_t> rgba = {10, 20, 30, 40};
    stamp(1, 1, 4, 8, -1, -1, -1, path, rgba.data());
    EXPECT_EQ(rgba, (std::vector<uint8_t>{255, 255, 255, 40}));
    std::vector<uint8_t> ga = {10, 40};
    stamp(1, 1, 2, 8, -1, -1, -1, path, ga.data());
    EXPECT_EQ(ga, (std::vector<uint8_t>{255, 40}));
    std::remove(path.c_str());
}

TEST(Watermark, WideMaskAndShortMask) {
    // A 6-wide mask on a 4-wide image: drawn from x = 0, rows still 6 bytes apart.
    std::vector<uint8_t> mask(12);
    // Each mask byte is distinct, and over black at full opacity the output equals the mask. Row 1
    // must therefore begin with 70, the seventh byte, and not with 50.
    for (int i = 0; i < 12; ++i) mask[i] = static_cast<uint8_t>(10 * (i + 1));
    const std::string wide = writeWatermark("wide", {6, 2, 0, 100, 100}, mask);
    std::vector<uint8_t> img(4 * 2, 0);
    EXPECT_EQ(stamp(4, 2, 1, 8, -1, -1, -1, wide, img.data()), 2);
    EXPECT_EQ(img, (std::vector<uint8_t>{10, 20, 30, 40, 70, 80, 90, 100}));

    // A mask shorter than announced: the missing bytes count as 0.
    const std::string shortMask = writeWatermark("short", {3, 2, 0, 100, 100}, {255, 255});
    std::vector<uint8_t> s(3 * 2, 5);
    EXPECT_EQ(stamp(3, 2, 1, 8, -1, -1, -1, shortMask, s.data()), 2);
    // A mask value of 0 adds no white, so the four pixels without mask data keep their 5.
    EXPECT_EQ(s, (std::vector<uint8_t>{255, 255, 5, 5, 5, 5}));
    std::remove(wide.c_str());
    std::remove(shortMask.c_str());
}

TEST(Watermark, BadFilesAreReportedAndLeaveTheImage) {
    struct Case {
        const char *name;
        std::vector<int32_t> header;
        size_t maskBytes;
        int expected;
        WatermarkFault fault;
    } cases[] = {
            {"none", {}, 0, -2, WatermarkFault::shortHeader},         // empty file
            {"halfhdr", {4, 4}, 0, -2, WatermarkFault::shortHeader},  // header cut short
            {"zero", {0, 4, 0, 0, 100}, 0, -4, WatermarkFault::noMask},
            {"negative", {4, -4, 0, 0, 100}, 0, -4, WatermarkFault::noMask},
            // How a PNG file begins: its signature read as the mask's size.
            {"png", {static_cast<int32_t>(0x89504e47u), 0x0d0a1a0a, 13, 0x49484452, 2}, 8, -4, WatermarkFault::noMask},
            {"sound", {4, 4, 0, 0, 0}, 16, 4, WatermarkFault::none},
    };
    for (const auto &c : cases) {
        const std::string path = writeWatermark(c.name, c.header, std::vector<uint8_t>(c.maskBytes, 255));
        std::vector<uint8_t> img(16, 7);
        // The sound file has opacity 0: it succeeds and returns 4 rows, yet the image stays the
        // same, so one image check fits every case.
        EXPECT_EQ(stamp(4, 4, 1, 8, -1, -1, -1, path, img.data()), c.expected) << c.name;
        EXPECT_EQ(img, std::vector<uint8_t>(16, 7)) << c.name;
        // No case expects noMemory, so the comparison passes only if the call really sets the
        // fault, including setting it to none on success.
        WatermarkFault fault = WatermarkFault::noMemory;
        testing::internal::CaptureStdout();
        EXPECT_EQ(applyWatermarkFile(4, 4, 4, 1, 8, -1, -1, -1, path.c_str(), img.data(), &fault), c.expected);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.fault, fault) << c.name;
        std::remove(path.c_str());
    }
    std::vector<uint8_t> img(16, 7);
    // A file that cannot be opened returns -1, distinct from -2 for a short header and -4 for an
    // unusable mask size.
    EXPECT_EQ(stamp(4, 4, 1, 8, -1, -1, -1, vztest::testScratchPath("missing_file.bin"), img.data()), -1);
    WatermarkFault fault = WatermarkFault::none;
    EXPECT_EQ(applyWatermarkFile(4, 4, 4, 1, 8, -1, -1, -1, vztest::testScratchPath("missing_file.bin").c_str(),
                                 img.data(), &fault),
              -1);
    EXPECT_EQ(WatermarkFault::cannotOpen, fault);
}

TEST(Watermark, OutsideValuesAreClamped) {
    // Opacity 250 % and position -30 % in the file act as 100 % and 0 %;
    // a mask of 2^30 x 2^30 in a tiny file allocates only what it holds.
    const std::string path = writeWatermark("clamp", {2, 1, -30, -30, 250}, {255, 255});
    std::vector<uint8_t> img(4 * 3, 0);
    std::string printed;
    // With the position clamped to 0 %, the one-row mask sits at the bottom left: top = 3 - 1 = 2,
    // so its two pixels are at indices 8 and 9.
    EXPECT_EQ(stamp(4, 3, 1, 8, -1, -1, -1, path, img.data(), &printed), 3);
    EXPECT_EQ(printed, "---> Watermark pos = 0,2  Size = 2x1  opacity=1.000000  rowStride=4\n");
    EXPECT_EQ(img[8], 255);
    EXPECT_EQ(img[9], 255);
    EXPECT_EQ(img[10], 0);

    // The announced area is 2^60 bytes, far beyond an int, and only three bytes follow. The
    // printed size shows the mask cut to the 5 x 4 image.
    const std::string huge = writeWatermark("huge", {1 << 30, 1 << 30, 0, 0, 100}, {255, 255, 255});
    std::vector<uint8_t> h(5 * 4, 0);
    EXPECT_EQ(stamp(5, 4, 1, 8, -1, -1, -1, huge, h.data(), &printed), 4);
    EXPECT_EQ(printed, "---> Watermark pos = 0,0  Size = 5x4  opacity=1.000000  rowStride=5\n");
    EXPECT_EQ(h[0], 255);
    EXPECT_EQ(h[2], 255);
    EXPECT_EQ(h[3], 0);  // beyond the end of the file: 0
    std::remove(path.c_str());
    std::remove(huge.c_str());
}

}  // namespace
