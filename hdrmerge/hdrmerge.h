// Public interface of the HDR merge and ghost removal subsystem.
#pragma once
#include "base/base.h"
#include "hdrmerge/bracket_brightness.h"
#include "hdrmerge/exposure.h"
#include "hdrmerge/ghost_detect.h"
#include "hdrmerge/ghost_free_merge.h"
#include "hdrmerge/ghost_weights.h"
#include "hdrmerge/ghosting_mask_text.h"
#include "hdrmerge/hdr_views.h"
#include "hdrmerge/mask_routines.h"
#include "hdrmerge/merge.h"
#include "hdrmerge/pyramid_reduce.h"
#include "hdrmerge/row_conversion.h"
