// VNG's flat-area rule.
#include <gtest/gtest.h>

#include <cstdlib>

#include "raw/develop_stages.h"

using namespace vzraw;

TEST(Vng, FlatAreasKeepTheBilinearValues) {
    reset_state();
    const int w = 12, h = 10;
    state.width = state.iwidth = w;
    state.height = state.iheight = h;
    state.filters = 0x94949494;
    state.colors = 3;
    state.image = static_cast<uint16_t(*)[4]>(std::calloc(size_t(w) * h, sizeof *state.image));
    // Each pixel holds only its own filter colour, and the other channels start at 0.
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++) state.image[r * w + c][fcol(r, c)] = uint16_t(1000 * (1 + fcol(r, c)));
    // Samples of one colour are all equal, so every gradient is 0 and the averages of the bilinear
    // pass stay: 1000, 2000 and 3000.
    vng_interpolate();
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++)
            for (int k = 0; k < 3; k++) EXPECT_EQ(state.image[r * w + c][k], 1000 * (1 + k)) << r << "," << c;
    std::free(state.image);
    state.image = nullptr;
}
