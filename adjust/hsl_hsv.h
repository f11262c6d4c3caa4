// Conversions of one colour between RGB and HSL or HSV. Hue is a fraction
// of a turn (0 red, 1/3 green, 2/3 blue); an achromatic colour has hue and
// saturation 0. Input and output are separate arrays of three floats; every
// conversion returns 1.
//
// The program keeps three HSL variants. They agree on the idea but not on
// the last bit, and their results feed thresholds and stored images, so
// each keeps its own arithmetic where it differs:
// - rgb2hsl_norm / hsl2rgb_norm / hue2rgb: channels normalised to 0..1, the
//   saturation of a light colour and the hue offsets in double precision
//   (the finishing adjustments and the tone mappers).
// - frgb2hsl / fhsl2rgb / fhue2rgb: any channel range (the fusion works in
//   8-bit sample units); the saturation of a light colour divides by a
//   little more than 2, so a colour whose extremes add up to 2 still divides
//   by a positive number. The d_ forms divide by 2.
// - rgb_to_hsl / hsl_to_rgb / hue_to_rgb: everything in single precision.
#pragma once

int rgb2hsv_norm(const float *rgb, float *hsv);
int hsv2rgb_norm(const float *hsv, float *rgb);

int rgb2hsl_norm(const float *rgb, float *hsl);
int hsl2rgb_norm(const float *hsl, float *rgb);
// One RGB channel from the lightness bounds p and q and the hue position t
// (t is wrapped into 0..1 by one turn).
float hue2rgb(float p, float q, float t);

int frgb2hsl(const float *rgb, float *hsl);
int fhsl2rgb(const float *hsl, float *rgb);
float fhue2rgb(float p, float q, float t);
int d_frgb2hsl(const float *rgb, float *hsl);
int d_fhsl2rgb(const float *hsl, float *rgb);
float d_fhue2rgb(float p, float q, float t);

int rgb_to_hsl(const float *rgb, float *hsl);
int hsl_to_rgb(const float *hsl, float *rgb);
float hue_to_rgb(float p, float q, float t);
