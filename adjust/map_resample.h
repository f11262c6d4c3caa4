// Resampling of adjustment maps: width x height cells of two bytes (value,
// then label), rows back to back. Labels never mix: a cell takes values
// only from neighbours with the label of its reference cell, the others
// count with the reference value.
#pragma once
#include <cstdint>

#include "adjust/adjust_library.h"

// One reduction step. mode != 0: exact 2:1 reduce with the 1-2-1 kernel to
// ((sourceWidth + 1) / 2) x ((sourceHeight + 1) / 2) cells (the destination
// sides given are not read); mode 0: bilinear step to destinationWidth x
// destinationHeight. Returns the destination height.
int downsample_map_one_level(int mode, int sourceWidth, int sourceHeight, int destinationWidth,
                             int destinationHeight, const uint8_t *source, uint8_t *destination);

// One enlargement step. mode != 0: exact 1:2 enlargement by cubic B-spline
// subdivision to (2 sourceWidth) x (2 sourceHeight) cells, wrap != 0 closing
// the map horizontally; mode 0: bilinear step to destinationWidth x
// destinationHeight (wrap not read). Returns the destination height.
int upsample_map_one_level(int mode, int sourceWidth, int sourceHeight, int destinationWidth,
                           int destinationHeight, int wrap, const uint8_t *source, uint8_t *destination);
