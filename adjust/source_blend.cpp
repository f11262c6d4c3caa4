// Blend with a source exposure: integer weights per record, one pass over
// the result in place, split into row bands.
#include "adjust/source_blend.h"

#include <cmath>
#include <new>
#include <vector>

#include "base/base.h"
#include "base/record_fields.h"

namespace {

// Fixed-point factors for one record; with on false the result is passed through and the factors
// are not read.
struct Weights {
    bool on;
    uint32_t source, result;
};

// The factors bring 8- and 16-bit samples to a common 24-bit scale: an 8-bit sample is multiplied
// by up to 65535 and a 16-bit one by up to 255. Source and result may therefore differ in depth,
// and their weighted sum still fits 32 bits.
Weights weightsFor(float opacity, const dimParam &dim) {
    // Written as a negated comparison so that a NaN opacity also switches the record off.
    if (!(opacity > 0.0f)) return {false, 0, 0};
    const float S = dim.bitsIn == 8 ? 65535.0f : 255.0f;
    const double R = dim.bitsOut == 8 ? 65535.0 : 255.0;
    return {true, static_cast<uint32_t>(opacity * S), static_cast<uint32_t>((1.0 - static_cast<double>(opacity)) * R)};
}

// index counts samples, not bytes, at either depth.
int sourceSample(const void *base, size_t index, int bits) {
    return bits == 8 ? static_cast<const uint8_t *>(base)[index] : static_cast<const uint16_t *>(base)[index];
}

}  // namespace

// An exact match returns at once; otherwise the smallest distance wins. Fewer than two values or a
// null list give index 0.
int getIndexClosestEv(int count, const float *evs, float target) {
    if (count < 2 || !evs) return 0;
    double best = 1e12;
    int bestIdx = 0;
    for (int i = 0; i < count; ++i) {
        if (evs[i] == target) return i;
        const double d = std::fabs(static_cast<double>(evs[i]) - target);
        if (d < best) {
            best = d;
            bestIdx = i;
        } else if (d == best) {
            // On a tie the value further in the target's direction wins: for {-2, 0, 2} and target
            // 1, both 0 and 2 are 1 away and index 2 is chosen. With target 0 the earlier entry
            // stays.
            if ((target > 0.0f && evs[i] > evs[bestIdx]) || (target < 0.0f && evs[i] < evs[bestIdx])) bestIdx = i;
        }
    }
    return bestIdx;
}

// Blends each pixel with record 0 and, where the map names another record, mixes that record's
// blend in. opacity and sourceOffset need N + 1 entries when a map is given and one otherwise.
// Returns the rows done, 0 for no rows and -4 when memory runs out.
int blend_orig(int rows, const float *opacity, const int64_t *sourceOffset, int N, const uint8_t *recordMap,
               const void *sources, dimParam dim, void *result) {
    if (rows <= 0) return 0;
    const int nExtra = (recordMap && N >= 1) ? N : 0;
    std::vector<Weights> w;
    try {
        w.resize(1 + static_cast<size_t>(nExtra));
    } catch (const std::bad_alloc &) {
        return -4;
    }
    for (int k = 0; k <= nExtra; ++k) w[k] = weightsFor(opacity[k], dim);

    const int spp = dim.spp;
    // Brings the 24-bit sum down to the result's depth. With 8 bits on both sides and opacity 0.5
    // both factors are 32767, so source 200 and result 100 give 9830100 >> 16 = 149.
    const int shift = dim.bitsOut == 8 ? 16 : 8;
    const uint32_t ceiling = dim.bitsOut == 8 ? 255 : 65535;
    // bgr swaps first and last channel in the result only; the source is read in fixed order, so
    // res and out hold matching channels.
    const int rPos = dim.bgr == 0 ? 0 : spp - 1;
    const int bPos = dim.bgr == 0 ? spp - 1 : 0;
    const int gPos = (spp - 1) / 2;
    const int resPos[3] = {rPos, gPos, bPos};
    const int srcPos[3] = {0, (spp - 1) / 2, spp - 1};

    for (int y = 0; y < rows; ++y) {
        const size_t srcRow = static_cast<size_t>(y) * static_cast<size_t>(dim.rowIn);
        const size_t resRow = static_cast<size_t>(y) * static_cast<size_t>(dim.rowOut);
        // The map has two bytes per pixel, amount and record index, with no padding between rows.
        const uint8_t *mapRow = nExtra ? recordMap + static_cast<size_t>(y) * 2 * dim.width : nullptr;
        for (int x = 0; x < dim.width; ++x) {
            const size_t rp = resRow + static_cast<size_t>(x) * spp;
            const size_t sp = srcRow + static_cast<size_t>(x) * spp;
            uint32_t res[3];
            // The result is overwritten in place, so its samples are read first; both blends below
            // must start from these same values.
            for (int c = 0; c < 3; ++c)
                res[c] = static_cast<uint32_t>(sourceSample(result, rp + resPos[c], dim.bitsOut));

            auto blendWith = [&](int k, uint32_t *out) {
                if (!w[k].on) {  // a record without opacity keeps the result
                    for (int c = 0; c < 3; ++c) out[c] = res[c];
                    return;
                }
                // The offset leads to the chosen exposure and sp to the same pixel inside it.
                const size_t base = static_cast<size_t>(sourceOffset[k]) + sp;
                for (int c = 0; c < 3; ++c) {
                    const uint32_t s = static_cast<uint32_t>(sourceSample(sources, base + srcPos[c], dim.bitsIn));
                    const uint32_t v = (s * w[k].source + res[c] * w[k].result) >> shift;
                    out[c] = v < ceiling ? v : ceiling;
                }
            };

            int sel = -1, a = 0;
            if (mapRow) {
                const uint8_t amount = mapRow[2 * x], idx = mapRow[2 * x + 1];
                // Index 255 or amount 0 means that only record 0 applies.
                if (idx != 255 && amount != 0) {
                    // Map indices start at the record after the first: index 0 is record 1.
                    // Indices of N or more fall back to the last record.
                    sel = 1 + (idx < N ? idx : N - 1);
                    a = amount;
                }
            }
            uint32_t out[3] = {0, 0, 0};
            // At amount 255 the record 0 blend would get weight 0 below, so it is not computed.
            if (!(sel >= 0 && a == 255)) blendWith(0, out);
            if (sel >= 0) {
                uint32_t other[3];
                blendWith(sel, other);
                // The weights 255 - a and a + 1 add up to 256, which makes the shift an exact
                // division. At 255 the other blend comes through unchanged; at 127 both sides
                // count half.
                for (int c = 0; c < 3; ++c) out[c] = (out[c] * (255 - a) + other[c] * (a + 1)) >> 8;
            }
            if (dim.bitsOut == 8) {
                uint8_t *p = static_cast<uint8_t *>(result) + rp;
                for (int c = 0; c < 3; ++c) p[resPos[c]] = static_cast<uint8_t>(out[c]);
            } else {
                uint16_t *p = static_cast<uint16_t *>(result) + rp;
                for (int c = 0; c < 3; ++c) p[resPos[c]] = static_cast<uint16_t>(out[c]);
            }
        }
    }
    return rows;
}

// Each band keeps its outcome in its own ret, so the threads share no field they write.
void blend_threaded(blendBand *b) {
    b->ret = blend_orig(b->rows, b->opacity, b->sourceOffset, b->N, b->recordMap, b->sources, b->dim, b->result);
}

// Turns the float records into one opacity and one source offset each, then blends in one pass or
// in row bands. Returns -2 for unsupported formats or when the band run fails, -4 when memory runs
// out, and 1 with the result untouched when no record has any opacity.
int bm_blend(int workers, int sourceCount, float *records, const float *sourceEVs, const uint8_t *recordMap,
             const void *sources, dimParam dim, void *result) {
    // Only 8- and 16-bit interleaved colour images can be blended.
    if ((dim.bitsIn != 8 && dim.bitsIn != 16) || (dim.bitsOut != 8 && dim.bitsOut != 16) || dim.spp < 1) return -2;
    int N = 0;
    // The number of extra records is read from record 0 and matters only together with a map.
    if (recordMap && records[method_setting::variantCount] > 0.0f)
        N = records[method_setting::variantCount] >= 255.0f
                    ? 255
                    : static_cast<int>(records[method_setting::variantCount]);  // map bytes reach 255 at most
    std::vector<float> opacity;
    std::vector<int64_t> offset;
    try {
        // Zero opacity is the default, so records skipped in the loop below stay switched off in
        // weightsFor.
        opacity.assign(1 + static_cast<size_t>(N), 0.0f);
        offset.assign(1 + static_cast<size_t>(N), 0);
    } catch (const std::bad_alloc &) {
        return -4;
    }
    bool any = false;
    // The exposures lie one after another in sources, each rowIn * height samples long.
    const int64_t imageSamples = static_cast<int64_t>(dim.rowIn) * dim.height;
    for (int k = 0; k <= N; ++k) {
        const float *rec = records + static_cast<size_t>(k) * TMPARAM_COUNT;
        if (!(rec[method_setting::blendOpacity] > 0.0f)) continue;
        // The record holds a percentage; 50 becomes 0.5, and anything above 99 is held at 0.99, so
        // a little of the result remains.
        const float o = static_cast<float>(rec[method_setting::blendOpacity] * 0.01);
        opacity[k] = static_cast<double>(o) > 0.99 ? 0.99f : o;
        const int idx = (sourceCount >= 2 && sourceEVs)
                                ? getIndexClosestEv(sourceCount, sourceEVs, rec[method_setting::blendExposure])
                                : 0;
        offset[k] = idx * imageSamples;
        any = true;
    }
    if (!any) return 1;

    // The cap has to come before the bands are filled, since their array has a fixed size.
    if (workers > row_bands::kMaxBands) workers = row_bands::kMaxBands;
    // Bands need at least three rows each: 10 rows for 4 workers run in one pass, 12 rows are
    // split.
    if (workers <= 1 || dim.height / workers <= 2)
        return blend_orig(dim.height, opacity.data(), offset.data(), N, recordMap, sources, dim, result);

    const int q = dim.height / workers;
    // The band starts are computed on byte pointers, so row lengths are converted from samples to
    // bytes.
    const size_t srcRowBytes = static_cast<size_t>(dim.rowIn) * vzadjust::bytesPerSample(dim.bitsIn);
    const size_t resRowBytes = static_cast<size_t>(dim.rowOut) * vzadjust::bytesPerSample(dim.bitsOut);
    blendBand bands[row_bands::kMaxBands];
    for (int i = 0; i < workers; ++i) {
        const size_t start = static_cast<size_t>(i) * q;
        // The last band takes the remainder: 10 rows for 3 workers become 3, 3 and 4. The sample
        // offsets stay the same for every band because the sources pointer itself moves down to
        // the band's first row.
        bands[i] = blendBand{(i == workers - 1) ? dim.height - static_cast<int>(start) : q,
                             opacity.data(),
                             offset.data(),
                             N,
                             recordMap ? recordMap + start * 2 * dim.width : nullptr,
                             static_cast<const uint8_t *>(sources) + start * srcRowBytes,
                             dim,
                             static_cast<uint8_t *>(result) + start * resRowBytes,
                             0};
    }
    if (!row_bands::runBandThreads(workers, [&](int i) { blend_threaded(&bands[i]); })) return -2;
    return bands[workers - 1].ret;
}

// Copies each pixel from whichever image of the bracket is brightest there. Unsupported arguments
// return rows without writing anything.
int blend_with_brighten(int images, int width, int rows, int rowLength, int samplesPerPixel, int bits,
                        const void *bracket, void *destination) {
    if (rows <= 0) return 0;
    if ((bits != 8 && bits != 16) || images < 1 || samplesPerPixel < 1) return rows;
    const int spp = samplesPerPixel;
    // With two or four samples per pixel the last one is not treated as colour: it is neither
    // weighed nor copied.
    const int c = (spp == 2 || spp == 4) ? spp - 1 : spp;
    const size_t imageSamples = static_cast<size_t>(rows) * static_cast<size_t>(rowLength);
    // 16-bit samples are compared by their high byte, so both depths use the same 0..255
    // brightness scale.
    auto sampleHigh = [&](size_t idx) {
        return bits == 8 ? static_cast<const uint8_t *>(bracket)[idx]
                         : static_cast<const uint16_t *>(bracket)[idx] >> 8;
    };
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t px = static_cast<size_t>(y) * rowLength + static_cast<size_t>(x) * spp;
            int bestImg = 0, best = -1;
            for (int i = 0; i < images; ++i) {
                const size_t base = i * imageSamples + px;
                // The weights add up to 256, so the shift yields a weighted mean: (200, 100, 50)
                // gives 30050 >> 8 = 117. With one colour channel all three terms read the same
                // sample.
                const int v = (54 * sampleHigh(base) + 183 * sampleHigh(base + (c - 1) / 2) +
                               19 * sampleHigh(base + c - 1)) >>
                              8;
                // The strict comparison keeps the earliest image on a tie, and the start value of
                // -1 lets even a black pixel select image 0.
                if (v > best) {
                    best = v;
                    bestImg = i;
                }
            }
            const size_t from = bestImg * imageSamples + px;
            // The chosen pixel is copied at full depth; only the comparison used the high bytes.
            for (int k = 0; k < c; ++k) {
                if (bits == 8)
                    static_cast<uint8_t *>(destination)[px + k] = static_cast<const uint8_t *>(bracket)[from + k];
                else
                    static_cast<uint16_t *>(destination)[px + k] = static_cast<const uint16_t *>(bracket)[from + k];
            }
        }
    }
    return rows;
}
