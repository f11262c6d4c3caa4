// Flash blend.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "adjust/adjust.h"
#include "adjust/adjust_library.h"
#include "adjust/flash_blend.h"
#include "plane_fixture.h"

namespace {

using vztest::makeDims;
using vztest::randomImage;

template <typename T>
std::vector<T> flashBlend(float strength, float boost, const std::vector<T> &res, const std::vector<T> &fl, dimParam d,
                          int workers = 1, int *ret = nullptr) {
    tmParam rec{};
    rec[53] = strength;
    rec[54] = boost;
    // The output is at the result's depth, whatever the element type.
    const size_t outBytes = static_cast<size_t>(d.rowOut) * d.height * (d.bitsOut / 8);
    std::vector<T> out((outBytes + sizeof(T) - 1) / sizeof(T), 0);
    const int rc = blendPhotosLumaChroma(workers, &rec, res.data(), fl.data(), nullptr, out.data(), d);
    if (ret) *ret = rc;
    return out;
}

TEST(Oklab, KnownColoursAndRoundTrip) {
    const float white[3] = {1, 1, 1};
    float lab[3];
    rgb_to_oklab(white, lab);
    EXPECT_NEAR(lab[0], 1.0f, 1e-4);
    EXPECT_NEAR(lab[1], 0.0f, 1e-4);
    EXPECT_NEAR(lab[2], 0.0f, 1e-4);
    const float red[3] = {1, 0, 0};
    rgb_to_oklab(red, lab);
    EXPECT_NEAR(lab[0], 0.6279554f, 1e-4);
    EXPECT_NEAR(lab[1], 0.2248631f, 1e-4);
    EXPECT_NEAR(lab[2], 0.1258463f, 1e-4);
    const float colours[][3] = {{0.2f, 0.5f, 0.9f}, {0.7f, 0.1f, 0.3f}, {0.05f, 0.05f, 0.04f}};
    for (const auto &c : colours) {
        float back[3];
        rgb_to_oklab(c, lab);
        oklab_to_rgb(lab, back);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], c[k], 1e-5);
    }
    // Out-of-gamut values clamp to 0..1.
    const float vivid[3] = {0.7f, 0.4f, 0.0f};
    float rgb[3];
    oklab_to_rgb(vivid, rgb);
    for (float v : rgb) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }
}

TEST(Oklab, AdaptiveChromaLuminance) {
    struct Case {
        float in[3];
        float out[3];
    } cases[] = {
            {{0.1f, 0, 0}, {0.075f, 0, 0}},  // half the lightness towards black
            {{0.2f, 0, 0}, {0.2f, 0, 0}},    // unchanged at 0.2
            {{0.8f, 0.05f, 0.05f}, {0.8f, 0.05f, 0.05f}},
            {{0.7f, 0.1f, -0.1f}, {0.7f * 1.0213484f, 0.1f, -0.1f}},  // chroma above 0.125 lifts L
            {{0.8f, 0.3f, 0.4f}, {0.8f * 1.3f, 0.3f, 0.4f}},          // lift limited to 1.3
    };
    for (const auto &c : cases) {
        float lab[3] = {c.in[0], c.in[1], c.in[2]};
        adaptive_chroma_luminance2(lab);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(lab[k], c.out[k], 2e-5) << c.in[0] << " " << k;
    }
    // Below 0.7 positive a and b are scaled by the log factor, negative ones kept.
    float lab[3] = {0.35f, 0.04f, -0.04f};
    adaptive_chroma_luminance2(lab);
    const double e = std::log10(1.0 + 12.857142857142858 * 0.35);
    EXPECT_NEAR(lab[1], 0.04 * (1 + (e - 1) * 0.5), 1e-6);
    EXPECT_EQ(lab[2], -0.04f);
}

TEST(Oklab, SmallHelpers) {
    float L = 0.25f;
    adjust_luminance_contrast(&L);
    EXPECT_FLOAT_EQ(L, 0.245f);
    L = 0.75f;
    adjust_luminance_contrast(&L);
    EXPECT_FLOAT_EQ(L, 0.755f);

    float t[3] = {50, 1, 2};
    const float o[3] = {40, 7, 8};
    preserve_edge_contrast(t, o);
    EXPECT_EQ(t[1], 7);
    float u[3] = {50, 1, 2};
    blend_edge_chroma(u, o, 0.5);
    EXPECT_EQ(u[1], 4);
    float near[3] = {42, 1, 2};
    preserve_edge_contrast(near, o);
    EXPECT_EQ(near[1], 1);

    float c[3] = {0, 300, 400};
    compress_oklab_chroma(c, 0.5f);
    EXPECT_NEAR(std::hypot(c[1], c[2]), 64.0, 1e-3);

    const float xyz[3] = {0.95047f, 1.0f, 1.08883f};
    float d50[3], back[3];
    xyz_d65_to_xyz_d50(xyz, d50);
    EXPECT_NEAR(d50[0], 0.96422f, 1e-4);
    EXPECT_NEAR(d50[2], 0.82521f, 1e-4);
    xyz_d50_to_xyz_d65(d50, back);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], xyz[k], 1e-5);
}

TEST(FlashBlend, NoStrengthWritesNothing) {
    const auto res = randomImage<uint8_t>(4 * 3 * 3, 1), fl = randomImage<uint8_t>(4 * 3 * 3, 2);
    for (float s : {0.0f, -10.0f}) {
        int rc = 0;
        const auto out = flashBlend(s, 0.25f, res, fl, makeDims(4, 3, 3, 8, 8), 1, &rc);
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0));
    }
}

TEST(FlashBlend, UnsupportedSampleCountIsRefused) {
    const std::vector<uint8_t> res(2 * 2 * 4, 100), fl(2 * 2 * 4, 50);
    int rc = 0;
    const auto out = flashBlend(50.0f, 0.0f, res, fl, makeDims(2, 2, 4, 8, 8), 1, &rc);
    EXPECT_LT(rc, 0);
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0));
}

TEST(FlashBlend, GreyFlashGivesAGreyResult) {
    // A grey flash pixel carries no colour: with strength 100 (s = 1) the
    // output is a neutral grey at the result's lightness.
    const std::vector<uint8_t> res = {200, 80, 40, 30, 90, 160};
    const std::vector<uint8_t> fl = {128, 128, 128, 60, 60, 60};
    int rc = 0;
    const auto out = flashBlend(100.0f, 0.0f, res, fl, makeDims(1, 2, 3, 8, 8), 1, &rc);
    EXPECT_EQ(rc, 2);  // the height
    for (int p = 0; p < 2; ++p) {
        EXPECT_NEAR(out[3 * p], out[3 * p + 1], 1);
        EXPECT_NEAR(out[3 * p + 1], out[3 * p + 2], 1);
        EXPECT_GT(out[3 * p], 20);
    }
}

TEST(FlashBlend, StrengthAndBoostStayInRange) {
    const int w = 8, h = 6;
    const auto res = randomImage<uint16_t>(w * h * 3, 3), fl = randomImage<uint16_t>(w * h * 3, 4);
    const dimParam d = makeDims(w, h, 3, 16, 16);
    // Strength above 200 would turn the mix weight negative; it acts as 200.
    EXPECT_EQ(flashBlend(1000.0f, 0.0f, res, fl, d), flashBlend(200.0f, 0.0f, res, fl, d));
    EXPECT_NE(flashBlend(200.0f, 0.0f, res, fl, d), flashBlend(100.0f, 0.0f, res, fl, d));
    // Strength 100 and 106 both map to the full flash colour (weight 1).
    EXPECT_EQ(flashBlend(100.0f, 0.0f, res, fl, d), flashBlend(106.0f, 0.0f, res, fl, d));
    // Only the fractional part of the boost counts; a negative boost lays nothing over.
    EXPECT_EQ(flashBlend(50.0f, 1.0f, res, fl, d), flashBlend(50.0f, 0.0f, res, fl, d));
    EXPECT_EQ(flashBlend(50.0f, 1.25f, res, fl, d), flashBlend(50.0f, 0.25f, res, fl, d));
    EXPECT_EQ(flashBlend(50.0f, -0.3f, res, fl, d), flashBlend(50.0f, 0.0f, res, fl, d));
    EXPECT_NE(flashBlend(50.0f, 0.5f, res, fl, d), flashBlend(50.0f, 0.0f, res, fl, d));
}

TEST(FlashBlend, BoostLaysTheFlashOverInOverlayMode) {
    // Overlay of the raw flash sample x on the blended value r, weighted by the
    // boost fraction f: 2 r x below r = 0.5, else 1 - 2 (1 - r)(1 - x).
    const std::vector<uint8_t> res = {120, 120, 120, 230, 230, 230};
    const std::vector<uint8_t> fl = {255, 255, 255, 30, 30, 30};
    const auto plain = flashBlend(50.0f, 0.0f, res, fl, makeDims(2, 1, 3, 8, 8));
    const float f = 0.75f;
    const auto over = flashBlend(50.0f, f, res, fl, makeDims(2, 1, 3, 8, 8));
    for (int i = 0; i < 6; ++i) {
        const float r = plain[i] / 255.0f, x = fl[i] / 255.0f;
        const float o = r < 0.5f ? 2 * r * x : 1 - 2 * (1 - r) * (1 - x);
        EXPECT_NEAR(over[i], (f * o + (1 - f) * r) * 255.0f, 1.0f) << i;
    }
    EXPECT_NE(over, plain);
}

// The blend of one depth pair for every worker count, against one worker.
template <typename In>
void expectWorkersGiveTheSameBytes(int bitsIn, int bitsOut, int bgr) {
    const int w = 17, h = 23;
    const dimParam d = makeDims(w, h, 3, bitsIn, bitsOut, bgr);
    const auto res = randomImage<In>(w * h * 3, 5 + bitsIn), fl = randomImage<In>(w * h * 3, 6 + bitsIn);
    tmParam rec{};
    rec[53] = 60;
    rec[54] = 0.3f;
    const size_t outBytes = static_cast<size_t>(w) * h * 3 * (bitsOut / 8);
    std::vector<uint8_t> ref(outBytes), out(outBytes);
    ASSERT_EQ(blendPhotosLumaChroma(1, &rec, res.data(), fl.data(), nullptr, ref.data(), d), h);
    for (int workers : {2, 5, 8, 40}) {
        std::fill(out.begin(), out.end(), 0);
        EXPECT_EQ(blendPhotosLumaChroma(workers, &rec, res.data(), fl.data(), nullptr, out.data(), d), h);
        EXPECT_EQ(out, ref) << bitsIn << "->" << bitsOut << " bgr " << bgr << " workers " << workers;
    }
}

TEST(FlashBlend, WorkersAndDepthsGiveTheSameBytes) {
    for (int bitsOut : {8, 16}) {
        for (int bgr : {0, 1}) {
            expectWorkersGiveTheSameBytes<uint8_t>(8, bitsOut, bgr);
            expectWorkersGiveTheSameBytes<uint16_t>(16, bitsOut, bgr);
        }
    }
}

TEST(FlashBlend, RecordMapMixesVariants) {
    // Variant with strength 0 at full amount (u = 256/255): the mix leans to the result.
    std::vector<tmParam> recs(2);
    recs[0][53] = 100;
    recs[0][55] = 1;
    recs[1][53] = 0;
    const std::vector<uint8_t> res = {200, 60, 40, 200, 60, 40};
    const std::vector<uint8_t> fl = {40, 60, 200, 40, 60, 200};
    const uint8_t map[4] = {0, 255, 255, 0};
    std::vector<uint8_t> out(6, 0);
    EXPECT_EQ(blendPhotosLumaChroma(1, recs.data(), res.data(), fl.data(), map, out.data(), makeDims(2, 1, 3, 8, 8)),
              1);
    // Pixel 0 takes the flash colour (blue dominant), pixel 1 stays reddish.
    EXPECT_GT(out[2], out[0]);
    EXPECT_GT(out[3], out[5]);
}

}  // namespace

TEST(FlashBlend, StrengthMapsToTheMixWeight) {
    // A dark grey result under a grey flash: no colour anywhere, so the blend
    // only halves the lightness near black (L < 0.2) and mixes it back with
    // the result's by the mapped strength s: L = s M.L + (1 - s) I.L. The
    // 16-bit output shows s: 50 -> 0.75, 100 -> 1, 106 -> 1, 200 -> 0.3.
    const std::vector<uint8_t> res = {10, 10, 10}, fl = {128, 128, 128};
    const double lin = (10.0 / 255.0) / 12.92;
    const double L = std::cbrt(lin);
    const double ML = (1 - 5 * L) * 0.5 * L + 5 * L * L;
    const struct {
        float strength;
        double s;
    } cases[] = {{50.0f, 0.75}, {100.0f, 1.0}, {106.0f, 1.0}, {200.0f, 0.3}, {10.0f, 0.262}};
    for (const auto &c : cases) {
        const double outL = c.s * ML + (1 - c.s) * L;
        // Encoding goes through the index trunc(linear x 65535): one index
        // step is 12.92 output levels near black.
        const double want = 12.92 * std::trunc(outL * outL * outL * 65535.0);
        int rc = 0;
        const std::vector<uint8_t> bytes = flashBlend(c.strength, 0.0f, res, fl, makeDims(1, 1, 3, 8, 16), 1, &rc);
        ASSERT_EQ(rc, 1);  // the height
        uint16_t out[3];
        std::memcpy(out, bytes.data(), sizeof out);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], want, 13.0) << "strength " << c.strength << " channel " << k;
    }
}
