/*
 * Fills the crop frame by walking over the output pixels, carrying each one back into the exposure
 * and blending the four samples around the point it lands on. Below two threads the entry points
 * call the row worker directly; otherwise runBands gives each thread its own record, from which
 * the thread cuts a band of rows before calling the same worker. The worker picks the sample type
 * from the bit depth and the row loop from the sample count. The bands write disjoint output rows
 * and only read the exposure, so they need no locking.
 */
#include "registration/warping.h"

#include <algorithm>
#include <cmath>

#include "base/threading.h"
#include "registration/transform.h"

namespace {

// Declared without a body, so a sample type other than the two specialised below does not compile.
template <typename T>
struct SampleTraits;
template <>
struct SampleTraits<uint8_t> {
    static constexpr float kMax = 255.0f;
    // Clamps before the cast, since converting an out-of-range float to an integer is undefined,
    // then rounds to nearest: 99.5 gives 100.
    static uint8_t convert(float v) {
        v = std::min(std::max(v, 0.0f), 255.0f);
        return static_cast<uint8_t>(v + 0.5f);
    }
};
template <>
struct SampleTraits<uint16_t> {
    static constexpr float kMax = 65535.0f;
    // Clamps in the same way but drops the fraction: 99.9 gives 99.
    static uint16_t convert(float v) {
        v = std::min(std::max(v, 0.0f), 65535.0f);
        return static_cast<uint16_t>(v);
    }
};

// SPP > 0: the sample count known at compile time; 0: a.samplesPerPixel.
template <typename T, int SPP>
void warpRows(const warpArgs &a) {
    const int spp = SPP > 0 ? SPP : a.samplesPerPixel;
    const T *src = static_cast<const T *>(a.bracket) + a.sourceOffset;
    T *out = static_cast<T *>(a.output);
    // Perspective records are eight floats long and found through order; affine ones are six
    // floats long and found by index itself.
    const float *t = a.perspective ? a.transforms + 8 * static_cast<int64_t>(a.order[a.index])
                                   : a.transforms + 6 * static_cast<int64_t>(a.index);
    const float maxX = static_cast<float>(a.W - 1), maxY = static_cast<float>(a.H - 1);
    const T white = static_cast<T>(SampleTraits<T>::kMax);
    for (int r = a.firstRow; r < a.endRow; ++r) {
        // Row firstRow lands at the very start of output, so a caller that splits the rows must
        // advance output to its own band.
        T *o = out + static_cast<int64_t>(r - a.firstRow) * a.outWidth * spp;
        const float Y = static_cast<float>(r - a.offsetY);
        for (int c = 0; c < a.outWidth; ++c, o += spp) {
            const float X = static_cast<float>(c - a.offsetX);
            float x, y;
            warpSourcePosition(t, a.perspective, X, Y, &x, &y);
            // A position just before the first column or row truncates to 0
            // and is extrapolated (the conversion clamps it). The +1
            // neighbour is clamped, so an identity copies the exposure
            // unchanged.
            if (!warpReaches(x, y, maxX, maxY)) {
                for (int s = 0; s < spp; ++s) o[s] = white;
                continue;
            }
            const int ix = static_cast<int>(x), iy = static_cast<int>(y);
            const float fx = x - static_cast<float>(ix), fy = y - static_cast<float>(iy);
            // On the last column ix + 1 would read past the row. There x equals maxX, so fx is 0
            // and repeating the column changes nothing.
            const int ix1 = ix + 1 < a.W ? ix + 1 : ix;
            const int iy1 = iy + 1 < a.H ? iy + 1 : iy;
            const T *p00 = src + static_cast<int64_t>(iy) * a.rowStride + static_cast<int64_t>(ix) * spp;
            const T *p10 = src + static_cast<int64_t>(iy) * a.rowStride + static_cast<int64_t>(ix1) * spp;
            const T *p01 = src + static_cast<int64_t>(iy1) * a.rowStride + static_cast<int64_t>(ix) * spp;
            const T *p11 = src + static_cast<int64_t>(iy1) * a.rowStride + static_cast<int64_t>(ix1) * spp;
            // Before the first column the weights leave 0..1: x = -0.5 gives fx = -0.5 and gx =
            // 1.5, so samples 10 and 40 yield 15 - 20 = -5, which convert raises to 0.
            const float gx = 1.0f - fx, gy = 1.0f - fy;
            for (int s = 0; s < spp; ++s) {
                const float v = (static_cast<float>(p00[s]) * gx + static_cast<float>(p10[s]) * fx) * gy +
                                static_cast<float>(p01[s]) * gx * fy + static_cast<float>(p11[s]) * fx * fy;
                o[s] = SampleTraits<T>::convert(v);
            }
        }
    }
}

template <typename T>
void warpTyped(const warpArgs &a) {
    // Gives the usual sample counts a constant loop bound; other counts read it from the
    // arguments.
    switch (a.samplesPerPixel) {
        case 3:
            warpRows<T, 3>(a);
            break;
        case 4:
            warpRows<T, 4>(a);
            break;
        case 1:
            warpRows<T, 1>(a);
            break;
        default:
            warpRows<T, 0>(a);
            break;
    }
}

// Band k of t over R rows: R / t rows each, the last band to R.
void band(int R, int t, int k, int *first, int *end) {
    // The last band takes the remainder: 10 rows on 4 threads give 0-2, 2-4, 4-6 and 6-10. With
    // fewer rows than threads h is 0 and the last band does all the work.
    const int h = R / t;
    *first = k * h;
    *end = k == t - 1 ? R : (k + 1) * h;
}

}  // namespace

int align_with_transf_orig(const warpArgs &a) {
    if (a.bitsPerSample != 8 && a.bitsPerSample != 16) return 0;
    if (a.endRow <= a.firstRow) return a.firstRow;
    if (a.bitsPerSample == 8)
        warpTyped<uint8_t>(a);
    else
        warpTyped<uint16_t>(a);
    return a.endRow;
}

void align_with_transf_threaded(warpThreadRecord *rec) {
    int first, end;
    // endRow is still the total row count here; it becomes the end of the band only in the copy
    // below.
    band(rec->args.endRow, rec->threadCount, rec->threadIndex, &first, &end);
    warpArgs a = rec->args;
    a.firstRow = first;
    a.endRow = end;
    // output is untyped, so the step to the band's first row is counted in bytes.
    const int bytes = a.bitsPerSample == 16 ? 2 : 1;
    a.output = static_cast<uint8_t *>(rec->args.output) +
               static_cast<int64_t>(first) * a.outWidth * a.samplesPerPixel * bytes;
    rec->result = align_with_transf_orig(a);
}

namespace {
// Runs the bands of `threads` workers over rows [0, R) of a.output; bands
// whose thread does not start are produced by the calling thread.
int runBands(int threads, const warpArgs &a, int R) {
    // Fixed table on the stack, so callers must limit threads to kMaxWarpThreads first, and the
    // workers must be done before this function returns.
    warpThreadRecord recs[kMaxWarpThreads];
    for (int k = 0; k < threads; ++k) {
        recs[k].args = a;
        recs[k].args.firstRow = 0;
        recs[k].args.endRow = R;
        recs[k].threadIndex = k;
        recs[k].threadCount = threads;
        recs[k].result = 0;
    }
    row_bands::runOnThreads(threads, [&](int k) { align_with_transf_threaded(&recs[k]); },
                            row_bands::Unstarted::RunAtOnce);
    // The last band ends at R, so its result is R, as from a single worker, or 0 for a refused
    // depth.
    return recs[threads - 1].result;
}
}  // namespace

int align_with_transf(int threads, const warpArgs &a) {
    if (threads < 2) return align_with_transf_orig(a);
    threads = std::min(threads, kMaxWarpThreads);
    return runBands(threads, a, a.endRow - a.firstRow);
}

int warpExposure(int threads, const warpArgs &a, int outputRows) {
    // Works on a copy whose range is set to the whole frame, whatever rows the caller's arguments
    // named.
    warpArgs all = a;
    all.firstRow = 0;
    all.endRow = outputRows;
    if (threads < 2) return align_with_transf_orig(all);
    threads = std::min(threads, kMaxWarpThreads);
    return runBands(threads, all, outputRows);
}
