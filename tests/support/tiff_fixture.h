// Small TIFF files for the reader tests, written through libtiff.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tifffix {

struct TiffLayout {
    int width = 1;
    int height = 1;
    int spp = 3;
    int bits = 8;
    uint16_t compression = 1;  // COMPRESSION_NONE
    int rowsPerStrip = 0;      // 0: whole image in one strip
    bool bigEndian = false;
    std::vector<uint8_t> icc;  // ICC profile, none when empty
    int orientation = 0;       // 0: no Orientation tag
    float xres = 0, yres = 0;  // 0: no resolution tags
    int pages = 1;             // the same image repeated in further directories
    bool whiteIsZero = false;  // grey stored with 0 as white
    bool samplesTag = true;    // false: no SamplesPerPixel tag (the format's default of 1 applies)
    int rowsWritten = -1;      // rows with data, the first ones; the rest have none, as in a file cut short (-1: all)
};

// Writes interleaved host-order samples (bytes or uint16) as a TIFF.
bool writeTiff(const std::string &path, const TiffLayout &layout, const void *pixels);

// The same, row by row: fill(y, row) puts row y's samples into row, so that
// an image too big to hold whole is written all the same.
bool writeTiffRows(const std::string &path, const TiffLayout &layout, const std::function<void(int, void *)> &fill);

}  // namespace tifffix
