// Display bitmaps: zoomed (bilinear) copies and the scroll reuse of the
// viewer.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "imageio/display_bitmap_pixels.h"
#include "imageio/imageio_library.h"

using imageio_internal::hdrExposureFactor;
using imageio_internal::hdrPixelBgr;

namespace {

// The bilinear neighbourhood of one bitmap pixel: anchor (col, row), the
// next column and row (the last ones at the image's edge) and the fractions.
struct Neighbours {
    // Kept within 0..iw-1 and 0..ih-1 by the clamps in renderScaled. In the last column or row
    // both indices are equal, so the edge pixel is blended with itself instead of reading past the
    // image.
    int64_t c0, c1, r0, r1;
    double fx, fy;
};

// How a variant turns bitmap coordinates into image positions.
enum class Position { Divide, Reciprocal };

// Fills the vw x vh view at `bitmap`: covered pixels through fetch + blend,
// the others with the background. fetch(col, row, out3) gives the three
// display bytes of an image pixel; blend(p00, p10, p01, p11, fx, fy, out3)
// mixes four of them.
template <typename Fetch, typename Blend>
void renderScaled(int vw, int vh, int iw, int ih, int x, int y, float zoom, int bmRowBytes, unsigned char *bitmap,
                  Position position, Fetch fetch, Blend blend) {
    // After this return vw and vh are positive, which the float minimums and the row loop below
    // rely on.
    if (vw <= 0 || vh <= 0) return;
    // A negative scroll offset counts as 0, so the image then starts at the view's top left corner
    // without a margin.
    const int64_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    int64_t coverW = 0, coverH = 0;
    // An unusable zoom or an empty image leaves the cover at 0, which turns the whole view into
    // background and keeps imagePos from being called.
    if (zoom > 0.0f && std::isfinite(zoom) && iw > 0 && ih > 0) {
        // The cover is the part of the zoomed image that remains right of and below the offset.
        // With vw = 800, iw = 300, zoom = 2 and x0 = 100, it is min(800, 600 - 100) = 500 columns;
        // the other 300 become background.
        const float w = std::min(static_cast<float>(vw), static_cast<float>(iw) * zoom - static_cast<float>(x0));
        const float h = std::min(static_cast<float>(vh), static_cast<float>(ih) * zoom - static_cast<float>(y0));
        coverW = w > 0.0f ? static_cast<int64_t>(w) : 0;
        coverH = h > 0.0f ? static_cast<int64_t>(h) : 0;
    }
    // A row takes no more whole pixels than the stride holds: a stride of 10 bytes gives 3 pixels.
    // Bytes past 3 * viewW are row padding and stay untouched.
    const int64_t viewW = std::min<int64_t>(vw, int64_t(bmRowBytes) / 3);
    if (viewW <= 0) return;
    coverW = std::min(coverW, viewW);
    // May be computed from a zoom of 0, but its value is used just for covered rows, and those
    // exist only with a positive, finite zoom.
    const double inv = 1.0 / static_cast<double>(zoom);
    // The two forms can differ in the last bit of the double. Close to a whole number that is
    // enough to make floor pick another anchor pixel, so swapping one for the other can change the
    // output.
    const auto imagePos = [&](int64_t p) {
        return position == Position::Divide ? static_cast<double>(p) / static_cast<double>(zoom)
                                            : static_cast<double>(p) * inv;
    };
    for (int64_t v = 0; v < vh; ++v) {
        unsigned char *d = bitmap + v * bmRowBytes;
        // Rows below the image need no position or neighbours, so they are filled in one go.
        if (v >= coverH) {
            std::memset(d, DISPLAY_BACKGROUND, static_cast<size_t>(3 * viewW));
            continue;
        }
        Neighbours n;
        const double sy = imagePos(y0 + v);
        // At zoom 2, bitmap row 5 maps to 2.5: r0 = 2, r1 = 3, fy = 0.5. The cover was worked out
        // in float and the position in double, so the clamp holds r0 inside the image if rounding
        // reaches ih.
        n.r0 = std::min<int64_t>(static_cast<int64_t>(std::floor(sy)), ih - 1);
        n.fy = sy - static_cast<double>(n.r0);
        n.r1 = std::min<int64_t>(n.r0 + 1, ih - 1);
        // d advances in the loop header so that the background branch's continue also moves on by
        // one pixel.
        for (int64_t u = 0; u < viewW; ++u, d += 3) {
            if (u >= coverW) {
                d[0] = d[1] = d[2] = DISPLAY_BACKGROUND;
                continue;
            }
            const double sx = imagePos(x0 + u);
            n.c0 = std::min<int64_t>(static_cast<int64_t>(std::floor(sx)), iw - 1);
            n.fx = sx - static_cast<double>(n.c0);
            n.c1 = std::min<int64_t>(n.c0 + 1, iw - 1);
            unsigned char p00[3], p10[3], p01[3], p11[3];
            // Samples become display bytes before they are mixed, so 16-bit and HDR sources are
            // interpolated at 8-bit display precision, after any exposure scaling.
            fetch(n.c0, n.r0, p00);
            fetch(n.c1, n.r0, p10);
            fetch(n.c0, n.r1, p01);
            fetch(n.c1, n.r1, p11);
            blend(p00, p10, p01, p11, n.fx, n.fy, d);
        }
    }
}

// Double-precision bilinear weights: the reference arithmetic.
void blendDouble(const unsigned char *p00, const unsigned char *p10, const unsigned char *p01, const unsigned char *p11,
                 double dx, double dy, unsigned char *out) {
    // Mixes the lower pair and the upper pair by dx, then the two results by dy, and truncates.
    // Upper 10 and 20, lower 30 and 40 with dx = 0.5, dy = 0.25 give 35 * 0.25 + 15 * 0.75 = 20.
    for (int c = 0; c < 3; ++c) {
        const double v = (p11[c] * dx + p01[c] * (1.0 - dx)) * dy + (p10[c] * dx + p00[c] * (1.0 - dx)) * (1.0 - dy);
        out[c] = v >= 255.0 ? 255 : (v > 0.0 ? static_cast<unsigned char>(v) : 0);
    }
}

// Turns a fraction into an integer weight by truncation: 0.5 gives 127. The range 0..255 matters
// because TableBlend uses the weight, and 255 minus it, as a table index.
inline int weight255(double fraction) {
    const int f = static_cast<int>(fraction * 255.0);
    return f < 0 ? 0 : (f > 255 ? 255 : f);
}

// Integer weights, each product shifted right by 8.
void blendShift(const unsigned char *p00, const unsigned char *p10, const unsigned char *p01, const unsigned char *p11,
                double dx, double dy, unsigned char *out) {
    // The weights add up to 255 while the shift divides by 256, so each pass loses a little. A
    // flat area of 255 with both fractions 0 becomes 254 after the horizontal pass and 253 after
    // the vertical one.
    const int fx = weight255(dx), fy = weight255(dy);
    for (int c = 0; c < 3; ++c) {
        const int top = ((p00[c] * (255 - fx)) >> 8) + ((p10[c] * fx) >> 8);
        const int bottom = ((p01[c] * (255 - fx)) >> 8) + ((p11[c] * fx) >> 8);
        out[c] = static_cast<unsigned char>(((top * (255 - fy)) >> 8) + ((bottom * fy) >> 8));
    }
}

// Blends through the caller's product table.
struct TableBlend {
    // Borrowed from the caller and indexed as value * 256 + weight, so it must hold 65536 bytes.
    // It has to stay alive while rendering runs.
    const unsigned char *t;
    unsigned char mix(unsigned a, unsigned b, int f) const {
        // With a = 200, b = 100 and f = 55 this adds t[51400] and t[25655]. The sum is taken in
        // unsigned because two bytes can reach 510, and is capped before it is narrowed.
        const unsigned v = t[a * 256 + static_cast<unsigned>(255 - f)] + t[b * 256 + static_cast<unsigned>(f)];
        return static_cast<unsigned char>(v > 255 ? 255 : v);
    }
    void operator()(const unsigned char *p00, const unsigned char *p10, const unsigned char *p01,
                    const unsigned char *p11, double dx, double dy, unsigned char *out) const {
        const int fx = weight255(dx), fy = weight255(dy);
        // Two horizontal mixes feed one vertical mix, each rounding through the table, so results
        // can differ from blendDouble.
        for (int c = 0; c < 3; ++c) out[c] = mix(mix(p00[c], p10[c], fx), mix(p01[c], p11[c], fx), fy);
    }
};

// Display bytes of interleaved pixels: the first three samples, or the first
// one as grey.
template <typename T>
struct InterleavedFetch {
    const T *image;
    // Counted in samples of T, not in bytes, because it is added to a T pointer.
    int64_t rowLength;
    int spp;
    static unsigned char byteOf(uint8_t v) { return v; }
    // Keeps the high byte: 0x80FF becomes 0x80.
    static unsigned char byteOf(uint16_t v) { return static_cast<unsigned char>(v >> 8); }
    void operator()(int64_t col, int64_t row, unsigned char *out) const {
        // The 64-bit row and col keep the offset from overflowing int on large images.
        const T *p = image + row * rowLength + col * spp;
        // Samples after the third are ignored, and two-sample pixels show their first sample as
        // grey.
        if (spp >= 3) {
            out[0] = byteOf(p[0]);
            out[1] = byteOf(p[1]);
            out[2] = byteOf(p[2]);
        } else {
            out[0] = out[1] = out[2] = byteOf(p[0]);
        }
    }
};

// Reads rows of four planes, each width bytes long, which makes a row 4 * width bytes. The factor
// is worked out once per render and carried here.
struct HdrFetch {
    const unsigned char *rgbe;
    int64_t width;
    const float *table;
    float factor;
    void operator()(int64_t col, int64_t row, unsigned char *out) const {
        hdrPixelBgr(rgbe + row * 4 * width, width, col, table, factor, out);
    }
};

// Pixels of the view that the image covers (for the ICC transform).
void scaledCover(int vw, int vh, int iw, int ih, int x, int y, float zoom, int bmRowBytes, int &cols, int &rows) {
    // Set first so that the early return still hands back an empty area.
    cols = rows = 0;
    if (!(zoom > 0.0f) || !std::isfinite(zoom) || vw <= 0 || vh <= 0) return;
    // Repeats the cover arithmetic of renderScaled, in float as well. The two must change
    // together, or the colour transform would miss image pixels or alter background ones.
    const float x0 = static_cast<float>(std::max(x, 0)), y0 = static_cast<float>(std::max(y, 0));
    const float w = std::min(static_cast<float>(vw), static_cast<float>(iw) * zoom - x0);
    const float h = std::min(static_cast<float>(vh), static_cast<float>(ih) * zoom - y0);
    cols = w > 0.0f ? std::min(static_cast<int>(w), bmRowBytes / 3) : 0;
    rows = h > 0.0f ? static_cast<int>(h) : 0;
}

}  // namespace

// Takes three 8-bit samples per pixel. Positions come from a division per pixel and blending is in
// double.
int copyScaledBitmapFromBufferUnOptimized(int vw, int vh, int iw, int ih, int x, int y, float zoom, int bmRowBytes,
                                          int imgRowLength, unsigned char *bitmap, const unsigned char *image) {
    printfj("Entering cpbfbUnOpt");
    renderScaled(vw, vh, iw, ih, x, y, zoom, bmRowBytes, bitmap, Position::Divide,
                 InterleavedFetch<uint8_t>{image, imgRowLength, 3}, blendDouble);
    printfj("Exiting cpbfbUnOpt");
    return 1;
}

// Blends like the unoptimized variant, but multiplies by the reciprocal of the zoom instead of
// dividing.
int copyScaledBitmapFromBufferSlightlyOptimized(int vw, int vh, int iw, int ih, int x, int y, float zoom,
                                                int bmRowBytes, int imgRowLength, unsigned char *bitmap,
                                                const unsigned char *image) {
    printfj("Entering cpbfbSlOpt");
    renderScaled(vw, vh, iw, ih, x, y, zoom, bmRowBytes, bitmap, Position::Reciprocal,
                 InterleavedFetch<uint8_t>{image, imgRowLength, 3}, blendDouble);
    printfj("Exiting cpbfbSlOpt");
    return 1;
}

// Uses integer weights and shifts, so it needs no product table but comes out slightly darker than
// the double variants.
int copyScaledBitmapFromBufferTest(int vw, int vh, int iw, int ih, int x, int y, float zoom, int bmRowBytes,
                                   int imgRowLength, unsigned char *bitmap, const unsigned char *image) {
    printfj("Entering cpbfbTest");
    renderScaled(vw, vh, iw, ih, x, y, zoom, bmRowBytes, bitmap, Position::Reciprocal,
                 InterleavedFetch<uint8_t>{image, imgRowLength, 3}, blendShift);
    printfj("Exiting cpbfbTest");
    return 1;
}

// Blends through product, which must have the 65536-byte layout TableBlend expects.
int copyScaledBitmapFromBufferTest2(int vw, int vh, int iw, int ih, int x, int y, float zoom, int bmRowBytes,
                                    int imgRowLength, unsigned char *bitmap, const unsigned char *image,
                                    const unsigned char *product) {
    printfj("Entering cpbfbTest2");
    renderScaled(vw, vh, iw, ih, x, y, zoom, bmRowBytes, bitmap, Position::Reciprocal,
                 InterleavedFetch<uint8_t>{image, imgRowLength, 3}, TableBlend{product});
    printfj("Exiting cpbfbTest2");
    return 1;
}

int copyScaledBitmapFromBuffer8bits(int vw, int vh, int iw, int ih, int x, int y, float zoom, int bmRowBytes,
                                    int imgRowLength, int spp, unsigned char *bitmap, const unsigned char *image,
                                    const unsigned char *product) {
    printfj("Entering cpbfb8");
    std::printf("bm=%d,bf=%d,spp=%d\n", bmRowBytes, imgRowLength, spp);
    // With no samples there is nothing to fetch; the bitmap is left as it was and the result is
    // still 1.
    if (spp >= 1)
        renderScaled(vw, vh, iw, ih, x, y, zoom, bmRowBytes, bitmap, Position::Reciprocal,
                     InterleavedFetch<uint8_t>{image, imgRowLength, spp}, TableBlend{product});
    printfj("Exiting cpbfb8");
    return 1;
}

// imgRowLength counts 16-bit samples here, not bytes.
int copyScaledBitmapFromBuffer16bits(int vw, int vh, int iw, int ih, int x, int y, float zoom, int bmRowBytes,
                                     int imgRowLength, int spp, unsigned char *bitmap, const unsigned short *image,
                                     const unsigned char *product) {
    printfj("Entering cpbfb16");
    if (spp >= 1)
        renderScaled(vw, vh, iw, ih, x, y, zoom, bmRowBytes, bitmap, Position::Reciprocal,
                     InterleavedFetch<uint16_t>{image, imgRowLength, spp}, TableBlend{product});
    printfj("Exiting cpbfb16");
    return 1;
}

int copyScaledBitmapFromBuffer(int vw, int vh, int iw, int ih, int x, int y, float zoom, int bmRowBytes,
                               int imgRowLength, int spp, int bits, unsigned char *bitmap, const void *image,
                               const unsigned char *product) {
    // Depths from 16 to 23 take the 16-bit path; any other value reads the image as bytes.
    if (bits / 8 == 2)
        return copyScaledBitmapFromBuffer16bits(vw, vh, iw, ih, x, y, zoom, bmRowBytes, imgRowLength, spp, bitmap,
                                                static_cast<const unsigned short *>(image), product);
    return copyScaledBitmapFromBuffer8bits(vw, vh, iw, ih, x, y, zoom, bmRowBytes, imgRowLength, spp, bitmap,
                                           static_cast<const unsigned char *>(image), product);
}

int copyScaledBitmapFromBufferColorManaged(int vw, int vh, int iw, int ih, int x, int y, float zoom, int bmRowBytes,
                                           int imgRowLength, int spp, int bits, unsigned char *bitmap,
                                           const void *image, const unsigned char *product,
                                           const unsigned char *profile, int profileLength,
                                           const char *displayProfile) {
    printfj("Entering cpbfbCM");
    // Rendering comes first because the transform then works in place on the finished display
    // bytes.
    copyScaledBitmapFromBuffer(vw, vh, iw, ih, x, y, zoom, bmRowBytes, imgRowLength, spp, bits, bitmap, image, product);
    int cols, rows;
    // Limits the transform to pixels the image covers, so the background keeps its exact value.
    scaledCover(vw, vh, iw, ih, x, y, zoom, bmRowBytes, cols, rows);
    transformThruColorProfile(cols, rows, 3, bmRowBytes, bitmap, bitmap, profile, profileLength, displayProfile);
    printfj("Exiting cpbfbCM");
    return 1;
}

// There is no row length parameter: rows are taken to be tightly packed, 4 * iw bytes each.
int copyScaledBitmapFromBufferHdr(int vw, int vh, int iw, int ih, int x, int y, float zoom, float exposure,
                                  int bmRowBytes, unsigned char *bitmap, const unsigned char *rgbe, const float *table,
                                  const unsigned char *product) {
    printfj("Entering cpbfbHdr");
    renderScaled(vw, vh, iw, ih, x, y, zoom, bmRowBytes, bitmap, Position::Reciprocal,
                 HdrFetch{rgbe, iw, table, hdrExposureFactor(exposure)}, TableBlend{product});
    printfj("Exiting cpbfbHdr");
    return 1;
}

// Expects bitmap to still hold the view drawn at (prevX, prevY) with the same zoom, exposure,
// profiles and sizes, since the scroll paths keep part of those pixels. A non-null hdrTable
// selects the HDR source format.
int copyScaledBitmapFromBufferOptimized(int vw, int vh, int iw, int ih, int bmRowBytes, int imgRowLength, float zoom,
                                        float exposure, int spp, int bits, int prevX, int prevY, int newX, int newY,
                                        unsigned char *bitmap, const void *image, const unsigned char *product,
                                        const float *hdrTable, const unsigned char *profile, int profileLength,
                                        const char *displayProfile) {
    printfj("Entering cpbfbOpt");
    // At exactly 1 no blending is needed, so the view is copied anew from the new offset and the
    // previous position is not used.
    if (zoom == 1.0f) {
        if (hdrTable)
            copyBitmapPartsHdr(vw, vh, iw, ih, newX, newY, exposure, bmRowBytes, 0, bitmap,
                               static_cast<const unsigned char *>(image), hdrTable);
        else
            copyBitmapPartsColorManaged(vw, vh, iw, ih, newX, newY, bmRowBytes, imgRowLength, spp, bits, bitmap, image,
                                        profile, profileLength, displayProfile);
        return 1;
    }
    if (vw <= 0 || vh <= 0 || bmRowBytes <= 0) return 1;
    // Draws a w x h piece of the zoomed image, starting at zoomed offset (x, y), to `at` inside
    // the bitmap. The stride stays that of the whole bitmap, so a strip lands in the right rows
    // and columns.
    const auto render = [&](int w, int h, int x, int y, unsigned char *at) {
        if (hdrTable)
            copyScaledBitmapFromBufferHdr(w, h, iw, ih, x, y, zoom, exposure, bmRowBytes, at,
                                          static_cast<const unsigned char *>(image), hdrTable, product);
        else
            copyScaledBitmapFromBufferColorManaged(w, h, iw, ih, x, y, zoom, bmRowBytes, imgRowLength, spp, bits, at,
                                                   image, product, profile, profileLength, displayProfile);
    };
    // Widened before subtracting so that distant offsets cannot overflow int.
    const int64_t dx = int64_t(newX) - prevX, dy = int64_t(newY) - prevY;
    const int64_t viewBytes = std::min<int64_t>(3 * int64_t(vw), bmRowBytes);
    const int64_t bm = bmRowBytes;

    // Only a scroll along one axis can reuse what is on screen; a diagonal one
    // would keep pixels from the old offset along the other axis.
    if (dx == 0 && dy != 0 && std::llabs(dy) < vh) {
        // With vh = 600 and dy = 40, 560 rows are kept: rows 40..599 move to 0..559 and a 40-row
        // strip is drawn from row 560. A scroll of vh or more leaves no shared rows and takes the
        // full redraw.
        const int64_t n = std::llabs(dy), kept = vh - n;
        if (dy > 0) {
            // Source and destination can overlap, hence memmove. It must run before the strip is
            // drawn, which overwrites rows that are still to be moved.
            std::memmove(bitmap, bitmap + n * bm, static_cast<size_t>(kept * bm));
            // Just the strip is rendered and colour-transformed; the kept rows already went
            // through the transform and must not get it twice.
            render(vw, static_cast<int>(n), newX, prevY + vh, bitmap + kept * bm);
        } else {
            std::memmove(bitmap + n * bm, bitmap, static_cast<size_t>(kept * bm));
            render(vw, static_cast<int>(n), newX, newY, bitmap);
        }
        return 1;
    }
    // The stride must hold the full view width; otherwise the rows on screen were cut short and
    // the right-hand strip would not start where the kept pixels end.
    if (dy == 0 && dx != 0 && std::llabs(dx) < vw && 3 * int64_t(vw) <= bm) {
        // With vw = 800 and dx = 10, 2400 - 30 = 2370 bytes are kept per row, and the new
        // 10-column strip starts at byte 2370.
        const int64_t n = std::llabs(dx), keptBytes = viewBytes - 3 * n;
        // Moved row by row so that pixels do not cross into a neighbouring row and the padding
        // stays in place.
        for (int64_t r = 0; r < vh; ++r) {
            unsigned char *row = bitmap + r * bm;
            if (dx > 0)
                std::memmove(row, row + 3 * n, static_cast<size_t>(keptBytes));
            else
                std::memmove(row + 3 * n, row, static_cast<size_t>(keptBytes));
        }
        if (dx > 0)
            render(static_cast<int>(n), vh, prevX + vw, newY, bitmap + keptBytes);
        else
            render(static_cast<int>(n), vh, newX, newY, bitmap);
        return 1;
    }
    // Reached by diagonal scrolls, jumps of a view or more, an unchanged position and views wider
    // than the stride. Nothing is reused, so the bitmap is cleared and drawn in full.
    clearBitmap(vh, bmRowBytes, bitmap);
    render(vw, vh, newX, newY, bitmap);
    printfj("Exiting cpbfbOpt");
    return 1;
}
