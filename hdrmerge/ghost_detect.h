// Automatic ghost detection (bm_ghost_detect, declared in
// hdrmerge/hdrmerge.h) and the small routines of the ghost-removal module:
// 2:1 EXPAND of an 8-bit plane and planar-RGBE pixel conversions.
#pragma once
#include <cstdint>

#include "hdrmerge/hdrmerge.h"

// 2:1 EXPAND of an 8-bit one-channel plane of srcWidth x srcHeight
// (ceil(width / 2) x ceil(height / 2)) into width x height; rows are clamped,
// columns clamped or, with wrap, wrapped. Returns height.
int deghost22b(int width, int height, int srcWidth, int srcHeight, int wrap, const unsigned char *src,
               unsigned char *dst);

// Planar RGBE pixel (red at x, green at x + gOffset, blue at x + bOffset,
// exponent at x + eOffset of row) to three floats: mantissa x expTable[E],
// or 0 when E is 0.
void pix32to96(const unsigned char *row, const float *expTable, int64_t gOffset, int64_t bOffset, int64_t eOffset,
               int64_t x, float *rgb);

// Three floats to a planar RGBE pixel. Returns the stored exponent byte, or 0
// when it stores the all-zero (largest value <= 1e-32) or all-255 (largest
// value >= 999999999) pixel.
int pix96to32(const float *rgb, int gOffset, int bOffset, int eOffset, int x, unsigned char *row);

// Calls callback(&flag, args...) with a cleared int flag and returns 1 when
// the flag is still 0 afterwards, else 0; returns 1 for a null callback.
template <typename Callback, typename... Args>
int invoke_with_cancel_flag(Callback callback, Args... args) {
    if (!callback) return 1;
    int flag = 0;
    callback(&flag, args...);
    return flag == 0 ? 1 : 0;
}
