// Library-only entry points of the image files and metadata subsystem: the
// operations it offers that no run of the program calls (readers and writers
// kept beside the ones a run uses, viewer and preview helpers, small file and
// value helpers). They stay built and tested; conventions as in
// imageio/imageio.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "base/records.h"

// ==== Display bitmaps for an interactive viewer ====
//
// Display bitmaps for an interactive viewer: a view of a given size, scrolled
// to an offset and zoomed by a factor, filled from an 8- or 16-bit interleaved
// image or from planar RGBE rows, optionally through an ICC transform from the
// image's profile to the display's (Little CMS 2), and bottom-up bitmaps made
// or updated row by row.
//
// A display bitmap has 8-bit samples, 3 bytes per pixel, rows bmRowBytes
// apart, row 0 first. Bitmap pixel (u, v) of a view at offset (x, y) and zoom
// z shows image position ((x + u) / z, (y + v) / z); the covered size is
// min(view width, image width * z - x) by min(view height, image height * z -
// y) (float, truncated), further limited to what a bitmap row holds. What the
// image does not cover shows the background byte DISPLAY_BACKGROUND. Negative
// offsets count as 0. Image row lengths are in samples.
//
// Pixels are carried as the image holds them: the viewer hands its images in
// blue-green-red order (as the BGR readers deliver them), and the ICC
// transform works on 8-bit BGR pixels. An image of one or two samples per
// pixel shows its first sample as grey; of three or more, its first three.
//
// HDR exposure rule: a pixel of planar RGBE rows with exponent E != 0 shows
// each channel as mantissa * table[E] * (exposure > 0 ? 128 / exposure : 1),
// clamped to 0..255 and truncated, written B, G, R; E = 0 shows black.
//
// Product table: 65536 bytes, T[value * 256 + weight]; a blend of a and b at
// weight f (0..255, the fraction times 255, truncated) is
// min(255, T[a * 256 + 255 - f] + T[b * 256 + f]). T[a * 256 + f] = a * f / 255
// gives a linear blend.
//
// The ICC transform (from the profile bytes to the display profile file,
// relative colorimetric, 8-bit BGR) runs only when the profile bytes are given
// with a length above 0, the display profile path is not empty and the
// samples per pixel are 3; each attempt prints "In profile auth for" on
// standard output. A profile or transform that cannot be made leaves the
// pixels as copied. Every 8-bit scaled copy prints
// "bm=<bitmap row length>,bf=<image row length>,spp=<samples>" on standard
// output.

constexpr unsigned char DISPLAY_BACKGROUND = 196;

// Logging hook of the viewer functions; prints nothing.
void printfj(const char *text);

// Fills height * rowLength bytes with the background.
void clearBitmap(int height, int rowLength, unsigned char *bitmap);

// Transforms rowCount rows of pixelsPerRow 8-bit BGR pixels, rows rowBytes
// apart, from `in` to `out` (the same rows for an in-place transform) when the
// transform conditions hold. Returns 1.
int transformThruColorProfile(int pixelsPerRow, int rowCount, int spp, int rowBytes, unsigned char *out,
                              const unsigned char *in, const unsigned char *profile, int profileLength,
                              const char *displayProfile);

// Unscaled copies (zoom 1). Each first fills vh * bmRowBytes bytes with the
// background, then copies min(vh, ih - y) rows of min(vw, iw - x) pixels.
// The 8-bit copy returns the offset of the copied region in the image in
// samples (y * imgRowLength + x * spp), the 16-bit copy in bytes.
int64_t copyBitmapParts8Bits(int vw, int vh, int iw, int ih, int x, int y, int bmRowBytes, int imgRowLength, int spp,
                             unsigned char *bitmap, const unsigned char *image);
int64_t copyBitmapParts16Bits(int vw, int vh, int iw, int ih, int x, int y, int bmRowBytes, int imgRowLength, int spp,
                              unsigned char *bitmap, const unsigned short *image);
// The 16-bit copy when bits / 8 is 2, else the 8-bit one.
int64_t copyBitmapParts(int vw, int vh, int iw, int ih, int x, int y, int bmRowBytes, int imgRowLength, int spp,
                        int bits, unsigned char *bitmap, const void *image);
// copyBitmapParts, then the ICC transform of the covered rows in place.
// Returns 1.
int copyBitmapPartsColorManaged(int vw, int vh, int iw, int ih, int x, int y, int bmRowBytes, int imgRowLength, int spp,
                                int bits, unsigned char *bitmap, const void *image, const unsigned char *profile,
                                int profileLength, const char *displayProfile);
// Planar RGBE image through the HDR exposure rule. Returns 1.
int copyBitmapPartsHdr(int vw, int vh, int iw, int ih, int x, int y, float exposure, int bmRowBytes, int unused,
                       unsigned char *bitmap, const unsigned char *rgbe, const float *table);

// Scaled (bilinear) copies. Each writes every pixel of its vw x vh view:
// covered pixels from the image, the others the background. All return 1.
//
// The reference: double-precision weights, the next row and column as
// neighbours (the last ones at the image's edge). 8-bit, 3 samples.
int copyScaledBitmapFromBufferUnOptimized(int vw, int vh, int iw, int ih, int x, int y, float zoom, int bmRowBytes,
                                          int imgRowLength, unsigned char *bitmap, const unsigned char *image);
// The reference's arithmetic with the zoom's reciprocal computed once.
int copyScaledBitmapFromBufferSlightlyOptimized(int vw, int vh, int iw, int ih, int x, int y, float zoom,
                                                int bmRowBytes, int imgRowLength, unsigned char *bitmap,
                                                const unsigned char *image);
// Integer weights f = truncate(fraction * 255) and 255 - f, each product
// shifted right by 8, along the row and then between the rows.
int copyScaledBitmapFromBufferTest(int vw, int vh, int iw, int ih, int x, int y, float zoom, int bmRowBytes,
                                   int imgRowLength, unsigned char *bitmap, const unsigned char *image);
// Blends through the product table.
int copyScaledBitmapFromBufferTest2(int vw, int vh, int iw, int ih, int x, int y, float zoom, int bmRowBytes,
                                    int imgRowLength, unsigned char *bitmap, const unsigned char *image,
                                    const unsigned char *product);
// Product-table blends of 8-bit images of any sample count.
int copyScaledBitmapFromBuffer8bits(int vw, int vh, int iw, int ih, int x, int y, float zoom, int bmRowBytes,
                                    int imgRowLength, int spp, unsigned char *bitmap, const unsigned char *image,
                                    const unsigned char *product);
// The same on the high bytes of 16-bit samples.
int copyScaledBitmapFromBuffer16bits(int vw, int vh, int iw, int ih, int x, int y, float zoom, int bmRowBytes,
                                     int imgRowLength, int spp, unsigned char *bitmap, const unsigned short *image,
                                     const unsigned char *product);
// The 16-bit copy when bits / 8 is 2, else the 8-bit one.
int copyScaledBitmapFromBuffer(int vw, int vh, int iw, int ih, int x, int y, float zoom, int bmRowBytes,
                               int imgRowLength, int spp, int bits, unsigned char *bitmap, const void *image,
                               const unsigned char *product);
// Scaled copy, then the ICC transform of the covered rows in place.
int copyScaledBitmapFromBufferColorManaged(int vw, int vh, int iw, int ih, int x, int y, float zoom, int bmRowBytes,
                                           int imgRowLength, int spp, int bits, unsigned char *bitmap,
                                           const void *image, const unsigned char *product,
                                           const unsigned char *profile, int profileLength, const char *displayProfile);
// Planar RGBE image: each neighbour through the HDR exposure rule, then the
// product-table blends.
int copyScaledBitmapFromBufferHdr(int vw, int vh, int iw, int ih, int x, int y, float zoom, float exposure,
                                  int bmRowBytes, unsigned char *bitmap, const unsigned char *rgbe, const float *table,
                                  const unsigned char *product);

// Moves the view from (prevX, prevY) to (newX, newY), keeping what stays
// visible: at zoom 1 an unscaled copy; a pure vertical scroll by less than the
// view height moves the kept rows and renders only the new ones; a pure
// horizontal scroll by less than the view width moves the kept columns and
// renders only the new ones; anything else renders the whole view. Rendering
// is HDR when hdrTable is given, else colour-managed. Returns 1.
int copyScaledBitmapFromBufferOptimized(int vw, int vh, int iw, int ih, int bmRowBytes, int imgRowLength, float zoom,
                                        float exposure, int spp, int bits, int prevX, int prevY, int newX, int newY,
                                        unsigned char *bitmap, const void *image, const unsigned char *product,
                                        const float *hdrTable, const unsigned char *profile, int profileLength,
                                        const char *displayProfile);

// Whole image at zoom 1 into a bottom-up bitmap (rows reversed). Returns the
// number of row pairs swapped (height / 2); -4 when the scratch row cannot be
// allocated.
int createDibDrawableBitmap(int width, int height, int imgRowLength, int bmRowBytes, int spp, int bits, float exposure,
                            const unsigned char *product, const float *hdrTable, const unsigned char *profile,
                            int profileLength, const char *displayProfile, const void *image, unsigned char *bitmap);

// Copies rowCount rows of pixelCount pixels (spp samples, 16-bit samples as
// they are) from image position (x, y) into a bottom-up bitmap of H rows:
// image row y to bitmap row H - 1 - y at column x, each following image row
// one bitmap row earlier. With the transform conditions each bitmap row
// receives the transformed image row instead (8- or 16-bit BGR). Rows and
// columns outside the bitmap or the image row are left out. Returns rowCount;
// 0 when it is not positive; -1 for bits other than 8 and 16.
int updateDibDrawableBitmap(int unused, int H, int imgRowLength, int bmRowBytes, int spp, int bits, int x,
                            int pixelCount, int y, int rowCount, const unsigned char *profile, int profileLength,
                            const char *displayProfile, const void *image, unsigned char *bitmap);

// ==== HDR statistics and previews ====
//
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

// ==== LDR previews ====
//
// Histograms, channel swaps, nearest-neighbour zooms and crops of interleaved
// 8- and 16-bit images, for showing them on screen.
//
// Images are addressed by width, height, a row length in samples and a sample
// step (samples per pixel); a row length shorter than width * step counts as
// width * step. Zooms read and write the samples 0, (step - 1) / 2 and
// step - 1 of a pixel; crops, resizes and histograms read the samples 0, 1
// and 2, an image of fewer than three samples per pixel reading as grey
// (sample 0 three times).
// 16-bit samples are in host order. Sizes are computed in 64 bits.

// Adds sample 2, sample 1 and sample 0 of every pixel into h0, h1 and h2 (256 bins each, not cleared; 16-bit samples by their high
// byte). Returns height; 0 for bits other than 8 and 16.
int histcolors(int width, int height, int rowLength, int step, int bits, const void *src, int *h0, int *h1, int *h2);

// Adds bin (19 s0 + 183 s1 + 54 s2) >> 8 of every pixel into histogram (256
// ints, not cleared; 16-bit samples by their high bytes). Returns height; 0
// for bits other than 8 and 16.
int histlum(int width, int height, int rowLength, int step, int bits, const void *src, int *histogram);

// Adds bin d >> 15, d = 19 s0 + 183 s1 + 54 s2, of every 16-bit pixel into
// histogram (512 ints, not cleared); out[0] and out[1] receive the smallest
// and largest d >> 8 (65535 and 0 when nothing was counted). Returns height.
int hist16(int width, int height, int rowLength, int step, const unsigned short *src, float *out, int *histogram);

// Swaps samples 0 and 2 of every pixel in place (nothing to swap when step is
// below 3). Returns height; 0 for bits other than 8 and 16.
int bgr2rgb(int width, int height, int rowLength, int step, int bits, void *image);

// Nearest-neighbour zoom into an 8-bit destination of dstWidth x dstHeight
// pixels of `step` bytes, rows dstRowBytes apart: destination pixel (i, j)
// takes source row min(truncate(i * factor), srcHeight - 1) and column
// min(truncate(j * factor), srcRowLength / step - 1). 8-bit sources with
// matrix[0] > 0 go through the colour matrix (entries in ten-thousandths,
// results clamped to 0..255); 16-bit sources keep their high bytes. Returns
// dstHeight; 0 for bits other than 8 and 16; -1 for a geometry that does not
// fit (step below 1, a destination row shorter than dstWidth * step, a source
// row shorter than one pixel, a factor that is negative or not finite).
int zoom_cm(int unused, int srcHeight, int srcRowLength, int dstWidth, int dstHeight, int dstRowBytes, float factor,
            int step, int bits, const float *matrix, const void *src, unsigned char *dst);

// zoom_cm without the colour matrix.
int zoom2(int unused, int srcHeight, int srcRowLength, int dstWidth, int dstHeight, int dstRowBytes, float factor,
          int step, int bits, const void *src, unsigned char *dst);

// Nearest-neighbour resize of an 8-bit image: destination row i takes source
// row coupeh(srcHeight - 1, srcHeight / dstHeight * i) and column j source
// column truncate(srcWidth / dstWidth * j) (float arithmetic); the three
// samples move. Row lengths in samples. Returns dstHeight (0 when a size is
// not positive).
int retaille(int srcWidth, int srcHeight, int srcRowLength, int dstWidth, int dstHeight, int dstRowLength, int step,
             const unsigned char *src, unsigned char *dst);

// Copies the crop of cw x ch pixels at (max(0, x), max(0, y)) into rows of
// dstRowLength samples, three samples per pixel. A crop past the right edge of
// the source row (srcRowLength / step pixels) is moved left into it; columns
// beyond a narrower image are left as they were. The rows must lie in the
// image. Returns ch; 0 for bits other than 8 and 16 or an empty crop.
int crop_ldr(int bits, int srcRowLength, int cw, int ch, int dstRowLength, int step, int x, int y, const void *src,
             void *dst);

// ==== Preview extraction ====
//
// Buffer utilities for previews: byte copies between slots of a buffer, row
// loading with 16-to-8-bit reduction, and the extraction of a reduced preview
// (the image halved a whole number of times) and of a crop from one image or
// a stack of images.
//
// Interleaved images have `spp` samples per pixel and rows of a row length in
// samples; bit depth 1 is a packed bit plane (most significant bit first, rows
// of width bits with no gap, bits OR-ed into a destination the caller has
// cleared); bit depth 32 is planar RGBE rows. The preview and crop functions
// move the samples 0, (spp - 1) / 2 and spp - 1 of a pixel. 16-bit samples
// are in host order. Sizes and offsets are 64-bit.

// Copies count bytes from src + srcOffset to dst + dstOffset (the two may
// overlap). Returns 1.
int copybufat(void *dst, int64_t dstOffset, const void *src, int64_t srcOffset, int64_t count);

// Copies the slotSize bytes of slot `slot` of src to dst. Returns 1.
int extractbuf(int64_t slot, int64_t slotSize, const void *src, void *dst);

// Copies slotSize bytes of src into slot `slot` of dst. Returns 1.
int loadbuf(int64_t slot, int64_t slotSize, const void *src, void *dst);

// Copies rowCount rows of width * spp * bits / 8 bytes from src (rows
// srcRowLength samples apart) into dst, packed, starting at image index
// `image` (image * rowBytes * rowCount bytes in). Returns rowCount.
int loadrows(int image, int width, int rowCount, int srcRowLength, int spp, int bits, const void *src, void *dst);

// As loadrows for 16-bit samples, keeping the high byte of each into an 8-bit
// destination. Returns rowCount.
int load16to8(int image, int width, int rowCount, int srcRowLength, int spp, const unsigned short *src,
              unsigned char *dst);

// Takes every step-th pixel of every step-th row, step = 2^k with the image
// halved k times (rounding up) to the preview size. bits 1, 8, 16 (with
// to8 set: high bytes into an 8-bit destination) or 32. Destination rows of
// previewWidth pixels (spp samples each, 4 planes for bits 32, bits for
// bits 1). Returns previewHeight; -1 when a size is 4 or less or the source
// row is shorter than width * spp; -5 when the preview size is not the image
// halved a whole number of times; 0 for other bits.
int extract_basepreview(int bits, int width, int height, int spp, int srcRowLength, int previewWidth, int previewHeight,
                        int to8, const void *src, int unused, void *dst);

// Copies the crop of cw x ch pixels at (x, y) into a packed destination. One
// image (count 1): bits 1, 8, 16 or 32. A stack (count 2 or more, images of
// srcRowLength * height samples back to back): each image's crop follows the
// previous one, 8-bit as it is and 16-bit by its high bytes. A crop that
// passes the right or bottom edge is moved back into the image. Returns ch
// (one image) or y + ch (a stack, y after that move); -1 when a size is below
// 5 or the source row is shorter than width * spp; -2 when x or y is negative
// or outside the image, or the crop is larger than the image; 0 for other
// bits.
int extract_crop(int count, int width, int height, int spp, int srcRowLength, int bits, int cw, int ch, int x, int y,
                 const void *src, void *dst);

// ==== Panoramic remap ====
//
// Remapping of a mirror-ball (light probe) photograph into a
// latitude-longitude panorama of twice its width and the same height.
//
// Modes: 0 nearest, 1 bilinear, 2 four-by-four cubic; any other mode writes
// nothing. Free functions on caller buffers; sizes are computed in 64 bits.

// Interleaved 8- or 16-bit ball of W x H pixels (rows srcRowLength samples
// apart) into a panorama of 2W x H pixels (rows dstRowLength samples apart;
// the gap after each row is left as it was). The samples 0, (spp - 1) / 2 and
// spp - 1 are written, clamped to the sample range and truncated. Returns H,
// or 0 when H < 1; other bit depths write nothing.
int remap_ldr(int mode, int bits, int W, int H, int srcRowLength, int dstRowLength, int spp, const void *src,
              void *dst);

// Planar RGBE ball of W x H pixels into a panorama of planar RGBE rows of 2W
// pixels, re-encoded from values 256 times the file scale (the frexp exponent
// plus 120 as exponent byte). The cubic mode holds each channel to the range
// of the 16 pixels it mixes. Returns H, or 0 when H < 1.
int remap_hdr(int mode, int W, int H, const unsigned char *src, unsigned char *dst);

// ==== File helpers ====
//
// Whole-buffer dumps, file and folder wrappers and small value helpers.

// Creates or truncates the file and writes length bytes. Returns the length
// (INT_MAX for dumps longer than that), -1 when the file cannot be created,
// a write falls short or the data cannot be flushed to it.
int save_buffer(const char *path, const void *data, size_t length);

// Reads the first length bytes of the file into dst. Returns 1 and sets
// *count to length; -1 when the file cannot be opened or is shorter (*count
// is then left as it was).
int load_buffer(const char *path, void *dst, size_t length, size_t *count);

// Removes the file: 0, or -1 on failure.
int bm_deletef(const char *path);

// 0 when the path exists, -1 otherwise.
int bm_checkfolder(const char *path);

// Changes the working directory to parent (the change stays in effect) and
// creates the folder name there with permissions 0777 less the umask.
// Returns 0, or -1 from the failing call.
int bm_makefolder(const char *parent, const char *name);

// Size of a BMP file: size[0] width, size[1] height, size[2] 3 for 24-bit or
// 1 for 8-bit images. Returns 8; -1 cannot open or read, -2 not a BMP file,
// -3 another bit count.
int bmbmp_dim(const char *path, int *size);

// Adjusts a target pixel count until the bin of the histogram (256 ints at
// histograms + index * 256) at which the running sum exceeds it lies in
// 15 .. 235: -5 % when no bin reaches it or the bin is above 235, +5 % when
// the bin is 14 or below. Gives up after 40 adjustments and returns the
// count reached.
int verifPercentile(const int *histograms, int index, int target);

// round((percent / 100)^exponent * 1000), a fraction above 0.5 rounding up.
int clipvar(int percent, double exponent);
int fclipvar(float percent, double exponent);

// ==== JPEG readers beside the flat one ====

// As BMreadjpgflat, with the first and third samples of each colour pixel
// exchanged and rows stride bytes apart when stride exceeds the row length.
int BMreadjpg4dib(const char *path, int stride, unsigned char *dest);

// Decodes a JPEG image held in memory. mode 1: header only (width, height
// and components are stored, the height returned); mode 2: decode and trim
// dark bands at the top and bottom; other modes: decode. With a stride
// (pointer not null, value above 0) rows are stride bytes apart and each
// pixel has its first and last samples exchanged. Returns the destination
// bytes written; -3 on a library error (including data that end early), -4
// when the row buffer cannot be allocated or the image is too large.
// Uses process-wide state: single-threaded use only.
int bmread_jpg_thumbnail(const unsigned char *data, int length, int mode, int *width, int *height, int *components,
                         const int *stride, unsigned char *dest);

// ==== TIFF: padded reader, older libtiff writers, byte readers ====

// As BMreadtifflat, samples in blue-green-red order, destination rows
// `strideSamples` samples apart.
int BMreadtif4dib(const char *path, int dir, int width, int height, int strideSamples, int sppOut, int bits,
                  void *dest);

// Older libtiff writers. BMwritetif reads saveInfos [0..6]; returns the height
// (0 when it is 0 or less), -1 when the file cannot be created.
int BMwritetif(int mode, const char *path, const int *saveInfos, int rowLength, const unsigned char *iccProfile,
               const void *pixels);
// Returns the rows written, 0 for a mode/bits combination it does not write,
// -1 when the file cannot be created.
int BMsavetif(int mode, const char *path, int width, int height, int rowLength, int spp, int bits, const void *pixels);

// Current local time as "%s (%z)" in a static buffer overwritten by each call.
char *iMakeString(int unused);

// Next 2 or 4 bytes of `f`, little-endian when `order` is 0x4949, else big-endian.
int fget2(FILE *f, int order);
uint32_t fget4(FILE *f, int order);

// ==== Float TIFF writer ====

// Self-contained little-endian float RGB TIFF of planar RGBE rows. Returns
// height, or -2 when the file cannot be created or a write fails.
int fp_save(const char *path, int width, int height, int normalise, const unsigned char *src);

// ==== Radiance readers beside the whole-file one ====

// bm_io_read_rgbe with size[0] as width and size[1] as height.
int decomp2(const char *path, int *size, unsigned char *dst);

// Nearest-neighbour preview of a Radiance file into planar RGBE rows of
// previewWidth x previewHeight. Returns height + 1 when every preview row was
// filled, else height (0 when height < 1); -1 open/EOF/short read,
// -200 size mismatch, -4 memory, -201, -202, -203 as the reader.
int bm_io_read_preview_rgbe(int width, int height, int previewWidth, int previewHeight, const char *path,
                            unsigned char *dst);

// ==== Small numeric and byte helpers ====

// x truncated toward zero, plus 1 when the remaining fraction is above 0.5.
int arrondi(float x);
// The smaller of a and b.
int plafond(int a, int b);
// x truncated when below limit (as floats), else limit (also for NaN).
int coupeh(int limit, float x);
// Limits to 0..255.
int lim8(int v);
int lim8int(int v);
// Limits to 0..65535.
int lim16(int64_t v);
// 255 when x >= 255, 0 when x is not above 0 (or NaN), else x truncated.
unsigned char lim8f(float x);
// Next 4 (8) bytes of the file as a big-endian signed number; bytes past the
// end of the file read as 0.
int fget4m(FILE *f);
int64_t fget8m(FILE *f);
// RGBE scale table: entry e = 2^(e - 136). Returns 256.
int exp_lut_old(float *table);
// from16to8 into dst instead of in place.
int from16to8copy(int unused1, int rows, int unused2, int rowBytes, const unsigned char *src, unsigned char *dst);

// ==== Metadata reading: the reader's record and its extra operations ====

// The reader's working record, filled by getExifData and converted into
// metadataBuf/gpsBuf by metadataBufFromExifInfo.
struct exifInfo {
    int descriptionFlag;  // 2 when time and ISO came from an image description
    float exposureTime;   // seconds
    float fNumber;
    int iso;
    float focalLength;             // millimetres
    int focalLength35mm;           // millimetres
    float focalPlaneXResolution;   // pixels per unit
    int focalPlaneResolutionUnit;  // EXIF unit code
    char model[64];
    char captureDate[20];  // YYYY:MM:DD HH:MM:SS
    int thumbnailWidth;    // from a Photoshop thumbnail resource
    int thumbnailHeight;
    int thumbnailRowBytes;
    int thumbnailLength;  // bytes
    int thumbnailOffset;  // absolute byte position in the file
    int orientation;      // EXIF code
    int iptcLength;
    int iptcOffset;
    char latitudeRef;
    int latitude[6];  // three rationals: degrees, minutes, seconds
    char longitudeRef;
    int longitude[6];
    char altitudeRef;  // 0 above, 1 below sea level
    int altitude[2];
    int timeStamp[6];    // hours, minutes, seconds
    char dateStamp[11];  // YYYY:MM:DD
    int xmpLength;
    int xmpOffset;
    char lensName[64];
};

// The larger form of the record: 256 bytes follow xmpOffset, the first 64 of
// them being the lens name.
struct exifInfoExt {
    exifInfo info;
    char extension[192];
};
static_assert(sizeof(exifInfoExt) == sizeof(exifInfo) + 192, "exifInfoExt layout");

void init_exifInfoExt(exifInfoExt *info);
int metadataBufFromExifInfoExt(const exifInfoExt *info, int *metadataBuf, int *gpsBuf);

// Exposure data written into an image-description text.
int parse_image_description(FILE *file, int length, exifInfo *info);

// Little-endian TIFF helpers.
int get_tif_tag(FILE *file, int tag, int *count, int *value);
int update_tif_profile(int length, const unsigned char *profile, const char *path);
// seconds = reference - time of the "YYYY:MM:DD HH:MM:SS" text (local time).
int time_from_datetime(const char *text, time_t reference, float *seconds);

// ==== Metadata tool: thumbnail, flash queries, the older copy procedure ====

// Tag lists of the older copy procedure.
extern const char *const imageTags2Preserve[15];
extern const char *const gpsTags2Preserve[9];
extern const char *const photoTags2Preserve[29];

// Writes the embedded thumbnail of srcPath into thumbPath (created or
// truncated). Returns 1 when the wait status is 0, 253 or -3, else minus its
// absolute value (-1 when the tool or the file cannot be started or opened).
int readThumbnailIntoFile(const char *srcPath, const char *thumbPath, const char *toolPath);

// Flash value of srcPath (numeric), -1 when the tool reports none, -2 with
// "Failed to run exiftool!" on standard error when it cannot be started.
int getFlashValue(const char *srcPath, const char *toolPath);

// Flash and ExposureMode of srcPath (each -1 when not reported). Returns 0,
// -1 when neither was reported, -2 when the tool cannot be started.
int getExposureAndFlashValue(const char *srcPath, const char *toolPath, int *flash, int *exposureMode);

// Older copy through a line-oriented metadata utility: lists the source's
// tags into listPath, writes the "set" commands of the preserved tags into
// cmdPath and applies them to dstPath (then inserts the thumbnail when
// insertThumbnail is set). Returns 0 or minus the absolute status of the
// first failing run.
int old_exiv2WrapperCopyMetadata(const char *srcPath, const char *dstPath, const char *toolPath, const char *cmdPath,
                                 const char *listPath, const char *software, int insertThumbnail);

// 1 when tag equals one of the first count entries of list, else 0.
int shouldCopyTag(const char *tag, const char *const *list, int count);

// True when c is not white space.
bool notspace(char c);

// ==== Settings packets: extraction, preset files, extra blocks ====

// Reads `length` bytes at `offset` of a file into `buffer` (which holds
// length + 1 bytes, the last one 0) and returns their method query. -1 when the
// file cannot be opened, is empty or cannot be measured; 0 when the file is not
// longer than `length` or the offset cannot be reached.
int extract_xmp(const char *path, int length, int offset, char *buffer);

// Saves a preset file: -2 unless code is 1..15, -1 when the file cannot be
// created, -3 when the write fails, 1 on success.
int write_xmp(const char *path, int code, const tmParam *settings);

// n = 0: length of the bare settings block of `code`. n >= 1: inserts that
// block, numbered n, after the rdf:RDF opening tag of the packet in `packet`
// (room for packetLen + blockLen bytes); returns blockLen. Errors: -34, -130
// for short packets, -packetLen without the wrapper, -1 when fewer than 3
// bytes follow the insertion point, -4 no memory, -2 for a code outside 1..15,
// a record number above 99 or a blockLen that is not the block's length.
int insert_xmp(int n, int code, const tmParam *settings, int packetLen, int blockLen, char *packet);

// Number of our settings-namespace declarations in a packet of `length` bytes
// (text length plus one, last byte 0, else -3).
int bmsettings_occurences_in_xmp(int length, const char *text);
