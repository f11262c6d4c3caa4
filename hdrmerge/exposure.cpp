// Relative exposures of a bracket: from EXIF data, or estimated from the
// images' brightness, and the ordering of the sources by exposure.
#include "hdrmerge/exposure.h"
#include "base/base.h"
#include "hdrmerge/brightness_order.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Truncation of a float to int that stays defined for NaN and out-of-range
// values (the records come from files).
int truncToInt(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT_MAX;
    if (v <= -2147483648.0) return INT_MIN;
    return static_cast<int>(v);
}

// Fills the working slope table from breakpoints (already shifted left by 8)
// and their values, one straight line per segment, in single precision.
void fillSlopes(float *table, const int *breaks, const float *values, int segments) {
    for (int s = 0; s < segments; ++s) {
        const int b0 = breaks[s], b1 = breaks[s + 1];
        const float slope = (values[s + 1] - values[s]) / static_cast<float>(b1 - b0);
        const float offset = values[s] - static_cast<float>(b0) * slope;
        for (int j = b0; j < b1; ++j) table[j] = static_cast<float>(j) * slope + offset;
    }
}

// The slope table of the estimator: how many stops of exposure one stop of
// change of the brightness key stands for at that brightness. Dark keys
// compress less than bright ones, whose medians crowd toward white.
void buildGuessSlopes(std::vector<float> &t) {
    static const int breaks[9] = {0 << 8, 8 << 8, 14 << 8, 60 << 8, 90 << 8, 125 << 8, 160 << 8, 190 << 8, 255 << 8};
    static const float values[9] = {1.1f, 1.2f, 1.3f, 1.5f, 1.8f, 2.3f, 3.3f, 4.7f, 6.0f};
    t.assign(EXPOSURE_SLOPE_TABLE_SIZE, 0.0f);
    fillSlopes(t.data(), breaks, values, 8);
    t[65280] = 6.0f;
}

// Replaces repeated entries (each one equal to the entry before it in the
// list as picked) by the indices that never occur, in ascending order.
// Returns the number of repaired entries. trace prints the tracing messages.
int repairRepeats(std::vector<int> &list, bool trace) {
    const int count = static_cast<int>(list.size());
    int repeats = 0;
    for (int p = 1; p < count; ++p)
        if (list[p] == list[p - 1]) ++repeats;
    if (trace) std::printf("guess_ev before found: %d\n", repeats);
    if (repeats == 0) return 0;
    if (trace) std::printf("guess_ev after calloc");
    std::vector<char> seen(static_cast<size_t>(count), 0);
    for (int v : list)
        if (v >= 0 && v < count) seen[static_cast<size_t>(v)] = 1;
    std::vector<int> missing;
    for (int i = 0; i < count; ++i) {
        if (trace) std::printf("guess_ev manque");
        if (!seen[static_cast<size_t>(i)]) missing.push_back(i);
        if (trace) std::printf("guess_ev after manque");
    }
    const std::vector<int> original = list;
    size_t next = 0;
    for (int p = 1; p < count && next < missing.size(); ++p)
        if (original[p] == original[p - 1]) list[p] = missing[next++];
    return repeats;
}

int guessEvImpl(int mode, int count, int *keys, float *ev, float spacing, bool trace) {
    if (count < 1) return 0;
    try {
        std::vector<float> slopes;
        buildGuessSlopes(slopes);
        const std::vector<int> order = hdrmerge_internal::descendingKeyOrder(count, keys, trace);
        const int mid = count / 2;
        if (trace) std::printf("guess_ev before EV=%d\n", truncToInt(spacing));

        if (spacing > 0.0f) {
            for (int j = 0; j < count; ++j) {
                if (trace) std::printf("guess_ev k=%d\n", j);
                ev[order[j]] = static_cast<float>(std::pow(2.0, static_cast<double>(mid - j) * spacing));
            }
            return count;
        }

        if (!trace)
            for (int i = 0; i < count; ++i)
                if (keys[i] <= 0) keys[i] = 1;
        std::vector<float> s(static_cast<size_t>(count)), e(static_cast<size_t>(count), 0.0f);
        for (int j = 0; j < count; ++j) {
            float v = static_cast<float>(keys[order[j]]);
            if (!trace && v > 65535.0f) v = 65535.0f;
            s[j] = v;
        }
        // Slope at the mean of two neighbouring keys; the tracing variant
        // wraps the index instead of trusting the keys' range.
        auto slopeAt = [&](float a, float b) -> float {
            int idx = truncToInt((a + b) * 0.5f);
            if (trace) {
                idx %= EXPOSURE_SLOPE_TABLE_SIZE;
                if (idx < 0) idx += EXPOSURE_SLOPE_TABLE_SIZE;
                std::printf("moy3=%d\n", idx);
                std::printf("moy3=%d\n", truncToInt(slopes[idx]));
            } else if (idx < 0 || idx >= EXPOSURE_SLOPE_TABLE_SIZE) {
                idx = idx < 0 ? 0 : EXPOSURE_SLOPE_TABLE_SIZE - 1;
            }
            return slopes[idx];
        };
        auto log2f_ = [](float x) -> float { return std::log(x) * 1.442695f; };
        e[mid] = 0.0f;
        for (int j = mid + 1; j < count; ++j) {
            if (trace) {
                std::printf("guess_evkm k=%d\n", j);
                std::printf("moy1=%d\n", truncToInt(s[j - 1]));
                std::printf("moy2=%d\n", truncToInt(s[j - 1]));
            }
            e[j] = e[j - 1] - log2f_(s[j - 1] / s[j]) * slopeAt(s[j - 1], s[j]);
            if (trace) std::printf("guess_evkm1 k=%d\n", j);
        }
        for (int j = mid - 1; j >= 0; --j) {
            if (trace) {
                std::printf("guess_evkm k=%d\n", j);
                std::printf("moy1=%d\n", truncToInt(s[j]));
                std::printf("moy2=%d\n", truncToInt(s[j]));
            }
            e[j] = e[j + 1] + log2f_(s[j] / s[j + 1]) * slopeAt(s[j], s[j + 1]);
            if (trace) std::printf("guess_evkm1 k=%d\n", j);
        }

        for (int j = 0; j < count; ++j) {
            if (mode == 0) {
                if (trace) std::printf("guess_evkm2 k=%d\n", j);
                ev[order[j]] = static_cast<float>(std::pow(2.0, static_cast<double>(e[j])));
            } else {
                if (trace) std::printf("guess_evkm3 k=%d\n", j);
                keys[j] = order[j];
                ev[j] = trace ? e[j] : std::round(e[j]);
            }
        }
        return count;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

}  // namespace

namespace hdrmerge_internal {

// Indices by descending key; the first of equal keys wins, negative keys are
// never picked (the previous pick then repeats and is repaired afterwards).
std::vector<int> descendingKeyOrder(int count, const int *keys, bool trace) {
    std::vector<long long> work(keys, keys + count);
    std::vector<int> list(static_cast<size_t>(count));
    int index = 0;
    for (int p = 0; p < count; ++p) {
        long long best = -1;
        for (int i = 0; i < count; ++i)
            if (work[i] > best) {
                best = work[i];
                index = i;
            }
        list[p] = index;
        work[index] = -999999;
    }
    repairRepeats(list, trace);
    return list;
}

}  // namespace hdrmerge_internal

int get_ev(int count, float *records) {
    if (count < 1 || records == nullptr) return 1;
    std::vector<float> result(static_cast<size_t>(count), 0.0f);
    for (int k = 0; k < count; ++k) {
        const float *r = records + static_cast<size_t>(k) * EVRECORD_FLOATS;
        const int tn = truncToInt(r[0]), td = truncToInt(r[1]);
        const int fn = truncToInt(r[2]), fd = truncToInt(r[3]);
        const int evk = truncToInt(r[4]), iso = truncToInt(r[5]);
        float t = 0.0f;
        if (td != 0) {
            t = static_cast<float>(tn) / static_cast<float>(td);
        } else if (tn == 0) {
            // No exposure time: the camera's exposure value stands in.
            result[k] = static_cast<float>(std::pow(2.0, evk * 0.001));
            continue;
        }
        const float n = (fn != 0 && fd != 0) ? static_cast<float>(fn) / static_cast<float>(fd) : 8.0f;
        const float s = iso != 0 ? static_cast<float>(iso) : 100.0f;
        result[k] = t * 20.64516f * s / (n * n);
    }
    for (int k = 0; k < count; ++k) records[k] = result[k];
    return 1;
}

int mediane_images(int count, int width, int height, int rowSamples, int spp, int bps, const void *stack, int *keys,
                   int workers) {
    const double n = static_cast<double>(static_cast<float>(width) * static_cast<float>(height));
    const int64_t half = static_cast<int64_t>(0.5 * n);
    const int64_t p95 = static_cast<int64_t>(0.95 * n);
    const int64_t p17 = static_cast<int64_t>(0.17 * n);
    const int result = static_cast<int>(0.5 * n);
    if (count < 1 || keys == nullptr) return result;

    const int sg = spp > 0 ? (spp - 1) / 2 : 0;
    const int sb = spp == 4 ? 2 : (spp == 2 ? 0 : (spp > 0 ? spp - 1 : 0));
    const bool usable =
            stack != nullptr && width > 0 && height > 0 && spp > 0 && rowSamples >= 0 && (bps == 8 || bps == 16);
    const size_t pixels = usable ? static_cast<size_t>(width) * static_cast<size_t>(height) : 0;
    const size_t imageSamples = usable ? static_cast<size_t>(rowSamples) * static_cast<size_t>(height) : 0;

    // Adds the counts of pixels [i0, i1) of image k to hist. Neighbouring
    // pixels mostly fall into the same bin: four interleaved tables keep
    // each increment from waiting on the one before.
    auto countInto = [&](int k, size_t i0, size_t i1, int64_t *hist) {
        int64_t own[4][256] = {};
        const size_t base = static_cast<size_t>(k) * imageSamples + i0 * static_cast<size_t>(spp);
        if (bps == 8) {
            const unsigned char *p = static_cast<const unsigned char *>(stack) + base;
            for (size_t i = i0; i < i1; ++i, p += spp) ++own[i & 3][(54 * p[0] + 183 * p[sg] + 19 * p[sb]) >> 8];
        } else {
            const uint16_t *p = static_cast<const uint16_t *>(stack) + base;
            for (size_t i = i0; i < i1; ++i, p += spp)
                ++own[i & 3][(54 * (p[0] >> 8) + 183 * (p[sg] >> 8) + 19 * (p[sb] >> 8)) >> 8];
        }
        for (int b = 0; b < 256; ++b) hist[b] += own[0][b] + own[1][b] + own[2][b] + own[3][b];
    };
    auto keyOf = [&](const int64_t *hist) {
        // First bin whose running count exceeds the given number, 256 if none.
        auto firstAbove = [&](int64_t limit) {
            int64_t run = 0;
            for (int b = 0; b < 256; ++b) {
                run += hist[b];
                if (run > limit) return b;
            }
            return 256;
        };
        const int m = firstAbove(half);
        if (m <= 4) return firstAbove(p95);
        if (m <= 252) return m * 256;
        return 65536 + firstAbove(p17);
    };
    std::vector<int64_t> hists;
    try {
        hists.assign(static_cast<size_t>(count) * 256, 0);
    } catch (const std::bad_alloc &) {
        // No room for every table at once: one image after the other.
        for (int k = 0; k < count; ++k) {
            int64_t hist[256] = {0};
            if (usable) countInto(k, 0, pixels, hist);
            keys[k] = keyOf(hist);
        }
        return result;
    }
    // Histograms are sums of counts: pieces of every image go to the
    // workers, each counting on its own, and the pieces are added up (in any
    // order: the same integers).
    constexpr int kPieces = 32;
    std::mutex sums;
    const int t = row_bands::workersFor(workers, pixels);
    row_bands::run(t, 0, usable ? count * kPieces : 0, [&](int q0, int q1) {
        for (int q = q0; q < q1; ++q) {
            const int k = q / kPieces, piece = q % kPieces;
            int64_t own[256] = {0};
            countInto(k, pixels * static_cast<size_t>(piece) / kPieces,
                      pixels * static_cast<size_t>(piece + 1) / kPieces, own);
            std::lock_guard<std::mutex> g(sums);
            int64_t *hist = hists.data() + static_cast<size_t>(k) * 256;
            for (int b = 0; b < 256; ++b) hist[b] += own[b];
        }
    });
    for (int k = 0; k < count; ++k) keys[k] = keyOf(hists.data() + static_cast<size_t>(k) * 256);
    return result;
}

int guess_ev(int mode, int count, int *keys, float *ev, float spacing) {
    return guessEvImpl(mode, count, keys, ev, spacing, false);
}

int new_bad_guess_ev(int mode, int count, int *keys, float *ev, float spacing) {
    return guessEvImpl(mode, count, keys, ev, spacing, true);
}

int fClassementCroissant(int count, const float *values, int *order) {
    if (count < 1) return 0;
    try {
        std::vector<double> work(values, values + count);
        std::vector<int> list(static_cast<size_t>(count));
        int index = 0;
        for (int p = 0; p < count; ++p) {
            double best = -100000000.0;
            for (int i = 0; i < count; ++i)
                if (work[i] > -99999999.0 && work[i] > best) {
                    best = work[i];
                    index = i;
                }
            list[p] = index;
            work[index] = -100000000.0;
        }
        repairRepeats(list, false);
        for (int i = 0; i < count; ++i) order[i] = list[count - 1 - i];
        return count;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

int rempliPenteExposition(float *table) {
    static const int breaks[14] = {0 << 8,   40 << 8,  60 << 8,  80 << 8,  90 << 8,  100 << 8, 110 << 8,
                                   180 << 8, 200 << 8, 220 << 8, 230 << 8, 240 << 8, 250 << 8, 255 << 8};
    static const float values[14] = {0.4f, 0.5f, 0.75f, 1.0f, 1.1f, 1.25f, 1.333f,
                                     0.1f, 0.0f, 0.0f,  0.0f, 0.0f, 0.0f,  0.0f};
    fillSlopes(table, breaks, values, 13);
    table[65280] = 0.0f;
    return 13;
}
