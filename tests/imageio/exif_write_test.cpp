/*
 * Checks two byte-level writers: one packs metadata records into a little-endian, TIFF-style EXIF
 * block, the other inserts a keyword into an IPTC block. The EXIF tests fill a Records, let
 * measure() ask get_exif_count for the entry counts and data sizes, and pass those numbers to
 * write_exif_buf through block(). That order matters, because the writer refuses sizes that
 * disagree with the records. The result is then read at offsets worked out by hand. The IPTC tests
 * build blocks from dataset() pieces and compare the output, or the returned offset, with what
 * those pieces should give.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imageio/exif_write.h"
#include "imageio/imageio.h"
#include "imageio/imageio_library.h"

namespace {

// Both arrays start zeroed, and a field left at 0 counts as absent. Numbers are set by int index
// and text by byte offset into the same memory, so the two views must not overlap: the rationals
// in gps end with int 19 (byte 79), and the reference letters start at byte 80.
struct Records {
    int md[METADATA_INTS] = {};
    int gps[GPSBUF_INTS] = {};
    unsigned char *mb() { return reinterpret_cast<unsigned char *>(md); }
    unsigned char *gb() { return reinterpret_cast<unsigned char *>(gps); }
    // Copies the characters without their terminator. The zero after them comes from the cleared
    // array, so each text is set once per Records; a shorter second text would keep the tail of
    // the first.
    void model(const char *s) { std::memcpy(mb() + METADATA_CAMERA_OFFSET, s, std::strlen(s)); }
    void date(const char *s) { std::memcpy(mb() + METADATA_DATE_OFFSET, s, std::strlen(s)); }
    void lens(const char *s) { std::memcpy(mb() + METADATA_LENS_OFFSET, s, std::strlen(s)); }
};

// Carries the results of get_exif_count to write_exif_buf. Text lengths include the terminating
// zero, and makeLen is 0 when no make is derived. lensLen is measured and checked, but it is not
// among the arguments of write_exif_buf.
struct Sizes {
    int exifCount, exifData, gpsCount, gpsData, modelLen, makeLen, dateLen, gpsDateLen, lensLen;
    char make[64];
};

// The optional total receives the return value of get_exif_count, which is the sum of the EXIF and
// GPS entry counts (5 + 9 = 14 in the full layout test).
Sizes measure(Records &r, int *total = nullptr) {
    Sizes s;
    // Filled with a nonzero pattern so that a zero found later in make was put there by
    // get_exif_count and was not there by chance.
    std::memset(s.make, 0x55, sizeof s.make);
    int t = get_exif_count(r.md, &s.exifCount, &s.exifData, r.gps, &s.gpsCount, &s.gpsData, &s.modelLen, &s.makeLen,
                           &s.dateLen, &s.gpsDateLen, &s.lensLen, s.make);
    if (total) *total = t;
    return s;
}

// Writes the block into a buffer sized exactly as the caller would size it
// (plus guard bytes that must stay untouched).
std::vector<unsigned char> block(Records &r, int orientation, int *ret) {
    Sizes s = measure(r);
    // Far larger than the blocks built here and zeroed, so a nonzero byte written past the
    // returned length shows up in the loop below.
    std::vector<unsigned char> buf(4096, 0);
    *ret = write_exif_buf(s.exifCount, s.exifData, s.gpsCount, s.gpsData, s.modelLen, s.makeLen, s.dateLen,
                          s.gpsDateLen, orientation, r.md, r.gps, s.make, buf.data());
    // Only a successful result is cut to its length. On refusal all 4096 bytes go back to the
    // test, which can then check that none of them was touched.
    if (*ret > 0) {
        for (size_t i = static_cast<size_t>(*ret); i < buf.size(); ++i) EXPECT_EQ(0, buf[i]);
        buf.resize(static_cast<size_t>(*ret));
    }
    return buf;
}

// Reads low byte first, matching the "II" mark at the start of the block. There is no bounds
// check, so a test asserts the block length before it reads.
unsigned u16(const std::vector<unsigned char> &b, size_t o) {
    return b[o] | (b[o + 1] << 8);
}
uint32_t u32(const std::vector<unsigned char> &b, size_t o) {
    // The top byte is widened to uint32_t before the shift; as a promoted int, a value of 0x80 or
    // more shifted by 24 would not fit.
    return b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (static_cast<uint32_t>(b[o + 3]) << 24);
}
std::string text(const std::vector<unsigned char> &b, size_t o) {
    // Stops at the first zero byte, so comparing with it also shows that the text was written with
    // a terminator.
    return std::string(reinterpret_cast<const char *>(b.data() + o));
}

// The offsets follow from three entries: 8 header bytes, a 2-byte count, 3 * 12 entry bytes and a
// 4-byte next offset put the data at D = 50. The make takes 17 characters plus a zero, so the
// model starts at 68, and its 11 bytes end the block at 79.
TEST(ExifBlock, NikonModelAndOrientationOnly) {
    Records r;
    r.model("NIKON D700");  // ten characters
    int len;
    auto b = block(r, 6, &len);
    ASSERT_EQ(79, len);
    EXPECT_EQ('I', b[0]);
    EXPECT_EQ('I', b[1]);
    EXPECT_EQ(42u, u16(b, 2));
    EXPECT_EQ(8u, u32(b, 4));
    EXPECT_EQ(3u, u16(b, 8));  // N
    // Make
    EXPECT_EQ(0x010Fu, u16(b, 10));
    EXPECT_EQ(2u, u16(b, 12));
    EXPECT_EQ(18u, u32(b, 14));
    EXPECT_EQ(50u, u32(b, 18));  // D
    // Model
    EXPECT_EQ(0x0110u, u16(b, 22));
    EXPECT_EQ(11u, u32(b, 26));
    EXPECT_EQ(68u, u32(b, 30));
    // Orientation
    EXPECT_EQ(0x0112u, u16(b, 34));
    EXPECT_EQ(3u, u16(b, 36));
    EXPECT_EQ(1u, u32(b, 38));
    // A single 16-bit value sits in the first half of the 4-byte value field; the other half must
    // be zero.
    EXPECT_EQ(6u, u16(b, 42));
    EXPECT_EQ(0u, u16(b, 44));
    EXPECT_EQ(0u, u32(b, 46));  // next IFD
    EXPECT_EQ("NIKON CORPORATION", text(b, 50));
    EXPECT_EQ("NIKON D700", text(b, 68));
}

// Two entries in the main directory put its end at 8 + 2 + 24 + 4 = 38, where the EXIF directory
// starts. Its one entry ends at 38 + 2 + 12 + 4 = 56, and the 8 bytes of the rational 100/25000
// bring the total to 64.
TEST(ExifBlock, ExposureTimeOnly) {
    Records r;
    r.md[0] = 100;
    r.md[1] = 25000;
    int len;
    auto b = block(r, 1, &len);
    ASSERT_EQ(64, len);
    EXPECT_EQ(2u, u16(b, 8));
    EXPECT_EQ(0x0112u, u16(b, 10));
    EXPECT_EQ(0x8769u, u16(b, 22));
    EXPECT_EQ(4u, u16(b, 24));
    EXPECT_EQ(38u, u32(b, 30));  // E = D
    EXPECT_EQ(1u, u16(b, 38));
    EXPECT_EQ(0x829Au, u16(b, 40));
    EXPECT_EQ(5u, u16(b, 42));
    EXPECT_EQ(1u, u32(b, 44));
    EXPECT_EQ(56u, u32(b, 48));
    EXPECT_EQ(0u, u32(b, 52));
    EXPECT_EQ(100u, u32(b, 56));
    EXPECT_EQ(25000u, u32(b, 60));
}

// A source with no other EXIF data still turns its pixels through its
// orientation: a block of that entry alone. An orientation that turns
// nothing says nothing worth a block.
TEST(ExifBlock, OrientationAloneGivesABlockOnlyWhenItTurns) {
    for (int o = -1; o <= 9; ++o) {
        SCOPED_TRACE(o);
        Records r;
        int len;
        auto b = block(r, o, &len);
        // Orientation 1 is refused here too, because it leaves the pixels as they are. The
        // accepted values 2 to 8 give one entry: 8 + 2 + 12 + 4 = 26 bytes.
        if (o < 2 || o > 8) {
            EXPECT_EQ(-1, len);
            for (unsigned char c : b) ASSERT_EQ(0, c);  // nothing written
            continue;
        }
        ASSERT_EQ(26, len);
        EXPECT_EQ(1u, u16(b, 8));  // N
        EXPECT_EQ(0x0112u, u16(b, 10));
        EXPECT_EQ(3u, u16(b, 12));
        EXPECT_EQ(1u, u32(b, 14));
        EXPECT_EQ(static_cast<unsigned>(o), u16(b, 18));
        EXPECT_EQ(0u, u32(b, 22));  // next IFD
    }
}

// The model forces a block to exist, so here a bad orientation cannot lead to a refusal and has to
// be replaced by 1. "X" matches no make prefix, hence no Make entry.
TEST(ExifBlock, OrientationOutOfRangeIsWrittenAsOne) {
    for (int o : {0, 9, -3, 1, 8}) {
        Records r;
        r.model("X");
        int len;
        auto b = block(r, o, &len);
        ASSERT_GT(len, 0);
        // N = 2 (Model, Orientation): Orientation is the second entry.
        EXPECT_EQ(0x0112u, u16(b, 22));
        EXPECT_EQ(static_cast<unsigned>(o >= 1 && o <= 8 ? o : 1), u16(b, 30)) << o;
    }
}

// Sets five EXIF and nine GPS items, then follows each pointer from the main directory down to the
// data.
TEST(ExifBlock, FullExifAndGpsLayout) {
    Records r;
    r.model("Canon EOS 30D");
    r.date("2009:07:21 13:03:20");
    r.md[0] = 1;
    r.md[1] = 640;
    r.md[2] = 22;
    r.md[3] = 1;
    r.md[5] = 640;
    r.md[10] = 22;
    r.md[11] = 1;
    // Degrees, minutes and seconds as numerator and denominator pairs: 2950/100 is 29.5 seconds.
    const int lat[6] = {48, 1, 51, 1, 2950, 100};
    const int lon[6] = {2, 1, 17, 1, 4000, 100};
    std::memcpy(r.gps, lat, sizeof lat);
    std::memcpy(r.gps + 6, lon, sizeof lon);
    r.gps[12] = 35;
    r.gps[13] = 1;
    r.gps[14] = 13;
    r.gps[15] = 1;
    r.gps[16] = 3;
    r.gps[17] = 1;
    r.gps[18] = 20;
    r.gps[19] = 1;
    r.gb()[80] = 'N';
    r.gb()[81] = 'E';
    r.gb()[82] = 1;
    std::memcpy(r.gb() + 84, "2009:07:21", 10);

    int total;
    Sizes s = measure(r, &total);
    EXPECT_EQ(5, s.exifCount);
    // In order: exposure time, f-number, 20 bytes of date and focal length. The ISO value adds
    // nothing, since it fits in its entry.
    EXPECT_EQ(8 + 8 + 20 + 8, s.exifData);
    EXPECT_EQ(9, s.gpsCount);
    // Latitude, longitude, altitude, time and an 11-byte date. The version and the three
    // references stay inside their entries and take no data bytes.
    EXPECT_EQ(24 + 24 + 8 + 24 + 11, s.gpsData);
    EXPECT_EQ(14, total);
    EXPECT_EQ(14, s.modelLen);
    EXPECT_EQ(6, s.makeLen);
    EXPECT_EQ(20, s.dateLen);
    EXPECT_EQ(11, s.gpsDateLen);
    EXPECT_STREQ("Canon", s.make);

    int len;
    auto b = block(r, 1, &len);
    // Here n counts Make, Model, Orientation and the two directory pointers. So d = 74, e = 74 + 6
    // + 14 = 94 after both texts, and g = 94 + 66 + 44 = 204. The block then ends at 204 + 114 +
    // 91 = 409.
    const int n = 5, d = 14 + 12 * n, e = d + 6 + 14, g = e + 12 * 5 + 6 + s.exifData;
    ASSERT_EQ(g + 12 * 9 + 6 + s.gpsData, len);
    EXPECT_EQ(static_cast<uint32_t>(e), u32(b, 10 + 12 * 3 + 8));
    EXPECT_EQ(static_cast<uint32_t>(g), u32(b, 10 + 12 * 4 + 8));
    // EXIF directory: tags in order and data in the order time, f-number, date, focal.
    const unsigned tags[5] = {0x829A, 0x829D, 0x8827, 0x9003, 0x920A};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(tags[i], u16(b, e + 2 + 12 * i)) << i;
    // The data area begins behind the count, five entries and the next offset: 94 + 2 + 60 + 4 =
    // 160. The date is therefore at 176 and the focal length at 196.
    const int ed = e + 2 + 12 * 5 + 4;
    EXPECT_EQ(static_cast<uint32_t>(ed), u32(b, e + 2 + 8));
    EXPECT_EQ(static_cast<uint32_t>(ed + 8), u32(b, e + 2 + 12 + 8));
    EXPECT_EQ(640u, u16(b, e + 2 + 24 + 8));  // ISO in the value field
    EXPECT_EQ(20u, u32(b, e + 2 + 36 + 4));
    EXPECT_EQ(static_cast<uint32_t>(ed + 16), u32(b, e + 2 + 36 + 8));
    EXPECT_EQ("2009:07:21 13:03:20", text(b, ed + 16));
    EXPECT_EQ(static_cast<uint32_t>(ed + 36), u32(b, e + 2 + 48 + 8));
    EXPECT_EQ(22u, u32(b, ed + 36));
    // GPS directory.
    const unsigned gtags[9] = {0, 1, 2, 3, 4, 5, 6, 7, 0x1D};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(gtags[i], u16(b, g + 2 + 12 * i)) << i;
    EXPECT_EQ(1u, u16(b, g + 2 + 2));  // version: BYTE x 4
    EXPECT_EQ(4u, u32(b, g + 2 + 4));
    EXPECT_EQ(2, b[g + 2 + 8]);
    EXPECT_EQ(2, b[g + 2 + 9]);
    EXPECT_EQ('N', b[g + 2 + 12 + 8]);
    EXPECT_EQ('E', b[g + 2 + 36 + 8]);
    EXPECT_EQ(1, b[g + 2 + 60 + 8]);
    // The GPS data keep the order of their entries: latitude at 0, longitude at 24, altitude at
    // 48, time at 56 and date at 80.
    const int gd = g + 2 + 12 * 9 + 4;
    EXPECT_EQ(static_cast<uint32_t>(gd), u32(b, g + 2 + 24 + 8));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(static_cast<uint32_t>(lat[i]), u32(b, gd + 4 * i));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(static_cast<uint32_t>(lon[i]), u32(b, gd + 24 + 4 * i));
    EXPECT_EQ(35u, u32(b, gd + 48));
    EXPECT_EQ(13u, u32(b, gd + 56));
    EXPECT_EQ(static_cast<uint32_t>(gd + 80), u32(b, g + 2 + 96 + 8));
    EXPECT_EQ(11u, u32(b, g + 2 + 96 + 4));
    EXPECT_EQ("2009:07:21", text(b, gd + 80));
}

TEST(ExifBlock, GpsItemsAndReferences) {
    Records r;
    r.gps[0] = 48;
    r.gps[1] = 1;  // latitude without its reference letter
    Sizes s = measure(r);
    // The version entry comes along as soon as there is one GPS item, so a lone latitude counts as
    // 2. Only the latitude's 24 bytes need data space.
    EXPECT_EQ(2, s.gpsCount);
    EXPECT_EQ(24, s.gpsData);
    EXPECT_EQ(0, s.exifCount);

    Records neg;
    neg.gb()[80] = 0x80;  // negative as a signed byte: absent
    EXPECT_EQ(0, measure(neg).gpsCount);
}

// Fills the text fields without a terminator, so the reported lengths have to come from a limit
// and not from a search for zero.
TEST(ExifBlock, TextLengthsCountTheirTerminator) {
    Records r;
    std::memset(r.mb() + METADATA_CAMERA_OFFSET, 'A', 64);  // no zero at all
    std::memset(r.mb() + METADATA_DATE_OFFSET, '1', 20);
    std::memset(r.mb() + METADATA_LENS_OFFSET, 'L', 63);
    Sizes s = measure(r);
    // The model is cut to 62 characters plus a zero, while the 20-character date gets an extra
    // byte and is not cut.
    EXPECT_EQ(63, s.modelLen);
    EXPECT_EQ(21, s.dateLen);
    EXPECT_EQ(64, s.lensLen);
    int len;
    auto b = block(r, 1, &len);
    ASSERT_GT(len, 0);
    // The model is written terminated within its count.
    const size_t model = u32(b, 10 + 8);
    EXPECT_EQ(0, b[model + 62]);
    EXPECT_EQ(std::string(62, 'A'), text(b, model));
    // The 20-character date gets a 21st byte 0.
    const size_t e = u32(b, 10 + 24 + 8);
    const size_t date = u32(b, e + 2 + 8);
    EXPECT_EQ(std::string(20, '1'), text(b, date));
}

// The prefix match is case-sensitive and includes trailing characters: "X10 " with its space gives
// a make, "X100" does not. A model without a match gives an empty make of length 0.
TEST(ExifBlock, MakeFromModelPrefix) {
    const struct {
        const char *model;
        const char *make;
    } cases[] = {
            {"Canon EOS 5D", "Canon"},
            {"NIKON D3", "NIKON CORPORATION"},
            {"SLT-A77", "SONY"},
            {"DMC-GH4", "Panasonic"},
            {"NEX-7", "SONY"},
            {"X10 ", "FUJIFILM"},
            {"PENTAX K-5", "PENTAX"},
            {"DSLR-A900", "SONY"},
            {"E-M5", "OLYMPUS"},
            {"E-620", "OLYMPUS"},
            {"SP350", "OLYMPUS"},
            {"FinePix S1", "FUJIFILM"},
            {"Panasonic", "Panasonic"},
            {"X100", ""},
            {"canon", ""},
            {"iPhone 12", ""},
    };
    for (const auto &c : cases) {
        Records r;
        r.model(c.model);
        Sizes s = measure(r);
        EXPECT_STREQ(c.make, s.make) << c.model;
        EXPECT_EQ(c.make[0] ? static_cast<int>(std::strlen(c.make)) + 1 : 0, s.makeLen) << c.model;
        for (size_t i = std::strlen(c.make); i < 64; ++i) ASSERT_EQ(0, s.make[i]);
    }
}

TEST(ExifBlock, RefusesSizesThatDoNotMatchTheRecords) {
    Records r;
    r.model("Canon EOS");
    Sizes s = measure(r);
    std::vector<unsigned char> buf(512, 0);
    // A caller that asks for an EXIF directory the records do not hold.
    EXPECT_EQ(-1, write_exif_buf(1, 8, s.gpsCount, s.gpsData, s.modelLen, s.makeLen, s.dateLen, s.gpsDateLen, 1, r.md,
                                 r.gps, s.make, buf.data()));
    EXPECT_EQ(-1, write_exif_buf(s.exifCount, s.exifData, s.gpsCount, s.gpsData, 200, s.makeLen, s.dateLen,
                                 s.gpsDateLen, 1, r.md, r.gps, s.make, buf.data()));
    for (unsigned char c : buf) ASSERT_EQ(0, c);
}

// ---- IPTC keyword ----

std::vector<unsigned char> dataset(int rec, int num, const std::string &v) {
    std::vector<unsigned char> d(5 + v.size());
    d[0] = 0x1C;
    d[1] = static_cast<unsigned char>(rec);
    d[2] = static_cast<unsigned char>(num);
    d[3] = static_cast<unsigned char>(v.size() >> 8);
    d[4] = static_cast<unsigned char>(v.size() & 0xFF);
    if (!v.empty()) std::memcpy(d.data() + 5, v.data(), v.size());
    return d;
}

TEST(IptcKeyword, NewBlock) {
    std::vector<unsigned char> out(6 + 12, 0xEE);
    // An empty block first gets a 7-byte version dataset, so the keyword dataset starts at the
    // returned offset 7. The total is 7 + 5 + 6 = 18 bytes, and the 0xEE fill shows up any byte
    // left unwritten.
    ASSERT_EQ(7, add_iptc_keyword(0, nullptr, 6, "sunset", out.data()));
    const unsigned char want[] = {0x1C, 2, 0, 0, 2, 0, 2, 0x1C, 2, 0x19, 0, 6, 's', 'u', 'n', 's', 'e', 't'};
    EXPECT_EQ(std::vector<unsigned char>(want, want + sizeof want), out);
}

TEST(IptcKeyword, InsertedAfterTheLastKeywordDataset) {
    // The explicit length 2 is needed because the value starts with a zero byte, which would end
    // an ordinary C string.
    std::vector<unsigned char> blk = dataset(2, 0, std::string("\0\4", 2));
    auto city = dataset(2, 90, "Paris FR");
    blk.insert(blk.end(), city.begin(), city.end());
    ASSERT_EQ(20u, blk.size());
    auto kw = dataset(2, 25, "old");
    auto cap = dataset(2, 120, "caption");
    blk.insert(blk.end(), kw.begin(), kw.end());
    blk.insert(blk.end(), cap.begin(), cap.end());
    const int n = static_cast<int>(blk.size());

    std::vector<unsigned char> out(static_cast<size_t>(n) + 3 + 5);
    const int p = add_iptc_keyword(n, blk.data(), 3, "new", out.data());
    ASSERT_EQ(28, p);  // right after the 2:25 dataset
    std::vector<unsigned char> want(blk.begin(), blk.begin() + 28);
    auto added = dataset(2, 25, "new");
    want.insert(want.end(), added.begin(), added.end());
    want.insert(want.end(), blk.begin() + 28, blk.end());
    EXPECT_EQ(want, out);
}

TEST(IptcKeyword, WithoutKeywordsGoesAfterTheLastRecord2Dataset) {
    auto blk = dataset(2, 0, std::string("\0\4", 2));
    auto cap = dataset(2, 120, "caption");
    auto other = dataset(1, 90, "xyz");
    blk.insert(blk.end(), cap.begin(), cap.end());
    blk.insert(blk.end(), other.begin(), other.end());
    std::vector<unsigned char> out(blk.size() + 2 + 5);
    // The version takes 7 bytes and the caption 5 + 7, so record 2 ends at 19. The record 1
    // dataset behind it does not draw the keyword further back.
    EXPECT_EQ(19, add_iptc_keyword(static_cast<int>(blk.size()), blk.data(), 2, "ab", out.data()));
}

// A keyword beyond ASCII is UTF-8 text, and the block says so (1:90
// ESC % G, in record order) when nothing in it would then read wrongly:
// text in another encoding, or a block that names its own character set,
// keeps the block as it reads, with the keyword added unmarked. A record 1
// made for the mark starts with its version (1:00, 4); one the block had
// already is left as it was.
TEST(IptcKeyword, Utf8KeywordMarksTheBlockOnlyWhenAllItsTextIsUtf8) {
    using Block = std::vector<unsigned char>;
    auto cat = [](std::initializer_list<Block> parts) {
        Block out;
        for (const Block &b : parts) out.insert(out.end(), b.begin(), b.end());
        return out;
    };
    const Block version = dataset(2, 0, std::string("\0\4", 2));
    const Block envelope = dataset(1, 0, std::string("\0\4", 2));
    const Block utf8Caption = dataset(2, 120, "caf\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC");
    const Block latinCaption = dataset(2, 120, "caf\xE9");
    const Block utf8Mark = dataset(1, 90, "\x1B%G");
    const Block newEnvelope = cat({envelope, utf8Mark});
    const Block latinMark = dataset(1, 90, "\x1B.A");
    const Block preview = dataset(2, 202, std::string("\xFF\xD8\xFF\xE0", 4));
    const std::string kw = "\xC5\xBDlu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88 \xE2\x80\x94 \xE6\x9D\xB1";
    const struct {
        const char *what;
        Block block;
        std::string keyword;
        int markAt;  // where the mark goes; -1: not marked
        Block mark;
    } cases[] = {
            {"new block", {}, kw, 0, newEnvelope},
            {"ASCII keyword", {}, "sunset", -1, {}},
            {"keyword in another encoding", {}, "\xE9t\xE9", -1, {}},
            {"UTF-8 caption", cat({version, utf8Caption}), kw, 0, newEnvelope},
            {"after the envelope's datasets below 90", cat({envelope, version, utf8Caption}), kw, 7, utf8Mark},
            {"the envelope without its version", cat({dataset(1, 20, "x"), version, utf8Caption}), kw, 6, utf8Mark},
            {"before the envelope's datasets above 90", cat({dataset(1, 100, "uno"), version, utf8Caption}), kw, 0,
             utf8Mark},
            {"binary preview data do not count", cat({version, preview, utf8Caption}), kw, 0, newEnvelope},
            {"zero padding at the end", cat({version, utf8Caption, Block(3, 0)}), kw, 0, newEnvelope},
            {"caption in another encoding", cat({version, latinCaption}), kw, -1, {}},
            {"already UTF-8", cat({utf8Mark, version, utf8Caption}), kw, -1, {}},
            {"names another character set", cat({latinMark, version, latinCaption}), kw, -1, {}},
            {"bytes after the datasets", cat({version, utf8Caption, Block{7, 7}}), kw, -1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int n = static_cast<int>(c.block.size());
        const int k = static_cast<int>(c.keyword.size());
        // A new block needs 12 bytes besides the keyword: 7 for the version and 5 for the dataset
        // header. An existing block needs only the header. The mark's room is added in both cases.
        const size_t room = (n > 0 ? n + k + 5 : k + 12) + IPTC_UTF8_MARK_BYTES;
        // The plain insertion serves as the reference: the marked result must equal it with c.mark
        // inserted at markAt, or equal it exactly when markAt is -1.
        Block plain(room, 0), got(room, 0);
        ASSERT_GT(add_iptc_keyword(n, c.block.data(), k, c.keyword.c_str(), plain.data()), 0);
        plain.resize(room - IPTC_UTF8_MARK_BYTES);
        const int len = iptcBlockWithKeyword(n, c.block.data(), k, c.keyword.c_str(), got.data());
        Block want = plain;
        if (c.markAt >= 0) want.insert(want.begin() + c.markAt, c.mark.begin(), c.mark.end());
        ASSERT_EQ(static_cast<int>(want.size()), len);
        got.resize(static_cast<size_t>(len));
        EXPECT_EQ(want, got);
    }
    std::vector<unsigned char> out(64, 0);
    const Block bad = {0x1C, 2, 25, 0, 40};  // claims more than the block holds
    EXPECT_EQ(IPTC_ERR_INCONSISTENT, iptcBlockWithKeyword(5, bad.data(), 2, "\xC3\xA9", out.data()));
}

TEST(IptcKeyword, Errors) {
    auto blk = dataset(2, 25, "abc");
    blk[4] = 40;  // claims more than the block holds
    std::vector<unsigned char> out(100000, 0);
    EXPECT_EQ(IPTC_ERR_INCONSISTENT, add_iptc_keyword(static_cast<int>(blk.size()), blk.data(), 1, "k", out.data()));
    EXPECT_EQ(IPTC_ERR_INCONSISTENT, add_iptc_keyword(-1, blk.data(), 1, "k", out.data()));
    const unsigned char tiny[3] = {0x1C, 2, 25};  // too short for a length field
    EXPECT_EQ(IPTC_ERR_INCONSISTENT, add_iptc_keyword(3, tiny, 1, "k", out.data()));
    // The block is still the damaged one from above, yet the answer is the range error, so the
    // size check comes before the walk through the datasets.
    EXPECT_EQ(IPTC_ERR_INT_RANGE, add_iptc_keyword(INT32_MAX - 10, blk.data(), 10, "k", out.data()));

    // A keyword longer than one dataset can hold is refused, not cut.
    std::string longKw(IPTC_DATASET_MAX + 1, 'k');
    EXPECT_EQ(IPTC_ERR_KEYWORD_TOO_LONG,
              add_iptc_keyword(0, nullptr, static_cast<int>(longKw.size()), longKw.c_str(), out.data()));
    std::string maxKw(IPTC_DATASET_MAX, 'k');
    // The longest keyword still fits: its dataset starts at 7, so its length bytes are at 10 and
    // 11 and read 0x7FFF, or 32767.
    EXPECT_EQ(7, add_iptc_keyword(0, nullptr, IPTC_DATASET_MAX, maxKw.c_str(), out.data()));
    EXPECT_EQ(0x7F, out[10]);
    EXPECT_EQ(0xFF, out[11]);
}

}  // namespace
