// The tone-mapping renderer: extents, statistics, stage flags and results.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "zoredevi/cBitmapBGR16.h"
#include "zoredevi/cBitmapBGR8.h"
#include "zoredevi/cBitmapXYZ32.h"
#include "zoredevi/cColorSpace.h"
#include "zoredevi/cException.h"
#include "zoredevi/cHermiteSpline.h"
#include "zoredevi/cHueCurves.h"
#include "zoredevi/cImageUtils.h"
#include "zoredevi/cMatrix.h"
#include "zoredevi/cTmRenderer.h"
#include "zoredevi/cYHMVColorSpace.h"

using namespace ZoRedevi;

namespace {

// A float image in the PCS: grey levels over several decades with a
// coloured band.
std::unique_ptr<cBitmapXYZ32> Scene(int w, int h) {
    // Columns run from 0.01 at the left edge to just under 10 at the right, three decades, and a
    // sine over the rows moves each level by up to 20 percent. The caller owns the returned
    // bitmap.
    std::unique_ptr<cBitmapXYZ32> b(new cBitmapXYZ32(w, h));
    cColorSpace_sRGB srgb;
    const cMatrix33 m = srgb.GetToPCSTransform();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // At x = w / 2 the exponent is 1.5 - 2 = -0.5, so the level is about 0.32 before the
            // row ripple. The level stays above zero everywhere, so its logarithm is finite.
            const float lum = std::pow(10.0f, 3.0f * x / w - 2.0f) * (1.0f + 0.2f * std::sin(0.5f * y));
            // The top third is the coloured band: red drops to 0.3 and blue rises to 1.2 of the
            // level while green keeps it. The rows below are neutral.
            const float r = y < h / 3 ? lum * 0.3f : lum, g = lum, bl = y < h / 3 ? lum * 1.2f : lum;
            float *p = b->Row(y) + 3 * x;
            // The renderer takes its input in the profile connection space, so the linear sRGB
            // triple goes through the matrix before it is stored.
            m.Apply(r, g, bl, p[0], p[1], p[2]);
        }
    return b;
}

// Sets a plain parameter set in which the tests vary strength, adaptation and mode. The fixed
// numbers are those that all-zero settings produce in the ParametersFromSettings test, so the
// renderer is exercised here at the same point as through the entry function.
void Configure(cTmRenderer &r, float strength = 47.0f, float adaptation = 0.0f, int mode = 0) {
    r.SetToneMappingParams(strength, adaptation, true, 20.0f, true, 0.0f, 100.0f, 60.0f, 0.0f, false, false, false,
                           0.0f, 0.0f, mode, 0.0f, 0.0f);
}

// The filter sizes can be read without a Render call and with no output image set. The input must
// be set, because the spatial size depends on the image dimensions as well as on the smoothing
// value.
TEST(TmRenderer, FilterExtents) {
    const struct {
        int w, h;
        float smoothing, rangeScale, sigmaS, sigmaR;
    } cases[] = {
        {4000, 3000, 100.0f, 60.0f, 100.0f, 0.32f},
        {3000, 4000, 10.0f, 0.0f, 40.0f, 0.2f},
        {1000, 10, -2000.0f, -1000.0f, 1.0f, 0.01f},  // clamped: a pixel, a hundredth
    };
    // The range size agrees with 0.2 + 0.002 times the range scale: 60 gives 0.32 and 0 gives 0.2.
    // A scale of -1000 would give -1.8, which the lower limit of 0.01 replaces.
    for (const auto &c : cases) {
        cBitmapXYZ32 in(c.w, c.h);
        cTmRenderer r;
        r.SetInput(&in);
        r.SetToneMappingParams(47, 0, true, 20, true, 0, c.smoothing, c.rangeScale, 0, false, false, false, 0, 0, 0, 0,
                               0);
        float s = 0, g = 0;
        r.GetFilterExtents(&s, &g);
        // The spatial tolerance is relative, since the expected sizes reach from 1 to 100 pixels,
        // while the range sizes are all small enough for one absolute tolerance.
        EXPECT_NEAR(c.sigmaS, s, 1e-3f * c.sigmaS);
        EXPECT_NEAR(c.sigmaR, g, 1e-6f);
    }
}

// Checks two things on one render: how a pixel of zero luminance enters the logarithm, and what
// the two tone tables hold at their ends.
TEST(TmRenderer, BlackPixelLogLuminanceAndToneTables) {
    std::unique_ptr<cBitmapXYZ32> in = Scene(64, 32);
    // Blackens the pixel in column 7 of row 5. The log plane has one value per pixel, row after
    // row, so this pixel is found again at 5 * 64 + 7 = 327.
    for (int k = 0; k < 3; ++k) in->Row(5)[3 * 7 + k] = 0.0f;
    cBitmapBGR8 out(64, 32, eColorSpace_sRGB);
    cTmRenderer r;
    r.SetInput(in.get());
    r.SetOutput(&out);
    Configure(r);
    r.Render();
    // A logarithm of zero would be minus infinity and would spoil the layer ranges. The pixel gets
    // the logarithm of 2 to the power -128 instead: -128 * 0.30103 = -38.53.
    EXPECT_NEAR(-38.53f, r.GetLogLuminance()[5 * 64 + 7], 0.01f);
    EXPECT_FLOAT_EQ(std::log10(0x1p-128f), r.GetLogLuminance()[5 * 64 + 7]);
    // Strength 47: k = 0.53, and with adaptation 0 the tables are plain
    // powers of ten over the layer ranges.
    const float *base = r.GetBaseTable(), *detail = r.GetDetailTable();
    // The extremes start far outside the data so that the first value replaces both. They are the
    // limits the tables were built over, entry 0 standing for the minimum and entry 65535 for the
    // maximum.
    float minB = 1e30f, maxB = -1e30f;
    for (int i = 0; i < 64 * 32; ++i) {
        minB = std::fmin(minB, r.GetBase()[i]);
        maxB = std::fmax(maxB, r.GetBase()[i]);
    }
    // The factor 0.53 is 1 - 47 / 100, so strength compresses the base layer. The tolerance scales
    // with the expected value, because a power of ten of a strongly negative logarithm can be far
    // smaller than any fixed tolerance.
    EXPECT_NEAR(std::pow(10.0, 0.53 * minB), base[0], 1e-5 * std::pow(10.0, 0.53 * minB));
    EXPECT_NEAR(std::pow(10.0, 0.53 * maxB), base[65535], 1e-5 * std::pow(10.0, 0.53 * maxB));
    float minD = 1e30f;
    for (int i = 0; i < 64 * 32; ++i) minD = std::fmin(minD, r.GetDetail()[i]);
    // The detail exponent carries no factor: detail contrast passes through uncompressed while the
    // base is reduced.
    EXPECT_NEAR(std::pow(10.0, minD), detail[0], 1e-5 * std::pow(10.0, minD));
}

// A flat image has no range to stretch, which would otherwise mean dividing by zero. The render
// must then fall back to the points 0 and 1 and a factor of 1.
TEST(TmRenderer, UniformImageKeepsTheDefaultPointsAndANeutralExposure) {
    cBitmapXYZ32 in(32, 16);
    cImageUtils::Fill(&in, 0.2f, 0.2f, 0.2f);
    cBitmapBGR8 out(32, 16, eColorSpace_sRGB);
    cTmRenderer r;
    r.SetInput(&in);
    r.SetOutput(&out);
    Configure(r);
    r.Render();
    // Starting at -1, a value neither point may end with, shows that the call really wrote both.
    float lo = -1, hi = -1;
    r.GetOutputPoints(&lo, &hi);
    EXPECT_EQ(0.0f, lo);
    EXPECT_EQ(1.0f, hi);
    EXPECT_EQ(1.0f, r.GetExposureFactor());
    // Compares each row with the first one, 96 bytes being 32 pixels of three channels. Rows are
    // reached through the stride because it may be larger than 96.
    for (int y = 0; y < 16; ++y)
        for (int i = 0; i < 96; ++i) ASSERT_EQ(out.GetBGR8()[i], out.GetBGR8()[y * out.GetStride() + i]);
}

// Renders one scene twice, without clipping and with 2 percent at each end, and compares the
// measured low and high points with each other instead of with fixed numbers.
TEST(TmRenderer, OutputPointsFollowTheClipSettings) {
    std::unique_ptr<cBitmapXYZ32> in = Scene(80, 40);
    cBitmapBGR8 out(80, 40, eColorSpace_sRGB);
    const struct {
        float white, black;
    } clips[] = {{0.0f, 0.0f}, {2.0f, 2.0f}};
    // The first index is the clip case, the second is 0 for the low point and 1 for the high
    // point.
    float measured[2][2];
    for (int i = 0; i < 2; ++i) {
        // A new renderer for each case means that no stage result of the first render can be
        // reused in the second.
        cTmRenderer r;
        r.SetInput(in.get());
        r.SetOutput(&out);
        r.SetToneMappingParams(47, 0, true, 20, true, 0, 100, 60, 0, false, false, false, clips[i].white,
                               clips[i].black, 0, 0, 0);
        r.Render();
        r.GetRequestedStats(&measured[i][0], &measured[i][1]);
    }
    EXPECT_LT(measured[0][0], measured[1][0]);  // black clip raises the low point
    EXPECT_GT(measured[0][1], measured[1][1]);  // white clip lowers the high point
    // Clipping moves the two points towards each other, so this checks that they have not met or
    // crossed.
    EXPECT_LT(measured[1][0], measured[1][1]);
}

// The clip settings are shares of the image: WhiteClip percent of the pixels
// come out white and BlackClip percent black. Grey pixels of distinct
// luminances, spread evenly enough that a histogram bin holds a pixel or
// so, rendered in 16 bits with a straight contrast curve, so that only the
// clipped pixels reach the ends (an S-curve's flat ends would round a few
// more onto them).
TEST(TmRenderer, ClipSettingsAreTheSharesOfPixelsAtWhiteAndAtBlack) {
    // With 20000 pixels one percent is 200 pixels, and the smallest share used, 0.017 percent, is
    // 3.4 pixels.
    const int w = 200, h = 100, n = w * h;
    cColorSpace_sRGB srgb;
    const cMatrix33 m = srgb.GetToPCSTransform();
    const struct {
        const char *scene;
        float strength;
        float white, black;  // percent of the pixels
    } cases[] = {
            // Luminances evenly spread over 0.01..1 in shuffled places, the
            // tone curve left as it is.
            {"even", 0.0f, 5.0f, 1.25f},
            {"even", 0.0f, 0.5f, 3.0f},
            {"even", 0.0f, 0.085f, 0.017f},
            // Luminances over four decades along a ramp, the range fully
            // compressed as Balancer does.
            {"ramp", 100.0f, 5.0f, 2.0f},
            {"ramp", 100.0f, 1.0f, 0.5f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.scene) + ", strength " + std::to_string(c.strength) + ", white " +
                     std::to_string(c.white) + " %, black " + std::to_string(c.black) + " %");
        const bool even = std::string(c.scene) == "even";
        cBitmapXYZ32 in(w, h);
        for (int i = 0; i < n; ++i) {
            // 7919 is prime to n: i -> 7919 i mod n visits every place once.
            const int at = even ? static_cast<int>((7919LL * i) % n) : i;
            // The even scene rises in equal steps of about 0.00005, so its shares are equal parts
            // of the luminance range too. The ramp rises in equal ratios from 0.0001 to 1, so its
            // shares are equal parts of the logarithmic range.
            const float lum = even ? 0.01f + 0.99f * i / (n - 1) : std::pow(10.0f, 4.0f * i / (n - 1) - 4.0f);
            float *p = in.Row(at / w) + 3 * (at % w);
            // Equal red, green and blue keep each pixel neutral, so its three channels reach white
            // or black together.
            m.Apply(lum, lum, lum, p[0], p[1], p[2]);
        }
        cBitmapBGR16 out(w, h, eColorSpace_sRGB);
        cTmRenderer r;
        r.SetInput(&in);
        r.SetOutput(&out);
        r.SetToneMappingParams(c.strength, 0, false, 0, true, 0, 100, 60, 0, false, false, false, c.white, c.black, 0,
                               0, 0);
        r.Render();
        // White is what the encoding table gives at full scale: its entries
        // are truncated, so 65534 for sRGB.
        std::vector<unsigned short> px;
        for (int y = 0; y < h; ++y) {
            // The stride counts bytes, so the image pointer is turned into a byte pointer before
            // the row offset is added and turned back afterwards. Copying 3 * w samples leaves row
            // padding out of the count.
            const auto *row = reinterpret_cast<const unsigned short *>(
                    reinterpret_cast<const unsigned char *>(out.GetImageData()) +
                    static_cast<size_t>(y) * out.GetStride());
            px.insert(px.end(), row, row + 3 * w);
        }
        const unsigned short top = 65534;
        int white = 0, black = 0;
        for (size_t i = 0; i < px.size(); i += 3) {
            // A sample above the expected full-scale value would not be counted as white, so it
            // ends the test here instead of showing up as a wrong share.
            ASSERT_LE(std::max({px[i], px[i + 1], px[i + 2]}), top);
            // A pixel counts when all three channels sit at the end value. A single clipped
            // channel does not make it white or black.
            white += px[i] == top && px[i + 1] == top && px[i + 2] == top;
            black += px[i] == 0 && px[i + 1] == 0 && px[i + 2] == 0;
        }
        // The tolerance is two pixels, not a percentage: 5 percent white accepts 998 to 1002
        // pixels, and 0.017 percent black, 3.4 pixels, accepts 2 to 5.
        EXPECT_NEAR(0.01 * c.white * n, white, 2.0);
        EXPECT_NEAR(0.01 * c.black * n, black, 2.0);
    }
}

// Follows one renderer through refused, cancelled and complete renders and then through a change
// of curves, so each step relies on the state left by the one before.
TEST(TmRenderer, StageFlagsAndPreconditions) {
    std::unique_ptr<cBitmapXYZ32> in = Scene(16, 8);
    cTmRenderer r;
    r.SetInput(in.get());
    Configure(r);
    try {
        r.Render();
        FAIL();
    } catch (const cInvalidOperationException &e) {
        EXPECT_STREQ("Output image is not set.", e.GetMessage());
    }
    // A refused render has done no work, so all four stages must still be pending.
    EXPECT_TRUE(r.IsPreparationNeeded() && r.IsPhase1Needed() && r.IsPhase2Needed() && r.IsFinalRenderingNeeded());
    // The width matches and the height is one row too large, so the height check is the one that
    // answers. SetOutput accepts the bitmap; the comparison with the input happens in Render.
    cBitmapBGR8 wrong(16, 9, eColorSpace_sRGB);
    r.SetOutput(&wrong);
    try {
        r.Render();
        FAIL();
    } catch (const cInvalidOperationException &e) {
        EXPECT_STREQ("The input and output images do not have the same height.", e.GetMessage());
    }
    // A null output is refused at once by the setter, whereas a missing one is noticed in Render.
    EXPECT_THROW(r.SetOutput(nullptr), cArgumentNullException);
    cBitmapBGR8 out(16, 8, eColorSpace_sRGB);
    r.SetOutput(&out);

    // A cancel request stops in the preparation stage; nothing is lost.
    bool request = true, cancelled = false;
    // The request is already set when the call starts, so the render gives up at its first
    // opportunity and reports this through the second flag instead of an exception.
    r.Render(&request, &cancelled);
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(r.IsPreparationNeeded() && r.IsFinalRenderingNeeded());
    // The same renderer runs again with nothing set anew, and this time it must clear all four
    // flags.
    r.Render();
    EXPECT_FALSE(r.IsPreparationNeeded() || r.IsPhase1Needed() || r.IsPhase2Needed() || r.IsFinalRenderingNeeded());

    // Equal hue curves change nothing; a different one re-runs the last stage.
    cHermiteSpline flat;
    // A curve constant at 0.5 is the neutral one. A renderer that was never given curves must
    // treat it as no change.
    flat.SetInterpolationMode(eSplineFlatTangents);
    flat.MovePoint(0, 0.0f, 0.5f);
    flat.MovePoint(1, 1.0f, 0.5f);
    r.SetHueCurves(&flat, &flat, &flat);
    EXPECT_FALSE(r.IsFinalRenderingNeeded());
    // Copies the neutral curve and raises its end point, so the second curve is the one difference
    // between the two calls.
    cHermiteSpline moreSaturation(flat);
    moreSaturation.MovePoint(1, 1.0f, 0.6f);
    r.SetHueCurves(&flat, &moreSaturation, &flat);
    EXPECT_TRUE(r.IsFinalRenderingNeeded());
    // Hue curves enter after the tone statistics, so the results of the phases stay valid and need
    // no new run.
    EXPECT_FALSE(r.IsPhase2Needed());
    try {
        // Two of the three curves are null here, and the exception names pHSCurve.
        r.SetHueCurves(&flat, nullptr, nullptr);
        FAIL();
    } catch (const cArgumentNullException &e) {
        EXPECT_STREQ("Argument pHSCurve is null.", e.GetMessage());
    }
}

// Mode 9 measures the output points but writes no pixels.
TEST(TmRenderer, StatisticsOnlyModeStopsAfterThePhases) {
    std::unique_ptr<cBitmapXYZ32> in = Scene(40, 20);
    cBitmapBGR8 out(40, 20, eColorSpace_sRGB);
    // The fill value lets the test see whether the render touched the bitmap.
    cImageUtils::Fill(&out, static_cast<unsigned char>(77));
    cTmRenderer r;
    r.SetInput(in.get());
    r.SetOutput(&out);
    Configure(r, 47.0f, 0.0f, 9);
    // In this mode the final stage is not pending even before the first render.
    EXPECT_FALSE(r.IsFinalRenderingNeeded());
    r.Render();
    EXPECT_EQ(77, out.GetBGR8()[0]);
    float lo = 0, hi = 0;
    r.GetRequestedStats(&lo, &hi);
    // Both variables start at 0, so the two comparisons also prove that the points were measured
    // and stored.
    EXPECT_GT(hi, lo);
    EXPECT_GT(lo, 0.0f);
}

// The result must not depend on how the work is divided. Neither 123 columns nor 77 rows divide
// evenly by 5 or 8, so the shares of the workers are unequal.
TEST(TmRenderer, WorkerCountsGiveTheSameImage) {
    std::unique_ptr<cBitmapXYZ32> in = Scene(123, 77);
    std::vector<std::vector<unsigned char>> images;
    for (int workers : {1, 5, 8}) {
        cBitmapBGR16 out(123, 77, eColorSpace_sRGB);
        cTmRenderer r;
        r.SetNbProc(workers);
        r.SetInput(in.get());
        r.SetOutput(&out);
        // Adaptation is 2 here and 0 in the other tests of this group, so the adapting path takes
        // part in the comparison.
        Configure(r, 60.0f, 2.0f);
        r.Render();
        std::vector<unsigned char> bytes;
        for (int y = 0; y < 77; ++y) {
            const unsigned char *row = reinterpret_cast<unsigned char *>(out.GetImageData()) + y * out.GetStride();
            // A row holds 123 pixels of three 16-bit samples, 738 bytes. Padding after them is
            // left out, since its content is not part of the image.
            bytes.insert(bytes.end(), row, row + 6 * 123);
        }
        images.push_back(bytes);
    }
    // The comparison is exact to the byte: sums gathered in a different order could change the
    // last bit of a float and, through a table index, a sample.
    EXPECT_EQ(images[0], images[1]);
    EXPECT_EQ(images[0], images[2]);
}

// Every pixel's mapped luminance reads the tone tables at the fraction of
// the layer range times 65535; the layer extremes read the two end entries.
TEST(TmRenderer, MappedLuminanceReadsTheToneTablesAtTheirEnds) {
    const struct {
        int w, h;
        float strength;
    } cases[] = {{64, 32, 47.0f}, {123, 77, 60.0f}, {40, 20, 73.0f}, {97, 61, 52.0f}, {200, 9, 47.0f}};
    for (const auto &c : cases) {
        std::unique_ptr<cBitmapXYZ32> in = Scene(c.w, c.h);
        cBitmapBGR8 out(c.w, c.h, eColorSpace_sRGB);
        cTmRenderer r;
        r.SetInput(in.get());
        r.SetOutput(&out);
        // Mode 9 skips the final stage, so the working image can be read just as the phases left
        // it.
        Configure(r, c.strength, 0.0f, 9);
        r.Render();
        const int n = c.w * c.h;
        const float *base = r.GetBase(), *detail = r.GetDetail();
        // The limits are found in float, like the layer values. The final comparison is exact, and
        // limits of another precision could shift an index by one.
        float minB = base[0], maxB = base[0], minD = detail[0], maxD = detail[0];
        for (int i = 1; i < n; ++i) {
            minB = std::fmin(minB, base[i]);
            maxB = std::fmax(maxB, base[i]);
            minD = std::fmin(minD, detail[i]);
            maxD = std::fmax(maxD, detail[i]);
        }
        const float rangeB = maxB - minB, rangeD = maxD - minD;
        // Both ranges are divisors below, so the test stops if a layer is flat.
        ASSERT_GT(rangeB, 0.0f);
        ASSERT_GT(rangeD, 0.0f);
        int wrong = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const int i = y * c.w + x;
                // The order of operations matters: divide, then multiply, then truncate. The
                // maximum gives exactly 1 and so index 65535, the minimum gives 0, and a fraction
                // of 0.5 gives 32767.5 and index 32767.
                const int bi = static_cast<int>((base[i] - minB) / rangeB * 65535.0f);
                const int di = static_cast<int>((detail[i] - minD) / rangeD * 65535.0f);
                // The layers are logarithms, so multiplying the two table values is the same as
                // adding the layers before raising ten to their sum.
                const float expected = r.GetDetailTable()[di] * r.GetBaseTable()[bi];
                const uint16_t *rec = r.GetWorkingImage()->GetScanline(y) + cYHMVColorSpace::kYHMVPlanes * x;
                // Mismatches are counted and reported once for each image size, which keeps one
                // wrong index rule from printing thousands of failures.
                if (cYHMVColorSpace::GetFloat(rec) != expected) ++wrong;
            }
        EXPECT_EQ(0, wrong) << c.w << " x " << c.h << ", strength " << c.strength;
    }
}

}  // namespace
