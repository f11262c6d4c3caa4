// One colour between RGB and HSL in single precision. HSL: hue as a
// fraction of a turn (0 red, 1/3 green, 2/3 blue), saturation, lightness;
// an achromatic colour has hue and saturation 0. Input and output are
// separate arrays of three floats. Each conversion returns 1.
#pragma once

int frgb2hsl(const float *rgb, float *hsl);
int fhsl2rgb(const float *hsl, float *rgb);
// One RGB component from the lightness bounds p and q and the hue position t.
float fhue2rgb(float p, float q, float t);

// The same with the plain denominator 2 in the saturation of light colours
// (frgb2hsl keeps it a little above 2, so that a colour whose minimum and
// maximum add up to 2 still divides by a positive number).
int d_frgb2hsl(const float *rgb, float *hsl);
int d_fhsl2rgb(const float *hsl, float *rgb);
float d_fhue2rgb(float p, float q, float t);
