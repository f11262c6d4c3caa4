// Public interface of the image files and metadata subsystem.
#pragma once
#include "imageio/records.h"
#include "imageio/xmp.h"

// Pending: declared here with its documented signature until the Radiance
// module lands.
// Reads a whole Radiance file of the expected size into planar RGBE rows
// (dst holds 4 * width * height bytes). Returns height; negative on failure.
int bm_io_read_rgbe(int width, int height, const char *path, unsigned char *dst);
