// The TIFF result writer: file layout, directory entries, data area, pixel
// paths and metadata directories, checked byte by byte and through libtiff.
#include "base/records.h"
#include "imageio/exif_write.h"
#include "imageio/imageio.h"
#include "imageio/xmp.h"
#include "scratch_dir.h"
#include "tiff_fixture.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

namespace {

// One 12-byte directory entry without its tag. The types compared in these tests are 1 (byte), 3
// (short), 4 (long) and 7 (undefined); count is in units of that type, not in bytes.
struct Entry {
    uint16_t type = 0;
    uint32_t count = 0;
    // A short kept in the entry fills the low half, since the file is little-endian, so comparing
    // the whole field also proves the upper bytes are zero. Larger data puts a file offset here.
    uint32_t value = 0;  // whole 32-bit field
};

// The map gives lookup by tag, but it sorts its keys and keeps one entry per tag, so it would hide
// a wrong order or a doubled tag. The vector keeps what the file says, for the order and size
// checks.
struct Dir {
    std::map<uint16_t, Entry> e;
    std::vector<uint16_t> tags;  // in file order
    uint32_t next = 0;
};

struct TiffFile {
    std::vector<uint8_t> f;
    // Low byte first, so the bytes 2A 00 give 42. at() throws past the end of the file, so a bad
    // offset fails the test instead of reading stray memory.
    uint32_t u16(size_t o) const { return f.at(o) | (f.at(o + 1) << 8); }
    uint32_t u32(size_t o) const { return u16(o) | (u16(o + 2) << 16); }
    // A directory is a 16-bit count, 12-byte entries and a 32-bit link. With 14 entries that is 2
    // + 168 + 4 = 174 bytes, the sum the tests use to find the data area behind it.
    Dir dir(uint32_t off) const {
        Dir d;
        const uint32_t n = u16(off);
        for (uint32_t i = 0; i < n; ++i) {
            const size_t p = off + 2 + 12 * i;
            Entry en{static_cast<uint16_t>(u16(p + 2)), u32(p + 4), u32(p + 8)};
            d.e[static_cast<uint16_t>(u16(p))] = en;
            d.tags.push_back(static_cast<uint16_t>(u16(p)));
        }
        d.next = u32(off + 2 + 12 * n);
        return d;
    }
    // Unlike u16 and u32 this has no bounds check: off + n must lie within the file. Terminating
    // zeros are kept, so expected strings need an explicit length.
    std::string text(uint32_t off, uint32_t n) const { return std::string(f.begin() + off, f.begin() + off + n); }
};

TiffFile load(const std::string &path) {
    return TiffFile{vztest::readFileBytes(path)};
}

// Writes with no metadata, no profile and no XMP.
int writePlain(const std::string &path, const void *px, int *si, int rowBytes) {
    // Zeroed blocks give the writer no camera, lens, exposure or position to record, so integer
    // pixels end up with the 14 base entries.
    int md[METADATA_INTS] = {}, gps[GPSBUF_INTS] = {};
    return buf2tif(px, si, rowBytes, nullptr, md, gps, 0, nullptr, 0, nullptr, 0, nullptr, path.c_str());
}

}  // namespace

TEST(TiffWrite, LargeEightBitRgbLayoutAndBlocks) {
    const int w = 4000, h = 3000;
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
    // 997 shares no factor with the 12000-byte row, so the marks wander through all columns and
    // channels. A block written at the wrong place would not compare equal.
    for (size_t i = 0; i < px.size(); i += 997) px[i] = static_cast<uint8_t>(i / 997);
    // si holds width, height, samples per pixel, bits and the two resolutions, in that order.
    // Other tests also set [6], the profile length, [7], which marks 16-bit source samples, and
    // [10], the orientation.
    int si[16] = {w, h, 3, 8, 300, 300, 0, 0, 0, 0, 1};
    const std::string path = vztest::testScratchPath("big.tif");
    EXPECT_EQ(writePlain(path, px.data(), si, w * 3), 42);  // last block of 42 rows (87 per block)
    const TiffFile t = load(path);
    EXPECT_EQ(t.text(0, 2), "II");
    EXPECT_EQ(t.u16(2), 42u);
    // The directory follows the pixels: 8 header bytes plus 4000 * 3000 * 3. This must hold before
    // the directory is parsed at that fixed offset.
    ASSERT_EQ(t.u32(4), 36000008u);
    EXPECT_TRUE(std::equal(px.begin(), px.end(), t.f.begin() + 8));
    const Dir d = t.dir(36000008u);
    EXPECT_EQ(d.tags.size(), 14u);
    EXPECT_TRUE(std::is_sorted(d.tags.begin(), d.tags.end()));
    EXPECT_EQ(d.next, 0u);
    EXPECT_EQ(d.e.at(279).value, 36000000u);
    EXPECT_EQ(d.e.at(278).type, 3);
    // RowsPerStrip equals the full height and there is one strip offset, so the 87-row blocks are
    // a matter of writing and leave no trace in the file.
    EXPECT_EQ(d.e.at(278).value, 3000u);
    EXPECT_EQ(d.e.at(273).value, 8u);
    EXPECT_EQ(d.e.at(262).value, 2u);
    EXPECT_EQ(d.e.at(296).value, 2u);
    EXPECT_EQ(d.e.at(274).value, 1u);
    // BitsPerSample: three 8s at the start of the data area.
    const uint32_t dataStart = 36000008u + 2 + 12 * 14 + 4;
    EXPECT_EQ(d.e.at(258).count, 3u);
    ASSERT_EQ(d.e.at(258).value, dataStart);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t.u16(dataStart + 2 * i), 8u);
    // Resolution: 300000 / 1000 twice, right after.
    EXPECT_EQ(d.e.at(282).value, dataStart + 6);
    EXPECT_EQ(t.u32(dataStart + 6), 300000u);
    EXPECT_EQ(t.u32(dataStart + 10), 1000u);
    EXPECT_EQ(d.e.at(283).value, dataStart + 14);
    // Bits (6 bytes) and two resolutions (8 each) make 22, so nothing may follow the second
    // resolution.
    EXPECT_EQ(t.f.size(), dataStart + 22u);
}

TEST(TiffWrite, GreySixteenBitAndFourSampleImages) {
    // Grey 16-bit: BitsPerSample in the entry, black-is-zero, no bits data.
    const std::vector<uint16_t> grey = {1, 2, 0xFFFF, 0x8001, 5, 6};
    int si[16] = {3, 2, 1, 16, 72, 72};
    const std::string path = vztest::testScratchPath("grey16.tif");
    ASSERT_EQ(writePlain(path, grey.data(), si, 6), 2);
    TiffFile t = load(path);
    Dir d = t.dir(t.u32(4));
    EXPECT_EQ(d.e.at(258).count, 1u);
    EXPECT_EQ(d.e.at(258).value, 16u);
    EXPECT_EQ(d.e.at(262).value, 1u);
    EXPECT_EQ(d.e.at(277).value, 1u);
    // The strip takes 12 bytes, so the directory is at 20 and the data area at 194. It opens with
    // the resolution, because a single BitsPerSample value needs no data there.
    EXPECT_EQ(d.e.at(282).value, t.u32(4) + 2 + 12 * 14 + 4);
    std::vector<uint16_t> back(6);
    ASSERT_EQ(BMreadtifflat(path.c_str(), 0, 3, 2, 1, 16, back.data()), 2);
    EXPECT_EQ(back, grey);

    // Four samples are stored as RGB; the source rows carry padding.
    std::vector<uint8_t> rgba(2 * 10);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i + 1);
    int si4[16] = {2, 2, 4, 8, 72, 72};
    // Each 10-byte row has 8 pixel bytes and 2 of padding. The second row therefore starts at
    // value 11, and the fourth samples 4, 8, 14 and 18 are dropped along with the padding 9, 10,
    // 19 and 20.
    ASSERT_EQ(writePlain(path, rgba.data(), si4, 10), 2);
    t = load(path);
    d = t.dir(t.u32(4));
    EXPECT_EQ(d.e.at(277).value, 3u);
    EXPECT_EQ(d.e.at(279).value, 12u);
    const std::vector<uint8_t> expect = {1, 2, 3, 5, 6, 7, 11, 12, 13, 15, 16, 17};
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), t.f.begin() + 8));

    // Two samples: grey with alpha dropped.
    const std::vector<uint8_t> ga = {10, 99, 20, 99};
    int si2[16] = {2, 1, 2, 8, 72, 72};
    ASSERT_EQ(writePlain(path, ga.data(), si2, 4), 1);
    t = load(path);
    EXPECT_EQ(t.f[8], 10);
    EXPECT_EQ(t.f[9], 20);
}

TEST(TiffWrite, TallImageUsesLongEntries) {
    // 70000 does not fit in 16 bits and would be cut to 4464 as a short. Height and rows per strip
    // must switch to type 4 on their own, while the width of 1 stays type 3.
    const int h = 70000;
    std::vector<uint8_t> px(h);
    for (int i = 0; i < h; ++i) px[i] = static_cast<uint8_t>(i);
    int si[16] = {1, h, 1, 8, 72, 72};
    const std::string path = vztest::testScratchPath("tall.tif");
    ASSERT_EQ(writePlain(path, px.data(), si, 1), h);
    const TiffFile t = load(path);
    const Dir d = t.dir(t.u32(4));
    EXPECT_EQ(d.e.at(256).type, 3);
    EXPECT_EQ(d.e.at(257).type, 4);
    EXPECT_EQ(d.e.at(257).value, 70000u);
    EXPECT_EQ(d.e.at(278).type, 4);
    EXPECT_EQ(d.e.at(278).value, 70000u);
    std::vector<uint8_t> back(h);
    EXPECT_EQ(BMreadtifflat(path.c_str(), 0, 1, h, 1, 8, back.data()), h);
    EXPECT_EQ(back, px);
}

TEST(TiffWrite, SixteenBitSourceWrittenAsHighBytes) {
    const std::vector<uint16_t> px = {0x1234, 0xABCD, 0x00FF, 0xFF00, 0x8080, 0x0101};
    // Depth 8 with si[7] = 1 means 16-bit samples in and bytes out. The high byte is taken without
    // rounding: 0xABCD gives 0xAB and 0x00FF gives 0x00. The row length 6 matches the stored row,
    // although the source row takes 12 bytes.
    int si[16] = {2, 1, 3, 8, 72, 72, 0, 1};
    const std::string path = vztest::testScratchPath("hi.tif");
    ASSERT_EQ(writePlain(path, px.data(), si, 6), 1);
    const TiffFile t = load(path);
    const Dir d = t.dir(t.u32(4));
    EXPECT_EQ(t.u16(d.e.at(258).value), 8u);
    const std::vector<uint8_t> expect = {0x12, 0xAB, 0x00, 0xFF, 0x80, 0x01};
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), t.f.begin() + 8));
}

TEST(TiffWrite, HalfFloatCodeEntries) {
    const std::vector<uint16_t> px(2 * 2 * 3, 0x3C00);
    // The depth code 3216 stands for half floats: it is stored as 16 bits per sample with sample
    // format 3, floating point. The pixel value 0x3C00 is 1.0.
    int si[16] = {2, 2, 3, 3216, 300, 300};
    const std::string path = vztest::testScratchPath("half.tif");
    ASSERT_EQ(writePlain(path, px.data(), si, 12), 2);
    const TiffFile t = load(path);
    const Dir d = t.dir(t.u32(4));
    // The 14 base entries plus 305 (Software) and 339 (SampleFormat).
    EXPECT_EQ(d.tags.size(), 16u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t.u16(d.e.at(258).value + 2 * i), 16u);
    ASSERT_EQ(d.e.at(305).count, 31u);
    EXPECT_EQ(t.text(d.e.at(305).value, 31), std::string("Zudizozide Merge To 32-bit HDR", 31));
    EXPECT_EQ(d.e.at(339).count, 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t.u16(d.e.at(339).value + 2 * i), 3u);
    // Software follows the resolutions, then the sample formats.
    EXPECT_EQ(d.e.at(305).value, d.e.at(283).value + 8);
    // The text takes 30 characters and a zero, so the sample formats begin at an odd distance:
    // data items are packed without alignment padding.
    EXPECT_EQ(d.e.at(339).value, d.e.at(305).value + 31);
}

TEST(TiffWrite, ProfileIptcAndOrientation) {
    const std::vector<uint8_t> px(3, 7);
    std::vector<unsigned char> gray(3000, 1), rgb(3000, 2);
    // Bytes 16 to 19 of an ICC header name the colour space. The first write pairs a grey profile
    // with three samples and must leave tag 34675 out; the second has a matching one and must keep
    // it.
    std::memcpy(&gray[16], "GRAY", 4);
    std::memcpy(&rgb[16], "RGB ", 4);
    const unsigned char iptc[10] = {0x1C, 2, 0, 0, 2, 0, 2, 0x1C, 2, 5};
    int md[METADATA_INTS] = {}, gps[GPSBUF_INTS] = {};
    const std::string path = vztest::testScratchPath("meta.tif");

    int si[16] = {1, 1, 3, 8, 72, 72, 3000, 0, 0, 0, 9};
    ASSERT_EQ(buf2tif(px.data(), si, 3, gray.data(), md, gps, 10, iptc, 0, nullptr, 0, nullptr, path.c_str()), 1);
    TiffFile t = load(path);
    Dir d = t.dir(t.u32(4));
    EXPECT_EQ(d.e.count(34675), 0u);
    EXPECT_EQ(d.e.at(274).value, 1u);  // orientation 9 written as 1
    ASSERT_EQ(d.e.count(33723), 1u);
    EXPECT_EQ(d.e.at(33723).type, 4);
    // The count is in 4-byte units: 10 bytes round up to 3 longs, and the 2 bytes of filling must
    // be zero.
    EXPECT_EQ(d.e.at(33723).count, 3u);
    const uint32_t io = d.e.at(33723).value;
    EXPECT_TRUE(std::equal(iptc, iptc + 10, t.f.begin() + io));
    EXPECT_EQ(t.f[io + 10], 0);
    EXPECT_EQ(t.f[io + 11], 0);
    EXPECT_EQ(t.f.size(), io + 12u);

    si[10] = 6;
    ASSERT_EQ(buf2tif(px.data(), si, 3, rgb.data(), md, gps, 10, iptc, 0, nullptr, 0, nullptr, path.c_str()), 1);
    t = load(path);
    d = t.dir(t.u32(4));
    EXPECT_EQ(d.e.at(274).value, 6u);
    ASSERT_EQ(d.e.count(34675), 1u);
    EXPECT_EQ(d.e.at(34675).type, 7);
    EXPECT_EQ(d.e.at(34675).count, 3000u);
    // The profile comes before the IPTC data although its tag is higher.
    EXPECT_EQ(d.e.at(33723).value, d.e.at(34675).value + 3000);
    std::vector<unsigned char> back(3000);
    EXPECT_EQ(tif_profile(path.c_str(), 0, back.data()), 3000);
    EXPECT_EQ(back, rgb);

    // A tiny IPTC block fits in the entry itself.
    ASSERT_EQ(buf2tif(px.data(), si, 3, nullptr, md, gps, 3, iptc, 0, nullptr, 0, nullptr, path.c_str()), 1);
    t = load(path);
    d = t.dir(t.u32(4));
    EXPECT_EQ(d.e.at(33723).count, 1u);
    // Three bytes make one long, which needs no offset. 1C 02 00 and a zero filler read
    // little-endian as 0x0000021C.
    EXPECT_EQ(d.e.at(33723).value, 0x00021Cu);
}

TEST(TiffWrite, XmpReadyAndBuiltPackets) {
    const std::vector<uint8_t> px(3, 7);
    int md[METADATA_INTS] = {}, gps[GPSBUF_INTS] = {};
    int si[16] = {1, 1, 3, 8, 72, 72};
    const std::string path = vztest::testScratchPath("xmp.tif");

    // A ready packet is stored without a terminating zero, added or not.
    for (bool terminated : {false, true}) {
        std::string packet = "<x:xmpmeta>ready</x:xmpmeta>";
        // The given length is 28 or 29 depending on whether the zero is counted; the stored count
        // must be 28 both times.
        const int len = static_cast<int>(packet.size()) + (terminated ? 1 : 0);
        ASSERT_EQ(
                buf2tif(px.data(), si, 3, nullptr, md, gps, 0, nullptr, 0, nullptr, len, packet.c_str(), path.c_str()),
                1);
        const TiffFile t = load(path);
        const Dir d = t.dir(t.u32(4));
        ASSERT_EQ(d.e.count(700), 1u);
        EXPECT_EQ(d.e.at(700).type, 1);
        EXPECT_EQ(d.e.at(700).count, packet.size());
        EXPECT_EQ(t.text(d.e.at(700).value, d.e.at(700).count), packet);
    }

    // A built packet for a method: P + 1 bytes, the last one a space.
    tmParam params{};
    params[0] = 42.0f;
    const char *lens = "EF 24-70mm f/2.8L";
    // The writer takes the lens from the metadata block, while embed_xmp gets it as an argument.
    // Both need the same text for the packets to match.
    std::memcpy(reinterpret_cast<char *>(md) + METADATA_LENS_OFFSET, lens, std::strlen(lens));
    char lensBuf[64] = {};
    std::memcpy(lensBuf, lens, std::strlen(lens));
    const int lensLen = static_cast<int>(std::strlen(lens)) + 1;
    // Mode 0 measures and mode 1 writes, both returning the same length p. The lens length counts
    // its zero: 17 characters give 18.
    const int p = embed_xmp(0, 2, &params, lensLen, lensBuf, nullptr);
    ASSERT_GT(p, 0);
    std::vector<char> expect(static_cast<size_t>(p) + 1, 0);
    ASSERT_EQ(embed_xmp(1, 2, &params, lensLen, lensBuf, expect.data()), p);
    ASSERT_EQ(buf2tif(px.data(), si, 3, nullptr, md, gps, 0, nullptr, 2, &params, 0, nullptr, path.c_str()), 1);
    TiffFile t = load(path);
    Dir d = t.dir(t.u32(4));
    ASSERT_EQ(d.e.count(700), 1u);
    EXPECT_EQ(d.e.at(700).count, static_cast<uint32_t>(p + 1));
    const std::string stored = t.text(d.e.at(700).value, p + 1);
    EXPECT_EQ(stored.substr(0, p), std::string(expect.data(), p));
    EXPECT_EQ(stored.back(), ' ');

    // The lens alone also makes a packet; nothing at all makes none.
    ASSERT_EQ(writePlain(path, px.data(), si, 3), 1);
    EXPECT_EQ(load(path).dir(load(path).u32(4)).e.count(700), 0u);
    ASSERT_EQ(buf2tif(px.data(), si, 3, nullptr, md, gps, 0, nullptr, 0, nullptr, 0, nullptr, path.c_str()), 1);
    t = load(path);
    EXPECT_EQ(t.dir(t.u32(4)).e.count(700), 1u);
}

// EXIF and GPS sub-directories with file-relative offsets, readable by libtiff.
TEST(TiffWrite, ExifAndGpsDirectories) {
    int md[METADATA_INTS] = {};
    // Pairs are numerator and denominator: [0]/[1] exposure, [2]/[3] aperture, [10]/[11] focal
    // length. [5] is the ISO value.
    md[0] = 100;
    md[1] = 25000;  // 1/250 s
    md[2] = 28;
    md[3] = 10;  // f/2.8
    md[5] = 400;
    md[10] = 50;
    md[11] = 1;
    char *mb = reinterpret_cast<char *>(md);
    std::strcpy(mb + METADATA_CAMERA_OFFSET, "NIKON D850");
    std::memcpy(mb + METADATA_DATE_OFFSET, "2021:06:30 12:34:56", 19);
    int gps[GPSBUF_INTS] = {};
    // Latitude as three fractions, 48, 51 and 2400/100 = 24 seconds, then the time 10:20:30 from
    // [14] on. Longitude stays zero and gets no entry.
    gps[0] = 48;
    gps[1] = 1;
    gps[2] = 51;
    gps[3] = 1;
    gps[4] = 2400;
    gps[5] = 100;
    gps[14] = 10;
    gps[15] = 1;
    gps[16] = 20;
    gps[17] = 1;
    gps[18] = 30;
    gps[19] = 1;
    char *gb = reinterpret_cast<char *>(gps);
    gb[80] = 'N';
    std::memcpy(gb + 84, "2021:06:30", 10);

    const std::vector<uint8_t> px(2 * 2 * 3, 100);
    int si[16] = {2, 2, 3, 8, 300, 300};
    const std::string path = vztest::testScratchPath("exif.tif");
    ASSERT_EQ(buf2tif(px.data(), si, 6, nullptr, md, gps, 0, nullptr, 0, nullptr, 0, nullptr, path.c_str()), 2);
    const TiffFile t = load(path);
    const Dir d = t.dir(t.u32(4));
    EXPECT_TRUE(std::is_sorted(d.tags.begin(), d.tags.end()));
    EXPECT_EQ(d.tags.size(), 18u);
    ASSERT_EQ(d.e.at(271).count, 18u);
    // The maker is derived from the model text, the one camera string set here.
    EXPECT_EQ(t.text(d.e.at(271).value, 18), std::string("NIKON CORPORATION\0", 18));
    EXPECT_EQ(d.e.at(272).count, 11u);
    EXPECT_EQ(d.e.at(272).value, d.e.at(271).value + 18);
    EXPECT_EQ(t.text(d.e.at(272).value, 11), std::string("NIKON D850\0", 11));

    const Dir exif = t.dir(d.e.at(34665).value);
    ASSERT_EQ(exif.tags.size(), 5u);
    const uint32_t exifData = d.e.at(34665).value + 2 + 12 * 5 + 4;
    EXPECT_EQ(exif.e.at(0x829A).value, exifData);
    EXPECT_EQ(t.u32(exifData), 100u);
    EXPECT_EQ(t.u32(exifData + 4), 25000u);
    EXPECT_EQ(exif.e.at(0x829D).value, exifData + 8);
    EXPECT_EQ(exif.e.at(0x8827).type, 3);
    EXPECT_EQ(exif.e.at(0x8827).value, 400u);
    EXPECT_EQ(exif.e.at(0x9003).count, 20u);
    EXPECT_EQ(t.text(exif.e.at(0x9003).value, 20), std::string("2021:06:30 12:34:56\0", 20));
    // Exposure and aperture take 16 bytes and the date 20; the ISO value stays in its entry and
    // uses none.
    EXPECT_EQ(exif.e.at(0x920A).value, exifData + 16 + 20);

    const Dir g = t.dir(d.e.at(34853).value);
    ASSERT_EQ(g.tags.size(), 5u);  // version, lat ref, lat, time, date
    EXPECT_EQ(g.e.at(0).value, 0x00000202u);
    EXPECT_EQ(g.e.at(1).value, static_cast<uint32_t>('N'));
    EXPECT_EQ(g.e.at(2).count, 3u);
    // The third fraction starts 16 bytes in, and its numerator is stored unreduced.
    EXPECT_EQ(t.u32(g.e.at(2).value + 16), 2400u);
    EXPECT_EQ(g.e.at(7).value, g.e.at(2).value + 24);
    EXPECT_EQ(t.text(g.e.at(0x1D).value, 11), std::string("2021:06:30\0", 11));
    // GPS directory right after the EXIF directory and its data.
    EXPECT_EQ(d.e.at(34853).value, exifData + 16 + 20 + 8);
    EXPECT_EQ(t.f.size(), g.e.at(0x1D).value + 11u);

    // libtiff follows both sub-directories.
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    char *model = nullptr;
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_MODEL, &model));
    EXPECT_STREQ(model, "NIKON D850");
    // Both offsets belong to the main directory and must be fetched before TIFFReadEXIFDirectory,
    // which replaces the current directory. The model is compared earlier for the same reason.
    uint64_t exifOff = 0, gpsOff = 0;
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_EXIFIFD, &exifOff));
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_GPSIFD, &gpsOff));
    ASSERT_TRUE(TIFFReadEXIFDirectory(tif, exifOff));
    char *date = nullptr;
    ASSERT_TRUE(TIFFGetField(tif, EXIFTAG_DATETIMEORIGINAL, &date));
    EXPECT_STREQ(date, "2021:06:30 12:34:56");
    ASSERT_TRUE(TIFFReadGPSDirectory(tif, gpsOff));
    char *gdate = nullptr;
    ASSERT_TRUE(TIFFGetField(tif, GPSTAG_DATESTAMP, &gdate));
    EXPECT_STREQ(gdate, "2021:06:30");
    TIFFClose(tif);
}

// A model of up to three characters fits in the entry's own value field.
TEST(TiffWrite, ShortModelSitsInTheEntry) {
    int md[METADATA_INTS] = {}, gps[GPSBUF_INTS] = {};
    std::strcpy(reinterpret_cast<char *>(md) + METADATA_CAMERA_OFFSET, "D5");
    const std::vector<uint8_t> px(3, 1);
    int si[16] = {1, 1, 3, 8, 72, 72};
    const std::string path = vztest::testScratchPath("d5.tif");
    ASSERT_EQ(buf2tif(px.data(), si, 3, nullptr, md, gps, 0, nullptr, 0, nullptr, 0, nullptr, path.c_str()), 1);
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    char *model = nullptr;
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_MODEL, &model));
    // "D5" and its zero take 3 bytes. An offset written in their place would make libtiff return
    // other text.
    EXPECT_STREQ(model, "D5");
    TIFFClose(tif);
}

TEST(TiffWrite, FailuresAndEmptyImage) {
    const std::vector<uint8_t> px(12, 1);
    int si[16] = {2, 2, 3, 8, 72, 72};
    testing::internal::CaptureStderr();
    EXPECT_EQ(writePlain("/nonexistent-dir/out.tif", px.data(), si, 6), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not open for writing file:  /nonexistent-dir/out.tif\n");

    const std::string path = vztest::testScratchPath("bad.tif");
    int badSpp[16] = {2, 2, 5, 8, 72, 72};
    EXPECT_EQ(writePlain(path, px.data(), badSpp, 6), -1);
    int badBits[16] = {2, 2, 3, 12, 72, 72};
    EXPECT_EQ(writePlain(path, px.data(), badBits, 6), -1);
    EXPECT_EQ(writePlain(path, px.data(), si, 5), -1);  // rows shorter than the pixels

    int empty[16] = {2, 0, 3, 8, 72, 72};
    EXPECT_EQ(writePlain(path, px.data(), empty, 6), 0);
    const TiffFile t = load(path);
    // With no rows the strip is empty, so the directory moves up to directly behind the 8-byte
    // header.
    EXPECT_EQ(t.u32(4), 8u);
    EXPECT_EQ(t.dir(8).e.at(279).value, 0u);
}

// An image whose strip would end past the 4 GiB that 32-bit offsets reach is
// refused before any pixel is read, and the file it created is taken away.
TEST(TiffWrite, ImagesBeyondThirtyTwoBitOffsetsAreRefusedAndLeaveNoFile) {
    const std::string path = vztest::testScratchPath("huge.tif");
    const std::vector<uint8_t> small(12, 1);
    int smallInfo[16] = {2, 2, 3, 8, 72, 72};
    // A good file is put at the path first and proved to exist, so its absence at the end shows a
    // removal and not a path that was never written.
    ASSERT_EQ(writePlain(path, small.data(), smallInfo, 6), 2);
    ASSERT_TRUE(std::filesystem::exists(path));
    // 40000 x 40000 floats: 19.2 GB of strip. Only the first bytes exist;
    // the writer must not get as far as reading them.
    const std::vector<float> px(16, 1.0f);
    int si[16] = {40000, 40000, 3, 32, 72, 72};
    EXPECT_EQ(writePlain(path, px.data(), si, 40000 * 12), -1);
    EXPECT_FALSE(std::filesystem::exists(path));
}
