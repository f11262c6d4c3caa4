// Resampling of an exposure into the common crop frame by inverse mapping:
// every output pixel is placed in the reference frame, carried into the
// exposure by its transform and interpolated bilinearly there; positions
// outside the exposure become white.
#pragma once
#include <cstdint>

#include "registration/transform.h"

// Largest number of warping threads (the size of the thread tables).
constexpr int kMaxWarpThreads = 32;

// Arguments of one warp, shared by the row worker and the per-thread record.
struct warpArgs {
    int W, H;              // source exposure size
    int rowStride;         // samples per source row
    int outWidth;          // width of the crop frame
    int firstRow, endRow;  // output rows [firstRow, endRow); the thread record holds the total row count in endRow
    int samplesPerPixel;
    int bitsPerSample;     // 8 or 16
    int offsetX, offsetY;  // output pixel (c, r) is reference position (c - offsetX, r - offsetY)
    int perspective;       // 1: perspective form of the record of order[index]; 0: affine form of record index
    const int32_t *order;
    const float *transforms;  // six (affine) or eight (perspective) floats per exposure
    int index;
    int64_t sourceOffset;  // sample offset of the source exposure in the bracket
    const void *bracket;   // bytes for 8 bits, 16-bit samples for 16 bits
    void *output;          // where the first row of the range is written
};

// Where the warp samples the exposure for the reference position (X, Y):
// t is six affine or, with `perspective`, eight perspective floats.
inline void warpSourcePosition(const float *t, int perspective, float X, float Y, float *x, float *y) {
    if (perspective) {
        applyPerspectF(t, X, Y, x, y);
    } else {
        *x = t[0] * X + t[1] * Y + t[2];
        *y = t[3] * X + t[4] * Y + t[5];
    }
}

// Whether the warp reaches a source position of an exposure whose last
// column and row are maxX and maxY: -1 < x <= maxX and -1 < y <= maxY. The
// crop places the frame at whole-pixel offsets, so its first column or row
// may sample up to a pixel before the exposure's edge: such a position
// truncates to 0 and is extrapolated from the first two samples, never
// painted white. A position that is not a number is outside.
inline bool warpReaches(float x, float y, float maxX, float maxY) {
    return x > -1.0f && x <= maxX && y > -1.0f && y <= maxY;
}

// Per-thread record: the arguments (endRow = total output rows), then the
// thread's index, the thread count and the worker's result.
struct warpThreadRecord {
    warpArgs args;
    int threadIndex;
    int threadCount;
    int result;
};

// Produces output rows [firstRow, endRow). Returns endRow (firstRow for an
// empty range), or 0 without writing anything for depths other than 8 and 16.
int align_with_transf_orig(const warpArgs &a);

// Thread body: computes its band of the total rows and runs the row worker
// on it, storing the result in the record.
void align_with_transf_threaded(warpThreadRecord *record);

// Stand-alone band-threaded warp of rows [firstRow, endRow): below 2 threads
// the worker runs directly; otherwise bands as the driver makes them.
// Returns the result of the last band.
int align_with_transf(int threads, const warpArgs &a);

// Warps one exposure into `a.output` (all output rows) on up to `threads`
// band threads; a thread that cannot be started leaves the whole exposure
// to the calling thread. Returns the worker's result.
int warpExposure(int threads, const warpArgs &a, int outputRows);
