// Log luminance of the Zivevur Ezudiver's input and the statistics that go
// with it: in memory, out of core through a staging file, and the
// percentile points taken from a histogram of the result.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "adjust/adjust.h"
#include "base/run_cleanup.h"
#include "imageio/imageio.h"
#include "tonemap/zivevur_ezudiver/band_threads.h"
#include "tonemap/zivevur_ezudiver/zivevur_ezudiver.h"

// Steps used so far by adjust_percentile, which stops adjusting at 40. The count carries over
// between calls, so enhancerPercentiles sets it to 0 before it starts a new search.
int GlobalCntAdjust = 0;

namespace {

// Stands for a pixel without light. The log of a positive float stays above about -104, so no real
// value comes near the marker or the limit below, and a test against that limit separates them.
constexpr float kMarker = -1e9f;
constexpr float kMarkerLimit = -99999999.0f;
// What the 2.2 response curve gives sample code 1: the darkest luminance an
// 8- or 16-bit source can express.
constexpr float kFloor16 = 1.6604738e-6f;
constexpr float kFloor8 = 0.0012946483f;

// Log luminance of one RGBE pixel, or the marker when it has none.
inline float rgbeLog(unsigned char r, unsigned char g, unsigned char b, unsigned char e, const float *expLut) {
    // A zero exponent means black in RGBE, and black has no logarithm. The caller replaces the
    // marker once the statistics are known.
    if (e == 0) return kMarker;
    const float L = 0.7152f * static_cast<float>(g) + 0.2126f * static_cast<float>(r) + 0.0722f * static_cast<float>(b);
    if (!(L > 0.0f)) return kMarker;
    return std::log(L * expLut[e]);
}

// Running count, sum, minimum and maximum of the counted values. A row is
// summed on its own and the rows are added in order: the same result
// whichever thread sums which row.
struct Accumulator {
    // The starting minimum and maximum lie outside the range of real logs, so merging a row made
    // only of markers changes nothing but the marker count.
    int64_t n = 0;
    double sum = 0.0;
    float mn = 1e9f, mx = -1e9f;
    int64_t markers = 0;
    void add(float v) {
        ++n;
        sum += static_cast<double>(v);
        if (v < mn) mn = v;
        if (v > mx) mx = v;
    }
    void addRow(const float *v, int width) {
        // The row gets its own sum before it is merged. Adding straight into the total would round
        // differently and break the match between the threaded, single-threaded and staged paths.
        Accumulator row;
        for (int x = 0; x < width; ++x) {
            if (v[x] == kMarker)
                ++row.markers;
            else
                row.add(v[x]);
        }
        merge(row);
    }
    void merge(const Accumulator &row) {
        n += row.n;
        sum += row.sum;
        if (row.mn < mn) mn = row.mn;
        if (row.mx > mx) mx = row.mx;
        markers += row.markers;
    }
};

// Writes the geometric mean, the maximum divided by that mean, and the minimum. Logs 0 and 2 give
// a mean of e, about 2.718, a ratio of 7.389 / 2.718 = 2.718 and a minimum of 1. Without a counted
// value stats[0] keeps what the caller had, and the minimum becomes infinite, which stage1 rejects
// with -5.
void writeStats(const Accumulator &a, float *stats) {
    if (a.n > 0) stats[0] = static_cast<float>(std::exp(a.sum / static_cast<double>(static_cast<float>(a.n))));
    if (stats[0] > 0.0f) stats[1] = static_cast<float>(std::exp(static_cast<double>(a.mx)) / static_cast<double>(stats[0]));
    stats[2] = std::exp(a.mn);
}

template <typename T>
void interleavedLogs(int spp, int width, int rowSamples, int64_t y0, int64_t y1, const float *lut, float floor,
                     const T *image, float *out, int64_t outRow) {
    // One sample per pixel makes both indices 0, so the weights, which add up to 1, apply to the
    // same grey value. Three samples give 1 and 2.
    const int g = (spp - 1) / 2, b = spp - 1;
    for (int64_t y = y0; y < y1; ++y) {
        // rowSamples counts samples, not bytes, since the pointer is typed.
        const T *row = image + y * static_cast<int64_t>(rowSamples);
        float *o = out + y * outRow;
        for (int x = 0; x < width; ++x) {
            const T *p = row + static_cast<int64_t>(x) * spp;
            const float L = 0.7152f * lut[p[g]] + 0.2126f * lut[p[0]] + 0.0722f * lut[p[b]];
            // The floor keeps black out of the logarithm, so integer sources produce no markers.
            o[x] = std::log(L > floor ? L : floor);
        }
    }
}

}  // namespace

int calc_tm0(int kind, int spp, int width, int rowSamples, int height, int paddedWidth, int paddedHeight,
             float *stats, const float *expLut, const float *lut, const void *image, float *out) {
    return calc_tm0_threads(kind, spp, width, rowSamples, height, paddedWidth, paddedHeight, stats, expLut, lut,
                            image, out, 1);
}

// Fills out with log luminance and stats with its first three entries. A negative kind returns 1
// at once and touches neither; kind 0 is RGBE, 1 is 16-bit and 2 is 8-bit. Pictures under 10
// pixels on a side give -1, and success returns the padded height.
int calc_tm0_threads(int kind, int spp, int width, int rowSamples, int height, int paddedWidth, int paddedHeight,
                     float *stats, const float *expLut, const float *lut, const void *image, float *out,
                     int threads) {
    if (kind < 0) return 1;
    if (width < 10 || height < 10) return -1;
    if (kind > 2) return 0;
    if (paddedWidth < width) paddedWidth = width;
    if (paddedHeight < height) paddedHeight = height;
    const int64_t pw = paddedWidth;

    // The rows are independent, their sums too; the rows' sums are added in
    // row order afterwards, so any worker count gives the same result.
    std::vector<Accumulator> rows;
    try {
        rows.resize(static_cast<size_t>(height));
    } catch (const std::bad_alloc &) {
        return -4;
    }
    zivevur_ezudiver_detail::forRanges(threads, height, 16, [&](int64_t y0, int64_t y1) {
        if (kind == 0) {
            const unsigned char *img = static_cast<const unsigned char *>(image);
            const int64_t w = width;
            for (int64_t y = y0; y < y1; ++y) {
                // An RGBE row is stored as four planes of w bytes: red, green, blue and exponent.
                // Neither spp nor rowSamples plays a part here.
                const unsigned char *row = img + y * 4 * w;
                float *o = out + y * pw;
                for (int64_t x = 0; x < w; ++x) o[x] = rgbeLog(row[x], row[w + x], row[2 * w + x], row[3 * w + x], expLut);
            }
        } else if (kind == 1) {
            interleavedLogs(spp, width, rowSamples, y0, y1, lut, kFloor16, static_cast<const uint16_t *>(image), out, pw);
        } else {
            interleavedLogs(spp, width, rowSamples, y0, y1, lut, kFloor8, static_cast<const uint8_t *>(image), out, pw);
        }
        // Only the first width values are counted, before the padding exists, so repeated pixels
        // don't weigh on the statistics.
        for (int64_t y = y0; y < y1; ++y) rows[static_cast<size_t>(y)].addRow(out + y * pw, width);
    });
    Accumulator acc;
    for (const Accumulator &row : rows) acc.merge(row);
    const int64_t markers = acc.markers;

    // Padding repeats the last column and the last row.
    if (paddedWidth > width)
        for (int64_t y = 0; y < height; ++y) {
            float *o = out + y * pw;
            for (int x = width; x < paddedWidth; ++x) o[x] = o[width - 1];
        }
    // Copies whole padded rows, so the last picture row must already have its extra columns.
    for (int64_t y = height; y < paddedHeight; ++y)
        std::memcpy(out + y * pw, out + (height - 1) * pw, sizeof(float) * static_cast<size_t>(pw));

    writeStats(acc, stats);

    // Runs after the padding so that markers copied into it are replaced too. The mean log is
    // used, which leaves the mean itself unchanged.
    if (markers > 0) {
        const float fill = acc.n > 0 ? static_cast<float>(acc.sum / static_cast<double>(static_cast<float>(acc.n))) : acc.mn;
        const int64_t total = pw * paddedHeight;
        zivevur_ezudiver_detail::forRanges(threads, total, 1 << 16, [&](int64_t i0, int64_t i1) {
            for (int64_t i = i0; i < i1; ++i)
                if (!(out[i] >= kMarkerLimit)) out[i] = fill;
        });
    }
    return paddedHeight;
}

// Produces the same statistics as the in-memory path for RGBE with one picture-sized buffer. That
// works because a pixel takes four bytes both as RGBE and as a float: work first holds the raw
// picture, which is staged to disk, and then receives the logs as the rows are read back one at a
// time.
int calc_tm0s(int kind, int width, int height, float *stats, const float *expLut, const char *sourcePath,
              const char *stagingPath, float *work) {
    if (width < 10 || height < 10) return -1;
    if (kind > 0) return -3;
    if (!sourcePath || !stagingPath || !work) return -1;
    const size_t w = static_cast<size_t>(width);
    const size_t rowBytes = 4 * w;
    const size_t bytes = rowBytes * static_cast<size_t>(height);

    const int r = bm_io_read_rgbe(width, height, sourcePath, reinterpret_cast<unsigned char *>(work));
    if (r < 0) return r;
    FILE *f = run_cleanup::openFile(stagingPath, "wb");
    if (!f) return -1;
    if (std::fwrite(work, 1, bytes, f) != bytes) {
        std::fclose(f);
        return -2;
    }
    // A close that fails can mean lost buffered data, so it is reported like a short write.
    if (std::fclose(f) != 0) return -2;

    // Without its own row buffer the conversion would overwrite colour planes still to be read, as
    // they share the bytes of the output row.
    std::unique_ptr<unsigned char[]> row(new (std::nothrow) unsigned char[rowBytes]);
    if (!row) return -4;
    f = std::fopen(stagingPath, "rb");
    if (!f) return -1;
    Accumulator acc;
    for (int y = 0; y < height; ++y) {
        if (std::fread(row.get(), 1, rowBytes, f) != rowBytes) {
            std::fclose(f);
            return -2;
        }
        const unsigned char *p = row.get();
        float *o = work + static_cast<size_t>(y) * w;
        for (size_t x = 0; x < w; ++x) o[x] = rgbeLog(p[x], p[w + x], p[2 * w + x], p[3 * w + x], expLut);
        acc.addRow(o, width);
    }
    std::fclose(f);
    writeStats(acc, stats);
    const int64_t total = static_cast<int64_t>(w) * height;
    // Fewer counted values than pixels means there are markers. They take the smallest counted log
    // here, not the mean.
    if (acc.n < total)
        for (int64_t i = 0; i < total; ++i)
            if (!(work[i] >= kMarkerLimit)) work[i] = acc.mn;
    return height;
}

// Moves *p in steps of 1% until its bin falls between 25% and 90% of the range; for 65536 bins
// that is 16384 to 58982. From 0.5, the 40 steps can reach about 0.334 or 0.744.
int adjust_percentile(uint64_t n, int bins, const int *histogram, float *p) {
    const int hi = static_cast<int>(0.9 * bins);
    const int lo = static_cast<int>(0.25 * bins);
    int c = GlobalCntAdjust;
    int index;
    for (;;) {
        index = percentile(n, bins, histogram, *p);
        // Checked after the lookup, so the returned bin belongs to the final *p even when the
        // steps run out.
        if (c >= 40) break;
        ++c;
        if (index > hi)
            *p *= 0.99f;
        else if (index < lo)
            *p *= 1.01f;
        else
            break;
    }
    GlobalCntAdjust = c;
    return index;
}

// Fills stats[3] to stats[6] from a histogram of level 0 and needs stats[0] to stats[2] to be set.
// It must run while level0 still holds log luminance. Returns -5 for unusable statistics, -4 when
// the main histogram can't be allocated, and 0 otherwise.
int enhancerPercentiles(int width, int height, const float *level0, float whiteClip, float *stats, int threads) {
    constexpr int kBins = 65536;
    // Entries 3 to 6 are never left undefined: a constant image (no range)
    // keeps the mean log luminance at every point.
    const float mean = std::log(stats[0]);
    for (int i = 3; i < 7; ++i) stats[i] = mean;
    if (!(stats[0] > 0.0f) || !std::isfinite(stats[0]) || !std::isfinite(stats[1]) || !(stats[2] > 0.0f) ||
        !std::isfinite(stats[2]))
        return -5;

    const float lo = std::log(stats[2]);
    const float hi = std::log(stats[1] * stats[0]);
    // Equal ends would give bins of zero width; the mean written above is the result then.
    if (!(lo < hi)) return 0;

    const uint64_t n = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    std::vector<int> histogram;
    try {
        histogram.assign(kBins, 0);
    } catch (const std::bad_alloc &) {
        return -4;
    }
    // Each band counts into its own histogram; counts add up the same in any
    // order.
    threads = zivevur_ezudiver_detail::clampWorkers(threads);
    const int64_t rows = height;
    // Bands need at least 64 rows each: 600 rows on 8 threads give 75 and are split, 480 give 60
    // and are not.
    if (threads > 1 && rows / threads >= 64) {
        std::vector<std::vector<int>> parts;
        try {
            parts.assign(static_cast<size_t>(threads), std::vector<int>(kBins, 0));
        } catch (const std::bad_alloc &) {
            // Running out of memory here isn't an error, as the single histogram below gives the
            // same counts.
            parts.clear();
        }
        if (!parts.empty()) {
            const int64_t q = rows / threads;
            struct Part {
                const float *v;
                uint64_t n;
                int *h;
                float lo, hi;
            };
            Part rec[zivevur_ezudiver_detail::kMaxBands];
            for (int i = 0; i < threads; ++i) {
                const int64_t r0 = q * i, r1 = i == threads - 1 ? rows : q * (i + 1);
                rec[i] = {level0 + r0 * width, static_cast<uint64_t>((r1 - r0) * width), parts[static_cast<size_t>(i)].data(), lo, hi};
            }
            zivevur_ezudiver_detail::runBands(rec, threads,
                                      [](Part &part) { log_histo(part.n, kBins, part.v, part.h, part.lo, part.hi); });
            for (const auto &h : parts)
                for (int b = 0; b < kBins; ++b) histogram[static_cast<size_t>(b)] += h[static_cast<size_t>(b)];
        } else {
            log_histo(n, kBins, level0, histogram.data(), lo, hi);
        }
    } else {
        log_histo(n, kBins, level0, histogram.data(), lo, hi);
    }

    GlobalCntAdjust = 0;
    float p = 0.5f;
    adjust_percentile(n, kBins, histogram.data(), &p);

    const double lnMin = std::log(static_cast<double>(stats[2]));
    // The divisor is kBins written out, so the two must change together. A log range of 6.5536
    // gives bins 0.0001 wide, and bin 32768 then lies 3.2768 above the minimum.
    const float bw = static_cast<float>((std::log(static_cast<double>(stats[1] * stats[0])) - lnMin) / 65536.0);
    auto point = [&](float q) {
        const int i = percentile(n, kBins, histogram.data(), q);
        return static_cast<float>(static_cast<double>(static_cast<float>(i) * bw) + lnMin);
    };
    // These two points lie halfway from p to 0 and halfway from p to 1: for p = 0.5 they are the
    // 25% and 75% points.
    stats[4] = point(p * 0.5f);
    stats[5] = point(static_cast<float>(1.0 - 0.5 * (1.0 - static_cast<double>(p))));
    stats[3] = point(p);
    // whiteClip is a percentage cut off at the bright end, so 1 selects the 99% point.
    stats[6] = point(static_cast<float>((100.0 - static_cast<double>(whiteClip)) * 0.01));
    return 0;
}
