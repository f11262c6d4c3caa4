// Mirror-ball to latitude-longitude remap.
#include "imageio/imageio_library.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "imageio/panorama_geometry.h"

namespace imageio_internal {

namespace {

// The ball position from the sines and cosines of the two angles. With
// theta = acos(sin a sin phi) and beta = atan2(cos a, -sin a cos phi), the
// ball radius r = sin(theta / 2) and the cosine and sine of beta follow
// without evaluating the angles themselves.
inline void ballPosition(double sa, double ca, double sp, double cp, int W, int H, double *x, double *y) {
    const double cosTheta = std::clamp(sa * sp, -1.0, 1.0);
    const double r = std::sqrt((1.0 - cosTheta) * 0.5);
    const double bx = -(sa * cp), by = ca;
    const double rho = std::sqrt(bx * bx + by * by);
    const double cosBeta = rho > 0.0 ? bx / rho : 1.0, sinBeta = rho > 0.0 ? by / rho : 0.0;
    *x = (cosBeta * r + 1.0) * W * 0.5;
    *y = H * 0.5 * (1.0 - r * sinBeta);
}

}  // namespace

// The ball reflects the direction: the view axis maps to its centre and the
// opposite direction to its rim, at half the angle.
void mirrorBallPosition(double phi, double alpha, int W, int H, double *x, double *y) {
    ballPosition(std::sin(alpha), std::cos(alpha), std::sin(phi), std::cos(phi), W, H, x, y);
}

void panoramaAngles(int j, int i, int W, int H, double *phi, double *alpha) {
    const double pi = 3.14159265358979323846;
    *phi = (j - 2.0 * W * 0.25) * 2.0 * pi / (2.0 * W - 1.0);
    // A one-row panorama has only the top row's direction.
    *alpha = H > 1 ? i * pi / (H - 1.0) : 0.0;
}

void cubicWeights(double f, double w[4]) {
    w[0] = f * ((-1.0 / 3.0 * f + 0.8) * f - 7.0 / 15.0);
    w[1] = ((f - 1.8) * f - 0.2) * f + 1.0;
    w[2] = ((1.2 - f) * f + 0.8) * f;
    w[3] = ((1.0 / 3.0 * f - 0.2) * f - 2.0 / 15.0) * f;
}

}  // namespace imageio_internal

namespace {

using imageio_internal::cubicWeights;

inline int64_t clampIndex(int64_t v, int64_t lo, int64_t hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

inline int64_t truncIndex(double v) {
    if (!(v == v)) return 0;
    if (v > 1e15) return int64_t(1e15);
    if (v < -1e15) return -int64_t(1e15);
    return static_cast<int64_t>(v);
}

// Where panorama pixel (j, i) samples the ball: the anchor pixel (x0, y0)
// and the fractions towards the next column and row.
struct Sample {
    int64_t x0, y0;
    double fx, fy;
};

// Walks the panorama, handing each pixel's sample to `pixel(j, i, sample)`.
// xHigh is the largest anchor column (the HDR remap keeps room for the cubic's
// +2 neighbour).
template <typename Pixel>
void forEachPanoramaPixel(int W, int H, int mode, int64_t xHigh, Pixel pixel) {
    // The sines and cosines of the longitudes, once per column.
    std::vector<double> sinPhi(static_cast<size_t>(2 * int64_t(W))), cosPhi(sinPhi.size());
    for (int j = 0; j < 2 * W; ++j) {
        double phi, alpha;
        imageio_internal::panoramaAngles(j, 0, W, H, &phi, &alpha);
        sinPhi[static_cast<size_t>(j)] = std::sin(phi);
        cosPhi[static_cast<size_t>(j)] = std::cos(phi);
    }
    for (int i = 0; i < H; ++i) {
        double phi0, alpha;
        imageio_internal::panoramaAngles(0, i, W, H, &phi0, &alpha);
        const double sa = std::sin(alpha), ca = std::cos(alpha);
        for (int j = 0; j < 2 * W; ++j) {
            double x, y;
            imageio_internal::ballPosition(sa, ca, sinPhi[static_cast<size_t>(j)], cosPhi[static_cast<size_t>(j)], W, H,
                                           &x, &y);
            Sample s;
            s.x0 = clampIndex(truncIndex(x), 1, xHigh);
            s.y0 = clampIndex(truncIndex(y), 1, int64_t(H) - 3);
            s.fx = x - static_cast<double>(s.x0);
            s.fy = y - static_cast<double>(s.y0);
            if (mode != 0) {
                s.fx = std::clamp(s.fx, 0.0, 1.0);
                s.fy = std::clamp(s.fy, 0.0, 1.0);
            }
            pixel(j, i, s);
        }
    }
}

// The neighbour weights of the interpolating modes: columns (rows) x0 - 1 ..
// x0 + 2 with weights w[0..3] (the bilinear mode uses the middle two).
void axisWeights(int mode, double f, double w[4]) {
    if (mode == 1) {
        w[0] = w[3] = 0.0;
        w[1] = 1.0 - f;
        w[2] = f;
    } else {
        cubicWeights(f, w);
    }
}

template <typename T>
void remapInterleaved(int mode, int W, int H, int64_t srcPitch, int64_t dstPitch, int spp, const T *src, T *dst,
                      double maxValue) {
    const int offs[3] = {0, (spp - 1) / 2, spp - 1};
    const int64_t lastX = int64_t(W) - 1, lastY = int64_t(H) - 1;
    forEachPanoramaPixel(W, H, mode, int64_t(W) - 1, [&](int j, int i, const Sample &s) {
        T *d = dst + int64_t(i) * dstPitch + int64_t(j) * spp;
        if (mode == 0) {
            const int64_t x = clampIndex(s.x0 + (s.fx > 0.5), 0, lastX), y = clampIndex(s.y0 + (s.fy > 0.5), 0, lastY);
            const T *p = src + y * srcPitch + x * spp;
            for (int c : offs) d[c] = p[c];
            return;
        }
        double wx[4], wy[4];
        axisWeights(mode, s.fx, wx);
        axisWeights(mode, s.fy, wy);
        double acc[3] = {0.0, 0.0, 0.0};
        for (int b = 0; b < 4; ++b) {
            // Weights of exactly 0 (the bilinear mode's outer taps, or a side
            // the fraction does not reach) read nothing.
            if (wy[b] == 0.0) continue;
            const T *row = src + clampIndex(s.y0 - 1 + b, 0, lastY) * srcPitch;
            for (int a = 0; a < 4; ++a) {
                const double w = wx[a] * wy[b];
                if (w == 0.0) continue;
                const T *p = row + clampIndex(s.x0 - 1 + a, 0, lastX) * spp;
                for (int c = 0; c < 3; ++c) acc[c] += w * p[offs[c]];
            }
        }
        for (int c = 0; c < 3; ++c) {
            const double v = acc[c];
            d[offs[c]] = static_cast<T>(v > 0.0 ? (v < maxValue ? v : maxValue) : 0.0);
        }
    });
}

// Planar RGBE encoding of values 256 times the file scale: the frexp
// exponent plus 120 as exponent byte. Values too large for the byte keep the
// largest exponent; values too small for it are black.
void encodeScaled(const double c[3], unsigned char *r, unsigned char *g, unsigned char *b, unsigned char *e) {
    const double m = std::max({c[0], c[1], c[2]});
    *r = *g = *b = *e = 0;
    if (!(m > 1e-32)) return;
    int ex = 0;
    double f = std::frexp(std::min(m, 1e300), &ex);
    if (ex + 120 > 255) {
        ex = 135;
        f = m / std::ldexp(1.0, ex);
        if (f > 255.0 / 256.0) f = 255.0 / 256.0;
    }
    if (ex + 120 < 1) return;
    const auto mant = [&](double v) -> unsigned char {
        const double q = v * f * 256.0 / m;
        if (!(q > 0.0)) return 0;
        return q >= 255.0 ? 255 : static_cast<unsigned char>(q);
    };
    *r = mant(c[0]);
    *g = mant(c[1]);
    *b = mant(c[2]);
    *e = static_cast<unsigned char>(ex + 120);
}

}  // namespace

int remap_ldr(int mode, int bits, int W, int H, int srcRowLength, int dstRowLength, int spp, const void *src,
              void *dst) {
    if (H < 1) return 0;
    if (W < 1 || spp < 1 || (bits != 8 && bits != 16) || mode < 0 || mode > 2) return H;
    const int64_t srcPitch = std::max<int64_t>(srcRowLength, int64_t(W) * spp);
    const int64_t dstPitch = std::max<int64_t>(dstRowLength, 2 * int64_t(W) * spp);
    if (bits == 8)
        remapInterleaved(mode, W, H, srcPitch, dstPitch, spp, static_cast<const uint8_t *>(src),
                         static_cast<uint8_t *>(dst), 255.0);
    else
        remapInterleaved(mode, W, H, srcPitch, dstPitch, spp, static_cast<const uint16_t *>(src),
                         static_cast<uint16_t *>(dst), 65535.0);
    return H;
}

int remap_hdr(int mode, int W, int H, const unsigned char *src, unsigned char *dst) {
    if (H < 1) return 0;
    if (W < 1 || mode < 0 || mode > 2) return H;
    const int64_t w = W, ow = 2 * int64_t(W);
    const int64_t lastX = w - 1, lastY = int64_t(H) - 1;
    double table[256];
    table[0] = 0.0;  // black contributes nothing
    for (int e = 1; e < 256; ++e) table[e] = std::ldexp(1.0, e - 128);
    forEachPanoramaPixel(W, H, mode, w - 3, [&](int j, int i, const Sample &s) {
        unsigned char *d = dst + int64_t(i) * 4 * ow + j;
        if (mode == 0) {
            const int64_t x = clampIndex(s.x0 + (s.fx > 0.5), 0, lastX), y = clampIndex(s.y0 + (s.fy > 0.5), 0, lastY);
            const unsigned char *row = src + y * 4 * w + x;
            for (int plane = 0; plane < 4; ++plane) d[plane * ow] = row[plane * w];
            return;
        }
        double wx[4], wy[4];
        axisWeights(mode, s.fx, wx);
        axisWeights(mode, s.fy, wy);
        double acc[3] = {0.0, 0.0, 0.0};
        double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {0.0, 0.0, 0.0};
        for (int b = 0; b < 4; ++b) {
            if (wy[b] == 0.0) continue;
            const unsigned char *row = src + clampIndex(s.y0 - 1 + b, 0, lastY) * 4 * w;
            for (int a = 0; a < 4; ++a) {
                const double wgt = wx[a] * wy[b];
                if (wgt == 0.0) continue;
                const int64_t x = clampIndex(s.x0 - 1 + a, 0, lastX);
                const double te = table[row[3 * w + x]];
                for (int c = 0; c < 3; ++c) {
                    const double v = te * row[c * w + x];
                    acc[c] += wgt * v;
                    lo[c] = std::min(lo[c], v);
                    hi[c] = std::max(hi[c], v);
                }
            }
        }
        // The cubic's negative lobes overshoot next to a light source many
        // stops brighter than its surroundings, down to black holes around
        // the sun; its result is held to the range of the pixels it mixes.
        if (mode == 2)
            for (int c = 0; c < 3; ++c) acc[c] = std::clamp(acc[c], lo[c], hi[c]);
        encodeScaled(acc, d, d + ow, d + 2 * ow, d + 3 * ow);
    });
    return H;
}
