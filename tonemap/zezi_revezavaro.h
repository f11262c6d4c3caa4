// Zezi Revezavaro: a global per-pixel tone operator for the merged HDR image.
// Its entry, tm_simple, is declared in tonemap/tonemap.h; this header holds
// the prepared records and the band bodies.
#pragma once
#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "base/base.h"
#include "tonemap/tonemap.h"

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
void tm_simple_threaded(tmSimpleBand *band);
