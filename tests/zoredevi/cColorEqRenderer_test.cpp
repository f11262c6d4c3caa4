// Re-colouring by hue: neutral curves, stage flags, depths and checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

#include "zoredevi/cBitmapBGR.h"
#include "zoredevi/cBitmapBGR16.h"
#include "zoredevi/cBitmapBGR8.h"
#include "zoredevi/cBitmapU16T.h"
#include "zoredevi/cBitmapXYZ32.h"
#include "zoredevi/cColorEqRenderer.h"
#include "zoredevi/cException.h"
#include "zoredevi/cHermiteSpline.h"
#include "zoredevi/cHueCurves.h"
#include "zoredevi/cImageUtils.h"

using namespace ZoRedevi;

namespace {

// A colourful 8-bit sRGB image.
std::unique_ptr<cBitmapBGR8> Colourful(int w, int h) {
    // The caller owns the image. Blue and green are ramps that stay below 220 and 210 and so never
    // overflow a byte, while red wraps at 256 and jumps between neighbours, which spreads the
    // pixels over many hues.
    std::unique_ptr<cBitmapBGR8> b(new cBitmapBGR8(w, h, eColorSpace_sRGB));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char *p = b->GetBGR8() + y * b->fStride + 3 * x;
            p[0] = static_cast<unsigned char>(20 + 200 * x / w);
            p[1] = static_cast<unsigned char>(30 + 180 * y / h);
            p[2] = static_cast<unsigned char>((x * 37 + y * 11) % 256);
        }
    return b;
}

cHermiteSpline FlatCurve(float level) {
    // The curve is moved, not built: both calls rely on a new spline already holding points 0 and
    // 1. With equal levels and flat tangents it is constant over the whole hue range.
    cHermiteSpline c;
    c.SetInterpolationMode(eSplineFlatTangents);
    c.MovePoint(0, 0.0f, level);
    c.MovePoint(1, 1.0f, level);
    return c;
}

TEST(ColorEqRenderer, NeutralCurvesConvertOnly) {
    std::unique_ptr<cBitmapBGR8> in = Colourful(24, 16);
    // Same space: the output equals the input within the 16-bit steps.
    cBitmapBGR8 same(24, 16, eColorSpace_sRGB);
    // SetHueCurves is not called, so this also checks that a new renderer starts with neutral
    // curves.
    cColorEqRenderer r;
    r.SetInput(in.get());
    r.SetOutput(&same);
    r.Render();
    EXPECT_LE(cImageUtils::MaxDiff(in.get(), &same), 1);

    // Into a 16-bit Adobe RGB output: the input converted through PCS.
    cBitmapBGR16 adobe(24, 16, eColorSpace_AdobeRGB98);
    // A new output touches only the final stage. The prepared working image depends on the input
    // and is kept, even though the depth and colour space of the output change.
    r.SetOutput(&adobe);
    EXPECT_FALSE(r.IsPreparationNeeded());
    EXPECT_TRUE(r.IsFinalRenderingNeeded());
    r.Render();
    // The reference takes the same route without the renderer: input to PCS floats, then floats to
    // Adobe RGB.
    cBitmapXYZ32 pcs(24, 16);
    in->ToXYZ32(&pcs);
    cBitmapBGR16 expected(24, 16, eColorSpace_AdobeRGB98);
    expected.FromXYZ32(&pcs);
    EXPECT_LE(cImageUtils::MaxDiff(&adobe, &expected), 64);  // a few 16-bit steps after the transfers
    double d0, d1, d2;
    cImageUtils::Diff(&adobe, &expected, d0, d1, d2);
    // The three channel totals are divided by 1152 samples (24 * 16 pixels, 3 channels). Single
    // samples may be off by up to 64, but the average must stay below 4, which catches a small
    // shift of the whole image.
    EXPECT_LT((d0 + d1 + d2) / (3.0 * 24 * 16), 4.0);
}

TEST(ColorEqRenderer, CurvesRerunOnlyTheFinalStage) {
    std::unique_ptr<cBitmapBGR8> in = Colourful(16, 8);
    cBitmapBGR8 out(16, 8, eColorSpace_sRGB);
    cColorEqRenderer r;
    r.SetInput(in.get());
    r.SetOutput(&out);
    r.Render();
    // Kept only to compare addresses later. The renderer still owns the image.
    const cBitmapU16T *working = r.GetWorkingImage();
    const cHermiteSpline neutral = FlatCurve(0.5f);
    const cHermiteSpline desaturate = FlatCurve(0.0f);
    // Level 0.5 equals the starting curves. The comparison is by content, since these are new
    // spline objects, and an unchanged curve must not trigger a render.
    r.SetHueCurves(&neutral, &neutral, &neutral);  // nothing changed
    EXPECT_FALSE(r.IsFinalRenderingNeeded());
    r.SetHueCurves(&neutral, &desaturate, &neutral);
    EXPECT_TRUE(r.IsFinalRenderingNeeded());
    EXPECT_FALSE(r.IsPreparationNeeded());
    r.Render();
    EXPECT_EQ(working, r.GetWorkingImage());  // the preparation did not run again
    // Saturation curve at 0: every pixel grey.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            const unsigned char *p = out.GetBGR8() + y * out.fStride + 3 * x;
            EXPECT_LE(std::abs(p[0] - p[1]), 1) << x << "," << y;
            EXPECT_LE(std::abs(p[2] - p[1]), 1) << x << "," << y;
        }

    // A cancel before the preparation leaves both stages pending.
    r.SetInput(in.get());
    // The request is already set when Render starts. Cancelling is reported through the second
    // flag and not by an exception, and the stage flags stay set so that a later Render does the
    // whole work. Setting the input again, even the same image, is what made the preparation
    // pending.
    bool request = true, cancelled = false;
    r.Render(&request, &cancelled);
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(r.IsPreparationNeeded());
    EXPECT_TRUE(r.IsFinalRenderingNeeded());
}

TEST(ColorEqRenderer, Preconditions) {
    cColorEqRenderer r;
    std::unique_ptr<cBitmapBGR8> in = Colourful(4, 4);
    // Each output differs from the 4x4 input in one dimension only, so each size check is reached
    // on its own.
    cBitmapBGR16 wide(5, 4, eColorSpace_sRGB), tall(4, 5, eColorSpace_sRGB);
    const cHermiteSpline c = FlatCurve(0.5f);
    // The cases share one renderer and depend on their order: the input set in the fifth case is
    // still there when the wide and tall outputs are tried. Moving a case changes which check
    // fails first.
    const struct {
        const char *message;
        // These lambdas capture local variables, so a plain function pointer would not hold them.
        std::function<void()> call;
    } cases[] = {
        {"Argument pInput is null.", [&] { r.SetInput(nullptr); }},
        {"Argument pOutput is null.", [&] { r.SetOutput(nullptr); }},
        {"Argument pHSCurve is null.", [&] { r.SetHueCurves(&c, nullptr, nullptr); }},
        {"Input image is not set.", [&] { r.Render(); }},
        {"Output image is not set.",
         [&] {
             r.SetInput(in.get());
             r.Render();
         }},
        {"The input and output images do not have the same width.",
         [&] {
             r.SetOutput(&wide);
             r.Render();
         }},
        {"The input and output images do not have the same height.",
         [&] {
             r.SetOutput(&tall);
             r.Render();
         }},
    };
    for (const auto &k : cases) {
        try {
            k.call();
            ADD_FAILURE() << k.message;
        } catch (const cException &e) {
            EXPECT_STREQ(k.message, e.GetMessage());
            EXPECT_STREQ("cColorEqRenderer", e.GetFile());
        }
    }
}

}  // namespace
