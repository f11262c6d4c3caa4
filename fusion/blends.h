// The blends that work straight on the bracket buffer without pyramids:
// Average (code 14), Auto (12), Intensive (11) with its tiled edge-preserving
// smoothing, and the two-image combination (13).
//
// Sources: n images of width x height pixels with spp interleaved 8- or
// 16-bit samples, rows packed, back to back. Output: height rows of
// dim.rowOut samples; pixel x of row y starts at sample y * rowOut + x * spp.
// Only the first, middle and last samples of a pixel (positions 0,
// (spp - 1) / 2 and spp - 1) are written; with dim.bgr set the value made
// from the first source samples goes to position spp - 1 and the one from
// the last samples to position 0.
//
// The Average, Auto and Intensive entries are declared in fusion/fusion.h,
// the two-image combination in fusion/fusion_library.h; this header holds
// the smoothing and its tiles.
#pragma once
#include <cstdint>

#include "base/base.h"
#include "fusion/fusion.h"
#include "fusion/fusion_library.h"

// Most threads one smoothing call starts at a time.
constexpr int BLEND_MAX_THREADS = 32;

// Edge-preserving smoothing of an 8-bit plane: each value becomes the mean
// of its (2r + 1)^2 window weighted by table[min(|v - centre|, b)], in
// blocks run on a team of up to `threads` workers (at most
// BLEND_MAX_THREADS). Results do not depend on the thread count. Returns a
// block's row count (0 or more), -4 when out of memory.
int bm_smoothing(int threads, int r, int b, int w, int h, const float *table, const uint8_t *in, uint8_t *out);

// Core rectangle of a tile inside its tile buffer: cx0, cx1, cy0, cy1.
struct smoothCore {
    int cx0, cx1, cy0, cy1;
};
// Where a tile lies: full plane width and height, the tile buffer's origin
// in the plane (x0, y0) and where its core lands in the output (ox, oy).
struct smoothTileGeometry {
    int fullW, fullH, x0, y0, ox, oy;
};

// Smooths the core of one tile of tileW x tileH pixels. A tile smaller than
// the plane is first copied from fullIn into tileIn, smoothed into tileOut
// and its core copied to (ox, oy) of fullOut; a tile that is the whole plane
// goes straight from fullIn to fullOut. Returns the core's row count (0 when
// the core is empty).
int bm_smooth_tile(int r, int b, const smoothCore *core, const smoothTileGeometry *geom, int tileW, int tileH,
                   const float *table, const uint8_t *fullIn, uint8_t *fullOut, uint8_t *tileIn, uint8_t *tileOut);

// Input rectangle [x0, x1) x [y0, y1) of tile (tx, ty) of an nx x ny grid of
// tw x th tiles over a w x h plane, widened by `overlap` on inner edges.
void get_tile_coordinates(int w, int h, int tw, int th, int nx, int ny, int overlap, int tx, int ty, int *x0, int *y0,
                          int *x1, int *y1);
