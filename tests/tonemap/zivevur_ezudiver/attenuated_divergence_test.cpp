/*
 * Checks the stage that turns per-level attenuation factors and log luminance into the divergence
 * fields a solver can work from. The tests go from one level's divergence, through the choice and
 * product of pyramid levels, to the complete right-hand sides for the Light and slider variants.
 * The functions work in place: factors go in and divergence comes out of the same buffer, so tests
 * that compare two runs start from separate copies. Luminance comes either from memory or from a
 * stream, and the two sources must agree bit for bit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "scratch_dir.h"
#include "tonemap/zivevur_ezudiver/shared_internals.h"
#include "tonemap/zivevur_ezudiver/zivevur_ezudiver.h"

namespace {

using zivevur_ezudiver_detail::PyramidPlan;

TEST(Divergence, RampWithUnitFactors) {
    const int W = 12, H = 9;
    const float a = 0.75f;
    // The phi buffer holds the factors before the call and the divergence after it. With factors
    // of 1 the result is the plain second difference of the ramp.
    std::vector<float> lam(W * H), phi(W * H, 1.0f);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) lam[y * W + x] = a * x;
    ASSERT_EQ(0, zivevur_ezudiver_detail::divergenceLevel(phi.data(), lam.data(), nullptr, W, H, false, 1));
    for (int y = 0; y < H; ++y) {
        float sum = 0.0f;
        for (int x = 0; x < W; ++x) {
            const float v = phi[y * W + x];
            // The divergence is the step to the right minus the step from the left, and no step
            // crosses the border. The first column has 0.75 - 0, the last 0 - 0.75 and the inner
            // ones 0.75 - 0.75, so a row sums to zero.
            if (x == 0)
                EXPECT_FLOAT_EQ(a, v);
            else if (x == W - 1)
                EXPECT_FLOAT_EQ(-a, v);
            else
                EXPECT_NEAR(0.0f, v, 1e-5f);
            sum += v;
        }
        EXPECT_NEAR(0.0f, sum, 1e-5f);
    }
}

// Light variant: values beyond 100 in size become 0, -100 stays.
TEST(Divergence, LightClamp) {
    for (float spike : {150.0f, -100.0f}) {
        const int W = 10, H = 10;
        std::vector<float> lam(W * H, 0.0f), phi(W * H, 1.0f);
        lam[5 * W + 5] = spike;
        ASSERT_EQ(0, zivevur_ezudiver_detail::divergenceLevel(phi.data(), lam.data(), nullptr, W, H, true, 1));
        // The left neighbour of the spike sees it once, as the step into it: 150 is over the limit
        // and becomes 0, while -100 lies on the limit and is kept. The spike's own value would be
        // -600 or 400.
        EXPECT_EQ(std::fabs(spike) > 100.0f ? 0.0f : spike, phi[5 * W + 4]);
        EXPECT_EQ(0.0f, phi[5 * W + 5]);  // -4 x spike, beyond 100 either way
    }
}

TEST(Divergence, BandsAgreeWithOneWorker) {
    const int W = 53, H = 257;
    std::vector<float> lam(W * H), phi(W * H);
    for (int i = 0; i < W * H; ++i) {
        lam[i] = std::sin(i * 0.013f) * 5.0f;
        phi[i] = 0.5f + 0.4f * std::cos(i * 0.07f);
    }
    // Since phi is both input and output, a band that picked up a factor its neighbour had already
    // replaced would show as a difference. The 257 rows do not divide evenly by 6, so unequal
    // bands are covered too.
    std::vector<float> a(phi), b(phi);
    zivevur_ezudiver_detail::divergenceLevel(a.data(), lam.data(), nullptr, W, H, false, 1);
    zivevur_ezudiver_detail::divergenceLevel(b.data(), lam.data(), nullptr, W, H, false, 6);
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float)));
}

TEST(Divergence, FromTheStreamAsInMemory) {
    const int W = 23, H = 17;
    std::vector<float> lam(W * H), phi(W * H);
    for (int i = 0; i < W * H; ++i) {
        lam[i] = std::cos(i * 0.11f) * 3.0f;
        phi[i] = 0.7f + 0.2f * std::sin(i * 0.05f);
    }
    vztest::ScratchDir dir;
    const std::string path = dir.file("lam");
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(lam.data(), sizeof(float), lam.size(), f);
    std::fclose(f);
    for (bool light : {false, true}) {
        std::vector<float> a(phi), b(phi);
        zivevur_ezudiver_detail::divergenceLevel(a.data(), lam.data(), nullptr, W, H, light, 1);
        // The stream is read from its current position, so it is opened afresh for each variant.
        f = std::fopen(path.c_str(), "rb");
        ASSERT_EQ(0, zivevur_ezudiver_detail::divergenceLevel(b.data(), nullptr, f, W, H, light, 1));
        std::fclose(f);
        EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float))) << light;
    }
    // A stream two rows short.
    f = std::fopen(path.c_str(), "wb");
    // Rows 0 to 14 remain in the file, so row 15 is the first that cannot be read, and the message
    // names 14. The output capture must start before the call to catch that text.
    std::fwrite(lam.data(), sizeof(float), lam.size() - 2 * W, f);
    std::fclose(f);
    f = std::fopen(path.c_str(), "rb");
    std::vector<float> c(phi);
    testing::internal::CaptureStdout();
    EXPECT_EQ(-2, zivevur_ezudiver_detail::divergenceLevel(c.data(), nullptr, f, W, H, false, 1));
    std::fclose(f);
    EXPECT_EQ("can not read temporary file at 14 - returned 0 instead of 4\n", testing::internal::GetCapturedStdout());
}

TEST(SliderPasses, CoarsestLevelOfEachScale) {
    struct Case {
        int K;
        float accuracy;
        std::vector<int> coarsest;  // for s = 0, 1, ...
    };
    // At accuracy 0 the coarsest level is s + 5 but at most K: with K 8, s = 3 gives 8, while with
    // K 3, s = 0 gives 3. Accuracy 1 lowers the result by one level, whereas -2 still gives 5 for
    // s = 0.
    const Case cases[] = {
        {8, 0.0f, {5, 6, 7, 8}},  // 1024 x 768, levels 5: passes 0 to 3
        {8, 1.0f, {4, 5, 6, 7}},
        {3, 0.0f, {3}},           // 40 x 40
        {6, -2.0f, {5}},          // levels 1: one pass at min(K, 4 + 1)
    };
    for (const Case &c : cases)
        for (size_t s = 0; s < c.coarsest.size(); ++s)
            EXPECT_EQ(c.coarsest[s], zivevur_ezudiver_detail::sliderCoarsest(static_cast<int>(s), c.K, c.accuracy))
                << "K " << c.K << " s " << s;
}

// Every level's factors equal 2: the map of a scale is 2 to the number of
// levels multiplied into it, which the ramp's border divergence shows.
TEST(SliderPasses, ProductsSpanTheirLevels) {
    struct Case {
        int w, h, levels;
        bool slider;
        float accuracy;
        std::vector<int> factorLevels;  // levels multiplied, per scale
    };
    // The counts follow from the level ranges. At accuracy 0 scale 1 of the large image multiplies
    // levels 1 to 6, which makes 6, whereas the 40 x 40 pyramid ends at level 3, so its scales
    // have 4, 3, 2 and 1 levels left.
    const Case cases[] = {
        {1024, 768, 5, true, 0.0f, {6, 6, 6, 6}},
        {1024, 768, 5, true, 1.0f, {5, 5, 5, 5}},
        {1024, 768, 1, false, 0.0f, {5}},  // Light: levels 0 to 4
        {40, 40, 1, false, 0.0f, {4}},     // Light: levels 0 to 3
        {40, 40, 5, true, 0.0f, {4, 3, 2, 1}},
    };
    for (const Case &c : cases) {
        PyramidPlan plan;
        ASSERT_TRUE(zivevur_ezudiver_detail::planStage1Pyramid(c.w, c.h, c.slider ? c.levels + 3 : 4, &plan));
        std::vector<float> field(static_cast<size_t>(plan.S), 2.0f), lam(static_cast<size_t>(plan.S));
        // The luminance ramp has slope 0.5 in each level's own pixels, so the undamped border
        // divergence is the same 0.5 at every scale and differences come from the factors alone.
        for (int k = 0; k <= plan.K; ++k)
            for (int y = 0; y < plan.h[k]; ++y)
                for (int x = 0; x < plan.w[k]; ++x) lam[plan.offset[k] + y * plan.w[k] + x] = 0.5f * x;
        float s[60] = {};
        s[18] = c.accuracy;
        optimParam o = {};
        int r;
        float prog = 0.0f;
        if (c.slider)
            r = zivevur_ezudiver_detail::sliderRightHandSides(s, c.levels, plan, o, lam.data(), field.data(), false, 2);
        else
            r = zivevur_ezudiver_detail::lightRightHandSide(plan, o, lam.data(), field.data(), false, 2, nullptr, &prog);
        ASSERT_GE(r, 0);
        for (size_t sc = 0; sc < c.factorLevels.size(); ++sc) {
            // The right-hand side replaces the factors of its scale at the same offset. Index w is
            // row 1, column 0, a left border pixel whose divergence is slope times factor: six
            // levels of 2 give 0.5 * 64 = 32.
            const float *rhs = field.data() + plan.offset[sc];
            EXPECT_FLOAT_EQ(0.5f * std::ldexp(1.0f, c.factorLevels[sc]), rhs[plan.w[sc]])
                << c.w << "x" << c.h << " scale " << sc;
        }
    }
}

// The product formed over the previous one in place (from the last pixel
// backwards on one worker, from a copy of the coarse values on several)
// equals the product into a separate buffer.
TEST(UpsampleProduct, InPlaceEqualsSeparate) {
    const int sizes[][2] = {{2, 2}, {3, 3}, {4, 5}, {5, 4}, {16, 11}, {17, 12}, {30, 31}, {31, 30}, {129, 130}};
    for (auto &sz : sizes)
        for (bool wrap : {false, true})
            for (int threads : {1, 4}) {
                // Coarse sizes round up, so a width of 5 needs 3 coarse columns and a width of 4
                // needs 2.
                const int W = sz[0], H = sz[1], Wc = (W + 1) / 2, Hc = (H + 1) / 2;
                std::vector<float> coarse(Wc * Hc), phi(W * H);
                for (int i = 0; i < Wc * Hc; ++i) coarse[i] = 1.0f + 0.37f * i;
                for (int i = 0; i < W * H; ++i) phi[i] = 0.5f + 0.01f * (i % 7);
                std::vector<float> separate(W * H);
                zivevur_ezudiver_detail::upsampleProduct(coarse.data(), phi.data(), separate.data(), W, H, wrap, false,
                                                         1);
                std::vector<float> shared(W * H, 0.0f);
                // The coarse values sit packed at the start of the buffer that the product will
                // fill. Going backwards is what keeps them readable: in a 4 x 4 level pixel 5
                // mixes coarse values 0 to 3, and by then only pixels 6 to 15 have been
                // overwritten.
                std::memcpy(shared.data(), coarse.data(), coarse.size() * sizeof(float));
                zivevur_ezudiver_detail::upsampleProduct(shared.data(), phi.data(), shared.data(), W, H, wrap, true,
                                                         threads);
                EXPECT_EQ(0, std::memcmp(separate.data(), shared.data(), separate.size() * sizeof(float)))
                        << W << "x" << H << " wrap " << wrap << " threads " << threads;
            }
}

TEST(UpsampleProduct, BordersOfEvenLevels) {
    // Coarse 2 x 2 into fine 4 x 4.
    const float A[4] = {1, 2, 3, 4};  // (0,0)=1 (1,0)=2 (0,1)=3 (1,1)=4
    std::vector<float> out(16);
    // Null factors leave the bare upsampling. Even positions copy a coarse value and odd ones
    // average their neighbours, so pixel 1 is 1.5 and pixel 5 is 2.5. The last column and row have
    // no further neighbour and repeat the one before.
    zivevur_ezudiver_detail::upsampleProduct(A, nullptr, out.data(), 4, 4, false, false, 1);
    const float plain[16] = {1, 1.5f, 2, 2, 2, 2.5f, 3, 3, 3, 3.5f, 4, 4, 3, 3.5f, 4, 4};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(plain[i], out[i]) << i;
    zivevur_ezudiver_detail::upsampleProduct(A, nullptr, out.data(), 4, 4, true, false, 1);
    // With wrap the last column of even rows mixes in column 0.
    EXPECT_EQ((1 + 2) * 0.5f, out[3]);
    // Row 1 lies between two coarse rows, so the wrapped pixel averages both ends of both: 2.5
    // instead of the 3 without wrap.
    EXPECT_EQ((1 + 4 + 2 + 3) * 0.25f, out[7]);
    // The bottom row does not wrap in its last pixel: it stays 4, where mixing in column 0 would
    // give 3.5.
    EXPECT_EQ(4.0f, out[15]);
}

TEST(Stage1, OutOfCorePyramidFileMissing) {
    PyramidPlan plan;
    ASSERT_TRUE(zivevur_ezudiver_detail::planStage1Pyramid(20, 20, 4, &plan));
    std::vector<float> field(static_cast<size_t>(plan.S), 1.0f);
    vztest::ScratchDir dir;
    optimParam o = {};
    // The path is never written to, so opening it for reading fails. The string needs its own
    // variable because the parameters keep just a pointer to its characters.
    const std::string gone = dir.file("gone");
    o.tempPath2 = gone.c_str();
    float s[60] = {};
    float prog = 0.0f;
    testing::internal::CaptureStdout();
    // With null luminance the data has to come from the temporary file. Both variants must give up
    // with -1 and print the message once, which is why the captured text holds it twice.
    EXPECT_EQ(-1, zivevur_ezudiver_detail::lightRightHandSide(plan, o, nullptr, field.data(), false, 1, nullptr, &prog));
    EXPECT_EQ(-1, zivevur_ezudiver_detail::sliderRightHandSides(s, 2, plan, o, nullptr, field.data(), false, 1));
    EXPECT_EQ("can not open temporary file\ncan not open temporary file\n", testing::internal::GetCapturedStdout());
}

}  // namespace
