// Automatic ghost detection and the small routines of the ghost-removal
// module: 2:1 EXPAND of an 8-bit plane and planar-RGBE pixel conversions.
#pragma once
#include <cstdint>

// Marks, in one ghostMask bit plane (one bit per pixel, most significant bit
// first, ceil(width x height / 8) bytes, zero-filled by the caller; bits are
// ORed in), the areas of the bracket where something moved between
// exposures. settings[0] is the threshold (only value read); n sources of
// width x height pixels with spp samples of bps (8 or 16) bits, packed one
// after the other in bracket; e holds one relative exposure per source and
// is overwritten with estimated exposures when evSpacing > -0.5; bgr swaps
// red and blue. Works on all the machine's cores. Returns width x height
// rounded up to a multiple of 8 (0 when width x height < 1), -2 when bps is
// neither 8 nor 16 (nothing done), -4 when memory runs out (mask untouched).
int bm_ghost_detect(const float *settings, int n, int width, int height, int spp, int bps, float evSpacing, int bgr,
                    float *e, const void *bracket, unsigned char *mask);

// The same detection on nbThreads workers (at least 1); every worker count
// gives the same bits.
int bm_ghost_detect_threads(int nbThreads, const float *settings, int n, int width, int height, int spp, int bps,
                            float evSpacing, int bgr, float *e, const void *bracket, unsigned char *mask);

// Threshold record value for a ghost strength (0 weakest, 100 strongest):
// 95 - 0.5 s from 50 on, 130 - 1.2 s from 25, else 160 - 2.4 s, truncated.
// The strength is first clamped to 0..100, so the threshold stays within
// 45..160 and the detection's final cut never marks the whole image.
int ghost_threshold_from_strength(int strength);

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
