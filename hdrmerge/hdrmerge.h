// Public interface of the HDR merge and ghost removal subsystem.
#pragma once
#include "hdrmerge/reduce.h"
#include "hdrmerge/ghost_detect.h"
#include "hdrmerge/ghost_weights.h"
#include "hdrmerge/deghost.h"
#include "hdrmerge/exposure.h"
#include "hdrmerge/resample.h"
#include "hdrmerge/merge.h"
