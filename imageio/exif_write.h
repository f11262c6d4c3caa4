// The EXIF block of results, built from the first source's metadata records.
#pragma once

// Measures the EXIF and GPS directories the records allow and infers the make
// from the model (64-byte `make` buffer). Returns exifCount + gpsCount.
int get_exif_count(const int *metadataBuf, int *exifCount, int *exifDataSize, const int *gpsBuf,
                   int *gpsCount, int *gpsDataSize, int *modelLength, int *makeLength,
                   int *dateLength, int *gpsDateLength, int *lensLength, char *make);
