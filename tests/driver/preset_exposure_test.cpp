// Every built-in preset makes a well-exposed picture of the real scenes of the
// shared test data: HDR files tone-mapped on their own and brackets merged,
// judged by the mean grey level and the shares of pixels at 0 and at 255.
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

struct BuiltinPreset {
    const char *name;
    bool blendsExposures;  // a fusion preset takes a bracket, not one HDR file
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
    }
}

INSTANTIATE_TEST_SUITE_P(BuiltinPresets, PresetExposure,
                         ::testing::Values(BuiltinPreset{"Detailed", false}, BuiltinPreset{"Compressor", false},
                                           BuiltinPreset{"Optimizer", false}, BuiltinPreset{"Balancer", false},
                                           BuiltinPreset{"Natural", true}, BuiltinPreset{"Intensive", true},
                                           BuiltinPreset{"Interior", true}),
                         [](const ::testing::TestParamInfo<BuiltinPreset> &info) { return std::string(info.param.name); });

}  // namespace
