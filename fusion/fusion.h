// Public interface of the exposure fusion subsystem.
#pragma once
#include "base/base.h"
#include "fusion/blends.h"
#include "fusion/fusion_local.h"
#include "fusion/pyramid_fusion.h"
