// The Bayer demosaicing stages against LibRaw's stages of the same names on
// the real camera file, and the same image for every worker count.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "raw/develop_stages.h"
#include "raw_decode_fixture.h"
#include "test_support.h"

using namespace vzraw;

namespace {

const std::string kCr2 = std::string(VZ_TESTDATA_DIR) + "/raw/IMG_5952.CR2";

struct DemosaicCase {
    const char *name;
    int cropWidth, cropHeight;
    void (*libraw)(rawfix::LibRawStages &);
    void (*mine)(int workers);
    // The arithmetic is the same: the images agree sample for sample.
    bool exact;
    // Worker counts whose image must equal the one-worker image; none for
    // the stages that run on one thread.
    std::initializer_list<int> workerCounts;
};

const DemosaicCase kCases[] = {
    {"Bilinear", 640, 480, [](rawfix::LibRawStages &lr) { lr.lin_interpolate(); }, [](int) { lin_interpolate(); },
     true, {}},
    {"VNG", 640, 480, [](rawfix::LibRawStages &lr) { lr.vng_interpolate(); }, [](int) { vng_interpolate(); }, true,
     {}},
    {"PPG", 800, 600, [](rawfix::LibRawStages &lr) { lr.ppg_interpolate(); }, [](int n) { ppg_interpolate(n); },
     true, {2, 3, 8, 32, 100}},
    // Wider than one tile, so the tiles' overlaps are crossed. AHD converts
    // through other primaries than LibRaw, so only close.
    {"AHD", 1100, 700, [](rawfix::LibRawStages &lr) { lr.ahd_interpolate(); }, [](int n) { ahd_interpolate(n); },
     false, {2, 8, 40}},
};

// Printed by its method's name: the default printer dumps the case's bytes,
// pointers and all, into every test's name.
void PrintTo(const DemosaicCase &c, std::ostream *os) { *os << c.name; }

class DemosaicStage : public testing::TestWithParam<DemosaicCase> {};

TEST_P(DemosaicStage, MatchesLibRawAndEveryWorkerCountGivesTheSameImage) {
    VZ_REQUIRE_SHARED_TESTDATA();
    const DemosaicCase &c = GetParam();
    rawfix::LibRawStages lr;
    ASSERT_TRUE(rawfix::prepareDemosaic(lr, kCr2, c.cropWidth, c.cropHeight));
    rawfix::copyLibRawToState(lr);
    const int w = state.width, h = state.height;
    const size_t samples = size_t(w) * h * 4;
    const std::vector<uint16_t> input(&state.image[0][0], &state.image[0][0] + samples);
    c.libraw(lr);
    c.mine(1);
    ASSERT_EQ(state.width, lr.imgdata.sizes.width);
    const double p = rawfix::psnr4(state.image, lr.imgdata.image, size_t(w) * h, 3);
    EXPECT_GE(p, 40.0);
    if (c.exact) {
        EXPECT_EQ(p, 999);
    }
    const std::vector<uint16_t> serial(&state.image[0][0], &state.image[0][0] + samples);
    for (int workers : c.workerCounts) {
        std::memcpy(state.image, input.data(), samples * 2);
        c.mine(workers);
        EXPECT_EQ(std::memcmp(state.image, serial.data(), samples * 2), 0) << workers;
    }
    release_state_buffers();
}

INSTANTIATE_TEST_SUITE_P(Raw, DemosaicStage, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<DemosaicCase> &info) { return std::string(info.param.name); });

}  // namespace
