// Camera-specific corrections, run through the whole identifier on small
// TIFF-based raws that name the camera.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "raw/raw_parsers.h"
#include "raw/raw_readers.h"
#include "raw_fixture.h"

using namespace vzraw;
using rawfix::IfdEntry;

namespace {

// A TIFF raw of the given geometry whose pixel data are not there (the
// identifier only looks at their size and place).
std::vector<uint8_t> tiffRaw(const std::string &make, const std::string &model, uint32_t w, uint32_t h, int bps,
                             int comp, uint32_t bytes, int samples = 1) {
    rawfix::Bytes b;
    b.text("II").u16(42).u32(8);
    const uint32_t strings = 8 + 2 + 10 * 12 + 4;
    const uint32_t makeAt = strings, modelAt = strings + 64;
    rawfix::appendIfd(b, {{256, 4, 1, w},
                          {257, 4, 1, h},
                          {258, 3, 1, static_cast<uint32_t>(bps)},
                          {259, 3, 1, static_cast<uint32_t>(comp)},
                          {271, 2, 64, makeAt},
                          {272, 2, 64, modelAt},
                          {273, 4, 1, 4096},
                          {277, 3, 1, static_cast<uint32_t>(samples)},
                          {279, 4, 1, bytes},
                          {262, 3, 1, 32803}});
    b.text(make, 64).text(model, 64);
    b.padTo(4096 + 64);
    return b.data();
}

}  // namespace

TEST(RawCameraRules, NamesAndSizesPerCamera) {
    struct Case {
        const char *make, *model;
        uint32_t rw, rh;
        int bps, comp;
        uint32_t bytes;
        const char *wantMake, *wantModel;
        int width, height, left, top;
    } cases[] = {
        {"NIKON CORPORATION", "NIKON D70s", 3040, 2014, 12, 34713, 3040 * 2014 * 2, "Nikon", "D70s", 3039, 2014, 0, 0},
        {"Canon", "Canon PowerShot Z9", 1944, 1416, 12, 6, 500000, "Canon", "PowerShot Z9", 1896, 1416, 0, 0},
        {"Canon", "Canon PowerShot Z8", 2144, 1560, 12, 6, 500000, "Canon", "PowerShot Z8", 2088, 1550, 4, 8},
        {"Panasonic", "DMC-ZZ1", 3000, 2000, 16, 1, 12000000, "Panasonic", "DMC-ZZ1", 3000, 2000, 0, 0},
        {"Panasonic", "DMC-ZZ2", 3130, 1743, 16, 1, 3130 * 1743 * 2, "Panasonic", "DMC-ZZ2", 3124, 1743, 4, 0},
        {"SAMSUNG", "NX100", 4704, 3136, 12, 1, 4704 * 3136 * 3 / 2, "Samsung", "NX100", 4688, 3128, 8, 8},
        {"OLYMPUS IMAGING CORP.", "E-ZZ", 4100, 3083, 16, 1, 4100 * 3083 * 2, "Olympus", "E-ZZ", 4096, 3084, 0, 0},
        {"SONY", "DSLR-ZZ", 3984, 2656, 12, 1, 3984 * 2656 * 2, "Sony", "DSLR-ZZ", 3925, 2656, 0, 0},
        {"Leaf", "", 2048, 2048, 16, 1, 2048 * 2048 * 2, "Leaf", "CatchLight", 2016, 2032, 18, 8},
        {"Hasselblad", "H3D", 7262, 5456, 16, 1, 7262 * 5456 * 2, "Hasselblad", "H3D", 7248, 5444, 7, 4},
        {"FUJIFILM", "FinePixS2Pro", 3000, 2200, 16, 1, 3000 * 2200 * 2, "Fujifilm", "S2Pro", 2880, 2144, 60, 28},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        rawfix::identifyBytes(tiffRaw(c.make, c.model, c.rw, c.rh, c.bps, c.comp, c.bytes));
        EXPECT_STREQ(state.make, c.wantMake);
        EXPECT_STREQ(state.model, c.wantModel);
        EXPECT_EQ(state.width, c.width);
        EXPECT_EQ(state.height, c.height);
        EXPECT_EQ(state.left_margin, c.left);
        EXPECT_EQ(state.top_margin, c.top);
        EXPECT_EQ(state.is_raw, 1u);
    }
    // Panasonic: the pattern from the margins (0x49, completed for three
    // colours), zero samples are defects.
    rawfix::identifyBytes(tiffRaw("Panasonic", "DMC-ZZ1", 3000, 2000, 16, 1, 12000000));
    EXPECT_EQ(state.filters, 0x4B4B4B4Bu);
    EXPECT_EQ(state.zero_is_bad, 1);
    // The Leaf CatchLight has its own pattern letters.
    rawfix::identifyBytes(tiffRaw("Leaf", "", 2048, 2048, 16, 1, 2048 * 2048 * 2));
    EXPECT_EQ(state.filters, 1u);
    EXPECT_STREQ(state.cdesc, "RBTG");
    // The Sony rule sets the byte order of that sensor.
    rawfix::identifyBytes(tiffRaw("SONY", "DSLR-ZZ", 3984, 2656, 12, 1, 3984 * 2656 * 2));
    EXPECT_EQ(state.order, 0x4D4D);
    EXPECT_EQ(state.flip, 0u);
    rawfix::identifyBytes(tiffRaw("FUJIFILM", "FinePixS2Pro", 3000, 2200, 16, 1, 3000 * 2200 * 2));
    EXPECT_EQ(state.flip, 6u);
}

TEST(RawCameraRules, FileTestsTellLookAlikesApart) {
    // A 4771840-byte Nikon dump whose tail is full of 0x00, 0x55, 0xAA and
    // 0xFF is an E995 and keeps its pattern; others take the fixed matrix.
    for (bool e995 : {true, false}) {
        std::vector<uint8_t> bytes(4771840, 0x31);
        if (e995)
            for (size_t i = bytes.size() - 2000; i < bytes.size(); i++)
                bytes[i] = static_cast<uint8_t>((i % 4) * 0x55);
        rawfix::identifyBytes(bytes, "dump.raw");
        EXPECT_STREQ(state.make, "Nikon");
        EXPECT_STREQ(state.model, e995 ? "E995" : "E990");
        if (e995) {
            EXPECT_EQ(state.raw_color, 1);
        } else {
            EXPECT_EQ(state.filters, 0xB4B4B4B4u);
            EXPECT_EQ(state.raw_color, 0);
            EXPECT_FLOAT_EQ(state.rgb_cam[0][0], -1.93628f);
            EXPECT_FLOAT_EQ(state.pre_mul[0], 1.196f);
        }
        EXPECT_EQ(state.width, 2064);
        EXPECT_EQ(state.height, 1540);
    }

    // Byte-order guess over words that change smoothly in one order only.
    std::vector<uint8_t> words;
    for (int i = 0; i < 100; i++) {
        words.push_back(static_cast<uint8_t>(i >> 8));
        words.push_back(static_cast<uint8_t>(i));
    }
    {
        rawfix::OpenBytes open(words);
        EXPECT_EQ(guess_byte_order(100), 0x4D4D);
        state.ifp->seek(0, SEEK_SET);
        EXPECT_EQ(guess_byte_order(2), 0x4949);
    }
}
