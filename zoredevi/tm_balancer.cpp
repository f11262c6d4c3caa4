/*
 * Runs one tone-mapping pass over a caller's image: checks the arguments, turns settings into
 * renderer parameters, decodes the pixels to linear colour, converts them to XYZ, renders and
 * copies the result out. Passes are linked through the settings array: a pass in a mode other than
 * 1 writes its low and high output points there, and a mode 1 pass reads them. Mode 9 delivers
 * only those points and needs no output buffer. The return code is 1 for success, -1 for bad
 * arguments or general errors, -2 for an unsupported input depth and -4 for missing input or
 * memory.
 */
#include "zoredevi/zoredevi.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/record_fields.h"
#include "zoredevi/cBitmapBGR16.h"
#include "zoredevi/cBitmapBGR8.h"
#include "zoredevi/cBitmapXYZ32.h"
#include "zoredevi/cImageUtils.h"
#include "zoredevi/cTmRenderer.h"
#include "zoredevi/tm_balancer_detail.h"
#include "zoredevi/zr_internal.h"

using namespace ZoRedevi;

namespace {

const char *Text(const char *s) {
    // Passing a null pointer to a %s conversion is undefined behaviour, so a missing text is
    // replaced.
    return s ? s : "";
}

}  // namespace

namespace ZoRedevi {
namespace detail {

// Products and sums are formed in double precision from the float settings.
BalancerParams BalancerParamsFromSettings(const float *s, int passMode) {
    BalancerParams p{};
    const double s0 = s[balancer_setting::strength], s1 = s[balancer_setting::rangeScale],
                 s2 = s[balancer_setting::adaptation], s3 = s[balancer_setting::whiteClip],
                 s4 = s[balancer_setting::blackClip], s5 = s[balancer_setting::smoothing];
    // The two slopes do not meet at zero: 50 gives 60, 0 gives 47 and -10 gives 36.
    p.strength = static_cast<float>(s0 >= 0 ? 47.0 + 0.26 * s0 : 40.0 + 0.4 * s0);
    p.adaptation = static_cast<float>(0.04 * s2);
    p.contrastFollowsStrength = true;
    p.contrast = 20.0f;
    p.autoExposure = true;
    p.exposure = 0.0f;
    // A higher smoothing setting lowers the parameter: 10 gives 30, 0 gives 100, -10 gives 190.
    p.smoothing = static_cast<float>(s5 >= 0 ? 100.0 - 7.0 * s5 : 100.0 - 9.0 * s5);
    // This one also falls as its setting rises: 5 gives 30, -5 gives 110.
    p.rangeScale = static_cast<float>(s1 > 0 ? 60.0 - 6.0 * s1 : 60.0 - 10.0 * s1);
    p.baseBlur = 0.0f;
    p.wrapAround = s[balancer_setting::pano360] == 1.0f;
    p.auxFlag1 = s[balancer_setting::auxFlag] == 1.0f;
    p.auxFlag2 = false;
    p.whiteClip = static_cast<float>(0.05 * s3);
    p.blackClip = static_cast<float>(s4);
    p.mode = passMode;
    // Saved output points count only in mode 1, with a positive high point and a low point not
    // above it; otherwise both are passed as 0.
    const bool usePoints = passMode == 1 && s[balancer_setting::outputHigh] > 0.0f &&
                           s[balancer_setting::outputLow] <= s[balancer_setting::outputHigh];
    p.requestedLow = usePoints ? s[balancer_setting::outputLow] : 0.0f;
    p.requestedHigh = usePoints ? s[balancer_setting::outputHigh] : 0.0f;
    return p;
}

// Linear red, green and blue of every pixel into the float bitmap.
void BalancerFillLinear(const void *input, const dimParam &d, float gamma, cBitmapXYZ32 &bitmap) {
    const int w = d.width;
    if (d.bitsIn == 32) {
        float scale[256];
        scale[0] = 0.0f;
        // The three mantissa bytes share one exponent byte. 136 is the RGBE bias of 128 plus 8 for
        // dividing the mantissa by 256: mantissa 128 with exponent 129 gives 128 * 2^-7 = 1.
        // Exponent 0 means black.
        for (int e = 1; e < 256; ++e) scale[e] = std::ldexp(1.0f, e - 136);
        const unsigned char *rgbe = static_cast<const unsigned char *>(input);
        detail::ParallelRows(d.height, [&](int y) {
            const unsigned char *row = rgbe + 4 * static_cast<size_t>(w) * y;
            float *out = bitmap.Row(y);
            for (int x = 0; x < w; ++x) {
                // Each row is planar: w red bytes, then w green, w blue and w exponents, without
                // padding, so rowIn plays no part.
                const float f = scale[row[3 * static_cast<size_t>(w) + x]];
                out[3 * x] = row[x] * f;
                out[3 * x + 1] = row[static_cast<size_t>(w) + x] * f;
                out[3 * x + 2] = row[2 * static_cast<size_t>(w) + x] * f;
            }
        });
        return;
    }
    // Decoding by a power law; the step is 1/256 (1/65536), so white
    // decodes to (255/256)^gamma, a little below 1.
    const int entries = d.bitsIn == 8 ? 256 : 65536;
    std::vector<float> table(static_cast<size_t>(entries));
    for (int i = 0; i < entries; ++i) {
        const double v = std::pow(static_cast<double>(i) / entries, static_cast<double>(gamma));
        table[i] = static_cast<float>(v < 1.0 ? v : 1.0);
    }
    table[0] = 0.0f;
    const int spp = d.spp;
    const int first = d.bgr ? spp - 1 : 0, last = d.bgr ? 0 : spp - 1, mid = (spp - 1) / 2;
    const float *t = table.data();
    detail::ParallelRows(d.height, [&](int y) {
        float *out = bitmap.Row(y);
        if (d.bitsIn == 8) {
            const unsigned char *row = static_cast<const unsigned char *>(input) + static_cast<size_t>(d.rowIn) * y;
            for (int x = 0; x < w; ++x) {
                const unsigned char *p = row + static_cast<size_t>(spp) * x;
                out[3 * x] = t[p[first]];
                out[3 * x + 1] = t[p[mid]];
                out[3 * x + 2] = t[p[last]];
            }
        } else {
            // rowIn counts samples, not bytes, so the step must be taken on a uint16_t pointer.
            const uint16_t *row = static_cast<const uint16_t *>(input) + static_cast<size_t>(d.rowIn) * y;
            for (int x = 0; x < w; ++x) {
                const uint16_t *p = row + static_cast<size_t>(spp) * x;
                out[3 * x] = t[p[first]];
                out[3 * x + 1] = t[p[mid]];
                out[3 * x + 2] = t[p[last]];
            }
        }
    });
}

}  // namespace detail
}  // namespace ZoRedevi

namespace {

// The rendered bitmap (stored blue, green, red) into the caller's rows.
template <class T>
void CopyOut(cBitmapLDR &bitmap, void *output, const dimParam &d) {
    const int w = d.width, spp = d.spp;
    const size_t rowSamples = static_cast<size_t>(d.rowOut);
    const unsigned char *base = static_cast<const unsigned char *>(bitmap.GetBitmapArray());
    const int stride = bitmap.GetStride();
    if (d.bgr && spp == 3) {
        // The bitmap's own order: whole rows, at most the bitmap's row.
        const size_t bitmapRow = 3 * sizeof(T) * static_cast<size_t>(w);
        // rowOut counts samples too. No more than the bitmap's own pixels are copied, so padding
        // in the caller's rows is left untouched.
        const size_t rowBytes = std::min(rowSamples * sizeof(T), bitmapRow);
        unsigned char *out = static_cast<unsigned char *>(output);
        // One block copy needs both sides free of padding: at 5 pixels of 8 bits both rows must be
        // 15 bytes, and a bitmap stride of 16 takes the row loop.
        if (static_cast<size_t>(stride) <= bitmapRow && rowBytes == bitmapRow && rowSamples * sizeof(T) == bitmapRow) {
            std::memcpy(out, base, rowBytes * d.height);
            return;
        }
        detail::ParallelRows(d.height, [&](int y) {
            std::memcpy(out + rowSamples * sizeof(T) * y, base + static_cast<size_t>(stride) * y, rowBytes);
        });
        return;
    }
    // The source is blue first, so its index 2 is red. Samples past the third in a caller's pixel
    // keep what they held.
    const int i0 = d.bgr ? 0 : 2, i2 = d.bgr ? 2 : 0;
    detail::ParallelRows(d.height, [&](int y) {
        const T *src = reinterpret_cast<const T *>(base + static_cast<size_t>(stride) * y);
        T *dst = static_cast<T *>(output) + rowSamples * y;
        for (int x = 0; x < w; ++x) {
            dst[static_cast<size_t>(spp) * x] = src[3 * x + i0];
            dst[static_cast<size_t>(spp) * x + 1] = src[3 * x + 1];
            dst[static_cast<size_t>(spp) * x + 2] = src[3 * x + i2];
        }
    });
}

}  // namespace

int cpp_tm_balancer(int colorSpace, float *settings, const void *input, void *output, dimParam dim, optimParam optim) {
    const int passMode = optim.passMode;
    // What the engine cannot work on is refused before anything is made.
    if (!input) return -4;  // the caller's reduced copy could not be made
    if (!settings) return -1;
    if (!output && passMode != 9) return -1;
    if (colorSpace < 0 || colorSpace > 2) return -1;
    if (dim.bitsIn != 8 && dim.bitsIn != 16 && dim.bitsIn != 32) return -2;
    if (dim.width <= 0 || dim.height <= 0 || dim.spp < 3) return -1;
    // The product is formed in 64 bits, so a huge spp times width cannot overflow and slip past
    // the test. 32-bit input does not use rowIn and skips it.
    if (dim.bitsIn != 32 && static_cast<int64_t>(dim.rowIn) < static_cast<int64_t>(dim.spp) * dim.width) return -1;
    if (passMode != 9 && static_cast<int64_t>(dim.rowOut) < static_cast<int64_t>(dim.spp) * dim.width) return -1;

    try {
        const eColorSpaceID id = static_cast<eColorSpaceID>(colorSpace);
        std::unique_ptr<cColorSpace> space(cColorSpace::FromID(id));
        // The exponent matters only for 8- and 16-bit input; 32-bit input is already linear.
        const float gamma = colorSpace == 2 ? 1.8f : 2.2f;
        const detail::BalancerParams p = detail::BalancerParamsFromSettings(settings, passMode);

        std::unique_ptr<cBitmapXYZ32> linear(new cBitmapXYZ32(dim.width, dim.height));
        detail::BalancerFillLinear(input, dim, gamma, *linear);
        // The transform works in place, so it must come after the decoding and before the renderer
        // uses the bitmap.
        cImageUtils::ColorTransform(linear.get(), space->GetToPCSTransform());

        std::unique_ptr<cTmRenderer> renderer(new cTmRenderer());
        std::unique_ptr<cBitmapLDR> out;
        if (dim.bitsOut == 8)
            out.reset(new cBitmapBGR8(dim.width, dim.height, id));
        else if (dim.bitsOut == 16)
            out.reset(new cBitmapBGR16(dim.width, dim.height, id));
        // The renderer gets plain pointers; both bitmaps stay owned here and must live until
        // Render and the copy are done.
        renderer->SetInput(linear.get());
        renderer->SetNbProc(optim.threads);
        if (out) renderer->SetOutput(out.get());
        renderer->SetToneMappingParams(p.strength, p.adaptation, p.contrastFollowsStrength, p.contrast, p.autoExposure,
                                       p.exposure, p.smoothing, p.rangeScale, p.baseBlur, p.wrapAround, p.auxFlag1,
                                       p.auxFlag2, p.whiteClip, p.blackClip, p.mode, p.requestedLow, p.requestedHigh);
        renderer->Render();

        // Mode 1 takes these points as input, so it leaves them alone; every other mode stores its
        // result for a later mode 1 pass.
        if (passMode != 1) {
            float low = 0.0f, high = 0.0f;
            renderer->GetRequestedStats(&low, &high);
            settings[balancer_setting::outputLow] = low;
            settings[balancer_setting::outputHigh] = high;
        }
        if (passMode != 9) {
            if (dim.bitsOut == 8)
                CopyOut<uint8_t>(*out, output, dim);
            else
                CopyOut<uint16_t>(*out, output, dim);
        }
        return 1;
    } catch (const std::bad_alloc &) {
        // Handlers are tried in order, so the two memory cases report -4 before the general
        // handlers can turn them into -1.
        return -4;
    } catch (const cOutOfMemoryException &) {
        return -4;
    } catch (const cException &e) {
        std::fprintf(stderr,
                     "Unexpected error with cpp_tm_balancer: Message=%s  Type=%s  Description=%s  Function=%s  "
                     "File=%s  Line=%d  Timestamp=%s\n",
                     Text(e.GetMessage()), Text(e.GetType()), Text(e.GetDescription()), Text(e.GetFuncSig()),
                     Text(e.GetFile()), e.GetLine(), Text(e.GetTimeStamp()));
        return -1;
    } catch (...) {
        // Whatever else is thrown also ends here, so the caller learns of failures by return code
        // alone.
        return -1;
    }
}
