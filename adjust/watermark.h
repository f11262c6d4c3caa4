// User watermark: a grey mask from a small file of the program's own that
// lightens the image towards white.
#pragma once

// Reverses the byte order of a 32-bit value (big-endian file field to host).
int local_ntohl(int v);

// Stamps the watermark file at path onto the interleaved 8/16-bit image in
// place. Negative xPercent, yPercent or opacityPercent take the file's own
// values; positions and opacity are limited to 0..100. Prints the placement
// line on standard output. Returns the image row below the last watermark
// row; -1 file cannot be opened; -2 short header (or an image that is not
// an 8/16-bit interleaved image); -4 mask size not positive or out of memory.
int applyWatermarkFile(int width, int height, int rowStride, int spp, int bps, int xPercent, int yPercent,
                       int opacityPercent, const char *path, void *image);
