// The program's own TIFF writer: every TIFF result (8- and 16-bit images and
// the float or half-float merged image) goes through buf2tif.
#pragma once
#include "base/base.h"

// Writes a little-endian baseline TIFF: one uncompressed strip at offset 8,
// then one directory with the ICC profile, XMP packet, IPTC data and EXIF/GPS
// sub-directories built from the metadata records.
//   saveInfos: [0] width, [1] height, [2] samples per pixel (1 to 4), [3] bits
//   code (8, 16, 32 float, 3216 half float), [4] dpi, [6] ICC length,
//   [7] 16-bit-source flag, [10] orientation.
//   rowBytes: source row length in bytes. xmpMethod: settings packet method
//   (0 or less: none); xmpLength/xmp: a ready packet (0: none).
// Returns the rows of the last block written (the height for images of at most
// one block), 0 for height 0; -1 the file cannot be created (message on
// standard error), the arguments are unusable, or no directory memory; -2 the
// header cannot be written; -3 a short pixel write; -4 no block memory; -12
// the directory cannot be written.
int buf2tif(const void *pixels, const int *saveInfos, int rowBytes, const unsigned char *iccProfile,
            const int *metadataBuf, const int *gpsBuf, int iptcLength, const unsigned char *iptcData, int xmpMethod,
            const tmParam *tmParams, int xmpLength, const char *xmp, const char *path);
