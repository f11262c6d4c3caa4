// Interest points of an 8-bit grey window (extrema of a box-filter
// determinant of the Hessian at three filter sizes) and their 64-float
// upright Haar-wavelet descriptors; the small dense solver they share with
// the affine model.
#pragma once
#include <cstdint>
#include <vector>

#include "base/checked_alloc.h"

// Packed interleaved image (rows of width x spp samples, starting `offset`
// samples into src) to width x height grey bytes:
// (54 s[0] + 183 s[(spp-1)/2] + 19 s[spp-1]) >> 8, high bytes of 16-bit
// samples. Returns height; 0 (nothing written) for other depths or height < 1.
int greyscale(int width, int height, int samplesPerPixel, int bitsPerSample, int64_t offset, const void *src,
              uint8_t *dst);

// Sum of the grey values of the inclusive box [x1, x2] x [y1, y2] around the
// pixel at linear index centre, from four reads of the integral image.
int bmsubcalc(int x1, int y1, int x2, int y2, int64_t centre, int stride, const int32_t *integral);

// Finds at most limit + 1 interest points of the grey window; writes their
// positions (whole pixels), scale codes and 64-float descriptors. Returns the
// count, or -4 when memory runs out.
int bmdetect(int width, int height, int limit, const uint8_t *grey, int32_t *x, int32_t *y, int32_t *scaleCode,
             float *descriptors);

// Working memory of bmdetect, reusable from window to window. A caller that
// detects on several threads allocates one per thread up front, on its own
// thread, so that the memory goes back to the system when it is released
// rather than staying with the workers' allocator arenas.
struct detectWorkspace {
    ZeroedArray<uint32_t> integral;  // integral image of the window
    std::vector<float> ring;         // three rows of each of the three response maps
    std::vector<int32_t> scratch;    // box sums of one row
    std::vector<uint8_t> row;        // one grey row, for bmdetectRows
    // Room for windows up to width x height. Throws std::bad_alloc.
    void reserve(int width, int height);
};

// bmdetect in the workspace, which must hold the window (reserve); -4 when
// it does not.
int bmdetect(int width, int height, int limit, const uint8_t *grey, int32_t *x, int32_t *y, int32_t *scaleCode,
             float *descriptors, detectWorkspace &work);

// bmdetect over a window whose grey rows greyRow writes one at a time
// (row r, width bytes, into dst), so that no grey copy of the window is held.
int bmdetectRows(int width, int height, int limit, void (*greyRow)(void *context, int r, uint8_t *dst), void *context,
                 int32_t *x, int32_t *y, int32_t *scaleCode, float *descriptors, detectWorkspace &work);

// Gives each scale code the sign of the Laplacian at its point and writes
// the unit-length descriptors of the first count points.
void bmdescriptor(int count, int width, const int32_t *x, const int32_t *y, int32_t *scaleCode, const int32_t *integral,
                  float *descriptors);

// Solves the n x n system A x = b (A row-major) by elimination with partial
// pivoting; A and b are overwritten. 1 when solved, -1 on a zero pivot.
int gauss_elim(int n, double *A, double *b, double *x);
