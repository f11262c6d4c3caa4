// Preview helpers on a 12-megapixel HDR image: the auto-exposed viewport of
// the whole image, the exposure preview, a 1024-pixel mirror ball remapped in
// each mode, the zoomed HDR display bitmap, the 8-bit view with its tabulated
// curve, and the range-limited smoothing of a 2-megapixel image. All are
// single-threaded. Reports megapixels per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "hdrmerge/hdrmerge.h"
#include "hdrmerge/hdrmerge_library.h"
#include "imageio/imageio.h"
#include "imageio/imageio_library.h"
#include "imageio/radiance.h"

namespace {

// Times the preview functions one by one on a synthetic HDR image. image() builds the large image
// once and shares it between the cases, while the mirror ball and the smoothing case make their
// own smaller input. Each case allocates its output before the loop, calls one library function
// per iteration and passes the pixel count of a single iteration to setRate().
constexpr int kWidth = 4000, kHeight = 3000;

// Planar RGBE rows of a scene spanning about twelve stops.
std::vector<unsigned char> hdrImage(int w, int h) {
    std::vector<unsigned char> img(4 * static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        // Each row holds four planes of w bytes one after the other, so a row is 4 * w bytes and
        // pixel x has its bytes at x, w + x, 2w + x and 3w + x.
        unsigned char *row = img.data() + 4 * static_cast<size_t>(w) * y;
        for (int x = 0; x < w; ++x) {
            // The exponent runs from -8 to +4 across the width, shifted by up to one stop by the
            // row's sine.
            const float v = std::exp2(-8.0f + 12.0f * x / w + std::sin(y * 0.01f));
            unsigned char m[4];
            // Encodes into four adjacent bytes first; the loop below spreads them over the planes.
            rgbe_encode(v, 0.7f * v, 0.4f * v, &m[0], &m[1], &m[2], &m[3]);
            for (int p = 0; p < 4; ++p) row[p * w + x] = m[p];
        }
    }
    return img;
}

const std::vector<unsigned char> &image() {
    static const std::vector<unsigned char> img = hdrImage(kWidth, kHeight);
    return img;
}

std::vector<float> fileTable() {
    std::vector<float> t(256);
    exp_lut_old(t.data());
    return t;
}

void setRate(benchmark::State &state, double pixels) {
    // This kind of counter is multiplied by the iteration count by the benchmark library, so
    // pixels must be those of one iteration. 12 megapixels in 10 ms give 1200 MP/s.
    state.counters["MP/s"] = benchmark::Counter(pixels * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_HdrDisplay(benchmark::State &state) {
    const auto &img = image();
    std::vector<unsigned char> out(3 * static_cast<size_t>(kWidth) * kHeight);
    for (auto _ : state) {
        // Made anew for each call, so its cost is part of this timing; the other cases that use
        // the table build it once before the loop.
        std::vector<float> t = fileTable();
        hdr_display(kWidth, kHeight, 32, kWidth / 2, kHeight / 2, kWidth, kHeight, t.data(), img.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    setRate(state, double(kWidth) * kHeight);
}
BENCHMARK(BM_HdrDisplay)->Unit(benchmark::kMillisecond);

void BM_RgbeRep(benchmark::State &state) {
    const auto &img = image();
    std::vector<unsigned char> out(3 * static_cast<size_t>(kWidth) * kHeight);
    for (auto _ : state) {
        rgbe_rep(kWidth, kHeight, 3 * kWidth, img.data(), out.data(), 64.0f);
        benchmark::DoNotOptimize(out.data());
    }
    setRate(state, double(kWidth) * kHeight);
}
BENCHMARK(BM_RgbeRep)->Unit(benchmark::kMillisecond);

void BM_RemapHdr(benchmark::State &state) {
    const int w = 1024;
    // Static because the function is entered again for each mode; the ball is then built only
    // once.
    static const std::vector<unsigned char> ball = hdrImage(w, w);
    // The panorama is twice as wide as the ball, 2048 x 1024 pixels at 4 bytes each. The rate
    // below counts these output pixels, not those of the ball.
    std::vector<unsigned char> pano(4 * 2 * static_cast<size_t>(w) * w);
    for (auto _ : state) {
        remap_hdr(static_cast<int>(state.range(0)), w, w, ball.data(), pano.data());
        benchmark::DoNotOptimize(pano.data());
    }
    setRate(state, 2.0 * w * w);
}
BENCHMARK(BM_RemapHdr)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_ScaledHdrBitmap(benchmark::State &state) {
    const auto &img = image();
    const std::vector<float> t = fileTable();
    // A 256 x 256 table of a * f / 255 rounded down, indexed by a * 256 + f. For a = 200 and f =
    // 100 it holds 20000 / 255 = 78.
    std::vector<unsigned char> product(65536);
    for (int a = 0; a < 256; ++a)
        for (int f = 0; f < 256; ++f) product[a * 256 + f] = static_cast<unsigned char>(a * f / 255);
    const int vw = 1920, vh = 1080;
    std::vector<unsigned char> bm(3 * static_cast<size_t>(vw) * vh);
    for (auto _ : state) {
        copyScaledBitmapFromBufferHdr(vw, vh, kWidth, kHeight, 100, 100, 0.45f, 64.0f, 3 * vw, bm.data(), img.data(),
                                      t.data(), product.data());
        benchmark::DoNotOptimize(bm.data());
    }
    // Counts the pixels of the 1920 x 1080 view, not those of the 12-megapixel source.
    setRate(state, double(vw) * vh);
}
BENCHMARK(BM_ScaledHdrBitmap)->Unit(benchmark::kMillisecond);

void BM_TonemappedRep(benchmark::State &state) {
    const auto &img = image();
    const std::vector<float> t = fileTable();
    std::vector<unsigned char> out(3 * static_cast<size_t>(kWidth) * kHeight);
    for (auto _ : state) {
        getTonemappedRep(kWidth, kHeight, t.data(), img.data(), out.data(), 1.0f);
        benchmark::DoNotOptimize(out.data());
    }
    setRate(state, double(kWidth) * kHeight);
}
BENCHMARK(BM_TonemappedRep)->Unit(benchmark::kMillisecond);

void BM_SmoothImage(benchmark::State &state) {
    const int w = 1920, h = 1080;
    std::vector<unsigned char> rgb(3 * static_cast<size_t>(w) * h);
    // Repeatable noise from a multiplicative hash: the cast keeps bits 24 to 31 of the product, so
    // k = 0 gives 0 and k = 1 gives 158.
    for (size_t k = 0; k < rgb.size(); ++k) rgb[k] = static_cast<unsigned char>((k * 2654435761u) >> 24);
    // The result has one byte per pixel, a third of the RGB input.
    std::vector<unsigned char> grey(static_cast<size_t>(w) * h);
    for (auto _ : state) {
        smooth_image(w, h, 3, 3 * w, rgb.data(), grey.data());
        benchmark::DoNotOptimize(grey.data());
    }
    setRate(state, double(w) * h);
}
BENCHMARK(BM_SmoothImage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
