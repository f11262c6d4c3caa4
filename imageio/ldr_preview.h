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
#pragma once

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
