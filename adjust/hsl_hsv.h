// Component steps of the RGB <-> HSL and HSV conversions (the conversions
// themselves and the rules of their variants are in adjust/adjust.h and
// adjust/adjust_library.h): the HSV inverse and the hue-to-channel steps of
// each HSL variant, each with its own arithmetic.
#pragma once
#include "adjust/adjust_library.h"

int hsv2rgb_norm(const float *hsv, float *rgb);

// One RGB channel from the lightness bounds p and q and the hue position t
// (t is wrapped into 0..1 by one turn).
float hue2rgb(float p, float q, float t);

float fhue2rgb(float p, float q, float t);
float d_fhue2rgb(float p, float q, float t);

float hue_to_rgb(float p, float q, float t);
