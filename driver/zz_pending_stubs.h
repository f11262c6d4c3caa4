// Temporary declarations of the readers, writers and engines that the run
// calls and that are being written on other branches. Each one keeps its
// owner's signature; this header and its stand-ins in zz_pending_stubs.cpp
// go away as the owners' headers arrive.
#pragma once
#include <cstdint>

#include "driver/progress.h"
#include "tonemap/records.h"

// TIFF (imageio/Zudizozide_Tiff.h)
int infotif(const char *path, int dir, int *imageInfos);
int tif_profile(const char *path, int dir, unsigned char *dest);
int BMreadtifflat(const char *path, int dir, int width, int height, int sppOut, int bits,
                  void *dest);
int bm_read_strip_tif(const char *path, int dir, int band, int rowsPerBand, int width,
                      int rowCount, int sppOut, int bits, void *dest);

// Float TIFF (imageio/float_tiff.h)
constexpr int FLOATTIFF_INFO_INTS = 13;
int getTiffInfo(const char *path, int *info);
int fp2rgbe(const char *path, const int *info, float *minimum, float *maximum, float *mean,
            unsigned char *dest);
int rgbe2fp(int width, int height, int stride, int normalise, int half, const unsigned char *src,
            float scale, void *dest);

// TIFF writer (imageio/tiff_write.h)
int buf2tif(const void *pixels, const int *saveInfos, int rowBytes, const unsigned char *iccProfile,
            const int *metadataBuf, const int *gpsBuf, int iptcLength,
            const unsigned char *iptcData, int xmpMethod, const tmParam *tmParams, int xmpLength,
            const char *xmp, const char *path);

// PSD and ICC files (imageio/psd.h)
int getPsdInfo(const char *path, int *imageInfos);
int psd_profile(const char *path, unsigned char *dest);
int load_psd(int rgbOrder, const char *path, const int *imageInfos, int rowLength, void *dest);
int extract_profile(const char *path, unsigned char *dest);

// Finishing chain helpers (the result-saving module)
int reportError(int code, const char *format, ...);
int saveMeta(const char *sourcePath, const char *outputPath, bool dropWhiteBalance);
void calcResizedImageDimensions(int width, int height, int longLimit, int shortLimit,
                                int keepRatio, int *outWidth, int *outHeight);
