// Luminance and colour-difference decoders: Nikon YUV and Kodak C330/C603.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "raw/decoders.h"
#include "raw/raw_readers.h"
#include "raw_fixture.h"

using namespace vzraw;

namespace {

// Serves decoders that write four-channel pixels. The raw size and the image size are set
// separately, and the buffer follows the image size.
struct ImageRun {
    rawfix::OpenBytes open;
    ImageRun(std::vector<uint8_t> bytes, int rw, int rh, int w, int h) : open(std::move(bytes)) {
        state.raw_width = uint16_t(rw);
        state.raw_height = uint16_t(rh);
        state.width = uint16_t(w);
        state.height = uint16_t(h);
        state.image = static_cast<uint16_t(*)[4]>(std::calloc(size_t(w) * h, sizeof *state.image));
    }
    ~ImageRun() { release_state_buffers(); }
};

int lim(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

}  // namespace

TEST(YccDecoders, NikonYuvPairs) {
    // One pair: Y0 = 1000, Y1 = 2000, Cb = 2048 + 100, Cr = 2048 - 50.
    const uint64_t v = 1000ull | 2000ull << 12 | 2148ull << 24 | 1998ull << 36;
    std::vector<uint8_t> b;
    // The four 12-bit fields fill 48 bits, written as six bytes with the lowest first.
    for (int k = 0; k < 6; k++) b.push_back(uint8_t(v >> (8 * k)));
    ImageRun run(b, 2, 1, 2, 1);
    // The decoder divides by these multipliers; three different values show whether each channel
    // uses its own.
    state.cam_mul[0] = 2;
    state.cam_mul[1] = 1;
    state.cam_mul[2] = 0.5f;
    nikon_yuv_load_raw();
    const int y[2] = {1000, 2000};
    for (int k = 0; k < 2; k++) {
        // The colour is cut to 12 bits before the division. For Y0, red is 931 and is stored as
        // 465; blue of Y1 is 2173 and is stored as 4346, above 4095.
        const int r = lim(int(y[k] + 1.370705 * -50), 0, 4095);
        const int g = lim(int(y[k] - 0.337633 * 100 - 0.698001 * -50), 0, 4095);
        const int bl = lim(int(y[k] + 1.732446 * 100), 0, 4095);
        EXPECT_EQ(state.image[k][0], uint16_t(r / 2.0f));
        EXPECT_EQ(state.image[k][1], uint16_t(g / 1.0f));
        EXPECT_EQ(state.image[k][2], uint16_t(bl / 0.5f));
    }
}

TEST(YccDecoders, KodakC330AndC603) {
    auto rgb = [](int y, int cb, int cr, int c) {
        // With y = 100, cb = 20 and cr = -10, green is 100 - (12 >> 2) = 97, red 87 and blue 117.
        const int g = y - ((cb + cr + 2) >> 2);
        const int v[3] = {g + cr, g, g + cb};
        return lim(v[c], 0, 255);
    };
    {
        SCOPED_TRACE("c330");
        // Two pixels share Cb (byte 1) and Cr (byte 3).
        ImageRun run({100, 128 + 20, 110, 128 - 10}, 2, 1, 2, 1);
        kodak_c330_load_raw();
        for (int c = 0; c < 3; c++) {
            EXPECT_EQ(state.image[0][c], rgb(100, 20, -10, c));
            EXPECT_EQ(state.image[1][c], rgb(110, 20, -10, c));
        }
        EXPECT_EQ(state.maximum, 255u);
    }
    {
        SCOPED_TRACE("c603");
        // Two rows from one read: Y of row 0, a Cb/Cr pair, Y of row 1.
        ImageRun run({50, 60, 128 + 5, 128 - 5, 70, 80}, 2, 2, 2, 2);
        kodak_c603_load_raw();
        EXPECT_EQ(state.image[0][1], rgb(50, 5, -5, 1));
        // Pixel 3 is row 1, column 1, so it takes the last luminance, 80, with the colour pair of
        // row 0: red is 80 - 5 = 75.
        EXPECT_EQ(state.image[3][0], rgb(80, 5, -5, 0));
    }
}
