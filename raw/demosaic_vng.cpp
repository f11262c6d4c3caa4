// Bilinear and Variable Number of Gradients demosaicing. Both precompute,
// per position of the repeating tile of the filter pattern, the sample
// offsets, shifts and weights they need, so that the per-pixel loops make no
// colour lookups.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "raw/develop_stages.h"
#include "raw/raw_readers.h"

namespace vzraw {

namespace {

// VNG terms: y1, x1, y2, x2, weight (a shift), gradient mask.
const signed char kTerms[64][6] = {
        {-2, -2, +0, -1, 0, 0x01}, {-2, -2, +0, +0, 1, 0x01}, {-2, -1, -1, +0, 0, 0x01}, {-2, -1, +0, -1, 0, 0x02},
        {-2, -1, +0, +0, 0, 0x03}, {-2, -1, +0, +1, 1, 0x01}, {-2, +0, +0, -1, 0, 0x06}, {-2, +0, +0, +0, 1, 0x02},
        {-2, +0, +0, +1, 0, 0x03}, {-2, +1, -1, +0, 0, 0x04}, {-2, +1, +0, -1, 1, 0x04}, {-2, +1, +0, +0, 0, 0x06},
        {-2, +1, +0, +1, 0, 0x02}, {-2, +2, +0, +0, 1, 0x04}, {-2, +2, +0, +1, 0, 0x04}, {-1, -2, -1, +0, 0, -128},
        {-1, -2, +0, -1, 0, 0x01}, {-1, -2, +1, -1, 0, 0x01}, {-1, -2, +1, +0, 1, 0x01}, {-1, -1, -1, +1, 0, -120},
        {-1, -1, +1, -2, 0, 0x40}, {-1, -1, +1, -1, 0, 0x22}, {-1, -1, +1, +0, 0, 0x33}, {-1, -1, +1, +1, 1, 0x11},
        {-1, +0, -1, +2, 0, 0x08}, {-1, +0, +0, -1, 0, 0x44}, {-1, +0, +0, +1, 0, 0x11}, {-1, +0, +1, -2, 1, 0x40},
        {-1, +0, +1, -1, 0, 0x66}, {-1, +0, +1, +0, 1, 0x22}, {-1, +0, +1, +1, 0, 0x33}, {-1, +0, +1, +2, 1, 0x10},
        {-1, +1, +1, -1, 1, 0x44}, {-1, +1, +1, +0, 0, 0x66}, {-1, +1, +1, +1, 0, 0x22}, {-1, +1, +1, +2, 0, 0x10},
        {-1, +2, +0, +1, 0, 0x04}, {-1, +2, +1, +0, 1, 0x04}, {-1, +2, +1, +1, 0, 0x04}, {+0, -2, +0, +0, 1, -128},
        {+0, -1, +0, +1, 1, -120}, {+0, -1, +1, -2, 0, 0x40}, {+0, -1, +1, +0, 0, 0x11}, {+0, -1, +2, -2, 0, 0x40},
        {+0, -1, +2, -1, 0, 0x20}, {+0, -1, +2, +0, 0, 0x30}, {+0, -1, +2, +1, 1, 0x10}, {+0, +0, +0, +2, 1, 0x08},
        {+0, +0, +2, -2, 1, 0x40}, {+0, +0, +2, -1, 0, 0x60}, {+0, +0, +2, +0, 1, 0x20}, {+0, +0, +2, +1, 0, 0x30},
        {+0, +0, +2, +2, 1, 0x10}, {+0, +1, +1, +0, 0, 0x44}, {+0, +1, +1, +2, 0, 0x10}, {+0, +1, +2, -1, 1, 0x40},
        {+0, +1, +2, +0, 0, 0x60}, {+0, +1, +2, +1, 0, 0x20}, {+0, +1, +2, +2, 0, 0x10}, {+1, -2, +1, +0, 0, -128},
        {+1, -1, +1, +1, 0, -120}, {+1, +0, +1, +2, 0, 0x08}, {+1, +0, +2, -1, 0, 0x40}, {+1, +0, +2, +1, 0, 0x10}};

// The eight VNG directions (row, column), gradient g for entry g.
const signed char kChood[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}};

}  // namespace

// Fills the missing channels with weighted means of the 3 x 3 neighbourhood. It can work in place:
// it reads only the raw channel of each neighbour and writes only channels other than the pixel's
// own.
void lin_interpolate() {
    RawState &s = state;
    if (!s.image) return;
    if (s.verbose) std::fprintf(stderr, "Bilinear interpolation...\n");
    border_interpolate(1);
    const int size = s.filters == 9 ? 6 : 16;
    const int w = s.width;
    // Per tile position: the triple count, then (offset, shift, colour)
    // triples, then (colour, 256 / weight) pairs.
    std::vector<int> code(size_t(16) * 16 * 32, 0);
    for (int row = 0; row < size; row++)
        for (int col = 0; col < size; col++) {
            // An entry needs at most 1 + 8 * 3 + 3 * 2 = 31 ints, so 32 are enough for four
            // colours.
            int *entry = &code[size_t(row * 16 + col) * 32];
            int *ip = entry + 1;
            const int f = fcol(row, col);
            int sum[4] = {0, 0, 0, 0};
            int triples = 0;
            for (int y = -1; y <= 1; y++)
                for (int x = -1; x <= 1; x++) {
                    // A side neighbour gets shift 1 and so counts double; a diagonal one gets
                    // shift 0. The centre is always of the pixel's own colour and is skipped.
                    const int shift = (y == 0) + (x == 0);
                    const int color = fcol(row + y, col + x);
                    if (color == f) continue;
                    *ip++ = (w * y + x) * 4 + color;
                    *ip++ = shift;
                    *ip++ = color;
                    // The weights are summed per colour to make a fixed-point reciprocal. Two side
                    // neighbours weigh 4 together, giving 256 / 4 = 64: samples 100 and 110 become
                    // (420 * 64) >> 8 = 105. A colour absent from the neighbourhood gets factor 0,
                    // and its channel becomes 0.
                    sum[color] += 1 << shift;
                    triples++;
                }
            entry[0] = triples;
            for (int c = 0; c < s.colors; c++)
                if (c != f) {
                    *ip++ = c;
                    *ip++ = sum[c] ? 256 / sum[c] : 0;
                }
        }
    for (int row = 1; row < s.height - 1; row++) {
        const int *rowcode = &code[size_t(row % size) * 16 * 32];
        for (int col = 1; col < w - 1; col++) {
            uint16_t *pix = s.image[size_t(row) * w + col];
            const int *ip = rowcode + (col % size) * 32;
            int sum[4] = {0, 0, 0, 0};
            for (int i = *ip++; i--; ip += 3) sum[ip[2]] += pix[ip[0]] << ip[1];
            // The pre-decrement gives one pass fewer than there are colours, matching the pairs
            // stored for all colours but the pixel's own.
            for (int i = s.colors; --i; ip += 2) pix[ip[0]] = uint16_t(unsigned(sum[ip[0]] * ip[1]) >> 8);
        }
    }
}

// Refines the bilinear result: for each pixel it measures eight directional gradients, keeps the
// directions with small ones, and averages the colour differences found there. The bilinear pass
// must come first, because the averages read all channels of the neighbours. The outer two rows
// and columns keep their bilinear values.
void vng_interpolate() {
    RawState &s = state;
    if (!s.image) return;
    lin_interpolate();
    if (s.verbose) std::fprintf(stderr, "VNG interpolation...\n");
    // The size of the repeating pattern tile, which sets how many programs are built and how a
    // pixel finds its own.
    int prow = 8, pcol = 2;
    if (s.filters == 1) prow = pcol = 16;
    if (s.filters == 9) prow = pcol = 6;
    const int w = s.width, h = s.height;
    int *table = static_cast<int *>(std::calloc(size_t(prow) * pcol, 1280));
    merror(table, "vng_interpolate()");
    std::vector<int *> code(size_t(prow) * pcol);
    int *ip = table;
    for (int row = 0; row < prow; row++)
        for (int col = 0; col < pcol; col++) {
            // Programs differ in length and lie one after another, so the start of each is
            // recorded.
            code[size_t(row) * pcol + col] = ip;
            for (const auto &t : kTerms) {
                const int y1 = t[0], x1 = t[1], y2 = t[2], x2 = t[3], weight = t[4];
                const unsigned grads = uint8_t(t[5]);
                const int color = fcol(row + y1, col + x1);
                // Only samples of the same colour can be compared; a term that mixes colours at
                // this position is dropped.
                if (fcol(row + y2, col + x2) != color) continue;
                // Drops a term whose two samples lie diagonally apart by exactly this step: 2 for
                // the colour found both to the right and below, 1 otherwise.
                const int step = (fcol(row, col + 1) == color && fcol(row + 1, col) == color) ? 2 : 1;
                if (std::abs(y1 - y2) == step && std::abs(x1 - x2) == step) continue;
                *ip++ = (y1 * w + x1) * 4 + color;
                *ip++ = (y2 * w + x2) * 4 + color;
                *ip++ = weight;
                // Turns the mask into a list of gradient numbers closed by -1. A mask stored as
                // -120 is 0x88 as a byte and lists gradients 3 and 7.
                for (int g = 0; g < 8; g++)
                    if (grads & 1u << g) *ip++ = g;
                *ip++ = -1;
            }
            *ip++ = INT_MAX;
            const int own = fcol(row, col);
            // After the INT_MAX mark come eight pairs, one per direction: the offset of the
            // neighbour pixel, and that of the own-colour sample two steps away, or 0 if the
            // neighbour already has the own colour or the farther sample lacks it.
            for (const auto &d : kChood) {
                const int y = d[0], x = d[1];
                *ip++ = (y * w + x) * 4;
                *ip++ = (fcol(row + y, col + x) != own && fcol(row + 2 * y, col + 2 * x) == own) ? (y * w + x) * 8 + own
                                                                                                 : 0;
            }
        }
    if (h < 5 || w < 5) {  // no pixel has its full neighbourhood
        std::free(table);
        return;
    }
    // Results wait in three rows because the following rows still read the unrefined values of up
    // to two rows above. Writing them straight into the image would feed refined pixels into later
    // gradients.
    uint16_t(*ring)[4] = static_cast<uint16_t(*)[4]>(std::calloc(size_t(w) * 3, sizeof *ring));
    if (!ring) std::free(table);
    merror(ring, "vng_interpolate()");
    auto slot = [&](int row) { return ring + size_t(row % 3) * w; };
    auto write_back = [&](int row) {
        std::memcpy(s.image[size_t(row) * w + 2], slot(row) + 2, size_t(w - 4) * sizeof *ring);
    };
    for (int row = 2; row < h - 2; row++) {
        uint16_t(*out)[4] = slot(row);
        for (int col = 2; col < w - 2; col++) {
            uint16_t *pix = s.image[size_t(row) * w + col];
            const int *cp = code[size_t(row % prow) * pcol + col % pcol];
            int gval[8] = {0, 0, 0, 0, 0, 0, 0, 0};
            while (cp[0] != INT_MAX) {
                // The weight is a shift, so a weight of 1 doubles the difference.
                const int diff = std::abs(pix[cp[0]] - pix[cp[1]]) << cp[2];
                cp += 3;
                for (int g; (g = *cp++) != -1;) gval[g] += diff;
            }
            // Steps over the INT_MAX mark, leaving cp at the eight direction pairs.
            cp++;
            int gmin = gval[0], gmax = gval[0];
            for (int g = 1; g < 8; g++) {
                if (gmin > gval[g]) gmin = gval[g];
                if (gmax < gval[g]) gmax = gval[g];
            }
            // No gradient at all means a flat area, where the bilinear pixel is kept.
            if (gmax == 0) {
                std::memcpy(out[col], pix, sizeof *ring);
                continue;
            }
            // With gradients from 10 to 80 the limit is 10 + 40 = 50. The smallest gradient always
            // passes, so num is at least 1 when it divides below.
            const int thold = gmin + (gmax >> 1);
            int sum[4] = {0, 0, 0, 0};
            const int color = fcol(row, col);
            int num = 0;
            // cp must advance for rejected directions too, which is why it steps in the loop
            // header.
            for (int g = 0; g < 8; g++, cp += 2) {
                if (gval[g] > thold) continue;
                for (int c = 0; c < s.colors; c++) {
                    // For the own colour, the mean of the centre and the sample two steps away
                    // estimates the value at the neighbour, where that colour was not measured.
                    if (c == color && cp[1])
                        sum[c] += (pix[c] + pix[cp[1]]) >> 1;
                    else
                        sum[c] += pix[cp[0] + c];
                }
                num++;
            }
            for (int c = 0; c < s.colors; c++) {
                int t = pix[color];
                // The pixel's own sample is kept, and each other colour is that sample plus the
                // mean difference. With sums 260 and 200 over 2 directions and a sample of 98, the
                // result is 98 + 30 = 128.
                if (c != color) t += (sum[c] - sum[color]) / num;
                out[col][c] = clip16(t);
            }
        }
        // The next row no longer reads row - 2 and will reuse its slot, so it has to be copied
        // now.
        if (row > 3) write_back(row - 2);
    }
    // The last two rows are still in the ring.
    for (int row = h - 4 > 2 ? h - 4 : 2; row < h - 2; row++) write_back(row);
    std::free(ring);
    std::free(table);
}

}  // namespace vzraw
