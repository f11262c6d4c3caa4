/*
 * Exercises BMwritejpg by writing small synthetic images into a scratch folder and then examining
 * the files from outside. One route decodes the pixels and compares them with the source, another
 * lists the markers and checks their order, sizes and payload bytes, and a last one asks exiftool
 * for the tags. The settings array built with each image carries its size, density, orientation,
 * profile length and sample depth to the writer. Every write is checked by its return value, the
 * number of rows on success and 0 or -1 on failure, before the file is looked at.
 */
#include <gtest/gtest.h>

#include <lcms2.h>
#include <filesystem>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imageio/exif_write.h"
#include "imageio/imageio.h"
#include "imageio/imageio_library.h"
#include "imageio/jpeg_write.h"
#include "imageio/xmp.h"
#include "jpeg_write_fixture.h"
#include "scratch_dir.h"

namespace {

using vztest::jpegMarkers;

// `rowLength` counts samples, not bytes: the 16-bit tests pass the same value along with a
// uint16_t buffer.
struct Image {
    int saveInfos[16] = {};
    std::vector<unsigned char> px;
    int rowLength = 0;
};

// A gradient image, rows `pad` samples longer than the pixels they hold.
Image gradient(int w, int h, int spp, int pad = 0) {
    Image im;
    im.saveInfos[0] = w;
    im.saveInfos[1] = h;
    im.saveInfos[2] = spp;
    im.saveInfos[3] = 8;
    im.saveInfos[4] = 300;
    im.saveInfos[5] = 200;
    im.saveInfos[10] = 1;
    im.rowLength = w * spp + pad;
    // The fill stays visible in the padding alone, so a writer that steps by the pixel width
    // instead of `rowLength` mixes 0xA5 into the picture and shifts the later rows.
    im.px.assign(static_cast<size_t>(im.rowLength) * h, 0xA5);
    // Samples wrap modulo 256. At 64 x 48 in three channels the largest is 126 + 47 + 60 = 233, so
    // the ramp stays smooth and loses little in compression; a larger image gets sharp edges where
    // it wraps.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < spp; ++c)
                im.px[static_cast<size_t>(y) * im.rowLength + x * spp + c] =
                        static_cast<unsigned char>(x * 2 + y + c * 30);
    return im;
}

// Writes 8-bit pixels with no profile, EXIF, GPS, IPTC or settings, and passes on the writer's row
// count or failure code.
int writePlain(const std::string &path, Image &im, int quality = 95) {
    return BMwritejpg(path.c_str(), quality, im.saveInfos, im.rowLength, nullptr, nullptr, nullptr, 0, nullptr, 0,
                      nullptr, im.px.data());
}

std::vector<unsigned char> srgbProfile() {
    cmsHPROFILE h = cmsCreate_sRGBProfile();
    cmsUInt32Number n = 0;
    // With a null buffer lcms only reports the size needed in `n`; the second call then fills a
    // vector of exactly that size.
    cmsSaveProfileToMem(h, nullptr, &n);
    std::vector<unsigned char> out(n);
    cmsSaveProfileToMem(h, out.data(), &n);
    cmsCloseProfile(h);
    return out;
}

class JpegWriter : public ::testing::Test {
protected:
    // Must stay declared before `dir`: members are initialised in order, and `dir` takes its path
    // from this object.
    vztest::ScratchDir scratch;
    const std::string dir = scratch.path();
};

TEST_F(JpegWriter, ColourAndGreyRoundTripThroughLibjpeg) {
    for (int spp : {3, 1}) {
        Image im = gradient(64, 48, spp, /*pad=*/5);
        const std::string path = dir + "/rt" + std::to_string(spp) + ".jpg";
        ASSERT_EQ(48, writePlain(path, im));
        vztest::DecodedJpeg d;
        ASSERT_TRUE(vztest::decodeJpeg(path, &d));
        EXPECT_EQ(64, d.width);
        EXPECT_EQ(48, d.height);
        EXPECT_EQ(spp, d.components);
        EXPECT_EQ(1, d.densityUnit);
        EXPECT_EQ(300, d.xDensity);
        EXPECT_EQ(200, d.yDensity);
        // Mean absolute difference per sample, since JPEG is lossy. The decoded rows are packed at
        // 64 * spp samples while the source rows are `rowLength` apart, hence the two different
        // strides.
        double err = 0;
        for (int y = 0; y < 48; ++y)
            for (int i = 0; i < 64 * spp; ++i)
                err += std::abs(int(d.pixels[static_cast<size_t>(y) * 64 * spp + i]) -
                                int(im.px[static_cast<size_t>(y) * im.rowLength + i]));
        EXPECT_LT(err / (64.0 * 48 * spp), 3.0) << spp;  // the padding never shows
    }
}

TEST_F(JpegWriter, SixteenBitSamplesWriteTheirHighByte) {
    Image im8 = gradient(40, 30, 3, 2);
    Image im16 = im8;
    // Sample 1, for example, is 30 in 8 bits and (30 << 8) | 37 = 7717 here; its high byte is 30
    // again.
    std::vector<uint16_t> px16(im8.px.size());
    for (size_t i = 0; i < px16.size(); ++i)
        px16[i] = static_cast<uint16_t>((im8.px[i] << 8) | ((i * 37) & 0xFF));  // low byte is noise
    im16.saveInfos[7] = 1;
    const std::string p8 = dir + "/e8.jpg", p16 = dir + "/e16.jpg";
    ASSERT_EQ(30, writePlain(p8, im8));
    ASSERT_EQ(30, BMwritejpg(p16.c_str(), 95, im16.saveInfos, im16.rowLength, nullptr, nullptr, nullptr, 0, nullptr, 0,
                             nullptr, px16.data()));
    // Equal bytes, not just similar pixels: rounding the low byte into the high one would change
    // some samples and therefore the encoded data.
    EXPECT_EQ(vztest::readFileBytes(p8), vztest::readFileBytes(p16));

    // 0x12AB everywhere decodes to 0x12.
    Image flat = gradient(16, 16, 3);
    flat.saveInfos[7] = 1;
    std::vector<uint16_t> v(static_cast<size_t>(flat.rowLength) * 16, 0x12AB);
    const std::string pf = dir + "/flat.jpg";
    ASSERT_EQ(16, BMwritejpg(pf.c_str(), 100, flat.saveInfos, flat.rowLength, nullptr, nullptr, nullptr, 0, nullptr, 0,
                             nullptr, v.data()));
    vztest::DecodedJpeg d;
    ASSERT_TRUE(vztest::decodeJpeg(pf, &d));
    for (unsigned char c : d.pixels) ASSERT_NEAR(0x12, c, 1);
}

TEST_F(JpegWriter, NothingButJfifWithoutMetadata) {
    Image im = gradient(8, 8, 3);
    const std::string path = dir + "/bare.jpg";
    ASSERT_EQ(8, writePlain(path, im));
    auto m = jpegMarkers(path);
    ASSERT_EQ(1u, m.size());
    EXPECT_EQ(0xE0, m[0].code);
    // Five bytes, so the zero that ends the identifier is compared too.
    EXPECT_EQ(0, std::memcmp(m[0].data.data(), "JFIF", 5));
}

TEST_F(JpegWriter, MarkersInOrderWithTheirPayloads) {
    Image im = gradient(16, 8, 3);
    im.saveInfos[10] = 6;
    int md[METADATA_INTS] = {}, gps[GPSBUF_INTS] = {};
    unsigned char *mb = reinterpret_cast<unsigned char *>(md);
    // Text lives at byte offsets inside the int array. The copied 13 characters leave out the
    // terminating zero, which the zeroed array supplies.
    std::memcpy(mb + METADATA_CAMERA_OFFSET, "Canon EOS 30D", 13);
    std::memcpy(mb + METADATA_LENS_OFFSET, "EF-S17-85mm", 11);
    md[0] = 1;
    md[1] = 640;
    const unsigned char iptc[5] = {0x1C, 2, 0, 0, 0};
    // One byte more than a single ICC chunk holds, to force a second marker.
    std::vector<unsigned char> icc(65520);
    for (size_t i = 0; i < icc.size(); ++i) icc[i] = static_cast<unsigned char>(i * 7);
    im.saveInfos[6] = static_cast<int>(icc.size());
    tmParam settings{};
    settings[13] = 1.5f;

    const std::string path = dir + "/all.jpg";
    ASSERT_EQ(8, BMwritejpg(path.c_str(), 90, im.saveInfos, im.rowLength, icc.data(), md, gps, 5, iptc, 11, &settings,
                            im.px.data()));
    auto m = jpegMarkers(path);
    ASSERT_EQ(6u, m.size());
    EXPECT_EQ(0xE0, m[0].code);

    // EXIF: "Exif", two zeros, then exactly the block of write_exif_buf.
    int ec, eds, gc, gds, ml, mkl, dl, gdl, ll;
    char make[64];
    // The expected block is rebuilt from the same `md` and `gps` with the same orientation, 6, so
    // this checks the framing and placement of the EXIF data, not its contents.
    get_exif_count(md, &ec, &eds, gps, &gc, &gds, &ml, &mkl, &dl, &gdl, &ll, make);
    std::vector<unsigned char> blk(1024, 0);
    const int L = write_exif_buf(ec, eds, gc, gds, ml, mkl, dl, gdl, 6, md, gps, make, blk.data());
    ASSERT_GT(L, 0);
    EXPECT_EQ(0xE1, m[1].code);
    ASSERT_EQ(static_cast<size_t>(L + 6), m[1].data.size());
    EXPECT_EQ(0, std::memcmp(m[1].data.data(), "Exif\0\0", 6));
    EXPECT_EQ(0, std::memcmp(m[1].data.data() + 6, blk.data(), static_cast<size_t>(L)));

    // IPTC: Photoshop framing, odd length padded with one zero.
    EXPECT_EQ(0xED, m[2].code);
    const unsigned char head[26] = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0',
                                    0,   '8', 'B', 'I', 'M', 4,   4,   0,   0,   0,   0,   0,   5};
    // 26 bytes of framing, 5 of data and 1 of padding make 32; the length stored in the framing
    // stays 5.
    ASSERT_EQ(32u, m[2].data.size());
    EXPECT_EQ(0, std::memcmp(m[2].data.data(), head, 26));
    EXPECT_EQ(0, std::memcmp(m[2].data.data() + 26, iptc, 5));
    EXPECT_EQ(0, m[2].data[31]);

    // XMP: identifier and the packet for the method, its settings and the lens.
    EXPECT_EQ(0xE1, m[3].code);
    char lens[64] = "EF-S17-85mm";
    // The first call only measures the packet, the second writes it. The length 12 is the 11
    // characters of the lens name plus its zero.
    const int P = embed_xmp(0, 11, &settings, 12, lens, nullptr);
    ASSERT_GT(P, 0);
    std::vector<char> pkt(static_cast<size_t>(P) + 1, 0);
    embed_xmp(1, 11, &settings, 12, lens, pkt.data());
    // The identifier is 28 characters and its terminating zero, 29 bytes ahead of the packet.
    ASSERT_EQ(static_cast<size_t>(P + 29), m[3].data.size());
    EXPECT_EQ(0, std::memcmp(m[3].data.data(), "http://ns.adobe.com/xap/1.0/", 29));
    EXPECT_EQ(0, std::memcmp(m[3].data.data() + 29, pkt.data(), static_cast<size_t>(P)));

    // ICC: 65520 bytes make two chunks, 65519 + 1.
    EXPECT_EQ(0xE2, m[4].code);
    EXPECT_EQ(0xE2, m[5].code);
    // Each chunk starts with 14 bytes: the 12 of the identifier with its zero, the chunk's number
    // counted from 1, and the total. So 14 + 65519 = 65533, the most a marker can hold beside its
    // two length bytes, and 14 + 1 = 15.
    ASSERT_EQ(65533u, m[4].data.size());
    ASSERT_EQ(15u, m[5].data.size());
    EXPECT_EQ(0, std::memcmp(m[4].data.data(), "ICC_PROFILE", 12));
    EXPECT_EQ(1, m[4].data[12]);
    EXPECT_EQ(2, m[4].data[13]);
    EXPECT_EQ(2, m[5].data[12]);
    EXPECT_EQ(2, m[5].data[13]);
    EXPECT_EQ(0, std::memcmp(m[4].data.data() + 14, icc.data(), 65519));
    EXPECT_EQ(icc[65519], m[5].data[14]);
}

TEST_F(JpegWriter, MarkerSizesAtTheirLimits) {
    // An IPTC block of 5 bytes is padded to 6, so both lengths give 26 + 6 = 32. Padding keeps the
    // total even, which makes 65532 the largest that fits under 65533.
    struct Case {
        int iccLen, iptcLen;
        std::vector<size_t> sizes;  // data bytes of the APP13 and APP2 markers in order
    } cases[] = {
            {65519, 0, {65533}}, {65520, 0, {65533, 15}}, {0, 5, {32}}, {0, 6, {32}}, {0, JPEG_IPTC_MAX_BYTES, {65532}},
    };
    for (const Case &c : cases) {
        Image im = gradient(8, 8, 3);
        std::vector<unsigned char> icc(static_cast<size_t>(c.iccLen), 1), iptc(static_cast<size_t>(c.iptcLen), 2);
        im.saveInfos[6] = c.iccLen;
        const std::string path = dir + "/lim.jpg";
        ASSERT_EQ(8, BMwritejpg(path.c_str(), 90, im.saveInfos, im.rowLength, icc.data(), nullptr, nullptr, c.iptcLen,
                                iptc.data(), 0, nullptr, im.px.data()));
        auto m = jpegMarkers(path);
        // One more than listed, for the JFIF marker in front.
        ASSERT_EQ(c.sizes.size() + 1, m.size()) << c.iccLen << " " << c.iptcLen;
        for (size_t i = 0; i < c.sizes.size(); ++i) EXPECT_EQ(c.sizes[i], m[i + 1].data.size());
    }
}

TEST_F(JpegWriter, OversizedBlocksAreLeftOutWithAMessage) {
    Image im = gradient(8, 8, 3);
    std::vector<unsigned char> iptc(JPEG_IPTC_MAX_BYTES + 1, 3);
    // Chunk number and total are one byte each, so 255 full chunks are the limit; this extra byte
    // would need a 256th.
    std::vector<unsigned char> icc(static_cast<size_t>(JPEG_ICC_CHUNK_BYTES) * 255 + 1, 4);
    im.saveInfos[6] = static_cast<int>(icc.size());
    const std::string path = dir + "/big.jpg";
    ::testing::internal::CaptureStderr();
    const int rows = BMwritejpg(path.c_str(), 90, im.saveInfos, im.rowLength, icc.data(), nullptr, nullptr,
                                static_cast<int>(iptc.size()), iptc.data(), 0, nullptr, im.px.data());
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Leaving a block out is not a failure: all rows are written and the picture still decodes.
    EXPECT_EQ(8, rows);
    EXPECT_NE(std::string::npos, err.find("IPTC")) << err;
    EXPECT_NE(std::string::npos, err.find("ICC")) << err;
    EXPECT_EQ(1u, jpegMarkers(path).size());  // JFIF only
    vztest::DecodedJpeg d;
    EXPECT_TRUE(vztest::decodeJpeg(path, &d));
}

TEST_F(JpegWriter, FailuresLeaveNoFile) {
    Image im = gradient(8, 8, 3);
    // Folder that does not exist: the file cannot be created.
    const std::string missing = dir + "/nowhere/out.jpg";
    ::testing::internal::CaptureStderr();
    // -1 is kept for a file that could not be created; the two refusals below return 0.
    EXPECT_EQ(-1, writePlain(missing, im));
    EXPECT_EQ("can't open " + missing + "\n", ::testing::internal::GetCapturedStderr());
    EXPECT_FALSE(vztest::fileExists(missing));

    // The library refuses four samples for an RGB image: the partial file goes.
    Image four = gradient(8, 8, 4);
    const std::string p4 = dir + "/four.jpg";
    EXPECT_EQ(0, writePlain(p4, four));
    EXPECT_FALSE(vztest::fileExists(p4));

    // Rows shorter than the image would be read past their end: refused.
    Image shortRows = gradient(8, 8, 3);
    // 23 samples where a row of 8 RGB pixels needs 24.
    shortRows.rowLength = 8 * 3 - 1;
    const std::string ps = dir + "/short.jpg";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(0, writePlain(ps, shortRows));
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(vztest::fileExists(ps));
}

TEST_F(JpegWriter, FullDiskIsAFailureAndTheDeviceStays) {
    if (!vztest::fileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    Image im = gradient(256, 256, 3);
    // The device opens normally and fails on writing, so the error appears only once data is
    // flushed. Cleaning up after it must not remove the path, as it does for a partial regular
    // file.
    EXPECT_EQ(0, writePlain("/dev/full", im));
    EXPECT_TRUE(vztest::fileExists("/dev/full"));
}

TEST_F(JpegWriter, ExiftoolReadsTheMetadata) {
    if (!vztest::haveExiftool()) GTEST_SKIP() << "exiftool missing";
    Image im = gradient(32, 24, 3);
    im.saveInfos[10] = 6;
    int md[METADATA_INTS] = {}, gps[GPSBUF_INTS] = {};
    unsigned char *mb = reinterpret_cast<unsigned char *>(md);
    unsigned char *gb = reinterpret_cast<unsigned char *>(gps);
    std::memcpy(mb + METADATA_CAMERA_OFFSET, "NIKON D700", 10);
    std::memcpy(mb + METADATA_DATE_OFFSET, "2011:05:06 07:08:09", 19);
    // Exposure, aperture and focal length are numerator and denominator pairs: 10/2500 must read
    // as 1/250, 80/10 as 8.0 and 50/1 as 50 mm.
    md[0] = 10;
    md[1] = 2500;  // 1/250
    md[2] = 80;
    md[3] = 10;  // f/8
    md[5] = 400;
    md[10] = 50;
    md[11] = 1;
    // Degrees, minutes and seconds as fractions: 48 + 51/60 + 30/3600 = 48.8583, which the 'S'
    // below turns negative in the numeric reading.
    const int lat[6] = {48, 1, 51, 1, 30, 1};
    std::memcpy(gps, lat, sizeof lat);
    gb[80] = 'S';
    std::memcpy(gb + 84, "2011:05:06", 10);
    std::vector<unsigned char> icc = srgbProfile();
    im.saveInfos[6] = static_cast<int>(icc.size());
    // The returned 7 leaves 10 of the 17 bytes for the keyword: a 5-byte dataset header and the
    // five letters of "tower".
    std::vector<unsigned char> iptc(5 + 12);
    const int at = add_iptc_keyword(0, nullptr, 5, "tower", iptc.data());
    ASSERT_EQ(7, at);

    const std::string path = dir + "/meta.jpg";
    ASSERT_EQ(24, BMwritejpg(path.c_str(), 90, im.saveInfos, im.rowLength, icc.data(), md, gps,
                             static_cast<int>(iptc.size()), iptc.data(), 0, nullptr, im.px.data()));
    const struct {
        const char *tag, *want;
    } expect[] = {
            {"Make", "NIKON CORPORATION"},
            {"Model", "NIKON D700"},
            {"ExposureTime", "1/250"},
            {"FNumber", "8.0"},
            {"ISO", "400"},
            {"DateTimeOriginal", "2011:05:06 07:08:09"},
            {"FocalLength", "50.0 mm"},
            {"Orientation", "Rotate 90 CW"},
            {"GPSLatitudeRef", "South"},
            {"GPSDateStamp", "2011:05:06"},
            {"Keywords", "tower"},
            {"ApplicationRecordVersion", "2"},
            {"ProfileDescription", "sRGB built-in"},
    };
    for (const auto &e : expect) EXPECT_EQ(e.want, vztest::exiftoolTag(path, e.tag)) << e.tag;
    EXPECT_EQ("-48.8583", vztest::exiftoolTag(path, "GPSLatitude", "-n").substr(0, 8));
    // An empty answer means exiftool had no complaint about the structure of the file.
    EXPECT_EQ("", vztest::exiftoolTag(path, "Warning"));
}

}  // namespace
