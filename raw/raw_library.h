// Library-only entry points of the raw camera input subsystem: further doors
// into the module, beside those of raw/raw.h, that no other part of the
// program calls. Records as in raw/raw.h.
#pragma once
#include <cstdint>

// Identification through LibRaw only (get_raw_info falls back on it for a
// file its own identifier does not recognise); colorDesc is not used.
// Returns 16, LibRaw's negative code when the file does not open, -4 when
// memory runs out, -1 on any other failure.
int get_raw_info2(const char *path, float *colorDesc, int *imageInfos);

// ---- Stand-alone colour and conversion operations ----
//
// The ICC profile of developed raw images and the primaries read back from
// it, ICC fixed-point numbers, matrices from chromaticities and to sRGB,
// 16-bit RGB to Radiance or planar RGBE, and bilinear resampling.

namespace vzraw {

uint32_t swap_long(uint32_t v);
uint16_t swap16(uint16_t v);

// ICC type codes as four characters, the first most significant.
constexpr uint32_t kIccSf32 = 0x73663332u;  // "sf32", s15Fixed16
constexpr uint32_t kIccUf32 = 0x75663332u;  // "uf32", u16Fixed16

// The fixed-point word in big-endian byte order; 0xFFFFFFFF for another type.
uint32_t double2icfixed(uint32_t type, double value);
// -1.0 for another type.
double icfixed2double(uint32_t word, uint32_t type);

// Colour description: elements 0..8 the RGB-to-XYZ matrix row by row,
// 9..11 the white point. Writes the 438-byte profile; returns its length.
constexpr int kRawProfileSize = 438;
int raw_profile(const float colorDesc[12], uint8_t *out);
// Reads the primaries and white point back; returns the scan position, 128
// for a profile too short to scan, -1 for a size field of 0. Tags whose data
// lie outside the profile are skipped.
int rgbw_from_profile(const uint8_t *profile, float colorDesc[12]);

// Chromaticities xr, yr, xg, yg, xb, yb, xw, yw to an RGB-to-XYZ matrix.
int rgbw2matrix(const float rgbw[8], float matrix[9]);
// Camera RGB-to-XYZ to camera-to-linear-sRGB; out must not alias in.
int rgb_in2out(const float in[9], float out[9]);

// 16-bit pixels (1 or 3+ samples) to a Radiance file or planar RGBE rows.
int tif2hdr(const uint16_t *pixels, int width, int height, int spp, int linear, const char *path);
int tif2exrbuf(const uint16_t *pixels, int width, int height, int spp, int linear, uint8_t *out);

// Bilinear resampling at 8, 16 or 32 (planar RGBE) bits.
int downsample(int sw, int sh, int sstride, int dw, int dh, int dstride, int spp, int bits, const void *src, void *dst);

int profile4dc();

}  // namespace vzraw
