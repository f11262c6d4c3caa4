// Stage functions of a run on a prepared run state: the turn of the merged
// image, the read-back of the saved HDR file, names of results and sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "base/record_fields.h"
#include "driver/method_list.h"
#include "driver/options.h"
#include "driver/run.h"
#include "driver/run_state.h"
#include "imageio/radiance.h"
#include "run_program.h"
#include "scratch_dir.h"

namespace {

struct Fixture {
    RunOptions opts;
    ProcessingMethodList methods;
    RunState st{opts, methods};
};

TEST(RunState, MergedImageTurnsWithTheSourceFlipCode) {
    for (int flip : {0, 5, 6}) {
        SCOPED_TRACE(flip);
        Fixture f;
        RunState &st = f.st;
        st.width = st.mergedWidth = 3;
        st.height = st.mergedHeight = 2;
        st.flip = flip;
        st.saveInfos[save_info::width] = 3;
        st.saveInfos[save_info::height] = 2;
        st.saveInfos[save_info::flip] = 6;
        st.merged = allocZeroed({3, 2, 4});
        // Exponent byte of pixel (x, y) = 130 + x + 10 * y.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) st.merged[y * 12 + 9 + x] = static_cast<unsigned char>(130 + x + 10 * y);
        fixMergedOrientation(st);
        EXPECT_EQ(0, st.saveInfos[save_info::flip]);
        if (flip == 0) {
            EXPECT_EQ(3, st.mergedWidth);
            EXPECT_EQ(0, st.mergedTurned);
            continue;
        }
        EXPECT_EQ(2, st.mergedWidth);
        EXPECT_EQ(3, st.mergedHeight);
        EXPECT_EQ(2, st.width);
        EXPECT_EQ(3, st.saveInfos[save_info::height]);
        EXPECT_EQ(1, st.mergedTurned);
        // 90 degrees clockwise: the first new row is the old first column read
        // upwards; 270 degrees: the old last column read downwards.
        const unsigned char *e = &st.merged[6];
        if (flip == 6) {
            EXPECT_EQ(140, e[0]);
            EXPECT_EQ(130, e[1]);
        } else {
            EXPECT_EQ(132, e[0]);
            EXPECT_EQ(142, e[1]);
        }
    }
}

TEST(RunState, FailedReadBackIsNeverSuccess) {
    vztest::ScratchDir dir;
    Fixture f;
    RunState &st = f.st;
    isCL = 0;
    st.err = std::fopen("/dev/null", "w");
    // No file saved at all.
    EXPECT_LT(readBackMergedImage(st), 0);
    // A damaged file.
    st.hdrSaved = 1;
    st.hdrPath = dir.file("bad.hdr");
    ASSERT_TRUE(vztest::writeFileText(st.hdrPath, "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4 +X 4\nxx"));
    EXPECT_LT(readBackMergedImage(st), 0);
    EXPECT_FALSE(st.merged);
    // A good one.
    std::vector<unsigned char> px(4 * 4 * 4, 129);
    int md[60] = {};
    float prim[12] = {};
    ASSERT_EQ(4, bm_io_rgbe_write(st.hdrPath.c_str(), 4, 4, md, prim, "", px.data()));
    EXPECT_EQ(0, readBackMergedImage(st));
    ASSERT_TRUE(st.merged);
    EXPECT_EQ(4, st.mergedWidth);
    std::fclose(st.err);
    isCL = 1;
}

TEST(RunState, SizesAreCheckedBeforeAllocation) {
    size_t bytes = 0;
    EXPECT_TRUE(checkedSize({6000, 4000, 3, 2}, bytes));
    EXPECT_EQ(144000000u, bytes);
    EXPECT_FALSE(checkedSize({1LL << 40, 1LL << 30}, bytes));
    EXPECT_FALSE(checkedSize({-1, 4}, bytes));
    EXPECT_FALSE(allocZeroed({1LL << 40, 1LL << 30, 4}));
}

// The exposure time must be positive; a missing f-number or ISO (0) leaves
// the exposure to the defaults of get_ev, a negative one is refused.
TEST(RunState, ExposureDataNeedsAPositiveTime) {
    int md[60] = {1, 100, 8, 1, 0, 100};
    EXPECT_TRUE(exposureDataUsable(md));
    for (int k : {0, 1, 2, 3, 5}) {
        const bool timePart = k < 2;
        int bad[60] = {1, 100, 8, 1, 0, 100};
        bad[k] = 0;
        EXPECT_EQ(!timePart, exposureDataUsable(bad)) << k;
        bad[k] = -4;
        EXPECT_FALSE(exposureDataUsable(bad)) << k;
    }
    int timeOnly[60] = {1, 100, 0, 0, 0, 0};
    EXPECT_TRUE(exposureDataUsable(timeOnly));
}

// Exposure values no camera records are damaged tags: they are cleared and
// named. The records hold what the EXIF reader stores (a value of 1 or more
// as hundredths over 100, a smaller one as 100 over 100 / value); every
// value a camera does record, at the ends of what exists, stays.
TEST(RunState, ExposureValuesNoCameraRecordsAreDropped) {
    struct Case {
        const char *what;
        int time[2], fnumber[2], iso;
        std::vector<std::string> dropped;
    } cases[] = {
            {"everyday values", {100, 12499}, {800, 100}, 400, {}},
            {"missing f-number and ISO", {100, 2500}, {0, 0}, 0, {}},
            {"1/32000 s, f/0.95, ISO 50", {100, 3200000}, {100, 105}, 50, {}},
            {"8 hours, f/1000, ISO 3280000", {2880000, 100}, {100000, 100}, 3280000, {}},
            {"f/0.5, ISO 1", {100, 100}, {100, 200}, 1, {}},
            {"FNumber 3604502", {100, 16000}, {360450200, 100}, 640, {"FNumber 3604502"}},
            {"f/0.25", {100, 100}, {100, 400}, 100, {"FNumber 0.25"}},
            {"100000 s", {10000000, 100}, {800, 100}, 100, {"ExposureTime 100000"}},
            {"time beyond an int, clamped", {100, INT_MAX}, {800, 100}, 100, {"ExposureTime 4.656612875e-08"}},
            {"ISO 20000000", {100, 100}, {800, 100}, 20000000, {"ISO 20000000"}},
            {"all three",
             {INT_MAX, 100},
             {INT_MAX, 100},
             INT_MAX,
             {"ExposureTime 21474836.47", "FNumber 21474836.47", "ISO 2147483647"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int md[60] = {c.time[0], c.time[1], c.fnumber[0], c.fnumber[1], 0, c.iso};
        md[10] = 2400;  // the focal length is no exposure value
        md[11] = 100;
        int before[60];
        std::copy(md, md + 60, before);
        EXPECT_EQ(c.dropped, dropImplausibleExposure(md));
        for (const std::string &d : c.dropped) {
            const int at = d.compare(0, 3, "ISO") == 0 ? 5 : d[0] == 'F' ? 2 : 0;
            before[at] = 0;
            if (at != 5) before[at + 1] = 0;
        }
        EXPECT_TRUE(std::equal(md, md + 60, before));
    }
}

}  // namespace

// The bracket buffer may go right after the merge only when nothing later
// reads the sources.
TEST(RunState, SourcesUnusedAfterMerge) {
    struct Case {
        const char *what;
        int method;  // 0: none
        float blendWithSource;
        int stripMode, keepSources, oneImageLdr, flashGiven;
        bool unused;
    };
    const Case cases[] = {
            {"merge alone", 0, 0, 0, 0, 0, 0, true},
            {"merge alone of one source", 0, 0, 0, 0, 1, 0, true},
            {"strips", 0, 0, 1, 0, 0, 0, false},
            {"-ca", 0, 0, 0, 1, 0, 0, false},
            {"tone mapping", eZeziRevezavaro, 0, 0, 0, 0, 0, true},
            {"tone mapping blended with the sources", eZeziRevezavaro, 0.5f, 0, 0, 0, 0, false},
            {"tone mapping of one source", eZeziRevezavaro, 0, 0, 0, 1, 0, false},
            {"tone mapping with a flash image", eZeziRevezavaro, 0, 0, 0, 0, 1, false},
            {"blending", eAverage, 0, 0, 0, 0, 0, false},
            {"fusion", eFusionNatural, 0, 0, 0, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        if (c.method) {
            ProcessingMethod m;
            m.code = c.method;
            m.settings[method_setting::blendOpacity] = c.blendWithSource;
            f.methods.methods.push_back(m);
        }
        f.opts.stripMode = c.stripMode;
        f.opts.keepSources = c.keepSources;
        f.st.oneImageLdr = c.oneImageLdr;
        f.st.flashGiven = c.flashGiven;
        EXPECT_EQ(c.unused, sourcesUnusedAfterMerge(f.st));
    }
}
