// Public interface of the tone-mapping operators: the method defaults, the
// preparation of an 8/16-bit source for the operators, and the four
// operators themselves (Zezi Revezavaro, Zivevur Ezudiver, Deriduri
// Zererariv, Doze Dozozara).
//
// Every operator is a free function on caller-owned buffers that returns
// an int status (negative = failure). The image is described by a dimParam
// and the run by an optimParam, both by value; a method's settings are its
// tmParam record (60 floats), the first of 1 +
// settings[method_setting::variantCount] records of which only the first
// acts without a recordMap (two bytes per pixel choosing an extra record;
// the program passes none). Sources are planar RGBE rows
// (four planes of width bytes per row: red, green and blue mantissas, then
// the exponents) or interleaved 8/16-bit samples, as dim.bitsIn says.
// Results are 8- or 16-bit, interleaved unless dim.outLayout is 3. A null
// progress callback reports nothing.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/base.h"

// ---- Method defaults ----

// Zeroes all 60 settings, then writes the defaults of the method code.
// flag > 0 selects the softer strength of method 1. Returns 0 (-1 when the
// record pointer is null).
int tmparam_default(int method, int flag, tmParam *s);

// ---- Input preparation ----

// Response curve of n entries: lut[i] = (i / (n-1))^g * (n-1), g = 1 when
// linear > 0, else 2.2; lut[0] = lut[1]. Returns n (1 when n < 2).
int camcurve(int linear, int n, float *lut);

// Converts an interleaved 8- or 16-bit image (rowSamples samples per row,
// host-order 16-bit samples) through lut into planar RGBE rows. Pixels of
// luma at most 4 are black; pixels of luma at least 254 become grey pixels of
// the image's largest luminance. Returns the height (0 for no rows).
int convert_to_rgbe(int bits, int width, int height, int spp, int rowSamples, int bgr, const float *lut,
                    const void *src, unsigned char *dst);

// ---- Zezi Revezavaro (method 2): a global per-pixel operator ----

// Maps planar RGBE rows (or, with dim.inKind 10, interleaved float RGB) to an
// 8- or 16-bit result. settings: the first tmParam record (60 floats),
// followed by settings[method_setting::variantCount] extra records read
// only with a recordMap (two bytes per pixel, may be null). lumStats: the six log-luminance statistics
// of logMinMaxMoy. expTable: 256 entries, entry e = 2^(e - 136). The caller
// zeroes the output beforehand; columns outside the split-preview span are
// not written. Neither the settings nor the input are written.
// Returns >= 0 on success (the rows rendered by the serial body, or the last
// band's rows with band threads), -5 when the statistics' maximum is not
// above their minimum, -4 out of memory, -2 when a band thread cannot start.
int tm_simple(const float *settings, const uint8_t *recordMap, const float *lumStats, const float *expTable,
              const void *input, void *output, dimParam dim, int workers);

// ---- Zivevur Ezudiver (method 1): gradient-domain tone mapping ----

// Plans the work buffer: out[0] = bytes of region A, out[1] = element
// count of the solver pyramid, *total = the whole buffer. Either pointer
// may be null. Returns the pyramid level count (>= 1).
int mem4enhancer(int inType, const float *s, int64_t *out, int64_t *total, dimParam d);

// The operator. On success the result (interleaved unless outLayout is 3)
// is at the start of work and the image height is returned; pass mode 9
// returns the reduced level count. Negative codes: -4, -10, -11, -12,
// -150, -151, -201, -202, -304, -305, -400, a reader code - 100, or a
// stage's code. Messages of file failures go to standard output.
int bm_tm_enhancer(int inType, const float *s, const uint8_t *recordMap, float *lumStats, const float *expLut,
                   const float *lut, dimParam d, optimParam o, progressCb cb, const void *src, void *work);

// ---- Deriduri Zererariv (method 3): a local pyramid operator ----

// Number of elements of the operator's pyramid: pyram_len2 or the sum of the
// level sizes (levels 0 .. L + 1), whichever is larger.
uint64_t deriduri_zererariv_pyramid_length(int width, int height);

// The operator. record is the first settings record; the run writes [5],
// [7], [10], [11] and [18] back into it. pyramid (may be null) receives the
// final luminance map, from which a later call with reuse set renders at
// once. output holds at least 4 x width x height bytes plus workAreaBytes.
// Returns the rows rendered (> 0), -4 out of memory, or the code of the
// acquisition or scaling step that failed.
int bm_tm_optimizer(progressCb callback, tmParam *record, const uint8_t *recordMap, int reuse, float *pyramid,
                    const void *source, dimParam dim, optimParam opt, size_t workAreaBytes, void *output);

// ---- Doze Dozozara (method 4): the tone-mapping engine's render ----

// colorSpace is handed to the engine (0 sRGB, 1 Adobe RGB, 2 ProPhoto RGB);
// s is the method's settings record (first of 1 +
// s[method_setting::variantCount] records); cache, when given, holds rowOut
// x height bytes of an 8-bit result (s[method_setting::reuseMode] 1: reuse
// it, 2: fill it). src is 8/16-bit interleaved or planar RGBE rows (d.bitsIn).
// A large image first has its statistics measured on a reduced copy.
// Returns 1, 9 after a statistics-only run (pass mode 9), or the engine's
// negative status.
int bm_tm_balancer(int colorSpace, float *s, const uint8_t *recordMap, uint8_t *cache, const void *src, void *out,
                   dimParam d, optimParam o);
