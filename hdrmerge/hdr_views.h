// 8-bit views of planar RGBE rows: every pixel becomes B, G, R bytes, black
// for an exponent byte of 0, otherwise each channel
// (int) min(255, max(0, 256 * (k * table[E] * mantissa)^g)). table is the
// caller's 256-entry decoding table (2^(E - 136)).
#pragma once

// k = 0.6004653, g = 0.45; destination rows of 3 * width bytes followed by
// rowPad skipped bytes (none when negative). Returns height.
int applyGammaToHDR(int width, int height, const float *table, int rowPad, const unsigned char *rgbe,
                    unsigned char *out);

// k = exposure, g = 1 / 2.2; packed destination rows. Returns height.
int getTonemappedRep(int width, int height, const float *table, const unsigned char *rgbe, unsigned char *out,
                     float exposure);

// k = scale, g = exponent; destination rows dstStride bytes apart. Returns
// height; -1 when dstStride is shorter than a row of 3 * width bytes.
int generateOriginalFromHDR(int width, int height, int dstStride, int unused1, const float *table,
                            const unsigned char *rgbe, float exponent, float unused2, float scale, unsigned char *out);
