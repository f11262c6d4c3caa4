// Colour of a filter-array pixel, the copy of the visible sensor area into the
// image with black levels from the masked borders, and zero filling.
#include <cstdint>
#include <cstring>

#include "raw/decoders.h"
#include "raw/develop_stages.h"
#include "raw/raw_readers.h"

namespace vzraw {

namespace {

// Colours of the 16 x 16 filter pattern (filters == 1).
const char kFilter16[16][16] = {
        {2, 1, 1, 3, 2, 3, 2, 0, 3, 2, 3, 0, 1, 2, 1, 0}, {0, 3, 0, 2, 0, 1, 3, 1, 0, 1, 1, 2, 0, 3, 3, 2},
        {2, 3, 3, 2, 3, 1, 1, 3, 3, 1, 2, 1, 2, 0, 0, 3}, {0, 1, 0, 1, 0, 2, 0, 2, 2, 0, 3, 0, 1, 3, 2, 1},
        {3, 1, 1, 2, 0, 1, 0, 2, 1, 3, 1, 3, 0, 1, 3, 0}, {2, 0, 0, 3, 3, 2, 3, 1, 2, 0, 2, 0, 3, 2, 2, 1},
        {2, 3, 3, 1, 2, 1, 2, 1, 2, 1, 1, 2, 3, 0, 0, 1}, {1, 0, 0, 2, 3, 0, 0, 3, 0, 3, 0, 3, 2, 1, 2, 3},
        {2, 3, 3, 1, 1, 2, 1, 0, 3, 2, 3, 0, 2, 3, 1, 3}, {1, 0, 2, 0, 3, 0, 3, 2, 0, 1, 1, 2, 0, 1, 0, 2},
        {0, 1, 1, 3, 3, 2, 2, 1, 1, 3, 3, 0, 2, 1, 3, 2}, {2, 3, 2, 0, 0, 1, 3, 0, 2, 0, 1, 2, 3, 0, 1, 0},
        {1, 3, 1, 2, 3, 2, 3, 2, 0, 2, 0, 1, 1, 0, 3, 0}, {0, 2, 0, 3, 1, 0, 0, 1, 1, 3, 3, 2, 3, 2, 2, 1},
        {2, 1, 3, 2, 3, 1, 2, 1, 0, 3, 0, 2, 0, 2, 0, 2}, {0, 3, 1, 0, 0, 2, 0, 3, 2, 1, 3, 1, 1, 3, 1, 3}};

// The C++ remainder keeps the sign of v, so a coordinate before the pattern origin would index
// outside the 6 x 6 table: -1 % 6 is -1, which becomes 5 here.
inline int mod6(int v) {
    const int m = v % 6;
    return m < 0 ? m + 6 : m;
}

bool is_decoder(Decoder d) {
    return state.load_raw == d;
}

}  // namespace

// Takes coordinates of the visible area. The 16 x 16 pattern is anchored at the sensor corner, so
// the margins are added back before wrapping; the 6 x 6 pattern is anchored at the visible corner
// and needs no shift.
int fcol(int row, int col) {
    if (state.filters == 1) return kFilter16[(row + state.top_margin) & 15][(col + state.left_margin) & 15];
    if (state.filters == 9) return state.xtrans[mod6(row)][mod6(col)];
    return FC(row, col);
}

// The unsigned parameters let callers pass neighbours of edge samples: a row of -1 arrives as
// 4294967295, fails the range test and reads as 0.
uint16_t raw(unsigned row, unsigned col) {
    if (!state.raw_image || row >= state.raw_height || col >= state.raw_width) return 0;
    return state.raw_image[size_t(row) * state.raw_width + col];
}

// Phase One corrections run first because they change raw_image in place; the copy below would
// otherwise pick up uncorrected samples.
void crop_masked_pixels() {
    RawState &s = state;
    if (is_decoder(Decoder::phase_one_load_raw) || is_decoder(Decoder::phase_one_load_raw_c)) phase_one_correct();

    // The copy stays inside both buffers: stored samples and image pixels.
    if (!s.raw_image || !s.image) {
        derror();
        return;
    }
    // With shrink set, each 2 x 2 block of samples shares one image pixel, and the filter colour
    // decides which of its four channels a sample fills.
    const unsigned sh = s.shrink ? 1 : 0;
    if (s.fuji_width) {
        const int rows = int(s.raw_height) - 2 * int(s.top_margin);
        const int cols = s.fuji_layout ? int(s.fuji_width) : int(s.fuji_width) << 1;
        if (cols + s.left_margin > s.raw_width) {
            derror();
            return;
        }
        for (int row = 0; row < rows; row++)
            for (int col = 0; col < cols; col++) {
                // The sensor grid is turned by 45 degrees. With fuji_width 4 and fuji_layout set,
                // sample (0, 0) lands on (3, 0), (0, 1) on (2, 1) and (1, 0) on (3, 1). A negative
                // r wraps to a huge unsigned value, so the range test below drops it.
                unsigned r, c;
                if (s.fuji_layout) {
                    r = unsigned(s.fuji_width - 1 - col + (row >> 1));
                    c = unsigned(col + ((row + 1) >> 1));
                } else {
                    r = unsigned(s.fuji_width - 1 + row - (col >> 1));
                    c = unsigned(row + ((col + 1) >> 1));
                }
                if (r < s.height && c < s.width && (r >> sh) < s.iheight && (c >> sh) < s.iwidth)
                    s.image[size_t(r >> sh) * s.iwidth + (c >> sh)][FC(int(r), int(c))] =
                            s.raw_image[size_t(row + s.top_margin) * s.raw_width + col + s.left_margin];
            }
    } else {
        // The image size is checked rounded up, since an odd last row still needs a pixel when
        // shrinking: a height of 5 needs (5 + 1) >> 1 = 3 rows.
        if (unsigned(s.top_margin) + s.height > s.raw_height || unsigned(s.left_margin) + s.width > s.raw_width ||
            ((unsigned(s.height) + sh) >> sh) > s.iheight || ((unsigned(s.width) + sh) >> sh) > s.iwidth) {
            derror();
            return;
        }
        for (int row = 0; row < s.height; row++) {
            const uint16_t *src = s.raw_image + size_t(row + s.top_margin) * s.raw_width + s.left_margin;
            uint16_t(*dst)[4] = s.image + size_t(row >> sh) * s.iwidth;
            for (int col = 0; col < s.width; col++) dst[col >> sh][fcol(row, col)] = src[col];
        }
    }

    // Each mask entry is a rectangle of sensor samples as top, left, bottom, right, with the last
    // two exclusive. A first right edge of 0 or less means the borders still have to be derived
    // from the decoder.
    int(*mask)[4] = s.mask;
    if (mask[0][3] <= 0) {
        bool sides = false;
        if (is_decoder(Decoder::lossless_jpeg_load_raw) || is_decoder(Decoder::canon_load_raw)) {
            // These are offsets that the block for both sides turns into positions. From zeros and
            // a left margin of 72, the left strip covers columns 2 to 69, and the right strip
            // starts 2 columns after the visible area.
            mask[1][1] += 2;
            mask[0][1] = mask[1][1];
            mask[0][3] -= 2;
            sides = true;
        } else if (is_decoder(Decoder::canon_600_load_raw) || is_decoder(Decoder::sony_load_raw) ||
                   (is_decoder(Decoder::eight_bit_load_raw) && std::strncmp(s.model, "DC2", 3) != 0) ||
                   is_decoder(Decoder::kodak_262_load_raw) ||
                   (is_decoder(Decoder::packed_load_raw) && (s.load_flags & 256))) {
            sides = true;
        } else if (is_decoder(Decoder::nokia_load_raw)) {
            mask[0][2] = s.top_margin;
            mask[0][3] = s.width;
        }
        if (sides) {
            mask[0][0] = mask[1][0] = s.top_margin;
            mask[0][2] = mask[1][2] = s.top_margin + s.height;
            mask[0][3] += s.left_margin;
            mask[1][1] += s.left_margin + s.width;
            mask[1][3] += s.raw_width;
        }
    }

    uint64_t sum[4] = {0, 0, 0, 0}, n[4] = {0, 0, 0, 0}, zero = 0;
    // Rectangles are clipped to the sensor, so one with a bottom or right edge of 0 adds no
    // samples.
    for (int m = 0; m < 8; m++) {
        const int top = mask[m][0] > 0 ? mask[m][0] : 0;
        const int left = mask[m][1] > 0 ? mask[m][1] : 0;
        const int bottom = mask[m][2] < int(s.raw_height) ? mask[m][2] : int(s.raw_height);
        const int right = mask[m][3] < int(s.raw_width) ? mask[m][3] : int(s.raw_width);
        for (int row = top; row < bottom; row++)
            for (int col = left; col < right; col++) {
                const int c = FC(row - s.top_margin, col - s.left_margin);
                const uint16_t v = s.raw_image[size_t(row) * s.raw_width + col];
                sum[c] += v;
                n[c]++;
                zero += v == 0;
            }
    }
    // This decoder gets one black level from the mean over all colours; without masked samples the
    // earlier value stays. The correction runs in both cases, after black is set.
    if (is_decoder(Decoder::canon_600_load_raw) && s.width < s.raw_width) {
        const uint64_t all = n[0] + n[1] + n[2] + n[3];
        if (all) s.black = unsigned((sum[0] + sum[1] + sum[2] + sum[3]) / all) - 4;
        canon_600_correct();
    } else if (zero < n[0] && n[1] && n[2] && n[3]) {
        for (int c = 0; c < 4; c++) s.cblack[c] = uint16_t(sum[c] / n[c]);
        s.cblack[4] = s.cblack[5] = s.cblack[6] = 0;
    }
}

// Fills a zero with the mean of the non-zero samples of its colour in the surrounding 5 x 5
// window, cut at the image edge. It works in place, so a value filled earlier in the scan counts
// as a neighbour for later ones.
void remove_zeroes() {
    RawState &s = state;
    if (!s.image) return;
    const unsigned sh = s.shrink ? 1 : 0;
    auto value = [&](int row, int col) -> uint16_t & {
        return s.image[size_t(row >> sh) * s.iwidth + (col >> sh)][FC(row, col)];
    };
    for (int row = 0; row < s.height; row++)
        for (int col = 0; col < s.width; col++) {
            if (value(row, col)) continue;
            const int fc = FC(row, col);
            unsigned tot = 0, n = 0;
            for (int r = row - 2; r <= row + 2; r++)
                for (int c = col - 2; c <= col + 2; c++)
                    if (r >= 0 && r < s.height && c >= 0 && c < s.width && FC(r, c) == fc && value(r, c)) {
                        tot += value(r, c);
                        n++;
                    }
            // The mean is truncated: neighbours 10 and 13 give 11. Without a usable neighbour the
            // sample stays 0.
            if (n) value(row, col) = uint16_t(tot / n);
        }
}

}  // namespace vzraw
