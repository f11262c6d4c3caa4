// The Kodak RADC and QuickTake 100 decoders on hand-built bitstreams.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "ljpeg_encoder.h"
#include "raw/decoders.h"
#include "raw/raw_readers.h"
#include "raw_fixture.h"

using namespace vzraw;

namespace {

struct RawRun {
    rawfix::OpenBytes open;
    RawRun(std::vector<uint8_t> bytes, int w, int h) : open(std::move(bytes)) {
        state.raw_width = state.width = uint16_t(w);
        state.raw_height = state.height = uint16_t(h);
        state.raw_image = static_cast<uint16_t *>(std::calloc(size_t(w) * h, 2));
    }
    ~RawRun() { release_state_buffers(); }
    uint16_t at(int r, int c) const { return state.raw_image[size_t(r) * state.raw_width + c]; }
};

// The RADC output curve between its points (0, 0), (1280, 1344), (2320,
// 3616), (3328, 8000).
uint16_t radc_curve(int v) {
    static const int pt[] = {0, 0, 1280, 1344, 2320, 3616, 3328, 8000};
    for (int i = 2; i < 8; i += 2)
        if (v <= pt[i])
            return uint16_t(float(v - pt[i - 2]) / (pt[i] - pt[i - 2]) * (pt[i + 1] - pt[i - 1]) + pt[i - 1] + 0.5f);
    return 0;
}

}  // namespace

TEST(KodakRadc, RepeatedPredictionsGiveAFlatBand) {
    // One band of 4 rows, 8 columns: multipliers 32; every plane pass is
    // "repeat" (table 1 gives 0: code 01), two repetitions (table 9 gives
    // 1: code 01) and a zero step (table 10 gives 0: code 00).
    rawfix::BitWriter bw;
    for (int c = 0; c < 3; c++) bw.put(32, 6);
    for (int pass = 0; pass < 4; pass++) {
        bw.put(0b01, 2);
        bw.put(0b01, 2);
        bw.put(0b00, 2);
    }
    bw.flush(false);
    bw.bytes().resize(bw.bytes().size() + 8, 0);
    RawRun run(bw.bytes(), 8, 4);
    kodak_radc_load_raw();
    // The start values 2048 scale to 4096 and come out as 4096 x 16 / 32.
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 8; c++) EXPECT_EQ(run.at(r, c), radc_curve(2048)) << r << "," << c;
    EXPECT_EQ(state.maximum, 0x3FFFu);
}

TEST(KodakRadc, TableEighteenTakesTwoOrThreeLowBits) {
    // Table 1 gives 8 (code 11111): a cell of four values from table 18.
    // Each value is 8 bits looked up, of which 8 - s are consumed.
    for (int cbpp : {243, 0}) {
        const int s = cbpp == 243 ? 2 : 3;
        rawfix::BitWriter bw;
        for (int c = 0; c < 3; c++) bw.put(1, 6);  // multipliers of 1
        for (int pass = 0; pass < 4; pass++) {
            bw.put(0b11111, 5);
            for (int k = 0; k < 4; k++) bw.put(5, 8 - s);
        }
        bw.flush(false);
        bw.bytes().resize(bw.bytes().size() + 8, 0);
        RawRun run(bw.bytes(), 4, 4);
        state.kodak_cbpp = cbpp;
        kodak_radc_load_raw();
        // The first value of plane 0 lands at (0, 0), where no smoothing
        // applies: (5 << s | half) x 1, times 16, divided by 1.
        EXPECT_EQ(run.at(0, 0), radc_curve((5 << s | 1 << (s - 1)) * 16)) << cbpp;
    }
}

TEST(KodakRadc, WideFramesAreRefused) {
    RawRun run(std::vector<uint8_t>(64, 0), 770, 4);
    kodak_radc_load_raw();
    EXPECT_EQ(state.data_error, 1);
    EXPECT_EQ(run.at(0, 0), 0);
}

TEST(Quicktake100, SaturatingStepsReachTheEndsOfTheOutputTable) {
    for (bool up : {true, false}) {
        const int w = 16, h = 8;
        // Every 4-bit green step and 2-bit red/blue step at its largest (or
        // smallest) index.
        std::vector<uint8_t> bytes(4096, up ? 0xFF : 0x00);
        RawRun run(bytes, w, h);
        quicktake_100_load_raw();
        EXPECT_EQ(state.maximum, 0x3FFu);
        std::set<int> values;
        for (int r = 0; r < h; r++)
            for (int c = 0; c < w; c++) values.insert(run.at(r, c));
        if (up) {
            EXPECT_EQ(run.at(h - 1, w - 1), 1023);
            EXPECT_EQ(*values.rbegin(), 1023);
        } else {
            EXPECT_EQ(run.at(h - 1, w - 1), 0);
            EXPECT_EQ(*values.begin(), 0);
        }
    }
}

TEST(Quicktake100, FramesLargerThanTheGridAreRefused) {
    RawRun run(std::vector<uint8_t>(64, 0), 642, 10);
    quicktake_100_load_raw();
    EXPECT_EQ(state.data_error, 1);
}
