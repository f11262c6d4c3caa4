// User ghost-mask file: the areas the user painted, each with the source
// image that is to fill it.
//
// ghostMask: count masks, each a source index (the 0-based source image that
// fills the area) and a bit plane of one bit per image pixel, 1 inside the
// area, rows back to back with no filler bits, pixel p = row x width + column
// in byte p / 8 under the bit 128 >> (p mod 8). In the file and in the
// loader's buffer each plane occupies ceil(width x height / 8) bytes and
// starts on a byte boundary.
//
// File (raw bytes, no header): count 32-bit signed indices in host byte
// order, then the count bit planes at the mask size w x h. w, h and count
// come from the command line; bytes after the last plane are ignored.
#pragma once
#include <cstdint>
#include <cstdio>

// Reads count indices into indices and count planes of ceil(w x h / 8) bytes
// into planes. Returns 1 on success, -1 when the file cannot be opened, -2
// when it holds fewer indices or plane bytes than needed, -3 when w, h or
// count is not positive or the sizes overflow (nothing is read then).
int load_ghost_mask(const char *path, int w, int h, int count, int *indices, unsigned char *planes);

// Sets, in the zero-filled bit planes, the bit of every pixel whose byte is
// non-zero; count byte planes of n bytes each. Does nothing when n is 0 or
// count is 0 or less.
void pack_ghostmask_bytes_to_bits(int64_t n, int count, const unsigned char *bytes, unsigned char *bits);

// Writes 255 for every set bit and 0 for every clear one into count byte
// planes of n bytes. Does nothing when n is 0 or count is 0 or less.
void unpack_ghostmask_bits_to_bytes(int64_t n, int count, const unsigned char *bits, unsigned char *bytes);

// Nearest-neighbour enlargement of one sw x sh bit plane into the zero-filled
// dw x dh plane, each axis by its own ratio; every destination pixel takes the
// source pixel it falls on.
void upscale_preview_mask_from_bezier_path(int sw, int sh, int dw, int dh, const unsigned char *src,
                                           unsigned char *dst);

// Results of fit_ghost_masks.
constexpr int GHOSTMASK_FIT_READY = 1;       // masks ready for the ghost-free merge
constexpr int GHOSTMASK_FIT_UNUSED = 0;      // run without the user mask (message printed)
constexpr int GHOSTMASK_FIT_NO_MEMORY = -4;  // message printed; the run ends with -4

// Loads the user's mask file and fits its masks to the width x height of the
// sources. maskWidth or maskHeight 0 means the image size. A mask of the image
// size is loaded as it is; a narrower one (not taller) is enlarged by nearest
// neighbour; a wider one (not less tall) is shrunk bilinearly; any other
// shape (including the image's width with another height) is ignored with a
// warning. The file must load whole and every index must name one of the
// sourceCount sources, else "Error loading ghost mask file..." is printed.
// indices receives count ints; planes (count x ceil(width x height / 8)
// bytes, zero-filled by the caller) receives the planes as one continuous bit
// sequence, plane m from bit m x width x height on, the layout the
// ghost-free merge reads. Messages go to err.
int fit_ghost_masks(FILE *err, const char *path, int maskWidth, int maskHeight, int count, int sourceCount, int width,
                    int height, int *indices, unsigned char *planes);
