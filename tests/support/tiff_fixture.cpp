/*
 * Writes test TIFFs through libtiff from a layout record. writeTiff wraps a whole image in a row
 * callback and hands it to writeTiffRows, which sets the tags of each page, asks the callback for
 * one row at a time and writes it. The first failed write ends both loops, and the file is closed
 * either way.
 */
#include "tiff_fixture.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdlib>

namespace tifffix {

bool writeTiff(const std::string &path, const TiffLayout &s, const void *pixels) {
    // Whole bytes per sample: 10 pixels of 3 samples at 16 bits give 10 * 3 * 2 = 60.
    const size_t rowBytes = static_cast<size_t>(s.width) * s.spp * (s.bits / 8);
    const uint8_t *p = static_cast<const uint8_t *>(pixels);
    // libtiff may byte-swap the row it is given, so it gets a copy.
    return writeTiffRows(path, s, [&](int y, void *row) {
        std::copy(p + y * rowBytes, p + (y + 1) * rowBytes, static_cast<uint8_t *>(row));
    });
}

bool writeTiffRows(const std::string &path, const TiffLayout &s, const std::function<void(int, void *)> &fill) {
    TIFF *t = TIFFOpen(path.c_str(), s.bigEndian ? "wb" : "wl");
    if (!t) return false;
    const size_t rowBytes = static_cast<size_t>(s.width) * s.spp * (s.bits / 8);
    bool ok = true;
    for (int page = 0; page < s.pages && ok; ++page) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(s.width));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(s.height));
        if (s.samplesTag) TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(s.spp));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(s.bits));
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                     s.spp >= 3 ? PHOTOMETRIC_RGB : s.whiteIsZero ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
        // Two or four samples are one more than grey or RGB needs, so the last is declared as
        // alpha.
        if (s.spp == 4 || s.spp == 2) {
            uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(s.rowsPerStrip > 0 ? s.rowsPerStrip : s.height));
        if (!s.icc.empty()) TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(s.icc.size()), s.icc.data());
        if (s.orientation) TIFFSetField(t, TIFFTAG_ORIENTATION, static_cast<uint16_t>(s.orientation));
        if (s.xres > 0) {
            TIFFSetField(t, TIFFTAG_XRESOLUTION, s.xres);
            TIFFSetField(t, TIFFTAG_YRESOLUTION, s.yres);
            TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        }
        std::vector<uint8_t> row(rowBytes);
        // A negative count means all rows; a larger one is cut to the height.
        const int rows = s.rowsWritten < 0 ? s.height : std::min(s.rowsWritten, s.height);
        for (int y = 0; y < rows && ok; ++y) {
            fill(y, row.data());
            ok = TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0) >= 0;
        }
        // TIFFWriteDirectory ends one page and starts an empty one, which is why the tags are set
        // inside the loop. A single page is written out by TIFFClose.
        if (s.pages > 1) ok = ok && TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    return ok;
}

}  // namespace tifffix
