// ICC profiles made for the tests with Little CMS: matrix profiles of any
// space, curve and version, and a table profile without colorants.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vztest {

// Chromaticities x, y of red, green, blue and the white point.
extern const float kSrgbXy[8];
extern const float kAdobeRgbXy[8];
extern const float kProPhotoXy[8];

// A tone curve as Little CMS builds it: a parametric type (1: a power,
// params {gamma}; 4: a power with a linear toe, params {gamma, a, b, c, d})
// or, with type 0, a table of the values in params.
struct IccCurve {
    int type;
    std::vector<double> params;
};
IccCurve gammaCurve(double gamma);
IccCurve srgbCurve();  // 2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045

// Light of an sRGB code (0..1) and back, through that curve.
double srgbToLinear(double v);
double linearToSrgb(double v);

// How a matrix profile states the white its colours are relative to: by
// its chromatic adaptation to D50 (as profiles of version 4 do), by an
// identity adaptation although its colorants were adapted from another
// white (it then claims D50), or by its media white point alone, without an
// adaptation (as many of version 2 do).
enum class IccWhite { adapted, claimsD50, mediaWhiteOnly };

// The bytes of an RGB display profile of the space with chromaticities xy,
// every channel through curve, of the given version (2.1, 4.3 ...), whose
// description is `description`. Empty on failure.
std::vector<uint8_t> matrixProfile(const float xy[8], const IccCurve &curve, double version,
                                   const std::string &description, IccWhite white = IccWhite::adapted);
// A version-4 RGB profile that holds a table (identity into Lab) and no
// colorants or curves.
std::vector<uint8_t> tableProfile(const std::string &description);

// The linear luminance (Y, relative to the white of the profile's space) of
// each pixel of 8-bit RGB samples decoded through the ICC profile, as a
// colour-managed viewer shows them; empty when the profile cannot be used.
std::vector<double> luminanceThroughProfile(const std::vector<uint8_t> &profile, const std::vector<uint8_t> &rgb);

// Writes bytes to path; false on failure.
bool writeBytes(const std::string &path, const std::vector<uint8_t> &bytes);

// An RGB image (rows packed) with the profile embedded, without EXIF: a
// TIFF of 16-bit host-order samples, or a JPEG of 8-bit samples (quality
// 100, no chroma subsampling). false on failure.
bool writeTiff16WithProfile(const std::string &path, int width, int height, const std::vector<uint16_t> &pixels,
                            const std::vector<uint8_t> &profile);
bool writeJpegWithProfile(const std::string &path, int width, int height, const std::vector<uint8_t> &pixels,
                          const std::vector<uint8_t> &profile);

}  // namespace vztest
