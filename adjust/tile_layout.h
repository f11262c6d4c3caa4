// Tile layout shared by the tiled noise reduction and the Intensive blend's
// smoothing: how an image (padded by a margin) is cut into tiles that
// overlap their neighbours.
#pragma once

// Tiles across and down, nominal tile sides, the largest tile buffer (tile
// plus overlap) and the padded image size (width and height plus twice the
// margin). With more than one thread a leftover of more than a quarter tile
// gets a tile of its own. Sizes below 1 are taken as 1.
void getDenoiseTileInfo(int width, int height, int tileSize, int threads, int margin, int overlap, int *tilesAcross,
                        int *tilesDown, int *tileWidth, int *tileHeight, int *maxTileWidth, int *maxTileHeight,
                        int *paddedWidth, int *paddedHeight);

// Pixels of a pyramid of `reductions` 2:1 reductions over width x height
// (sides halved and rounded up at every level); 0 reductions give
// width * height. -1 when the count does not fit an int.
int len_pyram(int reductions, int width, int height);

// Bytes of work memory the tiled noise reduction of the sources needs for
// this image, tile size and thread count: for every thread, four float
// buffers (level pyramid, detail pyramid, smoothed copy, guide) of the
// largest tile. Tile sizes below 64 are taken as 64 and thread counts are
// limited to 1..32, as in denoise2. -4 when the need does not fit an int.
int mem4denoise(int width, int height, int tileSize, int threads);
