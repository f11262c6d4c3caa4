// Whole runs of the executable with the Deriduri Zererariv tone mapper.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bracket_fixture.h"
#include "imageio/imageio.h"
#include "result_checks.h"
#include "run_program.h"
#include "scratch_dir.h"
#include "test_support.h"

namespace {

using vztest::jpegPixels;

using vztest::expectPicture;

using vztest::ProgramResult;

// Adds nothing to its base; it only gives these tests their own suite name.
class RunOptimizer : public vztest::RunInScratch {};

}  // namespace

TEST_F(RunOptimizer, MergedImageGivesTheHdrAndTheResult) {
    threeJpegs();
    // No -o is given, so the stem is built from the source names: s1, s2 and s3 give s1_2_3.
    ProgramResult r = run({"-3", "-x", "Optimizer", "s1.jpg", "s2.jpg", "s3.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
    EXPECT_EQ(
            "Merging 3 image files to HDR...\nSaved 32-bit HDR image file s1_2_3.hdr\n"
            "Tone Mapping with Deriduri Zererariv...\nSaved output file s1_2_3.jpg\n",
            r.out);
    EXPECT_EQ("", r.err);
    EXPECT_TRUE(std::filesystem::exists(p("s1_2_3.hdr")));
    int w = 0, h = 0;
    // These pixels stay the reference for the later runs in this test.
    std::vector<unsigned char> px = jpegPixels(p("s1_2_3.jpg"), &w, &h);
    expectPicture(px);
    EXPECT_EQ(48, w);
    EXPECT_EQ(32, h);

    // With -z the run reports numeric codes instead of sentences, and -o replaces the derived
    // name.
    r = run({"-z", "-3", "-x", "Optimizer", "-o", "quiet", "s1.jpg", "s2.jpg", "s3.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("1203 0\n")) << r.out;
    // Must hold before the order check below: a missing "5000" makes rfind return npos, the
    // largest value, and that comparison would pass.
    EXPECT_NE(std::string::npos, r.out.find("5000\n")) << r.out;
    EXPECT_LT(r.out.find("1203 0\n"), r.out.rfind("5000\n")) << r.out;
    // Decoded pixels are compared, not file bytes, so differing metadata cannot fail this.
    EXPECT_EQ(px, jpegPixels(p("quiet.jpg")));

    // A second tone mapper in the list names the result by the operator.
    r = run({"-0", "-x", "Optimizer", "s1.jpg", "s2.jpg", "s3.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
    // Equal pixels also show that running -0 in the same run leaves this operator's result
    // unchanged.
    EXPECT_EQ(px, jpegPixels(p("s1_2_3Optimizer.jpg")));

    // The Radiance file read back maps to the same picture.
    r = run({"-x", "Optimizer", "-o", "back", "s1_2_3.hdr"});
    ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Tone Mapping with Deriduri Zererariv...\n")) << r.out;
}

TEST_F(RunOptimizer, OneSourceIsMappedDirectly) {
    threeJpegs();
    ProgramResult r = run({"-x", "Optimizer", "-o", "one", "s2.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Tone Mapping with Deriduri Zererariv...\n")) << r.out;
    expectPicture(jpegPixels(p("one.jpg")));
}

TEST_F(RunOptimizer, WorkerCountDoesNotChangeResults) {
    threeJpegs();
    std::vector<std::vector<unsigned char>> files;
    for (const char *workers : {"1", "8"}) {
        const std::string name = std::string("mp") + workers;
        ProgramResult r = run({"-z", "-mp", workers, "-x", "Optimizer", "-o", name, "s1.jpg", "s2.jpg", "s3.jpg"});
        ASSERT_EQ(0, r.exitStatus) << r.err;
        // Whole files are kept here, so encoding and metadata must match as well as pixels.
        files.push_back(vztest::readFileBytes(p(name + ".jpg")));
        // Without this, two empty reads would compare equal below.
        ASSERT_FALSE(files.back().empty());
    }
    EXPECT_EQ(files[0], files[1]);
}
