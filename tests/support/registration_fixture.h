// Brackets for the alignment tests and benchmarks: textured synthetic
// scenes, exposures moved by a known transform, the real tower frames, and a
// measure of how far two images of the same exposure are displaced.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vztest {

// A textured scene with corners and blobs at several sizes (deterministic
// for a seed): 8-bit grey values, width x height.
std::vector<uint8_t> texturedScene(int width, int height, uint32_t seed);

// Interleaved exposure of a grey scene: every sample is value x gain,
// clipped; spp 1, 3 or 4 (4: last sample 255 or 65535); bits 8 or 16.
std::vector<uint8_t> exposeScene(const std::vector<uint8_t> &scene, int spp, int bits, float gain);

// Scene content moved by whole pixels: output (x, y) = scene (x - dx, y - dy),
// edge pixels repeated outside.
std::vector<uint8_t> shiftScene(const std::vector<uint8_t> &scene, int width, int height, int dx, int dy);

// 3 x 3 row-major homography that maps an output position to the source
// position it shows (inverse mapping).
struct Homography {
    double m[9];
};
Homography homographyIdentity();
// Content rotated by `degrees` about the image centre and then moved by
// (dx, dy): the output shows at p the source at R^-1 (p - centre - d) + centre.
Homography homographyMotion(int width, int height, double degrees, double dx, double dy);
// The same followed by a perspective change: the output's corners move by up
// to `cornerPixels` beyond the rigid motion (a keystone).
Homography homographyKeystone(int width, int height, double degrees, double dx, double dy, double cornerPixels);

// Bicubic resampling of an 8-bit interleaved image through an inverse
// homography; positions outside repeat the nearest edge pixel.
std::vector<uint8_t> warpImage(const std::vector<uint8_t> &src, int width, int height, int spp, const Homography &h);

// An 8-bit RGB JPEG read whole; false when it cannot be read.
bool readJpeg(const std::string &path, std::vector<uint8_t> &pixels, int *width, int *height, int *spp);

// The tower frames of the shared test data (darkest first), or false when
// that folder is absent.
std::string towerDir();
bool readTower(std::vector<std::vector<uint8_t>> &frames, int *width, int *height);

// Displacement between two images of the same exposure, measured on a grid
// of textured patches inside the central `fraction` of the frame (b is
// compared with a; the shift is where a patch of a lies in b). Patches of
// little texture or with clipped samples are skipped.
struct DisplacementStats {
    int patches = 0;
    double mean = 0.0;  // mean length of the patch displacements, pixels
    double max = 0.0;   // largest one
};
DisplacementStats measureDisplacement(const uint8_t *a, int aStride, const uint8_t *b, int bStride, int width,
                                      int height, int spp, double fraction);

// The integer offset (ox, oy) at which `part` (pw x ph) equals `whole` (w x h)
// exactly: part(x, y) = whole(x + ox, y + oy); false when there is none within
// `range` pixels.
bool findExactOffset(const uint8_t *whole, int w, int h, const uint8_t *part, int pw, int ph, int spp, int range,
                     int *ox, int *oy);

}  // namespace vztest
