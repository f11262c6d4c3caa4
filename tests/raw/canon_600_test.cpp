// Colour correction of the Canon PowerShot 600: the fixed balance table,
// the colour test of a patch, the automatic balance and the matrix choice.
#include <gtest/gtest.h>

#include <cstdlib>

#include "raw/decoders.h"
#include "raw/develop_stages.h"

using namespace vzraw;

TEST(Canon600, FixedBalanceInterpolatesBetweenRows) {
    reset_state();
    canon_600_fixed_wb(1311);
    const float frac = 192.0f / 280;
    const int lo[4] = {396, 348, 448, 537}, hi[4] = {485, 431, 508, 688};
    for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(state.pre_mul[i], 1 / (frac * hi[i] + (1 - frac) * lo[i])) << i;
    canon_600_fixed_wb(500);  // below the table: the first row
    EXPECT_FLOAT_EQ(state.pre_mul[0], 1.0f / 358);
    canon_600_fixed_wb(2000);  // above it: the last row
    EXPECT_FLOAT_EQ(state.pre_mul[3], 1.0f / 688);
}

TEST(Canon600, ColourTestOfAPatch) {
    reset_state();
    struct Case {
        int flash, r0, r1, margin, result, r0_after, r1_after;
    } cases[] = {
            {0, 0, 462, 150, 2, 0, 462},        // out of range without flash
            {0, -80, 400, 150, 1, -89, 307},    // clipped to 307: target -109, miss held at -20
            {0, -100, 100, 150, 0, -100, 100},  // within target - margin .. target + 20 (target -76)
            {0, 600, 100, 150, 2, 600, 100},    // missed by at least 4 margins
            {1, 40, 50, 80, 1, -22, 12},        // flash: clipped to 12, target -42
    };
    for (const Case &c : cases) {
        state.flash_used = float(c.flash);
        int ratio[2] = {c.r0, c.r1};
        EXPECT_EQ(canon_600_color(ratio, c.margin), c.result) << c.r0 << "," << c.r1;
        EXPECT_EQ(ratio[0], c.r0_after) << c.r0 << "," << c.r1;
        EXPECT_EQ(ratio[1], c.r1_after) << c.r0 << "," << c.r1;
    }
}

TEST(Canon600, CorrectionOfAFlatImage) {
    reset_state();
    const int w = 40, h = 40;
    state.width = state.iwidth = w;
    state.height = state.iheight = h;
    state.filters = 0x1E4E1E4E;  // a 4-colour pattern
    state.colors = 4;
    state.black = 20;
    state.image = static_cast<uint16_t(*)[4]>(std::calloc(size_t(w) * h, sizeof *state.image));
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++) state.image[r * w + c][FC(r, c)] = 500;
    canon_600_correct();
    // Gains per position: (500 - 20) x m >> 9.
    EXPECT_EQ(state.image[0][FC(0, 0)], (480 * 1141) >> 9);
    EXPECT_EQ(state.image[2 * w + 1][FC(2, 1)], (480 * 1149) >> 9);
    EXPECT_EQ(state.black, 0u);
    EXPECT_EQ(state.maximum, unsigned((1023 - 20) * 1109 >> 9));
    EXPECT_EQ(state.raw_color, 0);
    EXPECT_NE(state.rgb_cam[0][0], 1.0f);
    release_state_buffers();
}
