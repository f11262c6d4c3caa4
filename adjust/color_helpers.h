// Small colour and statistics helpers shared by the tone mappers, the
// finishing adjustments, exposure fusion and the float TIFF writer.
// Their arithmetic (single or double precision, truncation) is part of the
// contract: tables and statistics built here are compared with thresholds
// elsewhere.
#pragma once
#include <cstdint>

#include "adjust/hsl_hsv.h"

// RGBE exponent table: table[e] = 2^(e - 128 + bias). Returns 256.
int exp_lut(float *table, int bias);

// White point (X, 1, Z) of a daylight colour temperature in kelvin; the
// triple is left as it was when the chromaticity y comes out 0.
void kelvin2XYZ(int kelvin, float *xyz);


// Number of elements of a whole image pyramid buffer (about 1.5 x pixels).
uint64_t pyram_len2(int width, int height);

// Bin holding the given fraction of n counted samples; bins when the
// histogram never reaches it.
int percentile(uint64_t n, int bins, const int *histogram, float fraction);

// Adds n values to a histogram of bins over [lo, hi]; -1 when lo >= hi.
int log_histo(uint64_t n, int bins, const float *values, int *histogram, float lo, float hi);

// Log-luminance statistics of an HDR image. stats[0] and stats[1] select the
// layout on entry (32/1: one float per pixel, 32/3: interleaved float RGB,
// anything else: planar RGBE rows); on return stats holds min, max, mean and
// the 50 %, 99.5 % and 33.3 % points of the natural-log luminance.
// Returns height, or -4 when memory runs out.
// workers: threads that take the logs (the statistics do not depend on it).
int logMinMaxMoy(int width, int height, const float *expTable, const void *pixels, float *stats, int workers = 1);
