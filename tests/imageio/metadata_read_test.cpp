// Reading camera metadata from JPEG, TIFF and PSD files.
#include "imageio/metadata_read.h"
#include "base/records.h"
#include "icc_fixture.h"
#include "imageio/imageio.h"
#include "imageio/imageio_library.h"
#include "meta_fixture.h"
#include "scratch_dir.h"
#include "test_support.h"
#include "xmp_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

using vztest::Bytes;
using vztest::TiffEntry;
using vztest::TiffMaker;

namespace {

// Runs the metadata readers on real camera files and on files built byte by byte, and compares
// what they return with numbers worked out beforehand. Most reading tests go through readMeta,
// which fills the two int buffers of a Meta; the model, date, lens and GPS letters are bytes
// inside those same buffers, so the accessors view the ints as characters. Tests that care about
// the status code call getExifData directly and look at an exifInfo instead. The Scratch fixture
// turns a byte vector into a file with a path, since these readers open files by name. The later
// tests cover the neighbouring helpers: rational conversion, merging of records, IPTC blocks,
// profile names, byte readers, TIFF tag updates, date differences and image descriptions.
struct Meta {
    int m[METADATA_INTS] = {0};
    int g[GPSBUF_INTS] = {0};
    std::string model() const { return text(METADATA_CAMERA_OFFSET, 64); }
    std::string date() const { return text(METADATA_DATE_OFFSET, 20); }
    std::string lens() const { return text(METADATA_LENS_OFFSET, 64); }
    const unsigned char *gpsBytes() const { return reinterpret_cast<const unsigned char *>(g); }
    std::string gpsDate() const {
        // The first 80 bytes of the GPS buffer are twenty ints, bytes 80 to 82 are the reference
        // values, and the date starts at byte 84. The limit of 11 is ten characters such as
        // "2024:02:29" plus the terminator.
        return std::string(reinterpret_cast<const char *>(gpsBytes()) + 84,
                           strnlen(reinterpret_cast<const char *>(gpsBytes()) + 84, 11));
    }

private:
    // The offset counts bytes, not ints, so the pointer is cast before it is added. strnlen stops
    // at n, so a field that is full and has no terminator still gives a string of at most n
    // characters instead of running into the next field.
    std::string text(int off, int n) const {
        const char *p = reinterpret_cast<const char *>(m) + off;
        return std::string(p, strnlen(p, n));
    }
};

// The kind picks the container: 0 for TIFF, 1 for JPEG, 2 for PSD. The status of get_exif_data is
// dropped here, so callers see only what reached the buffers, which start as zeros; a value that
// was not found therefore compares equal to 0 or to an empty string.
Meta readMeta(const std::string &path, int kind) {
    Meta r;
    get_exif_data(path.c_str(), kind, r.m, r.g);
    return r;
}

std::string shared(const std::string &rel) {
    return vztest::sharedTestData() + "/" + rel;
}

class Scratch : public ::testing::Test {
protected:
    // Writes the bytes under the given name and hands back the full path. EXPECT is used because
    // gtest's fatal ASSERT macros need a function that returns void. Using a name twice in one
    // test replaces the earlier content, which is fine as long as the earlier file has already
    // been read.
    std::string file(const std::string &name, const Bytes &data) {
        const std::string p = scratch_.file(name);
        EXPECT_TRUE(vztest::writeFileBytes(p, data));
        return p;
    }
    vztest::ScratchDir scratch_;
    // Initialised from scratch_, so it has to stay declared after it: members are constructed in
    // declaration order.
    const std::string dir_ = scratch_.path();
};

// A JPEG whose EXIF segment holds IFD 0 (and sub-directories) as given.
Bytes exifJpeg(const TiffMaker &t, const std::vector<TiffEntry> &ifd0, const std::vector<TiffEntry> *exif = nullptr,
               const std::vector<TiffEntry> *gps = nullptr) {
    // Wraps the TIFF structure in an APP1 segment (0xE1). A null exif or gps pointer means that
    // sub-directory is not built, so each test names only the directories it is about.
    return vztest::jpegStream({vztest::segment(0xE1, vztest::exifPayload(t.build({ifd0}, exif, gps)))});
}

}  // namespace

// Values checked by hand against exiftool for the same files. Exposure times
// and f-numbers go through a single-precision quotient and a truncating
// conversion, so 1/640 s is stored as 100/63999 and f/1.79 as 178/100.
TEST(MetadataRealFiles, MatchTheCameraValues) {
    VZ_REQUIRE_SHARED_TESTDATA();
    // Pairs are numerator and denominator, except thumb, which is the position and length of the
    // embedded thumbnail in the file. A zero in the table means the value is expected to stay
    // unset.
    struct Case {
        const char *file;
        int exposure[2], fnumber[2], iso, focal[2], focal35, orientation;
        int thumb[2];
        const char *model, *date;
    };
    const Case cases[] = {
            {"brackets/cr2-tower-3/tower_1.jpg",
             {100, 63999},
             {2200, 100},
             640,
             {2200, 100},
             0,
             0,
             {0, 0},
             "Canon EOS 30D",
             "2009:07:21 13:03:20"},
            {"brackets/cr2-tower-3/tower_3.jpg",
             {100, 3999},
             {2200, 100},
             640,
             {2200, 100},
             0,
             0,
             {0, 0},
             "Canon EOS 30D",
             "2009:07:21 13:03:22"},
            {"jpeg-meta/camera/IMG_1054.JPG",
             {100, 80000},
             {450, 100},
             100,
             {1436, 100},
             0,
             1,
             {3294, 11839},
             "Canon PowerShot SX530 HS ",
             "2020:09:12 11:49:38"},
            {"jpeg-meta/camera/IMG_20200124_231153.jpg",
             {100, 1999},
             {178, 100},
             1792,
             {471, 100},
             0,
             3,
             {1202, 8639},
             "Mi A3",
             "2020:01:24 23:11:53"},
            {"jpeg-meta/npm-exif/test1.jpg",
             {100, 460799},
             {240, 100},
             50,
             {428, 100},
             35,
             1,
             {906, 10430},
             "iPhone 4S",
             "2013:02:06 16:00:03"},
            // EXIF in the other byte order than the file name says, and a
            // four-byte model "MI3\0" kept in the entry itself.
            {"jpeg-meta/npm-exif/short-ascii-II.jpg",
             {100, 2004},
             {220, 100},
             250,
             {350, 100},
             0,
             1,
             {3171, 11279},
             "MI3 ",
             "2015:02:28 17:10:49"},
            {"jpeg-meta/npm-exif/short-ascii-MM.jpg",
             {100, 49999},
             {490, 100},
             0,
             {2129, 100},
             0,
             1,
             {1306, 5448},
             "S40 ",
             "2003:12:14 12:01:44"},
            {"jpeg-meta/npm-jpeg-exif/IMG_0001.JPG",
             {100, 98899},
             {220, 100},
             32,
             {415, 100},
             39,
             6,
             {2016, 3102},
             "iPhone 6 Plus",
             "2016:03:24 14:49:51"},
            {"jpeg-meta/npm-exif-parser/starfish.jpg",
             {100, 31857},
             {220, 100},
             100,
             {0, 0},
             0,
             1,
             {12240, 18032},
             "Lumia 820",
             "2013:05:10 15:21:35"},
            {"jpeg-meta/npm-exif/evil1.jpg",
             {100, 800},
             {279, 100},
             0,
             {740, 100},
             0,
             1,
             {1087, 6298},
             "Canon PowerShot S400",
             "2003:05:24 16:40:33"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const Meta r = readMeta(shared(c.file), 1);
        // Layout of the int buffer as checked here: 0 and 1 exposure time, 2 and 3 f-number, 5
        // ISO, 10 and 11 focal length, 12 the 35 mm focal length, 16 and 17 thumbnail position and
        // length, 20 orientation. A change to this layout breaks the numeric indexes throughout
        // the tests.
        EXPECT_EQ(r.m[0], c.exposure[0]);
        EXPECT_EQ(r.m[1], c.exposure[1]);
        EXPECT_EQ(r.m[2], c.fnumber[0]);
        EXPECT_EQ(r.m[3], c.fnumber[1]);
        EXPECT_EQ(r.m[5], c.iso);
        EXPECT_EQ(r.m[10], c.focal[0]);
        EXPECT_EQ(r.m[11], c.focal[1]);
        EXPECT_EQ(r.m[12], c.focal35);
        EXPECT_EQ(r.m[20], c.orientation);
        EXPECT_EQ(r.m[16], c.thumb[0]);
        EXPECT_EQ(r.m[17], c.thumb[1]);
        EXPECT_EQ(r.model(), c.model);
        EXPECT_EQ(r.date(), c.date);
        EXPECT_EQ(r.m[6], 0);
        EXPECT_EQ(r.m[7], 0);
    }
}

TEST(MetadataRealFiles, FocalPlaneResolutionAndGps) {
    VZ_REQUIRE_SHARED_TESTDATA();
    const Meta tower = readMeta(shared("brackets/cr2-tower-3/tower_1.jpg"), 1);
    // The resolution is kept as hundredths over 100, with the fraction cut off: 3959.322034 * 100
    // gives 395932. The unit goes separately into int 15, where 2 stands for inches as in the EXIF
    // tag.
    EXPECT_EQ(tower.m[13], 395932);  // 3959.322034 per inch
    EXPECT_EQ(tower.m[14], 100);
    EXPECT_EQ(tower.m[15], 2);

    // exiftool: S 15 deg 50' 8.0303", W 48 deg 0' 55.9259", 1166.699 m,
    // 02:48:42, 2019:12:25.
    const Meta mi = readMeta(shared("jpeg-meta/camera/IMG_20191224_234846.jpg"), 1);
    // Ten rationals in a fixed order: latitude in ints 0 to 5, longitude in 6 to 11, altitude in
    // 12 and 13, time in 14 to 19. They keep the numerators and denominators of the file, so
    // 8.0303 seconds stays 80303/10000 and a zero minute stays 0/1.
    const int expected[20] = {15,     1,     50,      1,    80303, 10000, 48, 1, 0,  1,
                              559259, 10000, 1166699, 1000, 2,     1,     48, 1, 42, 1};
    for (int i = 0; i < 20; ++i) EXPECT_EQ(mi.g[i], expected[i]) << "gps int " << i;
    EXPECT_EQ(mi.gpsBytes()[80], 'S');
    EXPECT_EQ(mi.gpsBytes()[81], 'W');
    EXPECT_EQ(mi.gpsBytes()[82], 0);
    EXPECT_EQ(mi.gpsDate(), "2019:12:25");
    // Byte 83 is the gap between the altitude reference and the date, and byte 95 follows the
    // date's terminator at 94. Both have to stay zero, which shows that neither field spilled
    // over.
    EXPECT_EQ(mi.gpsBytes()[83], 0);
    EXPECT_EQ(mi.gpsBytes()[95], 0);

    // Little-endian EXIF with a GPS time of 06:49:47.57 and 38.645 m.
    const Meta ip = readMeta(shared("jpeg-meta/npm-jpeg-exif/IMG_0001.JPG"), 1);
    // The camera's own fraction is kept without rescaling: 6531 / 169 is about 38.645 m, and 4757
    // / 100 is 47.57 s.
    EXPECT_EQ(ip.g[12], 6531);
    EXPECT_EQ(ip.g[13], 169);
    EXPECT_EQ(ip.g[18], 4757);
    EXPECT_EQ(ip.g[19], 100);
    EXPECT_EQ(ip.gpsBytes()[80], 'N');
    EXPECT_EQ(ip.gpsBytes()[81], 'E');
}

TEST(MetadataRealFiles, OrientationCodesZeroToEight) {
    VZ_REQUIRE_SHARED_TESTDATA();
    for (int o = 0; o <= 8; ++o) {
        const std::string p = shared("jpeg-meta/orientation/exif_orientation_" + std::to_string(o) + ".jpg");
        exifInfo info;
        const int status = getExifData(p.c_str(), 1, &info);
        // The file for code 0 carries no EXIF segment at all.
        EXPECT_EQ(status, o == 0 ? -2 : 1) << p;
        // Also checked when the status is -2. The record is not initialised here, so the reader
        // must leave a defined orientation of 0 even when it finds no EXIF.
        EXPECT_EQ(info.orientation, o) << p;
    }
}

TEST(MetadataRealFiles, TowerIptcBlockAndMergedRecord) {
    VZ_REQUIRE_SHARED_TESTDATA();
    const std::string p = shared("brackets/cr2-tower-3/tower_1.jpg");
    Meta first = readMeta(p, 1);
    // Int 19 is the length of the IPTC block and int 18 its position in the file. These are fatal
    // checks because the length sizes the buffer below and both numbers are passed on to
    // read_iptc.
    ASSERT_EQ(first.m[19], 149);
    ASSERT_GT(first.m[18], 0);
    std::vector<unsigned char> buf(first.m[19] + 1, 0);
    // The length comes before the position in the argument list. On success the return value is
    // the number of bytes read.
    EXPECT_EQ(read_iptc(p.c_str(), first.m[19], first.m[18], buf.data()), 149);
    // 0x1C is the marker that opens every IPTC dataset; read_iptc refuses a block that starts with
    // anything else, as ReadIptcBounds shows.
    EXPECT_EQ(buf[0], 0x1C);
    // The keyword "test-bracket" is one of the datasets.
    EXPECT_NE(std::search(buf.begin(), buf.end(), std::begin("test-bracket"), std::end("test-bracket") - 1), buf.end());
    // An exiftool XMP packet is no settings packet of this program.
    EXPECT_EQ(first.m[21], 0);
    EXPECT_EQ(first.m[22], 0);

    // Same aperture and ISO, different exposure times.
    for (const char *other : {"brackets/cr2-tower-3/tower_2.jpg", "brackets/cr2-tower-3/tower_3.jpg"}) {
        const Meta o = readMeta(shared(other), 1);
        // constant_exif changes its first argument in place, so the two calls accumulate: after
        // the loop, first holds only what all three pictures agree on among the compared values.
        EXPECT_EQ(constant_exif(first.m, o.m), 1);
    }
    // The pair is cleared as a whole. Both numerators are 100, but an exposure with one half left
    // would be meaningless, so the numerator goes to 0 together with the denominator.
    EXPECT_EQ(first.m[0], 0);
    EXPECT_EQ(first.m[1], 0);
    EXPECT_EQ(first.m[2], 2200);
    EXPECT_EQ(first.m[3], 100);
    EXPECT_EQ(first.m[5], 640);
}

TEST(MetadataRealFiles, TiffSourceWithXmpEntry) {
    VZ_REQUIRE_SHARED_TESTDATA();
    // Big-endian TIFF: the XMP entry is taken as it stands (exiftool: 323
    // bytes), without examining the packet.
    const Meta r = readMeta(shared("jpeg-meta/npm-jpeg-exif/Arbitro.tiff"), 0);
    // Int 22 is the length of the XMP packet and int 21 its position. In a JPEG the same two ints
    // stay 0 unless the packet holds this program's settings.
    EXPECT_EQ(r.m[22], 323);
    EXPECT_EQ(r.m[21], 6602);
    EXPECT_EQ(r.m[20], 1);
}

// Every damaged or truncated file must read without a crash, in every kind,
// and what it yields must stay inside the file.
TEST(MetadataRobustness, CorruptFoldersReadSafely) {
    VZ_REQUIRE_SHARED_TESTDATA();
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    for (const char *dir : {"jpeg-meta/exif-corrupt", "jpeg-meta/exif-fragments", "jpeg-meta/npm-exif",
                            "jpeg-meta/npm-jpeg-exif", "jpeg-meta/npm-exif-parser", "jpeg-meta/orientation"})
        for (const auto &e : fs::directory_iterator(shared(dir))) files.push_back(e.path());
    // Without a minimum count the loop below would pass on empty folders and prove nothing.
    ASSERT_GT(files.size(), 60u);
    for (const auto &f : files) {
        const int64_t size = static_cast<int64_t>(fs::file_size(f));
        // Each file is read as all three kinds whatever its extension, so the TIFF and PSD paths
        // also meet JPEG bytes and must reject them cleanly.
        for (int kind : {0, 1, 2}) {
            SCOPED_TRACE(f.string() + " kind " + std::to_string(kind));
            Meta r = readMeta(f.string(), kind);
            EXPECT_GE(r.m[16], 0);
            EXPECT_GE(r.m[17], 0);
            // The sum is taken in 64 bits: two positive ints near INT_MAX would overflow as int,
            // and a hostile pair could then look as if it fitted the file.
            EXPECT_LE(int64_t(r.m[16]) + r.m[17], size);
            EXPECT_LE(int64_t(r.m[18]) + r.m[19], size);
            if (r.m[19] > 0) {
                std::vector<unsigned char> buf(r.m[19] + 1, 0);
                const int got = read_iptc(f.string().c_str(), r.m[19], r.m[18], buf.data());
                // Three outcomes are acceptable: the whole block, -2 when its first byte is not
                // the 0x1C marker, and 0 when the range is refused. The last can happen for a
                // block that passed the check above, since a block ending exactly at the end of
                // the file satisfies that check while read_iptc turns it down.
                EXPECT_TRUE(got == r.m[19] || got == -2 || got == 0) << got;
            }
        }
    }
    // The corrupt EXIF of "huge_tag" still gives the camera model.
    EXPECT_EQ(readMeta(shared("jpeg-meta/exif-corrupt/huge_tag_exif.jpg"), 1).model(), "ADR6400L");
}

TEST_F(Scratch, TruncatedCopiesOfARealFileReadSafely) {
    VZ_REQUIRE_SHARED_TESTDATA();
    const Bytes whole = vztest::readFileBytes(shared("jpeg-meta/npm-jpeg-exif/IMG_0001.JPG"));
    // Fatal, because the loop forms whole.begin() + n for n up to 7992 and would otherwise step
    // past the end of a shorter file.
    ASSERT_GT(whole.size(), 8000u);
    const std::string p = dir_ + "/cut.jpg";
    // The step of 37 gives 217 copies, starting with an empty file. It shares no factor with the
    // 12 bytes of a directory entry, so the cuts fall at changing places inside entries rather
    // than at the same field each time.
    for (size_t n = 0; n < 8000; n += 37) {
        ASSERT_TRUE(vztest::writeFileBytes(p, Bytes(whole.begin(), whole.begin() + n)));
        Meta r = readMeta(p, 1);
        // The bound is the length of the cut copy, not of the whole file: a thumbnail or IPTC
        // block that the header still announces but that was cut away must not be reported.
        EXPECT_LE(int64_t(r.m[16]) + r.m[17], int64_t(n));
        EXPECT_LE(int64_t(r.m[18]) + r.m[19], int64_t(n));
    }
}

// The EXIF edge cases on synthetic files, in both byte orders.
TEST_F(Scratch, ModelOfFourBytesInTheEntry) {
    for (bool little : {false, true}) {
        const TiffMaker t(little);
        // Type 2 is ASCII and the count is 4. A TIFF value of up to four bytes sits in the entry's
        // value field, where longer data would have an offset, so reading these bytes as a
        // position would go wrong.
        TiffEntry model = t.bytesTag(0x0110, 2, 4, {'X', 'Y', 'Z', 0});
        const std::string tif = file(little ? "le.tif" : "be.tif", t.build({{model}}));
        // The terminator comes out as a space: the four bytes 'X', 'Y', 'Z', 0 give "XYZ ".
        EXPECT_EQ(readMeta(tif, 0).model(), "XYZ ");
        // The count is 3, so the 'Q' in the fourth byte of the value field does not belong to the
        // text. It must not show up, and its place is filled with a blank just like the NUL before
        // it.
        TiffEntry three = t.bytesTag(0x0110, 2, 3, {'A', 'B', 0, 'Q'});
        EXPECT_EQ(readMeta(file("three.tif", t.build({{three}})), 0).model(), "AB  ");
        // A longer model is one line of at most 63 characters.
        const std::string longName(80, 'k');
        EXPECT_EQ(readMeta(file("long.tif", t.build({{t.asciiTag(0x0110, longName)}})), 0).model(),
                  std::string(63, 'k'));
        // The line break itself is kept and ends the text, so "Cam\nera" yields four characters.
        EXPECT_EQ(readMeta(file("nl.tif", t.build({{t.asciiTag(0x0110, "Cam\nera")}})), 0).model(), "Cam\n");
    }
}

TEST_F(Scratch, ExposureTableEdgeCases) {
    struct Case {
        const char *name;
        std::vector<int> tags;  // which optional entries the EXIF IFD holds
        int expected[6];        // ints 0, 1, 2, 3, 5 and int 6
    };
    // Tag selectors: 1 ExposureTime 1/125, 2 FNumber 56/10, 3 ISO 100,
    // 4 ShutterSpeedValue 7/1, 5 ApertureValue 6/1, 6 MaxApertureValue 4/1,
    // 7 ExposureIndex 400/1, 8 ExposureTime 1/1, 9 ExposureTime 3/0,
    // 10 ExposureTime 1/250, 11 ExposureTime 5/2.
    const Case cases[] = {
            {"aperture only", {5}, {0, 0, 800, 100, 0, 0}},
            {"fnumber and aperture", {2, 5}, {0, 0, 559, 100, 0, 0}},
            {"max aperture only", {6}, {0, 0, 400, 100, 0, 0}},
            {"aperture beats max aperture", {5, 6}, {0, 0, 800, 100, 0, 0}},
            {"shutter speed only", {4}, {100, 12800, 0, 0, 0, 0}},
            {"exposure time and shutter speed", {1, 4}, {100, 12499, 0, 0, 0, 0}},
            {"exposure index without iso", {7}, {0, 0, 0, 0, 400, 0}},
            {"exposure index with iso", {3, 7}, {0, 0, 0, 0, 100, 0}},
            {"one second", {8}, {100, 100, 0, 0, 0, 0}},
            {"zero denominator", {9}, {0, 0, 0, 0, 0, 0}},
            {"1/250", {10}, {100, 24999, 0, 0, 0, 0}},
            {"5/2", {11}, {250, 100, 0, 0, 0, 0}},
            // An APEX value far beyond any camera stays a finite, clamped time.
            {"absurd shutter speed", {12}, {INT_MAX, 100, 0, 0, 0, 0}},
    };
    for (bool little : {false, true}) {
        const TiffMaker t(little);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (little ? " II" : " MM"));
            std::vector<TiffEntry> exif;
            // Entries in ascending tag order, as in real files.
            for (int sel : c.tags) {
                switch (sel) {
                    case 1:
                        exif.push_back(t.rationalTag(0x829A, 1, 125));
                        break;
                    case 8:
                        exif.push_back(t.rationalTag(0x829A, 1, 1));
                        break;
                    case 9:
                        exif.push_back(t.rationalTag(0x829A, 3, 0));
                        break;
                    case 10:
                        exif.push_back(t.rationalTag(0x829A, 1, 250));
                        break;
                    case 11:
                        exif.push_back(t.rationalTag(0x829A, 5, 2));
                        break;
                    case 2:
                        exif.push_back(t.rationalTag(0x829D, 56, 10));
                        break;
                    case 3:
                        exif.push_back(t.shortTag(0x8827, 100));
                        break;
                    case 4:
                        // The last argument is the TIFF type: 10 is the signed rational, which
                        // ShutterSpeedValue uses because times longer than one second have
                        // negative values.
                        exif.push_back(t.rationalTag(0x9201, 7, 1, 10));
                        break;
                    case 5:
                        exif.push_back(t.rationalTag(0x9202, 6, 1));
                        break;
                    case 6:
                        exif.push_back(t.rationalTag(0x9205, 4, 1));
                        break;
                    case 7:
                        exif.push_back(t.rationalTag(0xA215, 400, 1));
                        break;
                    case 12:
                        // Selector 12, a shutter speed of -200, means 2^200 seconds. That is
                        // beyond the largest float, about 2^128, so a plain conversion to int
                        // would be undefined; the expected result is the clamped INT_MAX over 100.
                        exif.push_back(t.rationalTag(0x9201, -200, 1, 10));
                        break;
                }
            }
            // The first directory has no entries of its own; the builder adds the pointer to the
            // EXIF directory, so what is read comes from that directory alone.
            const Meta r = readMeta(file("e.jpg", exifJpeg(t, {}, &exif)), 1);
            const int got[6] = {r.m[0], r.m[1], r.m[2], r.m[3], r.m[5], r.m[6]};
            for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], c.expected[i]) << "field " << i;
        }
    }
}

TEST_F(Scratch, ThumbnailOnlyFromLaterDirectories) {
    const TiffMaker t(true);
    // Tag 0x0201 is the thumbnail's position and 0x0202 its length. The thumbnail covers bytes 40
    // to 59, which need not be a real JPEG since the reader only reports where it lies.
    std::vector<TiffEntry> ifd1 = {t.longTag(0x0201, 40), t.longTag(0x0202, 20)};
    std::vector<TiffEntry> ifd0 = {t.shortTag(0x0112, 6)};
    Bytes tiff = t.build({ifd0, ifd1});
    // The padding makes sure that position plus length, 60, lies inside the file. Otherwise the
    // bounds check could drop the thumbnail and hide what is being tested.
    tiff.resize(tiff.size() + 100, 0);
    Meta r = readMeta(file("thumb.tif", tiff), 0);
    EXPECT_EQ(r.m[16], 40);
    EXPECT_EQ(r.m[17], 20);
    EXPECT_EQ(r.m[20], 6);

    // The same entries in IFD 0 are not a thumbnail.
    Bytes only0 = t.build({ifd1});
    only0.resize(only0.size() + 100, 0);
    r = readMeta(file("thumb0.tif", only0), 0);
    EXPECT_EQ(r.m[16], 0);
    EXPECT_EQ(r.m[17], 0);

    // IFD 0 with exactly 255 entries ends the walk.
    std::vector<TiffEntry> big;
    // All tags are distinct and ascending, from 0x9000 to 0x90FE. The second directory still holds
    // a valid thumbnail, so zeros below can only mean that the walk stopped after the first one.
    for (int i = 0; i < 255; ++i) big.push_back(t.shortTag(uint16_t(0x9000 + i), 1));
    Bytes walkEnds = t.build({big, ifd1});
    walkEnds.resize(walkEnds.size() + 100, 0);
    r = readMeta(file("t255.tif", walkEnds), 0);
    EXPECT_EQ(r.m[16], 0);
    EXPECT_EQ(r.m[17], 0);
    // The 256th entry, 0x9200, keeps the tags in ascending order. With it the walk continues and
    // the thumbnail length of 20 is found, so the stop depends on the count being exactly 255, not
    // on it being large.
    big.push_back(t.shortTag(0x9200, 1));
    Bytes walkGoesOn = t.build({big, ifd1});
    walkGoesOn.resize(walkGoesOn.size() + 100, 0);
    EXPECT_EQ(readMeta(file("t256.tif", walkGoesOn), 0).m[17], 20);

    // A thumbnail running past the end of the file is dropped.
    std::vector<TiffEntry> beyond = {t.longTag(0x0201, 40), t.longTag(0x0202, 5000)};
    r = readMeta(file("beyond.tif", t.build({ifd0, beyond})), 0);
    EXPECT_EQ(r.m[16], 0);
    EXPECT_EQ(r.m[17], 0);
}

TEST_F(Scratch, GpsDirectory) {
    const TiffMaker t(false);
    // Tags 1 to 7 are the latitude reference, latitude, longitude reference, longitude, altitude
    // reference, altitude and time; 29 is the date stamp. The references for altitude are numbers,
    // where 1 means below sea level, while the others are letters.
    std::vector<TiffEntry> gps = {
            t.bytesTag(1, 2, 2, {'N', 0}),
            t.rationalsTag(2, {{48, 1}, {51, 1}, {2950, 100}}),
            t.bytesTag(3, 2, 2, {'E', 0}),
            t.rationalsTag(4, {{2, 1}, {17, 1}, {4000, 1000}}),
            t.bytesTag(5, 1, 1, {1}),
            t.rationalsTag(6, {{35, 1}}),
            t.rationalsTag(7, {{23, 1}, {59, 1}, {5999, 100}}),
            t.asciiTag(29, "2024:02:29"),
    };
    Meta r = readMeta(file("gps.jpg", exifJpeg(t, {}, nullptr, &gps)), 1);
    // Fractions are copied without reducing them: 2950/100 stays as it is and does not become
    // 59/2.
    const int expected[20] = {48, 1, 51, 1, 2950, 100, 2, 1, 17, 1, 4000, 1000, 35, 1, 23, 1, 59, 1, 5999, 100};
    for (int i = 0; i < 20; ++i) EXPECT_EQ(r.g[i], expected[i]) << i;
    EXPECT_EQ(r.gpsBytes()[80], 'N');
    EXPECT_EQ(r.gpsBytes()[81], 'E');
    EXPECT_EQ(r.gpsBytes()[82], 1);
    EXPECT_EQ(r.gpsDate(), "2024:02:29");

    // A date stamp of five characters or less is ignored; a latitude of one
    // value fills only the degrees.
    gps = {t.rationalsTag(2, {{7, 1}}), t.asciiTag(29, "2024", 5)};
    r = readMeta(file("gps2.jpg", exifJpeg(t, {}, nullptr, &gps)), 1);
    EXPECT_EQ(r.gpsDate(), "");
    EXPECT_EQ(r.g[0], 7);
    // Only one of the three latitude values is present, so int 2, the minutes, must keep its zero
    // and not take whatever bytes follow the single rational.
    EXPECT_EQ(r.g[2], 0);
}

TEST_F(Scratch, JpegSegmentOrderAndMarkers) {
    const TiffMaker t(true);
    const std::vector<TiffEntry> exif = {t.rationalTag(0x829A, 1, 60)};
    const Bytes exifSeg = vztest::segment(0xE1, vztest::exifPayload(t.build({{}}, &exif)));
    // One dataset of nine bytes: the marker 0x1C, record 2, dataset 0x19, a two-byte length of 4,
    // and the four letters.
    const Bytes iptc = {0x1C, 0x02, 0x19, 0x00, 0x04, 'a', 'b', 'c', 'd'};
    const Bytes psSeg = vztest::segment(0xED, vztest::photoshopPayload(vztest::resource8bim(0x0404, iptc)));
    const Bytes xmpSeg = vztest::segment(0xE1, vztest::xmpPayload("<x:xmpmeta/>"));

    // EXIF first, then a Photoshop segment: an absolute IPTC position that
    // read_iptc takes unchanged.
    const std::string good = file("good.jpg", vztest::jpegStream({exifSeg, psSeg}));
    Meta r = readMeta(good, 1);
    EXPECT_EQ(r.m[0], 100);
    EXPECT_EQ(r.m[1], 5999);
    ASSERT_EQ(r.m[19], int(iptc.size()));
    // The position counted from the start of the file: 2 bytes start of image, the whole EXIF
    // segment, 4 for the next marker and its length, 14 for the Photoshop identifier with its
    // terminator, and 12 for the resource header (signature 4, id 2, empty padded name 2, length
    // 4).
    EXPECT_EQ(r.m[18], 2 + int(exifSeg.size()) + 4 + 14 + 12);
    std::vector<unsigned char> buf(iptc.size() + 1, 0);
    EXPECT_EQ(read_iptc(good.c_str(), r.m[19], r.m[18], buf.data()), int(iptc.size()));
    EXPECT_TRUE(std::equal(iptc.begin(), iptc.end(), buf.begin()));

    // An XMP segment before the EXIF one: no EXIF is read, but the IPTC
    // block, in a segment of its own, still is.
    exifInfo info;
    const std::string xmpFirst = file("xmpfirst.jpg", vztest::jpegStream({xmpSeg, exifSeg, psSeg}));
    // The status -2 says that the file was readable but held no usable EXIF. It does not stop
    // readMeta from delivering the IPTC block, so callers must not take -2 as "no metadata".
    EXPECT_EQ(getExifData(xmpFirst.c_str(), 1, &info), -2);
    r = readMeta(xmpFirst, 1);
    EXPECT_EQ(r.m[0], 0);
    ASSERT_EQ(r.m[19], int(iptc.size()));
    EXPECT_EQ(read_iptc(xmpFirst.c_str(), r.m[19], r.m[18], buf.data()), int(iptc.size()));
    EXPECT_TRUE(std::equal(iptc.begin(), iptc.end(), buf.begin()));

    // No APP1 at all before the scan: no EXIF, and the IPTC block all the
    // same (a picture whose EXIF was stripped keeps its captions).
    const std::string none = file("none.jpg", vztest::jpegStream({psSeg}));
    EXPECT_EQ(getExifData(none.c_str(), 1, &info), -2);
    r = readMeta(none, 1);
    ASSERT_EQ(r.m[19], int(iptc.size()));
    // The same sum as for the other file without an EXIF segment in front: 32.
    EXPECT_EQ(r.m[18], 2 + 4 + 14 + 12);
    EXPECT_EQ(read_iptc(none.c_str(), r.m[19], r.m[18], buf.data()), int(iptc.size()));
    EXPECT_TRUE(std::equal(iptc.begin(), iptc.end(), buf.begin()));

    // Five padding bytes, a broken length, a missing start of image.
    Bytes padded = {0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xE1, 0, 8};
    EXPECT_EQ(getExifData(file("pad.jpg", padded).c_str(), 1, &info), -1);
    Bytes fourPads = {0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xFF, 0xD9};
    EXPECT_EQ(getExifData(file("pad4.jpg", fourPads).c_str(), 1, &info), -2);
    // A segment length counts its own two bytes, so 1 is impossible. Accepting it would make the
    // reader step backwards.
    Bytes badLen = {0xFF, 0xD8, 0xFF, 0xE0, 0, 1};
    EXPECT_EQ(getExifData(file("len.jpg", badLen).c_str(), 1, &info), -1);
    // -1 covers everything that is not a readable JPEG: a wrong first byte, an empty file and a
    // missing one give the same status.
    EXPECT_EQ(getExifData(file("nosoi.jpg", {0x00, 0xD8, 0xFF, 0xD9}).c_str(), 1, &info), -1);
    EXPECT_EQ(getExifData(file("empty.jpg", {}).c_str(), 1, &info), -1);
    EXPECT_EQ(getExifData((dir_ + "/missing.jpg").c_str(), 1, &info), -1);
    // An APP1 that is not EXIF: the TIFF header test fails.
    EXPECT_EQ(getExifData(
                      file("notexif.jpg", vztest::jpegStream({vztest::segment(0xE1, vztest::bytesOf("Other\0 data"))}))
                              .c_str(),
                      1, &info),
              -2);
}

TEST_F(Scratch, XmpPacketOfAnotherProgramGivesOnlyTheLens) {
    const TiffMaker t(false);
    const Bytes exifSeg = vztest::segment(0xE1, vztest::exifPayload(t.build({{t.shortTag(0x0112, 3)}})));
    const std::string packet =
            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description "
            "xmlns:aux=\"http://ns.adobe.com/exif/1.0/aux/\" aux:Lens=\"EF24-105mm f/4L IS "
            "USM\"/></rdf:RDF></x:xmpmeta>";
    const Bytes xmpSeg = vztest::segment(0xE1, vztest::xmpPayload(packet));
    const Meta r = readMeta(file("lens.jpg", vztest::jpegStream({exifSeg, xmpSeg})), 1);
    EXPECT_EQ(r.lens(), "EF24-105mm f/4L IS USM");
    EXPECT_EQ(r.m[21], 0);
    EXPECT_EQ(r.m[22], 0);
    // The orientation comes from the EXIF segment while the lens comes from the XMP one, so the
    // second segment adds to the record without resetting it.
    EXPECT_EQ(r.m[20], 3);
}

TEST_F(Scratch, SettingsPacketOfThisProgramIsKept) {
    const TiffMaker t(true);
    const Bytes exifSeg = vztest::segment(0xE1, vztest::exifPayload(t.build({{t.shortTag(0x0112, 1)}})));
    const tmParam settings = vztest::filledRecord(1.0f);
    const char lens[] = "Planar 50mm";
    // The first pass, with mode 0 and no buffer, only measures the packet; the second, with mode
    // 1, writes it. Both must get the same arguments, or the buffer sized from the first would not
    // match the second, which is why the lengths are compared.
    const int n = embed_xmp(0, 10, &settings, int(sizeof(lens) - 1), lens, nullptr);
    ASSERT_GT(n, 0);
    std::string packet(size_t(n) + 1, '\0');
    ASSERT_EQ(embed_xmp(1, 10, &settings, int(sizeof(lens) - 1), lens, &packet[0]), n);
    // The string was made one byte longer than the packet; cutting it back keeps that extra byte
    // out of the segment, so the expected length is exactly n + 31.
    packet.resize(size_t(n));
    const Bytes xmpSeg = vztest::segment(0xE1, vztest::xmpPayload(packet));
    const Meta r = readMeta(file("ours.jpg", vztest::jpegStream({exifSeg, xmpSeg})), 1);
    // The length counts the segment's length bytes and the identifier.
    EXPECT_EQ(r.m[22], n + 31);
    // The position points at the packet's first character: 2 bytes start of image, the EXIF
    // segment, 4 for marker and length, and 29 for the XMP identifier with its terminator. The 31
    // in the length is the 2 length bytes plus the same 29.
    EXPECT_EQ(r.m[21], 2 + int(exifSeg.size()) + 4 + 29);
    EXPECT_EQ(r.lens(), "Planar 50mm");

    // A settings block of a method that results never carry is dropped.
    const Bytes other = vztest::segment(0xE1, vztest::xmpPayload(vztest::settingsPacket("Fusion/2 images", "")));
    const Meta o = readMeta(file("other.jpg", vztest::jpegStream({exifSeg, other})), 1);
    EXPECT_EQ(o.m[21], 0);
    EXPECT_EQ(o.m[22], 0);

    // More than ten other segments between EXIF and XMP end the search.
    std::vector<Bytes> segs = {exifSeg};
    // Ten fillers make the XMP segment the eleventh after the EXIF one, and it is not found.
    // Erasing one filler further down makes it the tenth, and it is found, which pins the limit
    // from both sides.
    for (int i = 0; i < 10; ++i) segs.push_back(vztest::segment(0xE3, {1, 2, 3}));
    segs.push_back(xmpSeg);
    EXPECT_EQ(readMeta(file("far.jpg", vztest::jpegStream(segs)), 1).m[22], 0);
    segs.erase(segs.begin() + 1);
    EXPECT_EQ(readMeta(file("near.jpg", vztest::jpegStream(segs)), 1).m[22], n + 31);
}

TEST_F(Scratch, PhotoshopResourcesInTiff) {
    const TiffMaker t(true);
    const Bytes iptcA = {0x1C, 2, 5, 0, 1, 'A'};
    const Bytes iptcB = {0x1C, 2, 5, 0, 2, 'B', 'B'};
    // A named IPTC resource is ignored; of two unnamed ones the later counts.
    Bytes res = vztest::resource8bim(0x0404, iptcA);
    const Bytes named = vztest::resource8bim(0x0404, {0x1C, 9, 9}, "nm");
    const Bytes later = vztest::resource8bim(0x0404, iptcB);
    // The named resource goes last on purpose: if names were not looked at, the rule that the
    // later one counts would make it win with its three bytes. Block B is expected, with 7 bytes
    // against the 6 of block A.
    res.insert(res.end(), later.begin(), later.end());
    res.insert(res.end(), named.begin(), named.end());
    const Bytes tiff = t.build({{t.bytesTag(0x8649, 1, uint32_t(res.size()), res)}});
    const std::string p = file("ps.tif", tiff);
    const Meta r = readMeta(p, 0);
    ASSERT_EQ(r.m[19], int(iptcB.size()));
    std::vector<unsigned char> buf(iptcB.size() + 1, 0);
    EXPECT_EQ(read_iptc(p.c_str(), r.m[19], r.m[18], buf.data()), int(iptcB.size()));
    EXPECT_TRUE(std::equal(iptcB.begin(), iptcB.end(), buf.begin()));
    // Only TIFF sources follow the Photoshop entry.
    const Bytes jpg = vztest::jpegStream({vztest::segment(0xE1, vztest::exifPayload(tiff))});
    // The identical TIFF structure inside a JPEG leaves the IPTC length at 0, since for JPEG files
    // the block is taken from the APP13 segment instead.
    EXPECT_EQ(readMeta(file("ps.jpg", jpg), 1).m[19], 0);
}

TEST_F(Scratch, PhotoshopThumbnailResource) {
    // The 28-byte header of a Photoshop thumbnail, big-endian: format 1, width 160, height 120,
    // row bytes 480 (1 * 256 + 224), the total size, the compressed size 10, then 24 bits and 1
    // plane. The JPEG data follow directly.
    Bytes thumb = {0, 0, 0, 1, 0, 0, 0, 160, 0, 0, 0, 120, 0, 0, 1, 224, 0, 0, 0x70, 0x80, 0, 0, 0, 10, 0, 24, 0, 1};
    const Bytes jpegData(10, 0xAB);
    thumb.insert(thumb.end(), jpegData.begin(), jpegData.end());
    const Bytes res = vztest::resource8bim(0x040C, thumb);
    const std::string p = file("psthumb.bin", res);
    FILE *f = std::fopen(p.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    exifInfo info;
    init_exifInfo(&info);
    EXPECT_EQ(parse_photoshop_data(f, int(res.size()), &info), 10);
    std::fclose(f);
    EXPECT_EQ(info.thumbnailWidth, 160);
    EXPECT_EQ(info.thumbnailHeight, 120);
    EXPECT_EQ(info.thumbnailRowBytes, 480);
    EXPECT_EQ(info.thumbnailLength, 10);
    // 12 bytes of resource header plus the 28 of the thumbnail header. The resource starts at byte
    // 0 of this file, so the offset in the file is the same number.
    EXPECT_EQ(info.thumbnailOffset, 40);
    // Without resources the result is 1.
    f = std::fopen(p.c_str(), "rb");
    init_exifInfo(&info);
    // Seven bytes are fewer than one resource header needs, so nothing is parsed although the file
    // holds more. The length passed in is the limit, not the end of the file.
    EXPECT_EQ(parse_photoshop_data(f, 7, &info), 1);
    std::fclose(f);
}

// A minimal RGB PSD whose EXIF resource holds the TIFF structure.
static Bytes makePsd(const Bytes &tiff, int channels = 3, int mode = 3, const char *sig = "8BPS") {
    Bytes p(sig, sig + 4);
    // With the signature this makes the 26-byte PSD header: version 1, six reserved bytes, channel
    // count, height 4, width 4, depth 8 and colour mode, where 3 is RGB. Multi-byte numbers are
    // big-endian, so channels and mode go into the low byte and have to stay below 256.
    p.insert(p.end(), {0, 1, 0, 0, 0, 0, 0, 0, 0, uint8_t(channels), 0, 0, 0, 4, 0, 0, 0, 4, 0, 8, 0, uint8_t(mode)});
    p.insert(p.end(), {0, 0, 0, 0});  // colour-mode data
    // An unrelated resource of three bytes stands before the EXIF one (id 1058), so the reader has
    // to step over a resource of odd length to reach it.
    Bytes res = vztest::resource8bim(1005, {1, 2, 3});
    const Bytes exifRes = vztest::resource8bim(1058, tiff);
    res.insert(res.end(), exifRes.begin(), exifRes.end());
    const uint32_t n = uint32_t(res.size());
    p.insert(p.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    p.insert(p.end(), res.begin(), res.end());
    return p;
}

TEST_F(Scratch, PsdExifResource) {
    const TiffMaker t(false);
    const std::vector<TiffEntry> exif = {t.rationalTag(0x829A, 1, 4), t.shortTag(0x8827, 200)};
    const Bytes tiff = t.build({{t.asciiTag(0x0110, "PsdCam")}}, &exif);
    Meta r = readMeta(file("ok.psd", makePsd(tiff)), 2);
    EXPECT_EQ(r.model(), "PsdCam");
    EXPECT_EQ(r.m[0], 100);
    // A quarter of a second is exact in binary, so its inverse times 100 is exactly 400 and no
    // unit is lost, unlike 1/250 with its 24999.
    EXPECT_EQ(r.m[1], 400);
    EXPECT_EQ(r.m[5], 200);

    exifInfo info;
    // Only three-channel RGB gets through: one channel marked as RGB and four channels in mode 4
    // both end with -3. A wrong signature gives -2 and a file too short to hold one gives -1.
    EXPECT_EQ(getExifData(file("grey.psd", makePsd(tiff, 1)).c_str(), 2, &info), -3);
    EXPECT_EQ(getExifData(file("cmyk.psd", makePsd(tiff, 4, 4)).c_str(), 2, &info), -3);
    EXPECT_EQ(getExifData(file("sig.psd", makePsd(tiff, 3, 3, "8BPX")).c_str(), 2, &info), -2);
    EXPECT_EQ(getExifData(file("short.psd", {'8', 'B'}).c_str(), 2, &info), -1);
    // No EXIF resource: the walk runs off the section.
    Bytes noExif = makePsd(tiff);
    // Cuts away the EXIF resource, its 12-byte header and its body. The section length in front
    // was written earlier and still promises those bytes, so the search runs into the end of the
    // file.
    noExif.resize(noExif.size() - tiff.size() - 12);
    EXPECT_EQ(getExifData(file("noexif.psd", noExif).c_str(), 2, &info), -1);
}

TEST_F(Scratch, TiffHeaderAndHostileOffsets) {
    exifInfo info;
    // The status tells which test of the TIFF header failed: -2 for the byte-order mark, here "IM"
    // instead of "II" or "MM", and -3 for the magic number, 43 instead of 42.
    EXPECT_EQ(getExifData(file("bo.tif", {'I', 'M', 42, 0, 8, 0, 0, 0}).c_str(), 0, &info), -2);
    EXPECT_EQ(getExifData(file("magic.tif", {'I', 'I', 43, 0, 8, 0, 0, 0}).c_str(), 0, &info), -3);

    const TiffMaker t(true);
    // Entries whose data lie far outside the file, a sub-directory pointer to
    // the end of the file, and an IFD chain that points back to itself.
    std::vector<TiffEntry> ifd0 = {
            t.rawTag(0x0110, 2, 40, 0xFFFFFFF0u), t.rawTag(0x02BC, 1, 0x7FFFFFFF, 16),
            t.rawTag(0x83BB, 4, 0x40000000u, 16), t.rawTag(0x8649, 1, 0x7FFFFFFF, 8),
            t.rawTag(0x8825, 4, 1, 0xFFFFFFFFu),
    };
    // The exposure time is an 8-byte rational at 0xFFFFFFF8, so its end is 2^32 and wraps to 0 in
    // 32 bits. Comparing such a wrapped end with the file size would let it pass.
    std::vector<TiffEntry> exif = {t.rawTag(0x829A, 5, 1, 0xFFFFFFF8u), t.rawTag(0x9003, 2, 20, 0x7FFFFFFF)};
    Bytes tiff = t.build({ifd0}, &exif);
    // Point IFD 0's next link at IFD 0 itself.
    const size_t next = 8 + 2 + 12 * (ifd0.size() + 1);
    tiff[next] = 8;
    // Bad entries are passed over one by one and do not fail the read, so the status is still 1;
    // the fields checked below must keep their empty values.
    EXPECT_EQ(getExifData(file("hostile.tif", tiff).c_str(), 0, &info), 1);
    EXPECT_EQ(info.model[0], 0);
    EXPECT_EQ(info.xmpLength, 0);
    EXPECT_EQ(info.iptcLength, 0);
    EXPECT_EQ(info.exposureTime, 0.0f);
}

TEST(MetadataConversion, FloatsBecomeRationals) {
    struct Case {
        float v;
        int num, den;
    };
    // Values below one are stored as 100 over the inverse in hundredths, the others as hundredths
    // over 100. For 1/125 that is 100/12499, for 30 it is 3000/100, and for 5.6 the float product
    // falls just short of 560 and is cut to 559. Zero and negative input both give 0/0.
    const Case cases[] = {{1.0f / 250, 100, 24999},
                          {1.0f / 125, 100, 12499},
                          {2.5f, 250, 100},
                          {5.6f, 559, 100},
                          {1.0f, 100, 100},
                          {0.0f, 0, 0},
                          {-3.0f, 0, 0},
                          {30.0f, 3000, 100}};
    for (const auto &c : cases) {
        exifInfo info;
        init_exifInfo(&info);
        info.exposureTime = c.v;
        info.focalLength = c.v;
        int m[METADATA_INTS] = {0}, g[GPSBUF_INTS] = {0};
        // The function's return value equals the exposure numerator it stored, so 0 means that no
        // exposure time is known. Focal length goes through the same conversion, which is why one
        // value is set in both fields.
        EXPECT_EQ(metadataBufFromExifInfo(&info, m, g), c.num) << c.v;
        EXPECT_EQ(m[1], c.den) << c.v;
        EXPECT_EQ(m[10], c.num) << c.v;
        EXPECT_EQ(m[11], c.den) << c.v;
    }
    // The extended record converts alike.
    exifInfoExt ext;
    init_exifInfoExt(&ext);
    ext.info.iso = 3200;
    std::strcpy(ext.info.lensName, "Lens");
    int m[METADATA_INTS] = {0}, g[GPSBUF_INTS] = {0};
    // No exposure time was set in this record, hence the 0, while ISO and lens are still written.
    EXPECT_EQ(metadataBufFromExifInfoExt(&ext, m, g), 0);
    EXPECT_EQ(m[5], 3200);
    EXPECT_STREQ(reinterpret_cast<const char *>(m) + METADATA_LENS_OFFSET, "Lens");
}

TEST(MetadataConversion, ConstantExifClearsWhatDiffers) {
    struct Case {
        int other[6];  // ints 0, 1, 2, 3, 5 of the other record (index 4 unused)
        int expect[6];
    };
    const int base[6] = {100, 400, 800, 100, 0, 200};
    // Second row: the denominators 400 and 800 differ, so the whole exposure pair is cleared even
    // though both numerators are 100. Third row: 800 against 560 clears the f-number pair. Fourth
    // row: only the ISO in int 5 goes to 0.
    const Case cases[] = {
            {{100, 400, 800, 100, 0, 200}, {100, 400, 800, 100, 0, 200}},
            {{100, 800, 800, 100, 0, 200}, {0, 0, 800, 100, 0, 200}},
            {{100, 400, 560, 100, 0, 200}, {100, 400, 0, 0, 0, 200}},
            {{100, 400, 800, 100, 0, 400}, {100, 400, 800, 100, 0, 0}},
    };
    for (const auto &c : cases) {
        int merged[METADATA_INTS] = {0}, other[METADATA_INTS] = {0};
        std::copy(base, base + 6, merged);
        std::copy(c.other, c.other + 6, other);
        // The 35 mm focal length differs too, 50 against 28, but it is not among the compared
        // values and must survive the merge unchanged.
        merged[12] = 50;
        other[12] = 28;
        EXPECT_EQ(constant_exif(merged, other), 1);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(merged[i], c.expect[i]) << i;
        EXPECT_EQ(merged[12], 50);
    }
}

TEST_F(Scratch, ReadIptcBounds) {
    Bytes data(100, 0);
    // Only byte 10 carries the dataset marker, so a read starting there is accepted, while one
    // starting at the 0x42 in byte 50 returns -2.
    data[10] = 0x1C;
    data[50] = 0x42;
    const std::string p = file("iptc.bin", data);
    std::vector<unsigned char> buf(200, 0);
    EXPECT_EQ(read_iptc(p.c_str(), 20, 10, buf.data()), 20);
    EXPECT_EQ(read_iptc(p.c_str(), 20, 50, buf.data()), -2);
    EXPECT_EQ(read_iptc(p.c_str(), 90, 10, buf.data()), 0);  // ends at the end of the file
    // 10 + 89 = 99 stays below the 100 bytes of the file. The end must be strictly smaller than
    // the file size, so 90 bytes, which would end at 100, are refused with 0.
    EXPECT_EQ(read_iptc(p.c_str(), 89, 10, buf.data()), 89);
    EXPECT_EQ(read_iptc(p.c_str(), -5, 10, buf.data()), 0);
    EXPECT_EQ(read_iptc(p.c_str(), 5, -10, buf.data()), 0);
    // Refused ranges, negative ones included, give 0, but a file that cannot be opened or holds
    // nothing gives -1.
    EXPECT_EQ(read_iptc((dir_ + "/none").c_str(), 5, 0, buf.data()), -1);
    EXPECT_EQ(read_iptc(file("empty.bin", {}).c_str(), 5, 0, buf.data()), -1);
}

TEST(ProfileName, RealProfiles) {
    VZ_REQUIRE_SHARED_TESTDATA();
    struct Case {
        const char *file;
        int result;
        const char *name;
    };
    // The result is a number for the colour space: 4 for sRGB, 9 for Adobe RGB, 12 for ProPhoto
    // RGB. For these the name is a fixed short form; 32 stands for any other profile, which then
    // keeps its own description.
    const Case cases[] = {
            // The maker's text ("lcms generated ") stands before the profile's
            // own description in this file: the tag table's 'desc' entry wins.
            {"icc/v2/sRGB.icc", 4, "sRGB"},
            {"icc/v2/compatibleWithAdobeRGB1998.icc", 9, "Adobe RGB"},
            {"icc/v2/Gray.icc", 32, "Gray"},
            {"icc/v2/Gray-CIE_L.icc", 32, "Gray CIE*L"},
            {"icc/v2/LStar-RGB.icc", 32, "Lstar-RGB.icc"},
            {"icc/v2/CineonLog_M.icc", 32, "CineonLog M "},
            {"icc/v2/CineLogCurve.icc", 32, "CineLogCurve"},
            {"icc/v2/ITULab.icc", 32, "ITULab"},
            // Version 4 profiles describe themselves in another tag type, in
            // several languages (this one's first is not English), and are
            // known by their colorants and white point.
            {"icc/v4/sRGB.icc", 4, "sRGB"},
            {"icc/v4/AdobeRGB1998.icc", 9, "Adobe RGB"},
            {"icc/v4/ProPhotoRGB.icc", 12, "ProPhoto RGB"},
            // sRGB's primaries and white under another curve.
            {"icc/v4/Rec709.icc", 4, "sRGB"},
            // Near sRGB, but not it: their English descriptions.
            {"icc/v4/PAL-RGB.icc", 32, "PAL/SECAM RGB"},
            {"icc/v4/SwappedRedAndGreen.icc", 32, "Swapped Red and Green"},
            {"icc/v4/WideGamutRGB.icc", 32, "Wide Gamut RGB"},
            {"icc/v4/Crayons.icc", 32, "Crayon Colors"},
    };
    for (const auto &c : cases) {
        const Bytes p = vztest::readFileBytes(shared(c.file));
        ASSERT_FALSE(p.empty()) << c.file;
        // 32 characters and the terminator. Descriptions are cut to this size, so a smaller buffer
        // would be overrun.
        char name[33] = {0};
        EXPECT_EQ(get_profile_name(int(p.size()), p.data(), name), c.result) << c.file;
        EXPECT_STREQ(name, c.name) << c.file;
    }
    // The profile embedded in the bracket's sources.
    int infos[IMAGEINFOS_INTS] = {0};
    const std::string tower = shared("brackets/cr2-tower-3/tower_1.jpg");
    ASSERT_EQ(infojpg(tower.c_str(), infos), 8);
    // infojpg leaves the length of the embedded profile in infos[6], which has to be known before
    // jpg_profile can copy the profile into a buffer of the caller's.
    std::vector<unsigned char> icc(infos[6]);
    ASSERT_EQ(jpg_profile(tower.c_str(), icc.data()), infos[6]);
    char name[33] = {0};
    EXPECT_EQ(get_profile_name(infos[6], icc.data(), name), 4);
    EXPECT_STREQ(name, "sRGB");
}

TEST(ProfileName, InstalledProfiles) {
    const struct {
        const char *file;
        int result;
    } cases[] = {
            {"sRGB Profile.icc", 4}, {"AdobeRGB1998.icc", 9},   {"ProPhoto.icm", 12},
            {"sRGBLinear.icc", 4},   {"AdobeRGBLinear.icc", 9}, {"ProPhotoRGBLinear.icc", 12},
    };
    // The linear variants are expected to give the same number as the profile they derive from:
    // the tone curve does not take part in the naming.
    for (const auto &c : cases) {
        const Bytes p = vztest::readFileBytes(vztest::binDir() + "/ICCProfiles/" + c.file);
        ASSERT_FALSE(p.empty()) << c.file;
        char name[33] = {0};
        EXPECT_EQ(get_profile_name(int(p.size()), p.data(), name), c.result) << c.file;
    }
}

TEST(ProfileName, SyntheticDescriptions) {
    // Builds only what the byte search needs: 40 zero bytes, the tag "desc", four zero bytes, a
    // big-endian character count and the text, which thus starts at byte 52. Byte 8, the major
    // version, is 0, so the version 4 route is not taken. The count includes the terminator: 18
    // for the 17 characters of "sRGB IEC61966-2.1".
    auto profile = [](const std::string &text, int count, size_t pad) {
        Bytes p(40, 0);
        const char tag[] = "desc";
        vztest::append(p, Bytes(tag, tag + 4));
        vztest::append(p, {0, 0, 0, 0, 0, 0, 0, uint8_t(count)});
        vztest::append(p, Bytes(text.begin(), text.end()));
        p.resize(p.size() + pad, 0);
        return p;
    };
    char name[33];
    Bytes p = profile("sRGB IEC61966-2.1", 18, 20);
    EXPECT_EQ(get_profile_name(int(p.size()), p.data(), name), 4);
    EXPECT_STREQ(name, "sRGB");
    p = profile("Adobe RGB (1998)", 17, 20);
    EXPECT_EQ(get_profile_name(int(p.size()), p.data(), name), 9);
    EXPECT_STREQ(name, "Adobe RGB");
    // The known name stands in the middle of the text, so it is searched for and not just compared
    // with the beginning.
    p = profile("My ProPhoto RGB", 16, 20);
    EXPECT_EQ(get_profile_name(int(p.size()), p.data(), name), 12);
    EXPECT_STREQ(name, "ProPhoto RGB");
    p = profile("A very long description that goes on", 37, 20);
    EXPECT_EQ(get_profile_name(int(p.size()), p.data(), name), 32);
    EXPECT_EQ(std::string(name, 32), "A very long description that goe");
    // Text after the counted characters does not count.
    p = profile("xx sRGB", 2, 20);
    EXPECT_EQ(get_profile_name(int(p.size()), p.data(), name), 32);
    // A name cut by the end of the profile, and a too-short profile.
    p = profile("Adobe RG", 9, 0);
    // The buffer gets four more bytes, but the length passed below leaves them out. The counted
    // ninth character therefore lies past the stated end, and the reader has to go by the length
    // it is given; "Adobe RG" is then no full match.
    p.resize(p.size() + 4, 0);
    EXPECT_EQ(get_profile_name(int(p.size()) - 4, p.data(), name), 32);
    Bytes tiny(48, 0);
    EXPECT_EQ(get_profile_name(48, tiny.data(), name), -1);
    Bytes none(200, 0);
    EXPECT_EQ(get_profile_name(200, none.data(), name), -1);
    // The buffer still held a name from the calls before, so an empty string here shows that a
    // failed call clears it.
    EXPECT_EQ(name[0], 0);
}

// A version-4 matrix profile is known by its colorants and adopted white,
// whatever its description says; one without colorants by its description;
// one the library cannot read is read as the bytes of an earlier version.
TEST(ProfileName, VersionFourByColorantsAndWhite) {
    // Eight floats are four x, y pairs: red, green, blue and white. Changing elements 6 and 7
    // therefore replaces only the white point, here by D50, and swapping the first two pairs
    // exchanges red and green.
    float srgbD50[8], swapped[8];
    std::copy(vztest::kSrgbXy, vztest::kSrgbXy + 8, srgbD50);
    srgbD50[6] = 0.3457f, srgbD50[7] = 0.3585f;
    std::copy(vztest::kSrgbXy, vztest::kSrgbXy + 8, swapped);
    std::swap_ranges(swapped, swapped + 2, swapped + 2);
    const vztest::IccCurve power = vztest::gammaCurve(2.2), srgb = vztest::srgbCurve();
    // The descriptions contradict the colours on purpose. Adobe RGB colorants under an sRGB name
    // must give 9 for version 4 but 4 for version 2, which shows which source is trusted for each
    // version.
    const struct {
        const char *what;
        Bytes profile;
        int result;
        const char *name;
    } cases[] = {
            {"sRGB, described otherwise", vztest::matrixProfile(vztest::kSrgbXy, srgb, 4.3, "Mon ecran"), 4, "sRGB"},
            {"Adobe RGB", vztest::matrixProfile(vztest::kAdobeRgbXy, power, 4.3, "AdobeRGB"), 9, "Adobe RGB"},
            {"ProPhoto RGB", vztest::matrixProfile(vztest::kProPhotoXy, vztest::gammaCurve(1.8), 4.3, "PP"), 12,
             "ProPhoto RGB"},
            {"Adobe RGB named sRGB", vztest::matrixProfile(vztest::kAdobeRgbXy, power, 4.3, "sRGB IEC61966-2.1"), 9,
             "Adobe RGB"},
            {"sRGB primaries on a D50 white",
             vztest::matrixProfile(srgbD50, srgb, 4.3, "sRGB primaries, white D50, and a long name"), 32,
             "sRGB primaries, white D50, and a"},
            // sRGB's colorants, but the adaptation says the white is D50.
            {"sRGB colorants of a D50 white",
             vztest::matrixProfile(vztest::kSrgbXy, srgb, 4.3, "D50", vztest::IccWhite::claimsD50), 32, "D50"},
            // No adaptation: the media white point is the white.
            {"sRGB of a D65 media white",
             vztest::matrixProfile(vztest::kSrgbXy, srgb, 4.3, "display", vztest::IccWhite::mediaWhiteOnly), 4, "sRGB"},
            {"red and green swapped", vztest::matrixProfile(swapped, srgb, 4.3, "Adobe RGB (1998)"), 32,
             "Adobe RGB (1998)"},
            {"a table profile", vztest::tableProfile("Camera ProPhoto RGB table"), 12, "ProPhoto RGB"},
            {"a table profile of another space", vztest::tableProfile("Scanner"), 32, "Scanner"},
            // Version 2: the description's text, as ever.
            {"version 2, named", vztest::matrixProfile(vztest::kAdobeRgbXy, power, 2.1, "sRGB mislabelled"), 4, "sRGB"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // An ICC profile begins with a 128-byte header and a 4-byte tag count, so anything of 132
        // bytes or fewer means the fixture failed to build a profile.
        ASSERT_GT(c.profile.size(), 132u);
        char name[33] = {0};
        EXPECT_EQ(get_profile_name(int(c.profile.size()), c.profile.data(), name), c.result);
        EXPECT_STREQ(name, c.name);
    }
    // Marked as version 4 but not a profile the library reads: the bytes of
    // an older description block still name it.
    Bytes p(40, 0);
    // Byte 8 of an ICC header is the major version. Everything else in the header is zero, so the
    // library rejects the data and the reader has to fall back on the byte search.
    p[8] = 4;
    const std::string text = "sRGB IEC61966-2.1";
    vztest::append(p, {'d', 'e', 's', 'c', 0, 0, 0, 0, 0, 0, 0, uint8_t(text.size() + 1)});
    vztest::append(p, Bytes(text.begin(), text.end()));
    p.resize(p.size() + 120, 0);
    char name[33] = {0};
    EXPECT_EQ(get_profile_name(int(p.size()), p.data(), name), 4);
    EXPECT_STREQ(name, "sRGB");
}

TEST(ByteReaders, OrderAndEndOfFile) {
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    const unsigned char d[] = {0x12, 0x34, 0x56, 0x78, 0xFF, 0xFE, 0x01, 0x02, 0x03, 0x04, 0xAA};
    std::fwrite(d, 1, sizeof(d), f);
    std::rewind(f);
    EXPECT_EQ(fgetm2(f), 0x1234);
    EXPECT_EQ(fgetmi2(f, 0x4949), 0x7856);
    // Two-byte values are unsigned: FF FE gives 65534 and not -2. The second argument is the TIFF
    // byte-order mark, 0x4949 for little-endian and 0x4D4D for big-endian.
    EXPECT_EQ(fgetmi2(f, 0x4D4D), 0xFFFE);
    EXPECT_EQ(fgetmi4(f, 0x4949), 0x04030201);
    EXPECT_EQ(fgetm2(f), 0xAA00);  // one byte short: the missing byte reads as 0
    // The first ten bytes and the lone 0xAA are used up, so the read starts at the end of the
    // file. The result 0 cannot be told from a stored 0, so callers need another way to notice the
    // end.
    EXPECT_EQ(fgetm4(f), 0);
    std::rewind(f);
    EXPECT_EQ(fgetm4(f), 0x12345678);
    // Four-byte values do use the sign bit, so a large unsigned number such as 0xFFFE0102 arrives
    // as a negative int. Offsets read this way need a check for negative values.
    EXPECT_EQ(fgetmi4(f, 0x4D4D), int(0xFFFE0102u));
    std::fclose(f);
}

TEST_F(Scratch, TifTagFinderAndProfileUpdate) {
    const TiffMaker t(true);
    const Bytes oldProfile(16, 0x11);
    // The profile entry (34675) is in the second directory, so finding it requires following the
    // link out of the first.
    const Bytes tiff =
            t.build({{t.shortTag(0x0100, 4), t.shortTag(0x0101, 2)},
                     {t.shortTag(0x0112, 1), t.bytesTag(34675, 7, uint32_t(oldProfile.size()), oldProfile)}});
    const std::string p = file("icc.tif", tiff);
    FILE *f = std::fopen(p.c_str(), "rb");
    int count = 0, value = 0;
    // The result is the position of the entry itself in the file: 8 bytes of header, 2 for the
    // entry count and 12 for the one entry before it, so 22. The count and the raw value come back
    // through the pointers.
    EXPECT_EQ(get_tif_tag(f, 0x0101, &count, &value), 8 + 2 + 12);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(value, 2);
    const int pos = get_tif_tag(f, 34675, &count, &value);
    EXPECT_GT(pos, 0);
    EXPECT_EQ(count, 16);
    EXPECT_EQ(get_tif_tag(f, 0x0111, &count, &value), -1);
    std::fclose(f);

    const Bytes profile = {'p', 'r', 'o', 'f', 'i', 'l', 'e', '!', 1, 2, 3};
    EXPECT_EQ(update_tif_profile(int(profile.size()), profile.data(), p.c_str()), int(profile.size()));
    const Bytes after = vztest::readFileBytes(p);
    // The new profile is appended and the old 16 bytes stay in place, so the file grows by the
    // full 11 bytes even though the new profile is shorter.
    ASSERT_EQ(after.size(), tiff.size() + profile.size());
    EXPECT_TRUE(std::equal(profile.begin(), profile.end(), after.begin() + tiff.size()));
    f = std::fopen(p.c_str(), "rb");
    // The entry has not moved; its count and value were rewritten in place, and the value is now
    // the former file size, where the appended profile begins.
    EXPECT_EQ(get_tif_tag(f, 34675, &count, &value), pos);
    EXPECT_EQ(count, int(profile.size()));
    EXPECT_EQ(value, int(tiff.size()));
    std::fclose(f);

    // No profile entry: nothing changes. Big-endian files are not handled.
    const std::string plain = file("plain.tif", t.build({{t.shortTag(0x0100, 4)}}));
    EXPECT_EQ(update_tif_profile(3, profile.data(), plain.c_str()), 0);
    EXPECT_EQ(update_tif_profile(3, profile.data(), (dir_ + "/none.tif").c_str()), -1);
    const std::string be = file("be.tif", TiffMaker(false).build({{TiffMaker(false).shortTag(0x0100, 4)}}));
    f = std::fopen(be.c_str(), "rb");
    EXPECT_EQ(get_tif_tag(f, 0x0100, &count, &value), -2);
    std::fclose(f);

    // A chain that comes back to itself ends instead of looping.
    Bytes loop = t.build({{t.shortTag(0x0100, 4)}});
    // Bytes 22 to 25 are the link to the next directory after a single entry. Setting the low byte
    // to 8 makes it point back at the first directory.
    loop[8 + 2 + 12] = 8;
    f = std::fopen(file("loop.tif", loop).c_str(), "rb");
    EXPECT_EQ(get_tif_tag(f, 0x0111, &count, &value), -1);
    std::fclose(f);
}

TEST(TimeFromDatetime, DifferenceInSeconds) {
    struct tm t = {};
    t.tm_year = 2020 - 1900;
    t.tm_mon = 5;
    t.tm_mday = 8;
    t.tm_hour = 11;
    t.tm_min = 16;
    t.tm_sec = 13;
    // A negative value lets mktime decide whether daylight saving applies. The text carries no
    // time zone, so both sides have to be taken as local time for the difference to come out as
    // exactly 3600.
    t.tm_isdst = -1;
    const time_t when = mktime(&t);
    float seconds = -1;
    // The difference is the given time minus the date in the text, so a moment one hour after the
    // picture gives +3600.
    EXPECT_EQ(time_from_datetime("2020:06:08 11:16:13", when + 3600, &seconds), 1);
    EXPECT_FLOAT_EQ(seconds, 3600.0f);
    // Missing seconds, or dashes in place of the colons, make the text unreadable, and the status
    // is -1.
    EXPECT_EQ(time_from_datetime("2020:06:08 11:16", when, &seconds), -1);
    EXPECT_EQ(time_from_datetime("2020-06-08 11:16:13", when, &seconds), -1);
    // Numbers too long for an int are read without overflow and make a date
    // that cannot be converted: no difference.
    seconds = -1;
    EXPECT_EQ(time_from_datetime("99999999999999999999:06:08 11:16:13", when, &seconds), 1);
    EXPECT_EQ(seconds, 0.0f);
    seconds = -1;
    EXPECT_EQ(time_from_datetime("2020:06:08 11:16:-99999999999999999999", when, &seconds), 1);
    EXPECT_EQ(seconds, 0.0f);
    // White space between the date and the time may be any length.
    EXPECT_EQ(time_from_datetime("2020:06:08   11:16:13", when + 60, &seconds), 1);
    EXPECT_FLOAT_EQ(seconds, 60.0f);
}

TEST(ImageDescription, ExposureFromText) {
    struct Case {
        const char *text;
        int result, iso, flag;
        float exposure;
    };
    // The exposure is the eighth of the comma-separated parts, followed by the red, green and blue
    // numbers. The return value is the last number parsed: 140 when blue is there, 120 when the
    // text ends with green. Exposure and ISO are taken over only for a complete text, and 1/125
    // then becomes 0.008.
    const Case cases[] = {
            {"a, b, c, d, e, f, g, 1/125s, R100, G120, B140", 140, 3200, 2, 0.008f},
            // Blue missing: nothing is taken.
            {"a, b, c, d, e, f, g, 1/125s, R100, G120", 120, 0, 0, 0.0f},
            // A seven-character number ends all parsing.
            {"a, b, c, d, e, f, g, 1234567/125s, R100, G120, B140", 0, 0, 0, 0.0f},
            {"", 0, 0, 0, 0.0f},
    };
    for (const auto &c : cases) {
        FILE *f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        std::fputs(c.text, f);
        std::rewind(f);
        exifInfo info;
        init_exifInfo(&info);
        // The length is that of the text without a terminator, and reading starts at the current
        // file position, hence the rewind before it.
        EXPECT_EQ(parse_image_description(f, int(std::strlen(c.text)), &info), c.result) << c.text;
        EXPECT_EQ(info.iso, c.iso) << c.text;
        EXPECT_EQ(info.descriptionFlag, c.flag) << c.text;
        EXPECT_FLOAT_EQ(info.exposureTime, c.exposure) << c.text;
        std::fclose(f);
    }
    FILE *f = std::tmpfile();
    exifInfo info;
    // Ten bytes are announced but the file is empty, which is a read failure and gives -1. The
    // empty text in the table has length 0 and gives 0 instead.
    EXPECT_EQ(parse_image_description(f, 10, &info), -1);  // nothing to read
    std::fclose(f);
}
