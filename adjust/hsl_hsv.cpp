#include "fusion/hsl_float.h"

namespace {

int RgbToHsl(const float *rgb, float *hsl, double lightDenominator) {
    const float r = rgb[0], g = rgb[1], b = rgb[2];
    const float mn = r < g ? (r < b ? r : b) : (g < b ? g : b);
    const float mx = r > g ? (r > b ? r : b) : (g > b ? g : b);
    const float l = (mn + mx) * 0.5f;
    hsl[2] = l;
    const float d = mx - mn;
    if (d == 0.0f) {
        hsl[0] = 0.0f;
        hsl[1] = 0.0f;
        return 1;
    }
    if (l < 0.5f)
        hsl[1] = d / (mn + mx);
    else
        hsl[1] = static_cast<float>(double(d) / (lightDenominator - (double(mn) + double(mx))));
    float h;
    if (r == mx)
        h = (g - b) / d;
    else if (g == mx)
        h = (b - r) / d + 2.0f;
    else
        h = (r - g) / d + 4.0f;
    h = static_cast<float>(h * 0.16666666666666666);
    if (h < 0.0f) h += 1.0f;
    if (h > 1.0f) h -= 1.0f;
    hsl[0] = h;
    return 1;
}

float HueToComponent(float p, float q, float t) {
    if (t < 0.0f) t += 1.0f;
    if (t > 1.0f) t -= 1.0f;
    const float t6 = 6.0f * t;
    if (t6 < 1.0f) return p + (q - p) * t6;
    if (2.0f * t < 1.0f) return q;
    if (3.0f * t < 2.0f) return static_cast<float>(double(p) + (double(q) - double(p)) * (4.0 - double(t6)));
    return p;
}

template <float (*Component)(float, float, float)>
int HslToRgb(const float *hsl, float *rgb) {
    const float h = hsl[0], s = hsl[1], l = hsl[2];
    if (s == 0.0f) {
        rgb[0] = rgb[1] = rgb[2] = l;
        return 1;
    }
    const float q = l <= 0.5f ? static_cast<float>(double(s) * double(l) + double(l)) : (s + l) - s * l;
    const float p = static_cast<float>(2.0 * double(l) - double(q));
    rgb[0] = Component(p, q, static_cast<float>(double(h) + 0.333333333333));
    rgb[1] = Component(p, q, h);
    rgb[2] = Component(p, q, static_cast<float>(double(h) - 0.3333333333333));
    return 1;
}

}  // namespace

int frgb2hsl(const float *rgb, float *hsl) { return RgbToHsl(rgb, hsl, 2.0000099999997474); }

float fhue2rgb(float p, float q, float t) { return HueToComponent(p, q, t); }

int fhsl2rgb(const float *hsl, float *rgb) { return HslToRgb<fhue2rgb>(hsl, rgb); }

int d_frgb2hsl(const float *rgb, float *hsl) { return RgbToHsl(rgb, hsl, 2.0); }

float d_fhue2rgb(float p, float q, float t) { return HueToComponent(p, q, t); }

int d_fhsl2rgb(const float *hsl, float *rgb) { return HslToRgb<d_fhue2rgb>(hsl, rgb); }
