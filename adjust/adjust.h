// Public interface of the noise reduction and finishing adjustments subsystem.
#pragma once
#include "adjust/Utils_color.h"
#include "adjust/Utils_hueadjust.h"
#include "adjust/Utils_blur.h"
#include "adjust/Utils_postadj.h"
#include "adjust/Utils_blend.h"
#include "adjust/Utils_flash.h"
#include "adjust/Utils_watermark.h"
#include "adjust/denoise_tiles.h"
#include "adjust/Utils_pyramid.h"
#include "adjust/Utils_levels.h"
