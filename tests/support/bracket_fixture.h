// Tiny exposure brackets for the tests of a whole run: JPEG and TIFF files
// of one synthetic scene at several exposures, with the EXIF exposure data
// added by exiftool.
#pragma once
#include <string>
#include <vector>

namespace vztest {

struct ExposureShot {
    std::string time;    // exposure time as exiftool takes it ("1/100"), empty: no EXIF
    float scale = 1.0f;  // light relative to the middle exposure
};

// The scene at `scale`: a smooth range of radiances over about 8 stops,
// sRGB-encoded and clipped. spp 1, 3 or 4 (4: alpha 255), bits 8 or 16.
std::vector<unsigned char> sceneExposure(int width, int height, int spp, int bits, float scale);

// JPEG (8 bits, spp 1 or 3; 4 writes a CMYK JPEG). false on failure.
bool writeSceneJpeg(const std::string &path, int width, int height, int spp, float scale);
// Interleaved pixels (spp 1: grey, 3: RGB, 4: RGB and alpha; bits 8 or 16,
// or 32 for floats)
// as a TIFF; compression is a libtiff code (1 none, 5 LZW, 8 Deflate), and
// rowsWritten < height leaves the file short of rows (a damaged file).
// false on failure.
bool writeTiffPixels(const std::string &path, int width, int height, int spp, int bits, const void *px,
                     int compression = 1, int rowsWritten = -1);
// The scene at `scale` through writeTiffPixels.
bool writeSceneTiff(const std::string &path, int width, int height, int spp, int bits, float scale, int compression = 1,
                    int rowsWritten = -1);
// Adds ExposureTime, FNumber 8 and ISO 100 (and an sRGB profile when
// iccPath is given) with exiftool. false when exiftool fails.
bool addExposureExif(const std::string &path, const std::string &time, const std::string &iccPath = std::string());

// A bracket of JPEGs (or 8/16-bit TIFFs when bits is given) named
// dir/prefix1.ext, dir/prefix2.ext, ...; returns the paths.
std::vector<std::string> writeBracket(const std::string &dir, const std::string &prefix,
                                      const std::vector<ExposureShot> &shots, int width, int height, bool tiff = false,
                                      int bits = 8);

// The standard three shots: 1/400, 1/100, 1/25 s.
std::vector<ExposureShot> threeShots();

}  // namespace vztest
