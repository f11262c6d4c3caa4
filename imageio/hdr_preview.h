// Statistics and on-screen renderings of 32-bit images held as planar RGBE
// rows: luminance range and log histograms, an auto-exposed 8-bit rendering of
// a viewport, a pixel probe and an exposure-scaled preview, and HDR crops.
//
// Unless a function takes a table argument, pixels are decoded here with
// t[E] = 2^(E - 128), 256 times the value of the file readers' table; every
// luminance below is on that scale. The "integer luma" of a pixel is
// ((54 R + 183 G + 19 B) >> 8) * t[E] on its mantissas.
//
// Free functions on caller buffers; they keep no state and allocate only small
// tables. Sizes are computed in 64 bits.
#pragma once
#include <cstdint>

// Number of bins of the log-luminance histogram of getHisto32/hist32info.
constexpr int HISTO32_BINS = 65536;
// Entries of the statistics record of hist32info.
constexpr int HIST32INFO_ENTRIES = 10;

// Minimum, maximum and mean of the integer luma. Mean over every pixel with
// E != 0; maximum over pixels with 51 <= E <= 199; minimum over those with
// luma above 1e-7 (starting at 1e11). Height <= 0 gives 1e11, 0, 0 and the
// result 0. Returns height.
int hdrMinMaxNew(int width, int height, const unsigned char *src, float *minimum, float *maximum, float *mean);

// stats[0] minimum, [1] maximum, [2] mean of the luma ((19 R + 183 G + 54 B)
// >> 8) * t[E]: maximum and mean over pixels with E != 0, minimum over those
// with a luma above 0 (starting at 1e11). Returns height (0 with 1e11, 0, 0
// when height <= 0).
int hdrMinMax(int width, int height, const unsigned char *src, float *stats);

// Adds every pixel with E != 0 to the log histogram (HISTO32_BINS ints, not
// cleared first): bin truncate(65535 / (ln max - ln min) * (ln luma - ln min))
// clamped to 0..65535, a luma of 0 falling into bin 0. range[0] and range[1]
// are the minimum and maximum luminance. Returns height; -1 when the range is
// empty (ln min >= ln max) or not finite, the histogram then untouched.
int getHisto32(int width, int height, const unsigned char *src, const float *range, int *histogram);

// Percentiles of a log histogram made by getHisto32 over range. stats has
// HIST32INFO_ENTRIES floats: on input [0] low and [1] high percentile, used
// when [2] is 1 (else 0.002 and 0.9995); on output [0..3] the luminances at
// 25, 50, 75 and 100 % of the log range, [4] the exponentiated mean log
// luminance, [5] the median, [6] low- and [7] high-percentile luminance,
// [8] the largest bin count stored as an int (read it back with memcpy),
// [9] = [7] / [6] (0 when [6] is not positive). Bins below a luminance of
// 1e-4 are not counted. Returns the median bin, -1 unless
// 0 < range[0] < range[1].
int hist32info(const float *range, int unused, const int *histogram, float *stats);

// Renders the viewport of vw x vh pixels centred on (cx, cy) as BGR bytes
// (rows of 3 * vw bytes) with an exposure measured on the viewport's middle
// half. table is the caller's decoding table (2^(E - 136)); the probe pixel
// (column x0 + vw/4 of the row after the measuring band) is stored into
// table[0..3] after the rendering: 0.21 R + 0.71 G + 0.07 B, R, G, B, each
// channel mantissa * 255 * table[E]. The viewport is moved to lie in the
// image; a viewport larger than the image keeps black bytes where it has no
// pixels. Returns the first row of the measuring band; -1 when bits != 32.
int hdr_display(int width, int height, int bits, int cx, int cy, int vw, int vh, float *table, const unsigned char *src,
                unsigned char *dst);

// Renders the crop (x, y, cw, ch) with the auto-exposure of hdr_display,
// measured with 0.3 R + 0.6 G + 0.1 B on the crop's middle half. Bytes R, G, B
// when rgbOrder is 0, else B, G, R; rows of 3 * cw bytes. Columns outside the
// image width stay black; the rows must lie in the image (its height is not
// passed). Returns the crop height, 0 for an empty crop.
int adjustBrightnessForCrop(int x, int y, int cw, int ch, int imageWidth, int rgbOrder, const float *table,
                            const unsigned char *src, unsigned char *dst);

// Decodes pixel (x, y) with 2^(E - 128) (E = 0 decodes like any other). *luminance =
// (54 R + 183 G + 19 B) / 256; when range > 0 the luminance and each channel
// are also mapped to (log2 v - low) / range clamped to [0, 1] into the
// normalised outputs (left as they were otherwise). Returns 1; -1 when x is
// outside the width or y is negative.
int GetHdrPixelsValuesFor(int x, int y, int width, int unused, float *luminance, float *normLuminance, float low,
                          float range, float *normR, float *normG, float *normB, const unsigned char *src);

// BGR bytes of an exposure-scaled preview: channel = truncate(t[E] * (exposure
// > 0 ? 128 / exposure : 1) * mantissa) clamped to 0..255, then through the
// gamma table g[i] = min(255, truncate(255 * (i / 255)^(1/1.8))); E = 0 gives
// black. Destination rows dstRowBytes apart. Returns height; -1 when a row
// cannot hold 3 * width bytes; -4 when the tables cannot be allocated.
int rgbe_rep(int width, int height, int dstRowBytes, const unsigned char *src, unsigned char *dst, float exposure);

// Copies the rectangle of cw x ch pixels at (max(0, x), max(0, y)) into planar
// RGBE rows of cw pixels. A rectangle past the right edge is moved left into
// the image; columns beyond a narrower image stay black. The rows must lie in
// the image. Returns ch (0 for an empty crop).
int crop_hdr(int srcWidth, int cw, int ch, int x, int y, const unsigned char *src, unsigned char *dst);
