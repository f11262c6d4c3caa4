// Tone-mapping operations offered to other front ends that no run of the
// command-line program calls: a log-luminance pass with its statistics,
// the preview and slider helpers of interactive front ends, and the work
// area estimate of the Deriduri Zererariv.
#pragma once
#include <cstdint>

#include "base/base.h"

// Natural-log luminance of every pixel into out (width floats per row) and
// stats[0] = geometric mean, [1] = brightest / mean, [2] = darkest
// luminance. kind 0: floats, 1: 16-bit through lut, 2: 8-bit through lut.
// Returns the number of pixels with a positive luminance.
int get_log_lum(int kind, int width, int height, int spp, int rowSamples, float *stats, const float *lut,
                const void *src, float *out);

// Nearest-neighbour quick view: kind 1 16-bit interleaved, kind 0 planar RGBE
// rows. Returns th, or -1 when a size is below 5.
int extract_qv(int kind, int sw, int sh, int spp, int srcRow, int dstRow, int tw, int th, const void *src, void *dst);

// Full-resolution tw x th window whose top-left source pixel is (x0, y0), same
// kinds as extract_qv. Returns th, or -1 when a size is below 5 or the window
// does not lie inside the source.
int extract_zoom(int kind, int sw, int sh, int spp, int srcRow, int dstRow, int tw, int th, int x0, int y0,
                 const void *src, void *dst);

// Copies length bytes. Returns 1.
int copie_mem(const void *src, int length, void *dst);

// Setting value to slider position and back, rounded half up.
int param2slider(float value, double exponent);
int slider2param(int position, double exponent);

// Work area (bytes) for the Deriduri Zererariv's map, pyramid and auxiliary
// pyramid, with which bm_tm_optimizer needs no large allocation of its own.
// Returns 1.
int mem4contrast_optimizer(void *unused, uint64_t *bytes, dimParam dim);
