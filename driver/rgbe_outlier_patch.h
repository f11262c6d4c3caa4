// Final patch of a Radiance file merged strip by strip.
#pragma once

// Reads the Radiance file into out (height * 4 * width bytes) and replaces
// every saturated pixel (exponent 255) by a grey pixel of the largest of the
// n strip maxima and every black one (exponent 0) by a grey pixel of the
// smallest of the n strip minima. Returns height (0 for height <= 0), or the
// reader's negative status with the buffer left unpatched.
int replaceOutliersWithMinMax(int n, const float *mins, const float *maxs, const char *path, int width, int height,
                              unsigned char *out);
