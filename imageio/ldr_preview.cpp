// Histograms, channel swaps, zooms and crops of interleaved 8- and 16-bit
// images.
#include "imageio/imageio_library.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "imageio/rgbe_scaled.h"

using imageio_internal::truncClamp;

namespace {

// The two overloads let the templates below handle either sample type with the same code: an 8-bit
// sample is its own bin, and a 16-bit one drops its low byte, so 0xABCD counts as 0xAB. Both
// results stay within 0..255.
inline unsigned highByte(uint8_t v) {
    return v;
}
inline unsigned highByte(uint16_t v) {
    return v >> 8;
}

// Row pitch in samples: a row length shorter than the pixels is no gap.
inline int64_t pitchOf(int rowLength, int width, int step) {
    // The product is formed in 64 bits, so a huge width cannot overflow. For example, rowLength 0
    // with width 640 and step 3 gives 1920. A negative row length also ends up as packed rows, so
    // bottom-up images cannot be described this way.
    return std::max<int64_t>(rowLength, int64_t(width) * step);
}

// Offsets of the colour samples read by histograms, crops and resizes.
struct Triple {
    int s1, s2;
    // With one or two samples per pixel both offsets fall back to 0, so no read strays into the
    // next pixel or past the last one. The second sample of a two-sample pixel is ignored.
    explicit Triple(int step) : s1(step >= 3 ? 1 : 0), s2(step >= 3 ? 2 : 0) {}
};

template <typename T>
void histColors(int width, int height, int64_t pitch, int step, const T *src, int *h0, int *h1, int *h2) {
    const Triple t(step);
    for (int64_t y = 0; y < height; ++y) {
        const T *p = src + y * pitch;
        for (int64_t x = 0; x < width; ++x, p += step) {
            // The order is reversed: h0 counts sample 2 and h2 sample 0. With step below 3 all
            // three histograms receive the same counts.
            ++h0[highByte(p[t.s2])];
            ++h1[highByte(p[t.s1])];
            ++h2[highByte(p[0])];
        }
    }
}

template <typename T>
void histLum(int width, int height, int64_t pitch, int step, const T *src, int *histogram) {
    // The weights 19, 183 and 54 add up to 256, so the shift by 8 brings the sum back to 0..255
    // and a grey pixel lands in the bin of its own value. Samples 10, 100, 200 give 190 + 18300 +
    // 10800 = 29290, which is bin 114.
    const Triple t(step);
    for (int64_t y = 0; y < height; ++y) {
        const T *p = src + y * pitch;
        for (int64_t x = 0; x < width; ++x, p += step)
            ++histogram[(19 * highByte(p[0]) + 183 * highByte(p[t.s1]) + 54 * highByte(p[t.s2])) >> 8];
    }
}

template <typename T>
void swapChannels(int width, int height, int64_t pitch, int step, T *image) {
    // Sample 2 exists only from step 3 on; below that the swap would reach into the neighbouring
    // pixel. Samples from the fourth on stay where they are.
    if (step < 3) return;
    for (int64_t y = 0; y < height; ++y) {
        T *p = image + y * pitch;
        for (int64_t x = 0; x < width; ++x, p += step) std::swap(p[0], p[2]);
    }
}

// One colour-matrix row in ten-thousandths, on 8-bit samples.
inline unsigned char matrixRow(const int64_t *m, int r, int g, int b) {
    // The division truncates toward zero before the range checks. Entries 5000, 5000, 0 on r 100
    // and g 51 give 755000 / 10000 = 75.
    const int64_t v = (m[0] * r + m[1] * g + m[2] * b) / 10000;
    if (v < 0) return 0;
    return v > 255 ? 255 : static_cast<unsigned char>(v);
}

template <typename T>
int zoom(int srcHeight, int srcRowLength, int dstWidth, int dstHeight, int dstRowBytes, float factor, int step,
         const float *matrix, const T *src, unsigned char *dst) {
    // An empty destination is answered before the geometry checks, so it returns dstHeight as
    // given, even a negative one, and writes nothing.
    if (dstHeight <= 0 || dstWidth <= 0) return dstHeight;
    // These checks carry the loops below: step of at least 1 makes the divisions valid, and a
    // source row of at least one pixel keeps cols at 1 or more, so the clamp to cols - 1 has a
    // valid range.
    if (step < 1 || srcHeight < 1 || srcRowLength < step || int64_t(dstRowBytes) < int64_t(dstWidth) * step ||
        !std::isfinite(factor) || factor < 0.0f)
        return -1;
    // No source width reaches this function, so columns are counted from the row length, and
    // padding wide enough for whole pixels counts as columns too.
    const int64_t cols = srcRowLength / step;
    // Step 3 gives offsets 0, 1, 2 and step 4 gives 0, 1, 3, leaving sample 2 of a four-sample
    // destination pixel unwritten. Step 1 gives 0 for all.
    const int ig = (step - 1) / 2, ib = step - 1;
    int64_t m[9] = {0};
    // The first entry doubles as the switch: a matrix whose first entry is zero, negative or NaN
    // is ignored and the samples are copied unchanged.
    const bool useMatrix = matrix != nullptr && matrix[0] > 0.0f;
    if (useMatrix)
        for (int k = 0; k < 9; ++k) m[k] = truncClamp(static_cast<double>(matrix[k]) * 10000.0, INT32_MIN, INT32_MAX);
    for (int64_t i = 0; i < dstHeight; ++i) {
        // With factor 2.5, destination row 3 takes source row 7 (7.5 truncated). The clamp repeats
        // the last row once the product runs past the source.
        const int64_t sr = truncClamp(static_cast<float>(i) * factor, 0, srcHeight - 1);
        const T *srow = src + sr * srcRowLength;
        unsigned char *d = dst + i * dstRowBytes;
        for (int64_t j = 0; j < dstWidth; ++j, d += step) {
            const T *s = srow + truncClamp(static_cast<float>(j) * factor, 0, cols - 1) * step;
            if (useMatrix) {
                // Sample 0 is the blue input and the last sample the red one, while the matrix
                // rows yield red, green and blue in that order. With step 1 the three writes hit
                // the same byte and the third row's result remains.
                const int r = static_cast<int>(s[ib]), g = static_cast<int>(s[ig]), b = static_cast<int>(s[0]);
                d[ib] = matrixRow(m, r, g, b);
                d[ig] = matrixRow(m + 3, r, g, b);
                d[0] = matrixRow(m + 6, r, g, b);
            } else {
                d[0] = static_cast<unsigned char>(highByte(s[0]));
                d[ig] = static_cast<unsigned char>(highByte(s[ig]));
                d[ib] = static_cast<unsigned char>(highByte(s[ib]));
            }
        }
    }
    return dstHeight;
}

template <typename T>
void crop(int srcRowLength, int cw, int ch, int64_t dstPitch, int step, int x, int y, const T *src, T *dst) {
    const Triple t(step);
    const int64_t cols = srcRowLength / step;
    int64_t x0 = std::max(x, 0);
    // The crop slides left instead of shrinking: with 100 columns, cw 30 and x 80 it starts at 70.
    // If cw is 120 it starts at 0, and n below limits the copy to 100 columns.
    if (x0 + cw > cols) x0 = std::max<int64_t>(0, cols - cw);
    // Only the top is clamped. No source height is passed in, so the caller must make sure that y0
    // + ch rows exist.
    const int64_t y0 = std::max(y, 0);
    const int64_t n = std::min<int64_t>(cw, cols - x0);
    for (int64_t v = 0; v < ch; ++v) {
        const T *s = src + (y0 + v) * srcRowLength + x0 * step;
        T *d = dst + v * dstPitch;
        for (int64_t u = 0; u < n; ++u, s += step, d += step) {
            // Only the three colour samples are copied; a fourth sample in the destination keeps
            // its old value.
            d[0] = s[0];
            d[t.s1] = s[t.s1];
            d[t.s2] = s[t.s2];
        }
    }
}

}  // namespace

int histcolors(int width, int height, int rowLength, int step, int bits, const void *src, int *h0, int *h1, int *h2) {
    if (bits != 8 && bits != 16) return 0;
    if (step < 1) return 0;
    const int64_t pitch = pitchOf(rowLength, width, step);
    if (bits == 8)
        histColors(width, height, pitch, step, static_cast<const uint8_t *>(src), h0, h1, h2);
    else
        histColors(width, height, pitch, step, static_cast<const uint16_t *>(src), h0, h1, h2);
    return height;
}

int histlum(int width, int height, int rowLength, int step, int bits, const void *src, int *histogram) {
    if (bits != 8 && bits != 16) return 0;
    if (step < 1) return 0;
    // A row length shorter than the pixels would make rows overlap and the
    // last one run past the image; it counts as packed rows.
    const int64_t pitch = pitchOf(rowLength, width, step);
    if (bits == 8)
        histLum(width, height, pitch, step, static_cast<const uint8_t *>(src), histogram);
    else
        histLum(width, height, pitch, step, static_cast<const uint16_t *>(src), histogram);
    return height;
}

int hist16(int width, int height, int rowLength, int step, const unsigned short *src, float *out, int *histogram) {
    // These start values are what the caller gets when no pixel is counted; any counted pixel
    // replaces them.
    unsigned lo = 65535, hi = 0;
    if (step >= 1) {
        const int64_t pitch = pitchOf(rowLength, width, step);
        const Triple t(step);
        for (int64_t y = 0; y < height; ++y) {
            const unsigned short *p = src + y * pitch;
            for (int64_t x = 0; x < width; ++x, p += step) {
                // The largest d is 256 * 65535 = 16776960, which gives bin 511 and d >> 8 = 65535.
                // Three samples of 1000 give d = 256000, thus bin 7 and a level of 1000.
                const unsigned d = 19u * p[0] + 183u * p[t.s1] + 54u * p[t.s2];
                ++histogram[d >> 15];
                lo = std::min(lo, d >> 8);
                hi = std::max(hi, d >> 8);
            }
        }
    }
    out[0] = static_cast<float>(lo);
    out[1] = static_cast<float>(hi);
    return height;
}

int bgr2rgb(int width, int height, int rowLength, int step, int bits, void *image) {
    if (bits != 8 && bits != 16) return 0;
    // A step below 1 counts as nothing to swap and still returns height, whereas histcolors and
    // histlum return 0 for it.
    if (step < 1) return height;
    const int64_t pitch = pitchOf(rowLength, width, step);
    if (bits == 8)
        swapChannels(width, height, pitch, step, static_cast<uint8_t *>(image));
    else
        swapChannels(width, height, pitch, step, static_cast<uint16_t *>(image));
    return height;
}

int zoom_cm(int, int srcHeight, int srcRowLength, int dstWidth, int dstHeight, int dstRowBytes, float factor, int step,
            int bits, const float *matrix, const void *src, unsigned char *dst) {
    if (bits == 8)
        return zoom(srcHeight, srcRowLength, dstWidth, dstHeight, dstRowBytes, factor, step, matrix,
                    static_cast<const uint8_t *>(src), dst);
    // The matrix is replaced by null here because matrixRow expects 8-bit samples; 16-bit sources
    // therefore ignore a matrix given by the caller.
    if (bits == 16)
        return zoom(srcHeight, srcRowLength, dstWidth, dstHeight, dstRowBytes, factor, step, nullptr,
                    static_cast<const uint16_t *>(src), dst);
    return 0;
}

int zoom2(int, int srcHeight, int srcRowLength, int dstWidth, int dstHeight, int dstRowBytes, float factor, int step,
          int bits, const void *src, unsigned char *dst) {
    return zoom_cm(0, srcHeight, srcRowLength, dstWidth, dstHeight, dstRowBytes, factor, step, bits, nullptr, src, dst);
}

int retaille(int srcWidth, int srcHeight, int srcRowLength, int dstWidth, int dstHeight, int dstRowLength, int step,
             const unsigned char *src, unsigned char *dst) {
    if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0 || step < 1) return 0;
    // Unlike zoom, which rejects a destination row that is too short, both pitches are widened to
    // packed rows here.
    const int64_t srcPitch = pitchOf(srcRowLength, srcWidth, step);
    const int64_t dstPitch = pitchOf(dstRowLength, dstWidth, step);
    const float fy = static_cast<float>(srcHeight) / static_cast<float>(dstHeight);
    const float fx = static_cast<float>(srcWidth) / static_cast<float>(dstWidth);
    const Triple t(step);
    for (int64_t i = 0; i < dstHeight; ++i) {
        const int64_t sr = std::max(0, coupeh(srcHeight - 1, fy * static_cast<float>(i)));
        const unsigned char *srow = src + sr * srcPitch;
        unsigned char *d = dst + i * dstPitch;
        for (int64_t j = 0; j < dstWidth; ++j, d += step) {
            // Columns are clamped to srcWidth rather than to the row length, so padding at the end
            // of a source row is never sampled. Shrinking 100 columns to 40 gives fx 2.5, and
            // column 3 takes source column 7.
            const unsigned char *s = srow + truncClamp(fx * static_cast<float>(j), 0, srcWidth - 1) * step;
            d[0] = s[0];
            d[t.s1] = s[t.s1];
            d[t.s2] = s[t.s2];
        }
    }
    return dstHeight;
}

int crop_ldr(int bits, int srcRowLength, int cw, int ch, int dstRowLength, int step, int x, int y, const void *src,
             void *dst) {
    if (bits != 8 && bits != 16) return 0;
    if (cw <= 0 || ch <= 0 || step < 1) return 0;
    // Only the destination pitch is widened; the source row length is used as it stands, since it
    // also tells crop how many columns there are.
    const int64_t dstPitch = pitchOf(dstRowLength, cw, step);
    if (bits == 8)
        crop(srcRowLength, cw, ch, dstPitch, step, x, y, static_cast<const uint8_t *>(src),
             static_cast<uint8_t *>(dst));
    else
        crop(srcRowLength, cw, ch, dstPitch, step, x, y, static_cast<const uint16_t *>(src),
             static_cast<uint16_t *>(dst));
    return ch;
}
