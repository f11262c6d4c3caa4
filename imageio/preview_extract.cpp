// Slot copies, row loading, reduced previews and crops.
#include "imageio/imageio_library.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Sample offsets moved by the preview and crop functions.
struct Samples {
    // For spp 3 the offsets are 1 and 2; for spp 4 they are 1 and 3, so sample 2 of a four-sample
    // pixel is never moved. For spp 1 both are 0.
    int g, b;
    explicit Samples(int spp) : g((spp - 1) / 2), b(spp - 1) {}
};

// The index counts bits from the start of the whole plane, not of a row. Bit 10 is in byte 1,
// shifted down by 5.
inline bool bitAt(const unsigned char *plane, int64_t bit) {
    return (plane[bit >> 3] >> (7 - (bit & 7))) & 1;
}
// Only ever turns a bit on; a 0 in the source leaves the destination bit as it was.
inline void setBit(unsigned char *plane, int64_t bit) {
    plane[bit >> 3] |= static_cast<unsigned char>(0x80 >> (bit & 7));
}

// Copies the three samples of pixel s to pixel d.
template <typename S, typename D, typename Conv>
inline void moveSamples(const S *s, D *d, const Samples &k, Conv conv) {
    // With spp 1 all three lines write the same sample, so grey images need no separate path.
    d[0] = conv(s[0]);
    d[k.g] = conv(s[k.g]);
    d[k.b] = conv(s[k.b]);
}

// The converters handed to sampleGrid: same keeps the sample type, while high reduces 16 bits to 8
// by truncation, so 0x12FF becomes 0x12.
template <typename T>
T same(T v) {
    return v;
}
inline unsigned char high(uint16_t v) {
    return static_cast<unsigned char>(v >> 8);
}

// Copies pixel (x0 + u * step, y0 + v * step) of an interleaved image into
// pixel (u, v) of a packed destination of dw x dh pixels.
template <typename S, typename D, typename Conv>
void sampleGrid(const S *src, int64_t srcPitch, int spp, int64_t x0, int64_t y0, int64_t step, int64_t dw, int64_t dh,
                D *dst, Conv conv) {
    // Nothing is bounds-checked here. The callers must choose origin, step and size so that x0 +
    // (dw - 1) * step and its row counterpart stay inside the source.
    const Samples k(spp);
    for (int64_t v = 0; v < dh; ++v) {
        const S *row = src + (y0 + v * step) * srcPitch;
        D *d = dst + v * dw * spp;
        // d advances by the full spp, so samples of a pixel that moveSamples skips keep their
        // earlier destination value.
        for (int64_t u = 0; u < dw; ++u, d += spp) moveSamples(row + (x0 + u * step) * spp, d, k, conv);
    }
}

void sampleBits(const unsigned char *src, int64_t width, int64_t x0, int64_t y0, int64_t step, int64_t dw, int64_t dh,
                unsigned char *dst) {
    // Rows are not byte-aligned on either side: with a width of 10, row 1 starts at bit 10, inside
    // byte 1. Neighbouring rows can therefore share a byte, which is why bits are set one at a
    // time.
    for (int64_t v = 0; v < dh; ++v)
        for (int64_t u = 0; u < dw; ++u)
            if (bitAt(src, (y0 + v * step) * width + x0 + u * step)) setBit(dst, v * dw + u);
}

void sampleRgbe(const unsigned char *src, int64_t width, int64_t x0, int64_t y0, int64_t step, int64_t dw, int64_t dh,
                unsigned char *dst) {
    for (int64_t v = 0; v < dh; ++v) {
        // A row is four runs of width bytes, one per plane, hence the stride of 4 * width.
        // Mantissas and exponent are taken from the same pixel, so no re-encoding is needed.
        const unsigned char *row = src + (y0 + v * step) * 4 * width;
        unsigned char *d = dst + v * 4 * dw;
        for (int plane = 0; plane < 4; ++plane)
            for (int64_t u = 0; u < dw; ++u) d[plane * dw + u] = row[plane * width + x0 + u * step];
    }
}

}  // namespace

int copybufat(void *dst, int64_t dstOffset, const void *src, int64_t srcOffset, int64_t count) {
    // A zero or negative count copies nothing and still reports 1.
    if (count > 0)
        std::memmove(static_cast<unsigned char *>(dst) + dstOffset, static_cast<const unsigned char *>(src) + srcOffset,
                     static_cast<size_t>(count));
    return 1;
}

int extractbuf(int64_t slot, int64_t slotSize, const void *src, void *dst) {
    return copybufat(dst, 0, src, slot * slotSize, slotSize);
}

int loadbuf(int64_t slot, int64_t slotSize, const void *src, void *dst) {
    return copybufat(dst, slot * slotSize, src, 0, slotSize);
}

int loadrows(int image, int width, int rowCount, int srcRowLength, int spp, int bits, const void *src, void *dst) {
    const int64_t rowBytes = int64_t(width) * spp * bits / 8;
    const int64_t srcPitch = int64_t(srcRowLength) * bits / 8;
    if (rowBytes <= 0 || rowCount <= 0) return rowCount;
    // The image offset is built from this call's own rowBytes and rowCount, so images loaded into
    // one destination line up only if they share the same width, depth and row count.
    auto *out = static_cast<unsigned char *>(dst) + int64_t(image) * rowBytes * rowCount;
    const auto *in = static_cast<const unsigned char *>(src);
    for (int64_t r = 0; r < rowCount; ++r)
        std::memcpy(out + r * rowBytes, in + r * srcPitch, static_cast<size_t>(rowBytes));
    return rowCount;
}

int load16to8(int image, int width, int rowCount, int srcRowLength, int spp, const unsigned short *src,
              unsigned char *dst) {
    const int64_t rowSamples = int64_t(width) * spp;
    if (rowSamples <= 0 || rowCount <= 0) return rowCount;
    // The destination holds one byte per sample, so the sample count serves directly as the byte
    // offset.
    unsigned char *out = dst + int64_t(image) * rowSamples * rowCount;
    for (int64_t r = 0; r < rowCount; ++r) {
        const unsigned short *in = src + r * srcRowLength;
        for (int64_t i = 0; i < rowSamples; ++i) out[r * rowSamples + i] = static_cast<unsigned char>(in[i] >> 8);
    }
    return rowCount;
}

int extract_basepreview(int bits, int width, int height, int spp, int srcRowLength, int previewWidth, int previewHeight,
                        int to8, const void *src, int, void *dst) {
    if (width <= 4 || height <= 4 || previewWidth <= 4 || previewHeight <= 4) return -1;
    int64_t step = 1;
    // Equal sizes skip the search and copy with step 1; otherwise at least one halving is made, so
    // a preview larger than the image ends in -5.
    if (previewWidth != width || previewHeight != height) {
        int64_t w = width, h = height;
        int halvings = 0;
        const int limit = static_cast<int>(std::log2((static_cast<double>(width) + height) / 2.0));
        while (halvings < limit) {
            w = (w + 1) / 2;
            // The height stops shrinking at 3 or below while step keeps doubling. Such a height
            // cannot match, because previewHeight is at least 5 here, so an accepted preview has
            // had both sides halved equally often.
            if (h > 3) h = (h + 1) / 2;
            ++halvings;
            if (w <= previewWidth) break;
        }
        if (w != previewWidth || h != previewHeight) return -5;
        // For 1001 x 701 and a 251 x 176 preview, the width goes 1001, 501, 251 and the height
        // 701, 351, 176: two halvings, step 4. The last column read is 250 * 4 = 1000 and the last
        // row 175 * 4 = 700, both still inside the image.
        step = int64_t(1) << halvings;
    }
    const int64_t pw = previewWidth, ph = previewHeight;
    switch (bits) {
        case 1:
            sampleBits(static_cast<const unsigned char *>(src), width, 0, 0, step, pw, ph,
                       static_cast<unsigned char *>(dst));
            return previewHeight;
        case 8:
        case 16:
            // Checked only for interleaved data; the bit plane and RGBE cases take their row
            // stride from width and ignore srcRowLength and spp.
            if (spp < 1 || int64_t(srcRowLength) < int64_t(width) * spp) return -1;
            if (bits == 8)
                sampleGrid(static_cast<const uint8_t *>(src), srcRowLength, spp, 0, 0, step, pw, ph,
                           static_cast<uint8_t *>(dst), same<uint8_t>);
            else if (to8)
                sampleGrid(static_cast<const uint16_t *>(src), srcRowLength, spp, 0, 0, step, pw, ph,
                           static_cast<uint8_t *>(dst), high);
            else
                sampleGrid(static_cast<const uint16_t *>(src), srcRowLength, spp, 0, 0, step, pw, ph,
                           static_cast<uint16_t *>(dst), same<uint16_t>);
            return previewHeight;
        case 32:
            sampleRgbe(static_cast<const unsigned char *>(src), width, 0, 0, step, pw, ph,
                       static_cast<unsigned char *>(dst));
            return previewHeight;
        default:
            return 0;
    }
}

int extract_crop(int count, int width, int height, int spp, int srcRowLength, int bits, int cw, int ch, int x, int y,
                 const void *src, void *dst) {
    if (width < 5 || height < 5 || cw < 5 || ch < 5) return -1;
    // Refusing crops larger than the image keeps width - cw and height - ch from going negative
    // below. With width 100, cw 30 and x 90, the crop then starts at column 70.
    if (x < 0 || y < 0 || x >= width || y >= height || cw > width || ch > height) return -2;
    // A crop that runs past the edge is moved back into the image.
    const int64_t x0 = std::min(x, width - cw), y0 = std::min(y, height - ch);
    const bool interleaved = bits == 8 || bits == 16;
    if (interleaved && (spp < 1 || int64_t(srcRowLength) < int64_t(width) * spp)) return -1;

    // Any count below 2, zero and negative included, is handled as one image, and 16-bit samples
    // stay 16-bit here, unlike in a stack.
    if (count < 2) {
        switch (bits) {
            case 1:
                sampleBits(static_cast<const unsigned char *>(src), width, x0, y0, 1, cw, ch,
                           static_cast<unsigned char *>(dst));
                return ch;
            case 8:
                sampleGrid(static_cast<const uint8_t *>(src), srcRowLength, spp, x0, y0, 1, cw, ch,
                           static_cast<uint8_t *>(dst), same<uint8_t>);
                return ch;
            case 16:
                sampleGrid(static_cast<const uint16_t *>(src), srcRowLength, spp, x0, y0, 1, cw, ch,
                           static_cast<uint16_t *>(dst), same<uint16_t>);
                return ch;
            case 32:
                sampleRgbe(static_cast<const unsigned char *>(src), width, x0, y0, 1, cw, ch,
                           static_cast<unsigned char *>(dst));
                return ch;
            default:
                return 0;
        }
    }

    // Stacks exist only for interleaved samples; bit planes and RGBE return 0 with nothing
    // written.
    if (!interleaved) return 0;
    // The source stride includes any row padding, while the crops are packed without it.
    const int64_t imageSamples = int64_t(srcRowLength) * height;
    const int64_t cropSamples = int64_t(cw) * ch * spp;
    // Bytes suit both depths, since 16-bit stacks are reduced by high.
    auto *out = static_cast<uint8_t *>(dst);
    for (int64_t k = 0; k < count; ++k) {
        if (bits == 8)
            sampleGrid(static_cast<const uint8_t *>(src) + k * imageSamples, srcRowLength, spp, x0, y0, 1, cw, ch,
                       out + k * cropSamples, same<uint8_t>);
        else
            sampleGrid(static_cast<const uint16_t *>(src) + k * imageSamples, srcRowLength, spp, x0, y0, 1, cw, ch,
                       out + k * cropSamples, high);
    }
    // For height 100, ch 30 and y 90, y0 is 70 and the result is 100, the row just past the crop.
    return static_cast<int>(y0 + ch);
}
