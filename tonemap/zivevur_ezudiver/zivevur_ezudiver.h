// Zivevur Ezudiver: gradient-domain tone mapping of an HDR image.
//
// Stage 1 turns the image into log luminance, builds a pyramid of it,
// attenuates the large gradients of every level and forms the divergence of
// the attenuated field (the right-hand side of a Poisson equation). Stage 2
// solves that equation, by conjugate gradients on a cascade of levels
// ("Slider" smoothing mode) or by multigrid V-cycles of red-black relaxation
// ("Light" mode), and exponentiates the solution. Stage 3 maps every pixel
// of the input through the solved luminance to the 8- or 16-bit result.
// bm_tm_enhancer drives the three stages inside one caller-supplied work
// buffer sized by mem4enhancer, in memory or with its large arrays in six
// temporary files. Those two, which the driver calls, are declared in
// tonemap/tonemap.h; this header holds the stages and their kernels.
//
// All functions return int status codes (negative = failure). Messages of
// file failures go to standard output.
#pragma once
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/base.h"
#include "tonemap/tonemap.h"

// ---- Log luminance and its statistics ----

// Counter of adjust_percentile evaluations; reset by each percentile step,
// so one stage 1 runs at a time in a process.
extern int GlobalCntAdjust;

// Log luminance of an image in memory into out (paddedWidth x paddedHeight
// floats). kind 0: planar RGBE rows; 1: interleaved 16-bit; 2: interleaved
// 8-bit (samples through lut); negative: prepared by the caller (returns 1).
// Writes stats[0] geometric mean, [1] brightest / mean, [2] darkest.
// Returns the rows written; -1 for a side below 10; 0 for a kind above 2.
int calc_tm0(int kind, int spp, int width, int rowSamples, int height, int paddedWidth, int paddedHeight,
             float *stats, const float *expLut, const float *lut, const void *image, float *out);
// The same with the logarithms taken on threads workers (same result).
int calc_tm0_threads(int kind, int spp, int width, int rowSamples, int height, int paddedWidth, int paddedHeight,
                     float *stats, const float *expLut, const float *lut, const void *image, float *out,
                     int threads);

// Out-of-core log luminance: the Radiance file at sourcePath is read into
// work, staged in stagingPath and converted row by row in place (work holds
// 4 x width x height bytes). Returns height, or -1 (size, open), -2 (short
// staging write or read), -3 (kind above 0), -4 (memory) or the reader's
// negative code.
int calc_tm0s(int kind, int width, int height, float *stats, const float *expLut, const char *sourcePath,
              const char *stagingPath, float *work);

// Moves the fraction *p until its bin lies between 25 % and 90 % of the
// bins (at most 40 moves counted through GlobalCntAdjust). Returns the bin
// of the final fraction, which is left in *p.
int adjust_percentile(uint64_t n, int bins, const int *histogram, float *p);

// Statistics entries 3 to 6 from level 0 of the log-luminance pyramid
// (width x height values): the adjusted median, its two halves and the
// white-clip point. Returns 0; -4 when the histogram cannot be allocated;
// -5 when the luminance range is not valid (no finite positive range).
// threads > 1 fills the histogram in row bands.
int enhancerPercentiles(int width, int height, const float *level0, float whiteClip, float *stats, int threads);

// ---- Stage 1: gradient attenuation and right-hand side ----

// Record of one attenuation worker.
struct tm1bParam {
    int width;
    int rows;        // the level's height
    int64_t offset;  // first element of the level
    float *data;
    float alpha;
    float power;
    float b;
    int index;  // band index
    int count;  // band count
    int result;
};

// Stage 1. levels: the driver's level count (>= 1). kind: 0 RGBE, 1 16-bit,
// 2 8-bit, negative for a caller-prepared log luminance in field. On
// success field holds the right-hand sides (Slider: levels 0 ..
// max(levels - 2, 0) of the stage-1 pyramid; Light: level 0) and stats the
// seven statistics. Returns >= 0, or a negative code.
int calc_tm1(int kind, const float *s, int levels, float *stats, const float *expLut, const float *lut, dimParam d,
             optimParam o, progressCb cb, void *work, float *field);
int calc_tm1new(int kind, const float *s, int levels, float *stats, const float *expLut, const float *lut,
                dimParam d, optimParam o, progressCb cb, void *work, float *field);
int calc_tm1old(int kind, const float *s, float *stats, const float *expLut, const float *lut, progressCb cb,
                dimParam d, optimParam o, void *work, float *field);

// Turns rows x width magnitudes at data[offset] into attenuation factors in
// place. Returns rows (0 when rows <= 0).
int tm1b(int width, int rows, int64_t offset, float *data, float alpha, float power, float b);
// Band body: tm1b over band `index` of `count` of a tm1bParam record.
void tm1b_threaded(tm1bParam *param);

// ---- Solver kernels ----

// out = L in (solver Laplacian, Neumann border, or with wrap the 360-degree
// neighbours). threads < 2: serial.
void tm20m(int threads, int width, int height, int wrap, const float *in, float *out);
// Rows 1 .. height - 2 of L in.
void tm20mi(int threads, int width, int height, int wrap, const float *in, float *out);
// Serial body: rows 1 .. rows - 2 of the window whose first element is start.
void tm20mi_orig(int width, int rows, int wrap, int64_t start, const float *in, float *out);
// v = L v in place with a three-row copy. Returns >= 0; -4 without memory.
int tm20m_streaming(int width, int height, int wrap, float *v);
// *out = a . b in single precision.
void tm20d(int threads, int64_t n, const float *a, const float *b, float *out);
void tm20d_orig(int64_t n, const float *a, const float *b, float *out);
// out = b * s + a (out may be a or b).
void tm20a(int threads, int64_t n, const float *a, const float *b, float *out, float s);
void tm20a_orig(int64_t n, const float *a, const float *b, float *out, float s);
// n floats at float offset: 4 on success, -20 seek, -22 short write / -21 short read.
int write_strip(FILE *stream, int64_t offset, int64_t n, const float *data);
int read_strip(FILE *stream, int64_t offset, int64_t n, float *data);

// ---- Stage 2, Slider mode: conjugate gradients on a cascade ----

// Solves L x = b on one level. mode < 1: in memory (b is overwritten); 1:
// out of core in two pieces; >= 2: out of core in one piece. Returns the
// iterations done, or -4, -20, -21, -22.
int tm20(int width, int height, int maxIterations, int wrap, int threads, int mode, float tolerance,
         progressCb cb, const char *inPath, const char *xPath, const char *pPath, const char *rPath,
         const char *tPath, size_t inOffset, float *b, float *x);
// The cascade over K levels (K >= 1); data holds the right-hand-side
// pyramid and receives exp of the level-0 solution. Returns 1, or -1, -2,
// -4 or a level's code.
int calc_tm2new2(int K, const float *s, progressCb cb, float *data, dimParam d, optimParam o);

// ---- Stage 2, Light mode: multigrid relaxation ----

// Progress start and step of the relaxation sweeps, set by calc_tm2old.
extern float _progressInit;
extern float _progressIncrement;

int blur0(int threads, int width, int height, int sweeps, int wrap, progressCb cb, float s, size_t offset, float *x,
          int fromFile, FILE *stream, const float *b);
int blur1(int width, int height, int sweeps, int wrap, progressCb cb, size_t offset, float s, float *x, int fromFile,
          FILE *stream, const float *b);
int blur2(int threads, int width, int height, int sweeps, int wrap, progressCb cb, float s, size_t offset, float *x,
          const float *b);
void blur2i(int threads, int parity, int width, int height, int wrap, size_t offset, float s, float *x,
            const float *b);
void blur2i_orig(int parity, int width, int rows, int wrap, size_t start, float *x, float s, const float *b);

// Multigrid solve of L x = b. Returns height on success, -2 for levels < 1,
// -4 without memory, or the code of a failed file step or sweep.
int calc_tm2old(int coarsestWidth, int coarsestHeight, size_t total, size_t rhsOffset, int levels, const float *s,
                dimParam d, optimParam o, FILE *stream, progressCb cb, float *data);

// ---- Stage 3: final mapping ----

// Cubic a3 x^3 + a2 x^2 + a1 x + a0 through (x0, y0) with slope 0 there
// and through (x1, y1); all zero when the points give no cubic.
void coeffPoly3(float *a3, float *a2, float *a1, float *a0, float x0, float y0, float x1, float y1);

// Normalises the solved luminance between the black and white points of
// its histogram. Returns height, -4 or -5.
int tm30(const float *s, const float *stats, float *lum, dimParam d);

// Maps rows of input through the solved luminance. flags, curves: one int
// per record; rgbTables: 3 x 4096 floats per record; brightTables: 4096
// floats per record. Returns the rows, or -1, -4, -312 out of core.
int tm31(int inType, const float *s, const uint8_t *recordMap, const float *stats, const float *expLut,
         const float *lut, dimParam d, optimParam o, progressCb cb, const void *input, float *lum, void *output,
         const int *flags, const int *curves, const float *rgbTables, const float *brightTables);

// Band record of a mapping thread.
struct tm3Band {
    int inType;
    const float *s;
    const uint8_t *recordMap;
    const float *stats;
    const float *expLut;
    const float *lut;
    dimParam d;
    optimParam o;
    progressCb cb;
    const void *input;
    float *lum;
    void *output;
    const int *flags;
    const int *curves;
    const float *rgbTables;
    const float *brightTables;
    int result;
};
void tm3_threaded(tm3Band *band);

// Stage 3. keep: copy the normalised luminance into keepBuffer (N floats).
// Returns the rows mapped, or a negative code.
int calc_tm3(int inType, const float *s, const uint8_t *recordMap, const float *stats, const float *expLut,
             const float *lut, dimParam d, optimParam o, progressCb cb, int keep, float *keepBuffer,
             const void *input, float *lum, void *output);

// ---- Driver ----

// Expands the coarse level into the next finer one. Returns the fine height.
int tm1_init(int fineWidth, int fineHeight, int coarseWidth, int coarseHeight, int wrap, const float *coarse,
             float *fine);

// The settings record of one method made safe to use: NaN and infinite
// entries take the method's defaults, entries that become counts, indexes
// or fractions are clamped to their ranges. records = 1 + extra records.
void sanitizeEnhancerSettings(float *s, int records);
