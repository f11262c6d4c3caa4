// White balance and scaling of the raw values, preparation of the
// filter-array image for demosaicing, and interpolation of its border.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "raw/develop_stages.h"
#include "raw/raw_readers.h"

namespace vzraw {

// The multipliers are settled in steps that override one another: user values, then grey-box
// averages, then the white patch or cam_mul. They are then normalised, and black subtraction and
// scaling are applied to s.image in place. Both s.maximum and the samples are rewritten, so this
// must run once per decoded image.
void scale_colors() {
    RawState &s = state;
    std::fprintf(stderr, "scale_colors - pre_mul  %1.2f %1.2f %1.2f    black: %d   max: %d  %x\n", s.pre_mul[0], 1.0,
                 s.pre_mul[2], int(s.black), int(s.maximum), s.maximum);
    if (s.has_camera_cm) {
        if (s.verbose) std::fprintf(stderr, "user_temp=%d \n", s.user_temperature);
        if (s.user_temperature > 0) {
            s.pre_mul[0] = s.user_mul[0];
            s.pre_mul[1] = 1;
            s.pre_mul[2] = s.user_mul[1];
        }
    }
    std::fprintf(stderr, "  pre_mul after user_temp: %f  %f  -  cam_mul:  %1.4f  %1.4f  %1.4f\n", s.pre_mul[0],
                 s.pre_mul[2], s.cam_mul[0], s.cam_mul[1], s.cam_mul[2]);
    if (s.pre_mul[1] > 0)
        std::fprintf(stderr, "pre_mul  %1.2f %1.2f %1.2f \n", s.pre_mul[0] / s.pre_mul[1], 1.0,
                     s.pre_mul[2] / s.pre_mul[1]);

    // A cam_mul[0] of -1 marks missing camera multipliers, so a request for camera balance falls
    // back to measuring the box.
    if (s.use_auto_wb || (s.use_camera_wb && s.cam_mul[0] == -1)) {
        double dsum[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        const unsigned x0 = s.greybox[0], y0 = s.greybox[1];
        // The box ends are unsigned sums cut to the image; the default box
        // (all ones for its size) thus covers the whole image.
        unsigned x1 = s.greybox[0] + s.greybox[2], y1 = s.greybox[1] + s.greybox[3];
        if (x1 > s.width) x1 = s.width;
        if (y1 > s.height) y1 = s.height;
        // Sums are gathered per block of 8 by 8 so that one clipped sample drops its own block and
        // no more. A box that starts outside the image yields no blocks, and pre_mul stays as it
        // was.
        for (unsigned row = y0; row < y1; row += 8)
            for (unsigned col = x0; col < x1; col += 8) {
                unsigned sum[8] = {0, 0, 0, 0, 0, 0, 0, 0};
                bool discard = false;
                for (unsigned y = row; y < row + 8 && y < y1 && !discard; y++)
                    for (unsigned x = col; x < col + 8 && x < x1 && !discard; x++) {
                        for (int c = 0; c < 4; c++) {
                            unsigned val;
                            int cc = c;
                            // A filter-array pixel has one measured colour, so the loop over c
                            // ends after its first turn. With shrink at 1, four positions share
                            // one stored pixel: y = 5 reads stored row 2.
                            if (s.filters) {
                                cc = fcol(int(y), int(x));
                                val = s.image[size_t(y >> s.shrink) * s.iwidth + (x >> s.shrink)][cc];
                            } else {
                                val = s.image[size_t(y) * s.width + x][c];
                            }
                            if (val > s.maximum - 25) {
                                discard = true;
                                break;
                            }
                            const int v = int(val) - s.cblack[cc];
                            sum[cc] += unsigned(v < 0 ? 0 : v);
                            sum[cc + 4]++;
                            if (s.filters) break;
                        }
                    }
                if (!discard)
                    for (int c = 0; c < 8; c++) dsum[c] += sum[c];
            }
        // The multiplier is count over sum, the inverse of the mean: a mean of 2000 gives 0.0005,
        // one of 1000 gives 0.001. The ratios are what counts, since dmax divides them all later.
        for (int c = 0; c < 4; c++)
            if (dsum[c]) s.pre_mul[c] = float(dsum[c + 4] / dsum[c]);
    }
    std::fprintf(stderr, "  pre_mul after auto_wb: %f  %f\n", s.pre_mul[0], s.pre_mul[2]);

    if (s.use_camera_wb && s.cam_mul[0] != -1) {
        unsigned sum[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (int row = 0; row < 8; row++)
            for (int col = 0; col < 8; col++) {
                const int c = FC(row, col);
                const int val = int(s.white[row][col]) - s.cblack[c];
                if (val > 0) sum[c] += unsigned(val);
                sum[c + 4]++;
            }
        // All four sums are divisors. A filter pattern without colour code 3 leaves sum[3] at zero
        // and so takes the cam_mul branch.
        if (sum[0] && sum[1] && sum[2] && sum[3]) {
            for (int c = 0; c < 4; c++) s.pre_mul[c] = float(sum[c + 4]) / sum[c];
        } else if (s.cam_mul[0] && s.cam_mul[2]) {
            std::memcpy(s.pre_mul, s.cam_mul, sizeof s.pre_mul);
        } else {
            std::fprintf(stderr, "%s: Cannot use camera white balance.\n", s.ifname ? s.ifname : "");
        }
    }
    if (s.pre_mul[1] == 0) s.pre_mul[1] = 1;
    if (s.pre_mul[3] == 0) s.pre_mul[3] = s.colors < 4 ? s.pre_mul[1] : 1;
    // From here on s.maximum is the white level above black; the clipping test of the grey box
    // needed the level before this subtraction.
    s.maximum -= s.black;

    double dmax = 0, dmin = s.pre_mul[0];
    for (int c = 0; c < 4; c++) {
        if (dmax < s.pre_mul[c]) dmax = s.pre_mul[c];
        if (dmin > s.pre_mul[c]) dmin = s.pre_mul[c];
    }
    std::fprintf(stderr,
                 "scale_colors -  dmax is: %1.2f   (changed to dmin:  %1.2f   when no HL recovery  - highlight: %d)\n",
                 dmax, dmin, s.highlight);
    // Dividing by the smallest multiplier brings the others to 1 or more, so the channels reach
    // full scale at white and the surplus clips. With highlight set, the largest becomes 1
    // instead: 2, 1, 1.5 turns into 1, 0.5, 0.75.
    if (!s.highlight) dmax = dmin;
    float scale_mul[4];
    // A white level at the black level would scale by infinity.
    const unsigned white = s.maximum ? s.maximum : 1;
    for (int c = 0; c < 4; c++) {
        s.pre_mul[c] = float(s.pre_mul[c] / dmax);
        scale_mul[c] = s.pre_mul[c] * 65535.0f / white;
    }
    std::fprintf(stderr, "scale_colors -  scale_mul:  %1.2f  %1.2f  %1.2f  %1.2f  (for %1.2f  %1.2f  %1.2f  %1.2f)\n",
                 scale_mul[0], scale_mul[1], scale_mul[2], scale_mul[3], s.pre_mul[0], s.pre_mul[1], s.pre_mul[2],
                 s.pre_mul[3]);
    std::fprintf(stderr, "Scaling with black=%d,  white=%d  - pre_mul[] =", int(s.black), int(s.maximum));
    for (int c = 0; c < 4; c++) std::fprintf(stderr, " %f", s.pre_mul[c]);
    std::fputc('\n', stderr);
    std::fprintf(stderr, "width=%d  height=%d  -  iwidth=%d  iheight=%d\n", s.width, s.height, s.iwidth, s.iheight);

    // The halving test holds for sizes 1 and 2, whose pattern repeats within a 2 by 2 cell and can
    // be folded into the four channel blacks. For a 2 by 2 pattern and c = 3 the entry is 6 + 1 *
    // 2 + 1 = 9. The sizes are then zeroed so that the loop below does not subtract the pattern
    // again.
    if (s.filters > 1000 && (s.cblack[4] + 1) / 2 == 1 && (s.cblack[5] + 1) / 2 == 1) {
        for (int c = 0; c < 4; c++)
            s.cblack[FC(c / 2, c % 2)] += s.cblack[6 + c / 2 % s.cblack[4] * s.cblack[5] + c % 2 % s.cblack[5]];
        s.cblack[4] = s.cblack[5] = 0;
    }
    if (!s.image) return;
    // A pattern larger than its table is ignored.
    const bool pattern = s.cblack[4] && s.cblack[5] && unsigned(s.cblack[4]) * s.cblack[5] <= 4096;
    const size_t size = size_t(s.iheight) * s.iwidth;
    uint16_t *px = s.image[0];
    for (size_t i = 0; i < size * 4; i++) {
        int val = px[i];
        if (!val) continue;
        if (pattern)
            val -= s.cblack[6 + (i / 4) / s.iwidth % s.cblack[4] * s.cblack[5] + (i / 4) % s.iwidth % s.cblack[5]];
        val -= s.cblack[i & 3];
        // With scale_mul at 32, a value of 3000 gives 96000, which clip16 holds at 65535; values
        // below black become 0.
        val = int(val * scale_mul[i & 3]);
        px[i] = clip16(val);
    }
}

void pre_interpolate() {
    RawState &s = state;
    if (!s.image) return;
    if (s.shrink) {
        if (s.half_size) {
            s.height = s.iheight;
            s.width = s.iwidth;
            if (s.filters == 9) {
                const int w = s.width, h = s.height;
                int row = 0, col = 1;
                bool found = false;
                for (row = 0; row < 3 && !found; row++)
                    for (col = 1; col < 4; col++)
                        if (row < h && col < w && !(s.image[row * w + col][0] | s.image[row * w + col][2])) {
                            found = true;
                            break;
                        }
                // The row loop increments once more after a hit, hence the step back.
                if (found)
                    row--;
                else
                    row = 3, col = 4;
                // The remainder keeps the starting column in 1 to 3 and in the same phase. For w =
                // 20 and col = 2 a row ends with col at 20, and (20 - 1) % 3 + 1 is 2 again.
                for (; row < h; row += 3)
                    for (col = (col - 1) % 3 + 1; col < w - 1; col += 3) {
                        uint16_t(*img)[4] = s.image + row * w + col;
                        for (int c = 0; c < 3; c += 2) img[0][c] = uint16_t((img[-1][c] + img[1][c]) >> 1);
                    }
            }
        } else {
            // Zeroed memory is needed because one colour per pixel is written and the other three
            // must read as 0. The new buffer replaces s.image, so pointers into the old one are
            // dead afterwards.
            uint16_t(*img)[4] = static_cast<uint16_t(*)[4]>(std::calloc(size_t(s.height) * s.width, sizeof *img));
            merror(img, "pre_interpolate()");
            for (int row = 0; row < s.height; row++)
                for (int col = 0; col < s.width; col++) {
                    const int c = fcol(row, col);
                    img[size_t(row) * s.width + col][c] = s.image[size_t(row >> 1) * s.iwidth + (col >> 1)][c];
                }
            std::free(s.image);
            s.image = img;
            s.shrink = 0;
        }
    }
    if (s.filters > 1000 && s.colors == 3) {
        s.mix_green = s.four_color_rgb ^ s.half_size;
        if (s.four_color_rgb | s.half_size) {
            s.colors++;
        } else {
            // The second green, code 3, moves to channel 1. With codes 0, 1 in row 0 and 3, 2 in
            // row 1, the loops start at row 1 and col 0, where code 3 sits.
            for (int row = FC(1, 0) >> 1; row < s.height; row += 2)
                for (int col = FC(row, 1) & 1; col < s.width; col += 2)
                    s.image[size_t(row) * s.width + col][1] = s.image[size_t(row) * s.width + col][3];
            // Turns code 3 into 1 and leaves 0, 1 and 2 as they are. It has to follow the loops,
            // whose start values come from FC and hence from s.filters.
            s.filters &= ~((s.filters & 0x55555555u) << 1);
        }
    }
    if (s.half_size) s.filters = 0;
}

// Fills each missing colour with the mean of the pixels in the 3 by 3 neighbourhood that measure
// it. Neighbours are read at their measured channel, which is not written here, so results never
// feed into later pixels. A colour without such a neighbour keeps its value.
void border_interpolate(int border) {
    RawState &s = state;
    if (!s.image) return;
    const int h = s.height, w = s.width;
    // With w = 100 and border = 3 the column jumps from 3 to 97. In a narrow image the jump could
    // lead backwards and repeat forever, which the last condition of the test prevents.
    for (int row = 0; row < h; row++)
        for (int col = 0; col < w; col++) {
            // The inner part of the row is skipped when it exists.
            if (col == border && row >= border && row < h - border && w - border > col) col = w - border;
            unsigned sum[8] = {0, 0, 0, 0, 0, 0, 0, 0};
            // The unsigned comparison turns a coordinate of -1 into a huge number, so one test
            // covers both edges.
            for (int y = row - 1; y != row + 2; y++)
                for (int x = col - 1; x != col + 2; x++)
                    if (unsigned(y) < unsigned(h) && unsigned(x) < unsigned(w)) {
                        const int f = fcol(y, x);
                        sum[f] += s.image[size_t(y) * w + x][f];
                        sum[f + 4]++;
                    }
            const int f = fcol(row, col);
            for (int c = 0; c < s.colors; c++)
                if (c != f && sum[c + 4]) s.image[size_t(row) * w + col][c] = uint16_t(sum[c] / sum[c + 4]);
        }
}

}  // namespace vzraw
