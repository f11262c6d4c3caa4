// Row copying of interleaved images with bit-depth conversion and channel
// swapping, the widening of packed rows to strided rows, and the move of a
// crop of one image into a slot of a bracket buffer.
//
// 16-bit samples are in host order; 16 to 8 bits keeps the high byte, 8 to
// 16 bits shifts left by 8. Strides are in samples unless stated. Each source
// row starts one source stride after the previous one, each destination row
// one destination stride after the previous one. Sizes are 64-bit.
#pragma once
#include <cstdint>

// Copies rowBytes bytes per row; strides in bytes. Returns rows.
int copyImageRows(int rows, int rowBytes, int srcStride, int dstStride, const void *src, void *dst);

// Widens packed rows (bitsPerPixel * width / 8 bytes) to rows
// bitsPerPixel * strideWidth / 8 bytes apart, the gap after each row zeroed;
// src and dst may be the same buffer. Returns rows; 1 when the row lengths
// are equal (the rows are then copied as they are); -1 when strideWidth is
// below width.
int fillRowStride(int unused1, int rows, int unused2, int bitsPerPixel, int width, int strideWidth, const void *src,
                  void *dst);

// width * spp samples per row converted between 8 and 16 bits. Equal depths
// copy min(srcStride, dstStride) samples per row and return 0. Returns rows;
// -1 for a depth other than 8 or 16 or a stride shorter than a row.
int copyAndConvertImageRowsAndBps(int width, int rows, int srcStride, int dstStride, int spp, int srcBps, int dstBps,
                                  const void *src, void *dst);

// Without swap: equal depths (a multiple of 8) copy min(srcStride, dstStride)
// samples per row, different depths convert width * spp samples. With swap
// (spp 3): each pixel's three samples in reverse order, with the same depth
// conversions. Returns rows; -1 without writing when the depths differ and
// one is not 8 or 16, with swap for a depth other than 8 or 16 or spp other
// than 3, or for a stride shorter than a row.
int copyAndConvertImageRowsBpsAndSwap(int width, int rows, int srcStride, int dstStride, int spp, int srcBps,
                                      int dstBps, int swap, const void *src, void *dst);

// copyAndConvertImageRowsBpsAndSwap with equal depths.
int copyAndConvertImageRows(int width, int rows, int srcStride, int dstStride, int spp, int bps, int swap,
                            const void *src, void *dst);

// width * spp high bytes of 16-bit samples per row; srcStride in samples,
// dstStride in bytes. Returns rows.
int generateOriginalFrom16Bit(int width, int rows, int srcStride, int dstStride, int spp, const unsigned short *src,
                              unsigned char *dst);

// Copies rows of width pixels into image slot `slot` of a bracket buffer.
// Source depth 8 or 16: from sample `start` of the source (rows srcWidth *
// srcSpp samples apart) into packed destination rows of width * dstSpp
// samples, rows * dstSpp * width * slot samples in; samples 0, 1, 2 of a pixel
// (one sample, 0, for images of fewer than three samples per pixel); a 16-bit
// source goes to 8 bits (high bytes) when dstBps is 8, else as 16-bit
// samples. Source depth 32 (planar RGBE rows of srcWidth pixels): from
// a * slot * srcWidth bytes into the source, the first width pixels of each
// row into planar rows of width pixels at the start of dst. Pixels beyond
// srcWidth are zero. Returns 0.
int cropAndMoveImage(const void *src, void *dst, int width, int rows, int srcWidth, int a, int64_t start, int slot,
                     int srcBps, int dstBps, int srcSpp, int dstSpp);
