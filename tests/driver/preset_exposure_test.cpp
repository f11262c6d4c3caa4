// Every built-in preset makes a well-exposed picture of the real scenes of the
// shared test data: HDR files tone-mapped on their own and brackets merged,
// judged on 8-bit TIFF results by the mean grey level and the shares of
// pixels at 0 and at 255.
// Balancer, meant as the natural-looking tone mapper, is also held beside
// durand02's picture of each scene: its shadows not crushed, the colours of
// durand02's coloured pixels kept in strength and hue, a light level near
// durand02's (a night scene staying dark) and few clipped highlights.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "exposure_bands.h"
#include "result_checks.h"
#include "run_program.h"
#include "scratch_dir.h"
#include "test_support.h"

namespace {

TEST(ExposureFigures, MeanGreyShareAtTheEndsChromaAndCrushed) {
    // Grey has no chroma; sRGB's red primary is L* 53.2, a* 80.1, b* 67.2,
    // a chroma of 104.6, and its blue primary 133.8. A pixel whose brightest
    // channel is 3 is crushed to black, one at 4 is not.
    struct Case {
        std::vector<unsigned char> rgb;
        double grey, black, white, chroma, crushed;
    } cases[] = {
            {{0, 0, 0, 255, 255, 255, 128, 128, 128, 128, 128, 128}, 127.75, 25, 25, 0, 25},
            {{255, 0, 0}, 0.299 * 255, 100, 100, 104.55, 0},
            {{0, 0, 255, 128, 128, 128}, 0.114 * 255 / 2 + 64, 50, 50, 133.81 / 2, 0},
            {{3, 3, 3, 1, 3, 0, 4, 0, 0, 3, 3, 4}, (3 + 0.299 + 0.587 * 3 + 0.299 * 4 + 3 + 0.114) / 4, 50, 0, -1, 50},
            {{}, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        const vztest::Exposure e = vztest::measureExposure(c.rgb);
        EXPECT_NEAR(c.grey, e.meanGrey, 1e-9) << c.rgb.size();
        EXPECT_NEAR(c.black, e.atBlack, 1e-9) << c.rgb.size();
        EXPECT_NEAR(c.white, e.atWhite, 1e-9) << c.rgb.size();
        if (c.chroma >= 0) {
            EXPECT_NEAR(c.chroma, e.meanChroma, 0.02) << c.rgb.size();
        }
        EXPECT_NEAR(c.crushed, e.crushed, 1e-9) << c.rgb.size();
    }
}

TEST(ExposureFigures, Bands) {
    // The share at 255 may reach 1.5 times a plain rendering's where the
    // scene clips in any rendering, and only there.
    struct Case {
        double grey, black, white, plainWhite;
        bool within;
    } cases[] = {
            {40, 10, 10, 0, true},    {39.9, 0, 0, 0, false},    {200.1, 0, 0, 0, false},
            {100, 10.1, 0, 0, false}, {100, 0, 10.1, 0, false},  {100, 0, 10.5, 4, false},
            {100, 0, 15, 10, true},   {100, 0, 15.1, 10, false}, {100, 10.1, 0, 10, false},
    };
    for (const Case &c : cases) {
        vztest::Exposure e;
        e.meanGrey = c.grey;
        e.atBlack = c.black;
        e.atWhite = c.white;
        EXPECT_EQ(c.within, vztest::withinExposureBands(e, c.plainWhite)) << vztest::exposureText(e, c.plainWhite);
    }
}

TEST(ExposureFigures, OneValueRenderingsAreFailures) {
    // A peer that fails to render writes a picture of one value; one pixel
    // that differs, in any channel, makes it a picture.
    struct Case {
        std::vector<unsigned char> rgb;
        const char *failure;
    } cases[] = {
            {{}, "failed"},
            {{0, 0, 0}, "failed (all 0)"},
            {std::vector<unsigned char>(3 * 64, 255), "failed (all 255)"},
            {{7, 7, 7, 7, 7, 7, 7, 7, 7}, "failed (all 7)"},
            {{7, 7, 7, 7, 7, 7, 7, 7, 8}, ""},
            {{7, 8, 7, 7, 7, 7}, ""},
            {{0, 0, 0, 255, 255, 255}, ""},
    };
    for (const Case &c : cases) EXPECT_EQ(c.failure, vztest::renderingFailure(c.rgb)) << c.rgb.size() << " samples";
}

TEST(BesidePeer, ReducedPicturesHueMapsAndRatios) {
    // 2050 x 2 pixels reduce by 3 to 683 x 0: nothing to compare; 2048 x 2
    // by 2 to 1024 x 1, each pixel the mean of a 2 x 2 square.
    std::vector<unsigned char> wide(3 * 2048 * 2);
    for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<unsigned char>(i % 7 * 30);
    vztest::ReducedPicture r = vztest::reducedPicture(wide, 2048, 2);
    ASSERT_EQ(1024, r.width);
    ASSERT_EQ(1, r.height);
    for (int x : {0, 511, 1023})
        for (int c = 0; c < 3; ++c) {
            const size_t a = 3 * 2 * x + c, b = a + 3, d = a + 3 * 2048, e = d + 3;
            EXPECT_DOUBLE_EQ((wide[a] + wide[b] + wide[d] + wide[e]) / 4.0, r.rgb[3 * x + c]) << x;
        }
    wide.resize(3 * 2050 * 2, 0);
    EXPECT_EQ(0, vztest::reducedPicture(wide, 2050, 2).height);

    // The peer: red (hue 40 degrees, chroma 104.6), grey and a pale blue of
    // chroma below 20, of which only red is coloured.
    const std::vector<unsigned char> peerPx = {255, 0, 0, 128, 128, 128, 200, 200, 215};
    const vztest::ReducedPicture peer = vztest::reducedPicture(peerPx, 3, 1);
    const vztest::HueMap hues = vztest::hueMap(peer);
    ASSERT_EQ((std::vector<unsigned char>{1 + 7, 0, 0}), hues.code);
    const vztest::PeerFigures figures = vztest::peerFigures(peerPx, 3, 1);
    EXPECT_NEAR(104.55, figures.colouredChroma, 0.02);
    EXPECT_NEAR(100.0 / 3, figures.colouredShare, 1e-9);

    vztest::ScratchDir dir;
    ASSERT_TRUE(vztest::writeHueMap(dir.file("h.pgm.gz"), hues));
    vztest::HueMap back;
    ASSERT_TRUE(vztest::readHueMap(dir.file("h.pgm.gz"), &back));
    EXPECT_EQ(hues.code, back.code);
    EXPECT_EQ(3, back.width);
    vztest::HueMap wrong = hues;
    wrong.code.pop_back();
    ASSERT_TRUE(vztest::writeHueMap(dir.file("short.pgm.gz"), wrong));
    EXPECT_FALSE(vztest::readHueMap(dir.file("short.pgm.gz"), &back));
    EXPECT_FALSE(vztest::readHueMap(dir.file("none.pgm.gz"), &back));

    // Only the peer's coloured pixel counts: a darker red keeps the hue with
    // less chroma, an orange is 20 degrees off at most, green is far off.
    const double darkRed = vztest::measureExposure({150, 40, 40}).meanChroma;
    struct Case {
        std::vector<unsigned char> rgb;
        double chromaRatio, hueShifted;
    } cases[] = {
            {peerPx, 1.0, 0},
            {{150, 40, 40, 0, 0, 0, 255, 255, 255}, darkRed / 104.55, 0},
            {{255, 90, 0, 128, 128, 128, 0, 0, 255}, -1, 0},
            {{0, 200, 0, 128, 128, 128, 200, 200, 215}, -1, 100},
    };
    for (const Case &c : cases) {
        const vztest::Exposure e = vztest::measureExposure(c.rgb);
        const vztest::BesidePeer b = vztest::besidePeer(e, vztest::reducedPicture(c.rgb, 3, 1), figures, hues);
        ASSERT_TRUE(b.comparable);
        if (c.chromaRatio >= 0) {
            EXPECT_NEAR(c.chromaRatio, b.chromaRatio, 1e-3) << int(c.rgb[0]);
        }
        EXPECT_DOUBLE_EQ(c.hueShifted, b.hueShifted) << int(c.rgb[0]);
        EXPECT_NEAR(e.meanGrey / figures.meanGrey, b.greyRatio, 1e-12);
    }
    EXPECT_FALSE(vztest::besidePeer({}, vztest::reducedPicture(peerPx, 1, 3), figures, hues).comparable);
}

TEST(BesidePeer, BalancerLimits) {
    vztest::RealScene day{"day", {}, false, false, false, false, {100, 0.5, 4, 30, 10, 20}, ""};
    vztest::RealScene night = day, chart = day, dull = day, wall = day;
    night.night = true;
    chart.chart = true;
    wall.balancerAtWhite = 7;           // 1.5 times durand02's 4 is less
    dull.durand02.colouredShare = 0.5;  // too few coloured pixels to judge by
    vztest::Exposure ok;
    ok.crushed = 2;
    ok.atWhite = 6;  // 1.5 times durand02's 4
    vztest::BesidePeer fine{1.6, 0.7, 8, 1.2, true};
    struct Case {
        const vztest::RealScene &scene;
        double crushed, atWhite, grey, chroma, hue;
        size_t fails;
    } cases[] = {
            {day, 2, 6, 1.6, 0.7, 8, 0},   {day, 2.1, 6, 1.6, 0.7, 8, 1},  {day, 2, 6.1, 1.6, 0.7, 8, 1},
            {day, 2, 6, 2.1, 0.7, 8, 1},   {day, 2, 6, 0.49, 0.7, 8, 1},   {day, 2, 6, 1.6, 0.69, 8.1, 2},
            {night, 2, 6, 1.6, 0.7, 8, 1}, {night, 2, 6, 1.5, 0.7, 8, 0},  {chart, 2, 20, 3, 0.7, 8, 0},
            {chart, 2.1, 6, 1, 0.6, 9, 3}, {dull, 2, 6, 1.6, 0.1, 50, 0},  {day, 9, 9, 9, 0, 90, 5},
            {wall, 2, 7, 1.6, 0.7, 8, 0},  {wall, 2, 7.1, 1.6, 0.7, 8, 1},
    };
    for (const Case &c : cases) {
        vztest::Exposure e = ok;
        e.crushed = c.crushed;
        e.atWhite = c.atWhite;
        vztest::BesidePeer b = fine;
        b.greyRatio = c.grey;
        b.chromaRatio = c.chroma;
        b.hueShifted = c.hue;
        EXPECT_EQ(c.fails, vztest::balancerFailures(c.scene, e, b).size())
                << c.scene.night << c.scene.chart << " " << vztest::besidePeerText(e, b);
    }
    // A scene where durand02 itself crushes the shadows is not held to them.
    vztest::RealScene dark = day;
    dark.durand02.crushed = 5;
    vztest::Exposure e = ok;
    e.crushed = 6;
    EXPECT_TRUE(vztest::balancerFailures(dark, e, fine).empty());
}

struct BuiltinPreset {
    const char *name;
    bool blendsExposures;  // a fusion preset takes a bracket, not one HDR file
    bool nearDurand02;     // held beside durand02 instead of to the bands
};

void PrintTo(const BuiltinPreset &p, std::ostream *os) {
    *os << p.name;
}

class PresetExposure : public ::testing::TestWithParam<BuiltinPreset> {};

TEST_P(PresetExposure, RealScenesStayWithinTheBands) {
    VZ_REQUIRE_SHARED_TESTDATA();
    const BuiltinPreset preset = GetParam();
    std::vector<double> chromaRatios;
    for (const vztest::RealScene &scene : vztest::realScenes()) {
        // Balancer is held to its own limits beside durand02, which replace
        // the bands' fixed window on the mean grey and the shares at 0 and
        // at 255 with limits on crushed shadows and clipped highlights.
        const bool inBands = !scene.exempt && (!preset.blendsExposures || scene.bracket) && !preset.nearDurand02;
        const bool beside = preset.nearDurand02 && scene.durand02.meanGrey > 0;
        if (!inBands && !beside) continue;
        vztest::ScratchDir dir;
        // Measured on a lossless result: JPEG's rounding would move samples
        // off 0 and 255 and hide clipped highlights and crushed shadows.
        std::vector<std::string> args = {"-x", preset.name, "-s", "tif", "-o", "result"};
        args.insert(args.end(), scene.sources.begin(), scene.sources.end());
        const vztest::ProgramResult r = vztest::runProgram(vztest::mainProgram(), args, dir.path());
        ASSERT_EQ(0, r.exitStatus) << scene.name << ": " << r.out << r.err;
        int w = 0, h = 0;
        const std::vector<unsigned char> px = vztest::tiffPixels(dir.file("result.tif"), &w, &h);
        ASSERT_FALSE(px.empty()) << scene.name;
        const vztest::Exposure e = vztest::measureExposure(px);
        if (inBands) {
            EXPECT_TRUE(vztest::withinExposureBands(e, scene.durand02.atWhite))
                    << preset.name << " on " << scene.name << ": " << vztest::exposureText(e, scene.durand02.atWhite)
                    << " (mean grey / % at 0 / % at 255)";
        }
        if (beside) {
            vztest::HueMap hues;
            ASSERT_TRUE(vztest::readHueMap(vztest::durand02HueFile(scene), &hues)) << vztest::durand02HueFile(scene);
            const vztest::BesidePeer b = vztest::besidePeer(e, vztest::reducedPicture(px, w, h), scene.durand02, hues);
            const std::vector<std::string> fails = vztest::balancerFailures(scene, e, b);
            std::string failed;
            for (const std::string &f : fails) failed += "; " + f;
            EXPECT_TRUE(fails.empty()) << preset.name << " on " << scene.name
                                       << " beside durand02: " << vztest::besidePeerText(e, b) << failed;
            if (vztest::judgesColours(scene.durand02) && b.comparable) chromaRatios.push_back(b.chromaRatio);
        }
    }
    if (!chromaRatios.empty()) {
        EXPECT_GE(vztest::medianOf(chromaRatios), vztest::kMedianChromaRatio)
                << preset.name << ": the median over the scenes of the chroma kept on durand02's coloured pixels";
    }
}

INSTANTIATE_TEST_SUITE_P(
        BuiltinPresets, PresetExposure,
        ::testing::Values(BuiltinPreset{"Detailed", false, false}, BuiltinPreset{"Compressor", false, false},
                          BuiltinPreset{"Optimizer", false, false}, BuiltinPreset{"Balancer", false, true},
                          BuiltinPreset{"Natural", true, false}, BuiltinPreset{"Intensive", true, false},
                          BuiltinPreset{"Interior", true, false}),
        [](const ::testing::TestParamInfo<BuiltinPreset> &info) { return std::string(info.param.name); });

}  // namespace
