// Containers that are not TIFF at their start: CIFF, Rollei, Sinar IA,
// Phase One, Fujifilm, JPEG and RIFF.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "raw/raw_parsers.h"
#include "raw/raw_readers.h"
#include "raw/raw_stream.h"
#include "raw_fixture.h"

using namespace vzraw;

namespace {

struct CiffRecord {
    unsigned type;
    // A nonzero len is written as it stands, even with empty data. The 0x5029 records need this:
    // their value sits in the length field itself and nothing goes into the heap.
    uint32_t len;
    std::vector<uint8_t> data; // placed in the heap; len is its size unless given
};

// A CIFF heap whose records' data lie at its start and whose table ends it.
void ciffHeap(rawfix::Bytes &b, const std::vector<CiffRecord> &records) {
    // Offsets count from the heap's start, not the file's, so the same heap works at byte 26 of a
    // CIFF file and at byte 10 of a JPEG segment.
    const size_t start = b.size();
    std::vector<uint32_t> offs;
    for (const CiffRecord &r : records) {
        offs.push_back(static_cast<uint32_t>(b.size() - start));
        for (uint8_t x : r.data) b.u8(x);
    }
    const uint32_t table = static_cast<uint32_t>(b.size() - start);
    b.u16(static_cast<unsigned>(records.size()));
    for (size_t i = 0; i < records.size(); i++) {
        const CiffRecord &r = records[i];
        b.u16(r.type).u32(r.len ? r.len : static_cast<uint32_t>(r.data.size())).u32(offs[i]);
    }
    // The heap's last four bytes say where the table starts, and a reader finds them from the
    // heap's end. Bytes added after them inside the heap's extent would hide the table.
    b.u32(table);
}

// Record data as little-endian bytes, whatever order the surrounding buffer writes in; this
// matches the "II" of ciffFile.
std::vector<uint8_t> le32s(std::vector<uint32_t> v) {
    std::vector<uint8_t> out;
    for (uint32_t x : v)
        for (int k = 0; k < 4; k++) out.push_back(static_cast<uint8_t>(x >> (8 * k)));
    return out;
}

std::vector<uint8_t> le16s(std::vector<unsigned> v) {
    std::vector<uint8_t> out;
    for (unsigned x : v) {
        out.push_back(x & 0xFF);
        out.push_back(x >> 8 & 0xFF);
    }
    return out;
}

// Pads with zeros to a fixed width, which also ends the string; text longer than width is cut and
// then has no terminator.
std::vector<uint8_t> str(const std::string &s, size_t width) {
    std::vector<uint8_t> v(s.begin(), s.end());
    v.resize(width, 0);
    return v;
}

rawfix::Bytes ciffFile(const std::vector<CiffRecord> &records) {
    rawfix::Bytes b;
    // The header is 2 + 4 + 8 + 12 = 26 bytes, the heap offset it states. A change to any part
    // must change that number too.
    b.text("II").u32(26).text("HEAPCCDR").zeros(12);
    ciffHeap(b, records);
    return b;
}

}  // namespace

TEST(RawContainers, CiffRecords) {
    // Make and model share one 64-byte record: "Canon" with its zero takes 6 bytes, and the model
    // follows directly in the other 58.
    std::vector<uint8_t> makeModel = str("Canon", 6);
    const std::vector<uint8_t> model = str("Canon PowerShot G2", 58);
    makeModel.insert(makeModel.end(), model.begin(), model.end());
    // Exposure values are logarithmic: 288 / 32 - 4 = 5 gives ISO 50 * 2^5 = 1600, 256 / 64 = 4
    // gives aperture 2^4 = 16, and -160 / 32 = -5 gives shutter 2^5 = 32. The final 20 is the
    // white-balance index.
    std::vector<uint8_t> exposure = le16s({0, 0, 288, 0, 256, static_cast<unsigned>(-160 & 0xFFFF), 0, 20});
    exposure.resize(64, 0);
    rawfix::identifyBytes(ciffFile({
                                       {0x080A, 0, makeModel},
                                       {0x1810, 0, le32s({2272, 1704, 0x3F800000, 90})},
                                       {0x5029, 50 * 65536 + 2, {}},
                                       {0x102A, 0, exposure},
                                       {0x0032, 0, std::vector<uint8_t>(200, 1)},
                                       {0x1031, 0, le16s({0, 2376, 1728})},
                                   })
                              .data());
    EXPECT_STREQ(state.make, "Canon");
    EXPECT_STREQ(state.model, "PowerShot G2");
    EXPECT_EQ(state.load_raw, Decoder::canon_load_raw);
    EXPECT_EQ(state.width, 2272);
    EXPECT_EQ(state.flip, 90u) << "an angle, turned into a code by the entry point";
    // The upper half of the length field is the focal length, 50; a lower half of 2 marks units of
    // 1/32, while 1, tested below, leaves it whole.
    EXPECT_FLOAT_EQ(state.focal_len, 50 / 32.0f);
    EXPECT_FLOAT_EQ(state.iso_speed, 50 * 32.0f);
    EXPECT_FLOAT_EQ(state.aperture, 16);
    EXPECT_FLOAT_EQ(state.shutter, 32);
    EXPECT_EQ(state.raw_width, 2376);

    rawfix::identifyBytes(ciffFile({{0x5029, 50 * 65536 + 1, {}}}).data());
    EXPECT_FLOAT_EQ(state.focal_len, 50);

    // An index above 17 becomes 0; a white-balance record before any index
    // reads nothing (the digit tables have no entry for it).
    std::vector<uint8_t> w20 = le16s({0, 0, 0, 0, 0, 0, 0, 20});
    w20.resize(64, 0);
    // The order of the records matters: 0x0032 comes first, while no index has been set, and
    // 0x102A then supplies the out-of-range 20 for 0x10A9.
    rawfix::identifyBytes(ciffFile({{0x0032, 0, std::vector<uint8_t>(200, 7)}, {0x102A, 0, w20},
                                    {0x10A9, 0, std::vector<uint8_t>(100, 0)}})
                              .data());
    EXPECT_EQ(state.cam_mul[0], 0);
    EXPECT_EQ(state.cam_mul[1], 0) << "read by 0x10A9 with index 0";
}

TEST(RawContainers, CiffHeapsNestOnlySoDeep) {
    // A heap whose only record is a sub-heap pointing at itself.
    rawfix::Bytes b;
    b.text("II").u32(26).text("HEAPCCDR").zeros(12);
    const uint32_t heap = 26;
    // The sub-heap has offset 0 and length 12, so its last four bytes are this record's own zero
    // offset. That points to the same table again, and only a depth limit ends the descent.
    b.u16(1).u16(0x3004).u32(12).u32(0).u32(0);
    (void)heap;
    rawfix::identifyBytes(b.data());
    // The depth must be back at zero after unwinding, or later files would start with part of
    // their nesting allowance used up.
    EXPECT_EQ(state.parse_depth, 0);
}

TEST(RawContainers, PhaseOneModelsAndDecoders) {
    for (uint32_t format : {1u, 3u}) {
        rawfix::Bytes b;
        // The directory offset 16 is the size of this header: 4 + 1 + 3 + 4 + 4 bytes.
        b.text("IIII").u8(0).text("waR").u32(16).zeros(4);
        b.u32(4).u32(0);
        auto entry = [&](uint32_t tag, uint32_t data) { b.u32(tag).u32(1).u32(0).u32(data); };
        entry(0x109, 4128);
        entry(0x108, 5440);
        // Formats 1 and 3 lie on either side of the boundary that picks the decoder.
        entry(0x10E, format);
        entry(0x100, 2);
        b.zeros(64);
        rawfix::identifyBytes(b.data());
        EXPECT_STREQ(state.make, "Phase One");
        EXPECT_STREQ(state.model, "H 20");
        EXPECT_EQ(state.raw_height, 4128);
        EXPECT_EQ(state.flip, 5u) << "digit 2 of 0653";
        EXPECT_EQ(state.load_raw, format < 3 ? Decoder::phase_one_load_raw : Decoder::phase_one_load_raw_c);
        EXPECT_EQ(state.maximum, 0xFFFFu);
    }
}

TEST(RawContainers, FujifilmDirectory) {
    for (int layout : {0, 1}) {
        rawfix::Bytes b(false);
        b.u32(3);
        b.u16(0x100).u16(4).u16(2000).u16(3000);
        // A width of 4284 is raised by 3 to 4287. Layout 1 then halves the width to 2143 and
        // doubles the height from 1000 to 2000.
        b.u16(0x121).u16(4).u16(1000).u16(4284);
        b.u16(0x130).u16(2).u8(layout ? 0x80 : 0).u8(8);
        rawfix::OpenBytes open(b.data(), 0x4D4D);
        parse_fuji(0);
        EXPECT_EQ(state.raw_width, 3000);
        EXPECT_EQ(state.fuji_layout, layout);
        EXPECT_EQ(state.fuji_width, 0) << "bit 3 set";
        EXPECT_EQ(state.width, layout ? 4287 / 2 : 4287);
        EXPECT_EQ(state.height, layout ? 2000 : 1000);
    }
    // A width scan that never finds its value stops at the record's end.
    rawfix::Bytes b(false);
    b.u32(1).u16(0xC000).u16(20004);
    // Each word exceeds the raw width of 100 in either byte order, so none is accepted. The 5001
    // words fill exactly the 20004 bytes the record declares.
    for (int i = 0; i < 5001; i++) b.u32(0xFFFF0000u);
    rawfix::OpenBytes open(b.data(), 0x4D4D);
    state.raw_width = 100;
    state.width = 7;
    parse_fuji(0);
    EXPECT_EQ(state.width, 7);
}

TEST(RawContainers, JpegSegmentsWithHeapsAndFrames) {
    rawfix::Bytes b(false);
    b.u8(0xFF).u8(0xD8);
    // APP segment: "II", heap offset 10, "HEAP", then the heap.
    rawfix::Bytes seg(false);
    seg.text("MM").u32(10).text("HEAP");
    ciffHeap(seg, {{0x5029, 35 * 65536 + 1, {}}});
    // A JPEG segment length counts its own two bytes but not the marker, hence the + 2.
    b.u8(0xFF).u8(0xE1).u16(static_cast<unsigned>(seg.size() + 2));
    for (uint8_t x : seg.data()) b.u8(x);
    // A frame header gives the raw size.
    b.u8(0xFF).u8(0xC0).u16(17).u8(8).u16(480).u16(640).u8(3).zeros(9);
    b.u8(0xFF).u8(0xDA).zeros(8);
    rawfix::OpenBytes open(b.data());
    EXPECT_EQ(parse_jpeg(0), 1);
    EXPECT_FLOAT_EQ(state.focal_len, 35);
    EXPECT_EQ(state.raw_height, 480);
    EXPECT_EQ(state.raw_width, 640);

    rawfix::Bytes bad;
    bad.u8(0xFF).u8(0xD9);
    rawfix::OpenBytes open2(bad.data());
    EXPECT_EQ(parse_jpeg(0), 0);

    // A segment length below 2 does not walk backwards forever.
    rawfix::Bytes loop(false);
    loop.u8(0xFF).u8(0xD8).u8(0xFF).u8(0xE0).u16(0).zeros(16);
    rawfix::OpenBytes open3(loop.data());
    EXPECT_EQ(parse_jpeg(0), 1);
}

TEST(RawContainers, RiffDateAndRolleiHeader) {
    rawfix::Bytes r;
    r.text("RIFF").u32(48).text("AVI ");
    r.text("IDIT").u32(25).text("Fri Mar 05 10:20:30 2021", 25);
    r.zeros(8);
    rawfix::identifyBytes(r.data());
    struct tm t {};
    // struct tm counts years from 1900 and months from 0, so 121 and 2 mean March 2021. The -1
    // below lets mktime settle daylight saving for the local zone.
    t.tm_year = 121;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 10;
    t.tm_min = 20;
    t.tm_sec = 30;
    t.tm_isdst = -1;
    EXPECT_EQ(state.timestamp, mktime(&t));

    // A Rollei header without its end line stops at the file's end.
    rawfix::Bytes h;
    h.text("DSC-Image\nDAT=05.03.2021\nTIM=10:20:30\nHDR=512\nX  =1316\nY  =1030\nTX =80\nTY =60\n");
    rawfix::identifyBytes(h.data());
    EXPECT_STREQ(state.make, "Rollei");
    EXPECT_STREQ(state.model, "d530flex");
    EXPECT_EQ(state.raw_width, 1316);
    // The raw data follow the 512-byte header and an 80 by 60 thumbnail of two bytes per pixel:
    // 512 + 9600 = 10112.
    EXPECT_EQ(state.data_offset, 512 + 80 * 60 * 2);
    EXPECT_EQ(state.timestamp, mktime(&t));
    EXPECT_EQ(state.load_raw, Decoder::rollei_load_raw);
    EXPECT_EQ(state.width, 1300);
}

TEST(RawContainers, SinarIaHeader) {
    rawfix::Bytes b;
    b.text("PWAD").u32(2).u32(16).zeros(4);
    // Directory entries are 16 bytes: offset, length and an 8-byte name. Two of them from byte 16
    // end at 48, clear of the META block at 64.
    b.u32(64).u32(0).text("META", 8);
    b.u32(1000).u32(0).text("RAW0", 8);
    b.padTo(64 + 20);
    // The camera name starts 20 bytes into META and is split at its first space into make and
    // model; the sizes must follow its full 64 bytes.
    b.text("Sinar eMotion 22", 64).u16(4080).u16(5440).zeros(4).u16(120).u16(90);
    rawfix::identifyBytes(b.data());
    EXPECT_STREQ(state.make, "Sinar");
    EXPECT_STREQ(state.model, "eMotion 22");
    EXPECT_EQ(state.raw_width, 4080);
    EXPECT_EQ(state.data_offset, 1000);
    EXPECT_EQ(state.thumb_width, 120);
    EXPECT_EQ(state.maximum, 0x3FFFu);
}
