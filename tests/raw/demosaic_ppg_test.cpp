// PPG demosaicing when its workers cannot start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/threading.h"
#include "raw/develop_stages.h"
#include "raw_decode_fixture.h"
#include "test_support.h"

using namespace vzraw;

namespace {
const std::string kCr2 = std::string(VZ_TESTDATA_DIR) + "/raw/IMG_5952.CR2";

// The module state holds a copy of `src` of w x h pixels.
void load_image(const std::vector<uint16_t> &src, int w, int h) {
    std::free(state.image);
    state.width = state.iwidth = uint16_t(w);
    state.height = state.iheight = uint16_t(h);
    state.image = static_cast<uint16_t(*)[4]>(std::malloc(src.size() * 2));
    std::memcpy(state.image, src.data(), src.size() * 2);
}

int fail_start(pthread_t *, const pthread_attr_t *, workerFn, void *) {
    return 11;
}
}  // namespace

TEST(Ppg, WorkersThatCannotStartLeaveTheSameImage) {
    VZ_REQUIRE_SHARED_TESTDATA();
    rawfix::LibRawStages lr;
    ASSERT_TRUE(rawfix::prepareDemosaic(lr, kCr2, 800, 600));
    rawfix::copyLibRawToState(lr);
    const int w = state.width, h = state.height;
    const std::vector<uint16_t> input(&state.image[0][0], &state.image[0][0] + size_t(w) * h * 4);
    ppg_interpolate(1);
    const std::vector<uint16_t> serial(&state.image[0][0], &state.image[0][0] + size_t(w) * h * 4);
    // Workers that cannot start: their bands run on the calling thread.
    threading_detail::startThread = fail_start;
    load_image(input, w, h);
    ppg_interpolate(8);
    threading_detail::startThread = pthread_create;
    EXPECT_EQ(std::memcmp(state.image, serial.data(), serial.size() * 2), 0);
    release_state_buffers();
}
