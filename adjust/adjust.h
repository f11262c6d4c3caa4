// Public interface of the noise reduction and finishing adjustments subsystem.
#pragma once
#include <cstdint>

// Pending: the colour and statistics helpers below are declared here with
// their owners' signatures until their own topic headers land.

// RGBE exponent table: table[e] = 2^(e - 128 + bias). Returns 256.
int exp_lut(float *table, int bias);

// White point (X, 1, Z) of a daylight colour temperature in kelvin.
void kelvin2XYZ(int kelvin, float *xyz);

// Conversions on channels normalised to 0..1, hue as a fraction of a turn.
int rgb2hsv_norm(const float *rgb, float *hsv);
int hsv2rgb_norm(const float *hsv, float *rgb);
int rgb2hsl_norm(const float *rgb, float *hsl);
int hsl2rgb_norm(const float *hsl, float *rgb);

// Log-luminance statistics of an HDR image (min, max, mean, 50 %, 99.5 % and
// 33.3 % points of the natural-log luminance). Returns height, or -4.
int logMinMaxMoy(int width, int height, const float *expTable, const void *pixels, float *stats);

// 1: global colour change, 2: band changes only, 0: neutral record.
int has_color_param(int method, const float *record);

// Per-hue colour table and band brightness curve of one record. Returns 1
// when the brightness curve was built, 0 when not, -4 out of memory.
int getColorAdjustmentLUTs(int method, const float *record, int n, int bands, float *saturation,
                           float *temperature, float *brightness, float *hueTable,
                           float *brightnessCurve);
