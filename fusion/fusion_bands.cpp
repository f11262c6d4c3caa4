// Luminance bands of the local fusion: band statistics, band layers and the
// band-interpolated levels.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "adjust/adjust.h"
#include "fusion/fusion_levels.h"
#include "fusion/fusion_local.h"

namespace {
// Upper limit on workers in impl_fusion_stats, and the size of the record array in
// fusion_process_sampled_level, so both uses depend on it.
constexpr int MAX_LEVEL_THREADS = 32;
// Half-width of a band in luma steps: a pixel belongs to band k when its luma lies within lum[k] -
// 9 .. lum[k] + 9, both ends included.
constexpr int BAND_NEAR = 9;
}  // namespace

namespace {
// scratch: copies of each level are made there as the statistics go, or,
// when null, the pyramids are read where they are (the same values).
// workers: threads for the histograms and the per-band sums; each band's
// sum of one level runs in pixel order on one thread, so the sums are the
// same for any count.
int impl_fusion_stats(int n, int w, int h, int spp, uint8_t *scratch, const uint16_t *weights, const uint8_t *pyramids,
                      int markLevel, int lum[4], int16_t mean2[4], int16_t mean1[4], int64_t offsets[4],
                      int workers) {
    const int I = InterpolationInterval;
    // Distance from the first band centre to the fourth, so the window searched for below is as
    // wide as the span of the four bands.
    const int W = 3 * I;
    // Pixels in one image's whole pyramid. The second image's weights start P entries in, its
    // samples P * spp bytes in.
    const int64_t P = static_cast<int64_t>(pyram_len2(w, h));
    const int levelsN = n > 0 ? n : 0;
    const auto lv = fusionLevels(w, h, levelsN);
    std::vector<int> starts(static_cast<size_t>(levelsN) + 1, 0);
    float sum1[4], sum2[4];
    int contrib[4];
    const uint8_t *img1 = pyramids;
    const uint8_t *img2 = pyramids + P * spp;
    // With a scratch copy the levels are read one after another as the
    // copies are made; without, every level can be read at once.
    const int t = scratch || workers < 2 ? 1 : std::min(workers, MAX_LEVEL_THREADS);

    // Window start per level: the W-wide luma window holding most pixels of
    // the second image. Counts add up the same in any order.
    for (int l = 0; l < levelsN; ++l) {
        const int64_t npx = static_cast<int64_t>(lv[l].w) * lv[l].h;
        const uint8_t *second = img2 + lv[l].offset * spp;
        if (scratch) {
            std::memcpy(scratch, second, static_cast<size_t>(npx * spp));
            second = scratch;
        }
        int64_t hist[256] = {0};
        std::mutex add;
        constexpr int kPieces = 64;
        // Each run of pieces counts into its own histogram and takes the lock only to add it up.
        // The bounds npx * q / 64 of neighbouring pieces meet, so each pixel is counted once even
        // when npx is no multiple of 64: with 100 pixels the last piece is 98..99.
        row_bands::run(row_bands::workersFor(t, npx), 0, kPieces, [&](int q0, int q1) {
            int64_t own[256] = {0};
            for (int64_t p = npx * q0 / kPieces; p < npx * q1 / kPieces; ++p) ++own[fusionBandLuma(second + p * spp, spp)];
            std::lock_guard<std::mutex> g(add);
            for (int i = 0; i < 256; ++i) hist[i] += own[i];
        });
        int64_t cum[256];
        int64_t run = 0;
        for (int i = 0; i < 256; ++i) cum[i] = (run += hist[i]);
        int best = 0;
        int64_t bestCount = 0;
        for (int j = 0; j <= 255 - W; ++j) {
            // The difference of two cumulative counts covers luma j + 1 to j + W. The strict
            // comparison keeps the lowest start on a tie, and an empty level keeps start 0.
            const int64_t c = cum[j + W] - cum[j];
            if (c > bestCount) {
                bestCount = c;
                best = j;
            }
        }
        starts[static_cast<size_t>(l)] = best;
    }
    int B = 0;
    if (levelsN >= 1) {
        // B becomes the smallest value that at least half of the levels (rounded down) have as
        // their start or above it. With starts 50, 10, 40, 20, 30, need is 2 and B is 20, so one
        // outlying level cannot move the bands.
        const int need = levelsN / 2;
        for (int v = 0; v <= 255; ++v) {
            int c = 0;
            for (int l = 0; l < levelsN; ++l)
                if (starts[static_cast<size_t>(l)] <= v) ++c;
            if (c >= need) {
                B = v;
                break;
            }
        }
    }
    for (int k = 0; k < 4; ++k) {
        lum[k] = B + k * I;
        // -1 marks a band as absent; the means stored later are never negative, so the sign alone
        // tells the two apart.
        mean1[k] = mean2[k] = -1;
        sum1[k] = sum2[k] = 0.0f;
        contrib[k] = 0;
    }
    // Count and weight sums of every (level, band): each in pixel order.
    struct BandSums {
        int64_t c = 0;
        float s0 = 0.0f, s1 = 0.0f;
    };
    std::vector<BandSums> sums(static_cast<size_t>(levelsN) * 4);
    const float inv = 1.0f / 32767.0f;
    // Sums both images' weights over the pixels of level l whose luma in the second image falls in
    // band k. Each call writes only its own slot of sums, which is why the parallel tasks need no
    // lock. Float addition depends on order, so splitting this loop would change the result.
    auto bandSums = [&](int l, int k, const uint8_t *second) {
        const int64_t npx = static_cast<int64_t>(lv[l].w) * lv[l].h;
        const uint16_t *w1 = weights + lv[l].offset;
        const uint16_t *w2 = weights + P + lv[l].offset;
        BandSums r;
        for (int64_t p = 0; p < npx; ++p) {
            const int tl = fusionBandLuma(second + p * spp, spp);
            if (tl < lum[k] - BAND_NEAR || tl > lum[k] + BAND_NEAR) continue;
            ++r.c;
            r.s0 += static_cast<float>(w1[p]) * inv;
            r.s1 += static_cast<float>(w2[p]) * inv;
        }
        sums[static_cast<size_t>(l) * 4 + static_cast<size_t>(k)] = r;
    };
    // The scratch route needs room for two copies of the largest level, the first image's in front
    // and the second's behind it.
    if (scratch) {
        for (int l = 0; l < levelsN; ++l) {
            const int64_t npx = static_cast<int64_t>(lv[l].w) * lv[l].h;
            std::memcpy(scratch, img1 + lv[l].offset * spp, static_cast<size_t>(npx * spp));
            std::memcpy(scratch + npx * spp, img2 + lv[l].offset * spp, static_cast<size_t>(npx * spp));
            for (int k = 0; k < 4; ++k) bandSums(l, k, scratch + npx * spp);
        }
    } else {
        // Every worker takes the next task; the largest (level 0) come first.
        std::atomic<int> next(0);
        row_bands::run(t, 0, t, [&](int, int) {
            // The task number packs level and band: q = 6 is level 1, band 2. The atomic counter
            // hands out each number once, so a worker that finishes early simply takes more tasks.
            for (int q; (q = next.fetch_add(1)) < levelsN * 4;) bandSums(q / 4, q % 4, img2 + lv[q / 4].offset * spp);
        });
    }
    for (int l = 0; l < levelsN; ++l) {
        for (int k = 0; k < 4; ++k) {
            const BandSums &r = sums[static_cast<size_t>(l) * 4 + static_cast<size_t>(k)];
            const int64_t c = r.c;
            // A level counts for a band only with two pixels or more, which also keeps the
            // division away from zero.
            if (c >= 2) {
                float f1 = r.s1 * 32767.0f / static_cast<float>(c);
                float f0 = r.s0 * 32767.0f / static_cast<float>(c);
                // Weights are unsigned 16-bit but the means are stored as int16_t, so they are
                // capped at 32767 before the narrowing.
                const int m1 = f1 >= 32767.0f ? 32767 : static_cast<int>(f1);
                const int m0 = f0 >= 32767.0f ? 32767 : static_cast<int>(f0);
                // Level 0 only decides whether the band exists. Its means are placeholders that
                // the averages of the coarser levels replace further down.
                if (l == 0) {
                    mean2[k] = static_cast<int16_t>(m1);
                    mean1[k] = static_cast<int16_t>(m0);
                } else {
                    sum2[k] += static_cast<float>(m1);
                    sum1[k] += static_cast<float>(m0);
                    ++contrib[k];
                }
            }
            // Too few pixels on markLevel drop the band for good: later levels add to the sums but
            // never set the means again.
            if (c < 2 && l == markLevel) mean1[k] = mean2[k] = -1;
        }
    }
    for (int k = 0; k < 4; ++k) {
        // Bands still marked absent stay so. The others get the plain average of their per-level
        // means, each level counting the same whatever its size: 100 and 201 give 150. A band
        // found on level 0 alone has nothing to average and is dropped.
        if (mean2[k] < 0) continue;
        if (contrib[k] > 0) {
            mean2[k] = static_cast<int16_t>(static_cast<int>(sum2[k] / static_cast<float>(contrib[k])));
            mean1[k] = static_cast<int16_t>(static_cast<int>(sum1[k] / static_cast<float>(contrib[k])));
        } else {
            mean1[k] = mean2[k] = -1;
        }
    }
    int present = 0;
    for (int k = 0; k < 4; ++k) {
        if (mean1[k] >= 0 && mean2[k] >= 0) {
            // Present bands get consecutive layers of P * spp samples. An absent band repeats the
            // offset before it, so a lookup still lands on a layer: with only bands 0 and 2
            // present the offsets are 0, 0, P * spp, P * spp.
            offsets[k] = present * P * spp;
            ++present;
        } else {
            offsets[k] = k > 0 ? offsets[k - 1] : 0;
        }
    }
    return present;
}
}  // namespace

int fusion_stats(int n, int w, int h, int spp, uint8_t *scratch, const uint16_t *weights, const uint8_t *pyramids,
                 int markLevel, int lum[4], int16_t mean2[4], int16_t mean1[4], int64_t offsets[4]) {
    // Containers may fail to grow; that is running out of memory too.
    try {
        return impl_fusion_stats(n, w, h, spp, scratch, weights, pyramids, markLevel, lum, mean2, mean1, offsets, 1);
    } catch (const std::bad_alloc &) {
        return -4;
    }
}

// Passes no scratch, so the levels are read in place and the work can be spread over the workers.
int fusion_detail::fusion_stats(int n, int w, int h, int spp, const uint16_t *weights, const uint8_t *pyramids,
                                int markLevel, int lum[4], int16_t mean2[4], int16_t mean1[4], int64_t offsets[4],
                                int workers) {
    try {
        return impl_fusion_stats(n, w, h, spp, nullptr, weights, pyramids, markLevel, lum, mean2, mean1, offsets,
                                 workers);
    } catch (const std::bad_alloc &) {
        return -4;
    }
}

int fusion_precalculate(int n, const float *settings, int wrap, const uint16_t *weights, const uint8_t *images, int lum,
                        dimParam dim, int mean2, int mean1, int16_t *layer) {
    return fusion_detail::fusion_precalculate(n, settings, wrap, weights, images, lum, dim, mean2, mean1, layer, 1);
}

// Builds one band's layer: level 0 is the weighted sum of the two images, using the band's mean
// weights where the second image is close to lum and the pixel's own weights elsewhere. The levels
// below are then derived from it within the same buffer, which must hold n + 1 levels. Returns n.
int fusion_detail::fusion_precalculate(int n, const float *settings, int wrap, const uint16_t *weights,
                                       const uint8_t *images, int lum, dimParam dim, int mean2, int mean1,
                                       int16_t *layer, int workers) {
    (void)settings;
    const int w = dim.width, h = dim.height, spp = dim.spp;
    const int64_t npx = static_cast<int64_t>(w) * h;
    const int64_t P = static_cast<int64_t>(pyram_len2(w, h));
    const uint8_t *a = images;
    // The images here are bare level 0 pictures packed back to back, while the weights are whole
    // pyramids; hence the step of npx for one and P for the other.
    const uint8_t *b = images + npx * spp;
    // First, middle and last sample: 0, 1, 2 for spp 3 and 0, 1, 3 for spp 4, where sample 2 is
    // left unwritten. With spp 1 all three are the same sample.
    const int pos[3] = {0, (spp - 1) / 2, spp - 1};
    const int t = row_bands::workersFor(workers, npx);
    row_bands::run(t, 0, h, [&](int y0, int y1) {
    for (int64_t p = static_cast<int64_t>(y0) * w; p < static_cast<int64_t>(y1) * w; ++p) {
        const uint8_t *pa = a + p * spp;
        const uint8_t *pb = b + p * spp;
        int d = 0;
        for (int s = 0; s < 3; ++s) {
            const int diff = 128 * pb[pos[s]] - 128 * lum;
            d += diff < 0 ? -diff : diff;
        }
        int64_t w0 = mean1, w1 = mean2;
        // d is 128 times the summed distance of the three samples from lum, so the pixel's own
        // weights take over from a sum of 307 (39296) on; 306 gives 39168 and keeps the band
        // means.
        if (d > 39295) {
            w0 = weights[p];
            w1 = weights[P + p];
        }
        for (int s = 0; s < 3; ++s) {
            // Weights are in 1/32768 and the result in 1/128 of a sample step: samples 200 and 100
            // with both weights 16384 give 19200, which is 150 * 128. The 64-bit weights keep the
            // sum from overflowing before the cap.
            int64_t v = (128 * pa[pos[s]] * w0 + 128 * pb[pos[s]] * w1) >> 15;
            layer[p * spp + pos[s]] = static_cast<int16_t>(v > 32767 ? 32767 : v);
        }
    }
    });
    if (n > 0) {
        const auto lv = fusionLevels(w, h, n);
        for (int l = 0; l < n; ++l) {
            // Level l + 1 has to be made from level l before the difference step takes the pair,
            // and the loop runs from fine to coarse because each round reads the level the
            // previous one filled.
            bm_short_downsample(lv[l].w, lv[l].h, lv[l + 1].w, lv[l + 1].h, spp, wrap, lv[l].offset * spp,
                                lv[l + 1].offset * spp, layer);
            bm_short_diff(lv[l].w, lv[l].h, lv[l + 1].w, lv[l + 1].h, spp, wrap, layer + lv[l + 1].offset * spp,
                          layer + lv[l].offset * spp);
        }
    }
    return n;
}

// Thread entry: unpacks the record and leaves the status in r->result, since it returns nothing
// itself.
void fusion_precalculate_threaded(precalcRecord *r) {
    r->result = fusion_detail::fusion_precalculate(r->levels, r->settings, r->wrap, r->weights, r->images, r->lum,
                                                   r->dim, r->mean2, r->mean1, r->layer, r->workers);
}

// Fills rows first..end - 1 of one output level by interpolating, pixel by pixel, between the
// layers of two bands picked by the luma of a steering image. It writes only those rows, so calls
// on separate row ranges can run side by side. Returns the number of rows after clamping.
int fusion_process_sampled_level_orig(int w, int h, int first, int end, int unused, const float *settings, dimParam dim,
                                      int64_t levelOffset, const uint8_t *scratch, const int lum[4],
                                      const int64_t offsets[4], const int16_t *layers, int16_t *outLevel) {
    (void)unused;
    const int spp = dim.spp;
    const int64_t npx = static_cast<int64_t>(w) * h;
    // scratch holds images of this level's size back to back; the settings choose which one
    // steers.
    const uint8_t *steer = scratch + fusionSteerIndex(settings, 2) * npx * spp;
    const int pos[3] = {0, (spp - 1) / 2, spp - 1};
    if (first < 0) first = 0;
    if (end > h) end = h;
    for (int y = first; y < end; ++y) {
        for (int x = 0; x < w; ++x) {
            const int64_t p = static_cast<int64_t>(y) * w + x;
            const int t = fusionSteerLuma(steer + p * spp, spp);
            int k, k1;
            float lambda;
            fusionBandPair(t, lum, k, k1, lambda);
            const int16_t *lk = layers + offsets[k];
            const int16_t *lk1 = layers + offsets[k1];
            for (int s = 0; s < 3; ++s) {
                // The layers hold whole pyramids, so their index includes levelOffset; outLevel
                // already points at the level and is indexed without it.
                const int64_t e = levelOffset + p * spp + pos[s];
                const float part = lambda * static_cast<float>(lk[e]);
                // lambda is the share of band k and the rest goes to k1: 0.25 with values 100 and
                // 200 gives 175. The cast cuts toward zero. One product is formed in float and the
                // sum in double, and changing either can shift results by one.
                const double v = lk1[e] * (1.0 - static_cast<double>(lambda)) + static_cast<double>(part);
                outLevel[p * spp + pos[s]] = static_cast<int16_t>(static_cast<int>(v));
            }
        }
    }
    return end - first;
}

void fusion_process_sampled_threaded(sampledRecord *r) {
    // Equal bands of rows, with the remainder going to the last thread: 1003 rows on 4 threads
    // give 250, 250, 250 and 253.
    const int band = r->h / r->threads;
    const int first = r->thread * band;
    const int end = r->thread == r->threads - 1 ? r->h : first + band;
    r->result = fusion_process_sampled_level_orig(r->w, r->h, first, end, 0, r->settings, r->dim, r->levelOffset,
                                                  r->scratch, r->lum, r->offsets, r->layers, r->outLevel);
}

int fusion_process_sampled_level(int w, int h, int unused, const float *settings, int64_t levelOffset,
                                 const uint8_t *scratch, dimParam dim, optimParam opt, const int lum[4],
                                 const int64_t offsets[4], const int16_t *layers, int16_t *outLevel) {
    // Out-of-core runs count as zero threads and so take the single-threaded path.
    const int n = opt.outOfCore == 0 ? opt.threads : 0;
    int m = 1;
    // Every thread must get at least 100 rows, otherwise half the threads are tried, then one.
    // With 8 threads, 1000 rows use 8 (125 each), 500 rows use 4 and 300 rows use 1.
    if (n > 1 && h / n > 99)
        m = n;
    else if (n > 3 && h / (n / 2) > 99)
        m = n / 2;
    // Keeps m within the fixed array of records below.
    if (m > MAX_LEVEL_THREADS) m = MAX_LEVEL_THREADS;
    if (m <= 1)
        return fusion_process_sampled_level_orig(w, h, 0, h, unused, settings, dim, levelOffset, scratch, lum, offsets,
                                                 layers, outLevel);
    sampledRecord recs[MAX_LEVEL_THREADS];
    for (int t = 0; t < m; ++t)
        recs[t] = sampledRecord{dim, w, h, settings, levelOffset, scratch, lum, offsets, layers, outLevel, t, m, 0};
    // A band whose thread cannot start: the whole level again on this thread.
    const int started = row_bands::runOnThreads(m, [&](int t) { fusion_process_sampled_threaded(&recs[t]); },
                                                row_bands::Unstarted::Skip);
    // Repeating the finished bands is harmless: the output depends only on the inputs, so they
    // receive the same values again.
    if (started < m)
        fusion_process_sampled_level_orig(w, h, 0, h, unused, settings, dim, levelOffset, scratch, lum, offsets, layers,
                                          outLevel);
    return h;
}
