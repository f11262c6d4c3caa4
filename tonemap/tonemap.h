// Public interface of the tone-mapping operators.
#pragma once
#include "tonemap/records.h"
#include "tonemap/tmparams.h"
#include "tonemap/tmlib_prep.h"
#include "tonemap/tmlib_simple.h"
#include "tonemap/tmlib2.h"
