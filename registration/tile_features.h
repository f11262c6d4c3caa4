// Tile feature pass of feature alignment: interest points of both exposures
// of a neighbouring pair found and matched tile by tile in parallel, then a
// sequential retry of poor tiles against their left or upper neighbour.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "base/checked_alloc.h"
#include "base/progress.h"

// Capacity of every keypoint list of the pass (the detector is asked for at
// most one less, and may write one more than it is asked for).
constexpr int kTileKeypoints = 1310;
constexpr int kTileDetectLimit = 1309;
constexpr int kEdgeKeypoints = 40;

// Interest points of one tile window: positions in image coordinates,
// scale codes, and 64 floats of descriptor per point.
struct keypointList {
    int32_t count = 0;
    ZeroedArray<int32_t> x, y, scale;
    ZeroedArray<float> desc;
    // Room for `points` points with `descStride` floats of descriptor space
    // per point. Throws std::bad_alloc.
    void reserve(int points, int descStride);
    void copyFrom(const keypointList &other);
};

// The tile grid of a W x H exposure and the per-tile match quota.
struct TileGrid {
    int width = 0, height = 0;
    int columns = 0, rows = 0, tiles = 0;
    int tileWidth = 0, tileHeight = 0;
    int quota = 0;
    std::vector<int32_t> x0, y0;
    // Search window of tile t: the tile widened by 20 pixels where the image
    // allows.
    void window(int t, int *left, int *top, int *ww, int *wh) const;
};

// Lays out the grid (throws std::bad_alloc).
TileGrid makeTileGrid(int width, int height, int maxMatches);

// Tables of one run, sized for the grid.
struct TilePassTables {
    std::vector<int32_t> mx1, my1, mx2, my2;  // quota x tiles entries, tile t from t x quota
    std::vector<float> md;
    std::vector<int32_t> matchCount;
    std::vector<keypointList> earlier, later;  // this pair's lists, per tile
    std::vector<keypointList> carried;         // later exposure of the last pair, per tile
    std::vector<keypointList> edge;            // earlier-exposure points near the right or bottom edge
    // Throws std::bad_alloc.
    void allocate(const TileGrid &grid);
    void releasePairLists();
};

// Inputs of one pass: the pair of exposures order[i - 1] and order[i].
struct TilePassInput {
    int pairRank;  // i, 1 .. count - 1
    int count;     // exposures (the pass reports progress as pair i of count - 1)
    const int32_t *order;
    int maxShiftX, maxShiftY;
    const void *bracket;
    int width, height, samplesPerPixel, bitsPerSample;
    int progressKind;
    progressCb callback;
    void *context;
    // 1: the earlier exposure's points are found anew, as for the first pair,
    // in place of those the last pass kept of its later exposure.
    int detectEarlier;
};

// Runs the pass for one pair with a team of `threads` workers. Returns with
// *error negative when a tile failed and *stop set when the progress
// callback asked to stop.
void runTilePass(const TilePassInput &in, const TileGrid &grid, TilePassTables &tables, int threads,
                 std::atomic<int> *error, std::atomic<int> *stop);

// The sequential retry of tiles with fewer than 20 matches.
void retryPoorTiles(const TilePassInput &in, const TileGrid &grid, TilePassTables &tables);

// Moves the tiles' matches together into one list at the front of the match
// arrays; returns its length.
int gatherMatches(const TileGrid &grid, TilePassTables &tables);
