// Camera metadata of source images: EXIF, GPS, IPTC and Photoshop resources
// read from JPEG, TIFF and PSD files into the program's per-image records
// (metadataBuf and gpsBuf, see base/records.h). The entry points are declared
// in imageio/imageio.h, the reader's record and the extra operations in
// imageio/imageio_library.h; these are the steps between them.
//
// Every reader opens and closes its own file; nothing is kept between calls.
// All offsets and counts taken from a file are checked against the file's
// length before they are used, so a damaged or hostile file only yields
// zeroed fields or an error status.
#pragma once
#include <cstdio>

#include "imageio/imageio.h"
#include "imageio/imageio_library.h"

// 1 on success or a negative status (-1 open/marker/PSD walk, -2 no EXIF
// before the image data or bad byte order, -3 bad TIFF magic or PSD mode,
// -10 broken marker chain while looking for IPTC).
int getExifData(const char *path, int kind, exifInfo *info);
int metadataBufFromExifInfo(const exifInfo *info, int *metadataBuf, int *gpsBuf);
void init_exifInfo(exifInfo *info);

// Sub-directory parsers; the file stands at the directory. order is the TIFF
// byte-order word, base the position that the directory's offsets are
// relative to; count is not used.
int parse_exif_data(FILE *file, int count, int order, int base, exifInfo *info);
int parse_gps_data(FILE *file, int count, int order, int base, exifInfo *info);
// Scans length bytes from the current position for Photoshop IPTC and
// thumbnail resources. Returns the last thumbnail length found, 1 when none,
// -4 when its buffer cannot be allocated.
int parse_photoshop_data(FILE *file, int length, exifInfo *info);

// Byte-order readers. Bytes past the end of the file read as 0.
int fgetm2(FILE *file);
int fgetm4(FILE *file);
int fgetmi2(FILE *file, int order);
int fgetmi4(FILE *file, int order);
