// EXIF maker notes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "raw/raw_parsers.h"
#include "raw/raw_readers.h"
#include "raw/raw_stream.h"
#include "raw_fixture.h"

using namespace vzraw;
using rawfix::IfdEntry;

namespace {

// Parses a note placed at `at` of the bytes, as the EXIF parser would.
void parseNote(const rawfix::Bytes &b, size_t at, const char *make, uint16_t order = 0x4949) {
    static std::unique_ptr<rawfix::OpenBytes> open;
    open.reset();
    open.reset(new rawfix::OpenBytes(const_cast<rawfix::Bytes &>(b).data(), order));
    std::strcpy(state.make, make);
    state.ifp->seek(static_cast<int64_t>(at), SEEK_SET);
    parse_makernote(0, 0);
}

}  // namespace

TEST(RawMakernote, NikonHeaderSetsOrderAndBase) {
    // "Nikon\0\2\0\0\0" then a TIFF header "MM", 42, offset 8: the directory
    // follows at once, big-endian, its offsets relative to the "MM".
    rawfix::Bytes b(false);
    b.zeros(16);
    const size_t note = b.size();
    b.text("Nikon", 6).u8(2).u8(0).u8(0).u8(0);
    const size_t tiff = b.size();
    b.text("MM").u16(42).u32(8);
    b.u16(2);
    b.u16(0x0002).u16(3).u32(2).u16(0).u16(800); // ISO, second value
    b.u16(0x0088).u16(4).u32(1).u32(100);        // thumbnail offset
    b.u32(0);
    parseNote(b, note, "NIKON CORPORATION", 0x4949);
    EXPECT_EQ(state.iso_speed, 800);
    EXPECT_EQ(state.thumb_offset, int64_t(tiff + 100));
    EXPECT_EQ(state.order, 0x4949) << "the caller's order comes back";
}

TEST(RawMakernote, CanonShotInformationFillsOnlyWhatIsMissing) {
    for (float preset : {0.0f, 0.5f}) {
        rawfix::Bytes b;
        b.zeros(8);
        const size_t note = b.size();
        const uint32_t data = 100;
        b.u16(1).u16(4).u16(3).u32(30).u32(data).u32(0);
        b.padTo(data);
        std::vector<unsigned> v(30, 0);
        v[2] = 0x7FFF; // no ISO
        v[4] = 0x7FFF; // no aperture
        v[5] = 256;    // exposure value 8 as 256/32
        v[7] = 3;      // white balance index
        v[9] = 42;     // shot order
        for (unsigned x : v) b.u16(x);
        rawfix::OpenBytes open(b.data());
        std::strcpy(state.make, "Canon");
        state.shutter = preset;
        state.ifp->seek(static_cast<int64_t>(note), SEEK_SET);
        parse_makernote(0, 0);
        EXPECT_FLOAT_EQ(state.shutter, preset ? preset : 1 / 256.0f);
        EXPECT_EQ(state.iso_speed, 0);
        EXPECT_EQ(state.aperture, 0);
        EXPECT_EQ(state.shot_order, 42);
    }
}

TEST(RawMakernote, WhiteBalanceRecords) {
    struct Case {
        const char *label;
        const char *make;
        unsigned tag, type;
        std::vector<uint8_t> data; // value bytes
        float want[4];
    };
    auto le16 = [](std::vector<unsigned> v, size_t skip) {
        std::vector<uint8_t> out(skip, 0);
        for (unsigned x : v) {
            out.push_back(x & 0xFF);
            out.push_back(x >> 8);
        }
        return out;
    };
    std::vector<uint8_t> v102 = {'0', '1', '0', '2'};
    {
        const std::vector<uint8_t> rest = le16({11, 22, 33, 44}, 6);
        v102.insert(v102.end(), rest.begin(), rest.end());
    }
    std::vector<Case> cases = {
        {"151 version 0102", "NIKON", 0x97, 7, v102, {11, 22, 44, 33}},
        {"Pentax 27 and 28", "PENTAX Corporation", 27, 3, le16({512}, 0), {0, 1, 2, 0}},
        {"Pentax 28", "PENTAX Corporation", 28, 3, le16({768}, 0), {3, 1, 0, 0}},
        {"16385 of 582", "Canon", 0x4001, 7, [&] {
             std::vector<uint8_t> d = le16({100, 200, 300, 400}, 50);
             d.resize(582, 0);
             return d;
         }(), {100, 200, 400, 300}},
        {"40993", "FUJIFILM", 0xA021, 4, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}, {1, 2, 4, 3}},
    };
    for (const Case &c : cases) {
        rawfix::Bytes b;
        b.zeros(8);
        const size_t note = b.size();
        const uint32_t count = c.type == 3 ? static_cast<uint32_t>(c.data.size() / 2) : c.type == 4 ? 4u
                                                                                                      : static_cast<uint32_t>(c.data.size());
        b.u16(1).u16(c.tag).u16(c.type).u32(count);
        if (c.data.size() <= 4) {
            std::vector<uint8_t> d = c.data;
            d.resize(4, 0);
            for (uint8_t x : d) b.u8(x);
            b.u32(0);
        } else {
            b.u32(64).u32(0);
            b.padTo(64);
            for (uint8_t x : c.data) b.u8(x);
        }
        rawfix::OpenBytes open(b.data());
        std::strcpy(state.make, c.make);
        state.cam_mul[0] = state.cam_mul[2] = 0;
        state.cam_mul[1] = 1;
        state.ifp->seek(static_cast<int64_t>(note), SEEK_SET);
        parse_makernote(0, 0);
        for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(state.cam_mul[i], c.want[i]) << c.label << " " << i;
    }
}

TEST(RawMakernote, WhiteBalanceIndexPicksTheRecord) {
    // Tag 41 with index 2 skips 8 + 64 bytes.
    rawfix::Bytes b;
    b.zeros(8);
    const size_t note = b.size();
    b.u16(2);
    b.u16(4).u16(3).u32(30).u32(100);
    b.u16(0x29).u16(1).u32(200).u32(200);
    b.u32(0);
    b.padTo(100);
    std::vector<unsigned> v(30, 0);
    v[7] = 2;
    for (unsigned x : v) b.u16(x);
    b.padTo(200 + 8 + 64);
    b.u32(5).u32(6).u32(7).u32(8);
    b.padTo(600);
    rawfix::OpenBytes open(b.data());
    std::strcpy(state.make, "Zudi");
    state.ifp->seek(static_cast<int64_t>(note), SEEK_SET);
    parse_makernote(0, 0);
    EXPECT_EQ(state.cam_mul[1], 5);
    EXPECT_EQ(state.cam_mul[0], 6);
    EXPECT_EQ(state.cam_mul[2], 7);
    EXPECT_EQ(state.cam_mul[3], 8);
}

TEST(RawMakernote, KodakScanTooManyEntriesAndCanonLens) {
    {
        rawfix::Bytes b(false);
        b.zeros(4);
        const size_t note = b.size();
        b.text("KC", 10);
        for (unsigned x : {1u, 300u, 400u, 256u, 256u, 7u}) b.u16(x);
        b.padTo(64);
        rawfix::OpenBytes open(b.data());
        std::strcpy(state.make, "Kodak");
        state.data_offset = 1 << 20;
        state.ifp->seek(static_cast<int64_t>(note), SEEK_SET);
        parse_makernote(0, 0);
        EXPECT_EQ(state.cam_mul[0], 300);
        EXPECT_EQ(state.cam_mul[1], 256);
        EXPECT_EQ(state.cam_mul[2], 400);
        EXPECT_EQ(state.cam_mul[3], 256);
        EXPECT_EQ(state.order, 0x4949);
    }
    {
        rawfix::Bytes b(false);
        b.zeros(8);
        b.u16(1001);
        b.u16(0x10).u16(4).u32(1).u32(99);
        b.padTo(1001 * 12 + 64);
        rawfix::OpenBytes open(b.data(), 0x4D4D);
        std::strcpy(state.make, "Zudi");
        state.ifp->seek(8, SEEK_SET);
        parse_makernote(0, 0);
        EXPECT_EQ(state.unique_id, 0u);
        EXPECT_EQ(state.order, 0x4D4D);
    }
    {
        rawfix::Bytes b;
        b.zeros(8);
        b.u16(2);
        b.u16(0x95).u16(2).u32(64).u32(40);
        b.u16(0x10).u16(4).u32(1).u32(0x80000234);
        b.u32(0);
        b.padTo(40);
        b.text("EF-S18-55mm f/3.5-5.6", 64);
        rawfix::OpenBytes open(b.data());
        std::strcpy(state.make, "Canon");
        state.ifp->seek(8, SEEK_SET);
        parse_makernote(0, 0);
        EXPECT_STREQ(state.lens_info, "EF-S18-55mm f/3.5-5.6");
        EXPECT_EQ(state.unique_id, 0x80000234u);
    }
}

// The white balance of Nikon notes of version 200 and up is encrypted with
// tables we do not have: it is skipped, never read as if it were plain.
TEST(RawMakernote, EncryptedNikonWhiteBalanceIsSkipped) {
    rawfix::Bytes b;
    b.zeros(8);
    const size_t note = b.size();
    b.u16(2);
    b.u16(0x97).u16(7).u32(4 + 280 + 324).u32(64);
    b.u16(0xA7).u16(7).u32(4).u8(1).u8(2).u8(3).u8(4);
    b.u32(0);
    b.padTo(64);
    b.text("0204");
    // Bytes where a plain reading would find multipliers.
    for (int i = 0; i < 280 + 324; i++) b.u8(0x40 + i % 7);
    rawfix::OpenBytes open(b.data());
    std::strcpy(state.make, "NIKON");
    const float before[4] = {2.0f, 1.0f, 1.5f, 1.0f};
    std::memcpy(state.cam_mul, before, sizeof before);
    state.ifp->seek(static_cast<int64_t>(note), SEEK_SET);
    parse_makernote(0, 0);
    for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(state.cam_mul[i], before[i]) << i;
}

// Tag 13 of type 7 (the 0xAAAA record): bytes up to the 0xBBBB mark, then
// words up to the value 257, four bytes on, and the code byte 1 gives 6.
TEST(RawMakernote, OrientationRecordAndItsCostOnHostileNotes) {
    rawfix::Bytes b;
    b.zeros(8);
    const size_t note = b.size();
    const uint32_t data = 64;
    b.u16(1).u16(0x000D).u16(7).u32(40).u32(data).u32(0);
    b.padTo(data);
    b.u16(0xAAAA).u8(1).u8(2).u16(0xBBBB).u32(5).u32(257).u32(0).u8(1);
    b.padTo(data + 40);
    parseNote(b, note, "OLYMPUS");
    EXPECT_EQ(state.flip, 6u);

    // A note of a thousand such records without a mark, each spanning a
    // large block, as many EXIF entries may point at: every value its scans
    // read is charged to the file's entry budget, which bounds the work of
    // the whole identification; before, only the entries were.
    rawfix::Bytes h;
    h.zeros(8);
    const size_t many = h.size();
    const uint32_t block = 4096 + 12 * 1000 + 8;
    h.u16(1000);
    for (int i = 0; i < 1000; i++) h.u16(0x000D).u16(7).u32(0x7FFFFFFF).u32(block);
    h.u32(0);
    h.padTo(block);
    h.u16(0xAAAA);
    h.padTo(block + (1u << 16));
    state.entry_budget = kEntryBudget;
    parseNote(h, many, "OLYMPUS");
    EXPECT_EQ(state.entry_budget, 0);
}
