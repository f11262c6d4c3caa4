// Temporary stand-in for the TIFF result writer until its own module is
// merged; delete on merge.
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "imageio/tiff_write.h"

int buf2tif(const void *pixels, const int *saveInfos, int rowBytes, const unsigned char *iccProfile,
            const int *, const int *, int, const unsigned char *, int, const tmParam *, int,
            const char *, const char *path) {
    TIFF *t = TIFFOpen(path, "w");
    if (!t) return -1;
    const int w = saveInfos[0], h = saveInfos[1], spp = saveInfos[2];
    const int bits = saveInfos[7] ? 8 : saveInfos[3];
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    if (iccProfile && saveInfos[6] > 0) TIFFSetField(t, TIFFTAG_ICCPROFILE, saveInfos[6], iccProfile);
    std::vector<unsigned char> row(static_cast<size_t>(w) * spp * (bits / 8));
    int ok = 1;
    for (int y = 0; y < h && ok; ++y) {
        const unsigned char *s = static_cast<const unsigned char *>(pixels) + static_cast<size_t>(y) * rowBytes;
        if (saveInfos[7]) {
            const uint16_t *s16 = static_cast<const uint16_t *>(pixels) + static_cast<size_t>(y) * rowBytes;
            for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<unsigned char>(s16[i] >> 8);
        } else {
            std::memcpy(row.data(), s, row.size());
        }
        ok = TIFFWriteScanline(t, row.data(), y, 0) >= 0;
    }
    TIFFClose(t);
    if (!ok) {
        std::remove(path);
        return -3;
    }
    return h;
}
