// OpenEXR files to and from planar RGBE rows (see imageio/rgbe.h).
#pragma once

// Size of the file's data window into size[0] (width) and size[1] (height).
// Returns 32, the bit depth recorded for OpenEXR sources; -1 when the file
// cannot be opened, or when a header attribute states a value larger than
// the rest of the file (refused before the library allocates it); -5 when
// the file is damaged: its data window needs more chunks than the file can
// hold (also refused before the library allocates), or an entry of its chunk
// offset table points outside the file, or at a chunk whose leader or
// stated size does not fit.
int bmexr_dim(const char *path, int *size);

// Reads the data window as planar RGBE rows into dst (4 * width * height
// bytes, the size bmexr_dim reports). stats receives the smallest positive,
// largest and mean luminance (0.3 R + 0.6 G + 0.1 B), each times 256.
// Returns 1 when every row was read, 0 when the library failed to read them,
// -1 when the file cannot be opened or a header attribute does not fit in
// the file (as for bmexr_dim), -4 when memory runs out, -5 when the file is
// damaged: its chunks fail the checks of bmexr_dim, or one of them does not
// decompress to the size its lines or tile need.
int bmexr_read(const char *path, float *stats, unsigned char *dst);

// Writes planar RGBE rows as a half-float RGB file: PIZ compression when
// compression is 4, ZIP otherwise. Returns 1 on success, 0 when the library
// fails to write, -1 when the file cannot be created, -4 when memory runs out.
int bmexr_save(const char *path, int width, int height, int compression, const unsigned char *src);
