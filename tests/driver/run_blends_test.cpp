// The Average, Intensive and Auto group as the run's stages call it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/record_fields.h"
#include "base/progress.h"
#include "driver/result_names.h"
#include "driver/run_blends.h"
#include "jpeg_write_fixture.h"
#include "scratch_dir.h"

namespace {

// Calls runSimpleBlends() inside the test process, on a synthetic bracket, and checks the codes it
// prints, the files it writes and the failure status it hands back. Group owns the options, method
// list, names and pixels that the context refers to. A test adds its methods, calls settle() and
// only then runs the blends. QuietMode switches the global isCL for the tests that expect numeric
// codes.
struct Group {
    RunOptions opts;
    ProcessingMethodList methods;
    ResultNames names;
    std::vector<unsigned char> bracket;
    int info[16] = {};
    float sharpen[3] = {};
    float contrast[4] = {};
    SimpleBlendContext c;
    std::string list;

    // The context c keeps pointers into this object's own members, down to the characters of list,
    // so a copied or moved Group would still point at the old one.
    Group(const std::string &folder, int w, int h, int n) {
        opts.naming = 0;
        opts.destination = folder + "/";
        bracket.resize(static_cast<size_t>(w) * h * 3 * n);
        // The last term is the image's index times 60, which makes later exposures brighter; i %
        // 97 runs on across the image boundary. With 16 x 12 pixels an image has 576 samples:
        // sample 0 is 40, and sample 576, the second image's first, is 40 + 91 + 60 = 191.
        for (size_t i = 0; i < bracket.size(); ++i)
            bracket[i] = static_cast<unsigned char>(40 + (i % 97) + 60 * (i / (w * h * 3)));
        info[save_info::width] = w;
        info[save_info::height] = h;
        info[save_info::samples] = 3;
        info[save_info::bits] = 8;
        info[save_info::xResolution] = info[save_info::yResolution] = 72;
        list = folder + "/list.txt";
        c.opts = &opts;
        c.methods = &methods;
        c.names = &names;
        c.width = w;
        c.height = h;
        c.spp = 3;
        c.bits = 8;
        c.blendBits = 8;
        c.rowSamples = w * 3;
        c.outRowSamples = w * 3;
        c.sourceCount = n;
        c.bracket = bracket.data();
        c.bracketBytes = bracket.size();
        // The blends get the bracket itself and not a copy, so whatever a method writes there
        // stays visible to the next one.
        c.blendImages = bracket.data();
        c.blendImageCount = n;
        c.resultBytes = static_cast<size_t>(w) * h * 3;
        c.save.type = 2;
        c.save.jpegQual = 95;
        c.save.saveInfos = info;
        c.save.sharpenParams = sharpen;
        c.save.contrastParams = contrast;
        c.save.bpsSrc = 8;
        c.save.srcCount = n;
        c.save.srcImgs = bracket.data();
        c.save.watermarkX = c.save.watermarkY = c.save.watermarkOpacity = -1;
        c.save.nbThreads = 1;
        c.firstSource = "s1.jpg.none";
        c.baseExposureSource = "s2.jpg.none";
        c.listFile = list.c_str();
    }
    // Call this after the last AddMethod(): the names are set up from the method count, which is
    // taken here.
    void settle() {
        opts.methodCount = static_cast<int>(methods.methods.size());
        setupResultNames(opts, "s1_2", "s1.jpg", c.sourceCount, opts.methodCount, &names);
    }
};

// The member initializer stores the old isCL before the constructor body clears it. The destructor
// puts it back even when an assertion leaves the test early.
struct QuietMode {
    int saved = isCL;
    QuietMode() { isCL = 0; }
    ~QuietMode() { isCL = saved; }
};

}  // namespace

TEST(SimpleBlends, AverageThenAutoInQuietMode) {
    vztest::ScratchDir dir;
    Group g(dir.path(), 16, 12, 2);
    g.methods.AddMethod(eAverage);
    g.methods.AddMethod(eAuto);
    g.settle();
    const std::vector<unsigned char> before = g.bracket;
    QuietMode q;
    int failure = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(runSimpleBlends(g.c, &failure), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1100 0\n5000\n1101 1\n5000\n");
    EXPECT_EQ(failure, 0);
    EXPECT_TRUE(vztest::fileExists(dir.file("s1_2Average.jpg")));
    EXPECT_TRUE(vztest::fileExists(dir.file("s1_2Auto.jpg")));
    // Auto's borrowed mask area is given back.
    EXPECT_EQ(g.bracket, before);
    EXPECT_EQ(endOfRunStatus(1, failure), 0);
}

TEST(SimpleBlends, IntensiveNumbersAndFailuresCarryOn) {
    vztest::ScratchDir dir;
    Group g(dir.path(), 16, 12, 3);
    float s[60] = {};
    s[2] = 4;
    g.methods.AddMethod(eIntensive, s);
    // Two entries of one method with equal parameters would share a file name; their results are
    // told apart by the numbers 01 and 02.
    g.methods.AddMethod(eIntensive, s);
    g.methods.AddMethod(eAuto);
    g.settle();
    QuietMode q;
    int failure = 0;
    testing::internal::CaptureStdout();
    runSimpleBlends(g.c, &failure);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1104 0\n5000\n1104 1\n5000\n1101 2\n5000\n");
    EXPECT_TRUE(vztest::fileExists(dir.file("s1_2Intensive01.jpg")));
    EXPECT_TRUE(vztest::fileExists(dir.file("s1_2Intensive02.jpg")));

    // A save that fails (DNG) is reported and the next method still runs;
    // the run then ends with the first failure's status.
    g.c.save.type = 3;
    failure = 0;
    testing::internal::CaptureStdout();
    // The return value stays 0 although a save failed; the failure shows only in the output
    // argument, which was reset above.
    EXPECT_EQ(runSimpleBlends(g.c, &failure), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("1101 2"), std::string::npos);
    EXPECT_EQ(failure, -1);
    EXPECT_EQ(endOfRunStatus(1, failure), -1);
    // A run status of -42 wins over the recorded failure, while the status 1 above gives way to
    // it.
    EXPECT_EQ(endOfRunStatus(-42, failure), -42);
}

TEST(SimpleBlends, AutoIsSkippedForSyntheticExposures) {
    vztest::ScratchDir dir;
    Group g(dir.path(), 8, 8, 1);
    g.methods.AddMethod(eAuto);
    g.settle();
    // The context points at g.opts, so options changed after settle() still reach the run.
    g.opts.fakeExposures = 1;
    FILE *err = std::tmpfile();
    g.opts.errStream = err;
    int failure = 0;
    testing::internal::CaptureStdout();
    runSimpleBlends(g.c, &failure);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The stream was just written to, so it must be repositioned before it can be read.
    std::rewind(err);
    char buf[256] = {};
    ASSERT_TRUE(std::fgets(buf, sizeof(buf), err));
    std::fclose(err);
    EXPECT_STREQ(buf,
                 "Warning: Method 'Auto' is not currently supported with a single RAW image.  "
                 "Skipping processing with 'Auto'.\n");
}
