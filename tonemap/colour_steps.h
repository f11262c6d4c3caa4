// The colour steps the tone mappers' records share: the white-balance
// shift and the rebuild of a pixel through the record's hue tables.
#pragma once
#include <cstddef>

#include "adjust/adjust.h"

// Entries of one record's hue colour table and brightness curve.
constexpr int kHueTableEntries = 4096;

// 0..1, with NaN going to 0.
inline float clamp01(float v) {
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

// Moves linear R, G, B (0..1) to another colour temperature: X and Z are
// scaled by kx and kz at the pixel's own luminance Y, and the result is
// converted back with negative channels clipped.
inline void shiftTemperature(float kx, float kz, float Y, float &R, float &G, float &B) {
    const float X = 0.4124f * R + 0.3576f * G + 0.1805f * B;
    const float Z = 0.0193f * R + 0.1192f * G + 0.9505f * B;
    const float Xp = kx * X, Zp = kz * Z;
    R = 3.2406f * Xp - 1.5372f * Y - 0.4986f * Zp;
    G = -0.9689f * Xp + 1.8758f * Y + 0.0415f * Zp;
    B = 0.0557f * Xp - 0.2040f * Y + 1.0570f * Zp;
    if (R < 0.0f) R = 0.0f;
    if (G < 0.0f) G = 0.0f;
    if (B < 0.0f) B = 0.0f;
}

// Rebuilds v (linear RGB, 0..1) from the record's tables at tableOffset:
// the pixel keeps its hue and its lightest and darkest channel, scaled by
// factor f (1 leaves them) weighted by the saturation, and takes the hue
// table's colour between them. With the brightness curve on, f is twice
// the curve's entry for the pixel's hue, times lambda + 1; otherwise
// lambda + 1.
inline void rebuildThroughHueTables(const float *hueTables, const float *curves, size_t tableOffset, bool curveOn,
                                    float lambda, float v[3]) {
    float hsv[3];
    rgb2hsv_norm(v, hsv);
    float hi = hsv[2];
    float lo = clamp01((1.0f - hsv[1]) * hi);
    const float hf = 4095.0f * hsv[0];
    const int i = hf > 0.0f ? (hf < 4095.0f ? static_cast<int>(hf) : 4095) : 0;
    const size_t e = tableOffset + static_cast<size_t>(i);
    if (hi > 0.0f) {
        float f = 1.0f;
        bool change = false;
        if (curveOn) {
            f = 2.0f * curves[e];
            if (lambda != 0.0f) f *= lambda + 1.0f;
            change = true;
        } else if (lambda != 0.0f) {
            f = lambda + 1.0f;
            change = true;
        }
        if (change) {
            const float m = (f - 1.0f) * (1.0f - lo / hi) + 1.0f;
            lo *= m;
            hi *= m;
        }
    }
    const float *col = hueTables + 3 * e;
    for (int k = 0; k < 3; ++k) v[k] = clamp01(col[k] * (hi - lo) + lo);
}
