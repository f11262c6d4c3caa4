// Public interface of the HDR merge and ghost removal subsystem.
#pragma once
#include "hdrmerge/exposure.h"
#include "hdrmerge/resample.h"
#include "hdrmerge/merge.h"
