// Merge of a bracket of 8- or 16-bit sources into one HDR image in planar
// RGBE rows, with its luminance statistics (bm_hdr_merge and the
// response-curve helpers are declared in hdrmerge/hdrmerge.h and
// hdrmerge/hdrmerge_library.h).
#pragma once
#include "base/base.h"
#include "hdrmerge/hdrmerge.h"
#include "hdrmerge/hdrmerge_library.h"

// lumStats: luminance statistics of an HDR image, an array of floats in one
// of two forms. Linear form (this merge, the OpenEXR and float TIFF readers):
// [0] minimum, [1] maximum and [2] mean luminance, each times 256. Log form
// (the log-luminance analysis): [0] minimum, [1] maximum and [2] mean of the
// natural log of luminance, [3] its 50 %, [4] 99.5 % and [5] 33.3 % points.
constexpr int LUMSTATS_LINEAR_FLOATS = 3;
constexpr int LUMSTATS_LOG_FLOATS = 6;

