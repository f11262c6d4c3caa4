// Bilateral-filter fusion: defaults, the weight rules, statuses, repeatable
// results and a real two-image bracket.
#include "fusion/bilateral_fusion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fusion/fast_bilateral.h"
#include "imageio/imageio.h"
#include "test_support.h"

namespace {

TEST(BilateralFusion, RealisticDefaults) {
    float s[REALISTIC_PARAM_COUNT];
    // Every slot starts at -7, a value that is not in the expected list, so a slot the initialiser
    // leaves unwritten fails the comparison.
    for (float &v : s) v = -7.0f;
    init_realistic_param(s);
    const float expected[REALISTIC_PARAM_COUNT] = {15, 2, 0, 3, 5, 0.2f, 0.2f, 1, 10};
    for (int i = 0; i < REALISTIC_PARAM_COUNT; ++i) EXPECT_EQ(expected[i], s[i]) << i;
    EXPECT_EQ(0, bilateral_bright_threshold(s[8]));  // the defaults leave the bright rule off
    EXPECT_NEAR(47.884956f, bilateral_step_base(s[4], 3522, 2348), 1e-4f);
    // A tiny image still gets a step base of exactly 1, the smallest whole value the filter can
    // work with: it refuses a base of 0.5.
    EXPECT_EQ(1.0f, bilateral_step_base(s[4], 1, 2));
}

TEST(BilateralFusion, BrightMaskAndThreshold) {
    // The product is cut to an integer, so a factor slightly smaller would give 599. The table
    // below is built around 600, hence the ASSERT.
    const int bv = static_cast<int>(255 * 2.3529415f);
    ASSERT_EQ(600, bv);
    // Two ramps, each 20 wide. For s0 the ramp runs from bv - 10 to bv + 10: 600 gives 10 / 20 *
    // 255 = 127.5, cut to 127, and 591 gives 12.75, cut to 12. At s0 = 590 that ramp is at 0 and
    // s1 decides with its own ramp from 90 to 110. 765 is the largest sum of three 8-bit samples.
    const struct {
        int s0, s1, v;
    } cases[] = {{611, 0, 255}, {765, 0, 255}, {610, 0, 255}, {600, 0, 127}, {591, 0, 12},
                 {590, 111, 255}, {590, 110, 255}, {590, 100, 127}, {590, 91, 12}, {590, 90, 0}, {0, 0, 0}};
    for (const auto &c : cases) EXPECT_EQ(c.v, bilateral_bright_mask_value(c.s0, c.s1, bv)) << c.s0 << " " << c.s1;
    // The cases fit 216 * (10 - setting) / 10 with the setting held to 0..10: 5 gives 108, 12
    // gives 0 like 10, and -5 gives 216 like 0.
    const struct {
        float setting;
        int t;
    } thresholds[] = {{10, 0}, {12, 0}, {5, 108}, {0, 216}, {-5, 216}};
    for (const auto &t : thresholds) EXPECT_EQ(t.t, bilateral_bright_threshold(t.setting)) << t.setting;
}

TEST(BilateralFusion, RawWeights) {
    float E[256];
    // The well-exposedness curve for strength 15, the default in slot 0: 1 at code 128, about
    // 0.836 at 100 and about 0.033 at 250.
    for (int i = 0; i < 256; ++i) E[i] = std::exp(-std::fabs(15.0f * (i / 256.0f - 0.5f) * (i / 256.0f - 0.5f)));
    const uint8_t bright[3] = {250, 250, 250}, mid[3] = {100, 100, 100};
    const uint8_t *px[2] = {bright, mid};
    float w[2];
    // Plain: the well-exposedness weights normalised.
    bilateral_raw_weights(2, px, E, 0, w);
    // With a near 0.033 and b near 0.836 the plain weights are about 0.038 and 0.962.
    const float a = E[250], b = E[100];
    EXPECT_FLOAT_EQ(a / (a + b), w[0]);
    EXPECT_FLOAT_EQ(b / (a + b), w[1]);
    // Realistic: a source-0 mean of 250 hands (250 - 240) / 15 to source 1.
    bilateral_raw_weights(2, px, E, 1, w);
    // Source 0 loses nothing directly. Source 1 gains 0.667, the pair then sums to about 1.667,
    // and the second normalisation brings it to about 0.023 and 0.977.
    const float w0 = a / (a + b), w1 = b / (a + b) + 10 * 0.06666667f;
    EXPECT_FLOAT_EQ(w0 / (w0 + w1), w[0]);
    EXPECT_FLOAT_EQ(w1 / (w0 + w1), w[1]);
    // The samples sum to 722, and 722 / 3 = 240.67 counts as 240. A fractional mean would already
    // transfer a little weight, so this pixel pins the truncation as well as the limit.
    const uint8_t notBright[3] = {240, 241, 241};  // mean 240: no transfer
    px[0] = notBright;
    float plain[2];
    bilateral_raw_weights(2, px, E, 0, plain);
    bilateral_raw_weights(2, px, E, 1, w);
    EXPECT_EQ(plain[0], w[0]);
    // A table that gives nothing: equal weights instead of a division by 0.
    float zero[256] = {};
    // px[0] is still the pixel of mean 240, so no transfer adds weight to source 1 and both
    // weights really sum to 0.
    bilateral_raw_weights(2, px, zero, 1, w);
    EXPECT_EQ(0.5f, w[0]);
    EXPECT_EQ(0.5f, w[1]);
}

TEST(BilateralFusion, LevelWeights) {
    const struct {
        float w0, w1;
        int a, l1, l2, t;
        float e0, e1;
    } cases[] = {
        {0.5f, 0.5f, 120, 120, 150, 0, 0.5f, 0.5f},          // bright source 1, threshold 0: unchanged
        {0.5f, 0.5f, 120, 120, 50, 0, 0.5f / 0.875f, 0.375f / 0.875f},  // dark source 1: factor2 0.75
        {0.5f, 0.5f, 120, 120, 0, 0, 1.0f, 0.0f},           // black source 1: no weight
        {0.0f, 0.6f, 120, 120, 0, 0, 0.5f, 0.5f},           // both 0: equal weights
        {0.4f, 0.6f, 255, 255, 200, 200, 0.4f, 0.6f},       // a above 254: factor1 stays 1
    };
    // The weights are changed in place, so each case works on its own copy. In the dark case 0.5 *
    // 0.75 = 0.375, and dividing by the new sum 0.875 gives 0.571 and 0.429.
    for (const auto &c : cases) {
        float w[2] = {c.w0, c.w1};
        bilateral_level_weights(w, c.a, c.l1, c.l2, c.t);
        EXPECT_NEAR(c.e0, w[0], 1e-6f) << c.a << " " << c.l2 << " " << c.t;
        EXPECT_NEAR(c.e1, w[1], 1e-6f);
    }
    // Above 169 the threshold judges source 0's own pixel: a = l1.
    float w[2] = {0.5f, 0.5f}, v[2] = {0.5f, 0.5f};
    // The two calls differ only in a, 10 against 230. With threshold 200 both must judge l1 = 230,
    // so the results have to be identical.
    bilateral_level_weights(w, 10, 230, 150, 200);
    bilateral_level_weights(v, 230, 230, 150, 200);
    EXPECT_EQ(v[1], w[1]);
    // x is how far 230 lies between the threshold and white: (230 - 200) / (255 - 200). That makes
    // f1 about 0.587 and the weight of source 1 about 0.370. Source 1 at 150 is bright enough to
    // add no factor of its own.
    const float x = 30.0f / 55.0f, f1 = 1.0f - std::exp(-10.0f * x * x * x * x);
    EXPECT_NEAR(0.5f * f1 / (0.5f + 0.5f * f1), w[1], 1e-6f);
}

// A smooth synthetic pair: source 0 bright, source 1 two stops darker.
void MakePair(int w, int h, std::vector<uint8_t> &bright, std::vector<uint8_t> &dark) {
    bright.resize(static_cast<size_t>(w) * h * 3);
    dark.resize(bright.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                // A ramp across x, a ripple down y and a step below the middle row. The ripple is
                // shifted per channel, so the channels differ and a swapped channel order shows in
                // the output.
                const double scene = 0.15 + 1.6 * x / w + 0.2 * std::sin(0.3 * y + c) + (y > h / 2 ? 0.3 : 0.0);
                const size_t i = (static_cast<size_t>(y) * w + x) * 3 + c;
                bright[i] = static_cast<uint8_t>(std::min(255.0, 255.0 * std::pow(std::min(1.0, scene), 1 / 2.2)));
                // The scene stays below 0.15 + 1.6 + 0.2 + 0.3 = 2.25, so a quarter of it never
                // reaches 1: the dark frame keeps detail where the bright one has clipped to 255.
                dark[i] = static_cast<uint8_t>(std::min(255.0, 255.0 * std::pow(std::min(1.0, scene / 4), 1 / 2.2)));
            }
}

// Progress has no context argument, so its state lives in these two globals. A test that passes
// Progress clears the list and sets gCancelAt before the call.
std::vector<float> gFractions;
// The callback number, counted from 1, at which Progress asks to stop. -1 never matches, because
// the list holds at least one entry when it is compared.
int gCancelAt = -1;
void Progress(float fraction, int *cancel) {
    gFractions.push_back(fraction);
    if (static_cast<int>(gFractions.size()) == gCancelAt) *cancel = 1;
}

TEST(BilateralFusion, RepeatableWithAnyWorkerCountAndItsDiagnostics) {
    const int w = 72, h = 50;
    std::vector<uint8_t> s0, s1;
    MakePair(w, h, s0, s1);
    float settings[REALISTIC_PARAM_COUNT];
    init_realistic_param(settings);
    settings[7] = 0.0f;  // the entry point sets it
    std::vector<uint8_t> ref(s0.size(), 0);
    testing::internal::CaptureStderr();
    gFractions.clear();
    gCancelAt = -1;
    // Success is a positive status, twice the number of sources: 4 here.
    ASSERT_EQ(4, bm_combi_realistic(settings, w, h, w * 3, 0, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, s0.data(),
                                    s1.data(), ref.data(), Progress));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(1.0f, settings[7]);
    const float step = bilateral_step_base(5.0f, w, h);
    char line[256];
    std::snprintf(line, sizeof line,
                  "strength=15.000000 sharpness=2.000000 startRadius=3.000000 mult=%f spatSigma=0.200000 "
                  "rangeSigma=0.200000\n",
                  step);
    // Position 0, not merely found: the settings line must be the first thing written to stderr.
    EXPECT_EQ(0u, log.find(line)) << log;
    EXPECT_NE(std::string::npos, log.find("Level Spatial Sigma Spatial Radius  Range Sigma  Range Radius\n"));
    // Level 0 has step 1, so its radius is sqrt(1.1512925 * 0.2) = 0.48, printed as 0.5. Level 1
    // below multiplies the spatial sigma by the step base and leaves the range columns alone.
    EXPECT_NE(std::string::npos, log.find("    0          0.20           0.5         0.20          0.5\n"));
    std::snprintf(line, sizeof line, "    1 %13.2f %13.1f         0.20          0.5\n", 0.2f * step,
                  std::sqrt(1.1512925f * 0.2f * step));
    EXPECT_NE(std::string::npos, log.find(line));
    // One mask filter, two source filters and two weight filters make five runs, and each kernel
    // size line appears twice per run, hence 10. The two kernel texts do not contain each other,
    // so they are counted apart.
    const struct {
        const char *text;
        int count;
    } counts[] = {{"(((((((((((((((((((((((((((((((((BRIGHT-FILTER)))))))))))))))))))))))))))))))))\n", 1},
                  {"((((((((((((((((((((((((((((((((((REAL-FILTER))))))))))))))))))))))))))))))))))\n", 2},
                  {"((((((((((((((((((((((((((((((((((POIDS-FILTER))))))))))))))))))))))))))))))))))\n", 2},
                  {"NUMKERNELENTRIES=", 10},
                  {"NUMFINEKERNELENTRIES=", 10}};
    for (const auto &c : counts) {
        int n = 0;
        for (size_t at = log.find(c.text); at != std::string::npos; at = log.find(c.text, at + 1)) ++n;
        EXPECT_EQ(c.count, n) << c.text;
    }
    // Progress: mask, two sources, two weight maps, then 1.
    ASSERT_EQ(6u, gFractions.size());
    EXPECT_NEAR(0.1f, gFractions[0], 1e-6f);
    EXPECT_NEAR(0.1f + 0.5346f, gFractions[2], 1e-6f);
    EXPECT_NEAR(0.9100f, gFractions[4], 1e-5f);
    EXPECT_EQ(1.0f, gFractions[5]);

    // The reference came from one worker with a callback. These runs pass none, so neither the
    // worker count nor the missing callback may change a byte.
    for (int workers : {1, 3, 8}) {
        std::vector<uint8_t> out(s0.size(), 0);
        testing::internal::CaptureStderr();
        ASSERT_EQ(4, bm_combi_realistic(settings, w, h, w * 3, 0, 3, workers, 0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8,
                                        s0.data(), s1.data(), out.data(), nullptr));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(ref, out) << workers << " workers";
    }
}

TEST(BilateralFusion, OutputLayouts) {
    const int w = 40, h = 30;
    std::vector<uint8_t> s0, s1;
    MakePair(w, h, s0, s1);
    float settings[REALISTIC_PARAM_COUNT];
    init_realistic_param(settings);
    settings[2] = 5.0f;  // more saturation
    // The row length counts samples, not bytes, so the same value serves the 8-bit and the 16-bit
    // buffers. The 7 extra samples form a gap after each row.
    const int row = w * 3 + 7;
    std::vector<uint8_t> rgb(static_cast<size_t>(row) * h, 0xEE), bgr(rgb.size(), 0xEE);
    std::vector<uint16_t> wide(static_cast<size_t>(row) * h, 0xEEEE);
    testing::internal::CaptureStderr();
    ASSERT_EQ(4, bm_combi_realistic(settings, w, h, row, 0, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, s0.data(),
                                    s1.data(), rgb.data(), nullptr));
    ASSERT_EQ(4, bm_combi_realistic(settings, w, h, row, 1, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, s0.data(),
                                    s1.data(), bgr.data(), nullptr));
    ASSERT_EQ(4, bm_combi_realistic(settings, w, h, row, 0, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0, 8, 16, 8, s0.data(),
                                    s1.data(), wide.data(), nullptr));
    testing::internal::GetCapturedStderr();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t i = static_cast<size_t>(y) * row + 3 * x;
                // The flag in the fifth argument swaps the first and last channel: c = 0 is
                // compared with position 2, and the middle one stays.
                ASSERT_EQ(rgb[i + c], bgr[i + 2 - c]) << x << "," << y;
                // A 16-bit result carries the 8-bit code in its high byte.
                ASSERT_EQ(rgb[i + c], wide[i + c] >> 8) << x << "," << y;
            }
        // The gap after each row is cleared.
        for (int k = 3 * w; k < row; ++k) ASSERT_EQ(0, rgb[static_cast<size_t>(y) * row + k]);
    }
}

TEST(BilateralFusion, IdenticalSourcesFuseToThemselves) {
    // No detail boost, neutral saturation: base plus both details rebuilds
    // every source, so equal sources give that source back. The realistic
    // mode renormalises the level weights; the plain mode takes the smoothed
    // weight planes as they are, which the filter's truncation leaves a
    // little under a sum of 1.
    const int w = 48, h = 36;
    std::vector<uint8_t> one, unused;
    MakePair(w, h, one, unused);
    float settings[REALISTIC_PARAM_COUNT];
    init_realistic_param(settings);
    // Slot 1 is the detail boost. Slot 2, the saturation, already defaults to its neutral 0.
    settings[1] = 0.0f;
    std::vector<uint8_t> out(one.size(), 0);
    testing::internal::CaptureStderr();
    ASSERT_EQ(4, bm_combi_realistic(settings, w, h, w * 3, 0, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, one.data(),
                                    one.data(), out.data(), nullptr));
    for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(one[i], out[i], 1) << i;

    const int n = 3;
    std::vector<uint8_t> all;
    for (int k = 0; k < n; ++k) all.insert(all.end(), one.begin(), one.end());
    // The realistic call above left slot 7 at 1, and in that mode three sources are refused with
    // BFUSION_ERR_COUNT. The plain mode takes them stacked in one buffer, with no second pointer.
    settings[7] = 0.0f;
    ASSERT_EQ(2 * n, bm_fusion2(settings, n, w, h, w, h, 4, w * 3, 0, 3, 8, 8, 8, all.data(), nullptr, out.data(),
                                nullptr));
    testing::internal::GetCapturedStderr();
    // The tolerance grows with the value, as a weight sum under 1 darkens in proportion: a sample
    // of 200 may be off by 5.
    for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(one[i], out[i], 2 + one[i] * 0.015) << i;
}

TEST(BilateralFusion, StatusesAndCancel) {
    const int w = 20, h = 16;
    std::vector<uint8_t> s0, s1;
    MakePair(w, h, s0, s1);
    std::vector<uint8_t> out(s0.size(), 0x5A);
    float settings[REALISTIC_PARAM_COUNT];
    init_realistic_param(settings);
    testing::internal::CaptureStderr();
    // Each row departs from the accepted call (2 sources, 3 channels, 8 bits throughout, rows of w
    // * 3) in the field under test. Three sources fail only because the defaults select the
    // realistic mode. An output depth of 12 is an argument error, while an unsupported source or
    // weight depth is a depth error.
    const struct {
        int n, spp, bitsIn, bitsOut, bitsPoids, rowOut, status;
    } cases[] = {{3, 3, 8, 8, 8, w * 3, BFUSION_ERR_COUNT},     {2, 3, 16, 8, 8, w * 3, BFUSION_ERR_DEPTH},
                 {2, 3, 8, 8, 16, w * 3, BFUSION_ERR_DEPTH},    {2, 4, 8, 8, 8, w * 4, BFUSION_ERR_DEPTH},
                 {2, 3, 8, 12, 8, w * 3, BFUSION_ERR_ARGUMENT}, {2, 3, 8, 8, 8, w * 3 - 1, BFUSION_ERR_ARGUMENT},
                 {0, 3, 8, 8, 8, w * 3, BFUSION_ERR_ARGUMENT}};
    for (const auto &c : cases)
        EXPECT_EQ(c.status, bm_fusion2(settings, c.n, w, h, w, h, 2, c.rowOut, 0, c.spp, c.bitsIn, c.bitsOut,
                                       c.bitsPoids, s0.data(), s1.data(), out.data(), nullptr))
            << c.n << " " << c.spp << " " << c.bitsIn;
    // A cancel after the first source filter stops with the output as it was.
    gFractions.clear();
    // The first callback follows the mask, the second the first source.
    gCancelAt = 2;
    EXPECT_EQ(BFUSION_ERR_CANCELLED, bm_fusion2(settings, 2, w, h, w, h, 2, w * 3, 0, 3, 8, 8, 8, s0.data(),
                                                s1.data(), out.data(), Progress));
    gCancelAt = -1;
    testing::internal::GetCapturedStderr();
    // No callback follows the one that cancelled.
    EXPECT_EQ(2u, gFractions.size());
    // The buffer was filled before the refused calls too, so this also shows that none of them
    // wrote to it.
    for (uint8_t v : out) ASSERT_EQ(0x5A, v);

    // One-pass colour smoothing: a single pixel stays; a flat image stays
    // flat.
    const uint8_t px[3] = {12, 200, 77};
    uint8_t o[3] = {};
    testing::internal::CaptureStderr();
    // Here success is 0, unlike the fusion calls.
    EXPECT_EQ(0, smooth_image_color(2, 1, 1, 0, 3, 8, px, o));
    std::vector<uint16_t> flat(10 * 8 * 3, 30000), smooth(flat.size());
    EXPECT_EQ(0, smooth_image_color(2, 10, 8, 0, 3, 16, flat.data(), smooth.data()));
    EXPECT_EQ(BFUSION_ERR_DEPTH, smooth_image_color(2, 10, 8, 0, 3, 32, flat.data(), smooth.data()));
    testing::internal::GetCapturedStderr();
    for (int c = 0; c < 3; ++c) EXPECT_EQ(px[c], o[c]);
    for (uint16_t v : smooth) ASSERT_NEAR(30000, v, 1);
}

// Reads a JPEG and reduces it by a box of f x f pixels.
bool ReadReduced(const std::string &path, int f, int &w, int &h, std::vector<uint8_t> &out) {
    // The reader fills in width, height and channel count, in that order.
    int info[IMAGEINFOS_INTS] = {};
    if (infojpg(path.c_str(), info) < 0 || info[2] != 3) return false;
    const int W = info[0], H = info[1];
    std::vector<uint8_t> full(static_cast<size_t>(W) * H * 3);
    // The reader returns the number of rows read, so a short read counts as failure.
    if (BMreadjpgflat(path.c_str(), full.data()) != H) return false;
    // The division drops the columns and rows that do not fill a box: with W = 10 and f = 4, w is
    // 2 and the last two columns go unused. Each box below is therefore complete.
    w = W / f;
    h = H / f;
    out.assign(static_cast<size_t>(w) * h * 3, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                int s = 0;
                for (int dy = 0; dy < f; ++dy)
                    for (int dx = 0; dx < f; ++dx) s += full[((static_cast<size_t>(y) * f + dy) * W + x * f + dx) * 3 + c];
                out[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<uint8_t>(s / (f * f));
            }
    return true;
}

// Mean over all three channels of rows y0 up to but not including y1. y1 must be greater than y0,
// or the division is by 0.
double MeanOfRows(const std::vector<uint8_t> &v, int w, int y0, int y1) {
    double s = 0;
    for (int y = y0; y < y1; ++y)
        for (int i = 0; i < w * 3; ++i) s += v[static_cast<size_t>(y) * w * 3 + i];
    return s / (static_cast<double>(y1 - y0) * w * 3);
}

TEST(BilateralFusion, RealBracketFusesPlausiblyAndRepeats) {
    VZ_REQUIRE_SHARED_TESTDATA();
    const std::string dir = vztest::sharedTestData() + "/brackets/cr2-tower-3/";
    int w = 0, h = 0, w2 = 0, h2 = 0;
    std::vector<uint8_t> bright, dark;
    // The longer exposure goes first, since the realistic rules treat source 0 as the bright one.
    // 1/40 s against 1/160 s is two stops, as in MakePair.
    ASSERT_TRUE(ReadReduced(dir + "tower_3.jpg", 4, w, h, bright));  // 1/40 s
    ASSERT_TRUE(ReadReduced(dir + "tower_2.jpg", 4, w2, h2, dark));   // 1/160 s
    ASSERT_EQ(w, w2);
    float settings[REALISTIC_PARAM_COUNT];
    init_realistic_param(settings);
    std::vector<uint8_t> a(bright.size()), b(bright.size());
    testing::internal::CaptureStderr();
    ASSERT_EQ(4, bm_combi_realistic(settings, w, h, w * 3, 0, 3, 8, 0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, bright.data(),
                                    dark.data(), a.data(), nullptr));
    ASSERT_EQ(4, bm_combi_realistic(settings, w, h, w * 3, 0, 3, 8, 0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, bright.data(),
                                    dark.data(), b.data(), nullptr));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(a, b);  // the kernels' jitter is seeded on every run

    // The sky (top third) keeps its clouds from the darker frame: darker than
    // the washed-out bright frame, far from white; the forest (bottom third)
    // is lifted above the darker frame.
    const double skyBright = MeanOfRows(bright, w, 0, h / 3), skyDark = MeanOfRows(dark, w, 0, h / 3);
    const double skyFused = MeanOfRows(a, w, 0, h / 3);
    EXPECT_LT(skyFused, skyBright - 10);
    EXPECT_GT(skyFused, skyDark - 30);
    const double forestDark = MeanOfRows(dark, w, 2 * h / 3, h), forestFused = MeanOfRows(a, w, 2 * h / 3, h);
    EXPECT_GT(forestFused, forestDark + 10);
    size_t clipped = 0, clippedBright = 0;
    for (size_t i = 0; i < a.size(); ++i) clipped += a[i] == 255, clippedBright += bright[i] == 255;
    // Counted in samples, not pixels. The fused image may clip roughly a quarter as often as the
    // bright frame: 4000 clipped there allow at most 1024 here. The 100 keeps the check meaningful
    // when the bright frame hardly clips.
    EXPECT_LT(clipped * 4, clippedBright + 100);
}

}  // namespace
