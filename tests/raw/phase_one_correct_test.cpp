// Phase One sensor corrections read from a correction directory built here:
// defect repair, quadrant multipliers against linearisation, flat fields
// and the polynomial curve.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "raw/decoders.h"
#include "raw/develop_stages.h"
#include "raw/raw_readers.h"
#include "raw_fixture.h"

using namespace vzraw;

namespace {

struct Entry {
    uint32_t tag;
    std::vector<uint8_t> data;
};

// The directory: byte order, 6 bytes, position of the list; the list:
// count, 4 bytes, then tag, length, data position per entry.
std::vector<uint8_t> directory(const std::vector<Entry> &entries) {
    rawfix::Bytes b(true);
    b.text("II").zeros(6).u32(12);
    b.u32(uint32_t(entries.size())).u32(0);
    const size_t list = b.size();
    b.zeros(entries.size() * 12);
    for (size_t i = 0; i < entries.size(); i++) {
        b.put32(list + i * 12, entries[i].tag);
        b.put32(list + i * 12 + 4, uint32_t(entries[i].data.size()));
        b.put32(list + i * 12 + 8, uint32_t(b.size()));
        b.data().insert(b.data().end(), entries[i].data.begin(), entries[i].data.end());
    }
    return b.data();
}

std::vector<uint8_t> floats(const std::vector<float> &f, size_t skip_before = 0) {
    rawfix::Bytes b(true);
    b.zeros(skip_before);
    for (float x : f) {
        uint32_t u;
        std::memcpy(&u, &x, 4);
        b.u32(u);
    }
    return b.data();
}

struct Corrected {
    rawfix::OpenBytes open;
    explicit Corrected(const std::vector<uint8_t> &dir, int w = 8, int h = 6) : open(dir) {
        state.meta_offset = 0;
        state.meta_length = uint32_t(dir.size());
        state.raw_width = uint16_t(w);
        state.raw_height = uint16_t(h);
        state.filters = 0x94949494;
        state.ph1.split_col = w / 2;
        state.ph1.split_row = h / 2;
        state.raw_image = static_cast<uint16_t *>(std::calloc(size_t(w) * h, 2));
        for (int i = 0; i < w * h; i++) state.raw_image[i] = 1000;
    }
    ~Corrected() { release_state_buffers(); }
    uint16_t at(int r, int c) const { return state.raw_image[r * state.raw_width + c]; }
};

}  // namespace

TEST(PhaseOneCorrect, DefectsAreRebuiltFromTheirNeighbours) {
    rawfix::Bytes d(true);
    d.u16(3).u16(2).u16(129).u16(0);   // a bad pixel at column 3, row 2
    d.u16(6).u16(0).u16(131).u16(0);   // a bad column 6
    d.u16(99).u16(0).u16(129).u16(0);  // past the width: skipped
    Corrected c(directory({{0x400, d.data()}}), 12, 6);
    state.raw_image[2 * 12 + 3] = 60000;
    for (int r = 0; r < 6; r++) state.raw_image[r * 12 + 6] = 0;
    state.raw_image[2 * 12 + 1] = 1400;  // two columns left of the bad pixel
    phase_one_correct();
    // (2, 3) is green: its diagonal and two-away neighbours (offsets 0 to 7).
    EXPECT_EQ(c.at(2, 3), (1000 * 7 + 1400 + 4) >> 3);
    // The column comes back from its neighbours, green and not.
    for (int r = 2; r < 4; r++) EXPECT_EQ(c.at(r, 6), 1000) << r;
}

TEST(PhaseOneCorrect, MultipliersThenCombinedLinearisationAppliesMultipliersOnly) {
    // 0x41E: 16 bytes, then a float, 20 bytes, a float, 12, a float, 12, a
    // float: quadrant gains 1 + 0.5, 1 + 0, 1 + 0.25, 1 - 0.5.
    rawfix::Bytes m(true);
    auto f = [&](float x) {
        uint32_t u;
        std::memcpy(&u, &x, 4);
        m.u32(u);
    };
    m.zeros(16);
    f(0.5f);
    m.zeros(20);
    f(0.0f);
    m.zeros(12);
    f(0.25f);
    m.zeros(12);
    f(-0.5f);
    rawfix::Bytes lin(true);
    for (int i = 0; i < 7 + 28; i++) lin.u32(unsigned(i < 7 ? (i + 1) * 8000 : 5000));
    Corrected c(directory({{0x41E, m.data()}, {0x431, lin.data()}}));
    phase_one_correct();
    EXPECT_EQ(c.at(0, 0), 1500);
    EXPECT_EQ(c.at(0, 7), 1000);
    EXPECT_EQ(c.at(5, 0), 1250);
    EXPECT_EQ(c.at(5, 7), 500);
}

TEST(PhaseOneCorrect, FlatFieldsNeverTurnNegativeAndCurvesApply) {
    // A float flat field over the whole sensor in cells of 4 x 3: every
    // grid value -1, so every corrected sample would be negative.
    rawfix::Bytes ff(true);
    ff.u16(0).u16(0).u16(8).u16(6).u16(4).u16(3).u16(0).u16(0);
    const int wide = 2, high = 2;
    for (int i = 0; i < wide * high; i++) {
        const float x = -1.0f;
        uint32_t u;
        std::memcpy(&u, &x, 4);
        ff.u32(u);
    }
    {
        Corrected c(directory({{0x401, ff.data()}}));
        phase_one_correct();
        EXPECT_EQ(c.at(0, 0), 0);
        EXPECT_EQ(c.at(5, 7), 1000) << "outside the cells the field covers";
    }
    {
        // 0x41A: curve[i] = i + p0 + ((p3 i + p2) i + p1) i, from column 0.
        Corrected c(directory({{0x41A, floats({10.0f, 0.5f, 0.0f, 0.0f})}}));
        phase_one_correct();
        EXPECT_EQ(c.at(3, 1), 1000 + 10 + 500);
    }
    {
        // Nothing happens in half size or without a directory.
        Corrected c(directory({{0x41A, floats({10.0f, 0.5f, 0.0f, 0.0f})}}));
        state.half_size = 1;
        phase_one_correct();
        EXPECT_EQ(c.at(3, 1), 1000);
    }
}
