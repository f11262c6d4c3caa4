// Two-image combination: bright areas from the darker exposure, dark areas
// from the brighter one, through a blurred brightness mask.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "adjust/adjust.h"
#include "fusion/blends.h"

namespace {

// The 8-bit value of a sample: itself, or the high byte of a 16-bit sample.
inline int sample8(const void *img, bool sixteen, std::size_t i) {
    return sixteen ? static_cast<const uint16_t *>(img)[i] >> 8 : static_cast<const uint8_t *>(img)[i];
}

}  // namespace

// Returns h when done, 0 without rows and -4 when the blur buffer cannot be allocated; by then out
// already holds mask bytes. The blend itself runs on the calling thread, and workers is just
// passed on to the colour adjustment.
int bm_combi_2images(int workers, float *settings, const uint8_t *recordMap, int n, const void *bracket, void *out,
                     dimParam dim) {
    const int w = dim.width, h = dim.height, spp = dim.spp;
    if (h <= 0) return 0;
    // Empty input and sample depths other than 8 or 16 also return h, with out left untouched.
    if (w <= 0 || spp <= 0 || n <= 0) return h;
    const int inBits = dim.bitsIn;
    if (inBits != 8 && inBits != 16) return h;
    const bool sixteen = inBits == 16;
    // 16-bit sources always give a 16-bit result.
    const int outBytes = (sixteen || dim.bitsOut == 16) ? 2 : 1;
    // The three samples read per pixel are 0, 1 and 2 for spp 3, and sample 0 three times for spp
    // 1.
    const int mid = (spp - 1) / 2, last = spp - 1;
    const std::size_t plane = static_cast<std::size_t>(w) * h;
    const std::size_t imageSamples = plane * spp;
    const std::size_t bytesPerSample = sixteen ? 2 : 1;

    const float first = settings[two_image_setting::firstImage];
    // The two indices treat a value past the end differently: with n = 3, a setting of 7 picks
    // image 0 as the first image but image 2 as the second.
    const int ia = first >= 0.0f && static_cast<int64_t>(first) < n ? static_cast<int>(first) : 0;
    const float second = settings[two_image_setting::secondImage];
    const int64_t ib0 = second > 0.0f ? static_cast<int64_t>(second) : 0;
    const int ib = static_cast<int>(std::min<int64_t>(ib0, n - 1));
    const unsigned char *base = static_cast<const unsigned char *>(bracket);
    const void *imgA = base + imageSamples * bytesPerSample * ia;
    const void *imgB = base + imageSamples * bytesPerSample * ib;

    // This step keeps the grid to 50 columns or fewer: w = 50 gives step 1, w = 149 gives step 3
    // and exactly 50 columns. Rows work the same way.
    const int sx = w < 51 ? 1 : w / 50 + 1;
    const int sy = h < 51 ? 1 : h / 50 + 1;
    auto sampled = [&](const void *img) {
        int64_t sum = 0;
        for (int y = 0; y < h; y += sy)
            for (int x = 0; x < w; x += sx) {
                const std::size_t p = (static_cast<std::size_t>(y) * w + x) * spp;
                sum += sample8(img, sixteen, p) + sample8(img, sixteen, p + mid) + sample8(img, sixteen, p + last);
            }
        // The divisor stands for a full 50 x 50 grid, however many points were visited. Both
        // images share the grid and the divisor, so the two values can be compared with each
        // other.
        return sum / (static_cast<int64_t>(spp) * 2500);
    };
    const int64_t va = sampled(imgA), vb = sampled(imgB);
    // On a tie the first image counts as the darker one.
    const void *dark = vb < va ? imgB : imgA;
    const void *bright = vb < va ? imgA : imgB;

    // Mask bytes live in the first byte of each output pixel until the blend.
    unsigned char *o = static_cast<unsigned char *>(out);
    const std::size_t pixStride = static_cast<std::size_t>(spp) * outBytes;
    // rowOut counts samples, so rows of out may be longer than w * spp.
    const std::size_t rowStride = static_cast<std::size_t>(dim.rowOut) * outBytes;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t p = (static_cast<std::size_t>(y) * w + x) * spp;
            const int s =
                    sample8(dark, sixteen, p) + sample8(dark, sixteen, p + mid) + sample8(dark, sixteen, p + last);
            // The sum s runs from 0 to 765. Black gives 50, s = 204 gives 128, and from s = 536 on
            // the mask is 255. The darker image therefore keeps a share of about a fifth even in
            // black areas, before the blur.
            const int m = static_cast<int>(static_cast<float>(s - 204) * 0.38333333f) + 128;
            o[y * rowStride + x * pixStride] = static_cast<unsigned char>(std::max(0, std::min(255, m)));
        }

    std::vector<uint8_t> blur;
    try {
        blur.assign(plane, 0);
    } catch (const std::bad_alloc &) {
        return -4;
    }
    for (int y = 0; y < h; ++y) {
        int64_t sum = 0;
        // Running window sum: lo and hi only move forward, so a mask byte is added once and
        // subtracted at most once. The window is c - 10 to c + 9, cut at the row ends, and b - a
        // is its true size.
        int lo = 0, hi = 0;
        for (int c = 0; c < w; ++c) {
            const int a = std::max(0, c - 10), b = std::min(w, c + 10);
            while (hi < b) sum += o[y * rowStride + hi++ * pixStride];
            while (lo < a) sum -= o[y * rowStride + lo++ * pixStride];
            blur[static_cast<std::size_t>(y) * w + c] = static_cast<uint8_t>(sum / (b - a));
        }
    }
    {
        // The vertical pass keeps one running sum per column and reads from blur, so writing the
        // result back over the mask in out cannot disturb rows still inside the window r - 10 to r
        // + 10.
        std::vector<int64_t> sums(static_cast<std::size_t>(w), 0);
        int lo = 0, hi = 0;
        for (int r = 0; r < h; ++r) {
            const int a = std::max(0, r - 10), b = std::min(h, r + 11);
            while (hi < b) {
                for (int c = 0; c < w; ++c) sums[c] += blur[static_cast<std::size_t>(hi) * w + c];
                ++hi;
            }
            while (lo < a) {
                for (int c = 0; c < w; ++c) sums[c] -= blur[static_cast<std::size_t>(lo) * w + c];
                ++lo;
            }
            for (int c = 0; c < w; ++c)
                o[r * rowStride + c * pixStride] = static_cast<unsigned char>(sums[c] / (b - a));
        }
    }

    const int posFirst = dim.bgr ? last : 0;
    const int posLast = dim.bgr ? 0 : last;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char *px = o + y * rowStride + x * pixStride;
            // The mask byte must be read before the pixel is written, because the blended samples
            // overwrite it. R is the darker image's share and ends at 255/256, so the brighter
            // image keeps at least 1/256.
            const float R = static_cast<float>(px[0]) * 0.00390625f;
            const std::size_t p = (static_cast<std::size_t>(y) * w + x) * spp;
            const std::size_t idx[3] = {p, p + mid, p + last};
            int64_t v[3];
            for (int q = 0; q < 3; ++q) {
                float d, b;
                if (sixteen) {
                    d = static_cast<const uint16_t *>(dark)[idx[q]];
                    b = static_cast<const uint16_t *>(bright)[idx[q]];
                } else {
                    d = static_cast<const uint8_t *>(dark)[idx[q]];
                    b = static_cast<const uint8_t *>(bright)[idx[q]];
                }
                const float f = d * R + b * (1.0f - R);
                if (!sixteen && outBytes == 1)
                    v[q] = std::max<int64_t>(0, std::min<int64_t>(255, static_cast<int64_t>(f)));
                else if (!sixteen)
                    v[q] = std::max<int64_t>(0, std::min<int64_t>(65535, static_cast<int64_t>(f * 255.0)));
                else
                    v[q] = std::max<int64_t>(0, std::min<int64_t>(65535, static_cast<int64_t>(f)));
            }
            const int pos[3] = {posFirst, mid, posLast};
            for (int q = 0; q < 3; ++q) {
                if (outBytes == 1)
                    px[pos[q]] = static_cast<unsigned char>(v[q]);
                else
                    reinterpret_cast<uint16_t *>(px)[pos[q]] = static_cast<uint16_t>(v[q]);
            }
        }
    // The adjustment is handed the finished blend, so it has to stay after the loop that replaces
    // the mask bytes.
    bm_adjust_colors(workers, 0, 13, settings, recordMap, out, dim);
    return h;
}
