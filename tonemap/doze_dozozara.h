// Doze Dozozara (method 4) as the driver sees it: the render is the tone-
// mapping engine's; a large image first has its statistics measured on a
// copy reduced to a 1024-pixel long side, and the result gets the colour
// adjustments of the method's settings. The entry, bm_tm_balancer, is
// declared in tonemap/tonemap.h.
#pragma once
#include <cstdint>

#include "base/base.h"
#include "tonemap/tonemap.h"

// Long side above which a full render (pass mode 0) measures its output
// points on a reduced copy first, and the long side of that copy.
constexpr int kBalancerDirectLimit = 2048;
constexpr int kBalancerStatisticsSide = 1024;

// Size of the reduced statistics copy of a width x height image.
void balancer_statistics_size(int width, int height, int *reducedWidth, int *reducedHeight);
