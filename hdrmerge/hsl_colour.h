// Conversion between RGB and HSL triples (floats in 0..1; hue 0 and 1 are
// the same red).
#pragma once

// rgb (read only) to hsl: hue, saturation, lightness. Returns 1.
int rgb_to_hsl(const float *rgb, float *hsl);

// One RGB channel of an HSL colour at hue position t (t is wrapped into
// 0..1 by one turn).
float hue_to_rgb(float p, float q, float t);

// hsl (read only) to rgb. Returns 1.
int hsl_to_rgb(const float *hsl, float *rgb);
