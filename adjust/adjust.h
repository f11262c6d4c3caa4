// Public interface of the noise reduction and finishing adjustments subsystem.
#pragma once
#include "adjust/color_helpers.h"
#include "adjust/flash_blend.h"
#include "adjust/gaussian_blur.h"
#include "adjust/hue_adjust.h"
#include "adjust/levels.h"
#include "adjust/post_adjust.h"
#include "adjust/pyramid_kernels.h"
#include "adjust/sample_size.h"
#include "adjust/source_blend.h"
#include "adjust/tile_layout.h"
#include "adjust/watermark.h"
#include "base/base.h"
