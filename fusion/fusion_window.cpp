// Windowed level processing of the local fusion: per-pixel coefficients
// from a small full-resolution window, used when the band spacing is small.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "adjust/adjust.h"
#include "fusion/fusion_levels.h"
#include "fusion/fusion_local.h"

namespace {
// Compared with the sum of three absolute differences of samples scaled by 128, so a summed 8-bit
// difference of 306 (39168) still counts as similar and 307 (39296) does not. With one sample per
// pixel the same difference is counted three times, so 103 is enough.
constexpr int DISSIMILAR = 39295;

// Owns the work arrays of one call. The destructor frees them on each way out, including the early
// -4 return and an exception, and unset pointers stay null so a partial allocation is released
// correctly. A copy would free the arrays twice.
struct windowBuffers {
    uint8_t *samples = nullptr;   // count x spp per window pixel
    int16_t *pyramid = nullptr;   // spp x pyram_len2(3S, 3S)
    int *centreWeight = nullptr;  // count
    int *neighbour = nullptr;     // count x 3 samples (x 128)
    int16_t *temp = nullptr;      // expansion of one window level
    ~windowBuffers() {
        delete[] samples;
        delete[] pyramid;
        delete[] centreWeight;
        delete[] neighbour;
        delete[] temp;
    }
};
}  // namespace

namespace {
// Handles each level pixel on its own: band interpolation if its steering luma lies in range,
// otherwise a small pyramid built from the full-size images around it, from which one coefficient
// is taken. Pixels that skip both keep what outLevel already held, so the caller must fill it
// first.
int impl_fusion_process_level(int count, int w, int h, int l, int lastLevel, const float *settings, dimParam dim,
                              int wrap, int64_t levelPixelOffset, const uint16_t *weights, const uint8_t *images,
                              const uint8_t *scratch, int minLevel, const int lum[4], const int64_t offsets[4],
                              const int16_t *layers, int16_t *outLevel) {
    if (h <= 0 || w <= 0) return 0;
    const int W = dim.width, H = dim.height, spp = dim.spp;
    // Two level pixels span S full-size pixels: at l = 2, S is 8 and the window is at most 24 x
    // 24.
    const int S = static_cast<int>(std::pow(2.0, l + 1));
    const int side = 3 * S;
    const int64_t P = static_cast<int64_t>(pyram_len2(W, H));
    const int64_t npxFull = static_cast<int64_t>(W) * H;
    const int64_t npxLevel = static_cast<int64_t>(w) * h;
    // Three sample positions are visited whatever spp is: 0, 1, 2 for spp 3, and 0 three times for
    // spp 1.
    const int pos[3] = {0, (spp - 1) / 2, spp - 1};
    const int steerIdx = fusionSteerIndex(settings, count);
    // A band-pass coefficient needs the next coarser level for its difference, hence l + 1
    // halvings; the residual is read directly from level l.
    const int reductions = lastLevel ? l : l + 1;

    windowBuffers buf;
    const size_t windowPixels = static_cast<size_t>(side) * side;
    buf.samples = new (std::nothrow) uint8_t[static_cast<size_t>(count) * spp * windowPixels];
    // Cut windows are never larger than side x side in either direction, so
    // the levels of the full window bound every window's pyramid.
    uint64_t pyrPixels = pyram_len2(side, side);
    {
        uint64_t sum = 0;
        for (const auto &lv : fusionLevels(side, side, reductions > 0 ? reductions : 0))
            sum += static_cast<uint64_t>(lv.w) * lv.h;
        pyrPixels = std::max(pyrPixels, sum);
    }
    buf.pyramid = new (std::nothrow) int16_t[static_cast<size_t>(spp) * pyrPixels];
    buf.centreWeight = new (std::nothrow) int[static_cast<size_t>(count)];
    buf.neighbour = new (std::nothrow) int[static_cast<size_t>(count) * 3];
    buf.temp = new (std::nothrow) int16_t[static_cast<size_t>(spp) * windowPixels];
    if (!buf.samples || !buf.pyramid || !buf.centreWeight || !buf.neighbour || !buf.temp) return -4;

    const uint8_t *steerLevel = scratch + steerIdx * npxLevel * spp;
    const uint8_t *steerFull = images + steerIdx * npxFull * spp;
    // lum, offsets and layers are read only when this holds, so layers may be null.
    const bool bandsOn = settings[fusion_setting::bandStatistics] >= 0.0f && l >= minLevel && layers != nullptr;

    for (int j = 0; j < h; ++j) {
        for (int k = 0; k < w; ++k) {
            const int64_t p = static_cast<int64_t>(j) * w + k;
            // These are the weights at this level of the weight pyramid, not the full-size ones
            // used for dissimilar pixels below.
            for (int i = 0; i < count; ++i) buf.centreWeight[i] = weights[i * P + levelPixelOffset + p];
            const uint8_t *centre = steerLevel + p * spp;
            const int t = fusionSteerLuma(centre, spp);
            if (bandsOn && t >= lum[0] && t <= lum[3]) {
                int b0, b1;
                float lambda;
                fusionBandPair(t, lum, b0, b1, lambda);
                for (int s = 0; s < 3; ++s) {
                    // The layers are whole pyramids, so the level's offset is added here; outLevel
                    // and steerLevel start at the level itself.
                    const int64_t e = levelPixelOffset * spp + p * spp + pos[s];
                    // lambda is the share of band b0: values 100 and 200 with lambda 0.25 give 25
                    // + 150 = 175. The cast below drops the fraction towards zero.
                    const float v = static_cast<float>(layers[offsets[b0] + e]) * lambda +
                                    static_cast<float>(layers[offsets[b1] + e]) * (1.0f - lambda);
                    outLevel[p * spp + pos[s]] = static_cast<int16_t>(static_cast<int>(v));
                }
                continue;
            }
            // The window starts on a multiple of S = 2^(l + 1), so its halvings fall on the same
            // grid as those of the full image. For l = 2 and j = 5 it covers rows 8 to 31, and for
            // j = 4 rows 8 to 23, before clipping to the image.
            const int y0 = std::max(0, (j / 2 - 1) * S);
            const int y1 = std::min((j / 2 + 1 + j % 2) * S, H);
            const int x0 = std::max(0, (k / 2 - 1) * S);
            const int x1 = std::min((k / 2 + 1 + k % 2) * S, W);
            const int ww = x1 - x0, wh = y1 - y0;
            if (ww <= 0 || wh <= 0) continue;
            // Scan: gather every image's samples into the window buffer and
            // note whether any pixel differs strongly from the centre.
            bool anyDissimilar = false;
            const int64_t stride = static_cast<int64_t>(count) * spp;
            for (int y = y0; y < y1; ++y) {
                for (int x = x0; x < x1; ++x) {
                    const int64_t q = static_cast<int64_t>(y) * W + x;
                    uint8_t *cell = buf.samples + (static_cast<int64_t>(y - y0) * ww + (x - x0)) * stride;
                    for (int i = 0; i < count; ++i)
                        for (int s = 0; s < 3; ++s)
                            cell[i * spp + pos[s]] = images[i * npxFull * spp + q * spp + pos[s]];
                    // The test stops at the first dissimilar pixel, but copying goes on because
                    // the blend below needs the whole window.
                    if (!anyDissimilar) {
                        int d = 0;
                        for (int s = 0; s < 3; ++s) {
                            const int diff = 128 * steerFull[q * spp + pos[s]] - 128 * centre[pos[s]];
                            d += diff < 0 ? -diff : diff;
                        }
                        anyDissimilar = d > DISSIMILAR;
                    }
                }
            }
            if (!anyDissimilar) continue;  // the plain fusion value stays
            int16_t *win = buf.pyramid;
            for (int y = y0; y < y1; ++y) {
                for (int x = x0; x < x1; ++x) {
                    const int64_t q = static_cast<int64_t>(y) * W + x;
                    const int64_t wq = static_cast<int64_t>(y - y0) * ww + (x - x0);
                    const uint8_t *cell = buf.samples + wq * stride;
                    int d = 0;
                    for (int s = 0; s < 3; ++s) {
                        const int diff = 128 * cell[steerIdx * spp + pos[s]] - 128 * centre[pos[s]];
                        d += diff < 0 ? -diff : diff;
                    }
                    // Pixels unlike the centre are blended with their own full-size weights; the
                    // rest share the centre's weights, so weight changes among similar pixels do
                    // not enter the coefficient.
                    const bool own = d > DISSIMILAR;
                    for (int i = 0; i < count; ++i)
                        for (int s = 0; s < 3; ++s) buf.neighbour[i * 3 + s] = 128 * cell[i * spp + pos[s]];
                    for (int s = 0; s < 3; ++s) {
                        int64_t sum = 0;
                        for (int i = 0; i < count; ++i) {
                            const int64_t wi = own ? weights[i * P + q] : buf.centreWeight[i];
                            sum += static_cast<int64_t>(buf.neighbour[i * 3 + s]) * wi;
                        }
                        // Shifting by 15 undoes the weight scale: sample 200 (25600) at weight
                        // 32767 gives 25599. Weights that add up to more than 1 can pass the
                        // 16-bit range, hence the cap.
                        sum >>= 15;
                        win[wq * spp + pos[s]] = static_cast<int16_t>(sum > 32767 ? 32767 : sum);
                    }
                }
            }
            // Full-size position of the level pixel relative to the window: for l = 2 and j = 5,
            // 20 - 8 = 12. Two halvings make it 3, which is level row 5 less the window's start of
            // 2.
            int py = std::max(0, j * (1 << l) - y0);
            int px = std::max(0, k * (1 << l) - x0);
            const auto wl = fusionLevels(ww, wh, reductions > 0 ? reductions : 0);
            for (int r = 0; r < reductions; ++r) {
                bm_short_downsample(wl[r].w, wl[r].h, wl[r + 1].w, wl[r + 1].h, spp, wrap, wl[r].offset * spp,
                                    wl[r + 1].offset * spp, win);
                // The first pass is skipped, so l + 1 reductions halve the position l times and it
                // ends on level l, not on the coarser level built last.
                if (r > 0) {
                    py >>= 1;
                    px >>= 1;
                }
            }
            if (lastLevel) {
                // The position is halved once more for the coarsest level.
                if (l > 0) {
                    py >>= 1;
                    px >>= 1;
                }
            }
            const fusionLevel &at = wl[static_cast<size_t>(std::min(l, reductions))];
            // Keeps the position inside a window level cut short by the image border.
            py = std::min(py, at.h - 1);
            px = std::min(px, at.w - 1);
            const int64_t wp = static_cast<int64_t>(py) * at.w + px;
            if (!lastLevel) {
                const fusionLevel &up = wl[static_cast<size_t>(l + 1)];
                // The whole coarser level is expanded to the size of level l, although only the
                // samples at one position are then subtracted.
                bm_short_upsample(at.w, at.h, up.w, up.h, spp, wrap, win + up.offset * spp, buf.temp);
                for (int s = 0; s < 3; ++s) {
                    const int64_t e = wp * spp + pos[s];
                    const int v = win[at.offset * spp + e] - buf.temp[e];
                    outLevel[p * spp + pos[s]] = static_cast<int16_t>(v);
                }
            } else {
                for (int s = 0; s < 3; ++s) outLevel[p * spp + pos[s]] = win[at.offset * spp + wp * spp + pos[s]];
            }
        }
    }
    return h;
}
}  // namespace

// An exception unwinds through the buffers' destructor, so nothing leaks. After -4, outLevel may
// already be partly rewritten.
int fusion_process_level(int count, int w, int h, int l, int lastLevel, const float *settings, dimParam dim, int wrap,
                         int64_t levelPixelOffset, const uint16_t *weights, const uint8_t *images,
                         const uint8_t *scratch, int minLevel, const int lum[4], const int64_t offsets[4],
                         const int16_t *layers, int16_t *outLevel) {
    // Containers may fail to grow; that is running out of memory too.
    try {
        return impl_fusion_process_level(count, w, h, l, lastLevel, settings, dim, wrap, levelPixelOffset, weights,
                                         images, scratch, minLevel, lum, offsets, layers, outLevel);
    } catch (const std::bad_alloc &) {
        return -4;
    }
}
