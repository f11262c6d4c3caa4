// Public interface of the noise reduction and finishing adjustments subsystem.
#pragma once
#include "adjust/color_helpers.h"
#include "adjust/denoise_merged.h"
#include "adjust/denoise_sources.h"
#include "adjust/fake_exposures.h"
#include "adjust/flash_blend.h"
#include "adjust/gaussian_blur.h"
#include "adjust/hsl_hsv.h"
#include "adjust/hue_adjust.h"
#include "adjust/levels.h"
#include "adjust/map_resample.h"
#include "adjust/noise_passes.h"
#include "adjust/noise_profile.h"
#include "adjust/post_adjust.h"
#include "adjust/pyramid_kernels.h"
#include "adjust/resample.h"
#include "adjust/sample_size.h"
#include "adjust/similarity_pyramid.h"
#include "adjust/source_blend.h"
#include "adjust/tile_layout.h"
#include "adjust/watermark.h"
#include "base/base.h"

// ---- Quarter turns (the one rotation of the program) ----
// bm_rotate and the result rotations of the image files subsystem (rot_ldr,
// rot_hdr) all turn images through this function.
#include <cstdint>

// Quarter turn of an interleaved image whose rows may be padded: height
// source rows of width pixels become width destination rows of height pixels.
// Angle 90 turns clockwise (destination row i holds source column i read from
// the bottom row upwards); 270 and -90 counter-clockwise (destination row
// width - 1 - i holds source column i read from the top down); any other
// angle fills destination row i with the first row's pixel i. Of each pixel
// of spp samples only the channelCount samples whose indices channels lists
// are written; the rest of the destination keeps what it held. bits 8 or 16
// (other depths write nothing); row lengths in samples. A planar RGBE image
// turns plane by plane as a one-sample 8-bit image with rows of 4 * width
// (destination 4 * height) bytes. Returns width (0 when width < 1); nothing
// is written when height or spp is below 1.
int bm_quarter_turn(int angle, int bits, int width, int height, int spp, int64_t srcRowSamples, int64_t dstRowSamples,
                    const int *channels, int channelCount, const void *src, void *dst);
