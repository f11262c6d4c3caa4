// Makers' private structures: Kodak directory, Leaf records, Minolta block,
// companion JPEG and the Sony key stream.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "raw/raw_parsers.h"
#include "raw/raw_readers.h"
#include "raw/raw_stream.h"
#include "raw_fixture.h"
#include "scratch_dir.h"

using namespace vzraw;
using rawfix::IfdEntry;

namespace {

// A Kodak directory at offset 8 with the given entries, values at 256 on.
rawfix::Bytes kodakDirectory(const std::vector<IfdEntry> &e, const std::vector<uint32_t> &longsAt256 = {}) {
    rawfix::Bytes b;
    // The directory has to start at 8 because parseKodak seeks there before parsing.
    b.zeros(8);
    rawfix::appendIfd(b, e);
    // Fixed padding keeps the value positions used in the entries, such as 256 and 268, right
    // however many entries there are.
    b.padTo(256);
    for (uint32_t v : longsAt256) b.u32(v);
    b.padTo(512);
    return b;
}

void parseKodak(rawfix::Bytes b) {
    // Static, because the tests read the state after this function returns and the file behind it
    // has to stay open until then.
    static std::unique_ptr<rawfix::OpenBytes> open;
    // The old file goes first. With the second reset alone, the old destructor would run after the
    // new constructor had already set up the shared state.
    open.reset();
    open.reset(new rawfix::OpenBytes(b.data()));
    state.ifp->seek(8, SEEK_SET);
    parse_kodak_ifd(0);
}

// One Leaf "PKTS" record with a text value.
void pkts(rawfix::Bytes &b, const std::string &name, const std::string &value) {
    // The first word spells PKTS in ASCII. The value's length follows the 40-byte name, so the
    // text needs no terminator.
    b.u32(0x504B5453).u32(0).text(name, 40).u32(static_cast<uint32_t>(value.size()));
    b.text(value);
}

}  // namespace

TEST(MakerPrivateBlocks, KodakWhiteBalanceTags) {
    // Index 2 from tag 1020 selects tag 2122; 2120 is then ignored.
    parseKodak(kodakDirectory({{1020, 3, 1, 2}, {2120, 4, 3, 256}, {2122, 4, 3, 268}},
                              {1024, 1024, 1024, 512, 256, 128}));
    // The multipliers are 2048 divided by the stored values: 512, 256 and 128 at position 268 give
    // 4, 8 and 16. Tag 2120 would have given 2.
    EXPECT_FLOAT_EQ(state.cam_mul[0], 4);
    EXPECT_FLOAT_EQ(state.cam_mul[1], 8);
    EXPECT_FLOAT_EQ(state.cam_mul[2], 16);
    // A byte 3 read by tag 64013 makes tag 64041 supply the multipliers.
    {
        rawfix::Bytes b = kodakDirectory({{64013, 1, 1, 3}, {64041, 4, 3, 256}}, {11, 22, 33});
        parseKodak(b);
        // Here the stored numbers are taken as they are, without the division.
        EXPECT_EQ(state.cam_mul[0], 11);
        EXPECT_EQ(state.cam_mul[2], 33);
    }
    // Indices 4 and 5 name no tag.
    for (unsigned idx : {4u, 5u}) {
        // Both candidate tags are present, so a wrong choice would show up as 11 instead of 0.
        parseKodak(kodakDirectory({{64013, 1, 1, idx}, {64041, 4, 3, 256}, {64042, 4, 3, 256}}, {11, 22, 33}));
        EXPECT_EQ(state.cam_mul[0], 0) << idx;
    }
    parseKodak(kodakDirectory({{64020, 3, 1, 2001}, {64019, 3, 1, 3000}, {6020, 3, 1, 200}}));
    // The odd height 2001 is rounded up to an even number.
    EXPECT_EQ(state.height, 2002);
    EXPECT_EQ(state.width, 3000);
    EXPECT_EQ(state.iso_speed, 200);
    // More than 1024 entries are not read.
    {
        rawfix::Bytes b;
        b.zeros(8);
        b.u16(1025).u16(6020).u16(3).u32(1).u32(100);
        // The file is long enough for all 1025 entries, so it is the count that stops the read and
        // not the end of the file. Otherwise the first entry would set the speed to 100.
        b.padTo(1025 * 12 + 32);
        parseKodak(b);
        EXPECT_EQ(state.iso_speed, 0);
    }
}

TEST(MakerPrivateBlocks, LeafRecords) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> records;
        // Rotation already known before the records are read. The same mosaic text gives a
        // different filter pattern at 0 and at 90 degrees.
        unsigned flip0;
        // Stays 0 without a mosaic, as in the case with three planes.
        unsigned filters;
        // Rotation after the records: a raw rotation of 90 and an image angle of 270 leave their
        // difference, 180.
        unsigned flip;
        const char *model; // null: unchanged "keep"
    } cases[] = {
        {{{"CaptProf_number_of_planes", "1"}, {"CaptProf_mosaic_pattern", "0 0 1 0"}}, 0, 0x49494949, 0, nullptr},
        {{{"CaptProf_number_of_planes", "1"}, {"CaptProf_mosaic_pattern", "0 0 1 0"}}, 90, 0x94949494, 90, nullptr},
        {{{"CaptProf_raw_data_rotation", "90"}, {"ImgProf_rotation_angle", "270"}}, 0, 0, 180, nullptr},
        {{{"CaptProf_number_of_planes", "3"}}, 0, 0, 0, nullptr},
        {{{"ShootObj_back_type", "39"}}, 0, 0, 0, nullptr},
        {{{"ShootObj_back_type", "10"}}, 0, 0, 0, ""},
        {{{"ShootObj_back_type", "13"}}, 0, 0, 0, "Aptus 75"},
    };
    for (const Case &c : cases) {
        rawfix::Bytes b(false);
        for (const auto &r : c.records) pkts(b, r.first, r.second);
        // The zeros stand where the next record mark would be, which ends the walk.
        b.zeros(8);
        rawfix::OpenBytes open(b.data(), 0x4D4D);
        // A marker value that shows whether the parser touched the model at all.
        std::strcpy(state.model, "keep");
        state.flip = c.flip0;
        state.filters = 0;
        parse_mos(0);
        EXPECT_EQ(state.filters, c.filters) << c.records[0].first;
        EXPECT_EQ(state.flip, c.flip) << c.records[0].first;
        EXPECT_STREQ(state.model, c.model ? c.model : "keep") << c.records[0].first;
    }
    // Neutrals only when no multipliers are known.
    rawfix::Bytes b(false);
    pkts(b, "NeutObj_neutrals", "1000 500 1000 250");
    b.zeros(8);
    rawfix::OpenBytes open(b.data(), 0x4D4D);
    parse_mos(0);
    // Each multiplier is the first neutral divided by its own: 1000 / 500 = 2, 1000 / 1000 = 1,
    // 1000 / 250 = 4.
    EXPECT_FLOAT_EQ(state.cam_mul[0], 2);
    EXPECT_FLOAT_EQ(state.cam_mul[1], 1);
    EXPECT_FLOAT_EQ(state.cam_mul[2], 4);
}

TEST(MakerPrivateBlocks, MinoltaWhiteBalanceOrder) {
    for (const char *model : {"DiMAGE A200", "DiMAGE 7"}) {
        rawfix::Bytes b(false);
        // The length after the signature is a placeholder until both blocks have been written.
        b.u8(0).text("MRM").u32(0);
        const size_t start = b.size();
        // The block length 12 covers the four zero bytes and the four 16-bit multipliers.
        b.u8(0).text("WBG").u32(12).u32(0).u16(1).u16(2).u16(3).u16(4);
        // 16 bytes: eight zeros, the height, the width and four more zeros.
        b.u8(0).text("PRD").u32(16).zeros(8).u16(1000).u16(1500).zeros(4);
        // The length at byte 4 counts what follows the 8-byte header.
        b.put32(4, static_cast<uint32_t>(b.size() - start));
        // The block is big-endian while the state says little-endian, so the parser has to switch
        // the byte order for itself and put it back afterwards.
        rawfix::OpenBytes open(b.data(), 0x4949);
        std::strcpy(state.model, model);
        parse_minolta(0);
        EXPECT_EQ(state.order, 0x4949) << "restored";
        EXPECT_EQ(state.raw_height, 1000);
        EXPECT_EQ(state.raw_width, 1500);
        if (!std::strcmp(model, "DiMAGE A200")) {
            // 1, 2, 3, 4 go to [3], [2], [0], [1].
            EXPECT_EQ(state.cam_mul[3], 1);
            EXPECT_EQ(state.cam_mul[2], 2);
            EXPECT_EQ(state.cam_mul[0], 3);
            EXPECT_EQ(state.cam_mul[1], 4);
        } else {
            // For other models 1, 2, 3, 4 go to [0], [1], [3], [2].
            EXPECT_EQ(state.cam_mul[0], 1);
            EXPECT_EQ(state.cam_mul[1], 2);
            EXPECT_EQ(state.cam_mul[3], 3);
            EXPECT_EQ(state.cam_mul[2], 4);
        }
    }
    rawfix::Bytes b;
    // The first byte must be zero; here it is a letter, although MRM follows.
    b.text("XMRM").zeros(16);
    rawfix::OpenBytes open(b.data());
    state.raw_width = 77;
    parse_minolta(0);
    EXPECT_EQ(state.raw_width, 77) << "no signature, nothing changes";
}

TEST(MakerPrivateBlocks, CompanionNames) {
    struct Case {
        // A raw name takes the JPEG extension in its own letter case, and a name that starts with
        // digits also swaps its halves. A name that is already JPEG counts up by one: 0099 becomes
        // 0100 and 9999 wraps to 0000, leaving letters and directory digits alone. Null means that
        // no name can be made.
        const char *raw, *companion;
    } cases[] = {
        {"CRW_0001.CRW", "CRW_0001.JPG"}, {"/a/b/1234abcd.raw", "/a/b/abcd1234.jpg"}, {"IMG_0099.jpg", "IMG_0100.jpg"},
        {"99999999.jpg", "00000000.jpg"}, {"/x/12/IMG_9999.JPG", "/x/12/IMG_0000.JPG"}, {"pic1.raw", nullptr},
        {"IMG_0001.tiff", nullptr},
    };
    for (const Case &c : cases) {
        char out[256];
        const bool ok = external_jpeg_name(c.raw, out, sizeof out);
        EXPECT_EQ(ok, c.companion != nullptr) << c.raw;
        if (ok && c.companion) {
            EXPECT_STREQ(out, c.companion) << c.raw;
        }
    }
}

TEST(MakerPrivateBlocks, CompanionJpegSuppliesTheMetadata) {
    vztest::ScratchDir dir;
    // The companion's EXIF: a TIFF at offset 12 with a date.
    rawfix::Bytes j;
    // Start of image, the APP1 marker, an empty length and the padded Exif mark make 12 bytes, so
    // the TIFF header begins at 12.
    j.u8(0xFF).u8(0xD8).u8(0xFF).u8(0xE1).u16(0).text("Exif", 6);
    rawfix::Bytes tiff;
    tiff.text("II").u16(42).u32(8);
    // Counted from the TIFF header: 8 for the header, 2 for the entry count, 12 for the one entry
    // and 4 for the link to the next directory, 26 in all.
    const uint32_t date = 8 + 2 + 12 + 4;
    rawfix::appendIfd(tiff, {{306, 2, 20, date}});
    tiff.text("2020:01:02 03:04:05", 20);
    for (uint8_t x : tiff.data()) j.u8(x);
    ASSERT_TRUE(j.save(dir.file("CRW_0001.JPG")));

    const std::string raw = dir.file("CRW_0001.CRW");
    // The raw file holds only zeros, so a date can come only from the companion, which is found
    // through the path given here.
    rawfix::OpenBytes open(std::vector<uint8_t>(64, 0), 0x4949, raw.c_str());
    state.is_raw = 0;
    parse_external_jpeg();
    EXPECT_NE(state.timestamp, 0);
    EXPECT_EQ(state.is_raw, 1u);
    // The companion is 12 + 26 + 20 = 58 bytes long, so 64 tells the two files apart.
    EXPECT_EQ(state.ifp->size(), 64) << "the raw file is the open file again";

    // No JPEG is saved for this name; the message must give the companion's name, not the raw
    // file's.
    const std::string lonely = dir.file("IMG_0005.CRW");
    rawfix::OpenBytes again(std::vector<uint8_t>(64, 0), 0x4949, lonely.c_str());
    testing::internal::CaptureStderr();
    parse_external_jpeg();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to read metadata from " + dir.file("IMG_0005.JPG") + "\n");
}

TEST(MakerPrivateBlocks, SonyKeyStreamContinues) {
    std::vector<uint32_t> whole(40), halves;
    // Unsigned multiplication wraps at 32 bits, which gives varied and repeatable words.
    for (uint32_t i = 0; i < whole.size(); i++) whole[i] = i * 2654435761u;
    halves = whole;
    sony_decrypt(whole.data(), 40, 1, 0x1234);
    sony_decrypt(halves.data(), 17, 1, 0x1234);
    // With the start flag at 0 the key is not used: the stream goes on at word 17, where the
    // previous call stopped. Nothing may call the function in between, or the second part would no
    // longer match.
    sony_decrypt(halves.data() + 17, 23, 0, 0);
    EXPECT_EQ(whole, halves);
    // Decrypting twice with the same key gives the data back.
    std::vector<uint32_t> back = whole;
    // The start flag sets the stream up again from the key, and applying the same stream a second
    // time cancels the first.
    sony_decrypt(back.data(), 40, 1, 0x1234);
    for (uint32_t i = 0; i < 40; i++) EXPECT_EQ(back[i], i * 2654435761u);
}
