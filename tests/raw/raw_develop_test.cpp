// The development sequence's own members: highlight recovery, the tone
// curve, the order check and the release of the unpacked data.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "raw/raw_develop.h"
#include "test_support.h"

using vzraw::DOVuzOvu;

namespace {

// A developer holding a small image of its own for the members to work on.
class WithImage {
  public:
    WithImage(int w, int h, int colors = 3) : raw(new DOVuzOvu(LIBRAW_OPTIONS_NO_DATAERR_CALLBACK)) {
        pixels.assign(size_t(w) * h, {0, 0, 0, 0});
        raw->imgdata.image = reinterpret_cast<ushort(*)[4]>(pixels.data());
        raw->imgdata.sizes.width = static_cast<ushort>(w);
        raw->imgdata.sizes.height = static_cast<ushort>(h);
        raw->imgdata.idata.colors = colors;
    }
    ~WithImage() { raw->imgdata.image = nullptr; }
    std::unique_ptr<DOVuzOvu> raw;
    std::vector<std::array<ushort, 4>> pixels;
};

}  // namespace

TEST(RawDevelop, HighlightRecoveryBlendZone) {
    WithImage im(4, 1);
    float *pm = im.raw->imgdata.color.pre_mul;
    pm[0] = 2, pm[1] = 1, pm[2] = 1.5f, pm[3] = 0;
    // s = 1 / 1: the smallest scaled channel decides.
    im.pixels[0] = {33535, 40000, 50000, 7};  // w = 1: untouched, not counted
    im.pixels[1] = {65535, 65535, 65535, 9};  // w = 0: neutral, not counted
    im.pixels[2] = {49535, 60000, 50000, 11}; // halfway: blended, counted
    im.pixels[3] = {1000, 2000, 3000, 4};     // dark: untouched
    EXPECT_EQ(im.raw->highlight_recovery(), 1);
    EXPECT_EQ(im.pixels[0][0], 33535);
    EXPECT_EQ(im.pixels[0][2], 50000);
    EXPECT_EQ(im.pixels[1][1], 65535);
    EXPECT_EQ(im.pixels[1][3], 9) << "the fourth sample is not changed";
    // Towards sample 0 (the largest multiplier): w = 0.5.
    EXPECT_EQ(im.pixels[2][0], 49535);
    EXPECT_EQ(im.pixels[2][1], 54767);
    EXPECT_EQ(im.pixels[2][2], 49767);
    EXPECT_EQ(im.pixels[3][2], 3000);
}

TEST(RawDevelop, HighlightRecoveryReferenceAmongTheFirstThree) {
    // Four colours with the fourth multiplier largest: the blend still
    // goes towards one of the three samples the pixel carries.
    WithImage im(1, 1, 4);
    float *pm = im.raw->imgdata.color.pre_mul;
    pm[0] = 1, pm[1] = 1.2f, pm[2] = 1.1f, pm[3] = 3;
    im.pixels[0] = {60000, 65535, 60000, 100};
    im.raw->highlight_recovery();
    const ushort g = im.pixels[0][1];
    EXPECT_EQ(g, 65535);
    EXPECT_GT(im.pixels[0][0], 60000);
    EXPECT_EQ(im.pixels[0][3], 100);
}

TEST(RawDevelop, ToneCurveWhiteLevelAndModes) {
    struct Case {
        unsigned maximum, after;
    } cases[] = {{32768, 32768}, {32767, 65534}, {4095, 65520}, {16383, 65532}, {0, 65535}};
    for (const Case &c : cases) {
        WithImage im(10, 10);
        im.raw->imgdata.color.maximum = c.maximum;
        im.raw->imgdata.params.highlight = 100;
        std::vector<uint16_t> table(0x10000);
        im.raw->auto_gamma_curve(0, table.data());
        EXPECT_EQ(im.raw->imgdata.color.maximum, c.after) << c.maximum;
    }
    // Own highlight recovery: no histogram brightening, imax = 65536 /
    // bright; fixed mode: the curve reaches the top only at 65535.
    WithImage a(10, 10), b(10, 10);
    std::vector<uint16_t> own(0x10000), fixed(0x10000), preview(0x10000);
    a.raw->imgdata.params.highlight = 100;
    a.raw->auto_gamma_curve(0, own.data());
    EXPECT_EQ(own[65535], 65535);
    // A pure 2.2 power down to the deepest shadows, which the readers of the
    // samples undo exactly.
    for (int x : {66, 655, 6554, 32768}) {
        EXPECT_NEAR(own[x], 65536 * std::pow(x / 65536.0, 1 / 2.2), 2) << x;
    }
    b.raw->imgdata.params.highlight = 0;
    b.raw->auto_gamma_curve(30, fixed.data());
    EXPECT_EQ(fixed[65535], 65535);
    EXPECT_NEAR(fixed[32768], 47822, 2);
    // The histogram-driven white point: with nothing in the histogram it
    // is bin 32, a strong brightening.
    WithImage c(10, 10);
    std::vector<int> hist(4 * 0x2000, 0);
    c.raw->get_internal_data_pointer()->output_data.histogram = reinterpret_cast<int(*)[0x2000]>(hist.data());
    c.raw->auto_gamma_curve(2, preview.data());
    EXPECT_FLOAT_EQ(c.raw->imgdata.params.bright, 1.5f);
    EXPECT_EQ(preview[32 * 8 * 2 / 3 + 1], 65535);
    c.raw->get_internal_data_pointer()->output_data.histogram = nullptr;
}

TEST(RawDevelop, ProcessingBeforeUnpackIsRefused) {
    DOVuzOvu raw(LIBRAW_OPTIONS_NO_DATAERR_CALLBACK);
    int ii[72] = {};
    EXPECT_EQ(raw.bm_raw_process(ii), -4);
}

// Once developed, the unpacked data can go: the developed image stays as it
// was, and freeing again (or recycling) does nothing more.
TEST(RawDevelop, RawDataReleasedAfterDevelopment) {
    VZ_REQUIRE_SHARED_TESTDATA();
    const std::string path = std::string(VZ_TESTDATA_DIR) + "/raw/IMG_5952.CR2";
    DOVuzOvu raw(LIBRAW_OPTIONS_NO_DATAERR_CALLBACK);
    ASSERT_EQ(raw.open_file(path.c_str()), 0);
    ASSERT_EQ(raw.unpack(), 0);
    raw.imgdata.params.user_qual = 0;
    raw.imgdata.params.half_size = 1;
    int ii[72] = {};
    ASSERT_EQ(raw.bm_raw_process(ii), 0);
    ASSERT_NE(raw.imgdata.rawdata.raw_alloc, nullptr);
    ASSERT_NE(raw.imgdata.image, nullptr);
    const size_t n = size_t(raw.imgdata.sizes.width) * raw.imgdata.sizes.height;
    std::vector<ushort> before(&raw.imgdata.image[0][0], &raw.imgdata.image[0][0] + 4 * n);
    raw.release_raw_data();
    EXPECT_EQ(raw.imgdata.rawdata.raw_alloc, nullptr);
    EXPECT_EQ(raw.imgdata.rawdata.raw_image, nullptr);
    EXPECT_EQ(raw.imgdata.rawdata.color4_image, nullptr);
    raw.release_raw_data();
    ASSERT_NE(raw.imgdata.image, nullptr);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), &raw.imgdata.image[0][0]));
    raw.recycle();
}
