// Box and section containers: CR3, QuickTime, SMaL, Cine, RED and Foveon.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "raw/raw_parsers.h"
#include "raw/raw_readers.h"
#include "raw/raw_stream.h"
#include "raw_fixture.h"

using namespace vzraw;

namespace {

// Big-endian boxes: size, type, contents.
struct Box {
    std::string type;
    // Plain contents, written before the children. The uuid box needs this order, since its
    // 16-byte identifier precedes the boxes inside it.
    std::vector<uint8_t> body;
    std::vector<Box> children;
    // Serialises from the inside out, because the size in front of a box is known only once its
    // children have been written.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> inner = body;
        for (const Box &c : children) {
            const std::vector<uint8_t> cb = c.bytes();
            inner.insert(inner.end(), cb.begin(), cb.end());
        }
        rawfix::Bytes b(false);
        // The size includes the 8 bytes of the size and type fields themselves.
        b.u32(static_cast<uint32_t>(inner.size() + 8)).text(type);
        for (uint8_t x : inner) b.u8(x);
        return b.data();
    }
};

std::vector<uint8_t> be(std::initializer_list<uint32_t> words) {
    rawfix::Bytes b(false);
    for (uint32_t w : words) b.u32(w);
    return b.data();
}

std::vector<uint8_t> cat(const std::vector<std::vector<uint8_t>> &parts) {
    std::vector<uint8_t> out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Box track(uint32_t number, uint32_t w, uint32_t h, uint32_t sample, uint32_t chunk) {
    std::vector<uint8_t> tkhd(12, 0);
    const std::vector<uint8_t> n = be({number});
    tkhd.insert(tkhd.end(), n.begin(), n.end());
    // Ends at byte 74. The standard 16.16 width and height start at 76 and 80, so 32-bit words at
    // 74 and 78 hold their whole parts as plain integers.
    tkhd.resize(tkhd.size() + 58, 0);
    const std::vector<uint8_t> size = be({w, h});
    tkhd.insert(tkhd.end(), size.begin(), size.end());
    // A zero word for version and flags, then one size shared by all samples.
    Box stsz{"stsz", cat({be({0, sample})}), {}};
    // Version, entry count and the high half of the 64-bit offset are zero; chunk is the low half.
    Box co64{"co64", cat({std::vector<uint8_t>(12, 0), be({chunk})}), {}};
    Box stbl{"stbl", {}, {stsz, co64}};
    Box minf{"minf", {}, {stbl}};
    Box mdia{"mdia", {}, {minf}};
    return Box{"trak", {}, {Box{"tkhd", tkhd, {}}, mdia}};
}

}  // namespace

TEST(RawBoxes, Cr3TracksAndMetadata) {
    // CMT1 holds a TIFF directory with make and model.
    rawfix::Bytes cmt(false);
    cmt.text("MM").u16(42).u32(8);
    cmt.u16(2);
    // Two entries end at 8 + 2 + 24 + 4 = 38, where the make starts; its 6 bytes put the model at
    // 44.
    cmt.u16(271).u16(2).u32(6).u32(38);
    cmt.u16(272).u16(2).u32(10).u32(44);
    cmt.u32(0);
    cmt.text("Canon", 6).text("EOS R100", 10);
    Box uuid{"uuid", cat({be({0x85C0B687, 0, 0, 0})}), {Box{"CMT1", cmt.data(), {}}}};
    // Track 1 supplies the thumbnail and track 3 the raw image.
    Box moov{"moov", {}, {uuid, track(1, 160, 120, 5000, 9000), track(3, 6096, 4056, 1 << 20, 20000)}};
    Box ftyp{"ftyp", {'c', 'r', 'x', ' ', 0, 0, 0, 1}, {}};
    std::vector<uint8_t> file = cat({ftyp.bytes(), moov.bytes()});
    // Extends the file so that the raw data offset 20000 lies inside it.
    file.resize(30000, 0);
    rawfix::identifyBytes(file);
    EXPECT_STREQ(state.make, "Canon");
    EXPECT_STREQ(state.model, "EOS R100");
    EXPECT_EQ(state.thumb_width, 160);
    EXPECT_EQ(state.thumb_length, 5000u);
    EXPECT_EQ(state.thumb_offset, 9000);
    EXPECT_EQ(state.raw_width, 6096);
    EXPECT_EQ(state.raw_height, 4056);
    EXPECT_EQ(state.data_offset, 20000);
    EXPECT_EQ(state.load_raw, Decoder::canon_crx_load_raw);
}

TEST(RawBoxes, BoxesStayInsideTheirParent) {
    // A child that claims more than its parent holds, and a box of size 0.
    rawfix::Bytes b(false);
    b.u32(16).text("ftyp").text("crx ").u32(1);
    // 24 bytes leave room for just two child headers of 8 bytes each.
    b.u32(24).text("moov");
    b.u32(1000000).text("trak");
    b.u32(0).text("tkhd");
    // Bytes after the parent, which a child with a false size could otherwise run into.
    b.zeros(64);
    rawfix::identifyBytes(b.data());
    // The nesting counter is back at 0, so every level that was entered has also been left.
    EXPECT_EQ(state.parse_depth, 0);
    EXPECT_EQ(state.is_raw, 0u);
}

TEST(RawBoxes, QuickTimeJpegInsideIsNotRaw) {
    // A start marker and a baseline frame header: length 17, 8 bits, height 0x01E0 = 480, width
    // 0x0280 = 640, three components.
    std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 8, 0x01, 0xE0, 0x02, 0x80, 3};
    // Three bytes for each of the three components, which completes the 17 bytes of the frame
    // header.
    jpeg.resize(jpeg.size() + 9, 0);
    jpeg.insert(jpeg.end(), {0xFF, 0xDA, 0, 8});
    Box cnda{"CNDA", jpeg, {}};
    Box moov{"moov", {}, {Box{"udta", {}, {Box{"CNTH", {}, {cnda}}}}}};
    Box ftyp{"ftyp", {'q', 't', ' ', ' ', ' ', 0, 0, 0}, {}};
    rawfix::identifyBytes(cat({ftyp.bytes(), moov.bytes()}));
    EXPECT_EQ(state.raw_height, 480);
    EXPECT_EQ(state.raw_width, 640);
    // The size is taken from the embedded JPEG, yet the file does not count as raw.
    EXPECT_EQ(state.is_raw, 0u);
}

TEST(RawBoxes, SmalHeader) {
    for (int version : {6, 9}) {
        rawfix::Bytes b;
        b.u8(0x12).u8(0x34).u8(version);
        // Puts the size field at byte 8 for version 6, while it follows the version byte directly
        // at 3 for version 9.
        if (version == 6) b.zeros(5);
        const size_t sizeAt = b.size();
        b.u32(0);
        // Only the later version stores the position of its data.
        if (version > 6) b.u32(512);
        b.u16(480).u16(640);
        b.padTo(700);
        // The size field gets the final file length, so it can be filled in only after the
        // padding.
        b.put32(sizeAt, static_cast<uint32_t>(b.size()));
        rawfix::identifyBytes(b.data());
        EXPECT_STREQ(state.make, "SMaL") << version;
        EXPECT_EQ(std::string(state.model), "v" + std::to_string(version) + " 640x480");
        EXPECT_EQ(state.load_raw, version == 6 ? Decoder::smal_v6_load_raw : Decoder::smal_v9_load_raw);
        if (version == 9) {
            EXPECT_EQ(state.data_offset, 512);
        }
    }
}

TEST(RawBoxes, CineOrientationFromASignedAngle) {
    const struct {
        // Signed degrees: -90 and 270 are the same turn and give the same code, while 45 is no
        // quarter turn and gives 0.
        int32_t angle;
        unsigned flip;
    } cases[] = {{-90, 4}, {270, 4}, {180, 1}, {90, 7}, {0, 2}, {45, 0}};
    for (const auto &c : cases) {
        rawfix::Bytes b;
        // The words from byte 24 on are the positions of the image header, the setup block and the
        // image list (64, 128 and 2000), then the time 1234.
        b.text("CI").u16(0).u16(2).zeros(14).u32(1).u32(64).u32(128).u32(2000).u32(1234).u32(0);
        b.padTo(64 + 4);
        b.u32(800).u32(600).u16(0).u16(16);
        b.padTo(128 + 792);
        b.u32(4).zeros(12).u32(3).zeros(72).u32(static_cast<uint32_t>(c.angle));
        // Two floats, 1.0 and 2.0, then the bit depth 12, which gives the maximum 4095. The last
        // number is the exposure in nanoseconds: 5000000 is 0.005 s.
        b.u32(0x3F800000).u32(0x40000000).u32(12).zeros(668).u32(5000000);
        b.padTo(2000);
        // The first image position as a 64-bit number, low word first. The samples start 8 bytes
        // after it.
        b.u32(4096).u32(0);
        b.zeros(16);
        rawfix::identifyBytes(b.data());
        EXPECT_STREQ(state.make, "CINE");
        EXPECT_STREQ(state.model, "4");
        EXPECT_EQ(state.flip, c.flip) << c.angle;
        // Read in bit pairs from the low end, 0x94 is 0, 1, 1, 2 and 0xB4 is 0, 1, 3, 2: the
        // second green gets its own number.
        EXPECT_EQ(state.filters, 0xB4B4B4B4u) << "0x94 completed for three colours";
        EXPECT_EQ(state.maximum, 4095u);
        EXPECT_FLOAT_EQ(state.shutter, 0.005f);
        EXPECT_EQ(state.data_offset, 4096 + 8);
        EXPECT_EQ(state.timestamp, 1234);
        EXPECT_EQ(state.load_raw, Decoder::unpacked_load_raw);
    }
}

TEST(RawBoxes, RedTrailerOrHeadWalk) {
    // Size a multiple of 512: no readable trailer; the records are walked.
    rawfix::Bytes b(false);
    b.u32(64).text("RED1");
    b.padTo(52);
    // Width and height sit at bytes 52 and 56 of the first record.
    b.u32(4096).u32(2160);
    b.padTo(64);
    b.u32(256).text("REDV");
    b.padTo(64 + 256);
    b.u32(192).text("REDV");
    b.padTo(1024);
    testing::internal::CaptureStderr();
    rawfix::identifyBytes(b.data(), "clip.r3d");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "clip.r3d: Tail is missing, parsing from head...\n");
    EXPECT_STREQ(state.make, "Red");
    EXPECT_EQ(state.width, 4096);
    // The first video record counts; the second one, at 320, does not replace it.
    EXPECT_EQ(state.data_offset, 64);

    // A record length that would not move on ends the walk.
    rawfix::Bytes c(false);
    // A length of 4 is shorter than the 8 bytes of length and type.
    c.u32(4).text("RED1");
    c.padTo(1024);
    testing::internal::CaptureStderr();
    rawfix::identifyBytes(c.data(), "short.r3d");
    // Ends the capture; the text itself is not checked, as the point is that identification
    // returns.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(state.parse_depth, 0);
}

TEST(RawBoxes, FoveonSectionsAndProperties) {
    rawfix::Bytes b;
    b.text("FOVb").zeros(32).u32(0); // flip at 36
    // Properties section with 300 entries, names and values as 16-bit text.
    const uint32_t prop = static_cast<uint32_t>(b.size());
    const uint32_t n = 300;
    b.text("SECp").u32(0).u32(n).zeros(12);
    // Writes each character as two bytes, low byte first, and ends the string with a 16-bit zero.
    auto wide = [](const std::string &s) {
        std::vector<uint8_t> v;
        for (char ch : s) {
            v.push_back(static_cast<uint8_t>(ch));
            v.push_back(0);
        }
        v.push_back(0);
        v.push_back(0);
        return v;
    };
    std::vector<uint8_t> strings;
    std::vector<uint32_t> offs;
    auto addString = [&](const std::string &s) {
        // Offsets count 16-bit characters from the start of the string area, hence the division by
        // 2.
        offs.push_back(static_cast<uint32_t>(strings.size() / 2));
        const std::vector<uint8_t> w = wide(s);
        strings.insert(strings.end(), w.begin(), w.end());
    };
    // Every pass adds a name and then a value, so the offsets stay in pairs. An odd number of
    // strings would shift all later properties.
    for (uint32_t i = 0; i < n; i++) {
        if (i == 0) {
            addString("CAMMANUF");
            addString("SIGMA");
        } else if (i == 1) {
            addString("CAMMODEL");
            addString("SD14");
        } else if (i == 2) {
            addString("ISO");
            addString("200");
        } else if (i == 299) {
            addString("APERTURE"); // beyond the first 256: not read
            addString("5.6");
        } else {
            addString("X");
            addString("Y");
        }
    }
    // The offset table comes before the text, which is why the strings are collected separately
    // first.
    for (uint32_t o : offs) b.u32(o);
    for (uint8_t x : strings) b.u8(x);
    const uint32_t propLen = static_cast<uint32_t>(b.size()) - prop;
    // Image section.
    const uint32_t img = static_cast<uint32_t>(b.size());
    b.text("SECi").zeros(8).u32(6).u32(2640).u32(1760);
    b.zeros(64);
    // Directory.
    const uint32_t dir = static_cast<uint32_t>(b.size());
    b.text("SECd").u32(0).u32(2);
    // Each entry gives position, length and a type whose bytes in file order spell PROP or IMAG.
    b.u32(prop).u32(propLen).u32(0x504F5250);
    b.u32(img).u32(92).u32(0x47414D49);
    // The last four bytes of the file point to the directory, so nothing may be appended after
    // them.
    b.u32(dir);
    rawfix::identifyBytes(b.data());
    EXPECT_STREQ(state.make, "Sigma");
    EXPECT_STREQ(state.model, "SD14");
    EXPECT_EQ(state.iso_speed, 200);
    EXPECT_EQ(state.aperture, 0) << "only the first 256 properties are read";
    EXPECT_EQ(state.is_foveon, 1);
    EXPECT_EQ(state.raw_width, 2640);
    EXPECT_EQ(state.load_raw, Decoder::foveon_sd_load_raw);
    EXPECT_EQ(state.filters, 0u);
}
