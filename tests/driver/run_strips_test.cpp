// Strip mode past one strip: the tone-mapped results are blended with the
// sources and the flash image over their own rows, as in a run that holds
// the whole bracket, although only one strip of the sources is in memory
// at a time; and the tone mappers map the finished HDR file even when the
// merged image is kept in memory.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bracket_fixture.h"
#include "ghost_bracket.h"
#include "merge_fixture.h"
#include "preset_fixture.h"
#include "result_checks.h"
#include "rgbe_fixture.h"
#include "run_program.h"
#include "scratch_dir.h"
#include "tiff_fixture.h"

namespace {

// The smallest sources that still take two strips of the strip budget
// (256 MB for the sources' rows and the merged rows): 16-bit RGB, 1000
// pixels wide, 16100 rows. The bracket of three with the flash image holds
// 9142 rows a strip, one image with the flash image 16000.
constexpr int kWidth = 1000, kHeight = 16100;

// A 16-bit TIFF of the scene at light << shift, its colours weighed by
// tint. The scene changes along both axes, the rows never repeat: a blend
// from the wrong rows shows.
bool writeScene(const std::string &path, int shift, const float tint[3]) {
    tifffix::TiffLayout layout;
    layout.width = kWidth;
    layout.height = kHeight;
    layout.bits = 16;
    layout.rowsPerStrip = 64;
    return tifffix::writeTiffRows(path, layout, [&](int y, void *out) {
        uint16_t *row = static_cast<uint16_t *>(out);
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c) {
                const int scene = 40 + (x * 7 + c * 500) % 2000 + y / 8;
                const int v = static_cast<int>(static_cast<float>(scene << shift) * tint[c]);
                row[static_cast<size_t>(x) * 3 + c] = static_cast<uint16_t>(std::min(65535, v));
            }
    });
}

std::vector<unsigned char> tiffPixels(const std::string &path) {
    std::vector<unsigned char> px;
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t) return px;
    const tsize_t line = TIFFScanlineSize(t);
    uint32_t h = 0;
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    px.resize(static_cast<size_t>(line) * h);
    for (uint32_t y = 0; y < h && !px.empty(); ++y)
        if (TIFFReadScanline(t, px.data() + static_cast<size_t>(y) * line, y) < 0) px.clear();
    TIFFClose(t);
    return px;
}

// The largest difference between two results' samples (256: not the same
// size).
int largestDifference(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b) {
    if (a.size() != b.size()) return 256;
    int most = 0;
    for (size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
    return most;
}

class StripModeResults : public vztest::RunInScratch {};

TEST_F(StripModeResults, BlendWithTheSourcesRowsAsAWholeBracketDoes) {
    const float plain[3] = {1.0f, 1.0f, 1.0f}, tinted[3] = {1.6f, 0.7f, 0.5f};
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(writeScene(p("b" + std::to_string(k + 1) + ".tif"), 2 * k + 2, plain));
    ASSERT_TRUE(writeScene(p("flash.tif"), 4, tinted));
    // Zezi Revezavaro taking 99 % of the exposure two stops below the middle
    // one.
    ASSERT_TRUE(vztest::writePresetFile(p("blend.xmp"), "Zezi Revezavaro",
                                        "<bmtm:BlendingOpacity>100</bmtm:BlendingOpacity>\n"
                                        "<bmtm:BlendWithEV>-2</bmtm:BlendWithEV>\n"));
    struct Case {
        const char *what;
        std::vector<std::string> args;
        const char *ext;
    } cases[] = {
            // Both blends, the result resized after them, as JPEG.
            {"bracket",
             {"-x", "blend.xmp", "-flash", "-s", "jpg", "-rs", "6000", "400", "1", "b1.tif", "b2.tif", "b3.tif",
              "flash.tif"},
             ".jpg"},
            // A one-image run maps the source itself, and blends the flash
            // image into it.
            {"one image", {"-t2", "-flash", "b2.tif", "flash.tif"}, ".tif"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<unsigned char>> results;
        for (bool strips : {false, true}) {
            std::vector<std::string> args = {"-mp", "4", "-3", "-e", "2", "-o", strips ? "strips" : "whole"};
            if (strips) args.insert(args.begin(), "-mh");
            args.insert(args.end(), c.args.begin(), c.args.end());
            const vztest::ProgramResult r = run(args);
            ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
            if (strips) {
                EXPECT_NE(std::string::npos, r.out.find("processing 2 strips")) << r.out;
            }
            const std::string result = p(std::string(strips ? "strips" : "whole") + c.ext);
            results.push_back(std::string(c.ext) == ".jpg" ? vztest::jpegPixels(result) : tiffPixels(result));
            ASSERT_FALSE(results.back().empty()) << result;
        }
        vztest::expectPicture(results[0]);
        EXPECT_LE(largestDifference(results[0], results[1]), 1);
        for (const char *f : {"whole", "strips"})
            for (const char *ext : {".hdr", ".jpg", ".tif"}) std::remove(p(std::string(f) + ext).c_str());
    }
}

// The merged image kept in memory (-mk) is, strip by strip, only the strip
// last merged, and not yet through the final processing of the file that
// gives its black and saturated pixels their values: the tone mappers must
// map the finished file all the same. One strip of a small grey bracket
// whose rows 0 to 3 are black and rows 4 to 7 white in every exposure.
TEST_F(StripModeResults, KeptMergedImageIsTheFinishedFile) {
    const int w = 64, h = 48;
    const float scales[] = {0.25f, 1.0f, 4.0f};
    for (int k = 0; k < 3; ++k) {
        std::vector<unsigned char> grey = vztest::sceneExposure(w, h, 1, 8, scales[k]);
        std::fill(grey.begin(), grey.begin() + 4 * w, 0);
        std::fill(grey.begin() + 4 * w, grey.begin() + 8 * w, 255);
        ASSERT_TRUE(vztest::writeTiffPixels(p("g" + std::to_string(k + 1) + ".tif"), w, h, 1, 8, grey.data()));
    }
    std::vector<std::vector<unsigned char>> results[2];
    for (bool kept : {false, true}) {
        const std::string name = kept ? "kept" : "file";
        std::vector<std::string> args = {"-mh", "-e", "2", "-t1", "-t2", "-x", "Balancer", "-o", name,
                                         "g1.tif", "g2.tif", "g3.tif"};
        if (kept) args.insert(args.begin(), "-mk");
        const vztest::ProgramResult r = run(args);
        ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
        for (const char *suffix : {"", "_1", "_2"}) {
            results[kept].push_back(tiffPixels(p(name + suffix + ".tif")));
            ASSERT_EQ(static_cast<size_t>(w) * h, results[kept].back().size()) << name << suffix;
        }
        EXPECT_FALSE(std::filesystem::exists(p(name + "_3.tif")));
    }
    for (size_t n = 0; n < results[0].size(); ++n) {
        SCOPED_TRACE(n);
        vztest::expectPicture(results[0][n]);
        EXPECT_TRUE(results[0][n] == results[1][n]);
    }
}

// The merge's brightest and darkest luminance, red, green and blue weighed
// 0.2, 0.7 and 0.1, are what its saturated and black pixels become, in
// memory as over two strips, where a strip's extremes may lie in the other
// one. A bright green patch has the most luminance and a dim blue one the
// least; their luminance weighed otherwise would make the blue patch the
// brightest. The blue patch and the saturated one lie in the first strip, the
// green and the black one in the second: 8-bit sources 2000 pixels wide take
// strips of 12800 rows.
TEST_F(StripModeResults, SaturatedAndBlackPixelsTakeTheLuminanceExtremes) {
    const int w = 2000, h = 12900;
    struct Patch {
        int y;
        float light[3];
    } const patches[] = {{100, {0.01f, 0.005f, 0.12f}},   // blue
                         {200, {9, 9, 9}},                // saturated in both exposures
                         {12850, {0.01f, 0.15f, 0.02f}},  // green
                         {12870, {0, 0, 0}}};             // black
    const float background[3] = {0.05f, 0.05f, 0.05f};
    const int patchX = 500, patchSize = 8;
    const float exposures[] = {1.0f, 4.0f};
    for (int k = 0; k < 2; ++k) {
        const auto bytes = [&](const float light[3], unsigned char out[3]) {
            for (int c = 0; c < 3; ++c) out[c] = vztest::exposeSample(light[c], exposures[k]);
        };
        unsigned char plain[3];
        bytes(background, plain);
        tifffix::TiffLayout layout;
        layout.width = w;
        layout.height = h;
        layout.rowsPerStrip = 64;
        ASSERT_TRUE(tifffix::writeTiffRows(p("c" + std::to_string(k + 1) + ".tif"), layout, [&](int y, void *out) {
            unsigned char *row = static_cast<unsigned char *>(out);
            for (int x = 0; x < w; ++x) std::copy(plain, plain + 3, row + 3 * x);
            for (const Patch &patch : patches)
                if (y >= patch.y && y < patch.y + patchSize)
                    for (int x = patchX; x < patchX + patchSize; ++x) bytes(patch.light, row + 3 * x);
        }));
    }
    for (bool strips : {false, true}) {
        SCOPED_TRACE(strips ? "strips" : "in memory");
        std::vector<std::string> args = {"-3", "-e", "2", "-o", "merged", "c1.tif", "c2.tif"};
        if (strips) args.insert(args.begin(), "-mh");
        const vztest::ProgramResult r = run(args);
        ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
        if (strips) {
            EXPECT_NE(std::string::npos, r.out.find("processing 2 strips")) << r.out;
        }
        int width = 0, height = 0;
        std::vector<uint8_t> merged;
        ASSERT_TRUE(vztest::loadHdrFile(p("merged.hdr"), width, height, merged));
        ASSERT_EQ(w, width);
        ASSERT_EQ(h, height);
        // The centre of a patch, decoded.
        const auto at = [&](int patch, float rgb[3]) {
            const int y = patches[patch].y + patchSize / 2;
            vztest::decodePlanarRgbe(merged.data() + static_cast<size_t>(y) * 4 * w, w, patchX + patchSize / 2, rgb);
        };
        const auto luminance = [](const float rgb[3]) { return 0.2f * rgb[0] + 0.7f * rgb[1] + 0.1f * rgb[2]; };
        float blue[3], saturated[3], green[3], black[3], grey[3];
        at(0, blue);
        at(1, saturated);
        at(2, green);
        at(3, black);
        vztest::decodePlanarRgbe(merged.data(), w, 0, grey);
        const float most = luminance(green), least = luminance(blue);
        ASSERT_GT(most, luminance(grey));
        ASSERT_LT(least, luminance(grey));
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(most, saturated[c], most / 100) << c;
            EXPECT_NEAR(least, black[c], least / 100) << c;
        }
        std::remove(p("merged.hdr").c_str());
    }
}

// A source cut short is a read error that names the image row its data end
// after and the image's height, in strip mode as in memory, whichever strip
// the cut falls in. A pair of 8-bit grey sources 1000 pixels wide takes
// strips of 42666 rows: 43000 rows make two.
TEST_F(StripModeResults, CutSourceNamesTheImageRowAndHeight) {
    const int w = 1000, h = 43000;
    const auto writeGrey = [&](const std::string &name, int shift, int rowsWritten) {
        tifffix::TiffLayout layout;
        layout.width = w;
        layout.height = h;
        layout.spp = 1;
        layout.rowsPerStrip = 100;
        layout.rowsWritten = rowsWritten;
        return tifffix::writeTiffRows(p(name), layout, [&](int y, void *out) {
            unsigned char *row = static_cast<unsigned char *>(out);
            for (int x = 0; x < w; ++x) row[x] = static_cast<unsigned char>((30 + (x * 7 + y / 16) % 100) << shift);
        });
    };
    ASSERT_TRUE(writeGrey("g1.tif", 0, -1));
    struct Case {
        const char *what;
        int rows;  // rows of the second source that have data
    } cases[] = {{"cut in the first strip", 20000}, {"cut in the last strip", 42800}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeGrey("g2.tif", 1, c.rows));
        const std::string message = "Could not read source image g2.tif: its image data end after row " +
                                    std::to_string(c.rows) + " of " + std::to_string(h) + ".\n";
        for (bool strips : {false, true}) {
            SCOPED_TRACE(strips ? "strips" : "in memory");
            std::vector<std::string> args = {"-3", "-e", "1", "-o", "cut", "g1.tif", "g2.tif"};
            if (strips) args.insert(args.begin(), "-mh");
            const vztest::ProgramResult r = run(args);
            EXPECT_EQ(143, r.exitStatus) << r.out;
            EXPECT_EQ(message, r.err);
            // A cut past the first strip is met once that strip is merged.
            if (strips && c.rows > 42666) {
                EXPECT_NE(std::string::npos, r.out.find("processing 2 strips")) << r.out;
            }
        }
    }
}

}  // namespace
