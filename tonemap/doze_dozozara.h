// Doze Dozozara (method 4) as the driver sees it: the render is the tone-
// mapping engine's; a large image first has its statistics measured on a
// copy reduced to a 1024-pixel long side, and the result gets the colour
// adjustments of the method's settings.
#pragma once
#include <cstdint>

#include "base/base.h"

// Long side above which a full render (pass mode 0) measures its output
// points on a reduced copy first, and the long side of that copy.
constexpr int kBalancerDirectLimit = 2048;
constexpr int kBalancerStatisticsSide = 1024;

// Size of the reduced statistics copy of a width x height image.
void balancer_statistics_size(int width, int height, int *reducedWidth, int *reducedHeight);

// colorSpace is handed to the engine (0 sRGB, 1 Adobe RGB, 2 ProPhoto RGB);
// s is the method's settings record (first of 1 + s[55] records); cache, when
// given, holds rowOut x height bytes of an 8-bit result (s[19] 1: reuse it,
// 2: fill it). src is 8/16-bit interleaved or planar RGBE rows (d.bitsIn).
// Returns 1, 9 after a statistics-only run (pass mode 9), or the engine's
// negative status.
int bm_tm_balancer(int colorSpace, float *s, const uint8_t *recordMap, uint8_t *cache, const void *src, void *out,
                   dimParam d, optimParam o);
