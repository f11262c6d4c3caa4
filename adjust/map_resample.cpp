/*
 * Scales two-byte maps by combining exact halving or doubling steps with one bilinear step for the
 * part of the ratio that is not a power of two. rescale_adjustment_map picks the number of steps
 * and runs them through two scratch buffers, each step reading the map the last one wrote. When
 * reducing, the bilinear step comes first; when enlarging, it comes last. In every step an output
 * cell copies the label of one reference cell, and source cells with another label count as that
 * cell's value, so the weights keep their full sum.
 */
#include "adjust/map_resample.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// A view that does not own its cells and does not check coordinates; callers clamp or wrap them
// first. The index is computed in 64 bits because 2 * w * h can pass the int range.
struct MapView {
    int w, h;
    const uint8_t *cells;
    int value(int y, int x) const { return cells[2 * (static_cast<int64_t>(y) * w + x)]; }
    int label(int y, int x) const { return cells[2 * (static_cast<int64_t>(y) * w + x) + 1]; }
};

// Both bytes are narrowed by a cast, so value has to lie in 0..255 already.
inline void put(uint8_t *dst, int w, int y, int x, int value, int label) {
    uint8_t *c = dst + 2 * (static_cast<int64_t>(y) * w + x);
    c[0] = static_cast<uint8_t>(value);
    c[1] = static_cast<uint8_t>(label);
}

// Bilinear sampling position of output index i.
struct Sample {
    int i0, i1;
    float f;
};
// Positions are aligned at the first cell, with no half-cell shift. For 3 cells onto 4 the ratio
// is 0.75: output 1 lands at 0.75 (cells 0 and 1, f = 0.75), and output 3 at 2.25, where cell 2 is
// blended with itself.
Sample samplePosition(int srcSide, int dstSide, int i) {
    const float ratio = static_cast<float>(srcSide) / static_cast<float>(dstSide);
    const float s = ratio * static_cast<float>(i);
    int i0 = static_cast<int>(std::floor(s));
    float f = s - static_cast<float>(i0);
    if (i0 > srcSide - 1) {  // float rounding at the far end
        i0 = srcSide - 1;
        f = 0.0f;
    }
    if (i0 < 0) i0 = 0;
    // At the last cell i1 repeats i0, so no read goes past the end of the row or column.
    return {i0, i0 == srcSide - 1 ? i0 : i0 + 1, f};
}

// Bilinear step; the rounding of the sum differs between the two callers.
template <typename Sum>
void bilinearStep(const MapView &src, int dw, int dh, uint8_t *dst, Sum sum) {
    for (int y = 0; y < dh; ++y) {
        const Sample sy = samplePosition(src.h, dh, y);
        for (int x = 0; x < dw; ++x) {
            const Sample sx = samplePosition(src.w, dw, x);
            const float fy = sy.f, fx = sx.f;
            const float w00 = (1.0f - fy) * (1.0f - fx), w01 = (1.0f - fy) * fx, w10 = fy * (1.0f - fx),
                        w11 = fx * fy;
            // Reference: the cell of largest weight, ties to the later cell.
            int ry = sy.i0, rx = sx.i0;
            // The comparisons are strict, so of equal weights the cell that comes first in row
            // order is kept: with fy = fx = 0.5 all four are 0.25 and the upper left cell is the
            // reference.
            if (w11 > w00 && w11 > w01 && w11 > w10) {
                ry = sy.i1;
                rx = sx.i1;
            } else if (w10 > w00 && w10 > w01) {
                ry = sy.i1;
            } else if (w01 > w00) {
                rx = sx.i1;
            }
            const int label = src.label(ry, rx), ref = src.value(ry, rx);
            // With fy = 0 and fx = 0.25, values 100 and 200 under one label give 125; if the
            // second has another label it counts as 100 and the result stays 100.
            auto q = [&](int yy, int xx) { return src.label(yy, xx) == label ? src.value(yy, xx) : ref; };
            const int v = sum(w00, w01, w10, w11, q(sy.i0, sx.i0), q(sy.i0, sx.i1), q(sy.i1, sx.i0), q(sy.i1, sx.i1));
            put(dst, dw, y, x, std::min(255, std::max(0, v)), label);
        }
    }
}

// Widened before the product with h, so large maps do not overflow int.
int64_t cellBytes(int w, int h) { return 2 * static_cast<int64_t>(w) * h; }

}  // namespace

int downsample_map_one_level(int mode, int sourceWidth, int sourceHeight, int destinationWidth,
                             int destinationHeight, const uint8_t *source, uint8_t *destination) {
    if (sourceWidth < 1 || sourceHeight < 1) return 0;
    const MapView src{sourceWidth, sourceHeight, source};
    if (mode == 0) {
        if (destinationWidth < 1 || destinationHeight < 1) return 0;
        bilinearStep(src, destinationWidth, destinationHeight, destination,
                     [](float w00, float w01, float w10, float w11, int q00, int q01, int q10, int q11) {
                         // The running sum loses its fraction after each term, so results lean
                         // low: four cells of 101 at weight 0.25 run through 25, 50 and 75 to 100.
                         // The enlarging sum truncates once and keeps 101.
                         float a = std::trunc(w00 * static_cast<float>(q00));
                         a = std::trunc(a + w01 * static_cast<float>(q01));
                         a = std::trunc(w10 * static_cast<float>(q10) + a);
                         return static_cast<int>(w11 * static_cast<float>(q11) + a);
                     });
        return destinationHeight;
    }
    // An odd side rounds up, 5 cells giving 3, so the last output cell is centred on the last
    // source cell. 2 * y and 2 * x therefore stay inside the source, and only the neighbours need
    // clamping.
    const int dw = (sourceWidth + 1) / 2, dh = (sourceHeight + 1) / 2;
    for (int y = 0; y < dh; ++y) {
        const int cy = 2 * y, up = std::max(cy - 1, 0), down = std::min(cy + 1, sourceHeight - 1);
        for (int x = 0; x < dw; ++x) {
            const int cx = 2 * x, left = std::max(cx - 1, 0), right = std::min(cx + 1, sourceWidth - 1);
            const int label = src.label(cy, cx), M = src.value(cy, cx);
            auto q = [&](int yy, int xx) { return src.label(yy, xx) == label ? src.value(yy, xx) : M; };
            const int E = q(up, cx) + q(down, cx) + q(cy, left) + q(cy, right);
            const int D = q(up, left) + q(up, right) + q(down, left) + q(down, right);
            // The weights 4, 2 and 1 add up to 16. The largest sum is 16 * 255 = 4080, which gives
            // 255, so no clamp is needed. A sum of 24 gives 1 and 25 gives 2.
            const int S = 4 * M + 2 * E + D;
            // A remainder of exactly 8 rounds down.
            put(destination, dw, y, x, (S >> 4) + ((S & 15) > 8 ? 1 : 0), label);
        }
    }
    return dh;
}

int upsample_map_one_level(int mode, int sourceWidth, int sourceHeight, int destinationWidth,
                           int destinationHeight, int wrap, const uint8_t *source, uint8_t *destination) {
    if (sourceWidth < 1 || sourceHeight < 1) return 0;
    const MapView src{sourceWidth, sourceHeight, source};
    if (mode == 0) {
        if (destinationWidth < 1 || destinationHeight < 1) return 0;
        bilinearStep(src, destinationWidth, destinationHeight, destination,
                     [](float w00, float w01, float w10, float w11, int q00, int q01, int q10, int q11) {
                         // One truncation, at the very end. The lower pair and the upper pair are
                         // added separately, and regrouping the float sums could change the last
                         // bit and with it a level.
                         return static_cast<int>((w10 * static_cast<float>(q10) + w11 * static_cast<float>(q11)) +
                                                 (w00 * static_cast<float>(q00) + w01 * static_cast<float>(q01)));
                     });
        return destinationHeight;
    }
    const int dw = 2 * sourceWidth, dh = 2 * sourceHeight;
    for (int y = 0; y < dh; ++y) {
        const int ry = y / 2;
        // Rows repeat at the top and bottom edges whatever wrap says; wrap joins only the left and
        // right edges.
        const int above = ry > 0 ? ry - 1 : ry, below = ry < sourceHeight - 1 ? ry + 1 : ry;
        for (int x = 0; x < dw; ++x) {
            const int rx = x / 2;
            int left = rx - 1, right = rx + 1;
            // With wrap and 4 columns, the left neighbour of column 0 is column 3 and the right
            // neighbour of column 3 is column 0.
            if (left < 0) left = wrap ? sourceWidth - 1 : rx;
            if (right > sourceWidth - 1) right = wrap ? 0 : rx;
            const int label = src.label(ry, rx), M = src.value(ry, rx);
            auto q = [&](int yy, int xx) { return src.label(yy, xx) == label ? src.value(yy, xx) : M; };
            float v;
            // Even outputs sit on a source cell, odd ones halfway to the next. In each of the four
            // cases the weights add up to 1 (here 0.5626 + 4 * 0.09375 + 4 * 0.0156), so a uniform
            // map keeps its value. Narrowing to float before the truncation hides tiny double
            // errors that would otherwise cost a level.
            if ((y & 1) == 0 && (x & 1) == 0) {
                v = static_cast<float>(0.5626 * M + 0.09375 * (q(ry, left) + q(ry, right) + q(above, rx) + q(below, rx)) +
                                       0.0156 * (q(above, left) + q(above, right) + q(below, left) + q(below, right)));
            } else if ((y & 1) == 0) {
                v = static_cast<float>(0.375 * (M + q(ry, right)) +
                                       0.0625 * (q(above, rx) + q(above, right) + q(below, rx) + q(below, right)));
            } else if ((x & 1) == 0) {
                v = static_cast<float>(0.375 * (M + q(below, rx)) +
                                       0.0625 * (q(ry, left) + q(ry, right) + q(below, left) + q(below, right)));
            } else {
                v = 0.25f * static_cast<float>(M + q(ry, right) + q(below, rx) + q(below, right));
            }
            put(destination, dw, y, x, std::min(255, std::max(0, static_cast<int>(v))), label);
        }
    }
    return dh;
}

// Both sides must grow or both must shrink; equal or mixed sizes return 0 and leave the
// destination as it was. Returns destinationHeight on success and -4 when a size limit or an
// allocation fails.
int rescale_adjustment_map(int sourceWidth, int sourceHeight, int destinationWidth, int destinationHeight, int wrap,
                           const uint8_t *source, uint8_t *destination) {
    const bool enlarge = destinationWidth > sourceWidth && destinationHeight > sourceHeight;
    const bool reduce = destinationWidth < sourceWidth && destinationHeight < sourceHeight;
    if (!enlarge && !reduce) return 0;
    if (sourceWidth < 1 || sourceHeight < 1 || destinationWidth < 1 || destinationHeight < 1) return 0;
    const float ratio = enlarge ? static_cast<float>(destinationWidth) / static_cast<float>(sourceWidth)
                                : static_cast<float>(sourceWidth) / static_cast<float>(destinationWidth);
    // p is the whole part of log2 of the width ratio; heights do not influence it. 100 to 450
    // columns is 4.5, so p = 2. Rounding to float first makes a ratio of 8 give 3 even if the
    // double product falls just short.
    const int p = static_cast<int>(static_cast<float>(std::log(static_cast<double>(ratio)) * 1.4426950408889634));

    if (p == 0) {
        if (enlarge)
            return upsample_map_one_level(0, sourceWidth, sourceHeight, destinationWidth, destinationHeight, wrap,
                                          source, destination);
        return downsample_map_one_level(0, sourceWidth, sourceHeight, destinationWidth, destinationHeight, source,
                                        destination);
    }

    // Each step reads the previous step's map; two scratch maps alternate.
    uint8_t *scratch[2] = {nullptr, nullptr};
    auto release = [&] {
        std::free(scratch[0]);
        std::free(scratch[1]);
    };
    // Frees the map of two steps ago, so k must not be the buffer that cur points to; flipping k
    // after each step ensures that. After a failure the slot is null and release can still run.
    auto allocate = [&](int k, int w, int h) {
        const int64_t bytes = cellBytes(w, h);
        if (w < 1 || h < 1 || bytes > (int64_t(1) << 40)) return false;
        std::free(scratch[k]);
        scratch[k] = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(bytes), 1));
        return scratch[k] != nullptr;
    };

    if (reduce) {
        if (p > 30) return -4;
        // The first step goes to the destination size times 2^p, so that p exact halvings end on
        // the destination size. From 1000 to 300 columns, p = 1: bilinear to 600, then halved to
        // 300.
        const int64_t iw = static_cast<int64_t>(destinationWidth) << p, ih = static_cast<int64_t>(destinationHeight) << p;
        if (iw > 1 << 30 || ih > 1 << 30) return -4;
        int w = static_cast<int>(iw), h = static_cast<int>(ih);
        const uint8_t *cur = source;
        int k = 0;
        // If the source already has that size, the bilinear step is skipped and the halvings read
        // the caller's map directly.
        if (w != sourceWidth || h != sourceHeight) {
            if (!allocate(k, w, h)) {
                release();
                return -4;
            }
            downsample_map_one_level(0, sourceWidth, sourceHeight, w, h, source, scratch[k]);
            cur = scratch[k];
            k ^= 1;
        }
        for (int step = 0; step < p; ++step) {
            const int nw = (w + 1) / 2, nh = (h + 1) / 2;
            if (!allocate(k, nw, nh)) {
                release();
                return -4;
            }
            downsample_map_one_level(1, w, h, nw, nh, cur, scratch[k]);
            cur = scratch[k];
            k ^= 1;
            w = nw;
            h = nh;
        }
        std::memcpy(destination, cur, static_cast<size_t>(cellBytes(w, h)));
        release();
        return destinationHeight;
    }

    int w = sourceWidth, h = sourceHeight, k = 0;
    const uint8_t *cur = source;
    for (int step = 0; step < p; ++step) {
        // The side limits are tested in 64 bits before allocate is reached, so 2 * w and 2 * h are
        // not computed as int when they would be too large.
        if (static_cast<int64_t>(w) * 2 > 1 << 30 || static_cast<int64_t>(h) * 2 > 1 << 30 || !allocate(k, 2 * w, 2 * h)) {
            release();
            return -4;
        }
        upsample_map_one_level(1, w, h, 2 * w, 2 * h, wrap, cur, scratch[k]);
        cur = scratch[k];
        k ^= 1;
        w *= 2;
        h *= 2;
    }
    // 100 to 400 columns is finished after two doublings and is only copied if the height fits
    // too; 100 to 450 reaches 400 and takes a bilinear step for the rest. cur points into a
    // scratch map here, so release has to wait until after this.
    if (w == destinationWidth && h == destinationHeight)
        std::memcpy(destination, cur, static_cast<size_t>(cellBytes(w, h)));
    else
        upsample_map_one_level(0, w, h, destinationWidth, destinationHeight, wrap, cur, destination);
    release();
    return destinationHeight;
}
