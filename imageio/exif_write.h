// The small EXIF block that results carry (built from the first source's
// metadataBuf and gpsBuf). The JPEG writer stores the block in its APP1
// "Exif" marker; the TIFF result writer uses get_exif_count for the same
// sizes and make and lays the same directories out inside its own file. The
// insertion of the user's keyword into an IPTC-IIM block is declared in
// imageio/imageio.h.
#pragma once
#include "imageio/imageio.h"

// True for the EXIF orientations 2 to 8, which make readers turn or mirror
// the stored pixels: a result whose pixels are as stored needs that tag even
// when its sources carry no other EXIF data.
inline bool exifOrientationTurns(int orientation) {
    return orientation >= 2 && orientation <= 8;
}

// Measures the EXIF block that the two records allow and infers the camera
// make from the model. Every argument but the two records is written: item
// counts and data sizes of the EXIF and GPS directories (gpsCount includes
// GPSVersionID), the text lengths (each counting its terminating zero, 0 for
// an absent text) and the make in a 64-byte buffer (zero-filled first).
// Both records must be given. Returns exifCount + gpsCount, or -1 when a
// pointer is null.
int get_exif_count(const int *metadataBuf, int *exifCount, int *exifDataSize, const int *gpsBuf, int *gpsCount,
                   int *gpsDataSize, int *modelLength, int *makeLength, int *dateLength, int *gpsDateLength,
                   int *lensLength, char *make);

// Writes the block (little-endian TIFF header, IFD0 with Make, Model,
// Orientation, ExifIFD and GPSInfo, then the EXIF and GPS directories) into
// dest, which the caller zero-fills and sizes to at least the block length.
// The counts and lengths are those of get_exif_count for the same records;
// orientation 1 to 8 is kept, any other value is written as 1. Returns the
// block length, or -1 with nothing written when the block would hold only
// an orientation that turns nothing (1, or a value out of range) or the
// given sizes do not match the records.
int write_exif_buf(int exifCount, int exifDataSize, int gpsCount, int gpsDataSize, int modelLength, int makeLength,
                   int dateLength, int gpsDateLength, int orientation, const int *metadataBuf, const int *gpsBuf,
                   const char *make, unsigned char *dest);
