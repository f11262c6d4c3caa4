/*
 * Denoises an interleaved three-channel image of 8 or 16 bits by cutting it into overlapping tiles
 * and running a float pyramid on each. denoise2 first settles the noise parameters from an 8-bit
 * copy, then lets its threads process tiles and write their cores to the destination. A second
 * parallel stage mixes those results with the source, so it can start only when the tiles are
 * finished. Source and destination must be separate buffers: the destination may serve as scratch
 * early on, while the source is read until the end. Within a tile, levels are cleaned from fine to
 * coarse and rebuilt in the opposite order.
 */
#include "adjust/denoise_sources.h"

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "adjust/noise_passes.h"
#include "adjust/noise_profile.h"
#include "adjust/similarity_pyramid.h"
#include "adjust/tile_layout.h"
#include "base/record_fields.h"

namespace {

// Zeroes the outer ring of a w x h level, which the prediction does not
// write: what is left there from an earlier tile would otherwise reach the
// margins of the rebuilt levels.
void clearRing(int w, int h, float *level) {
    const int64_t row = static_cast<int64_t>(w) * 3;
    std::fill(level, level + row, 0.0f);
    // With a single row the first fill has already covered it; the width test below likewise skips
    // a second write to the same pixel.
    if (h > 1) std::fill(level + (h - 1) * row, level + h * row, 0.0f);
    for (int y = 1; y < h - 1; ++y) {
        float *r = level + y * row;
        r[0] = r[1] = r[2] = 0.0f;
        if (w > 1) r[row - 3] = r[row - 2] = r[row - 1] = 0.0f;
    }
}

// Placement of one tile along one axis.
struct TileAxis {
    int loadFrom;    // first source column (row) loaded
    int loaded;      // columns (rows) loaded
    int before;      // zero margin before the loaded part
    int padded;      // padded tile side
    int coreFrom;    // first source column (row) written back
    int coreSize;    // columns (rows) written back
    int coreInTile;  // position of the core in the tile
};

// Cores meet without gap or overlap, while loaded parts reach kDenoiseOverlap into their
// neighbours. Zero margins are added at the image borders, where there is no neighbour to load.
// The layout must leave the last tile at least kDenoiseOverlap long, or the tile before it would
// load past the end.
TileAxis placeTile(int t, int count, int side, int size) {
    TileAxis a{};
    if (count == 1) {
        a.loadFrom = 0;
        a.loaded = size;
    } else if (t == 0) {
        a.loadFrom = 0;
        a.loaded = side + kDenoiseOverlap;
    } else {
        a.loadFrom = t * side - kDenoiseOverlap;
        a.loaded = t == count - 1 ? size - a.loadFrom : side + 2 * kDenoiseOverlap;
    }
    a.before = t == 0 ? kDenoiseMargin : 0;
    const int after = t == count - 1 ? kDenoiseMargin : 0;
    a.padded = a.loaded + a.before + after;
    a.coreFrom = t * side;
    // The last core takes what remains: for size 1300, side 500 and three tiles it starts at 1000
    // and is 300 long.
    a.coreSize = t == count - 1 ? size - t * side : side;
    a.coreInTile = a.before + (t >= 1 ? kDenoiseOverlap : 0);
    return a;
}

// Samples are rounded to the nearest level: the float arithmetic leaves a
// flat or clean area a hair below its integer value (the inverse luma
// factor alone makes grey 128 come back as 127.99999), and truncation would
// turn that into one whole level darker on almost every sample, twice over
// (tile write-back, then the final blend).
inline int clampTo(float v, int top) {
    // Written as a negated test so that NaN also gives 0. The upper limit is checked before the
    // conversion, since converting a float too large for int is undefined.
    if (!(v > 0.0f)) return 0;
    if (v >= static_cast<float>(top)) return top;
    return static_cast<int>(v + 0.5f);
}
inline int clampTo(double v, int top) {
    if (!(v > 0.0)) return 0;
    if (v >= static_cast<double>(top)) return top;
    return static_cast<int>(v + 0.5);
}

// Read by several threads at once and not changed after setup. rowLength counts samples, not
// bytes, so it can be added directly to a typed pointer.
struct Job {
    int width, height, rowLength, bits;
    int nx, ny, tw, th;
    const void *source;
    void *destination;
};

// Loads tile k, runs its pyramid and writes its core.
void processTile(const Job &j, int k, float *levels, float *details, float *smoothed, float *guide) {
    // Tiles are numbered row by row: with nx = 4, tile 6 is column 2 of row 1.
    const int ty = k / j.nx, tx = k % j.nx;
    const TileAxis ax = placeTile(tx, j.nx, j.tw, j.width);
    const TileAxis ay = placeTile(ty, j.ny, j.th, j.height);
    const int w0 = ax.padded, h0 = ay.padded;
    const int64_t tileRow = static_cast<int64_t>(w0) * 3;
    // The level buffer still holds the thread's previous tile, and the load below does not touch
    // the margins.
    std::fill(levels, levels + tileRow * h0, 0.0f);
    for (int y = 0; y < ay.loaded; ++y) {
        float *dst = levels + (ay.before + y) * tileRow + static_cast<int64_t>(ax.before) * 3;
        const int64_t src = static_cast<int64_t>(ay.loadFrom + y) * j.rowLength + static_cast<int64_t>(ax.loadFrom) * 3;
        const int n = ax.loaded * 3;
        if (j.bits == 8) {
            const uint8_t *s = static_cast<const uint8_t *>(j.source) + src;
            for (int i = 0; i < n; ++i) dst[i] = s[i];
        } else {
            const uint16_t *s = static_cast<const uint16_t *>(j.source) + src;
            // Dividing by 256 brings 16-bit samples to the 8-bit scale, so one set of noise
            // parameters serves both depths: 32768 becomes 128.0, and the write-back multiplies it
            // to 32768 again.
            for (int i = 0; i < n; ++i) dst[i] = s[i] * 0.00390625f;
        }
    }
    // Core limits inside the padded tile as x start, x end, y start, y end, with the ends one past
    // the last position.
    int region[4] = {ax.coreInTile, ax.coreInTile + ax.coreSize, ay.coreInTile, ay.coreInTile + ay.coreSize};
    // One thread is passed because the tiles themselves already run in parallel.
    denoise_tile(w0, h0, region, 3, 1, details, smoothed, guide, levels);
    // Only the core is stored. Cores of different tiles do not overlap, so threads write to the
    // destination without locking.
    for (int y = 0; y < ay.coreSize; ++y) {
        const float *src = levels + (ay.coreInTile + y) * tileRow + static_cast<int64_t>(ax.coreInTile) * 3;
        const int64_t dst = static_cast<int64_t>(ay.coreFrom + y) * j.rowLength + static_cast<int64_t>(ax.coreFrom) * 3;
        const int n = ax.coreSize * 3;
        if (j.bits == 8) {
            uint8_t *d = static_cast<uint8_t *>(j.destination) + dst;
            for (int i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(clampTo(src[i], 255));
        } else {
            uint16_t *d = static_cast<uint16_t *>(j.destination) + dst;
            for (int i = 0; i < n; ++i) d[i] = static_cast<uint16_t>(clampTo(src[i] * 256.0, 65535));
        }
    }
}

// Final blend of rows [first, end): denoised luma mixed with the source's
// (fading out above the highlight threshold), chroma set by chromaMix.
template <typename T>
void blendRows(const Job &j, int first, int end) {
    const int top = j.bits == 8 ? 255 : 65535;
    // The highlight thresholds are compared on the 8-bit scale, so 16-bit luma is reduced for that
    // test alone; the mixing stays at full depth.
    const float hscale = j.bits == 8 ? 1.0f : 1.0f / 256.0f;
    const float cm = chromaMix, keep = 1.0f - chromaMix;
    for (int y = first; y < end; ++y) {
        const T *s = static_cast<const T *>(j.source) + static_cast<int64_t>(y) * j.rowLength;
        T *d = static_cast<T *>(j.destination) + static_cast<int64_t>(y) * j.rowLength;
        for (int x = 0; x < j.width; ++x) {
            const float rs = s[3 * x], gs = s[3 * x + 1], bs = s[3 * x + 2];
            // The destination is both input and output here, so a row blended twice would be mixed
            // with the source twice.
            const float rd = d[3 * x], gd = d[3 * x + 1], bd = d[3 * x + 2];
            const float ys = lumR * rs + lumG * gs + lumB * bs;
            const float yd = lumR * rd + lumG * gd + lumB * bd;
            const float yh = j.bits == 8 ? yd : yd * hscale;
            float g;
            if (yh <= highlightNRlowThreshold)
                g = highlightNRbelowThreshold;
            else if (yh >= highlightNRhighThreshold)
                g = highlightNRaboveThreshold;
            else
                g = highlightNRslope * yh + highlightNRintercept;
            const float a = g * lumaMix;
            // Weighted mean of the two lumas: with a = 0.8, a denoised 90 and a source 100 give 72
            // + 20 = 92.
            const float yv = static_cast<float>(static_cast<double>(yd * a) + static_cast<double>(ys) * (1.0f - a));
            // Colour differences are taken against each version's own luma before mixing, so the
            // luma weight does not alter the chroma.
            const float cb = (bs - ys) * keep + (bd - yd) * cm;
            const float cr = (rs - ys) * keep + (rd - yd) * cm;
            float r, gg, b;
            YCbCrToRGB(&r, &gg, &b, yv, cb, cr);
            d[3 * x] = static_cast<T>(clampTo(r, top));
            d[3 * x + 1] = static_cast<T>(clampTo(gg, top));
            d[3 * x + 2] = static_cast<T>(clampTo(b, top));
        }
    }
}

}  // namespace

// Cleans one padded tile in place in the finest level of levelPyramid. Both pyramids store their
// levels one after another with identical offsets, while guide and smoothedCopy are shared by the
// levels and hold nothing lasting between steps.
int denoise_tile(int paddedWidth, int paddedHeight, int region[4], int channels, int threads, float *detailPyramid,
                 float *smoothedCopy, float *guide, float *levelPyramid) {
    int w[kDenoiseReductions + 1], h[kDenoiseReductions + 1];
    int64_t off[kDenoiseReductions + 1];
    w[0] = paddedWidth;
    h[0] = paddedHeight;
    off[0] = 0;
    for (int k = 0; k < kDenoiseReductions; ++k) {
        // Sides are halved rounding up, so 101 becomes 51. denoise2 sizes its buffers with the
        // same rule, and the two must stay in step.
        w[k + 1] = (w[k] + 1) / 2;
        h[k + 1] = (h[k] + 1) / 2;
        off[k + 1] = off[k] + static_cast<int64_t>(w[k]) * h[k] * 3;
    }
    noiseReduce_set(0, w[0], h[0], region, channels, threads, detailPyramid, smoothedCopy, guide, levelPyramid);
    // The details of level k are taken before the coarser level is cleaned. On the way back they
    // are combined with a prediction from the cleaned level, which is how coarse noise is removed
    // without losing the fine detail.
    for (int k = 0; k < kDenoiseReductions; ++k) {
        float *fine = levelPyramid + off[k];
        float *coarse = levelPyramid + off[k + 1];
        similarityLift(w[k], w[k + 1], h[k + 1], fine, coarse);
        // guide was last used at another size or by the noise reduction, so its ring has to be
        // cleared before each prediction.
        clearRing(w[k], h[k], guide);
        similarityReconstruct(w[k], h[k], coarse, fine, guide);
        differencePass(w[k], h[k], fine, guide, detailPyramid + off[k]);
        // Coarser levels are processed up to two positions from their edges, instead of within the
        // core region the caller gave for the finest level.
        int inner[4] = {2, w[k + 1] - 2, 2, h[k + 1] - 2};
        // The detail slot of level k + 1 is lent to this call and gets its real differences in the
        // next turn, so the order of these calls matters.
        noiseReduce_set(k + 1, w[k + 1], h[k + 1], inner, channels, threads, detailPyramid + off[k + 1], smoothedCopy,
                        guide, coarse);
    }
    // Coarse to fine, because the prediction for level k needs level k + 1 already rebuilt.
    for (int k = kDenoiseReductions - 1; k >= 0; --k) {
        float *fine = levelPyramid + off[k];
        clearRing(w[k], h[k], guide);
        similarityReconstruct(w[k], h[k], levelPyramid + off[k + 1], fine, guide);
        unDifferencePass(w[k], h[k], guide, detailPyramid + off[k], fine);
    }
    return 0;
}

int denoise2(int width, int height, int samplesPerPixel, int rowLength, int bitsPerSample, int tileSize, int threads,
             float *nrParam, void *work, void *source, void *destination) {
    // Refused before anything is touched.
    if (samplesPerPixel != 3 || (bitsPerSample != 8 && bitsPerSample != 16)) return -2;
    if (width < 1 || height < 1 || rowLength < 3 * static_cast<int64_t>(width) || !nrParam || !source || !destination)
        return -2;
    // The limited values must be the ones passed to both the tile layout and the work size, or the
    // shares would not match the tiles.
    threads = std::min(std::max(threads, 1), 32);
    tileSize = std::max(tileSize, kMinDenoiseTile);

    Job job{};
    job.width = width;
    job.height = height;
    job.rowLength = rowLength;
    job.bits = bitsPerSample;
    job.source = source;
    job.destination = destination;
    int maxW, maxH, pw, ph;
    getDenoiseTileInfo(width, height, tileSize, threads, kDenoiseMargin, kDenoiseOverlap, &job.nx, &job.ny, &job.tw,
                       &job.th, &maxW, &maxH, &pw, &ph);
    const int64_t need = denoiseWorkBytes(width, height, tileSize, threads);
    // Equal part of the work area per thread, in floats. It has to hold two pyramids and two
    // full-size tile planes.
    const int64_t shareFloats = need / threads / static_cast<int64_t>(sizeof(float));
    // Counts the pixels of the largest padded tile over its levels, then triples them for the
    // channels; smaller tiles use the front of the same buffers.
    int64_t pyramidFloats = static_cast<int64_t>(maxW) * maxH;
    {
        int64_t w = maxW, h = maxH;
        for (int k = 0; k < kDenoiseReductions; ++k) {
            w = (w + 1) / 2;
            h = (h + 1) / 2;
            pyramidFloats += w * h;
        }
        pyramidFloats *= 3;
    }
    const int64_t areaFloats = static_cast<int64_t>(maxW) * maxH * 3;
    const int64_t imageSamples = static_cast<int64_t>(rowLength) * height;
    const int64_t destinationBytes = imageSamples * (bitsPerSample / 8);

    int status = 0;
    char *area = static_cast<char *>(work);
    bool ownArea = false;

#pragma omp parallel num_threads(threads)
    {
        // The first thread alone prepares the parameters and memory. A plain test does not make
        // the others wait, so the explicit barrier further down is required.
        if (omp_get_thread_num() == 0) {
            // The 8-bit copy the profile is measured on.
            uint8_t *copy = nullptr;
            bool ownCopy = false;
            // The work area can be borrowed because the profile is finished before the threads
            // clear their shares.
            if (area != nullptr && need >= imageSamples) {
                copy = reinterpret_cast<uint8_t *>(area);
            } else {
                copy = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(imageSamples)));
                ownCopy = true;
            }
            if (copy == nullptr) {
                status = -4;
            } else {
                if (bitsPerSample == 8) {
                    std::memcpy(copy, source, static_cast<size_t>(imageSamples));
                } else {
                    const uint16_t *s = static_cast<const uint16_t *>(source);
                    // Keeping the high byte gives the same scale as the division by 256 used when
                    // tiles are loaded.
                    for (int64_t i = 0; i < imageSamples; ++i) copy[i] = static_cast<uint8_t>(s[i] >> 8);
                }
                // The profile's block tables borrow the destination when it
                // is large enough and aligned for floats.
                const int64_t blocks = static_cast<int64_t>(width / 32) * (height / 32);
                // For 640 x 320 there are 20 x 10 = 200 blocks, so 2720 floats or 10880 bytes, far
                // less than the 614400 bytes of an 8-bit destination.
                const int64_t scratchBytes = (12 * blocks + 320) * static_cast<int64_t>(sizeof(float));
                float *scratch = nullptr;
                bool ownScratch = false;
                if (scratchBytes <= destinationBytes &&
                    reinterpret_cast<uintptr_t>(destination) % alignof(float) == 0) {
                    scratch = static_cast<float *>(destination);
                } else {
                    scratch = static_cast<float *>(std::malloc(static_cast<size_t>(scratchBytes)));
                    ownScratch = true;
                }
                int profiled = scratch ? auto_profile(width, height, rowLength, nrParam, scratch, copy) : -4;
                if (profiled < 0) {
                    // Read before nr_def runs, so that the strength present at this point can act
                    // as a factor on the one left there afterwards. Values outside 0.5 to 1.5, and
                    // NaN, are ignored.
                    const float s = nrParam[noise_field::strength];
                    nr_def(nrParam);
                    if (s >= 0.5f && s <= 1.5f) nrParam[noise_field::strength] *= s;
                }
                // Runs once, after the profile or the fallback has settled nrParam and before a
                // tile is started.
                calcParams(nrParam);
                if (ownScratch) std::free(scratch);
                if (ownCopy) std::free(copy);
                // A null work pointer makes the function allocate its own area; a caller's buffer
                // is not measured, so it must hold at least denoiseWorkBytes bytes and be aligned
                // for floats.
                if (area == nullptr) {
                    area = static_cast<char *>(std::malloc(static_cast<size_t>(need)));
                    if (area == nullptr)
                        status = -4;
                    else
                        ownArea = true;
                }
            }
        }
#pragma omp barrier
        // The barrier makes the status visible to the whole team, so the threads agree on whether
        // to enter the shared loop, as OpenMP requires.
        if (status == 0) {
            float *share = reinterpret_cast<float *>(area) + static_cast<int64_t>(omp_get_thread_num()) * shareFloats;
            std::fill(share, share + shareFloats, 0.0f);
            float *levels = share;
            float *details = levels + pyramidFloats;
            float *smoothed = details + pyramidFloats;
            float *guide = smoothed + areaFloats;
            const int tiles = job.nx * job.ny;
#pragma omp for schedule(guided, 1)
            // Tiles are handed out as threads become free, which suits tiles of unequal size; the
            // buffers belong to the thread, not to the tile.
            for (int k = 0; k < tiles; ++k) processTile(job, k, levels, details, smoothed, guide);
        }
    }
    if (ownArea) std::free(area);
    if (status != 0) return status;

#pragma omp parallel num_threads(threads)
    {
        // Uses the team size actually granted. For 10 rows and 4 threads the first two take 3 rows
        // and the others 2, starting at 0, 3, 6 and 8.
        const int n = omp_get_num_threads(), t = omp_get_thread_num();
        const int rows = height / n, extra = height % n;
        const int first = t * rows + std::min(t, extra);
        const int end = first + rows + (t < extra ? 1 : 0);
        if (bitsPerSample == 8)
            blendRows<uint8_t>(job, first, end);
        else
            blendRows<uint16_t>(job, first, end);
    }
    return 1;
}
