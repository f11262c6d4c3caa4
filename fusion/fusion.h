// Public interface of the exposure fusion subsystem.
#pragma once
#include "fusion/blends.h"
#include "fusion/fusion_pyramid.h"
#include "fusion/fusion_local.h"
