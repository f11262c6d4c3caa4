// RGB and HSL conversions.
#include "hdrmerge/hsl_colour.h"

#include <algorithm>

// Converts one colour between RGB and hue, saturation and lightness, with hue measured in turns.
// On the way back, saturation and lightness become a low and a high level, and one hue ramp
// between them is read at three positions a third of a turn apart, once per channel.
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
        // With red largest and blue above green the hue is negative: (1, 0, 0.5) gives -0.5 / 6 =
        // -0.083, moved to 0.917.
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
    // p and q average to l.
    const float p = 2.0f * l - q;
    rgb[0] = hue_to_rgb(p, q, h + 1.0f / 3.0f);
    rgb[1] = hue_to_rgb(p, q, h);
    rgb[2] = hue_to_rgb(p, q, h - 1.0f / 3.0f);
    return 1;
}
