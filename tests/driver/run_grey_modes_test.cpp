// Grey brackets out of core (-md) and strip by strip (-mh): every method
// gives the grey result it gives when the run holds the whole merged image
// in memory, instead of failing.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bracket_fixture.h"
#include "preset_fixture.h"
#include "result_checks.h"
#include "run_program.h"
#include "scratch_dir.h"

namespace {

// The samples of a result, 8- or 16-bit, with its layout.
struct Picture {
    int width = 0, height = 0, spp = 0, bits = 0;
    std::vector<int> samples;
};

Picture readResult(const std::string &path) {
    Picture pic;
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".jpg") == 0) {
        const std::vector<unsigned char> px = vztest::jpegPixels(path, &pic.width, &pic.height);
        if (px.empty() || pic.width < 1 || pic.height < 1) return Picture();
        pic.bits = 8;
        pic.spp = static_cast<int>(px.size() / (static_cast<size_t>(pic.width) * pic.height));
        pic.samples.assign(px.begin(), px.end());
        return pic;
    }
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t) return pic;
    uint32_t w = 0, h = 0;
    uint16_t bits = 0, spp = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    pic.width = static_cast<int>(w);
    pic.height = static_cast<int>(h);
    pic.bits = bits;
    pic.spp = spp;
    const size_t row = static_cast<size_t>(w) * spp;
    if ((bits == 8 || bits == 16) && TIFFScanlineSize(t) == static_cast<tmsize_t>(row * bits / 8)) {
        std::vector<unsigned char> line(row * bits / 8);
        for (uint32_t y = 0; y < h; ++y) {
            if (TIFFReadScanline(t, line.data(), y, 0) < 0) {
                pic.samples.clear();
                break;
            }
            for (size_t i = 0; i < row; ++i)
                pic.samples.push_back(bits == 8 ? line[i] : reinterpret_cast<const uint16_t *>(line.data())[i]);
        }
    }
    TIFFClose(t);
    return pic;
}

int largestDifference(const Picture &a, const Picture &b) {
    int most = 0;
    for (size_t i = 0; i < a.samples.size(); ++i) most = std::max(most, std::abs(a.samples[i] - b.samples[i]));
    return most;
}

// The n-th result of a run named `name`: the writer keeps the name for the
// first and adds _1, _2, ... to the later ones.
std::string resultName(const std::string &name, size_t n, const std::string &ext) {
    return n == 0 ? name + ext : name + "_" + std::to_string(n) + ext;
}

class GreyBracketModes : public vztest::RunInScratch {};

TEST_F(GreyBracketModes, EveryMethodGivesTheInMemoryResult) {
    const std::vector<vztest::ExposureShot> shots = vztest::threeShots();
    const int w = 96, h = 64;
    // Grey sources with the exposure data of the shots: JPEGs, 8-bit and
    // 16-bit TIFFs, and, 600 pixels wide, a bracket large enough for the
    // Zivevur Ezudiver's first solve on a reduced copy.
    for (size_t k = 0; k < shots.size(); ++k) {
        const std::string n = std::to_string(k + 1);
        const float scale = shots[k].scale;
        ASSERT_TRUE(vztest::writeSceneJpeg(p("j" + n + ".jpg"), w, h, 1, scale));
        ASSERT_TRUE(vztest::writeSceneTiff(p("t" + n + ".tif"), w, h, 1, 8, scale));
        ASSERT_TRUE(vztest::writeSceneTiff(p("s" + n + ".tif"), w, h, 1, 16, scale));
        ASSERT_TRUE(vztest::writeSceneTiff(p("b" + n + ".tif"), 600, 40, 1, 8, scale));
        for (const char *kind : {"j", "t", "s", "b"}) {
            const std::string path = p(kind + n + (std::string(kind) == "j" ? ".jpg" : ".tif"));
            ASSERT_TRUE(vztest::addExposureExif(path, shots[k].time)) << path;
        }
    }
    // A Zivevur Ezudiver preset whose white balance, highlight smoothing,
    // shadow clipping and blend with a source treat the three samples of a
    // pixel differently, in the Light smoothing mode.
    ASSERT_TRUE(vztest::writePresetFile(p("warm.xmp"), "Zivevur Ezudiver",
                                        "<bmtm:SmoothingMode>Light</bmtm:SmoothingMode>\n"
                                        "<bmtm:ColorTemperature>8</bmtm:ColorTemperature>\n"
                                        "<bmtm:HighlightsSmoothing>30</bmtm:HighlightsSmoothing>\n"
                                        "<bmtm:ShadowsClipping>20</bmtm:ShadowsClipping>\n"
                                        "<bmtm:BlendingOpacity>40</bmtm:BlendingOpacity>\n"));
    std::filesystem::create_directory(p("swap"));

    // Out of core the Zivevur Ezudiver renders in 16 bits and the writer
    // reduces its result to 8 bits when asked: an 8-bit sample can land one
    // level from the one rendered in memory (two once JPEG-coded), as it
    // does for colour brackets. Every other result is the same to the bit.
    struct Case {
        const char *what;
        const char *sources;  // prefix of the three sources
        const char *ext;      // of the sources
        std::vector<std::string> args;
        std::vector<int> tolerance;  // per result, in the order they are saved
        const char *resultExt;
        bool strips;  // also strip by strip (TIFF sources only)
    };
    const std::vector<Case> cases = {
            {"JPEGs, the two tone mappers of the command line", "j", ".jpg", {"-t1", "-t2"}, {2, 0}, ".jpg", false},
            {"JPEGs, every tone-mapping preset, 16-bit TIFF results",
             "j",
             ".jpg",
             {"-bi", "16", "-x", "Detailed", "-x", "Compressor", "-x", "Optimizer", "-x", "Balancer"},
             {0, 0, 0, 0},
             ".tif",
             false},
            {"JPEGs, the blends and the HDR file before a tone mapper",
             "j",
             ".jpg",
             {"-3", "-0", "-1", "-x", "Natural", "-x", "Interior", "-x", "Intensive", "-t1", "-s", "tif"},
             {0, 0, 0, 0, 0, 1},
             ".tif",
             false},
            {"8-bit TIFFs, every tone-mapping preset",
             "t",
             ".tif",
             {"-x", "Detailed", "-x", "Compressor", "-x", "Optimizer", "-x", "Balancer"},
             {1, 0, 0, 0},
             ".tif",
             true},
            {"8-bit TIFFs, JPEG results", "t", ".tif", {"-s", "jpg", "-t1", "-t2"}, {2, 0}, ".jpg", true},
            {"16-bit TIFFs, 16-bit results",
             "s",
             ".tif",
             {"-bi", "16", "-t1", "-t2", "-x", "Balancer"},
             {0, 0, 0},
             ".tif",
             true},
            {"16-bit TIFFs, a preset of its own", "s", ".tif", {"-bi", "16", "-x", "warm.xmp"}, {0}, ".tif", true},
            {"wide 8-bit TIFFs, a preset of its own and the plain defaults",
             "b",
             ".tif",
             {"-bi", "16", "-x", "warm.xmp", "-t1"},
             {0, 0},
             ".tif",
             true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> sources;
        for (int k = 1; k <= 3; ++k) sources.push_back(c.sources + std::to_string(k) + c.ext);
        const auto runIn = [&](const std::vector<std::string> &mode, const std::string &name) {
            std::vector<std::string> args = mode;
            args.insert(args.end(), c.args.begin(), c.args.end());
            args.insert(args.end(), {"-o", name});
            args.insert(args.end(), sources.begin(), sources.end());
            return run(args);
        };
        vztest::ProgramResult r = runIn({}, "memory");
        ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
        std::vector<Picture> expected;
        for (size_t n = 0; n < c.tolerance.size(); ++n) {
            expected.push_back(readResult(p(resultName("memory", n, c.resultExt))));
            ASSERT_EQ(1, expected.back().spp) << n;
            ASSERT_FALSE(expected.back().samples.empty()) << n;
        }
        EXPECT_FALSE(std::filesystem::exists(p(resultName("memory", c.tolerance.size(), c.resultExt))));
        vztest::expectPicture(std::vector<unsigned char>(expected[0].samples.begin(), expected[0].samples.end()));

        struct Mode {
            const char *name;
            std::vector<std::string> args;
        };
        std::vector<Mode> modes = {{"outOfCore", {"-md", "-sd", p("swap")}}};
        if (c.strips) modes.push_back({"strips", {"-mh", "-sd", p("swap")}});
        for (const Mode &m : modes) {
            SCOPED_TRACE(m.name);
            r = runIn(m.args, m.name);
            ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
            for (size_t n = 0; n < c.tolerance.size(); ++n) {
                SCOPED_TRACE(n);
                const Picture got = readResult(p(resultName(m.name, n, c.resultExt)));
                EXPECT_EQ(1, got.spp);
                EXPECT_EQ(expected[n].bits, got.bits);
                ASSERT_EQ(expected[n].samples.size(), got.samples.size());
                EXPECT_LE(largestDifference(expected[n], got), c.tolerance[n]);
            }
            EXPECT_TRUE(std::filesystem::is_empty(p("swap")));
        }
        for (const char *name : {"memory", "outOfCore", "strips"})
            for (size_t n = 0; n <= c.tolerance.size(); ++n)
                for (const char *ext : {".hdr", ".jpg", ".tif"}) std::filesystem::remove(p(resultName(name, n, ext)));
    }
}

}  // namespace
