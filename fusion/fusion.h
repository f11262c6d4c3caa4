// Public interface of the exposure fusion subsystem.
#pragma once
#include "adjust/adjust.h"
#include "base/base.h"
#include "fusion/bilateral_fusion.h"
#include "fusion/blends.h"
#include "fusion/fast_bilateral.h"
#include "fusion/fusion_local.h"
#include "fusion/pyramid_fusion.h"
