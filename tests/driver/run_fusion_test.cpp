// Whole runs of the executable with the pyramid fusion methods: messages,
// result names, and that the fused picture takes each part of the scene
// from its best exposure.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bracket_fixture.h"
#include "driver/run_state.h"
#include "imageio/imageio.h"
#include "result_checks.h"
#include "run_program.h"
#include "scratch_dir.h"
#include "test_support.h"

namespace {

using vztest::jpegPixels;

using vztest::ProgramResult;

class RunFusion : public vztest::RunInScratch {
protected:
    void SetUp() override { threeJpegs(); }
};

}  // namespace

TEST_F(RunFusion, NaturalWritesTheResult) {
    ProgramResult r = run({"-x", "Natural", "s1.jpg", "s2.jpg", "s3.jpg"});
    EXPECT_EQ(0, r.exitStatus) << r.out << r.err;
    EXPECT_EQ("Fusing images using Natural...\nSaved output file s1_2_3.jpg\n", r.out);
    int w = 0, h = 0;
    std::vector<unsigned char> px = jpegPixels(p("s1_2_3.jpg"), &w, &h);
    ASSERT_FALSE(px.empty());
    EXPECT_EQ(48, w);
    EXPECT_EQ(32, h);
    // The fused picture is neither the darkest nor the brightest shot.
    int w1 = 0, h1 = 0;
    std::vector<unsigned char> dark = jpegPixels(p("s1.jpg"), &w1, &h1);
    std::vector<unsigned char> bright = jpegPixels(p("s3.jpg"), &w1, &h1);
    long sumRes = 0, sumDark = 0, sumBright = 0;
    for (size_t i = 0; i < px.size(); ++i) {
        sumRes += px[i];
        sumDark += dark[i];
        sumBright += bright[i];
    }
    EXPECT_GT(sumRes, sumDark);
    EXPECT_LT(sumRes, sumBright);
}

TEST_F(RunFusion, QuietModeCodesAndDisplayNames) {
    ProgramResult r = run({"-z", "-x", "Natural", "s1.jpg", "s2.jpg", "s3.jpg"});
    EXPECT_EQ(0, r.exitStatus) << r.err;
    EXPECT_EQ("1102 0\n5000\n", r.out);
    // With Average listed too, each result takes its method word or its
    // display name.
    r = run({"-z", "-0", "-x", "Natural", "-xn", "Soft", "s1.jpg", "s2.jpg", "s3.jpg"});
    EXPECT_EQ(0, r.exitStatus) << r.err;
    EXPECT_EQ("1100 0\n5000\n1102 1\n5000\n", r.out);
    EXPECT_TRUE(std::filesystem::exists(p("s1_2_3Average.jpg")));
    EXPECT_TRUE(std::filesystem::exists(p("s1_2_3Soft.jpg")));
    r = run({"-0", "-x", "Natural", "s1.jpg", "s2.jpg", "s3.jpg"});
    EXPECT_EQ(0, r.exitStatus) << r.err;
    EXPECT_TRUE(std::filesystem::exists(p("s1_2_3Natural.jpg"))) << r.out;
}

TEST_F(RunFusion, InteriorRunsAfterNaturalAndWritesItsResult) {
    ProgramResult r = run({"-x", "Interior", "s1.jpg", "s2.jpg", "s3.jpg"});
    EXPECT_EQ(0, r.exitStatus) << r.out << r.err;
    EXPECT_EQ("Fusing images using Interior...\nSaved output file s1_2_3.jpg\n", r.out);
    int w = 0, h = 0;
    EXPECT_FALSE(jpegPixels(p("s1_2_3.jpg"), &w, &h).empty());
    EXPECT_EQ(48, w);
    // Natural methods run first, whatever their place in the list.
    r = run({"-z", "-x", "Interior", "-2", "s1.jpg", "s2.jpg", "s3.jpg"});
    EXPECT_EQ(0, r.exitStatus) << r.err;
    EXPECT_EQ("1102 1\n5000\n1102 0\n5000\n", r.out);
    EXPECT_TRUE(std::filesystem::exists(p("s1_2_3Natural.jpg")));
    EXPECT_TRUE(std::filesystem::exists(p("s1_2_3Interior.jpg")));
    // Interior with 16-bit TIFF sources and results.
    ASSERT_EQ(3u, vztest::writeBracket(dir.path(), "t", vztest::threeShots(), 40, 24, true, 16).size());
    r = run({"-bi", "16", "-x", "Interior", "-o", "inner", "t1.tif", "t2.tif", "t3.tif"});
    EXPECT_EQ(0, r.exitStatus) << r.out << r.err;
    TIFF *t = TIFFOpen(p("inner.tif").c_str(), "r");
    ASSERT_NE(nullptr, t);
    uint16_t bits = 0;
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFClose(t);
    EXPECT_EQ(16, bits);
}

TEST_F(RunFusion, SixteenBitSourcesGiveASixteenBitResult) {
    ASSERT_EQ(3u, vztest::writeBracket(dir.path(), "t", vztest::threeShots(), 40, 24, true, 16).size());
    ProgramResult r = run({"-bi", "16", "-2", "-o", "fused", "t1.tif", "t2.tif", "t3.tif"});
    EXPECT_EQ(0, r.exitStatus) << r.out << r.err;
    TIFF *t = TIFFOpen(p("fused.tif").c_str(), "r");
    ASSERT_NE(nullptr, t);
    uint32_t w = 0, h = 0;
    uint16_t bits = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFClose(t);
    EXPECT_EQ(40u, w);
    EXPECT_EQ(24u, h);
    EXPECT_EQ(16, bits);
}

TEST(FusionMemoryLimit, SevenHundredMebibytesOrNinetyPercentOfFreeMemory) {
    // Brackets of three RGB images; 700 MiB is 734003200 bytes.
    struct Case {
        int w, h, bits;
        int64_t freeKb;
        bool inMemory;
    } cases[] = {
            {16311, 1000, 8, -1, true},        // 733,995,000 bytes: just fits, free memory unknown
            {16312, 1000, 8, -1, false},       // 734,040,000 bytes: just over
            {4000, 3000, 8, 100000, true},     // 540 MB; little free memory still allows 700 MiB
            {20000, 1000, 8, 100000, false},   // 900 MB with little free memory
            {20000, 1000, 8, 2000000, true},   // 900 MB, 90 % of 2 GB free
            {6000, 4000, 8, 2000000, true},    // 1.08 GB of 1.84 GB usable
            {50000, 1000, 8, 2000000, false},  // 2.25 GB
            {12877, 1000, 16, -1, true},       // 16-bit samples: 733,989,000 bytes
            {12878, 1000, 16, -1, false},      // 734,046,000 bytes
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.inMemory, fusionWorksInMemory(c.w, c.h, 3, c.bits, 3, c.freeKb))
                << c.w << "x" << c.h << " " << c.bits << "-bit, " << c.freeKb << " kB free";
}
