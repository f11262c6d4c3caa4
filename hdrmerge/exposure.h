// Relative exposures of the sources of a bracket and their ordering (the
// entry points are declared in hdrmerge/hdrmerge.h and
// hdrmerge/hdrmerge_library.h).
#pragma once
#include "hdrmerge/hdrmerge.h"
#include "hdrmerge/hdrmerge_library.h"

// Record of seven floats per source read by get_ev: exposure-time numerator
// and denominator, f-number numerator and denominator, exposure value in
// thousandths of a stop, ISO speed, and one float that is not read.
constexpr int EVRECORD_FLOATS = 7;
