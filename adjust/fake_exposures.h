// Four pseudo-exposures made from one image, so that the blending methods
// can run on a single developed raw file as on a real bracket.
#pragma once
#include "base/progress.h"

// Number of images createFakeExposures writes.
int numFakeExposures();

// Writes four images of bpsOut bits (width x spp samples a row, no gap, red
// first) back to back into dst: mid-tones lifted by an output gamma of 2;
// a stronger brightening with a 20 % black point and 30 % more saturation;
// and two exposures with the CIE lightness times 2^0.5 and 2^0.8 that then
// get the same black point, gamma and saturation. src has srcRowStride
// samples a row, red first when bgrFlag is 0, else blue first. Progress goes
// to callback (kind 1) before the first image and after each of six steps.
// Returns srcRowStride; -1 when the callback asks to stop (images already
// written stay); -2 unless spp is 3 and bpsIn >= bpsOut with both 8 or 16
// (nothing written); -4 when a step's table cannot be allocated.
int createFakeExposures(int workers, int width, int height, int spp, int bgrFlag, int srcRowStride, int bpsIn,
                        int bpsOut, const void *src, void *dst, progressCb callback);
