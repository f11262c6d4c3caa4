/*
 * Splits each image axis into tiles and works out how much memory the noise reduction needs for
 * them. Width and height go through layoutAxis separately; denoiseWorkBytes turns the largest tile
 * into a byte total for all threads, and mem4denoise narrows that to an int or -4. Nothing here
 * allocates or keeps state.
 */
#include "adjust/tile_layout.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "adjust/denoise_sources.h"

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
    // The rest is measured on the unpadded size. Size 1000, margin 10 and tile 300 give p = 1020
    // and n = 3; the rest of 100 exceeds 75, so there are four tiles of 1020 / 4 = 255.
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

// Adds up the pixels of the full size and of each halving, odd sides rounded up: 5 x 3 with one
// reduction gives 15 + 3 * 2 = 21. Returns -1 when the total does not fit an int.
int len_pyram(int reductions, int width, int height) {
    int64_t w = width, h = height, total = w * h;
    for (int k = 0; k < reductions; ++k) {
        w = (w + 1) / 2;
        h = (h + 1) / 2;
        total += w * h;
    }
    return total > INT_MAX || total < 0 ? -1 : static_cast<int>(total);
}

int64_t denoiseWorkBytes(int width, int height, int tileSize, int threads) {
    threads = std::min(std::max(threads, 1), 32);
    tileSize = std::max(tileSize, kMinDenoiseTile);
    int nx, ny, tw, th, maxW, maxH, pw, ph;
    getDenoiseTileInfo(width, height, tileSize, threads, kDenoiseMargin, kDenoiseOverlap, &nx, &ny, &tw,
                       &th, &maxW, &maxH, &pw, &ph);
    int64_t w = maxW, h = maxH;
    const int64_t area = w * h;
    int64_t pyramid = area;
    for (int k = 0; k < kDenoiseReductions; ++k) {
        w = (w + 1) / 2;
        h = (h + 1) / 2;
        pyramid += w * h;
    }
    // The tile area counts twice, once inside the pyramid and once alone, and each thread has its
    // own share.
    return 24 * (pyramid + area) * threads;
}

int mem4denoise(int width, int height, int tileSize, int threads) {
    const int64_t need = denoiseWorkBytes(width, height, tileSize, threads);
    return need > INT_MAX ? -4 : static_cast<int>(need);
}
