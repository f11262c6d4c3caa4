// Median filter of the colour differences and the three treatments of
// clipped highlights: blending, rebuilding from a ratio map, and blending
// towards grey near saturation.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "raw/develop_stages.h"
#include "raw/raw_readers.h"

namespace vzraw {

namespace {

// Compare-and-swap pairs of the 9-element median network.
const unsigned char kMedianNet[19][2] = {{1, 2}, {4, 5}, {7, 8}, {0, 1}, {3, 4}, {6, 7}, {1, 2}, {4, 5}, {7, 8}, {0, 3},
                                         {5, 8}, {4, 7}, {3, 6}, {1, 4}, {2, 5}, {4, 7}, {4, 2}, {6, 4}, {4, 2}};

// The first set serves three colours, the second four. Row 0 adds up the channels and the other
// rows each sum to 0, so a grey pixel has no chroma.
const float kTrans[2][4][4] = {{{1, 1, 1}, {1.7320508f, -1.7320508f, 0}, {-1, -1, 2}},
                               {{1, 1, 1, 1}, {1, -1, 1, -1}, {1, 1, -1, -1}, {1, -1, -1, 1}}};
// Multiplied by kTrans this gives the colour count times the identity, which is why
// blend_highlights divides by nc at the end.
const float kItrans[2][4][4] = {{{1, 0.8660254f, -0.5f}, {1, -0.8660254f, -0.5f}, {1, 0, 1}},
                                {{1, 1, 1, 1}, {1, -1, 1, -1}, {1, 1, -1, -1}, {1, -1, -1, 1}}};

// The negated test also sends a NaN to 0, and both limits are applied before the conversion, which
// would be undefined out of range.
inline uint16_t clip_float(float v) {
    if (!(v > 0)) return 0;
    if (v >= 65535) return 65535;
    return uint16_t(v);
}

}  // namespace

// Smooths red and blue relative to green, which stays as it is. The outermost pixels are
// unchanged, and channel 3 is overwritten as scratch space.
void median_filter() {
    RawState &s = state;
    if (!s.image) return;
    const int w = s.width, h = s.height;
    const size_t n = size_t(w) * h;
    for (int pass = 1; pass <= s.med_passes; pass++) {
        if (s.verbose) std::fprintf(stderr, "Median filter pass %d...\n", pass);
        for (int c = 0; c < 3; c += 2) {
            // The copy keeps the values from before this pass, so the window never mixes filtered
            // and unfiltered neighbours.
            for (size_t i = 0; i < n; i++) s.image[i][3] = s.image[i][c];
            for (int row = 1; row < h - 1; row++)
                for (int col = 1; col < w - 1; col++) {
                    uint16_t(*pix)[4] = s.image + size_t(row) * w + col;
                    int med[9], k = 0;
                    for (int i = -w; i <= w; i += w)
                        for (int j = i - 1; j <= i + 1; j++) med[k++] = pix[j][3] - pix[j][1];
                    for (const auto &p : kMedianNet)
                        if (med[p[0]] > med[p[1]]) {
                            const int t = med[p[0]];
                            med[p[0]] = med[p[1]];
                            med[p[1]] = t;
                        }
                    // The network only has to bring the median to index 4. A median difference of
                    // 100 over a green of 500 sets the channel to 600.
                    pix[0][c] = clip16(med[4] + pix[0][1]);
                }
        }
    }
}

// Pixels above the common clipping level keep their channel sum while their chroma shrinks to that
// of a clipped copy. At a level of 30000, (40000, 30000, 30000) has a grey copy, so the ratio is 0
// and the channels become 33333.
void blend_highlights() {
    RawState &s = state;
    if ((s.colors != 3 && s.colors != 4) || !s.image) return;
    if (s.verbose) std::fprintf(stderr, "Blending highlights...\n");
    const int nc = s.colors, t = nc - 3;
    // The smallest scaled white level counts, as the channel with that multiplier saturates first.
    int clip = INT_MAX;
    for (int c = 0; c < nc; c++) {
        const int i = int(65535 * s.pre_mul[c]);
        if (clip > i) clip = i;
    }
    const size_t n = size_t(s.height) * s.width;
    for (size_t p = 0; p < n; p++) {
        uint16_t *pix = s.image[p];
        int c;
        for (c = 0; c < nc; c++)
            if (pix[c] > clip) break;
        if (c == nc) continue;
        float cam[2][4], lab[2][4], sum[2];
        for (c = 0; c < nc; c++) {
            cam[0][c] = pix[c];
            cam[1][c] = float(pix[c] < clip ? pix[c] : clip);
        }
        for (int i = 0; i < 2; i++) {
            for (c = 0; c < nc; c++) {
                lab[i][c] = 0;
                for (int j = 0; j < nc; j++) lab[i][c] += kTrans[t][c][j] * cam[i][j];
            }
            sum[i] = 0;
            for (c = 1; c < nc; c++) sum[i] += lab[i][c] * lab[i][c];
        }
        // A grey pixel has no chroma to scale: it keeps its values.
        const float ratio = sum[0] > 0 ? std::sqrt(sum[1] / sum[0]) : 0.0f;
        // Entry 0, the channel sum, is left out of the scaling.
        for (c = 1; c < nc; c++) lab[0][c] *= ratio;
        for (c = 0; c < nc; c++) {
            cam[0][c] = 0;
            for (int j = 0; j < nc; j++) cam[0][c] += kItrans[t][c][j] * lab[0][j];
        }
        for (c = 0; c < nc; c++) pix[c] = clip_float(cam[0][c] / nc);
    }
}

// Channel kc, with the largest multiplier, is the reference and isn't changed. For each other
// channel a coarse map records its ratio to kc where it is just clipped; the ratios spread into
// the gaps and then rebuild brighter pixels.
void recover_highlights() {
    RawState &s = state;
    if (!s.image) return;
    if (s.verbose) std::fprintf(stderr, "Rebuilding highlights...\n");
    static const signed char dir[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}};
    // A higher highlight setting makes grow smaller and the spread longer: 3 gives grow 2 and at
    // most 16 rounds, 5 gives 0.5 and 64.
    const float grow = std::pow(2.0f, float(4 - s.highlight));
    int hsat[4];
    for (int c = 0; c < s.colors; c++) hsat[c] = int(32000 * s.pre_mul[c]);
    int kc = 0;
    for (int c = 1; c < s.colors; c++)
        if (s.pre_mul[kc] < s.pre_mul[c]) kc = c;
    // A cell is 4 x 4 pixels, or 2 x 2 in a half-size image. Rows and columns beyond the last
    // whole cell are left alone.
    const int scale = 4 >> s.shrink;
    const int w = s.width;
    const int high = s.height / scale, wide = w / scale;
    if (high <= 0 || wide <= 0) return;
    float *map = static_cast<float *>(std::calloc(size_t(high) * wide, sizeof *map));
    merror(map, "recover_highlights()");
    for (int c = 0; c < s.colors; c++) {
        // A saturation level of 0 marks nothing as clipped.
        if (c == kc || hsat[c] <= 0) continue;
        std::memset(map, 0, size_t(high) * wide * sizeof *map);
        for (int mrow = 0; mrow < high; mrow++)
            for (int mcol = 0; mcol < wide; mcol++) {
                float sum = 0, wgt = 0;
                int count = 0;
                for (int row = mrow * scale; row < (mrow + 1) * scale; row++)
                    for (int col = mcol * scale; col < (mcol + 1) * scale; col++) {
                        const uint16_t *pixel = s.image[size_t(row) * w + col];
                        // Integer division: a quotient of 1 means from hsat up to just below twice
                        // hsat. A cell gets a ratio only if all its pixels pass.
                        if (pixel[c] / hsat[c] == 1 && pixel[kc] > 24000) {
                            sum += pixel[c];
                            wgt += pixel[kc];
                            count++;
                        }
                    }
                if (count == scale * scale) map[size_t(mrow) * wide + mcol] = sum / wgt;
            }
        for (int spread = int(32 / grow); spread--;) {
            for (int mrow = 0; mrow < high; mrow++)
                for (int mcol = 0; mcol < wide; mcol++) {
                    float &cell = map[size_t(mrow) * wide + mcol];
                    if (cell != 0) continue;
                    float sum = 0;
                    int count = 0;
                    for (int d = 0; d < 8; d++) {
                        // As unsigned, -1 becomes huge, so one comparison covers both edges.
                        const unsigned y = unsigned(mrow + dir[d][0]), x = unsigned(mcol + dir[d][1]);
                        if (y < unsigned(high) && x < unsigned(wide) && map[size_t(y) * wide + x] > 0) {
                            // Odd entries of dir are the direct neighbours and count double.
                            sum += (1 + (d & 1)) * map[size_t(y) * wide + x];
                            count += 1 + (d & 1);
                        }
                    }
                    // The negative sign hides new cells from the rest of this round, so the result
                    // doesn't depend on scan order. Adding grow to both terms draws the ratio
                    // towards 1: two direct neighbours of 0.8 at grow 2 give 5.2 / 6, about 0.87.
                    if (count > 3) cell = -(sum + grow) / (count + grow);
                }
            bool change = false;
            for (size_t i = 0; i < size_t(high) * wide; i++)
                if (map[i] < 0) {
                    map[i] = -map[i];
                    change = true;
                }
            if (!change) break;
        }
        // Cells the spread didn't reach take the reference value unchanged.
        for (size_t i = 0; i < size_t(high) * wide; i++)
            if (map[i] == 0) map[i] = 1;
        for (int mrow = 0; mrow < high; mrow++)
            for (int mcol = 0; mcol < wide; mcol++)
                for (int row = mrow * scale; row < (mrow + 1) * scale; row++)
                    for (int col = mcol * scale; col < (mcol + 1) * scale; col++) {
                        uint16_t *pixel = s.image[size_t(row) * w + col];
                        // Starts at twice hsat, above the range that was measured, and the value
                        // is only raised.
                        if (pixel[c] / hsat[c] > 1) {
                            const float v = pixel[kc] * map[size_t(mrow) * wide + mcol];
                            const int val = v >= float(INT_MAX) ? INT_MAX : int(v);
                            if (pixel[c] < val) pixel[c] = clip16(val);
                        }
                    }
    }
    std::free(map);
}

// Draws bright pixels towards the channel with the largest multiplier and returns how many were
// partly blended; those replaced completely, at weight 0, aren't counted.
int highlight_recovery() {
    RawState &s = state;
    if (!s.image) return 0;
    const int nc = s.colors < 1 ? 1 : s.colors > 4 ? 4 : s.colors;
    int kc = 0;
    float m = s.pre_mul[0];
    for (int c = 1; c < nc; c++) {
        if (s.pre_mul[kc] < s.pre_mul[c]) kc = c;
        if (m > s.pre_mul[c]) m = s.pre_mul[c];
    }
    const float scale = m > 0 ? 1.0f / m : 1.0f;
    int blended = 0;
    const size_t n = size_t(s.height) * s.width;
    for (size_t p = 0; p < n; p++) {
        uint16_t *pix = s.image[p];
        const float r = pix[0], g = pix[1], b = pix[2];
        // The smallest scaled channel decides, so a pixel qualifies only when all three are high.
        float t = r * scale;
        if (g * scale < t) t = g * scale;
        if (b * scale < t) t = b * scale;
        if (t < 33535) continue;
        const float rest = 65535 - t;
        // The weight falls from 1 at 33535 to 0 at 65535, so the blend sets in without a step;
        // 49535 gives 0.5.
        const float w = (rest > 0 ? rest : 0) * 0.00003125f;
        // Channel kc is read before the blend changes it.
        const float u = float((1.0 - w) * pix[kc]);
        pix[0] = clip_float(r * w + u);
        pix[1] = clip_float(g * w + u);
        pix[2] = clip_float(b * w + u);
        if (w > 0 && w < 1) blended++;
    }
    return blended;
}

}  // namespace vzraw
