// TIFF directories, EXIF and GPS parsing.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

#include "raw/raw_parsers.h"
#include "raw/raw_readers.h"
#include "raw_fixture.h"

using namespace vzraw;
using rawfix::IfdEntry;

namespace {

// A TIFF file assembled from directories, with out-of-line values placed
// before the directory that points at them.
struct TiffBuilder {
    rawfix::Bytes b;
    // Writes the eight-byte header: byte order mark, 42, and a directory offset of 0 as
    // placeholder. Directories come after the values they point at, so the real offset is known
    // late and first() patches it in at byte 4.
    explicit TiffBuilder(bool le = true) : b(le) { b.text(le ? "II" : "MM").u16(42).u32(0); }
    // TIFF wants values and directories at even offsets, so an odd size gets one zero byte.
    void align() {
        if (b.size() & 1) b.u8(0);
    }
    // Not a mere query: it may append a padding byte, so the offset returned is where the next
    // write lands.
    uint32_t here() {
        align();
        return static_cast<uint32_t>(b.size());
    }
    uint32_t place(const std::vector<uint8_t> &v) {
        const uint32_t at = here();
        for (uint8_t x : v) b.u8(x);
        return at;
    }
    // The terminator is stored too, so "Maker" takes 6 bytes, and entries that point here usually
    // give 6 as their count.
    uint32_t text(const std::string &s) {
        std::vector<uint8_t> v(s.begin(), s.end());
        v.push_back(0);
        return place(v);
    }
    uint32_t shorts(const std::vector<unsigned> &v) {
        const uint32_t at = here();
        for (unsigned x : v) b.u16(x);
        return at;
    }
    uint32_t longs(const std::vector<uint32_t> &v) {
        const uint32_t at = here();
        for (uint32_t x : v) b.u32(x);
        return at;
    }
    // Rationals as numerator, denominator pairs (signed ones cast).
    uint32_t rationals(const std::vector<std::pair<int64_t, int64_t>> &v) {
        const uint32_t at = here();
        // The cast keeps the two's complement bits: -200 is stored as 0xFFFFFF38 and reads back as
        // -200 through the signed rational type 10.
        for (auto &p : v) b.u32(static_cast<uint32_t>(p.first)).u32(static_cast<uint32_t>(p.second));
        return at;
    }
    uint32_t ifd(const std::vector<IfdEntry> &e, uint32_t next = 0) { return rawfix::appendIfd(b, e, next); }
    void first(uint32_t off) { b.put32(4, off); }
    // Chains a directory already written to a later one. The next-directory field follows the two
    // count bytes and n entries of 12 bytes, so with one entry it lies at from + 14. The count is
    // put together low byte first, which fits only a little-endian builder.
    void link(uint32_t from, uint32_t to) {
        const unsigned n = b.data()[from] | b.data()[from + 1] << 8;
        b.put32(from + 2 + 12 * n, to);
    }
};

// Parses a one-directory file whose entries the builder function makes.
void parseOne(const std::function<std::vector<IfdEntry>(TiffBuilder &)> &make) {
    // Static, so the opened file outlives this function and the caller can still check the state.
    // The old one is destroyed before the new one is built; a lone reset(new ...) would construct
    // the second while the first still existed.
    static std::unique_ptr<rawfix::OpenBytes> open;
    open.reset();
    TiffBuilder t;
    // The builder function runs first, so its out-of-line values are in the file before the
    // directory that holds their offsets.
    const std::vector<IfdEntry> e = make(t);
    t.first(t.ifd(e));
    open.reset(new rawfix::OpenBytes(t.b.data()));
    // A failed ASSERT leaves only this helper; the calling test goes on to its own checks.
    ASSERT_EQ(parse_tiff(0), 1);
}

// struct tm counts years from 1900 and months from 0. With tm_isdst at -1, mktime works out
// daylight saving itself, and it carries days past the month's end into the next month.
time_t localTime(int y, int mo, int d, int h, int mi, int s) {
    struct tm t {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    t.tm_isdst = -1;
    return mktime(&t);
}

}  // namespace

TEST(RawTiff, ElevenDirectoriesKeepTen) {
    TiffBuilder t;
    std::vector<uint32_t> offs;
    const uint32_t name = t.text("ELEVEN");
    // Only the last directory has a model, so an empty model afterwards proves that it was not
    // reached.
    for (int i = 0; i < 11; i++)
        offs.push_back(t.ifd(i == 10 ? std::vector<IfdEntry>{{272, 2, 7, name}} : std::vector<IfdEntry>{{256, 3, 1, 10}}));
    t.first(offs[0]);
    // Linked in a second pass, since a directory's successor has no offset yet when the directory
    // is written.
    for (int i = 0; i < 10; i++) t.link(offs[i], offs[i + 1]);
    rawfix::OpenBytes open(t.b.data());
    EXPECT_EQ(parse_tiff(0), 1);
    EXPECT_EQ(state.tiff_nifds, 10u);
    EXPECT_STREQ(state.model, "") << "the eleventh directory is not read";
}

TEST(RawTiff, StandardTags) {
    // Three 16-bit values need 6 bytes, more than the 4 an entry can hold, so the entry carries
    // their offset instead.
    parseOne([](TiffBuilder &t) { return std::vector<IfdEntry>{{258, 3, 3, t.shorts({16, 16, 16})}}; });
    EXPECT_EQ(state.tiff_ifd[0].samples, 3);
    EXPECT_EQ(state.tiff_ifd[0].bps, 16);
    EXPECT_EQ(state.tiff_bps, 16u);
    parseOne([](TiffBuilder &) { return std::vector<IfdEntry>{{258, 3, 1, 40}}; });
    EXPECT_EQ(state.tiff_ifd[0].bps, 8);

    const struct {
        unsigned value;
        int flip;
    } orient[] = {{6, 6}, {8, 5}, {3, 3}, {0, 5}};
    // The values 8 and 0 have the same low three bits, and both are expected to give 5.
    for (const auto &o : orient) {
        parseOne([&](TiffBuilder &) { return std::vector<IfdEntry>{{274, 3, 1, o.value}}; });
        EXPECT_EQ(state.orientation_tag, o.flip) << o.value;
        EXPECT_EQ(state.tiff_ifd[0].flip, o.flip) << o.value;
    }

    // With a single tile offset, the tile size from the two entries before it is expected to end
    // as 0, and the 100 becomes the directory's data offset.
    parseOne([](TiffBuilder &) { return std::vector<IfdEntry>{{322, 3, 1, 256}, {323, 3, 1, 128}, {324, 4, 1, 100}}; });
    EXPECT_EQ(state.tiff_ifd[0].tile_width, 0);
    EXPECT_EQ(state.tiff_ifd[0].tile_length, 0);
    EXPECT_EQ(state.tiff_ifd[0].offset, 100);
    parseOne([](TiffBuilder &t) { return std::vector<IfdEntry>{{324, 4, 4, t.longs({1, 2, 3, 4})}}; });
    EXPECT_EQ(state.load_raw, Decoder::sinar_4shot_load_raw);
    EXPECT_EQ(state.is_raw, 5u);

    parseOne([](TiffBuilder &t) {
        // Counts include the terminator: five letters give 6, the 19 characters of the date give
        // 20.
        return std::vector<IfdEntry>{{271, 2, 6, t.text("Maker")}, {272, 2, 6, t.text("Model")},
                                     {306, 2, 20, t.text("2011:02:30 10:00:00")}};
    });
    EXPECT_STREQ(state.make, "Maker");
    EXPECT_STREQ(state.model, "Model");
    // February 2011 has 28 days, so the 30th becomes 2 March on both sides of the comparison.
    EXPECT_EQ(state.timestamp, localTime(2011, 3, 2, 10, 0, 0)) << "normalised by the calendar";
    // The entry still claims 20 bytes, but the text breaks off after the month, so no time may be
    // set.
    parseOne([](TiffBuilder &t) { return std::vector<IfdEntry>{{306, 2, 20, t.text("2011:02")}}; });
    EXPECT_EQ(state.timestamp, 0);

    parseOne([](TiffBuilder &) { return std::vector<IfdEntry>{{400, 3, 1, 0}, {50711, 3, 1, 2}}; });
    EXPECT_STREQ(state.make, "Sarnoff");
    EXPECT_EQ(state.maximum, 0xFFFu);
    EXPECT_EQ(state.fuji_width, 1);
}

TEST(RawTiff, ExifExposureGpsAndKodakSizes) {
    // Exposure value 8 is 1/256 s; -200 is refused.
    for (int64_t apex : {8, -200}) {
        parseOne([&](TiffBuilder &t) {
            const uint32_t ev = t.rationals({{apex, 1}});
            // The focal length's rational is appended while the arguments are being evaluated,
            // before ifd() writes anything, so it too precedes its directory.
            const uint32_t exif = t.ifd({{37377, 10, 1, ev}, {34855, 3, 1, 400}, {37386, 5, 1, t.rationals({{50, 1}})}});
            return std::vector<IfdEntry>{{256, 3, 1, 64}, {34665, 4, 1, exif}};
        });
        if (apex == 8) {
            // The exposure is a power of two: 2^-8 is 1/256. For -200 it would be 2^200, beyond
            // the range of a float.
            EXPECT_FLOAT_EQ(state.shutter, 1 / 256.0f);
            EXPECT_FLOAT_EQ(state.tiff_ifd[0].shutter, 1 / 256.0f);
        } else {
            EXPECT_EQ(state.shutter, 0);
        }
        // Checked in both rounds: the exposure entry comes first, so a refused value must not stop
        // the entries after it from being read.
        EXPECT_EQ(state.iso_speed, 400);
        EXPECT_EQ(state.focal_len, 50);
    }

    parseOne([](TiffBuilder &t) {
        const uint32_t lat = t.rationals({{52, 1}, {30, 1}, {0, 1}});
        const uint32_t datum = t.text("WGS-84");
        // The two characters 'N' and 0 fit in the entry itself, as the low bytes of the value.
        const uint32_t gps = t.ifd({{1, 2, 2, 'N'}, {2, 5, 3, lat}, {18, 2, 7, datum}});
        return std::vector<IfdEntry>{{34853, 4, 1, gps}};
    });
    // Numerators and denominators alternate, so degrees are at 0 and minutes at 2, with their
    // denominators of 1 in between.
    EXPECT_EQ(state.gpsdata[0], 52u);
    EXPECT_EQ(state.gpsdata[2], 30u);
    EXPECT_EQ(state.gpsdata[29], uint32_t('N'));
    // The array holds 32-bit words, but the datum is kept in it as plain characters from word 20
    // on.
    EXPECT_STREQ(reinterpret_cast<const char *>(state.gpsdata + 20), "WGS-84");

    // The focal-plane resolution, its unit and the 35 mm focal length live
    // in the EXIF directory of camera files.
    parseOne([](TiffBuilder &t) {
        const uint32_t res = t.rationals({{3504000, 885}});
        const uint32_t exif = t.ifd({{41486, 5, 1, res}, {41488, 3, 1, 2}, {41989, 3, 1, 80}});
        return std::vector<IfdEntry>{{256, 3, 1, 64}, {34665, 4, 1, exif}};
    });
    EXPECT_NEAR(state.fpxres, 3959.322, 0.001);
    EXPECT_EQ(state.fpunit, 2);
    EXPECT_EQ(state.focal35, 80);

    // An early Kodak names its raw size in EXIF.
    parseOne([](TiffBuilder &t) {
        const uint32_t exif = t.ifd({{40962, 4, 1, 3000}, {40963, 4, 1, 2000}});
        // The make stands before the EXIF pointer, so a parser that takes entries in order knows
        // the maker by the time it meets the sizes.
        return std::vector<IfdEntry>{{271, 2, 18, t.text("EASTMAN KODAK CO.")}, {34665, 4, 1, exif}};
    });
    EXPECT_EQ(state.raw_width, 3000);
    EXPECT_EQ(state.raw_height, 2000);
}

TEST(RawTiff, DngColourGeometryAndPattern) {
    parseOne([](TiffBuilder &t) {
        return std::vector<IfdEntry>{
            {50706, 1, 4, 0x00000401},
            {50728, 5, 3, t.rationals({{1, 2}, {1, 1}, {4, 5}})},
            {50829, 4, 4, t.longs({8, 12, 2008, 3012})},
            {33421, 3, 2, 0x00020002},
            {33422, 1, 4, 0x02010100},
        };
    });
    // The inline value is stored low byte first as 1, 4, 0, 0, and the version is those four bytes
    // read with the first one highest.
    EXPECT_EQ(state.dng_version, 0x01040000u);
    EXPECT_STREQ(state.make, "DNG");
    // The file gives the neutral colour, and the multipliers are its reciprocals: 1/2 becomes 2
    // and 4/5 becomes 1.25. The fourth has no value and stays 0.
    EXPECT_FLOAT_EQ(state.cam_mul[0], 2);
    EXPECT_FLOAT_EQ(state.cam_mul[1], 1);
    EXPECT_FLOAT_EQ(state.cam_mul[2], 1.25f);
    EXPECT_EQ(state.cam_mul[3], 0);
    // The area is listed as top, left, bottom, right, so the height is 2008 - 8 and the width 3012
    // - 12.
    EXPECT_EQ(state.top_margin, 8);
    EXPECT_EQ(state.left_margin, 12);
    EXPECT_EQ(state.height, 2000);
    EXPECT_EQ(state.width, 3000);
    // The pattern bytes are 0, 1, 1, 2. Packed two bits each with the first lowest they make 10 01
    // 01 00, or 0x94, repeated to fill 32 bits.
    EXPECT_EQ(state.filters, 0x94949494u);
    EXPECT_EQ(state.colors, 3);

    // Black levels per pattern cell, and a white-balance text of Sinar.
    parseOne([](TiffBuilder &t) {
        return std::vector<IfdEntry>{{50713, 3, 2, 0x00020002},
                                     {50714, 3, 4, t.shorts({10, 20, 30, 40})},
                                     {50454, 7, 32, t.text("x=1\nNeutral 1.5 1 2.5\ny=2")}};
    });
    // Elements 4 and 5 hold the pattern's size and the cells follow from 6, so the four levels end
    // at 9.
    EXPECT_EQ(state.cblack[4], 2);
    EXPECT_EQ(state.cblack[6], 10);
    EXPECT_EQ(state.cblack[9], 40);
    EXPECT_EQ(state.black, 0u);
    // Unlike the DNG neutral above, these numbers are taken as they stand, not inverted.
    EXPECT_FLOAT_EQ(state.cam_mul[0], 1.5f);
    EXPECT_FLOAT_EQ(state.cam_mul[2], 2.5f);

    // A text that fills its count and ends in a line break (a fuzzing
    // find: the search ran past the buffer's terminator).
    for (const char *text : {"Neutral 3 1 2\n", "x\n\n", "\n"}) {
        parseOne([&](TiffBuilder &t) {
            return std::vector<IfdEntry>{{50454, 7, unsigned(std::strlen(text)), t.text(text)}};
        });
    }
    // The last text is a lone line break without multipliers, so the 3 from the first text must be
    // gone.
    EXPECT_FLOAT_EQ(state.cam_mul[0], 0.0f) << "the state is fresh for every file";
}

TEST(RawTiff, LinearisationTableRepeatsItsLastEntry) {
    parseOne([](TiffBuilder &t) {
        std::vector<unsigned> v(1000);
        for (unsigned i = 0; i < 1000; i++) v[i] = i * 3;
        return std::vector<IfdEntry>{{50712, 3, 1000, t.shorts(v)}};
    });
    EXPECT_EQ(state.curve[999], 2997);
    // The table has 1000 entries, the last being 999 * 3 = 2997, which fills the rest up to index
    // 4095.
    EXPECT_EQ(state.curve[1000], 2997);
    EXPECT_EQ(state.curve[4095], 2997);
    EXPECT_EQ(state.maximum, 2997u);
    EXPECT_EQ(state.curve[5000], 5000) << "beyond the table the curve is untouched";
}

TEST(RawTiff, SonyA100RawDirectorySwitchesRecord) {
    parseOne([](TiffBuilder &t) {
        const uint32_t model = t.text("DSLR-A100");
        // The entry order matters and is not ascending: the model and the width 3872 come before
        // 330, which moves on to the next record, so the height after it lands in record 1.
        return std::vector<IfdEntry>{{272, 2, 10, model}, {256, 4, 1, 3872}, {330, 4, 1, 5000}, {257, 4, 1, 2592}};
    });
    EXPECT_EQ(state.load_raw, Decoder::sony_arw_load_raw);
    EXPECT_EQ(state.data_offset, 5000);
    EXPECT_EQ(state.tiff_ifd[0].width, 3872);
    EXPECT_EQ(state.tiff_ifd[0].height, 0);
    EXPECT_EQ(state.tiff_ifd[1].height, 2592) << "the rest goes into the next record";
}

TEST(RawTiff, SonyPrivateAreaIsDecryptedInMemory) {
    // The area holds a directory with an orientation, encrypted with a key.
    TiffBuilder t;
    const uint32_t area = t.here();
    rawfix::appendIfd(t.b, {{274, 3, 1, 6}});
    // The cipher works on 32-bit words, so the area is padded to a multiple of 4. It starts at 8
    // and a one-entry directory takes 18 bytes, so the size goes from 26 to 28 and len is 20.
    t.b.padTo((t.b.size() + 3) & ~size_t(3));
    const uint32_t len = static_cast<uint32_t>(t.b.size()) - area;
    std::vector<uint32_t> words(len / 4);
    std::memcpy(words.data(), t.b.data().data() + area, len);
    // Running the decryption over plain words serves as encryption, which relies on the routine
    // undoing itself when given the same key.
    sony_decrypt(words.data(), static_cast<int>(words.size()), 1, 0x12345678);
    std::memcpy(t.b.data().data() + area, words.data(), len);
    // A length far beyond the file is held to what the file has.
    for (uint32_t claimed : {len, 0x7FFFFFFFu}) {
        // Each round extends its own copy, so the encrypted area keeps its offset and the first
        // round's directory is not in the second file.
        TiffBuilder u = t;
        u.first(u.ifd({{29184, 4, 1, area}, {29185, 4, 1, claimed}, {29217, 4, 1, 0x12345678}}));
        rawfix::OpenBytes open(u.b.data());
        ASSERT_EQ(parse_tiff(0), 1);
        EXPECT_EQ(state.orientation_tag, 6) << claimed;
        // One record for the outer directory and one for the decrypted one.
        EXPECT_EQ(state.tiff_nifds, 2u);
    }
}

TEST(RawTiff, HostileCountsAndOffsets) {
    // More than 512 entries ends the directory.
    {
        TiffBuilder t;
        t.first(t.here());
        t.b.u16(513);
        // All 513 entries and the next offset are really there, so only the count can be the
        // reason for stopping.
        t.b.zeros(513 * 12 + 4);
        rawfix::OpenBytes open(t.b.data());
        // The directory function is called directly here, so the position must first be set to the
        // directory, right after the 8-byte header.
        state.ifp->seek(8, SEEK_SET);
        EXPECT_EQ(parse_tiff_ifd(0), 1);
    }
    // A count beyond the file's end reads only what is there.
    {
        TiffBuilder t;
        t.first(t.here());
        // 500 is within the limit, but just one 12-byte entry follows.
        t.b.u16(500);
        t.b.u16(256).u16(3).u32(1).u32(77);
        rawfix::OpenBytes open(t.b.data());
        EXPECT_EQ(parse_tiff(0), 1);
        EXPECT_EQ(state.tiff_ifd[0].width, 77);
    }
    // A directory that names itself as its own sub-directory and as the
    // next one stops at the table's end.
    {
        TiffBuilder t;
        const uint32_t at = t.here();
        // The offset is taken beforehand because the directory has to contain its own position,
        // twice as an entry and once as its successor.
        t.ifd({{330, 4, 1, at}, {34665, 4, 1, at}}, at);
        t.first(at);
        rawfix::OpenBytes open(t.b.data());
        EXPECT_EQ(parse_tiff(0), 1);
        EXPECT_EQ(state.tiff_nifds, 10u);
        // Back at 0, so every nested call was unwound even though the table filled up midway.
        EXPECT_EQ(state.parse_depth, 0);
    }
}
