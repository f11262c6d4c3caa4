/*
 * Finds matching interest points between two neighbouring exposures, tile by tile. A grid cuts the
 * image into overlapping windows; runTilePass detects and matches the points of each window in
 * parallel, retryPoorTiles then matches thin tiles against their neighbours, and gatherMatches
 * closes the gaps between the tiles' matches. TilePassTables is the shared state: every tile owns
 * its own lists and a fixed run of quota match slots, so threads need no lock for them. Pairs have
 * to be run in rising rank, because the later exposure's points are carried over as the earlier
 * points of the next pair.
 */
#include "registration/tile_features.h"

#include <omp.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "registration/descriptor_matching.h"
#include "registration/interest_points.h"

// Empties the list and sizes its buffers for the given number of points. descStride is the number
// of floats allotted per point; the other code here reads descriptors 64 floats apart whatever the
// stride was, so a stride of 65 only adds spare room at the end.
void keypointList::reserve(int points, int descStride) {
    count = 0;
    x.assign(static_cast<size_t>(points));
    y.assign(static_cast<size_t>(points));
    scale.assign(static_cast<size_t>(points));
    desc.assign(static_cast<size_t>(points) * static_cast<size_t>(descStride));
}

// Copies no more points than this list was reserved for, dropping the surplus, so the target must
// be reserved first; an unreserved one ends up with count 0.
void keypointList::copyFrom(const keypointList &other) {
    const int n = std::min<int>(other.count, static_cast<int>(x.size()));
    std::copy(other.x.data(), other.x.data() + n, x.data());
    std::copy(other.y.data(), other.y.data() + n, y.data());
    std::copy(other.scale.data(), other.scale.data() + n, scale.data());
    std::copy(other.desc.data(), other.desc.data() + static_cast<size_t>(n) * 64, desc.data());
    count = n;
}

// Returns the tile widened by a 20 pixel margin where the image has room for it, so neighbouring
// windows overlap. In a 4000 wide image, a 1024 tile at x0 = 1024 starts at 1004 and ends at 2068,
// a width of 1064. A tile starting at 20 or less gets no left margin, and the right margin is
// added only if the window still ends short of the image edge.
void TileGrid::window(int t, int *left, int *top, int *ww, int *wh) const {
    const int tx = x0[t], ty = y0[t];
    const int l = tx > 20 ? tx - 20 : tx;
    const int tp = ty > 20 ? ty - 20 : ty;
    int r = std::min(tx + tileWidth, width);
    if (r < width - 20) r += 20;
    int b = std::min(ty + tileHeight, height);
    if (b < height - 20) b += 20;
    *left = l;
    *top = tp;
    *ww = r - l;
    *wh = b - tp;
}

TileGrid makeTileGrid(int width, int height, int maxMatches) {
    TileGrid g;
    g.width = width;
    g.height = height;
    auto axis = [](int size, int *count, int *tile) {
        // A side below 1024 is one tile. Otherwise a remainder above 256 earns a tile of its own:
        // 4000 gives 3 + 1 = 4 tiles, the last clipped by window(), while 4200 leaves 104 over and
        // stays at 4.
        if (size < 1024) {
            *count = 1;
            *tile = size;
        } else {
            *count = (size >> 10) + ((size & 1023) > 256 ? 1 : 0);
            *tile = 1024;
        }
    };
    axis(width, &g.columns, &g.tileWidth);
    axis(height, &g.rows, &g.tileHeight);
    g.tiles = g.columns * g.rows;
    // The quota divides by whole 1024 blocks, not by tiles. A 4000 x 3000 image has 4 x 3 = 12
    // tiles but divides by 3 x 2 = 6, so all tiles together can hold twice maxMatches.
    g.quota = maxMatches / (std::max(1, width >> 10) * std::max(1, height >> 10));
    g.x0.resize(static_cast<size_t>(g.tiles));
    g.y0.resize(static_cast<size_t>(g.tiles));
    for (int t = 0; t < g.tiles; ++t) {
        g.x0[t] = (t % g.columns) * g.tileWidth;
        g.y0[t] = (t / g.columns) * g.tileHeight;
    }
    const int last = g.tiles - 1;
    // Positive only when a remainder got no tile. The grid then moves down by all of it to end at
    // the bottom edge: height 2248 puts the two rows at 200 and 1224.
    const int down = height - (g.tileHeight + g.y0[last]);
    if (down > 0)
        for (int t = 0; t < g.tiles; ++t) g.y0[t] += down;
    const int across = width - (g.tileWidth + g.x0[last]);
    // Sideways the grid is centred instead: width 2248 leaves 200, so the columns start at 100 and
    // 1124. A rest of up to 15 columns stays on the right.
    if (across > 15)
        for (int t = 0; t < g.tiles; ++t) g.x0[t] += across >> 1;
    return g;
}

// Sets up the tables for a whole run. Tile t owns the match slots from t * quota on. carried and
// edge get their buffers here because they outlive a pair; earlier and later stay empty until
// runTilePass reserves them.
void TilePassTables::allocate(const TileGrid &grid) {
    const size_t slots = static_cast<size_t>(grid.quota) * static_cast<size_t>(grid.tiles);
    mx1.assign(slots, 0);
    my1.assign(slots, 0);
    mx2.assign(slots, 0);
    my2.assign(slots, 0);
    md.assign(slots, 0.0f);
    matchCount.assign(static_cast<size_t>(grid.tiles), 0);
    for (std::vector<keypointList> *lists : {&earlier, &later, &carried, &edge}) {
        lists->clear();
        lists->resize(static_cast<size_t>(grid.tiles));
    }
    for (int t = 0; t < grid.tiles; ++t) {
        carried[t].reserve(kTileKeypoints, 64);
        edge[t].reserve(kEdgeKeypoints, 64);
    }
}

// Call it only after retryPoorTiles, which still reads both lists; the next runTilePass reserves
// them again.
void TilePassTables::releasePairLists() {
    for (auto &l : earlier) l = keypointList{};
    for (auto &l : later) l = keypointList{};
}

namespace {

// Interest points of a tile window in image coordinates, its grey rows
// converted one at a time straight from the bracket buffer.
struct WindowRows {
    const TilePassInput *in;
    // Counted in samples, not bytes, and in 64 bits because a long bracket can pass the 32-bit
    // range.
    int64_t exposureOffset;
    int left, top, width;
};

void windowGreyRow(void *context, int r, uint8_t *dst) {
    const WindowRows &w = *static_cast<const WindowRows *>(context);
    const int64_t offset =
            w.exposureOffset + (static_cast<int64_t>(w.top + r) * w.in->width + w.left) * w.in->samplesPerPixel;
    greyscale(w.width, 1, w.in->samplesPerPixel, w.in->bitsPerSample, offset, w.in->bracket, dst);
}

int detectWindow(const TilePassInput &in, int exposure, int left, int top, int ww, int wh, detectWorkspace &work,
                 keypointList &list) {
    const int64_t spp = in.samplesPerPixel;
    WindowRows rows{&in, static_cast<int64_t>(exposure) * in.width * in.height * spp, left, top, ww};
    const int found = bmdetectRows(ww, wh, kTileDetectLimit, windowGreyRow, &rows, list.x.data(), list.y.data(),
                                   list.scale.data(), list.desc.data(), work);
    if (found < 0) return found;
    // The detector reports positions inside the window; matching needs image coordinates, since
    // points of different tiles are compared.
    for (int k = 0; k < found; ++k) {
        list.x[k] += left;
        list.y[k] += top;
    }
    list.count = found;
    return found;
}

struct MatchList {
    std::vector<int32_t> x1, y1, x2, y2;
    std::vector<float> d;
    void allocate(int n) {
        const size_t s = static_cast<size_t>(std::max(n, 0));
        x1.assign(s, 0);
        y1.assign(s, 0);
        x2.assign(s, 0);
        y2.assign(s, 0);
        d.assign(s, 0.0f);
    }
};

// a must hold points of the earlier exposure and b of the later one, and out must be allocated for
// at least quota matches.
int matchLists(int quota, const TilePassInput &in, const keypointList &a, const keypointList &b, MatchList &out) {
    return find_paires(quota, in.maxShiftX, in.maxShiftY, a.count, a.x.data(), a.y.data(), a.scale.data(),
                       a.desc.data(), b.count, b.x.data(), b.y.data(), b.scale.data(), b.desc.data(), out.x1.data(),
                       out.y1.data(), out.x2.data(), out.y2.data(), out.d.data());
}

void storeMatches(TilePassTables &tb, int quota, int t, const MatchList &ml, int m) {
    // Appends behind what the tile already has: quota 100, tile 2 and 15 stored matches give slot
    // 215. The caller must keep the total within the quota, or the next tile's slots are
    // overwritten.
    const size_t base = static_cast<size_t>(t) * quota + static_cast<size_t>(tb.matchCount[t]);
    std::copy(ml.x1.begin(), ml.x1.begin() + m, tb.mx1.begin() + base);
    std::copy(ml.y1.begin(), ml.y1.begin() + m, tb.my1.begin() + base);
    std::copy(ml.x2.begin(), ml.x2.begin() + m, tb.mx2.begin() + base);
    std::copy(ml.y2.begin(), ml.y2.begin() + m, tb.my2.begin() + base);
    std::copy(ml.d.begin(), ml.d.begin() + m, tb.md.begin() + base);
    tb.matchCount[t] += m;
}

// The work of one tile, in lists and buffers sized by the caller. Returns 0,
// or a negative code.
int processTile(const TilePassInput &in, const TileGrid &grid, TilePassTables &tb, int t, detectWorkspace &work,
                MatchList &ml) {
    int left, top, ww, wh;
    grid.window(t, &left, &top, &ww, &wh);
    keypointList &early = tb.earlier[t];
    keypointList &late = tb.later[t];
    tb.matchCount[t] = 0;
    const int i = in.pairRank;
    if (i == 1 || in.detectEarlier) {
        const int r = detectWindow(in, in.order[i - 1], left, top, ww, wh, work, early);
        if (r < 0) return r;
    } else {
        // The previous pair left this exposure's points in carried, which saves a second
        // detection. The copy must come before carried is overwritten further down.
        early.copyFrom(tb.carried[t]);
    }
    // Points whose partner may lie beyond the right or bottom of the window.
    keypointList &edge = tb.edge[t];
    edge.count = 0;
    // The last tile has no right or lower neighbour to use its edge points, so its list stays
    // empty.
    if (t < grid.tiles - 1) {
        for (int k = 0; k < early.count && edge.count < kEdgeKeypoints; ++k) {
            // With a window 1064 wide and maxShiftX 100, points more than 944 pixels from its left
            // edge qualify. Once kEdgeKeypoints are collected, further ones are ignored.
            if (early.x[k] - left > ww - 20 - in.maxShiftX || early.y[k] - top > wh - 20 - in.maxShiftY) {
                const int e = edge.count++;
                edge.x[e] = early.x[k];
                edge.y[e] = early.y[k];
                edge.scale[e] = early.scale[k];
                std::memcpy(edge.desc.data() + static_cast<size_t>(e) * 64,
                            early.desc.data() + static_cast<size_t>(k) * 64, 64 * sizeof(float));
            }
        }
    }
    const int r = detectWindow(in, in.order[i], left, top, ww, wh, work, late);
    if (r < 0) return r;
    tb.carried[t].copyFrom(late);
    const int m = matchLists(grid.quota, in, early, late, ml);
    if (m < 0) return m;
    storeMatches(tb, grid.quota, t, ml, m);
    return 0;
}

}  // namespace

void runTilePass(const TilePassInput &in, const TileGrid &grid, TilePassTables &tables, int threads,
                 std::atomic<int> *error, std::atomic<int> *stop) {
    int tileDone = 0;
    const int T = grid.tiles;
    // As many threads as the busiest one's tile count needs: the pass takes
    // as long, and each thread holds a window's worth of buffers.
    threads = std::min(std::max(threads, 1), std::max(T, 1));
    // For 12 tiles and 8 threads the busiest thread has 2 tiles, and 6 threads already achieve
    // that.
    const int rounds = (T + threads - 1) / threads;
    if (rounds > 0) threads = (T + rounds - 1) / rounds;
    // Every large buffer of the pass is allocated here, on the calling
    // thread, and released here: buffers that worker threads allocate and
    // free stay resident in their allocator arenas for the rest of the run.
    int maxW = 1, maxH = 1;
    // Windows differ in size at the image borders, so each workspace is sized for the largest
    // width and height and fits whichever tile its thread gets.
    for (int t = 0; t < T; ++t) {
        int left, top, ww, wh;
        grid.window(t, &left, &top, &ww, &wh);
        maxW = std::max(maxW, ww);
        maxH = std::max(maxH, wh);
    }
    std::vector<detectWorkspace> works;
    try {
        for (int t = 0; t < T; ++t) {
            tables.earlier[t].reserve(kTileKeypoints, 65);
            tables.later[t].reserve(kTileKeypoints, 65);
        }
        works.resize(static_cast<size_t>(threads));
        for (int k = 0; k < threads; ++k) works[k].reserve(maxW, maxH);
    } catch (const std::bad_alloc &) {
        error->store(-4);
        return;
    }
#pragma omp parallel num_threads(threads)
    {
        // The runtime may grant fewer threads than requested, so the split uses the real team
        // size. Seven tiles on three threads give the ranges 0-2, 3-4 and 5-6.
        const int nt = omp_get_num_threads(), tid = omp_get_thread_num();
        const int base = T / nt, extra = T % nt;
        const int first = tid * base + std::min(tid, extra);
        const int end = first + base + (tid < extra ? 1 : 0);
        MatchList ml;
        detectWorkspace &work = works[static_cast<size_t>(tid)];
        bool ready = true;
        // An exception must not leave a parallel region, so a failed allocation is turned into the
        // error code here.
        try {
            ml.allocate(grid.quota);
        } catch (const std::bad_alloc &) {
            error->store(-4);
            ready = false;
        }
        for (int t = first; t < end && ready; ++t) {
            // Sequentially consistent loads: a full fence before each tile.
            if (error->load() != 0 || stop->load() != 0) continue;
            const int r = processTile(in, grid, tables, t, work, ml);
            if (r < 0) {
                error->store(r);
                continue;
            }
#pragma omp critical(rt_align_inc_tileDone)
            {
                // The critical section keeps the count exact and the callback from running on two
                // threads at once. This stage fills the first 0.9 of the progress: with 3
                // exposures and 12 tiles, the sixth tile of pair 2 reports 18 * 0.9 / 24 = 0.675.
                ++tileDone;
                const float fraction = static_cast<float>((in.pairRank - 1) * T + tileDone) * 0.9f /
                                       static_cast<float>((in.count - 1) * T);
                if (progress(in.progressKind, in.callback, in.context, fraction) == 0) stop->store(1);
            }
        }
    }
}

// Runs after runTilePass on one thread. Tiles with fewer than 20 matches try the later points of a
// neighbour first, then the neighbour's earlier edge points against their own later ones, until
// they hold more than 20. Tile 0 has no neighbour to the left or above.
void retryPoorTiles(const TilePassInput &in, const TileGrid &grid, TilePassTables &tb) {
    const int cols = grid.columns;
    for (int t = 1; t < grid.tiles; ++t) {
        if (tb.matchCount[t] >= 20) continue;
        for (int attempt = 1; attempt <= 4; ++attempt) {
            if (tb.matchCount[t] > 20) break;
            const bool hasLeft = t % cols != 0;
            const bool secondRow = t / cols == 1;
            const keypointList *a = nullptr, *b = nullptr;
            switch (attempt) {
                case 1:
                    if (hasLeft && tb.carried[t - 1].count > 9) {
                        a = &tb.earlier[t];
                        // carried holds the later exposure's points of this pair by now, so the
                        // earlier-then-later order is kept.
                        b = &tb.carried[t - 1];
                    }
                    break;
                case 2:
                    if (secondRow && tb.carried[t - cols].count > 9) {
                        a = &tb.earlier[t];
                        b = &tb.carried[t - cols];
                    }
                    break;
                case 3:
                    if (hasLeft && tb.edge[t - 1].count > 9) {
                        a = &tb.edge[t - 1];
                        b = &tb.later[t];
                    }
                    break;
                default:
                    if (secondRow && tb.edge[t - cols].count > 9) {
                        a = &tb.edge[t - cols];
                        b = &tb.later[t];
                    }
                    break;
            }
            if (a == nullptr) continue;
            // Asking for no more than the free slots keeps storeMatches inside the tile's own run.
            const int room = grid.quota - tb.matchCount[t];
            if (room <= 0) continue;
            MatchList ml;
            try {
                ml.allocate(room);
            } catch (const std::bad_alloc &) {
                // The retry is optional: a failed allocation or match leaves the existing matches
                // as they are.
                continue;
            }
            const int m = matchLists(room, in, *a, *b, ml);
            if (m > 0) storeMatches(tb, grid.quota, t, ml, m);
        }
    }
}

// Packs the matches to the front of the arrays and returns their number. Quota 100 with counts 40,
// 100 and 10 moves tile 1 from 100 to 40 and tile 2 from 200 to 140, giving 150. Afterwards the
// tiles' slots are no longer in place, so nothing may be appended for this pair.
int gatherMatches(const TileGrid &grid, TilePassTables &tb) {
    size_t n = 0;
    for (int t = 0; t < grid.tiles; ++t) {
        const size_t from = static_cast<size_t>(t) * grid.quota;
        const size_t m = static_cast<size_t>(tb.matchCount[t]);
        // No tile exceeds its quota, so n never passes from and the forward copy is valid even
        // where the ranges overlap. When both are equal, the matches are already in place.
        if (from != n) {
            std::copy(tb.mx1.begin() + from, tb.mx1.begin() + from + m, tb.mx1.begin() + n);
            std::copy(tb.my1.begin() + from, tb.my1.begin() + from + m, tb.my1.begin() + n);
            std::copy(tb.mx2.begin() + from, tb.mx2.begin() + from + m, tb.mx2.begin() + n);
            std::copy(tb.my2.begin() + from, tb.my2.begin() + from + m, tb.my2.begin() + n);
            std::copy(tb.md.begin() + from, tb.md.begin() + from + m, tb.md.begin() + n);
        }
        n += m;
    }
    return static_cast<int>(n);
}
