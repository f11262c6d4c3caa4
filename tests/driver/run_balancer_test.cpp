// Whole runs of the executable with the Doze Dozozara tone mapper.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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

// Runs the whole program on a small three-shot JPEG bracket in a scratch directory and checks its
// exit status, messages and decoded results. Each test first writes the bracket with threeJpegs(),
// since the runs name its files. The first test keeps the picture of its first run and holds its
// later runs to it, so their order matters.
class RunBalancer : public vztest::RunInScratch {};

}  // namespace

TEST_F(RunBalancer, MergedImageGivesTheHdrAndTheResult) {
    threeJpegs();
    ProgramResult r = run({"-3", "-x", "Balancer", "s1.jpg", "s2.jpg", "s3.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
    EXPECT_EQ(
            "Merging 3 image files to HDR...\nSaved 32-bit HDR image file s1_2_3.hdr\n"
            "Tone Mapping with Doze Dozozara...\nSaved output file s1_2_3.jpg\n",
            r.out);
    EXPECT_EQ("", r.err);
    int w = 0, h = 0;
    const std::vector<unsigned char> px = jpegPixels(p("s1_2_3.jpg"), &w, &h);
    expectPicture(px);
    EXPECT_EQ(48, w);
    EXPECT_EQ(32, h);

    // The separate output name leaves s1_2_3.jpg alone, and px still holds the first run's pixels:
    // quiet mode may change the messages but not the picture.
    r = run({"-z", "-3", "-x", "Balancer", "-o", "quiet", "s1.jpg", "s2.jpg", "s3.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("1204 0\n")) << r.out;
    EXPECT_LT(r.out.find("1204 0\n"), r.out.rfind("5000\n")) << r.out;
    EXPECT_EQ(px, jpegPixels(p("quiet.jpg")));

    // With another method in the list the result carries the method word;
    // the quiet code gives the method's position in the list.
    r = run({"-z", "-0", "-x", "Balancer", "s1.jpg", "s2.jpg", "s3.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("1204 1\n")) << r.out;
    EXPECT_EQ(px, jpegPixels(p("s1_2_3Balancer.jpg")));

    // The Radiance file read back maps to the same picture.
    r = run({"-x", "Balancer", "-s", "jpg", "-o", "back", "s1_2_3.hdr"});
    ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
    // The source is the .hdr file that the -3 run above saved. The comparison is exact, with no
    // tolerance for the trip through the file.
    EXPECT_EQ(px, jpegPixels(p("back.jpg")));
}

TEST_F(RunBalancer, OneSourceIsMappedDirectly) {
    threeJpegs();
    ProgramResult r = run({"-x", "Balancer", "-o", "one", "s2.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Tone Mapping with Doze Dozozara...\n")) << r.out;
    expectPicture(jpegPixels(p("one.jpg")));
}

TEST_F(RunBalancer, WorkerAndThreadCountsDoNotChangeResults) {
    threeJpegs();
    std::vector<std::vector<unsigned char>> files;
    for (const char *omp : {"1", "8"})
        for (const char *workers : {"1", "8"}) {
            const std::string name = std::string("mp") + workers + "omp" + omp;
            // The program started next inherits this setting. It is removed right after the run,
            // before an assertion can leave the test, so that later tests do not run with it.
            setenv("OMP_NUM_THREADS", omp, 1);
            ProgramResult r = run({"-z", "-mp", workers, "-x", "Balancer", "-o", name, "s1.jpg", "s2.jpg", "s3.jpg"});
            unsetenv("OMP_NUM_THREADS");
            ASSERT_EQ(0, r.exitStatus) << r.err;
            files.push_back(vztest::readFileBytes(p(name + ".jpg")));
            // Empty reads would compare equal to each other and let the loop below pass.
            ASSERT_FALSE(files.back().empty());
        }
    for (size_t i = 1; i < files.size(); ++i) EXPECT_EQ(files[0], files[i]) << i;
}
