// Fixtures for merge tests: planar-RGBE decoding, and readers of the real
// bracket files (16-bit TIFF frames, an OpenEXR ground truth) that go straight
// through libtiff and OpenEXR's RGBA interface.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vztest {

// Value of pixel x of a planar-RGBE row of width pixels (mantissa times
// 2^(E - 136); exponent 0 is black).
void decodePlanarRgbe(const unsigned char *row, int width, int x, float rgb[3]);

// Interleaved RGB samples of a contiguous 8- or 16-bit TIFF (16-bit samples
// are returned as they are, 8-bit ones widened to 16 bits by x 257).
// Returns false when the file cannot be read.
bool readTiffRgb16(const std::string &path, int &width, int &height, std::vector<uint16_t> &rgb);

// Interleaved RGB floats of an OpenEXR file's data window.
bool readExrRgb(const std::string &path, int &width, int &height, std::vector<float> &rgb);

}  // namespace vztest
