// Tile layout shared by the tiled noise reduction and the Intensive blend's
// smoothing: how an image (padded by a margin) is cut into tiles that
// overlap their neighbours.
#pragma once
#include "adjust/adjust_library.h"

// Tiles across and down, nominal tile sides, the largest tile buffer (tile
// plus overlap) and the padded image size (width and height plus twice the
// margin). With more than one thread a leftover of more than a quarter tile
// gets a tile of its own. Sizes below 1 are taken as 1.
void getDenoiseTileInfo(int width, int height, int tileSize, int threads, int margin, int overlap, int *tilesAcross,
                        int *tilesDown, int *tileWidth, int *tileHeight, int *maxTileWidth, int *maxTileHeight,
                        int *paddedWidth, int *paddedHeight);
