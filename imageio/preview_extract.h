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
#pragma once
#include <cstdint>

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
