/*
 * Computes a synthetic high-contrast scene at a chosen brightness and writes it to disk as JPEG or
 * TIFF, so tests get bracketed photos whose content is known exactly. Pixels come from one
 * formula, so files that differ only in scale show the same scene and need no alignment. A bracket
 * is built shot by shot: render, encode, then stamp the exposure time into the finished file with
 * exiftool. Failures travel back as false, or as an empty path list.
 */
#include "bracket_fixture.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "meta_fixture.h"
#include "run_program.h"

namespace vztest {

namespace {

// Clamping first makes radiance above 1 clip to full scale as on a sensor, and keeps the later
// casts to integer samples in range.
double srgb(double v) {
    v = std::min(1.0, std::max(0.0, v));
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

}  // namespace

// Samples are interleaved, 8 or 16 bits wide. With width 9 and scale 1, green at x = 5 has base 1,
// so 0.25 linear, stored as 137 in 8 bits; from x = 7 (base 4) it reaches 1.0 and clips.
std::vector<unsigned char> sceneExposure(int width, int height, int spp, int bits, float scale) {
    const int bytes = bits / 8;
    std::vector<unsigned char> out(static_cast<size_t>(width) * height * spp * bytes);
    const double maxv = bits == 16 ? 65535.0 : 255.0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Radiance from 2^-5 to 2^3 across, tinted down the rows.
            double base = std::pow(2.0, -5.0 + 8.0 * x / std::max(1, width - 1));
            // Red rises from 0.6 to 1.0 of green down the rows while blue falls from 1.0 to 0.6,
            // so rows differ too. The max avoids dividing by zero for a single row.
            double tint = 0.6 + 0.4 * y / std::max(1, height - 1);
            double rgb[3] = {base * tint, base, base * (1.6 - tint)};
            for (int c = 0; c < spp; ++c) {
                double v;
                // A fourth sample is opaque alpha and does not follow the scale.
                if (spp == 4 && c == 3)
                    v = maxv;
                else if (spp == 1)
                    v = std::round(maxv * srgb(0.25 * scale * rgb[1]));
                else
                    v = std::round(maxv * srgb(0.25 * scale * rgb[c]));
                size_t i = (static_cast<size_t>(y) * width + x) * spp + c;
                if (bytes == 1) {
                    out[i] = static_cast<unsigned char>(v);
                } else {
                    // Stored in the machine's byte order, which the TIFF writer expects.
                    uint16_t s = static_cast<uint16_t>(v);
                    std::memcpy(&out[i * 2], &s, 2);
                }
            }
        }
    }
    return out;
}

bool writeSceneJpeg(const std::string &path, int width, int height, int spp, float scale) {
    const std::vector<unsigned char> px = sceneExposure(width, height, spp == 4 ? 3 : spp, 8, scale);
    if (spp != 4) return writeJpegImage(path, width, height, spp, px, 95, {}, false);
    // CMYK: the inverted colours and no black.
    Bytes cmyk(static_cast<size_t>(width) * height * 4, 0);
    // For example, RGB 200, 100, 0 becomes 55, 155, 255, 0.
    for (size_t i = 0, n = static_cast<size_t>(width) * height; i < n; ++i)
        for (int k = 0; k < 3; ++k) cmyk[i * 4 + k] = 255 - px[i * 3 + k];
    return writeJpegImage(path, width, height, 4, cmyk, 95, {}, false);
}

bool writeSceneTiff(const std::string &path, int width, int height, int spp, int bits, float scale, int compression,
                    int rowsWritten) {
    const std::vector<unsigned char> px = sceneExposure(width, height, spp, bits, scale);
    return writeTiffPixels(path, width, height, spp, bits, px.data(), compression, rowsWritten);
}

// Pixels must be tightly packed rows. A negative rowsWritten writes all of them; a smaller count
// than height gives a file whose header promises more rows than it holds.
bool writeTiffPixels(const std::string &path, int width, int height, int spp, int bits, const void *pixels,
                     int compression, int rowsWritten) {
    const unsigned char *px = static_cast<const unsigned char *>(pixels);
    TIFF *t = TIFFOpen(path.c_str(), "w");
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    // Without this tag readers take samples as unsigned integers.
    if (bits == 32) TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    // One row per strip, so stopping early leaves whole strips absent.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
    // The photometric tag accounts for one or three samples; the one left over has to be declared.
    if (spp == 2 || spp == 4) {
        uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    const size_t rowBytes = static_cast<size_t>(width) * spp * bits / 8;
    const int rows = rowsWritten < 0 ? height : rowsWritten;
    bool ok = true;
    for (int y = 0; y < rows && ok; ++y)
        ok = TIFFWriteScanline(t, const_cast<unsigned char *>(px + y * rowBytes), y, 0) >= 0;
    TIFFClose(t);
    return ok;
}

// Aperture and ISO are fixed, so only the time tells shots apart. The "<=" form makes exiftool
// read the profile from the file at iccPath.
bool addExposureExif(const std::string &path, const std::string &time, const std::string &iccPath) {
    std::vector<std::string> args = {"-q", "-overwrite_original", "-ExposureTime=" + time, "-FNumber=8", "-ISO=100"};
    if (!iccPath.empty()) args.push_back("-ICC_Profile<=" + iccPath);
    args.push_back(path);
    ProgramResult r = runProgram("/usr/bin/exiftool", args);
    return r.exitStatus == 0;
}

// Files are numbered from 1 in shot order. An empty time leaves the file without exposure tags,
// and bits matters only for TIFF. The first failure returns an empty list, though files already
// written stay on disk.
std::vector<std::string> writeBracket(const std::string &dir, const std::string &prefix,
                                      const std::vector<ExposureShot> &shots, int width, int height, bool tiff,
                                      int bits) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < shots.size(); ++i) {
        std::string p = dir + "/" + prefix + std::to_string(i + 1) + (tiff ? ".tif" : ".jpg");
        bool ok = tiff ? writeSceneTiff(p, width, height, 3, bits, shots[i].scale)
                       : writeSceneJpeg(p, width, height, 3, shots[i].scale);
        if (ok && !shots[i].time.empty()) ok = addExposureExif(p, shots[i].time);
        if (!ok) return {};
        paths.push_back(p);
    }
    return paths;
}

// Time and scale both grow by a factor of 4, two stops, so the tags agree with the pixels. The
// darkest shot peaks at 0.0625 x 8 = 0.5 and never clips.
std::vector<ExposureShot> threeShots() {
    return {{"1/400", 0.25f}, {"1/100", 1.0f}, {"1/25", 4.0f}};
}

}  // namespace vztest
