// RGB to and from HSL and HSV. The variants share the steps that are the
// same to the bit (the hue from the largest channel and the range, the
// lightness bounds of a coloured pixel, the three channel evaluations) and
// keep their own where their arithmetic differs.
#include "adjust/hsl_hsv.h"

#include <algorithm>

namespace {

// Hue of a colour whose largest channel is v and whose range is delta > 0;
// red wins over green, green over blue when channels tie at the maximum.
float hueOf(const float *rgb, float v, float delta) {
    float sector;
    if (rgb[0] == v)
        sector = (rgb[1] - rgb[2]) / delta;
    else if (rgb[1] == v)
        sector = (rgb[2] - rgb[0]) / delta + 2.0f;
    else
        sector = (rgb[0] - rgb[1]) / delta + 4.0f;
    float h = static_cast<float>(sector * (1.0 / 6.0));
    if (h < 0.0f) h += 1.0f;
    if (h > 1.0f) h -= 1.0f;
    return h;
}

// RGB to HSL with the extremes and the saturation of the variant V:
// V::extremes(rgb, min, max), V::saturation(delta, min, max, lightness).
template <class V>
int rgbToHsl(const float *rgb, float *hsl) {
    float mn, mx;
    V::extremes(rgb, mn, mx);
    const float l = (mn + mx) * 0.5f;
    hsl[2] = l;
    const float delta = mx - mn;
    if (delta == 0.0f) {
        hsl[0] = 0.0f;
        hsl[1] = 0.0f;
        return 1;
    }
    hsl[1] = V::saturation(delta, mn, mx, l);
    hsl[0] = hueOf(rgb, mx, delta);
    return 1;
}

// The normalised variant: extremes by a scan from red, the saturation of a
// light colour over the single-precision sum.
struct NormHsl {
    static void extremes(const float *rgb, float &mn, float &mx) {
        mx = rgb[0];
        mn = rgb[0];
        for (int c = 1; c < 3; ++c) {
            if (rgb[c] > mx) mx = rgb[c];
            if (rgb[c] < mn) mn = rgb[c];
        }
    }
    static float saturation(float delta, float mn, float mx, float l) {
        const float sum = mn + mx;
        if (l < 0.5f) return static_cast<float>(static_cast<double>(delta) / sum);
        return static_cast<float>(static_cast<double>(delta) / (2.0 - sum));
    }
};

// The fusion's variants: extremes by comparisons, the saturation of a light
// colour over the double-precision sum, below the given denominator.
template <int Variant>
struct FusionHsl {
    static void extremes(const float *rgb, float &mn, float &mx) {
        const float r = rgb[0], g = rgb[1], b = rgb[2];
        mn = r < g ? (r < b ? r : b) : (g < b ? g : b);
        mx = r > g ? (r > b ? r : b) : (g > b ? g : b);
    }
    static float saturation(float delta, float mn, float mx, float l) {
        const double denominator = Variant == 0 ? 2.0000099999997474 : 2.0;
        if (l < 0.5f) return delta / (mn + mx);
        return static_cast<float>(double(delta) / (denominator - (double(mn) + double(mx))));
    }
};

// HSL to RGB through the channel function of C at the hue offsets of C:
// C::channel(p, q, t), C::kUp, C::kDown.
template <class C>
int hslToRgb(const float *hsl, float *rgb) {
    const float h = hsl[0], s = hsl[1], l = hsl[2];
    if (s == 0.0f) {
        rgb[0] = rgb[1] = rgb[2] = l;
        return 1;
    }
    const float q = l <= 0.5f ? static_cast<float>(double(s) * double(l) + double(l)) : (s + l) - s * l;
    const float p = static_cast<float>(2.0 * double(l) - double(q));
    rgb[0] = C::channel(p, q, static_cast<float>(double(h) + C::kUp));
    rgb[1] = C::channel(p, q, h);
    rgb[2] = C::channel(p, q, static_cast<float>(double(h) - C::kDown));
    return 1;
}

struct NormChannels {
    static constexpr double kUp = 1.0 / 3.0, kDown = 1.0 / 3.0;
    static float channel(float p, float q, float t) { return hue2rgb(p, q, t); }
};

// The fusion's hue offsets are short decimal thirds, not 1/3.
struct FusionChannels {
    static constexpr double kUp = 0.333333333333, kDown = 0.3333333333333;
    static float channel(float p, float q, float t) { return fhue2rgb(p, q, t); }
};

struct FusionDChannels {
    static constexpr double kUp = 0.333333333333, kDown = 0.3333333333333;
    static float channel(float p, float q, float t) { return d_fhue2rgb(p, q, t); }
};

}  // namespace

int rgb2hsv_norm(const float *rgb, float *hsv) {
    float v = rgb[0], m = rgb[0];
    for (int c = 1; c < 3; ++c) {
        if (rgb[c] > v) v = rgb[c];
        if (rgb[c] < m) m = rgb[c];
    }
    hsv[2] = v;
    if (v == 0.0f || v == m) {
        hsv[0] = 0.0f;
        hsv[1] = 0.0f;
        return 1;
    }
    const float delta = v - m;
    hsv[1] = delta / v;
    hsv[0] = hueOf(rgb, v, delta);
    return 1;
}

int hsv2rgb_norm(const float *hsv, float *rgb) {
    const float H = hsv[0], S = hsv[1], V = hsv[2];
    if (S == 0.0f) {
        rgb[0] = rgb[1] = rgb[2] = V;
        return 1;
    }
    const float h = 6.0f * H;
    // Outside the six sectors (hue 1 or more, or h at -1 or below, or NaN)
    // the output is left alone.
    if (!(h > -1.0f && h < 6.0f)) return 1;
    const int i = static_cast<int>(h);
    const float f = h - static_cast<float>(i);
    const float p = static_cast<float>((1.0 - S) * static_cast<double>(V));
    const float d = f * (V - p);
    const float q = V - d;
    const float t = d + p;
    switch (i) {
        case 0:
            rgb[0] = V;
            rgb[1] = t;
            rgb[2] = p;
            break;
        case 1:
            rgb[0] = q;
            rgb[1] = V;
            rgb[2] = p;
            break;
        case 2:
            rgb[0] = p;
            rgb[1] = V;
            rgb[2] = t;
            break;
        case 3:
            rgb[0] = p;
            rgb[1] = q;
            rgb[2] = V;
            break;
        case 4:
            rgb[0] = t;
            rgb[1] = p;
            rgb[2] = V;
            break;
        default:
            rgb[0] = V;
            rgb[1] = p;
            rgb[2] = q;
            break;
    }
    return 1;
}

int rgb2hsl_norm(const float *rgb, float *hsl) {
    return rgbToHsl<NormHsl>(rgb, hsl);
}

float hue2rgb(float p, float q, float t) {
    if (t < 0.0f) t += 1.0f;
    if (t > 1.0f) t -= 1.0f;
    if (6.0f * t < 1.0f) return p + (q - p) * 6.0f * t;
    if (2.0f * t < 1.0f) return q;
    if (3.0f * t < 2.0f)
        return static_cast<float>(p + static_cast<double>(q - p) * (4.0 - 6.0 * static_cast<double>(t)));
    return p;
}

int hsl2rgb_norm(const float *hsl, float *rgb) {
    return hslToRgb<NormChannels>(hsl, rgb);
}

int frgb2hsl(const float *rgb, float *hsl) {
    return rgbToHsl<FusionHsl<0>>(rgb, hsl);
}

int d_frgb2hsl(const float *rgb, float *hsl) {
    return rgbToHsl<FusionHsl<1>>(rgb, hsl);
}

// Unlike hue2rgb, the rising edge scales by 6t rounded once, and the falling
// edge forms q - p in double precision.
float fhue2rgb(float p, float q, float t) {
    if (t < 0.0f) t += 1.0f;
    if (t > 1.0f) t -= 1.0f;
    const float t6 = 6.0f * t;
    if (t6 < 1.0f) return p + (q - p) * t6;
    if (2.0f * t < 1.0f) return q;
    if (3.0f * t < 2.0f) return static_cast<float>(double(p) + (double(q) - double(p)) * (4.0 - double(t6)));
    return p;
}

float d_fhue2rgb(float p, float q, float t) {
    return fhue2rgb(p, q, t);
}

int fhsl2rgb(const float *hsl, float *rgb) {
    return hslToRgb<FusionChannels>(hsl, rgb);
}

int d_fhsl2rgb(const float *hsl, float *rgb) {
    return hslToRgb<FusionDChannels>(hsl, rgb);
}

// The single-precision variant keeps its own shape throughout: its range
// test compares the extremes (so infinite channels count as achromatic),
// the hue divides by 6 in single precision and the lightness bounds and hue
// offsets are single precision too.
int rgb_to_hsl(const float *rgb, float *hsl) {
    const float r = rgb[0], g = rgb[1], b = rgb[2];
    const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const float l = (mx + mn) / 2.0f;
    float h = 0.0f, s = 0.0f;
    if (mx != mn) {
        const float d = mx - mn;
        s = l < 0.5f ? d / (mx + mn) : d / (2.0f - mx - mn);
        if (r == mx)
            h = (g - b) / d;
        else if (g == mx)
            h = (b - r) / d + 2.0f;
        else
            h = (r - g) / d + 4.0f;
        h /= 6.0f;
        if (h < 0.0f) h += 1.0f;
        if (h > 1.0f) h -= 1.0f;
    }
    hsl[0] = h;
    hsl[1] = s;
    hsl[2] = l;
    return 1;
}

float hue_to_rgb(float p, float q, float t) {
    if (t < 0.0f) t += 1.0f;
    if (t > 1.0f) t -= 1.0f;
    if (6.0f * t < 1.0f) return p + (q - p) * 6.0f * t;
    if (2.0f * t < 1.0f) return q;
    if (3.0f * t < 2.0f) return p + (q - p) * (4.0f - 6.0f * t);
    return p;
}

int hsl_to_rgb(const float *hsl, float *rgb) {
    const float h = hsl[0], s = hsl[1], l = hsl[2];
    if (s == 0.0f) {
        rgb[0] = rgb[1] = rgb[2] = l;
        return 1;
    }
    const float q = l <= 0.5f ? l * (1.0f + s) : l + s - l * s;
    const float p = 2.0f * l - q;
    rgb[0] = hue_to_rgb(p, q, h + 1.0f / 3.0f);
    rgb[1] = hue_to_rgb(p, q, h);
    rgb[2] = hue_to_rgb(p, q, h - 1.0f / 3.0f);
    return 1;
}
