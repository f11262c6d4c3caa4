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
#pragma once
#include <cstdint>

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
