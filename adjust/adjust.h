// Public interface of the noise reduction and finishing adjustments subsystem.
#pragma once

// Log-luminance statistics: on entry stats[0] = 32 selects float pixels with
// stats[1] channels, anything else planar RGBE rows; on return [0] min, [1] max,
// [2] mean of ln L, [3] 50 %, [4] 99.5 %, [5] 33.3 % points. Returns height,
// -4 when memory runs out.
int logMinMaxMoy(int width, int height, const float expTable[256], const void *pixels,
                 float stats[6]);
