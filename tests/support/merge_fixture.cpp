/*
 * Gives merge tests pixel values to compare against: it decodes single planar-RGBE pixels and
 * reads TIFF and OpenEXR images into interleaved RGB. Both readers open the file, check its
 * geometry, read, close the handle and set width and height only on success. The sample vector can
 * already be resized when a TIFF row fails to read, so the returned flag has to be tested before
 * the samples are used.
 */
#include "merge_fixture.h"

#include <OpenEXR/ImfCRgbaFile.h>
#include <tiffio.h>

#include <cmath>

namespace vztest {

void decodePlanarRgbe(const unsigned char *row, int width, int x, float rgb[3]) {
    // The row is four planes of width bytes each, so the exponents start at 3 * width.
    const int e = row[3 * width + x];
    if (e == 0) {
        rgb[0] = rgb[1] = rgb[2] = 0.0f;
        return;
    }
    // 136 is the exponent bias of 128 plus 8 for the mantissa bits: mantissa 128 with e = 129
    // gives 128 * 2^-7 = 1.0.
    const float scale = std::ldexp(1.0f, e - 136);
    for (int c = 0; c < 3; ++c) rgb[c] = static_cast<float>(row[c * width + x]) * scale;
}

bool readTiffRgb16(const std::string &path, int &width, int &height, std::vector<uint16_t> &rgb) {
    // The handler is global to libtiff, so warnings stay off after this call returns, until a
    // handler is set again.
    TIFFSetWarningHandler(nullptr);
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return false;
    uint32_t w = 0, h = 0;
    uint16_t spp = 0, bps = 0, config = PLANARCONFIG_CONTIG;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &config);
    if (w == 0 || h == 0 || spp < 3 || (bps != 8 && bps != 16) || config != PLANARCONFIG_CONTIG ||
        static_cast<uint64_t>(TIFFScanlineSize(tif)) < static_cast<uint64_t>(w) * spp * (bps / 8)) {
        TIFFClose(tif);
        return false;
    }
    std::vector<unsigned char> line(static_cast<size_t>(TIFFScanlineSize(tif)));
    rgb.assign(static_cast<size_t>(w) * h * 3, 0);
    for (uint32_t y = 0; y < h; ++y) {
        if (TIFFReadScanline(tif, line.data(), y, 0) < 0) {
            TIFFClose(tif);
            return false;
        }
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t s = static_cast<size_t>(x) * spp + c;
                uint16_t v;
                // libtiff has already brought 16-bit samples to host byte order. For 8-bit ones
                // the factor 257 maps 255 to exactly 65535.
                if (bps == 16)
                    v = reinterpret_cast<const uint16_t *>(line.data())[s];
                else
                    v = static_cast<uint16_t>(line[s] * 257);
                rgb[(static_cast<size_t>(y) * w + x) * 3 + c] = v;
            }
    }
    TIFFClose(tif);
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

bool readExrRgb(const std::string &path, int &width, int &height, std::vector<float> &rgb) {
    ImfInputFile *in = ImfOpenInputFile(path.c_str());
    if (!in) return false;
    const ImfHeader *hdr = ImfInputHeader(in);
    int xMin, yMin, xMax, yMax;
    ImfHeaderDataWindow(hdr, &xMin, &yMin, &xMax, &yMax);
    const int w = xMax - xMin + 1, h = yMax - yMin + 1;
    if (w <= 0 || h <= 0) {
        ImfCloseInputFile(in);
        return false;
    }
    std::vector<ImfRgba> px(static_cast<size_t>(w) * h);
    // The frame buffer is addressed by data-window coordinates.
    ImfRgba *base = px.data() - xMin - static_cast<ptrdiff_t>(yMin) * w;
    // Pixel (x, y) is addressed as base + x + y * w, so the shifted base puts (xMin, yMin) on
    // px[0].
    bool ok = ImfInputSetFrameBuffer(in, base, 1, w) != 0 && ImfInputReadPixels(in, yMin, yMax) != 0;
    ImfCloseInputFile(in);
    if (!ok) return false;
    rgb.resize(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < px.size(); ++i) {
        rgb[i * 3] = ImfHalfToFloat(px[i].r);
        rgb[i * 3 + 1] = ImfHalfToFloat(px[i].g);
        rgb[i * 3 + 2] = ImfHalfToFloat(px[i].b);
    }
    width = w;
    height = h;
    return true;
}

}  // namespace vztest
