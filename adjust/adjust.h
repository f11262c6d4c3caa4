// Public interface of the noise reduction and finishing adjustments subsystem.
#pragma once
#include "adjust/denoise_tiles.h"
