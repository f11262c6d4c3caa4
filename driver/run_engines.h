// The readers, writers and engines that the stages of a run call.
#pragma once
#include "adjust/adjust.h"
#include "driver/finishing.h"
#include "driver/rgbe_patch.h"
#include "hdrmerge/hdrmerge.h"
#include "imageio/imageio.h"
#include "tonemap/tonemap.h"
