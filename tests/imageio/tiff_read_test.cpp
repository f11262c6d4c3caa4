// libtiff-based TIFF sources: header fields, profile, whole-image, band and
// blue-green-red readers, the two older writers and the byte-order readers.
#include "imageio/imageio.h"
#include "imageio/imageio_library.h"
#include "scratch_dir.h"
#include "test_support.h"
#include "tiff_fixture.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
#include <vector>

using tifffix::TiffLayout;

namespace {

std::vector<uint8_t> pattern8(size_t n, unsigned seed = 7) {
    std::vector<uint8_t> v(n);
    // The i / 7 term breaks the period of 256 that i * 37 alone would have. With seed 7, index 0
    // gives 77 and index 7 gives 259 + 77 + 1 = 337, which wraps to 81.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 37 + seed * 11 + i / 7) & 0xff);
    return v;
}

std::vector<uint16_t> pattern16(size_t n) {
    std::vector<uint16_t> v(n);
    // The multiplier is odd, so values repeat only after 65536 samples. Index 24 gives 64117 and
    // index 25 wraps to 1252, which exercises both bytes.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint16_t>(i * 2671u + 13u);
    return v;
}

// An absent file gives an empty string, so callers must test for that before they use the path.
std::string sharedFile(const std::string &rel) {
    const std::string p = vztest::sharedTestData() + "/" + rel;
    return std::filesystem::exists(p) ? p : std::string();
}

}  // namespace

// Every compression libtiff offers for 8/16-bit data reads back unchanged.
TEST(TiffRead, CompressionsAndDepthsRoundTrip) {
    // A rowsPerStrip of 0 leaves the whole image in one strip, which the header then reports as 11
    // rows, the image height. The other values split the 11 rows unevenly, so a short last strip
    // is covered too, except for 1.
    struct Case {
        uint16_t compression;
        int spp, bits, rowsPerStrip;
    } cases[] = {
            {COMPRESSION_NONE, 3, 8, 0},           {COMPRESSION_LZW, 3, 8, 3},
            {COMPRESSION_ADOBE_DEFLATE, 3, 8, 4},  {COMPRESSION_DEFLATE, 3, 16, 0},
            {COMPRESSION_PACKBITS, 1, 8, 2},       {COMPRESSION_LZW, 3, 16, 5},
            {COMPRESSION_ADOBE_DEFLATE, 1, 16, 1}, {COMPRESSION_NONE, 2, 16, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "compression " << c.compression << " spp " << c.spp << " bits " << c.bits);
        TiffLayout s;
        s.width = 13;
        s.height = 11;
        s.spp = c.spp;
        s.bits = c.bits;
        s.compression = c.compression;
        s.rowsPerStrip = c.rowsPerStrip;
        const size_t n = static_cast<size_t>(s.width) * s.height * s.spp;
        const std::string path = vztest::testScratchPath("rt.tif");
        std::vector<uint8_t> p8 = pattern8(n);
        std::vector<uint16_t> p16 = pattern16(n);
        // The cast gives both arms of the conditional the common type const void *, without which
        // two unrelated pointer types would not compile.
        const void *src = c.bits == 8 ? static_cast<const void *>(p8.data()) : p16.data();
        ASSERT_TRUE(tifffix::writeTiff(path, s, src));

        int info[72] = {};
        // infotif returns the bit depth on success and also stores it in info[3], so both are
        // checked.
        EXPECT_EQ(infotif(path.c_str(), 0, info), c.bits);
        EXPECT_EQ(info[0], 13);
        EXPECT_EQ(info[1], 11);
        EXPECT_EQ(info[2], c.spp);
        EXPECT_EQ(info[3], c.bits);
        EXPECT_EQ(info[7], c.compression);
        EXPECT_EQ(info[8], c.rowsPerStrip > 0 ? c.rowsPerStrip : 11);
        EXPECT_EQ(info[9], 0);

        if (c.bits == 8) {
            // The buffer starts with a filler instead of zeros, so rows that the reader skipped
            // would not match the pattern.
            std::vector<uint8_t> out(n, 0xEE);
            EXPECT_EQ(BMreadtifflat(path.c_str(), 0, 13, 11, c.spp, 8, out.data()), 11);
            EXPECT_EQ(out, p8);
        } else {
            std::vector<uint16_t> out(n, 0xEEEE);
            EXPECT_EQ(BMreadtifflat(path.c_str(), 0, 13, 11, c.spp, 16, out.data()), 11);
            EXPECT_EQ(out, p16);
        }
    }
}

TEST(TiffRead, RgbaDropsAlphaAndGreyKeepsOneSample) {
    TiffLayout s;
    s.width = 5;
    s.height = 4;
    s.spp = 4;
    const std::vector<uint8_t> rgba = pattern8(5 * 4 * 4);
    const std::string path = vztest::testScratchPath("rgba.tif");
    ASSERT_TRUE(tifffix::writeTiff(path, s, rgba.data()));
    std::vector<uint8_t> rgb(5 * 4 * 3);
    // Three samples are asked of a file that has four. The reader has to step four samples in the
    // file for three in the output, or colours would drift from the second pixel on.
    ASSERT_EQ(BMreadtifflat(path.c_str(), 0, 5, 4, 3, 8, rgb.data()), 4);
    for (size_t p = 0; p < 20; ++p)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(rgb[p * 3 + c], rgba[p * 4 + c]) << p;

    // The same path is written again with one sample per pixel, so the second half reads a new
    // file and not the RGBA one.
    s.spp = 1;
    const std::vector<uint8_t> grey = pattern8(20, 3);
    ASSERT_TRUE(tifffix::writeTiff(path, s, grey.data()));
    std::vector<uint8_t> out(20);
    ASSERT_EQ(BMreadtifflat(path.c_str(), 0, 5, 4, 1, 8, out.data()), 4);
    EXPECT_EQ(out, grey);
}

// SamplesPerPixel may be left out of a grey file: one sample per pixel is
// the format's default. Such a file is a grey source like any other; a file
// that claims RGB without the tag has one-sample rows and stays refused.
TEST(TiffRead, GreyFileWithoutSamplesPerPixelTagReadsAsGrey) {
    for (int bits : {8, 16}) {
        SCOPED_TRACE(testing::Message() << bits << " bits");
        TiffLayout s;
        s.width = 7;
        s.height = 3;
        s.spp = 1;
        s.bits = bits;
        s.samplesTag = false;
        const size_t n = 7 * 3;
        const std::vector<uint8_t> p8 = pattern8(n, 5);
        const std::vector<uint16_t> p16 = pattern16(n);
        const std::string path = vztest::testScratchPath("grey_no_spp.tif");
        ASSERT_TRUE(tifffix::writeTiff(path, s, bits == 8 ? static_cast<const void *>(p8.data()) : p16.data()));
        {
            TIFF *t = TIFFOpen(path.c_str(), "r");
            ASSERT_NE(t, nullptr);
            uint16_t spp = 0;
            // TIFFGetField returns 0 when the tag is not in the directory. Without this check a
            // fixture that wrote the tag anyway would let the test pass without testing the
            // default.
            const int tagged = TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
            TIFFClose(t);
            ASSERT_EQ(0, tagged) << "the fixture must lack the tag";
        }
        int info[72] = {};
        ASSERT_EQ(bits, infotif(path.c_str(), 0, info));
        // The header reports one sample although the tag is absent, so callers can size their
        // buffers from info[2] as usual.
        EXPECT_EQ(1, info[2]);
        if (bits == 8) {
            std::vector<uint8_t> out(n), band(7);
            ASSERT_EQ(3, BMreadtifflat(path.c_str(), 0, 7, 3, 1, 8, out.data()));
            EXPECT_EQ(p8, out);
            // Band 2 of one row starts at row 2 * 1 = 2. The return value is the row after the
            // last one read, 3, and the pixels begin at sample 2 * 7 = 14 of the pattern.
            ASSERT_EQ(3, bm_read_strip_tif(path.c_str(), 0, 2, 1, 7, 1, 1, 8, band.data()));
            EXPECT_TRUE(std::equal(band.begin(), band.end(), p8.begin() + 14));
        } else {
            std::vector<uint16_t> out(n);
            ASSERT_EQ(3, BMreadtifflat(path.c_str(), 0, 7, 3, 1, 16, out.data()));
            EXPECT_EQ(p16, out);
        }
    }

    TiffLayout rgb;
    rgb.width = 4;
    rgb.height = 2;
    rgb.spp = 3;
    rgb.samplesTag = false;
    const std::string path = vztest::testScratchPath("rgb_no_spp.tif");
    const std::vector<uint8_t> px = pattern8(4 * 2 * 3);
    ASSERT_TRUE(tifffix::writeTiff(path, rgb, px.data()));
    int info[72] = {};
    // -2 marks a file that opens but has a layout the readers refuse, as opposed to -1 for a
    // missing directory.
    EXPECT_EQ(-2, infotif(path.c_str(), 0, info));
}

// A grey file that stores white as 0 reads as every other grey file, black
// as 0: its grey samples are turned round, an alpha sample is left alone.
TEST(TiffRead, WhiteIsZeroGreyReadsWithBlackAsZero) {
    struct Case {
        int spp, bits;
    } cases[] = {{1, 8}, {1, 16}, {2, 8}, {2, 16}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "spp " << c.spp << " bits " << c.bits);
        TiffLayout s;
        s.width = 5;
        s.height = 3;
        s.spp = c.spp;
        s.bits = c.bits;
        s.whiteIsZero = true;
        const size_t n = static_cast<size_t>(s.width) * s.height * s.spp;
        const std::string path = vztest::testScratchPath("white_is_zero.tif");
        const std::vector<uint8_t> p8 = pattern8(n);
        const std::vector<uint16_t> p16 = pattern16(n);
        ASSERT_TRUE(tifffix::writeTiff(path, s, c.bits == 8 ? static_cast<const void *>(p8.data()) : p16.data()));
        // Turning a sample round means subtracting it from the largest value of its depth, so this
        // must follow the bit depth.
        const int top = c.bits == 8 ? 255 : 65535;
        auto expected = [&](size_t i) {
            const int v = c.bits == 8 ? p8[i] : p16[i];
            // Sample 0 of each pixel is the grey one. With two 8-bit samples, index 0 holds 77 and
            // is expected as 178, while index 1 holds alpha 114 and stays 114.
            return i % static_cast<size_t>(c.spp) == 0 ? top - v : v;
        };
        if (c.bits == 8) {
            std::vector<uint8_t> whole(n), band(static_cast<size_t>(s.width) * s.spp);
            ASSERT_EQ(3, BMreadtifflat(path.c_str(), 0, 5, 3, c.spp, 8, whole.data()));
            // Band 1 with one row per band is row 1, so the call returns 2. This shows that the
            // band reader turns grey round just as the whole-image reader does.
            ASSERT_EQ(2, bm_read_strip_tif(path.c_str(), 0, 1, 1, 5, 1, c.spp, 8, band.data()));
            for (size_t i = 0; i < n; ++i) ASSERT_EQ(expected(i), whole[i]) << "sample " << i;
            // One band is exactly one row, so adding band.size() skips row 0 of the pattern.
            for (size_t i = 0; i < band.size(); ++i) ASSERT_EQ(expected(band.size() + i), band[i]) << "sample " << i;
        } else {
            std::vector<uint16_t> whole(n), band(static_cast<size_t>(s.width) * s.spp);
            ASSERT_EQ(3, BMreadtifflat(path.c_str(), 0, 5, 3, c.spp, 16, whole.data()));
            ASSERT_EQ(2, bm_read_strip_tif(path.c_str(), 0, 1, 1, 5, 1, c.spp, 16, band.data()));
            for (size_t i = 0; i < n; ++i) ASSERT_EQ(expected(i), whole[i]) << "sample " << i;
            for (size_t i = 0; i < band.size(); ++i) ASSERT_EQ(expected(band.size() + i), band[i]) << "sample " << i;
        }
    }
}

TEST(TiffRead, BigEndianSixteenBitGivesHostOrder) {
    TiffLayout s;
    s.width = 3;
    s.height = 2;
    s.bits = 16;
    s.bigEndian = true;
    // Values such as 0x0102 and 0x00FF change when their bytes are swapped, so a missing or
    // doubled swap cannot go unnoticed.
    const std::vector<uint16_t> px = {0x0102, 0xA0B0, 0xFFFE, 1,  2,  3,  0x1234, 0x8000, 0x00FF,
                                      7,      8,      9,      10, 11, 12, 13,     14,     15};
    const std::string path = vztest::testScratchPath("be.tif");
    ASSERT_TRUE(tifffix::writeTiff(path, s, px.data()));
    const std::vector<uint8_t> bytes = vztest::readFileBytes(path);
    // A big-endian TIFF starts with MM. If the fixture had written II instead, the round trip
    // would succeed without any byte swap being tested.
    ASSERT_EQ(bytes[0], 'M');
    std::vector<uint16_t> out(18);
    ASSERT_EQ(BMreadtifflat(path.c_str(), 0, 3, 2, 3, 16, out.data()), 2);
    EXPECT_EQ(out, px);
}

// Rows are stored one strip each; strip 10's offset is moved beyond the end of
// the file so that scanline 10 cannot be read.
TEST(TiffRead, UnreadableScanlineStopsTheRead) {
    TiffLayout s;
    s.width = 6;
    s.height = 20;
    s.rowsPerStrip = 1;
    const std::vector<uint8_t> px = pattern8(6 * 20 * 3);
    const std::string path = vztest::testScratchPath("broken.tif");
    ASSERT_TRUE(tifffix::writeTiff(path, s, px.data()));

    TIFF *t = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(t, nullptr);
    uint64_t *offsets = nullptr;
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets));
    // The offsets array belongs to the open TIFF handle, so the two values are copied out before
    // TIFFClose releases it.
    const uint32_t off10 = static_cast<uint32_t>(offsets[10]);
    const uint32_t off11 = static_cast<uint32_t>(offsets[11]);
    TIFFClose(t);
    std::vector<uint8_t> bytes = vztest::readFileBytes(path);
    bool patched = false;
    // The offset table is found by its content: two neighbouring 32-bit values equal to the
    // offsets of strips 10 and 11. Matching a pair makes a chance hit in the pixels unlikely, and
    // memcpy is used because i need not be aligned.
    for (size_t i = 0; i + 8 <= bytes.size(); ++i) {
        uint32_t a, b;
        std::memcpy(&a, &bytes[i], 4);
        std::memcpy(&b, &bytes[i + 4], 4);
        if (a == off10 && b == off11) {
            // This offset is close to 2 GB while the file holds 360 bytes of pixels plus its
            // header, so strip 10 points far past the end.
            const uint32_t far = 0x7FFFFF00u;
            std::memcpy(&bytes[i], &far, 4);
            patched = true;
            break;
        }
    }
    // If the table were stored in another form, nothing would match and the file would still be
    // intact, so the test stops here.
    ASSERT_TRUE(patched);
    vztest::writeFileBytes(path, bytes);

    std::vector<uint8_t> out(px.size(), 0);
    EXPECT_EQ(BMreadtifflat(path.c_str(), 0, 6, 20, 3, 8, out.data()), 10);
    // A row is 6 * 3 = 18 bytes, so the ten good rows fill the first 180 bytes. The rest must keep
    // the zeros it started with.
    EXPECT_TRUE(std::equal(px.begin(), px.begin() + 10 * 18, out.begin()));
    EXPECT_TRUE(std::all_of(out.begin() + 10 * 18, out.end(), [](uint8_t v) { return v == 0; }));
    // A band that meets the bad row stops there.
    std::vector<uint8_t> band(5 * 18, 0);
    // Band 1 of eight rows starts at row 8 and asks for five rows. Rows 8 and 9 succeed, and the
    // result 10 is the number of the failed row, not a count of rows read.
    EXPECT_EQ(bm_read_strip_tif(path.c_str(), 0, 1, 8, 6, 5, 3, 8, band.data()), 10);
}

TEST(TiffRead, BandReaderReadsItsRowsOnly) {
    // Uncompressed rows can be read from any row on; compressed strips only
    // from their first row, which is why strip mode refuses compressed files.
    struct Case {
        uint16_t compression;
        int rowsPerStrip;
    } cases[] = {{COMPRESSION_NONE, 16}, {COMPRESSION_LZW, 100}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.compression);
        TiffLayout s;
        s.width = 3;
        s.height = 250;
        s.bits = 16;
        s.compression = c.compression;
        // Row 200 is where the band starts. In the uncompressed file it lies inside a strip (12 *
        // 16 = 192), while with 100 rows per strip it is the first row of a compressed strip.
        s.rowsPerStrip = c.rowsPerStrip;
        const std::vector<uint16_t> px = pattern16(3 * 250 * 3);
        const std::string path = vztest::testScratchPath("band.tif");
        ASSERT_TRUE(tifffix::writeTiff(path, s, px.data()));
        // A band of 37 rows takes 37 * 9 samples. The five extra ones keep their filler unless the
        // reader writes too far.
        std::vector<uint16_t> out(37 * 9 + 5, 0xABCD);
        // The band index is multiplied by the rows per band, 2 * 100 = 200, and not by the height
        // asked for. Reading 37 rows then gives 237.
        EXPECT_EQ(bm_read_strip_tif(path.c_str(), 0, 2, 100, 3, 37, 3, 16, out.data()), 237);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + 37 * 9, px.begin() + 200 * 9));
        EXPECT_EQ(out[37 * 9], 0xABCD);  // nothing past the band
        // A band that runs past the last row returns the row that failed.
        std::vector<uint16_t> big(60 * 9);
        EXPECT_EQ(bm_read_strip_tif(path.c_str(), 0, 2, 100, 3, 60, 3, 16, big.data()), 250);
        // Unsupported depth: nothing read, the first row returned.
        EXPECT_EQ(bm_read_strip_tif(path.c_str(), 0, 2, 100, 3, 37, 3, 12, out.data()), 200);
        // The whole-image reader reports an unsupported depth as zero rows, where the band reader
        // returns its first row.
        EXPECT_EQ(BMreadtifflat(path.c_str(), 0, 3, 250, 3, 32, out.data()), 0);
    }
    // Mid-strip start in a compressed file: libtiff cannot seek there.
    TiffLayout s;
    s.width = 3;
    s.height = 250;
    s.compression = COMPRESSION_LZW;
    s.rowsPerStrip = 16;
    const std::vector<uint8_t> px = pattern8(3 * 250 * 3);
    const std::string path = vztest::testScratchPath("band8.tif");
    ASSERT_TRUE(tifffix::writeTiff(path, s, px.data()));
    std::vector<uint8_t> out(37 * 9);
    // Row 200 is the ninth row of the strip that starts at row 192. The very first read fails, so
    // the start row comes back as the result.
    EXPECT_EQ(bm_read_strip_tif(path.c_str(), 0, 2, 100, 3, 37, 3, 8, out.data()), 200);
}

TEST(TiffRead, HeaderFieldsProfileAndOrientation) {
    TiffLayout s;
    s.width = 4;
    s.height = 2;
    const std::vector<uint8_t> px = pattern8(24);
    const std::string plain = vztest::testScratchPath("plain.tif");
    ASSERT_TRUE(tifffix::writeTiff(plain, s, px.data()));
    int info[72] = {};
    // The marker sits just past the entries that infotif fills and must survive the call.
    info[11] = 77;
    ASSERT_EQ(infotif(plain.c_str(), 0, info), 8);
    EXPECT_EQ(info[6], 0);
    EXPECT_EQ(info[10], 0);
    EXPECT_EQ(info[4], 0);
    EXPECT_EQ(info[11], 77);  // entries past 10 untouched
    unsigned char buf[8] = {};
    // A file without a profile gives length 0, which is not an error: a missing directory gives
    // -1.
    EXPECT_EQ(tif_profile(plain.c_str(), 0, buf), 0);

    s.icc.resize(300);
    // The byte value wraps from index 86 on (86 * 3 = 258 gives 2), so the profile covers high
    // bytes and zeros, which a text-style copy would damage.
    for (size_t i = 0; i < s.icc.size(); ++i) s.icc[i] = static_cast<uint8_t>(i * 3);
    s.orientation = 6;
    // Resolutions are stored in the int array with the fraction cut: 300.9 must read as 300 and
    // 72.2 as 72.
    s.xres = 300.9f;
    s.yres = 72.2f;
    const std::string rich = vztest::testScratchPath("rich.tif");
    ASSERT_TRUE(tifffix::writeTiff(rich, s, px.data()));
    int info2[72] = {};
    ASSERT_EQ(infotif(rich.c_str(), 0, info2), 8);
    EXPECT_EQ(info2[4], 300);
    EXPECT_EQ(info2[5], 72);
    // This 300 is the profile's length in bytes and only happens to equal the resolution. Callers
    // read it first to size the buffer for tif_profile.
    EXPECT_EQ(info2[6], 300);
    EXPECT_EQ(info2[10], 6);
    std::vector<unsigned char> prof(300);
    EXPECT_EQ(tif_profile(rich.c_str(), 0, prof.data()), 300);
    EXPECT_EQ(std::vector<uint8_t>(prof.begin(), prof.end()), s.icc);
}

TEST(TiffRead, MissingDirectoryAndMissingFile) {
    TiffLayout s;
    s.width = 2;
    s.height = 2;
    const std::vector<uint8_t> px = pattern8(12);
    const std::string path = vztest::testScratchPath("one.tif");
    ASSERT_TRUE(tifffix::writeTiff(path, s, px.data()));
    int info[72] = {};
    std::vector<uint8_t> out(64);
    // Directories count from 0, so index 1 of a one-page file does not exist, and all five
    // functions answer -1.
    EXPECT_EQ(infotif(path.c_str(), 1, info), -1);
    EXPECT_EQ(tif_profile(path.c_str(), 1, out.data()), -1);
    EXPECT_EQ(BMreadtifflat(path.c_str(), 1, 2, 2, 3, 8, out.data()), -1);
    EXPECT_EQ(bm_read_strip_tif(path.c_str(), 1, 0, 2, 2, 2, 3, 8, out.data()), -1);
    EXPECT_EQ(BMreadtif4dib(path.c_str(), 1, 2, 2, 8, 3, 8, out.data()), -1);

    const std::string none = vztest::testScratchPath("absent.tif");
    // For a file that cannot be opened the header and profile functions return 0, while the pixel
    // readers return -1. Callers of infotif must therefore treat 0 as failure too.
    EXPECT_EQ(infotif(none.c_str(), 0, info), 0);
    EXPECT_EQ(tif_profile(none.c_str(), 0, out.data()), 0);
    EXPECT_EQ(BMreadtifflat(none.c_str(), 0, 2, 2, 3, 8, out.data()), -1);
    EXPECT_EQ(bm_read_strip_tif(none.c_str(), 0, 0, 2, 2, 2, 3, 8, out.data()), -1);

    // The second directory of a two-page file is found.
    s.pages = 2;
    const std::string two = vztest::testScratchPath("two.tif");
    ASSERT_TRUE(tifffix::writeTiff(two, s, px.data()));
    EXPECT_EQ(infotif(two.c_str(), 1, info), 8);
    EXPECT_EQ(BMreadtifflat(two.c_str(), 1, 2, 2, 3, 8, out.data()), 2);
}

TEST(TiffRead, BlueGreenRedIntoPaddedRows) {
    TiffLayout s;
    s.width = 3;
    s.height = 2;
    const std::vector<uint8_t> px = pattern8(18);
    const std::string path = vztest::testScratchPath("dib.tif");
    ASSERT_TRUE(tifffix::writeTiff(path, s, px.data()));
    // Three pixels take 9 bytes, and rows padded to a multiple of four take 12. The filler makes
    // writes into the three gap bytes visible.
    std::vector<uint8_t> out(2 * 12, 0x55);
    ASSERT_EQ(BMreadtif4dib(path.c_str(), 0, 3, 2, 12, 3, 8, out.data()), 2);
    for (int y = 0; y < 2; ++y) {
        // The index 2 - c reverses the samples: output byte 0 of a pixel is file sample 2, and
        // output byte 2 is file sample 0.
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(out[y * 12 + x * 3 + c], px[(y * 3 + x) * 3 + (2 - c)]);
        for (int g = 9; g < 12; ++g) EXPECT_EQ(out[y * 12 + g], 0x55);  // gap untouched
    }
}

// A caller width larger than the file's reads zeros past the file's pixels
// instead of running off the scanline buffer.
TEST(TiffRead, WiderRequestThanFileStaysInBounds) {
    TiffLayout s;
    s.width = 2;
    s.height = 2;
    s.spp = 1;
    const std::vector<uint8_t> px = {1, 2, 3, 4};
    const std::string path = vztest::testScratchPath("narrow.tif");
    ASSERT_TRUE(tifffix::writeTiff(path, s, px.data()));
    // The buffer is filled with 9 so that a zero at the end of the row proves that the reader
    // wrote it.
    std::vector<uint8_t> out(2 * 500 * 3, 9);
    // The file's rows hold two bytes, while the request covers 500 * 3 samples per row. Both rows
    // still count as read.
    EXPECT_EQ(BMreadtifflat(path.c_str(), 0, 500, 2, 3, 8, out.data()), 2);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[3 * 499], 0);
}

TEST(TiffRead, RealFilesLzwAndDeflateRgba) {
    VZ_REQUIRE_SHARED_TESTDATA();
    const std::string kodak = sharedFile("formats/kodak/kodim02-lzw.tif");
    const std::string tigers = sharedFile("formats/vampyre/Tigers.tif");
    ASSERT_FALSE(kodak.empty() || tigers.empty());

    int info[72] = {};
    ASSERT_EQ(infotif(kodak.c_str(), 0, info), 8);
    EXPECT_EQ(info[7], COMPRESSION_LZW);
    EXPECT_EQ(info[2], 3);
    const int w = info[0], h = info[1];
    ASSERT_GT(w, 0);
    ASSERT_GT(h, 0);
    std::vector<uint8_t> img(static_cast<size_t>(w) * h * 3);
    EXPECT_EQ(BMreadtifflat(kodak.c_str(), 0, w, h, 3, 8, img.data()), h);
    // A correct row count alone would also fit a blank image, so more than half of the samples
    // must be non-zero.
    EXPECT_GT(std::count_if(img.begin(), img.end(), [](uint8_t v) { return v != 0; }),
              static_cast<long>(img.size() / 2));

    int ti[72] = {};
    // Its samples are half floats: reported as 32 bits for the float path.
    ASSERT_EQ(infotif(tigers.c_str(), 0, ti), 32);
    EXPECT_EQ(ti[3], 32);
    EXPECT_EQ(ti[2], 4);
    // Two compression codes stand for Deflate in TIFF, and either one is accepted.
    EXPECT_TRUE(ti[7] == COMPRESSION_ADOBE_DEFLATE || ti[7] == COMPRESSION_DEFLATE) << ti[7];
    std::vector<uint16_t> t16(static_cast<size_t>(ti[0]) * ti[1] * 3);
    // The header reports 32 bits, yet the pixels are read at a depth of 16, the size of a half
    // float, and the alpha sample is dropped.
    EXPECT_EQ(BMreadtifflat(tigers.c_str(), 0, ti[0], ti[1], 3, 16, t16.data()), ti[1]);
    EXPECT_GT(*std::max_element(t16.begin(), t16.end()), 1000);
}

// Cut and damaged copies of real and synthetic files give an error status or a
// short row count, never a crash.
TEST(TiffRead, TruncatedAndCorruptedFilesFailCleanly) {
    VZ_REQUIRE_SHARED_TESTDATA();
    std::vector<std::string> sources;
    for (const char *rel : {"formats/kodak/kodim07-lzw.tif", "formats/vampyre/Tigers.tif"}) {
        const std::string p = sharedFile(rel);
        ASSERT_FALSE(p.empty()) << rel;
        sources.push_back(p);
    }
    TiffLayout s;
    s.width = 40;
    s.height = 30;
    s.bits = 16;
    s.compression = COMPRESSION_ADOBE_DEFLATE;
    s.rowsPerStrip = 4;
    const std::vector<uint16_t> px = pattern16(40 * 30 * 3);
    const std::string synth = vztest::testScratchPath("synth.tif");
    ASSERT_TRUE(tifffix::writeTiff(synth, s, px.data()));
    sources.push_back(synth);

    // The fixed seed makes the same damage come back on each run, so a failure can be repeated.
    std::mt19937 rng(1234);
    for (const std::string &src : sources) {
        SCOPED_TRACE(src);
        const std::vector<uint8_t> whole = vztest::readFileBytes(src);
        int ref[72] = {};
        ASSERT_GT(infotif(src.c_str(), 0, ref), 0);
        const size_t full = static_cast<size_t>(ref[0]) * ref[1] * 3;
        // One 16-bit element per sample is enough for reads at 8 and 16 bits, since the size comes
        // from the undamaged header.
        std::vector<uint16_t> out(full + 16);
        const std::string bad = vztest::testScratchPath("bad.tif");
        // Truncations: the directory of libtiff-written files sits at the end,
        // the real files keep it at the start.
        for (size_t cut :
             {size_t{0}, size_t{7}, size_t{100}, whole.size() / 3, whole.size() / 2, whole.size() * 3 / 4}) {
            vztest::writeFileBytes(bad, std::vector<uint8_t>(whole.begin(), whole.begin() + cut));
            int info[72] = {};
            const int bits = infotif(bad.c_str(), 0, info);
            // A header that is already refused is a valid outcome, so there are no rows to check.
            if (bits <= 0) continue;
            // The output buffer and the expected row count belong to the original size, so a cut
            // file that reports another size is skipped.
            if (info[0] != ref[0] || info[1] != ref[1]) continue;
            const int rows = BMreadtifflat(bad.c_str(), 0, ref[0], ref[1], 3, bits, out.data());
            // The longest cut still loses the last quarter of the file, so a full row count would
            // mean that missing data was reported as read.
            EXPECT_LT(rows, ref[1]) << "cut at " << cut;
        }
        // Random byte damage: any result is acceptable as long as the reader
        // returns.
        for (int round = 0; round < 60; ++round) {
            std::vector<uint8_t> copy = whole;
            const int flips = 1 + static_cast<int>(rng() % 16);
            for (int k = 0; k < flips; ++k) {
                // Even rounds damage the first 512 bytes, where the header and, in the real files,
                // the directory sit. Odd rounds hit any place, including compressed data.
                const size_t at = rng() % std::min<size_t>(copy.size(), round % 2 ? copy.size() : 512);
                copy[at] = static_cast<uint8_t>(rng());
            }
            vztest::writeFileBytes(bad, copy);
            int info[72] = {};
            const int bits = infotif(bad.c_str(), 0, info);
            // The length comes from the damaged header itself. At least one byte is reserved, so a
            // length of zero or below still leaves a real buffer for the call.
            std::vector<unsigned char> prof(info[6] > 0 ? static_cast<size_t>(info[6]) : 1);
            tif_profile(bad.c_str(), 0, prof.data());
            // The original width and height are passed, not those of the damaged header, so the
            // rows fit the buffer whatever the file claims.
            if (bits == 8 || bits == 16) BMreadtifflat(bad.c_str(), 0, ref[0], ref[1], 3, bits, out.data());
        }
    }
}

TEST(TiffRead, OlderWritersRoundTrip) {
    const int w = 4, h = 3;
    // 16-bit pixels written as 8 bits keep the high bytes.
    const std::vector<uint16_t> px16 = pattern16(w * h * 3);
    // The entries are width, height, samples per pixel, depth of the source pixels, two
    // resolutions and, at index 6, the profile length, which is 0 while no profile is passed.
    int saveInfos[16] = {w, h, 3, 16, 240, 240, 0};
    const std::string p1 = vztest::testScratchPath("w8.tif");
    // The row step w * 3 counts samples, not bytes, as the source is 16 bits deep. The result is
    // the number of rows written.
    ASSERT_EQ(BMwritetif(8, p1.c_str(), saveInfos, w * 3, nullptr, px16.data()), h);
    int info[72] = {};
    ASSERT_EQ(infotif(p1.c_str(), 0, info), 8);
    EXPECT_EQ(info[4], 240);
    EXPECT_EQ(info[10], 1);
    std::vector<uint8_t> out8(w * h * 3);
    ASSERT_EQ(BMreadtifflat(p1.c_str(), 0, w, h, 3, 8, out8.data()), h);
    // Dropping the low byte is a shift without rounding: sample 5 is 13368 = 0x3438 and is stored
    // as 0x34.
    for (size_t i = 0; i < out8.size(); ++i) EXPECT_EQ(out8[i], px16[i] >> 8);

    // 16 bits kept, with an ICC profile and the program's Software text.
    std::vector<unsigned char> icc(64, 0x42);
    // The length has to agree with the profile buffer handed to the next call.
    saveInfos[6] = 64;
    const std::string p2 = vztest::testScratchPath("w16.tif");
    ASSERT_EQ(BMwritetif(16, p2.c_str(), saveInfos, w * 3, icc.data(), px16.data()), h);
    std::vector<uint16_t> out16(w * h * 3);
    ASSERT_EQ(BMreadtifflat(p2.c_str(), 0, w, h, 3, 16, out16.data()), h);
    EXPECT_EQ(out16, px16);
    std::vector<unsigned char> back(64);
    EXPECT_EQ(tif_profile(p2.c_str(), 0, back.data()), 64);
    EXPECT_EQ(back, icc);
    TIFF *t = TIFFOpen(p2.c_str(), "r");
    ASSERT_NE(t, nullptr);
    char *sw = nullptr, *dt = nullptr;
    // Both strings point into memory owned by the handle, so they are checked before TIFFClose.
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_SOFTWARE, &sw));
    EXPECT_STREQ(sw, "Zudizozide Pro 2.1");
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_DATETIME, &dt));
    // The text is a run of digits followed by a signed four-digit offset in brackets, not the
    // usual TIFF date form. iMakeString yields the same shape.
    EXPECT_TRUE(std::regex_match(dt, std::regex("[0-9]+ \\([+-][0-9]{4}\\)"))) << dt;
    TIFFClose(t);

    // BMsavetif: grey 8-bit rows with padding; an unsupported depth writes nothing.
    const std::vector<uint8_t> grey = pattern8(5 * h);
    const std::string p3 = vztest::testScratchPath("save.tif");
    EXPECT_EQ(BMsavetif(8, p3.c_str(), w, h, 5, 1, 8, grey.data()), h);
    std::vector<uint8_t> g(w * h);
    ASSERT_EQ(BMreadtifflat(p3.c_str(), 0, w, h, 1, 8, g.data()), h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) EXPECT_EQ(g[y * w + x], grey[y * 5 + x]);
    // An unsupported source depth is reported as zero rows written, while a path that cannot be
    // created gives -1.
    EXPECT_EQ(BMsavetif(8, p3.c_str(), w, h, 5, 1, 12, grey.data()), 0);
    EXPECT_EQ(BMsavetif(8, "/nonexistent-dir/x.tif", w, h, 5, 1, 8, grey.data()), -1);
    // A height of zero writes no rows and is not treated as an error.
    saveInfos[1] = 0;
    EXPECT_EQ(BMwritetif(8, p3.c_str(), saveInfos, w * 3, nullptr, px16.data()), 0);
}

TEST(TiffRead, TimeTextAndByteOrderReaders) {
    const std::string text = iMakeString(0);
    EXPECT_TRUE(std::regex_match(text, std::regex("[0-9]+ \\([+-][0-9]{4}\\)"))) << text;

    const std::string path = vztest::testScratchPath("bytes.bin");
    // The ten bytes are used up exactly by the four reads of 2, 4, 2 and 2 bytes, so each check
    // depends on the one before it having moved the file position correctly.
    vztest::writeFileBytes(path, {0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xFF, 0xFE, 0x01, 0x02});
    FILE *f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // 0x4949 is the II mark of little-endian files, so bytes 34 12 give 0x1234. 0x4D4D is MM and
    // takes the high byte first.
    EXPECT_EQ(fget2(f, 0x4949), 0x1234);
    EXPECT_EQ(fget4(f, 0x4949), 0x12345678u);
    EXPECT_EQ(fget2(f, 0x4D4D), 0xFFFE);
    // An order value that is neither mark is read as big-endian: bytes 01 02 give 0x0102.
    EXPECT_EQ(fget2(f, 0), 0x0102);
    std::fclose(f);
}

// A header that claims a 2 GB scanline in a tiny file is refused before any
// buffer of that size is reserved.
TEST(TiffRead, AbsurdScanlineIsRefused) {
    // This is the eight-byte header of a little-endian TIFF: the II mark, the number 42 and the
    // offset 8, so the directory follows at once.
    std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
    // Each pair is a tag and its field type, 3 for a 16-bit and 4 for a 32-bit value. Directory
    // tags must be in ascending order, and values holds the matching entry at the same index.
    const uint16_t entries[][2] = {{256, 3}, {257, 3}, {258, 3}, {259, 3}, {262, 3},
                                   {273, 4}, {277, 3}, {278, 3}, {279, 4}};
    // A scanline takes 16386 * 63484 samples of two bytes, or 2080497648 bytes, just under 2^31.
    // The product still fits a signed 32-bit int, so an overflow check alone would not catch it.
    const uint32_t values[] = {16386, 1, 16, 1, 1, 200, 63484, 1, 32};
    f.push_back(9);
    f.push_back(0);
    for (int i = 0; i < 9; ++i) {
        // An entry is 12 bytes: tag, type, a count of 1 and the value, all low byte first. Values
        // this short are stored in the entry itself.
        const uint8_t e[12] = {static_cast<uint8_t>(entries[i][0]),
                               static_cast<uint8_t>(entries[i][0] >> 8),
                               static_cast<uint8_t>(entries[i][1]),
                               0,
                               1,
                               0,
                               0,
                               0,
                               static_cast<uint8_t>(values[i]),
                               static_cast<uint8_t>(values[i] >> 8),
                               static_cast<uint8_t>(values[i] >> 16),
                               static_cast<uint8_t>(values[i] >> 24)};
        f.insert(f.end(), e, e + 12);
    }
    // The first four zeros end the directory by saying that no other follows. The whole file is
    // then only 186 bytes long.
    f.resize(f.size() + 4 + 64, 0);
    const std::string path = vztest::testScratchPath("absurd.tif");
    vztest::writeFileBytes(path, f);
    int info[72] = {};
    // The header by itself is accepted, depth and sample count included, so refusing the size is
    // left to the pixel readers.
    ASSERT_EQ(infotif(path.c_str(), 0, info), 16);
    ASSERT_EQ(info[2], 63484);
    std::vector<uint16_t> out(16 * 3);
    EXPECT_EQ(BMreadtifflat(path.c_str(), 0, 16, 1, 3, 16, out.data()), 0);
    // The band reader tells this refusal (-2) apart from a file that cannot be opened (-1), while
    // the whole-image reader reports zero rows.
    EXPECT_EQ(bm_read_strip_tif(path.c_str(), 0, 0, 1, 16, 1, 3, 16, out.data()), -2);
}

namespace {

// A 4 x 2 TIFF with the given layout fields, written straight through libtiff.
bool writeLayout(const std::string &path, uint16_t photometric, uint16_t spp, uint16_t bits, uint16_t format,
                 uint16_t planar, uint16_t compression = COMPRESSION_NONE) {
    TIFF *t = TIFFOpen(path.c_str(), "w");
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, format);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, planar);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2);
    if (photometric == PHOTOMETRIC_PALETTE) {
        // A palette image needs a colour map with 2^bits entries per channel, 256 for 8 bits. All
        // three channels can share one array of zeros.
        std::vector<uint16_t> map(size_t{1} << bits, 0);
        TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    }
    // libtiff assumes 2 x 2 chroma subsampling for YCbCr. Setting 1 x 1 gives ordinary rows with
    // three samples per pixel.
    if (photometric == PHOTOMETRIC_YCBCR) TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
    // libtiff works the size out from the fields set above, so this must come after them. The
    // buffer gets at least one byte even if the size comes back as zero.
    const tmsize_t line = TIFFScanlineSize(t);
    std::vector<uint8_t> row(static_cast<size_t>(line > 0 ? line : 1), 0);
    bool ok = true;
    // With separate planes each sample has its own rows, so RGB takes three passes of two rows.
    // Interleaved data takes a single pass.
    const int planes = planar == PLANARCONFIG_SEPARATE ? spp : 1;
    for (int s = 0; s < planes && ok; ++s)
        for (uint32_t y = 0; y < 2 && ok; ++y) ok = TIFFWriteScanline(t, row.data(), y, static_cast<uint16_t>(s)) >= 0;
    // The handle is closed after a failed write too, since the loops end through ok and not
    // through a return.
    TIFFClose(t);
    return ok;
}

}  // namespace

// Pixels that the readers would deliver as something else than grey or RGB
// samples (palette indices, inks, YCbCr, separate planes, odd depths, signed
// or float values read as integers) make the file unreadable; float samples
// go to the float path as 32 bits.
TEST(TiffRead, LayoutsTheReadersCannotDeliverAreRefused) {
    // The result field is what infotif must return: the depth for integer samples, 32 for floats
    // meant for the float path, or -2 for a refusal.
    struct Case {
        const char *what;
        uint16_t photometric, spp, bits, format, planar, compression;
        int result;
    } cases[] = {
            {"RGB 8", PHOTOMETRIC_RGB, 3, 8, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG, COMPRESSION_NONE, 8},
            {"grey 16", PHOTOMETRIC_MINISBLACK, 1, 16, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG, COMPRESSION_NONE, 16},
            {"grey, separate planes of one sample", PHOTOMETRIC_MINISBLACK, 1, 8, SAMPLEFORMAT_UINT,
             PLANARCONFIG_SEPARATE, COMPRESSION_NONE, 8},
            {"palette", PHOTOMETRIC_PALETTE, 1, 8, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG, COMPRESSION_NONE, -2},
            {"CMYK", PHOTOMETRIC_SEPARATED, 4, 8, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG, COMPRESSION_NONE, -2},
            {"YCbCr", PHOTOMETRIC_YCBCR, 3, 8, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG, COMPRESSION_NONE, -2},
            {"Lab", PHOTOMETRIC_CIELAB, 3, 8, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG, COMPRESSION_NONE, -2},
            {"RGB in separate planes", PHOTOMETRIC_RGB, 3, 8, SAMPLEFORMAT_UINT, PLANARCONFIG_SEPARATE,
             COMPRESSION_NONE, -2},
            {"4 bits", PHOTOMETRIC_MINISBLACK, 1, 4, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG, COMPRESSION_NONE, -2},
            {"32-bit integers", PHOTOMETRIC_RGB, 3, 32, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG, COMPRESSION_NONE, -2},
            {"signed 16", PHOTOMETRIC_RGB, 3, 16, SAMPLEFORMAT_INT, PLANARCONFIG_CONTIG, COMPRESSION_NONE, -2},
            {"64-bit floats", PHOTOMETRIC_RGB, 3, 64, SAMPLEFORMAT_IEEEFP, PLANARCONFIG_CONTIG, COMPRESSION_NONE, -2},
            {"LZW floats", PHOTOMETRIC_RGB, 3, 32, SAMPLEFORMAT_IEEEFP, PLANARCONFIG_CONTIG, COMPRESSION_LZW, -2},
            {"floats", PHOTOMETRIC_RGB, 3, 32, SAMPLEFORMAT_IEEEFP, PLANARCONFIG_CONTIG, COMPRESSION_NONE, 32},
            {"half floats", PHOTOMETRIC_RGB, 3, 16, SAMPLEFORMAT_IEEEFP, PLANARCONFIG_CONTIG, COMPRESSION_NONE, 32},
            // Deflate keeps its own refusal in the driver.
            {"Deflate floats", PHOTOMETRIC_RGB, 3, 32, SAMPLEFORMAT_IEEEFP, PLANARCONFIG_CONTIG,
             COMPRESSION_ADOBE_DEFLATE, 32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = vztest::testScratchPath("layout.tif");
        ASSERT_TRUE(writeLayout(path, c.photometric, c.spp, c.bits, c.format, c.planar, c.compression));
        int info[72] = {};
        EXPECT_EQ(c.result, infotif(path.c_str(), 0, info));
        // Size, depth and sample count are filled in even when the file is refused, so a caller
        // can still describe it.
        EXPECT_EQ(4, info[0]);
        // Half floats are stored with 16 bits but reported as 32, matching the return value.
        // Refused files keep their own depth, such as 4 or 64.
        EXPECT_EQ(c.result == 32 ? 32 : c.bits, info[3]);
        EXPECT_EQ(c.spp, info[2]);
    }
}
