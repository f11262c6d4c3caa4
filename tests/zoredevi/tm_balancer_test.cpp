// The Doze Dozozara entry: settings to parameters, decoding, pass modes,
// refusals and whole renders.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zoredevi/cBitmapXYZ32.h"
#include "zoredevi/tm_balancer_detail.h"
#include "zoredevi/zoredevi.h"

using namespace ZoRedevi;

namespace {

// Describes a packed three-channel image. The channel order is set afterwards because
// packedDimParam takes no argument for it.
dimParam Dim(int w, int h, int bitsIn, int bitsOut = 8, int bgr = 0) {
    dimParam d = packedDimParam(w, h, 3, bitsIn, bitsOut);
    d.bgr = bgr;
    return d;
}

// The initialiser runs first so that fields not set here hold defined values; run later, it could
// undo the two assignments.
optimParam Opt(int threads, int passMode) {
    optimParam o;
    init_optim_param(&o);
    o.threads = threads;
    o.passMode = passMode;
    return o;
}

// An 8-bit sRGB scene with dark and bright parts and colour.
std::vector<uint8_t> Scene8(int w, int h) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t *p = &px[3 * (static_cast<size_t>(y) * w + x)];
            const float t = static_cast<float>(x) / w;
            // The left half runs from 20 to 40 and the right half from 200 to 225, which leaves a
            // hard edge in the middle for the filter to preserve.
            const float v = t < 0.5f ? 20.0f + 40.0f * t : 200.0f + 50.0f * (t - 0.5f);
            p[0] = static_cast<uint8_t>(std::fmin(255.0f, v * (y < h / 2 ? 1.0f : 0.6f)));
            // The wave adds at most 10 either way, so the sample stays between 10 and 235 and the
            // conversion to a byte never sees a negative value.
            p[1] = static_cast<uint8_t>(std::fmin(255.0f, v + 10.0f * std::sin(0.3f * y)));
            p[2] = static_cast<uint8_t>(std::fmin(255.0f, v * (y < h / 2 ? 0.5f : 1.0f)));
        }
    return px;
}

// Planar RGBE rows of a high-dynamic-range scene.
std::vector<uint8_t> SceneRGBE(int w, int h) {
    // Each row holds four runs of w bytes: red, green, blue and then the shared exponents.
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        uint8_t *row = &px[4 * static_cast<size_t>(w) * y];
        for (int x = 0; x < w; ++x) {
            const float lum = std::pow(2.0f, 14.0f * x / w - 7.0f) * (1.2f + std::sin(0.2f * y));
            const float c[3] = {lum * (0.6f + 0.4f * std::sin(0.05f * x)), lum, lum * 0.8f};
            const float m = std::fmax(c[0], std::fmax(c[1], c[2]));
            int e = 0;
            // The largest channel equals f * 2^e with f from 0.5 up to but not including 1, so
            // mantissas stay below 256. For a maximum of 1, f is 0.5 and e is 1, which stores
            // mantissa 128 and exponent byte 129.
            const float f = std::frexp(m, &e);
            for (int k = 0; k < 3; ++k) row[k * w + x] = static_cast<uint8_t>(c[k] * f * 256.0f / m);
            row[3 * w + x] = static_cast<uint8_t>(e + 128);
        }
    }
    return px;
}

// Checks how the flat array of settings turns into renderer parameters, first with all zeros, then
// with one setting at a time, then with the pass mode involved.
TEST(BalancerEntry, ParametersFromSettings) {
    float s[60] = {};
    detail::BalancerParams p = detail::BalancerParamsFromSettings(s, 0);
    // All-zero settings reach the defaults.
    EXPECT_FLOAT_EQ(47.0f, p.strength);
    EXPECT_FLOAT_EQ(0.0f, p.adaptation);
    EXPECT_TRUE(p.contrastFollowsStrength);
    EXPECT_FLOAT_EQ(20.0f, p.contrast);
    EXPECT_TRUE(p.autoExposure);
    EXPECT_FLOAT_EQ(0.0f, p.exposure);
    EXPECT_FLOAT_EQ(100.0f, p.smoothing);
    EXPECT_FLOAT_EQ(60.0f, p.rangeScale);
    EXPECT_FLOAT_EQ(0.0f, p.baseBlur);
    EXPECT_FALSE(p.wrapAround || p.auxFlag1 || p.auxFlag2);
    EXPECT_FLOAT_EQ(0.0f, p.whiteClip);
    EXPECT_FLOAT_EQ(0.0f, p.blackClip);
    EXPECT_EQ(0, p.mode);

    const struct {
        int index;
        float value;
        float strength, smoothing, rangeScale;
    } cases[] = {
        {0, -0.0001f, 39.99996f, 100.0f, 60.0f}, {0, 10.0f, 49.6f, 100.0f, 60.0f},
        {5, 2.0f, 47.0f, 86.0f, 60.0f},          {5, -2.0f, 47.0f, 118.0f, 60.0f},
        {1, 2.0f, 47.0f, 100.0f, 48.0f},         {1, -2.0f, 47.0f, 100.0f, 80.0f},
    };
    // The two signs of a setting are scaled differently: setting 5 at 2 lowers the smoothing by
    // 14, but at -2 raises it by 18. Setting 0 even jumps, from 47 at zero to just under 40 right
    // below it.
    for (const auto &c : cases) {
        float t[60] = {};
        t[c.index] = c.value;
        p = detail::BalancerParamsFromSettings(t, 0);
        EXPECT_FLOAT_EQ(c.strength, p.strength) << c.index << " " << c.value;
        EXPECT_FLOAT_EQ(c.smoothing, p.smoothing) << c.index << " " << c.value;
        EXPECT_FLOAT_EQ(c.rangeScale, p.rangeScale) << c.index << " " << c.value;
    }
    // Setting 15 turns wrap-around on, setting 3 at 10 gives a white clip of half a percent, and
    // settings 17 and 18 carry the requested low and high points.
    s[15] = 1.0f;
    s[3] = 10.0f;
    s[17] = 0.2f;
    s[18] = 0.9f;
    p = detail::BalancerParamsFromSettings(s, 1);
    EXPECT_TRUE(p.wrapAround);
    EXPECT_FLOAT_EQ(0.5f, p.whiteClip);
    EXPECT_FLOAT_EQ(0.2f, p.requestedLow);
    EXPECT_FLOAT_EQ(0.9f, p.requestedHigh);
    p = detail::BalancerParamsFromSettings(s, 0);  // only pass mode 1 uses them
    EXPECT_FLOAT_EQ(0.0f, p.requestedHigh);
    s[17] = 1.0f;  // low above high: measured instead
    p = detail::BalancerParamsFromSettings(s, 1);
    // A high point of 0 is the sign that no points were requested.
    EXPECT_FLOAT_EQ(0.0f, p.requestedHigh);
}

TEST(BalancerEntry, Decoding) {
    cBitmapXYZ32 out(2, 1);
    const uint8_t white8[6] = {255, 255, 255, 0, 0, 0};
    // Samples are divided by 256, not 255, before the gamma is applied: (255 / 256) ^ 2.2 =
    // 0.99143.
    detail::BalancerFillLinear(white8, Dim(2, 1, 8), 2.2f, out);
    EXPECT_NEAR(0.99143f, out.Row(0)[0], 1e-5f);
    EXPECT_EQ(0.0f, out.Row(0)[3]);
    // Planar RGBE: exponent 0 is black, 136 with mantissa 128 is 128.
    const uint8_t rgbe[8] = {200, 128, 200, 128, 200, 128, 0, 136};
    detail::BalancerFillLinear(rgbe, Dim(2, 1, 32), 2.2f, out);
    EXPECT_EQ(0.0f, out.Row(0)[0]);
    EXPECT_EQ(0.0f, out.Row(0)[2]);
    EXPECT_EQ(128.0f, out.Row(0)[3]);
    EXPECT_EQ(128.0f, out.Row(0)[5]);
    // Channel order: with the flag set the first sample is blue.
    const uint8_t bgr[6] = {10, 20, 30, 0, 0, 0};
    detail::BalancerFillLinear(bgr, Dim(2, 1, 8, 8, 1), 1.0f, out);
    // The decoded image is stored red first whatever the input order, so the third input sample
    // moves to the front. Gamma 1 leaves the plain division by 256.
    EXPECT_FLOAT_EQ(30.0f / 256.0f, out.Row(0)[0]);
    EXPECT_FLOAT_EQ(10.0f / 256.0f, out.Row(0)[2]);
}

// Each case spoils one argument of an otherwise valid call. A bit depth of 12 for the input and a
// missing input have codes of their own; the remaining cases share -1.
TEST(BalancerEntry, RefusalsLeaveTheOutputAlone) {
    const std::vector<uint8_t> in = Scene8(8, 4);
    std::vector<uint8_t> out(8 * 4 * 3, 99);
    float s[60] = {};
    const struct {
        int colorSpace;
        const void *input;
        void *output;
        dimParam d;
        int passMode;
        int expected;
    } cases[] = {
        {0, in.data(), out.data(), Dim(8, 4, 12), 0, -2},
        {0, nullptr, out.data(), Dim(8, 4, 8), 0, -4},
        {0, in.data(), nullptr, Dim(8, 4, 8), 0, -1},
        {3, in.data(), out.data(), Dim(8, 4, 8), 0, -1},
        {-1, in.data(), out.data(), Dim(8, 4, 8), 0, -1},
        {0, in.data(), out.data(), Dim(8, 4, 8, 12), 0, -1},  // no output bitmap: "Output image is not set."
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, cpp_tm_balancer(c.colorSpace, s, c.input, c.output, c.d, Opt(1, c.passMode)));
        // The buffer is filled with 99 beforehand, so a single changed byte shows that a refused
        // call wrote pixels.
        for (uint8_t v : out) ASSERT_EQ(99, v);
    }
    dimParam twoSamples = Dim(8, 4, 8);
    twoSamples.spp = 2;
    EXPECT_EQ(-1, cpp_tm_balancer(0, s, in.data(), out.data(), twoSamples, Opt(1, 0)));
    // Refused calls must not store measured points in the settings either.
    EXPECT_EQ(0.0f, s[17]);
    EXPECT_EQ(0.0f, s[18]);
}

TEST(BalancerEntry, PassModes) {
    const std::vector<uint8_t> in = SceneRGBE(96, 64);
    std::vector<uint8_t> out(96 * 64 * 3, 99);
    float s[60] = {};
    // Pass mode 9 returns success and stores the low and high points in settings 17 and 18, but
    // leaves the output bytes as they were.
    EXPECT_EQ(1, cpp_tm_balancer(0, s, in.data(), out.data(), Dim(96, 64, 32), Opt(2, 9)));
    for (uint8_t v : out) ASSERT_EQ(99, v);
    EXPECT_GT(s[18], 0.0f);
    EXPECT_LE(s[17], s[18]);

    // Pass mode 1 with the points of the statistics pass equals pass mode 0
    // on the same image, and leaves the settings alone.
    float measured[60] = {};
    std::vector<uint8_t> direct(out.size());
    // Pass mode 0 measures and renders in one call and also stores its points, which must equal
    // those of the statistics pass exactly.
    EXPECT_EQ(1, cpp_tm_balancer(0, measured, in.data(), direct.data(), Dim(96, 64, 32), Opt(2, 0)));
    EXPECT_EQ(s[17], measured[17]);
    EXPECT_EQ(s[18], measured[18]);
    const float low = s[17], high = s[18];
    EXPECT_EQ(1, cpp_tm_balancer(0, s, in.data(), out.data(), Dim(96, 64, 32), Opt(2, 1)));
    // Equal bytes mean that a caller may split the work into a statistics pass and a render pass
    // without changing the picture.
    EXPECT_EQ(direct, out);
    EXPECT_EQ(low, s[17]);
    EXPECT_EQ(high, s[18]);

    // Low above high: measured again, settings still untouched.
    s[17] = 2.0f * high;
    EXPECT_EQ(1, cpp_tm_balancer(0, s, in.data(), out.data(), Dim(96, 64, 32), Opt(2, 1)));
    EXPECT_EQ(direct, out);
    EXPECT_EQ(2.0f * high, s[17]);
}

TEST(BalancerEntry, UniformAndGreyInputs) {
    const int w = 40, h = 30;
    // The array is shared by all calls of this test although pass mode 0 writes settings 17 and
    // 18. That does no harm, because requested points are read in pass mode 1 only.
    float s[60] = {};
    for (int bits : {8, 16}) {
        for (int level : {0, 30, 128, 250}) {
            // Multiplying by 257 repeats the byte in both halves of the word, so 128 becomes 32896
            // and both depths describe the same grey. Level 0 covers an image that is black
            // throughout.
            std::vector<uint16_t> in16(static_cast<size_t>(w) * h * 3, static_cast<uint16_t>(level * 257));
            std::vector<uint8_t> in8(in16.size(), static_cast<uint8_t>(level));
            std::vector<uint8_t> out(in16.size() * 2, 0);
            const void *in = bits == 8 ? static_cast<const void *>(in8.data()) : in16.data();
            ASSERT_EQ(1, cpp_tm_balancer(0, s, in, out.data(), Dim(w, h, bits, 8), Opt(1, 0)));
            // Compares each pixel with the first one, channel by channel, without fixing the value
            // that a uniform input is mapped to.
            for (size_t i = 0; i < in8.size(); ++i) ASSERT_EQ(out[i % 3], out[i]) << bits << " " << level;
        }
    }
    // A grey ramp: every pixel stays neutral within one level.
    std::vector<uint8_t> ramp(static_cast<size_t>(w) * h * 3);
    // The cast keeps the low eight bits: x = 39, y = 22 gives 256 and is stored as 0. The pixel
    // remains grey, since its three channels get the same value.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) ramp[3 * (static_cast<size_t>(y) * w + x) + k] = static_cast<uint8_t>(6 * x + y);
    for (int bitsOut : {8, 16}) {
        // One buffer of 16-bit words serves both depths. It is large and aligned enough for
        // either, and 8-bit results are read from it as bytes.
        std::vector<uint16_t> out16(ramp.size());
        ASSERT_EQ(1, cpp_tm_balancer(0, s, ramp.data(), out16.data(), Dim(w, h, 8, bitsOut), Opt(4, 0)));
        // One 8-bit level corresponds to 65535 / 255 = 257 in 16 bits.
        const int tol = bitsOut == 8 ? 1 : 257;
        for (size_t p = 0; p < ramp.size() / 3; ++p) {
            int r, g, b;
            if (bitsOut == 8) {
                const uint8_t *o = reinterpret_cast<const uint8_t *>(out16.data()) + 3 * p;
                r = o[0], g = o[1], b = o[2];
            } else {
                r = out16[3 * p], g = out16[3 * p + 1], b = out16[3 * p + 2];
            }
            ASSERT_LE(std::abs(r - g), tol) << p;
            ASSERT_LE(std::abs(b - g), tol) << p;
        }
    }
}

// The flag applies to input and output alike: swapping red and blue on the way in must swap them
// on the way out and change nothing else.
TEST(BalancerEntry, ChannelOrderFlag) {
    const int w = 48, h = 32;
    const std::vector<uint8_t> rgb = Scene8(w, h);
    std::vector<uint8_t> bgr(rgb.size());
    for (size_t p = 0; p < rgb.size(); p += 3) {
        bgr[p] = rgb[p + 2];
        bgr[p + 1] = rgb[p + 1];
        bgr[p + 2] = rgb[p];
    }
    float s[60] = {};
    std::vector<uint8_t> outRgb(rgb.size()), outBgr(rgb.size());
    ASSERT_EQ(1, cpp_tm_balancer(0, s, rgb.data(), outRgb.data(), Dim(w, h, 8, 8, 0), Opt(1, 0)));
    ASSERT_EQ(1, cpp_tm_balancer(0, s, bgr.data(), outBgr.data(), Dim(w, h, 8, 8, 1), Opt(1, 0)));
    // The comparison is exact, so both orders have to reach the same float values before any
    // filtering starts.
    for (size_t p = 0; p < rgb.size(); p += 3) {
        ASSERT_EQ(outRgb[p], outBgr[p + 2]);
        ASSERT_EQ(outRgb[p + 1], outBgr[p + 1]);
        ASSERT_EQ(outRgb[p + 2], outBgr[p]);
    }
    // A red-only scene stays red-dominant in stored order red, green, blue.
    EXPECT_GT(outRgb[3 * (10 * w + 40)], outRgb[3 * (10 * w + 40) + 2]);
}

// Combines two OpenMP thread limits with two worker counts. Both image sides are prime numbers, so
// no division of the work comes out even.
TEST(BalancerEntry, WorkerAndThreadCountsGiveTheSameBytes) {
    const std::vector<uint8_t> in = SceneRGBE(211, 97);
    float s[60] = {};
    s[2] = 30.0f;
    s[4] = 1.0f;
    std::vector<std::vector<uint8_t>> results;
    // The thread limit outlives this test, so it is remembered here and put back after the loops.
    const int before = omp_get_max_threads();
    for (int omp : {1, 8})
        for (int workers : {1, 8}) {
            omp_set_num_threads(omp);
            std::vector<uint8_t> out(211 * 97 * 6);
            // Each run gets its own copy of the settings, since a render stores its measured
            // points in the array.
            float t[60];
            std::memcpy(t, s, sizeof t);
            EXPECT_EQ(1, cpp_tm_balancer(0, t, in.data(), out.data(), Dim(211, 97, 32, 16), Opt(workers, 0)));
            results.push_back(out);
        }
    // The loops use checks that continue after a failure, so control reaches this line even when a
    // render reports an error.
    omp_set_num_threads(before);
    // The first result, from one thread and one worker, is the reference for the other three.
    for (size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[0], results[i]) << i;
}

// Colour space 0 is used by the other tests; this one makes sure that 1 and 2 are accepted and
// yield a picture that is not entirely black.
TEST(BalancerEntry, OtherColourSpacesRender) {
    const std::vector<uint8_t> in = Scene8(32, 24);
    for (int space : {1, 2}) {
        float s[60] = {};
        std::vector<uint8_t> out(in.size(), 0);
        EXPECT_EQ(1, cpp_tm_balancer(space, s, in.data(), out.data(), Dim(32, 24, 8), Opt(1, 0)));
        int sum = 0;
        for (uint8_t v : out) sum += v;
        EXPECT_GT(sum, 0);
    }
}

}  // namespace
