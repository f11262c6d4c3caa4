// Zezi Revezavaro: a global per-pixel tone operator for the merged HDR image.
#pragma once
#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "base/base.h"

// Maps planar RGBE rows (or, with dim.inKind 10, interleaved float RGB) to an
// 8- or 16-bit result. settings: the first tmParam record (60 floats),
// followed by settings[55] extra records read only with a recordMap (two
// bytes per pixel, may be null). lumStats: the six log-luminance statistics
// of logMinMaxMoy. expTable: 256 entries, entry e = 2^(e - 136). The caller
// zeroes the output beforehand; columns outside the split-preview span are
// not written. Neither the settings nor the input are written.
// Returns >= 0 on success (the rows rendered by the serial body, or the last
// band's rows with band threads), -5 when the statistics' maximum is not
// above their minimum, -4 out of memory, -2 when a band thread cannot start.
int tm_simple(const float *settings, const uint8_t *recordMap, const float *lumStats, const float *expTable,
              const void *input, void *output, dimParam dim, int workers);

// Derived values of one settings record.
struct tmSimpleRecord {
    float b;             // brightness factor
    float black;         // black point on the output scale
    float inv;           // 1 / (white point - black point)
    int satOn;           // saturation step active
    float satFactor;     // HSL saturation multiplier
    int tempOn;          // colour temperature step active
    float kx, kz;        // white-point factors of the temperature
    int tablesBuilt;     // hue colour table built
    int curveOn;         // band brightness curve active
    size_t tableOffset;  // first entry of the record's 4096-entry tables
};

// Everything the serial body needs, prepared once per call.
struct tmSimpleContext {
    int width, spp, bitsOut, rowOut, bgr, inKind;
    float H;      // output ceiling
    int c0, c1;   // written column span
    float f0;     // exposure scale
    float K, Am;  // adaptation weight and its median term
    double g;     // curve exponent
    const float *expTable;
    const tmSimpleRecord *records;  // the first record, then the extra ones
    int extras;                     // extra records the map may select (0: map ignored)
    const float *hueTables;         // 3 floats per entry
    const float *curves;
};

// Band record of one worker thread.
struct tmSimpleBand {
    const tmSimpleContext *ctx;
    int rows;
    const void *input;         // first row of the band
    const uint8_t *recordMap;  // first row of the band, or null
    void *output;              // first row of the band
    int outLayout;
    int result;
};

// Renders rows rows starting at the given row pointers. With outLayout 3 the
// output is three planes of width x rows samples. Returns rows (0 for none).
int tm_simple_orig(const tmSimpleContext *ctx, int rows, const void *input, const uint8_t *recordMap, void *output,
                   int outLayout);

// Thread body: tm_simple_orig on one band, result stored in the band record.
void *tm_simple_threaded(void *band);

namespace zezi_revezavaro_detail {
// Thread creation used for the bands, pthread_create unless replaced (the
// tests replace it to exercise a failure to start a thread).
typedef int (*threadStarter)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
extern threadStarter startThread;
}  // namespace zezi_revezavaro_detail
