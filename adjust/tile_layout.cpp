#include "adjust/tile_layout.h"

#include <algorithm>

namespace {

// One axis of the layout: count, tile side and largest tile buffer.
void layoutAxis(int size, int tileSize, int threads, int margin, int overlap, int *count, int *side, int *maxSide,
                int *padded) {
    // A degenerate size or tile size still gives one tile, never a division
    // by zero.
    if (size < 1) size = 1;
    const int p = size + 2 * margin;
    int t = std::min(tileSize < 1 ? p : tileSize, p);
    if (t < 1) t = 1;
    int n = p / t;
    if (n < 1) n = 1;
    if (threads > 1 && n > 1) {
        const double rest = static_cast<double>(size) - static_cast<double>(n) * t;
        if (rest > 0.25 * t) {
            ++n;
            t = p / n;
        }
    }
    *count = n;
    *side = t;
    *maxSide = n == 1 ? p : std::max(size - (n - 1) * t + overlap + margin, t + 2 * overlap);
    *padded = p;
}

}  // namespace

void getDenoiseTileInfo(int width, int height, int tileSize, int threads, int margin, int overlap, int *tilesAcross,
                        int *tilesDown, int *tileWidth, int *tileHeight, int *maxTileWidth, int *maxTileHeight,
                        int *paddedWidth, int *paddedHeight) {
    layoutAxis(width, tileSize, threads, margin, overlap, tilesAcross, tileWidth, maxTileWidth, paddedWidth);
    layoutAxis(height, tileSize, threads, margin, overlap, tilesDown, tileHeight, maxTileHeight, paddedHeight);
}
