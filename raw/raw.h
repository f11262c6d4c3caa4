// Public interface of the raw camera input subsystem: identification of a
// camera raw file and its development into 16-bit (or 8-bit preview) RGB.
//
// Records (owned by the caller):
//   imageInfos  72 ints, zero-filled by the caller;
//   colorDesc   12 floats: [0] selects the output colour space on entry
//               (0 sRGB, 1 Adobe RGB, 2 ProPhoto RGB), and receives the
//               RGB-to-XYZ matrix [0..8] and white point [9..11];
//   rawParam    4 ints: quality mode (0 auto, 30 fixed brightness, 2
//               preview, 10 bilinear, 12 AHD, 22 half size), output colour
//               space (0, 1, 2), white balance (0 camera, -1 automatic,
//               1..50000 kelvin), highlight recovery flag.
#pragma once
#include <cstdint>

// Status of raw_convert2 for a file whose raw pixel data are damaged
// (LibRaw's own code for data errors).
constexpr int kRawDataDamaged = -100008;

// Identifies the file with the program's own identifier (16), or through
// LibRaw when it does not recognise it; -1 when the file cannot be opened,
// -4 when memory runs out, LibRaw's negative codes otherwise.
int get_raw_info(const char *path, float *colorDesc, int *imageInfos);

// Develops the file into out: 16-bit samples, 3 per pixel, rows at the
// row length chosen from minRowLength (-4: padded to 4 samples), or for
// quality mode 2 with imageInfos[2], [3] > 0 an 8-bit preview of that size.
// workers: threads that copy the developed rows out (the result does not
// depend on it). bgr writes blue, green, red; curveFlag passes samples
// through the tone curve, a 2.2 power up to the development's white point,
// which is also copied into curveOut (65536 entries) when given.
// out must hold at least max(6 * [0] * [1], 8 * [4] * [5]) bytes of the
// imageInfos that get_raw_info filled. Returns the number of rows written,
// or a negative status (LibRaw's codes, -4 for memory); a file whose raw
// pixel data the decoder found damaged gives kRawDataDamaged.
int raw_convert2(int workers, const char *path, const int *rawParam, int *imageInfos, int minRowLength, int bgr,
                 int curveFlag, uint16_t *curveOut, void *out);
// raw_convert2 without a curve output; for ".dng" paths every failure is -1.
int raw_convert(int workers, const char *path, const int *rawParam, int *imageInfos, int minRowLength, int bgr,
                int curveFlag, void *out);

// The linear light of every 16-bit sample that went through a tone table
// of the developer (65536 entries, rising, as raw_convert2 hands out):
// response[v] is the developed linear value, divided by 65536, whose table
// entry is v; values the table never produces are interpolated, and the
// top entry, which every value beyond the curve's white point reaches,
// takes the white point. Lets a merge turn developed samples back into
// light exactly, toe and white point included.
void raw_tone_response(const uint16_t *table, float *response);
