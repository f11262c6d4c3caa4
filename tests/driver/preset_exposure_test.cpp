// Every built-in preset makes a well-exposed picture of the real scenes of the
// shared test data: HDR files tone-mapped on their own and brackets merged,
// judged by the mean grey level and the shares of pixels at 0 and at 255.
// Balancer, meant as the natural-looking tone mapper, is also held close to
// how light and how colourful durand02's picture of each scene is.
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

TEST(ExposureFigures, MeanGreyShareAtTheEndsAndChroma) {
    // Grey has no chroma; sRGB's red primary is L* 53.2, a* 80.1, b* 67.2,
    // a chroma of 104.6, and its blue primary 133.8.
    struct Case {
        std::vector<unsigned char> rgb;
        double grey, black, white, chroma;
    } cases[] = {
            {{0, 0, 0, 255, 255, 255, 128, 128, 128, 128, 128, 128}, 127.75, 25, 25, 0},
            {{255, 0, 0}, 0.299 * 255, 100, 100, 104.55},
            {{0, 0, 255, 128, 128, 128}, 0.114 * 255 / 2 + 64, 50, 50, 133.81 / 2},
            {{}, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        const vztest::Exposure e = vztest::measureExposure(c.rgb);
        EXPECT_NEAR(c.grey, e.meanGrey, 1e-9) << c.rgb.size();
        EXPECT_NEAR(c.black, e.atBlack, 1e-9) << c.rgb.size();
        EXPECT_NEAR(c.white, e.atWhite, 1e-9) << c.rgb.size();
        EXPECT_NEAR(c.chroma, e.meanChroma, 0.02) << c.rgb.size();
    }
}

struct BuiltinPreset {
    const char *name;
    bool blendsExposures;  // a fusion preset takes a bracket, not one HDR file
    bool nearDurand02;     // held to durand02's lightness and colour too
};

void PrintTo(const BuiltinPreset &p, std::ostream *os) {
    *os << p.name;
}

class PresetExposure : public ::testing::TestWithParam<BuiltinPreset> {};

TEST_P(PresetExposure, RealScenesStayWithinTheBands) {
    VZ_REQUIRE_SHARED_TESTDATA();
    const BuiltinPreset preset = GetParam();
    for (const vztest::RealScene &scene : vztest::realScenes()) {
        if (scene.exempt || (preset.blendsExposures && !scene.bracket)) continue;
        vztest::ScratchDir dir;
        std::vector<std::string> args = {"-x", preset.name, "-s", "jpg", "-o", "result"};
        args.insert(args.end(), scene.sources.begin(), scene.sources.end());
        const vztest::ProgramResult r = vztest::runProgram(vztest::mainProgram(), args, dir.path());
        ASSERT_EQ(0, r.exitStatus) << scene.name << ": " << r.out << r.err;
        const std::vector<unsigned char> px = vztest::jpegPixels(dir.file("result.jpg"));
        ASSERT_FALSE(px.empty()) << scene.name;
        const vztest::Exposure e = vztest::measureExposure(px);
        EXPECT_TRUE(vztest::withinExposureBands(e))
                << preset.name << " on " << scene.name << ": " << vztest::exposureText(e)
                << " (mean grey / % at 0 / % at 255)";
        if (preset.nearDurand02 && scene.durand02.meanGrey > 0) {
            EXPECT_TRUE(vztest::withinPeerRatios(e, scene.durand02))
                    << preset.name << " on " << scene.name << ": " << vztest::peerRatioText(e, scene.durand02)
                    << " (mean grey / mean chroma, as a multiple of durand02's)";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BuiltinPresets, PresetExposure,
                         ::testing::Values(BuiltinPreset{"Detailed", false, false},
                                           BuiltinPreset{"Compressor", false, false},
                                           BuiltinPreset{"Optimizer", false, false},
                                           BuiltinPreset{"Balancer", false, true},
                                           BuiltinPreset{"Natural", true, false},
                                           BuiltinPreset{"Intensive", true, false},
                                           BuiltinPreset{"Interior", true, false}),
                         [](const ::testing::TestParamInfo<BuiltinPreset> &info) { return std::string(info.param.name); });

}  // namespace
