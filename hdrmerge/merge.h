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

// The same merge on nbThreads workers (at least 1); every worker count gives
// the same bytes.
int bm_hdr_merge_threads(int nbThreads, progressCb callback, int mode, int count, int width, int height, int spp,
                         float evSpacing, int bps, int gammaFlag, float *curve, float *ev, const void *stack,
                         float *stats, unsigned char *out);
