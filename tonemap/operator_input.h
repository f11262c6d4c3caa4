// Conversions that bring an image into the form the tone-mapping operators
// work on: a linearising response curve, 8/16-bit images into planar RGBE
// rows, interleaved results into colour planes, a log-luminance pass, and
// small preview and slider helpers for interactive front ends. The curve and
// the RGBE conversion the driver calls are declared in tonemap/tonemap.h, the
// log-luminance pass and the front-end helpers in tonemap/tonemap_library.h.
#pragma once
#include "base/base.h"
#include "tonemap/tonemap.h"
#include "tonemap/tonemap_library.h"

// Rewrites an interleaved 8- or 16-bit image (dimParam width, height, spp,
// bitsOut, bgr) as three planes, red then green then blue, using scratch for
// a copy of the interleaved image. Returns the height (0 for no rows).
int rgb_interleaved2color_planes(void *scratch, void *image, dimParam d);
// The same split through a scratch copy of its own, so no caller buffer is
// ever used as scratch; -4 when that copy cannot be allocated.
int splitIntoColourPlanes(void *image, dimParam d);
