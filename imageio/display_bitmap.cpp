// Display bitmaps: background, ICC transform, unscaled copies and the
// bottom-up bitmaps of the viewer.
#include "imageio/imageio_library.h"

#include <lcms2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "imageio/display_bitmap_pixels.h"

using imageio_internal::hdrExposureFactor;
using imageio_internal::hdrPixelBgr;

namespace {

// Fills viewer bitmaps at zoom 1 and converts their colours for the display. The unscaled copies
// paint the background, then the part the image covers; the colour-managed variant afterwards runs
// the ICC transform over just that part, in place. For bottom-up bitmaps, one function renders the
// whole image top-down and then swaps its rows, while the other writes chosen image rows straight
// to their mirrored places. Pixels live in the caller's buffers, and a transform lasts only for
// the call that makes it.
bool transformWanted(const unsigned char *profile, int profileLength, const char *displayProfile, int spp) {
    return profile != nullptr && profileLength > 0 && displayProfile != nullptr && displayProfile[0] != '\0' &&
           spp == 3;
}

// A transform from the image's profile (bytes) to the display's (file) on
// pixels of `format`; empty when either profile or the transform cannot be
// made. The profiles are closed with the transform.
class DisplayTransform {
public:
    // Both sides use the same pixel format, so input and output pixels have equal size and a row
    // can be transformed onto itself. A profile that opened is kept even if the other one or the
    // transform fails, and the destructor closes it.
    DisplayTransform(const unsigned char *profile, int profileLength, const char *displayProfile,
                     cmsUInt32Number format) {
        std::fputs("In profile auth for", stdout);
        in_ = cmsOpenProfileFromMem(profile, static_cast<cmsUInt32Number>(profileLength));
        out_ = cmsOpenProfileFromFile(displayProfile, "r");
        if (in_ && out_) xf_ = cmsCreateTransform(in_, format, out_, format, INTENT_RELATIVE_COLORIMETRIC, 0);
    }
    // The handles are tested one by one because construction may have stopped after any of them.
    ~DisplayTransform() {
        if (xf_) cmsDeleteTransform(xf_);
        if (in_) cmsCloseProfile(in_);
        if (out_) cmsCloseProfile(out_);
    }
    // A copy would hold the same handles and release them a second time.
    DisplayTransform(const DisplayTransform &) = delete;
    DisplayTransform &operator=(const DisplayTransform &) = delete;

    explicit operator bool() const { return xf_ != nullptr; }
    // The length is a count of pixels, not bytes, and must fit in 32 bits.
    void apply(const void *in, void *out, int64_t pixels) const {
        cmsDoTransform(xf_, in, out, static_cast<cmsUInt32Number>(pixels));
    }

private:
    cmsHPROFILE in_ = nullptr, out_ = nullptr;
    cmsHTRANSFORM xf_ = nullptr;
};

inline unsigned char displayByte(uint8_t v) {
    return v;
}
// Chosen by sample type inside copyUnscaled, so one template serves both depths; 0x12FF shows as
// 0x12.
inline unsigned char displayByte(uint16_t v) {
    return static_cast<unsigned char>(v >> 8);
}

// Unscaled copy of the covered region; returns the region's start in the
// image, in samples.
template <typename T>
int64_t copyUnscaled(int vw, int vh, int iw, int ih, int x, int y, int bmRowBytes, int imgRowLength, int spp,
                     unsigned char *bitmap, const T *image) {
    clearBitmap(vh, bmRowBytes, bitmap);
    const int64_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    // Counting at least one sample per pixel keeps the returned offset defined when spp is below
    // 1, where nothing but the background is drawn.
    const int64_t start = y0 * imgRowLength + x0 * std::max(spp, 1);
    if (spp < 1) return start;
    // An offset past the image's end makes rows or cols negative, and the loops then do not run.
    const int64_t rows = std::min<int64_t>(vh, ih - y0);
    // A third of the row bytes caps the columns so that no pixel crosses into the next bitmap row:
    // a view of 100, an image of 250 at x = 200 and 120 row bytes give min(100, 50, 40) = 40.
    const int64_t cols = std::min({int64_t(vw), iw - x0, int64_t(bmRowBytes) / 3});
    for (int64_t r = 0; r < rows; ++r) {
        const T *s = image + (y0 + r) * imgRowLength + x0 * spp;
        unsigned char *d = bitmap + r * bmRowBytes;
        // Source and destination advance by different steps, so with four samples per pixel the
        // fourth is skipped.
        if (spp >= 3) {
            for (int64_t c = 0; c < cols; ++c, s += spp, d += 3) {
                d[0] = displayByte(s[0]);
                d[1] = displayByte(s[1]);
                d[2] = displayByte(s[2]);
            }
        } else {
            for (int64_t c = 0; c < cols; ++c, s += spp, d += 3) d[0] = d[1] = d[2] = displayByte(s[0]);
        }
    }
    return start;
}

// Rows and columns of the unscaled copy that the image covers.
void unscaledCover(int vw, int vh, int iw, int ih, int x, int y, int bmRowBytes, int64_t &cols, int64_t &rows) {
    // Must keep the same limits as copyUnscaled, or the transform would miss copied pixels or
    // recolour background. Unlike there, results stop at 0 because callers use them as counts.
    const int64_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    rows = std::max<int64_t>(0, std::min<int64_t>(vh, ih - y0));
    cols = std::max<int64_t>(0, std::min({int64_t(vw), iw - x0, int64_t(bmRowBytes) / 3}));
}

}  // namespace

void printfj(const char *) {}

void clearBitmap(int height, int rowLength, unsigned char *bitmap) {
    // A negative size would turn into a huge size_t, hence the test; the product is formed in 64
    // bits.
    if (height > 0 && rowLength > 0)
        std::memset(bitmap, DISPLAY_BACKGROUND, static_cast<size_t>(int64_t(height) * rowLength));
}

int transformThruColorProfile(int pixelsPerRow, int rowCount, int spp, int rowBytes, unsigned char *out,
                              const unsigned char *in, const unsigned char *profile, int profileLength,
                              const char *displayProfile) {
    printfj("Entering transformThruColorProfile");
    if (transformWanted(profile, profileLength, displayProfile, spp) && pixelsPerRow > 0 && rowCount > 0) {
        const DisplayTransform xf(profile, profileLength, displayProfile, TYPE_BGR_8);
        // Going row by row leaves the padding after the pixels untouched. Without a usable
        // transform nothing is written to out, yet the result is still 1.
        if (xf)
            for (int64_t r = 0; r < rowCount; ++r) xf.apply(in + r * rowBytes, out + r * rowBytes, pixelsPerRow);
    }
    printfj("Exiting transformThruColorProfile");
    return 1;
}

int64_t copyBitmapParts8Bits(int vw, int vh, int iw, int ih, int x, int y, int bmRowBytes, int imgRowLength, int spp,
                             unsigned char *bitmap, const unsigned char *image) {
    printfj("Entering copyBMParts8");
    const int64_t start = copyUnscaled(vw, vh, iw, ih, x, y, bmRowBytes, imgRowLength, spp, bitmap, image);
    printfj("Exiting copyBMParts8");
    return start;
}

int64_t copyBitmapParts16Bits(int vw, int vh, int iw, int ih, int x, int y, int bmRowBytes, int imgRowLength, int spp,
                              unsigned char *bitmap, const unsigned short *image) {
    printfj("Entering copyBMParts16");
    const int64_t start = copyUnscaled(vw, vh, iw, ih, x, y, bmRowBytes, imgRowLength, spp, bitmap, image);
    printfj("Exiting copyBMParts16");
    // Samples to bytes: with rows of 300 samples, spp 3, x = 10 and y = 2, the start is 630
    // samples, so 1260 is returned.
    return 2 * start;
}

int64_t copyBitmapParts(int vw, int vh, int iw, int ih, int x, int y, int bmRowBytes, int imgRowLength, int spp,
                        int bits, unsigned char *bitmap, const void *image) {
    if (bits / 8 == 2)
        return copyBitmapParts16Bits(vw, vh, iw, ih, x, y, bmRowBytes, imgRowLength, spp, bitmap,
                                     static_cast<const unsigned short *>(image));
    return copyBitmapParts8Bits(vw, vh, iw, ih, x, y, bmRowBytes, imgRowLength, spp, bitmap,
                                static_cast<const unsigned char *>(image));
}

int copyBitmapPartsColorManaged(int vw, int vh, int iw, int ih, int x, int y, int bmRowBytes, int imgRowLength, int spp,
                                int bits, unsigned char *bitmap, const void *image, const unsigned char *profile,
                                int profileLength, const char *displayProfile) {
    printfj("Entering copyBMPartsCM");
    copyBitmapParts(vw, vh, iw, ih, x, y, bmRowBytes, imgRowLength, spp, bits, bitmap, image);
    int64_t cols, rows;
    unscaledCover(vw, vh, iw, ih, x, y, bmRowBytes, cols, rows);
    // The bitmap holds 3-byte pixels whatever the image's sample count.
    transformThruColorProfile(static_cast<int>(cols), static_cast<int>(rows), 3, bmRowBytes, bitmap, bitmap, profile,
                              profileLength, displayProfile);
    printfj("Exiting copyBMPartsCM");
    return 1;
}

int copyBitmapPartsHdr(int vw, int vh, int iw, int ih, int x, int y, float exposure, int bmRowBytes, int,
                       unsigned char *bitmap, const unsigned char *rgbe, const float *table) {
    printfj("Entering copyBMPartsHdr");
    clearBitmap(vh, bmRowBytes, bitmap);
    int64_t cols, rows;
    unscaledCover(vw, vh, iw, ih, x, y, bmRowBytes, cols, rows);
    const int64_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    const float factor = hdrExposureFactor(exposure);
    for (int64_t r = 0; r < rows; ++r) {
        // Each row takes 4 * iw bytes, one plane after another, so the row pointer stays at the
        // row's start and the column is passed separately instead of being added to it.
        const unsigned char *row = rgbe + (y0 + r) * 4 * int64_t(iw);
        unsigned char *d = bitmap + r * bmRowBytes;
        for (int64_t c = 0; c < cols; ++c, d += 3) hdrPixelBgr(row, iw, x0 + c, table, factor, d);
    }
    printfj("Exiting copyBMPartsHdr");
    return 1;
}

int createDibDrawableBitmap(int width, int height, int imgRowLength, int bmRowBytes, int spp, int bits, float exposure,
                            const unsigned char *product, const float *hdrTable, const unsigned char *profile,
                            int profileLength, const char *displayProfile, const void *image, unsigned char *bitmap) {
    printfj("Entering createDibDrawableBitmap");
    if (bmRowBytes < 0 || height <= 0) return 0;
    // Allocated before rendering, so a failure returns with the bitmap unwritten.
    std::unique_ptr<unsigned char[]> scratch(new (std::nothrow) unsigned char[static_cast<size_t>(bmRowBytes) + 1]);
    if (!scratch) return -4;
    copyScaledBitmapFromBufferOptimized(width, height, width, height, bmRowBytes, imgRowLength, 1.0f, exposure, spp,
                                        bits, 0, 0, 0, 0, bitmap, image, product, hdrTable, profile, profileLength,
                                        displayProfile);
    // Bottom-up: row 0 of the bitmap is the image's last row.
    const int pairs = std::max(height, 0) / 2;
    const size_t n = static_cast<size_t>(bmRowBytes);
    // Swapping from the outside in leaves the middle row of an odd height in place: with 5 rows, 0
    // and 4, then 1 and 3 change places.
    for (int64_t r = 0; r < pairs; ++r) {
        unsigned char *top = bitmap + r * bmRowBytes;
        unsigned char *bottom = bitmap + (int64_t(height) - 1 - r) * bmRowBytes;
        std::memcpy(scratch.get(), top, n);
        std::memcpy(top, bottom, n);
        std::memcpy(bottom, scratch.get(), n);
    }
    printfj("Exiting createDibDrawableBitmap");
    return pairs;
}

int updateDibDrawableBitmap(int, int H, int imgRowLength, int bmRowBytes, int spp, int bits, int x, int pixelCount,
                            int y, int rowCount, const unsigned char *profile, int profileLength,
                            const char *displayProfile, const void *image, unsigned char *bitmap) {
    printfj("Entering updateDibDrawableBitmap");
    if (rowCount <= 0) return 0;
    if (bits != 8 && bits != 16) return -1;
    const int64_t bps = bits / 8;
    // Only the part of the rows that both the image row and the bitmap row
    // hold is copied.
    int64_t pixels = 0;
    // A negative x or an spp below 1 leaves pixels at 0, so the call returns rowCount without
    // copying.
    if (spp > 0 && x >= 0) {
        // With rows of 300 samples, spp 3 and x = 90, a request for 20 pixels is cut to 10.
        pixels = std::min<int64_t>(pixelCount, int64_t(imgRowLength) / spp - x);
        // Here a bitmap pixel takes spp * bps bytes, not a fixed 3, since 16-bit samples are kept;
        // three of them take 6 bytes.
        pixels = std::min<int64_t>(pixels, int64_t(bmRowBytes) / (spp * bps) - x);
    }
    if (pixels <= 0) return rowCount;
    const int64_t bytes = pixels * spp * bps;
    const auto *img = static_cast<const unsigned char *>(image);

    // Made once and reused for each row, since opening profiles is costly.
    std::unique_ptr<DisplayTransform> xf;
    if (transformWanted(profile, profileLength, displayProfile, spp)) {
        xf.reset(new (std::nothrow) DisplayTransform(profile, profileLength, displayProfile,
                                                     bits == 16 ? TYPE_BGR_16 : TYPE_BGR_8));
        // Dropping an empty transform makes the loop fall back to the plain copy.
        if (xf && !*xf) xf.reset();
    }
    for (int64_t k = 0; k < rowCount; ++k) {
        // With H = 100 and y = 10, the first image row goes to bitmap row 89, the next to 88.
        const int64_t imgRow = int64_t(y) + k, bmRow = int64_t(H) - 1 - imgRow;
        // Rows are skipped one at a time, so a range partly outside the bitmap still updates the
        // rows inside it. H is the only limit on image rows, so the image must hold the requested
        // rows below H.
        if (imgRow < 0 || bmRow < 0 || bmRow >= H) continue;
        const unsigned char *s = img + (imgRow * imgRowLength + int64_t(x) * spp) * bps;
        unsigned char *d = bitmap + bmRow * bmRowBytes + int64_t(x) * spp * bps;
        // The transform reads the image and writes the bitmap directly, so no copy is needed
        // first.
        if (xf)
            xf->apply(s, d, pixels);
        else
            std::memcpy(d, s, static_cast<size_t>(bytes));
    }
    printfj("Exiting updateDibDrawableBitmap");
    return rowCount;
}
