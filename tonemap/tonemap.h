// Public interface of the tone-mapping operators.
#pragma once
#include "tonemap/records.h"
#include "tonemap/tmparams.h"
