// 32-bit float and 16-bit half TIFF: the program's own directory walk and
// sample reader (to planar RGBE rows), and the conversions back to floats.
// The entry points are declared in imageio/imageio.h; these are the sample
// conversions they share.
#pragma once
#include <cstdint>
#include <cstdio>

#include "imageio/imageio.h"

// IEEE 754 single to half (round to nearest even; zero and NaN give 0).
uint16_t floatToHalf(float value);
// IEEE 754 half to single.
float halfToFloat(uint16_t half);
// Two bytes of `f` in little-endian order as a half.
float readHalfFloat(FILE *f);
// Four bytes of `f` as a float, little-endian when `order` is 0x4949 ("II"),
// else big-endian.
float readfloat(int order, FILE *f);
