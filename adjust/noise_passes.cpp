// Smoothing and sharpening of one pyramid level. Rows are processed in
// chunks with the neighbour loop outside the pixel loop, so that the pixel
// loop has no dependency between iterations and vectorises; each pixel
// still adds its 24 neighbours in the same order as a per-pixel loop would.
#include "adjust/noise_passes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "adjust/noise_profile.h"
#include "base/threading.h"

namespace {

// Positional weights of the 5 x 5 window, row by row, centre left out.
struct Tap {
    // dy counts rows and dx pixels; the loops turn them into float offsets with rowLen and 3.
    int dy, dx;
    float p;
};
// The weights add up to 11.6, which is therefore the largest W a pixel can collect in either pass.
constexpr Tap kTaps[24] = {
    {-2, -2, 0.1f}, {-2, -1, 0.3f}, {-2, 0, 0.5f}, {-2, 1, 0.3f}, {-2, 2, 0.1f},
    {-1, -2, 0.3f}, {-1, -1, 0.7f}, {-1, 0, 1.0f}, {-1, 1, 0.7f}, {-1, 2, 0.3f},
    {0, -2, 0.5f},  {0, -1, 1.0f},  {0, 1, 1.0f},  {0, 2, 0.5f},
    {1, -2, 0.3f},  {1, -1, 0.7f},  {1, 0, 1.0f},  {1, 1, 0.7f},  {1, 2, 0.3f},
    {2, -2, 0.1f},  {2, -1, 0.3f},  {2, 0, 0.5f},  {2, 1, 0.3f},  {2, 2, 0.1f},
};

// noiseBase sets the width of the tolerance ramp, share the largest part the neighbour average can
// take, floorBase the distance that still counts as equal, and lumaAmount the luma gain in
// sharpening.
struct LevelSettings {
    float noiseBase;
    float share;
    float floorBase;
    float lumaAmount;
};

// The equality distance doubles with each level. A level outside 1..3 gets the settings of level
// 0.
LevelSettings settingsOf(int level) {
    switch (level) {
        case 1: return {level1noiseLevel, level1NR, 0.00002f, level1SharpAmount};
        case 2: return {level2noiseLevel, level2NR, 0.00004f, level2SharpAmount};
        case 3: return {level3noiseLevel, level3NR, 0.00008f, level3SharpAmount};
        default: return {level0noiseLevel, level0NR, 0.00001f, level0SharpAmount};
    }
}

// Pixels per chunk, and the size of the stack arrays in both passes; the last chunk of a row may
// be shorter.
constexpr int kChunk = 128;

}  // namespace

// cb and cr are plain differences, B - Y and R - Y, without the usual scaling. Green is then
// solved from the luma equation, taking what red and blue leave over.
void YCbCrToRGB(float *r, float *g, float *b, float y, float cb, float cr) {
    const float R = y + cr;
    const float B = y + cb;
    *r = R;
    *b = B;
    *g = (y - lumR * R - lumB * B) * invLumG;
}

// Averages each pixel with those neighbours whose guide values are close to its own. region is
// {left, right, top, bottom} with right and bottom exclusive, and must stay two pixels away from
// the image edge because the taps are not clamped. Returns bottom, or top for a region without
// rows.
int noiseReduce_orig(int level, int width, int region[4], int channels, const float *levelData,
                     const float *guide, float *pixelData, float *smoothedCopy) {
    (void)channels;
    const int left = region[0], right = region[1], top = region[2], bottom = region[3];
    if (bottom <= top) return top;
    const LevelSettings ls = settingsOf(level);
    // The lower bound keeps a zero noise setting from making T zero, by which K divides.
    const float base = std::max(ls.noiseBase, 0.00001f);
    const float reduce = -0.0013071896f * highnoiseLevelReduce;
    const int64_t rowLen = static_cast<int64_t>(width) * 3;

    float T[kChunk], XF[kChunk], TX[kChunk], K[kChunk];
    float W[kChunk], SR[kChunk], SG[kChunk], SB[kChunk];
    float PY[kChunk], PB[kChunk], PR[kChunk];
    for (int y = top; y < bottom; ++y) {
        for (int x0 = left; x0 < right; x0 += kChunk) {
            const int n = std::min(kChunk, right - x0);
            const int64_t at = y * rowLen + static_cast<int64_t>(x0) * 3;
            const float *lv = levelData + at;
            const float *gd = guide + at;
            for (int i = 0; i < n; ++i) {
                float s = lv[3 * i + 2] + lv[3 * i + 1] + lv[3 * i];
                // The factor in reduce is -1 / 765, so with the sum held to 0..765, f runs from 1
                // in black to 1 - highnoiseLevelReduce in white: brighter pixels get a narrower
                // tolerance. With a reduction of 0.5, a sum of 382.5 gives f = 0.75.
                s = std::min(std::max(s, 0.0f), 765.0f);
                const float f = s * reduce + 1.0f;
                T[i] = base * f;
                XF[i] = f * ls.floorBase;
                TX[i] = T[i] + XF[i];
                K[i] = 1.0f / T[i];
                W[i] = SR[i] = SG[i] = SB[i] = 0.0f;
                PY[i] = gd[3 * i];
                PB[i] = gd[3 * i + 1];
                PR[i] = gd[3 * i + 2];
            }
            for (const Tap &tap : kTaps) {
                const int64_t off = tap.dy * rowLen + tap.dx * 3;
                const float *gn = gd + off;
                const float *ln = lv + off;
                const float p = tap.p;
                for (int i = 0; i < n; ++i) {
                    // Luma differences count four times as much as either chroma difference:
                    // differences of 1, 2 and 2 give 2 + 1 + 1 = 4.
                    const float d = static_cast<float>(2.0 * std::fabs(static_cast<double>(PY[i]) - gn[3 * i]) +
                                                       0.5 * std::fabs(static_cast<double>(PB[i]) - gn[3 * i + 1]) +
                                                       0.5 * std::fabs(static_cast<double>(PR[i]) - gn[3 * i + 2]));
                    // Full weight up to XF, then a straight fall to zero at XF + T. With XF = 1
                    // and T = 4, d = 3 gives half of p. The ramp is computed for every neighbour
                    // and then selected, which keeps branches out of the loop.
                    const float ramp = p * ((XF[i] - d) * K[i] + 1.0f);
                    const float w = d > TX[i] ? 0.0f : (d <= XF[i] ? p : ramp);
                    W[i] += w;
                    SR[i] += w * ln[3 * i];
                    SG[i] += w * ln[3 * i + 1];
                    SB[i] += w * ln[3 * i + 2];
                }
            }
            float *sm = smoothedCopy + at;
            float *pd = pixelData + at;
            for (int i = 0; i < n; ++i) {
                if (W[i] != 0.0f) {
                    // The more neighbours agree, the more their average counts: W = 3 gives 0.75
                    // of share, and the maximum of 11.6 about 0.92. The pixel's own value keeps
                    // the rest.
                    const float c = ls.share * (1.0f - 1.0f / (W[i] + 1.0f));
                    const float inv = 1.0f / W[i];
                    const float keep = 1.0f - c;
                    sm[3 * i] = SR[i] * inv * c + lv[3 * i] * keep;
                    sm[3 * i + 1] = SG[i] * inv * c + lv[3 * i + 1] * keep;
                    sm[3 * i + 2] = SB[i] * inv * c + lv[3 * i + 2] * keep;
                    pd[3 * i] = c;
                } else {
                    // No neighbour was similar enough. The pixel is copied, and the zero stored as
                    // its strength also turns its sharpening off.
                    sm[3 * i] = lv[3 * i];
                    sm[3 * i + 1] = lv[3 * i + 1];
                    sm[3 * i + 2] = lv[3 * i + 2];
                    pd[3 * i] = 0.0f;
                }
                // pixelData carries the results over to sharpen_orig, which reads the blend
                // strength in slot 0 and the tolerance T in slot 2.
                pd[3 * i + 1] = XF[i];
                pd[3 * i + 2] = T[i];
            }
        }
    }
    return bottom;
}

// Reads the smoothed image and writes levelData. noiseReduce_orig must have finished the whole
// region first, because the window reaches into rows that belong to other bands and T and the
// strength come from pixelData.
int sharpen_orig(int level, int width, int region[4], int channels, const float *smoothedCopy,
                 const float *pixelData, float *levelData) {
    (void)channels;
    const int left = region[0], right = region[1], top = region[2], bottom = region[3];
    if (bottom <= top) return top;
    const float A = settingsOf(level).lumaAmount;
    const float chroma = chromaSharpeningAmount;
    const int64_t rowLen = static_cast<int64_t>(width) * 3;

    float R[kChunk], G[kChunk], B[kChunk], T[kChunk], T125[kChunk];
    float W[kChunk], SR[kChunk], SG[kChunk], SB[kChunk];
    for (int y = top; y < bottom; ++y) {
        for (int x0 = left; x0 < right; x0 += kChunk) {
            const int n = std::min(kChunk, right - x0);
            const int64_t at = y * rowLen + static_cast<int64_t>(x0) * 3;
            const float *sm = smoothedCopy + at;
            const float *pd = pixelData + at;
            for (int i = 0; i < n; ++i) {
                R[i] = sm[3 * i];
                G[i] = sm[3 * i + 1];
                B[i] = sm[3 * i + 2];
                T[i] = pd[3 * i + 2];
                T125[i] = 1.25f * T[i];
                W[i] = SR[i] = SG[i] = SB[i] = 0.0f;
            }
            for (const Tap &tap : kTaps) {
                const float *nb = sm + tap.dy * rowLen + tap.dx * 3;
                const float p = tap.p;
                for (int i = 0; i < n; ++i) {
                    // Unlike in the smoothing pass, the distance is the plain sum of the three RGB
                    // differences.
                    const float d = static_cast<float>(std::fabs(static_cast<double>(R[i]) - nb[3 * i]) +
                                                       std::fabs(static_cast<double>(G[i]) - nb[3 * i + 1]) +
                                                       std::fabs(static_cast<double>(B[i]) - nb[3 * i + 2]));
                    const float t = T[i];
                    // The weight climbs from 0 at d = 0 to p at d = t and is back at 0 by 1.25 t.
                    // With t = 4, both d = 2 and d = 4.5 give half of p. Flat areas and strong
                    // edges thus add little or nothing to the sharpening.
                    const float rise = p * d / t;
                    const float fall = p * (1.0f - 4.0f * (d - t) / t);
                    // Neighbours about one noise threshold away weigh most.
                    const float w = d <= t ? rise : (d < T125[i] ? fall : 0.0f);
                    W[i] += w;
                    SR[i] += w * nb[3 * i];
                    SG[i] += w * nb[3 * i + 1];
                    SB[i] += w * nb[3 * i + 2];
                }
            }
            float *lv = levelData + at;
            for (int i = 0; i < n; ++i) {
                if (W[i] != 0.0f) {
                    // Sharpening follows the strength of the smoothing: with a = 0 both gains
                    // vanish and the smoothed colour comes back, up to rounding.
                    const float a = std::max(0.0f, pd[3 * i]);
                    const float w = W[i];
                    const float yc = lumR * R[i] + lumG * G[i] + lumB * B[i];
                    const float ya = SG[i] * lumG / w + SR[i] * lumR / w + SB[i] * lumB / w;
                    // Moves luma away from the neighbours' average ya. With yc = 10, ya = 9, w = 2
                    // and a * A = 0.25, the result is 10.5.
                    const float yn = yc + w * (yc - ya) * (a * A);
                    const float k = chroma * a * w;
                    // The same step for chroma: SB / w - ya is the blue difference of the average,
                    // and the pixel's own difference is pushed away from it by k.
                    const float cb = (B[i] - yc) + ((B[i] - yc) - (SB[i] / w - ya)) * k;
                    const float cr = (R[i] - yc) + ((R[i] - yc) - (SR[i] / w - ya)) * k;
                    YCbCrToRGB(&lv[3 * i], &lv[3 * i + 1], &lv[3 * i + 2], yn, cb, cr);
                } else {
                    // Without weighted neighbours the smoothed value still has to be written,
                    // since levelData holds the unsmoothed one.
                    lv[3 * i] = R[i];
                    lv[3 * i + 1] = G[i];
                    lv[3 * i + 2] = B[i];
                }
            }
        }
    }
    return bottom;
}

namespace {

// Rows of band k of `bands` over the record's region.
void bandRegion(const nrBandRecord *r, int out[4]) {
    const int top = r->region[2], bottom = r->region[3];
    // The division rounds down and the last band takes the remainder: 10 rows in 4 bands give 2,
    // 2, 2 and 4. With fewer rows than bands, e is 0 and the last band does all the work.
    const int e = (bottom - top) / r->bands;
    out[0] = r->region[0];
    out[1] = r->region[1];
    out[2] = top + r->band * e;
    out[3] = r->band == r->bands - 1 ? bottom : top + (r->band + 1) * e;
}

}  // namespace

void nr_threaded(nrBandRecord *r) {
    int band[4];
    bandRegion(r, band);
    r->result = noiseReduce_orig(r->level, r->width, band, r->channels, r->levelData, r->guide,
                                 r->pixelData, r->smoothedCopy);
}

// Uses the same split as nr_threaded and overwrites the result stored there.
void sharpen_threaded(nrBandRecord *r) {
    int band[4];
    bandRegion(r, band);
    r->result = sharpen_orig(r->level, r->width, band, r->channels, r->smoothedCopy, r->pixelData,
                             r->levelData);
}

// Runs smoothing and then sharpening on levelData in place. The caller supplies pixelData,
// smoothedCopy and guide, each with three floats per pixel of the full image. Returns the end row
// of the region after clipping, or region[2] for an empty image.
int noiseReduce_set(int level, int width, int height, int region[4], int channels, int threads,
                    float *pixelData, float *smoothedCopy, float *guide, float *levelData) {
    const int64_t pixels = static_cast<int64_t>(width) * height;
    if (width < 1 || height < 1) return region[2];
    // The guide covers the whole image, not just the region, because windows at the region's
    // border read outside it. Its order Y, B - Y, R - Y is the one noiseReduce_orig expects.
    for (int64_t i = 0; i < pixels; ++i) {
        const float r = levelData[3 * i], g = levelData[3 * i + 1], b = levelData[3 * i + 2];
        const float y = lumR * r + lumG * g + lumB * b;
        guide[3 * i] = y;
        guide[3 * i + 1] = b - y;
        guide[3 * i + 2] = r - y;
    }
    // Pixels outside the region are not smoothed but are still read by the sharpening windows, so
    // they need their original values here.
    std::memcpy(smoothedCopy, levelData, static_cast<size_t>(pixels) * 3 * sizeof(float));

    // The 5 x 5 window needs two pixels of level data around every pixel.
    int reg[4] = {std::max(region[0], 2), std::min(region[1], width - 2), std::max(region[2], 2),
                  std::min(region[3], height - 2)};
    // In images under four pixels wide or high the clipped end falls before the start; this makes
    // the region empty instead of reversed.
    if (reg[1] < reg[0]) reg[1] = reg[0];
    if (reg[3] < reg[2]) reg[3] = reg[2];

    // The records array below has kMaxBands entries, so more threads than that cannot be used.
    threads = std::min(threads, row_bands::kMaxBands);
    if (threads < 2) {
        noiseReduce_orig(level, width, reg, channels, levelData, guide, pixelData, smoothedCopy);
        return sharpen_orig(level, width, reg, channels, smoothedCopy, pixelData, levelData);
    }
    nrBandRecord records[row_bands::kMaxBands];
    for (int k = 0; k < threads; ++k) {
        nrBandRecord &r = records[k];
        r.width = width;
        r.height = height;
        r.channels = channels;
        std::copy(reg, reg + 4, r.region);
        r.level = level;
        r.levelData = levelData;
        r.guide = guide;
        r.pixelData = pixelData;
        r.smoothedCopy = smoothedCopy;
        r.band = k;
        r.bands = threads;
        r.result = 0;
    }
    // When a band thread cannot be started, the step runs over the whole
    // region on this thread; the step never writes what it reads, so rows
    // that a band already did come out the same.
    if (!row_bands::runBandThreads(threads, [&](int i) { nr_threaded(&records[i]); }))
        noiseReduce_orig(level, width, reg, channels, levelData, guide, pixelData, smoothedCopy);
    // Starts only after the smoothing call is over: sharpening overwrites levelData, which
    // smoothing still reads as its input.
    if (!row_bands::runBandThreads(threads, [&](int i) { sharpen_threaded(&records[i]); }))
        return sharpen_orig(level, width, reg, channels, smoothedCopy, pixelData, levelData);
    // The last band ends at the region's bottom, so this equals what the single-threaded path
    // returns.
    return records[threads - 1].result;
}
