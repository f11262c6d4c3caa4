// Statistics and on-screen renderings of planar RGBE rows.
#include "imageio/imageio_library.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "imageio/rgbe_scaled.h"

using imageio_internal::RgbeRow;
using imageio_internal::scaledRgbeTable;
using imageio_internal::truncClamp;

namespace {

// Display byte of one channel value through the auto-exposure curve.
inline unsigned char exposedByte(float channel, float gain) {
    const float v = std::pow(channel, 0.6f) * gain;
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<unsigned char>(v);
}

// Display byte of every mantissa at every exponent (E = 0 black): a byte
// depends only on the pair, so the curve is evaluated 65536 times rather than
// three times per pixel.
using Curve = std::array<unsigned char, 65536>;
void exposureCurve(const float *table, float gain, Curve &curve) {
    curve.fill(0);
    for (int e = 1; e < 256; ++e)
        for (int m = 0; m < 256; ++m)
            curve[static_cast<size_t>(e * 256 + m)] = exposedByte(static_cast<float>(m) * table[e], gain);
}

// Gain of the auto-exposure of the viewport renderer from the luminance
// range and mean of its measuring band: a band that is all one value maps its
// mean to 68; a wider range pulls the mean only a third of the way there.
float viewportGain(double minimum, double maximum, double mean) {
    const double q = (1.0 - minimum / maximum) * 0.333;
    double k;
    if (maximum > minimum) {
        const double s = 255.0 / (maximum - minimum);
        const double a = mean * s;
        k = ((a - 68.0) * q + 68.0) / a * s;
    } else {
        k = ((mean - 68.0) * q + 68.0) / mean;
    }
    // An empty or black band has no exposure to measure.
    if (!(k >= 0.0) || !std::isfinite(k)) return 0.0f;
    return static_cast<float>(std::pow(k, 0.6) * 255.0);
}

}  // namespace

namespace {

// Smallest and largest luma and the mean over the pixels that are not black.
// The two callers weigh the channels in opposite orders; `outliersOut`
// leaves the pixels whose exponent lies at the ends of the range out of the
// extremes (they are outliers of the merge); the smallest value must lie
// above `floor`.
struct LumaWeights {
    int first, second, third;
};

int lumaStats(int width, int height, const unsigned char *src, LumaWeights w, bool outliersOut, float floor,
              float *minimum, float *maximum, float *mean) {
    *minimum = 1e11f;
    *maximum = 0.0f;
    *mean = 0.0f;
    if (height <= 0) return 0;
    if (width <= 0) return height;
    const auto t = scaledRgbeTable();
    double sum = 0.0;
    int64_t n = 0;
    float lo = 1e11f, hi = 0.0f;
    for (int64_t y = 0; y < height; ++y) {
        const RgbeRow row(src, width, y);
        for (int64_t x = 0; x < width; ++x) {
            const int e = row.e[x];
            if (e == 0) continue;
            const float luma =
                    static_cast<float>((w.first * row.r[x] + w.second * row.g[x] + w.third * row.b[x]) >> 8) * t[e];
            sum += luma;
            ++n;
            if (outliersOut && (e < 51 || e > 199)) continue;
            hi = std::max(hi, luma);
            if (luma > floor && luma < lo) lo = luma;
        }
    }
    *minimum = lo;
    *maximum = hi;
    *mean = n > 0 ? static_cast<float>(sum / static_cast<double>(n)) : 0.0f;
    return height;
}

}  // namespace

int hdrMinMaxNew(int width, int height, const unsigned char *src, float *minimum, float *maximum, float *mean) {
    return lumaStats(width, height, src, {54, 183, 19}, true, 1e-7f, minimum, maximum, mean);
}

int hdrMinMax(int width, int height, const unsigned char *src, float *stats) {
    return lumaStats(width, height, src, {19, 183, 54}, false, 0.0f, &stats[0], &stats[1], &stats[2]);
}

int getHisto32(int width, int height, const unsigned char *src, const float *range, int *histogram) {
    const double lmin = std::log(static_cast<double>(range[0]));
    const double lmax = std::log(static_cast<double>(range[1]));
    // A zero or negative bound has no logarithm to scale by.
    if (!(lmin < lmax) || !std::isfinite(lmin) || !std::isfinite(lmax)) return -1;
    if (height <= 0 || width <= 0) return height;
    const auto t = scaledRgbeTable();
    const double scale = 65535.0 / (lmax - lmin);
    for (int64_t y = 0; y < height; ++y) {
        const RgbeRow row(src, width, y);
        for (int64_t x = 0; x < width; ++x) {
            const int e = row.e[x];
            if (e == 0) continue;
            const float luma = static_cast<float>((54 * row.r[x] + 183 * row.g[x] + 19 * row.b[x]) >> 8) * t[e];
            const int64_t bin =
                    luma > 0.0f ? truncClamp(scale * (std::log(static_cast<double>(luma)) - lmin), 0, 65535) : 0;
            ++histogram[bin];
        }
    }
    return height;
}

int hist32info(const float *range, int, const int *histogram, float *stats) {
    const double a = range[0], b = range[1];
    if (!(a > 0.0 && b > 0.0 && a < b)) return -1;
    const double la = std::log(a), lb = std::log(b);
    const double g = (lb - la) / 65536.0;
    const auto lum = [&](double bin) { return static_cast<float>(std::exp(bin * g + la)); };

    double low = 0.002, high = 0.9995;
    if (stats[2] == 1.0f) {
        low = stats[0];
        if (!(low >= 0.0 && low < 0.05)) low = 0.002;
        high = stats[1];
        if (!(high > 0.9 && high <= 1.0)) high = 0.9995;
    }
    for (int k = 0; k < 4; ++k) stats[k] = lum(0.25 * (k + 1) * 65536.0);

    int64_t total = 0;
    int peak = histogram[0];
    for (int h = 0; h < HISTO32_BINS; ++h) {
        total += histogram[h];
        peak = std::max(peak, histogram[h]);
    }
    std::memcpy(&stats[8], &peak, sizeof(int));

    // Luminances below 1e-4 are noise of the merge, not image content.
    int64_t first = 0;
    if (a < 1e-4) {
        first = truncClamp((-9.210340397238308 - la) / g, 0, int64_t(1) << 40);
        for (int64_t h = 0; h < std::min<int64_t>(first, HISTO32_BINS); ++h) total -= histogram[h];
    }

    int64_t lowBin, medianBin, highBin;
    if (first > 65535) {
        lowBin = medianBin = highBin = first;
        stats[4] = 0.0f;
    } else {
        double weighted = 0.0, counted = 0.0;
        for (int64_t h = first; h < HISTO32_BINS; ++h) {
            weighted += static_cast<double>(h) * histogram[h];
            counted += histogram[h];
        }
        stats[4] = counted > 0.0 ? lum(weighted / counted) : 0.0f;
        // First bin at which the running sum from `first` on exceeds the
        // target; 65536 when none does.
        const auto walk = [&](double target) -> int64_t {
            int64_t h = first;
            int64_t run = histogram[h];
            while (!(static_cast<double>(run) > target)) {
                if (++h >= HISTO32_BINS) return HISTO32_BINS;
                run += histogram[h];
            }
            return h;
        };
        const double n = static_cast<double>(total);
        lowBin = walk(low * n);
        medianBin = walk(0.5 * n);
        highBin = walk(high * n);
    }
    stats[6] = lum(static_cast<double>(lowBin));
    stats[5] = lum(static_cast<double>(medianBin));
    stats[7] = lum(static_cast<double>(highBin));
    stats[9] = stats[6] > 0.0f ? stats[7] / stats[6] : 0.0f;
    return static_cast<int>(std::min<int64_t>(medianBin, HISTO32_BINS));
}

int hdr_display(int width, int height, int bits, int cx, int cy, int vw, int vh, float *table, const unsigned char *src,
                unsigned char *dst) {
    if (bits != 32) return -1;
    const int64_t W = std::max(width, 0), H = std::max(height, 0);
    const int64_t w = std::max(vw, 0), h = std::max(vh, 0);
    // The viewport is centred on the point, then moved to end at the last
    // column or row when it would pass it; one larger than the image starts
    // at its corner.
    int64_t x0 = std::max<int64_t>(0, int64_t(cx) - w / 2);
    if (x0 + w > W) x0 = std::max<int64_t>(0, W - w);
    int64_t y0 = std::max<int64_t>(0, int64_t(cy) - h / 2);
    if (y0 + h > H) y0 = std::max<int64_t>(0, H - h);
    const int64_t bandTop = y0 + h / 4;
    if (w == 0 || h == 0) return static_cast<int>(bandTop);

    // Exposure measured on the middle half of the viewport.
    const int64_t bx0 = x0 + w / 4, bx1 = std::min(W, x0 + w - w / 4);
    const int64_t by0 = bandTop, by1 = std::min(H, y0 + h - h / 4);
    // The minimum starts above any luminance: a fixed start value would
    // stand in for the minimum of every band brighter than it.
    double lo = HUGE_VAL, hi = 0.0, sum = 0.0;
    int64_t count = 0;
    for (int64_t y = by0; y < by1; ++y) {
        const RgbeRow row(src, W, y);
        for (int64_t x = bx0; x < bx1; ++x) {
            const double l = static_cast<float>(54 * row.r[x] + 183 * row.g[x] + 19 * row.b[x]) * table[row.e[x]];
            lo = std::min(lo, l);
            hi = std::max(hi, l);
            sum += l;
            ++count;
        }
    }
    const float gain = count > 0 ? viewportGain(lo, hi, sum / static_cast<double>(count)) : 0.0f;
    Curve curve;
    exposureCurve(table, gain, curve);

    for (int64_t v = 0; v < h; ++v) {
        unsigned char *out = dst + v * 3 * w;
        const int64_t y = y0 + v;
        if (y >= H) {
            std::memset(out, 0, static_cast<size_t>(3 * w));
            continue;
        }
        const RgbeRow row(src, W, y);
        for (int64_t u = 0; u < w; ++u, out += 3) {
            const int64_t x = x0 + u;
            const int e = x < W ? row.e[x] : 0;
            const unsigned char *c = curve.data() + e * 256;
            out[0] = c[row.b[x]];
            out[1] = c[row.g[x]];
            out[2] = c[row.r[x]];
        }
    }

    // The probe pixel, below the band; written last, as the table entries it
    // replaces may have served the rendering.
    if (W > 0 && H > 0) {
        const int64_t px = std::min(W - 1, bx0), py = std::min(H - 1, y0 + h - h / 4);
        const RgbeRow row(src, W, py);
        const int e = row.e[px];
        const float te = e == 0 ? 0.0f : table[e] * 255.0f;
        const float r = row.r[px] * te, g = row.g[px] * te, b = row.b[px] * te;
        table[0] = 0.21f * r + 0.71f * g + 0.07f * b;
        table[1] = r;
        table[2] = g;
        table[3] = b;
    }
    return static_cast<int>(bandTop);
}

int adjustBrightnessForCrop(int x, int y, int cw, int ch, int imageWidth, int rgbOrder, const float *table,
                            const unsigned char *src, unsigned char *dst) {
    if (cw <= 0 || ch <= 0) return 0;
    const int64_t W = std::max(imageWidth, 0);
    const int64_t qx = static_cast<int64_t>(cw * 0.25), qy = static_cast<int64_t>(ch * 0.25);
    const auto inImage = [&](int64_t px, int64_t py) { return px >= 0 && px < W && py >= 0; };

    double lo = HUGE_VAL, hi = 0.0, sum = 1.0;
    int64_t count = 0;
    for (int64_t py = int64_t(y) + qy; py < int64_t(y) + ch - qy; ++py) {
        for (int64_t px = int64_t(x) + qx; px < int64_t(x) + cw - qx; ++px) {
            if (!inImage(px, py)) continue;
            const RgbeRow row(src, W, py);
            const double l = (0.3 * row.r[px] + 0.6 * row.g[px] + 0.1 * row.b[px]) * table[row.e[px]] * 255.0;
            lo = std::min(lo, l);
            hi = std::max(hi, l);
            sum += l;
            ++count;
        }
    }
    double s = 1.0, a = 1.0, q = 1.0;
    if (count > 0) {
        s = hi > lo ? 255.0 / (hi - lo) : 1.0;
        a = sum / static_cast<double>(count) * s;
        q = hi > 0.0 ? (1.0 - lo / hi) * 0.333 : 1.0;
    }
    const double k = a > 0.0 ? s * ((q * (a - 68.0) + 68.0) / a) : s;
    const float gain = k >= 0.0 && std::isfinite(k) ? std::pow(static_cast<float>(k), 0.6f) * 255.0f : 0.0f;

    Curve curve;
    exposureCurve(table, gain, curve);
    const int first = rgbOrder == 0 ? 0 : 2;
    for (int64_t v = 0; v < ch; ++v) {
        unsigned char *out = dst + v * 3 * int64_t(cw);
        const int64_t py = int64_t(y) + v;
        for (int64_t u = 0; u < cw; ++u, out += 3) {
            const int64_t px = int64_t(x) + u;
            if (!inImage(px, py)) {
                out[0] = out[1] = out[2] = 0;
                continue;
            }
            const RgbeRow row(src, W, py);
            const unsigned char *c = curve.data() + row.e[px] * 256;
            out[first] = c[row.r[px]];
            out[1] = c[row.g[px]];
            out[2 - first] = c[row.b[px]];
        }
    }
    return ch;
}

int GetHdrPixelsValuesFor(int x, int y, int width, int, float *luminance, float *normLuminance, float low, float range,
                          float *normR, float *normG, float *normB, const unsigned char *src) {
    if (x < 0 || x >= width || y < 0) return -1;
    const RgbeRow row(src, width, y);
    const float te = static_cast<float>(std::ldexp(1.0, row.e[x] - 128));
    const float r = row.r[x] * te, g = row.g[x] * te, b = row.b[x] * te;
    const float l = (54.0f * r + 183.0f * g + 19.0f * b) / 256.0f;
    *luminance = l;
    if (range > 0.0f) {
        const auto norm = [&](float v) {
            const float n = (std::log2(v) - low) / range;
            if (!(n > 0.0f)) return 0.0f;
            return n > 1.0f ? 1.0f : n;
        };
        *normLuminance = norm(l);
        *normR = norm(r);
        *normG = norm(g);
        *normB = norm(b);
    }
    return 1;
}

int rgbe_rep(int width, int height, int dstRowBytes, const unsigned char *src, unsigned char *dst, float exposure) {
    if (height <= 0 || width <= 0) return height;
    if (int64_t(dstRowBytes) < 3 * int64_t(width)) return -1;
    const auto t = scaledRgbeTable();
    const float factor = exposure > 0.0f ? 128.0f / exposure : 1.0f;
    unsigned char gamma[256];
    for (int i = 0; i < 256; ++i)
        gamma[i] = static_cast<unsigned char>(
                std::min(255.0, std::trunc(255.0 * std::pow(i / 255.0, 0.5555555555555556))));
    // One byte per exponent and mantissa (E = 0 black), looked up per channel.
    Curve curve;
    curve.fill(0);
    for (int e = 1; e < 256; ++e)
        for (int m = 0; m < 256; ++m)
            curve[static_cast<size_t>(e * 256 + m)] = gamma[truncClamp(t[e] * factor * static_cast<float>(m), 0, 255)];
    for (int64_t y = 0; y < height; ++y) {
        const RgbeRow row(src, width, y);
        unsigned char *out = dst + y * dstRowBytes;
        for (int64_t x = 0; x < width; ++x, out += 3) {
            const unsigned char *c = curve.data() + row.e[x] * 256;
            out[0] = c[row.b[x]];
            out[1] = c[row.g[x]];
            out[2] = c[row.r[x]];
        }
    }
    return height;
}

int crop_hdr(int srcWidth, int cw, int ch, int x, int y, const unsigned char *src, unsigned char *dst) {
    if (cw <= 0 || ch <= 0) return 0;
    const int64_t W = std::max(srcWidth, 0), w = cw;
    int64_t x0 = std::max(x, 0);
    if (x0 + w > W) x0 = std::max<int64_t>(0, W - w);
    const int64_t y0 = std::max(y, 0);
    const int64_t n = std::min(w, W - x0);  // columns the image has
    for (int64_t v = 0; v < ch; ++v) {
        const unsigned char *in = src + (y0 + v) * 4 * W;
        unsigned char *out = dst + v * 4 * w;
        for (int plane = 0; plane < 4; ++plane) {
            if (n > 0) std::memcpy(out + plane * w, in + plane * W + x0, static_cast<size_t>(n));
            if (n < w)
                std::memset(out + plane * w + std::max<int64_t>(n, 0), 0,
                            static_cast<size_t>(w - std::max<int64_t>(n, 0)));
        }
    }
    return ch;
}
