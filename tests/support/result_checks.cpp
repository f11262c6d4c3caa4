/*
 * Locates the built program, decodes its results into packed 8-bit samples and judges whether they
 * look like a picture. Both readers answer a failure with an empty vector, which expectPicture
 * reports as a test failure, so their result can be handed straight to it.
 */
#include "result_checks.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <memory>

#include "bracket_fixture.h"
#include "imageio/imageio.h"
#include "test_support.h"

namespace vztest {

std::string mainProgram() {
    return binDir() + "/VizivivazeZE";
}

// The samples per pixel are those of the file and are not returned. w and h may be null and are
// written only on success.
std::vector<unsigned char> jpegPixels(const std::string &path, int *w, int *h) {
    int ii[IMAGEINFOS_INTS] = {};
    if (infojpg(path.c_str(), ii) < 1) return {};
    std::vector<unsigned char> px(static_cast<size_t>(ii[0]) * ii[1] * ii[2]);
    if (BMreadjpgflat(path.c_str(), px.data()) < 1) return {};
    if (w) *w = ii[0];
    if (h) *h = ii[1];
    return px;
}

std::vector<unsigned char> tiffPixels(const std::string &path, int *w, int *h) {
    // This handler is global to libtiff, so warnings stay off for the rest of the process.
    TIFFSetWarningHandler(nullptr);
    std::unique_ptr<TIFF, void (*)(TIFF *)> tif(TIFFOpen(path.c_str(), "r"), TIFFClose);
    if (!tif) return {};
    uint32_t width = 0, height = 0;
    uint16_t spp = 0, bps = 0, config = PLANARCONFIG_CONTIG;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    // The defaulted calls supply the TIFF defaults for missing tags: one sample of one bit, which
    // the check below refuses.
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &config);
    // The scanline must hold width * spp bytes, because the copy loop reads that far into line.
    if (width == 0 || height == 0 || spp < 3 || bps != 8 || config != PLANARCONFIG_CONTIG || TIFFIsTiled(tif.get()) ||
        static_cast<uint64_t>(TIFFScanlineSize(tif.get())) < static_cast<uint64_t>(width) * spp)
        return {};
    std::vector<unsigned char> line(static_cast<size_t>(TIFFScanlineSize(tif.get())));
    std::vector<unsigned char> px(static_cast<size_t>(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tif.get(), line.data(), y, 0) < 0) return {};
        unsigned char *out = px.data() + static_cast<size_t>(y) * width * 3;
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) out[3 * x + c] = line[static_cast<size_t>(x) * spp + c];
    }
    if (w) *w = static_cast<int>(width);
    if (h) *h = static_cast<int>(height);
    return px;
}

// Samples of all channels are pooled. The empty check must come first, as the extremes of an empty
// range cannot be read. A spread of exactly 60 fails.
void expectPicture(const std::vector<unsigned char> &px) {
    ASSERT_FALSE(px.empty());
    const auto mm = std::minmax_element(px.begin(), px.end());
    double sum = 0;
    for (unsigned char v : px) sum += v;
    const double mean = sum / px.size();
    EXPECT_GT(*mm.second - *mm.first, 60);
    EXPECT_GT(mean, 20);
    EXPECT_LT(mean, 235);
}

// A failed assertion leaves only this function; the calling test goes on unless it checks for
// fatal failures.
void RunInScratch::threeJpegs() {
    ASSERT_EQ(3u, writeBracket(dir.path(), "s", threeShots(), 48, 32).size());
}

}  // namespace vztest
