// User ghost-mask file: loading, bit/byte conversions and fitting the masks
// to the size of the source images.
#include "driver/ghost_mask_file.h"

#include <cstdlib>
#include <cstring>

#include "adjust/adjust.h"
#include "hdrmerge/hdrmerge.h"

namespace {

const char kLoadError[] = "Error loading ghost mask file.  Deghosting will not be done\n";
const char kAspectWarning[] = "Warning: Ignoring ghost mask as it is a different aspect ratio from the source images\n";
const char kNoMemory[] = "Insufficient memory to apply ghost removal.  Please try processing without this option.\n";

// Sizes beyond this are refused: no real mask comes near it, and it keeps
// every byte count well inside size_t and int64 arithmetic.
constexpr int64_t kMaxBytes = int64_t(1) << 40;

inline int64_t planeBytes(int64_t pixels) {
    return (pixels + 7) / 8;
}

inline bool getBit(const unsigned char *p, int64_t bit) {
    return (p[bit >> 3] & (0x80 >> (bit & 7))) != 0;
}
inline void setBit(unsigned char *p, int64_t bit, bool on) {
    const unsigned char m = static_cast<unsigned char>(0x80 >> (bit & 7));
    if (on)
        p[bit >> 3] |= m;
    else
        p[bit >> 3] &= static_cast<unsigned char>(~m);
}

// Total plane bytes of count masks of w x h, or -1 when a size is not
// positive or the total is out of range.
int64_t maskBytes(int w, int h, int count) {
    if (w <= 0 || h <= 0 || count <= 0) return -1;
    const int64_t bytes = planeBytes(static_cast<int64_t>(w) * h);
    if (bytes > kMaxBytes / count) return -1;
    return bytes * count;
}

// Moves count byte-aligned planes of n pixels (plane m at byte m x ceil(n/8))
// into one continuous bit sequence (plane m at bit m x n), in place, and
// clears the bits left over after the last plane. Destination bits never lie
// after their source bits, and bits are moved in increasing order, so no bit
// is overwritten before it is read.
void repackContinuous(int64_t n, int count, unsigned char *planes) {
    const int64_t stride = planeBytes(n) * 8;
    if (n % 8 != 0) {
        for (int m = 1; m < count; ++m)
            for (int64_t j = 0; j < n; ++j) setBit(planes, m * n + j, getBit(planes, m * stride + j));
    }
    const int64_t endBits = stride * count;
    for (int64_t b = n * count; b < endBits; ++b) setBit(planes, b, false);
}

// Per-axis nearest-neighbour resampling of one bit plane (shrinking a plane
// to a size too small for the bilinear resize uses it as well).
void nearestPlane(int sw, int sh, int dw, int dh, const unsigned char *src, unsigned char *dst) {
    const float ex = static_cast<float>(sw) / static_cast<float>(dw);
    const float ey = static_cast<float>(sh) / static_cast<float>(dh);
    for (int i = 0; i < dh; ++i) {
        int si = static_cast<int>(static_cast<float>(i) * ey);
        if (si > sh - 1) si = sh - 1;
        const int64_t srow = static_cast<int64_t>(si) * sw;
        const int64_t drow = static_cast<int64_t>(i) * dw;
        for (int j = 0; j < dw; ++j) {
            int sj = static_cast<int>(static_cast<float>(j) * ex);
            if (sj > sw - 1) sj = sw - 1;
            if (getBit(src, srow + sj)) setBit(dst, drow + j, true);
        }
    }
}

// True when the file at path can be opened and holds at least bytes bytes.
// A file whose size cannot be told (not seekable) is left to the loader.
bool fileHolds(const char *path, int64_t bytes) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    bool ok = true;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long size = std::ftell(f);
        if (size >= 0) ok = static_cast<int64_t>(size) >= bytes;
    }
    std::fclose(f);
    return ok;
}

}  // namespace

int load_ghost_mask(const char *path, int w, int h, int count, int *indices, unsigned char *planes) {
    const int64_t total = maskBytes(w, h, count);
    if (total < 0 || !path || !indices || !planes) return -3;
    FILE *f = std::fopen(path, "rb");
    if (!f) return -1;
    int result = 1;
    const size_t n = static_cast<size_t>(count);
    if (std::fread(indices, sizeof(int), n, f) != n)
        result = -2;
    else if (std::fread(planes, 1, static_cast<size_t>(total), f) != static_cast<size_t>(total))
        result = -2;
    std::fclose(f);
    return result;
}

void pack_ghostmask_bytes_to_bits(int64_t n, int count, const unsigned char *bytes, unsigned char *bits) {
    if (n <= 0 || count <= 0) return;
    const int64_t stride = planeBytes(n);
    for (int m = 0; m < count; ++m) {
        const unsigned char *in = bytes + m * n;
        unsigned char *out = bits + m * stride;
        for (int64_t p = 0; p < n; ++p)
            if (in[p]) out[p >> 3] |= static_cast<unsigned char>(0x80 >> (p & 7));
    }
}

void unpack_ghostmask_bits_to_bytes(int64_t n, int count, const unsigned char *bits, unsigned char *bytes) {
    if (n <= 0 || count <= 0) return;
    const int64_t stride = planeBytes(n);
    for (int m = 0; m < count; ++m) {
        const unsigned char *in = bits + m * stride;
        unsigned char *out = bytes + m * n;
        for (int64_t p = 0; p < n; ++p) out[p] = getBit(in, p) ? 255 : 0;
    }
}

void upscale_preview_mask_from_bezier_path(int sw, int sh, int dw, int dh, const unsigned char *src,
                                           unsigned char *dst) {
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || !src || !dst) return;
    nearestPlane(sw, sh, dw, dh, src, dst);
}

int fit_ghost_masks(FILE *err, const char *path, int maskWidth, int maskHeight, int count, int sourceCount, int width,
                    int height, int *indices, unsigned char *planes) {
    if (!err) err = stderr;
    int mw = maskWidth, mh = maskHeight;
    if (mw == 0 || mh == 0) {
        mw = width;
        mh = height;
    }
    const int64_t imageBytes = maskBytes(width, height, count);
    const int64_t fileBytes = maskBytes(mw, mh, count);
    if (imageBytes < 0 || fileBytes < 0 || !indices || !planes) {
        std::fputs(kLoadError, err);
        return GHOSTMASK_FIT_UNUSED;
    }
    // Only a mask of the image's shape, or one scaled along both axes the
    // same way, can be fitted; anything else would move the painted areas.
    if ((mw > width && mh < height) || (mw < width && mh > height) || (mw == width && mh != height)) {
        std::fputs(kAspectWarning, err);
        return GHOSTMASK_FIT_UNUSED;
    }

    // The mask size comes from the command line: a file too short for it
    // is refused before any room is set aside for its planes.
    if (!path || !fileHolds(path, 4 * static_cast<int64_t>(count) + fileBytes)) {
        std::fputs(kLoadError, err);
        return GHOSTMASK_FIT_UNUSED;
    }

    const int64_t n = static_cast<int64_t>(width) * height;
    const int64_t mn = static_cast<int64_t>(mw) * mh;
    const int64_t imageStride = planeBytes(n), fileStride = planeBytes(mn);
    unsigned char *loaded = planes;
    unsigned char *scratch = nullptr;
    if (mw != width || mh != height) {
        scratch = static_cast<unsigned char *>(std::calloc(static_cast<size_t>(fileBytes), 1));
        if (!scratch) {
            std::fputs(kNoMemory, err);
            return GHOSTMASK_FIT_NO_MEMORY;
        }
        loaded = scratch;
    }

    bool ok = load_ghost_mask(path, mw, mh, count, indices, loaded) == 1;
    for (int m = 0; ok && m < count; ++m)
        if (indices[m] < 0 || indices[m] >= sourceCount) ok = false;
    if (!ok) {
        std::free(scratch);
        std::memset(planes, 0, static_cast<size_t>(imageBytes));
        std::fputs(kLoadError, err);
        return GHOSTMASK_FIT_UNUSED;
    }

    if (mw < width) {
        for (int m = 0; m < count; ++m)
            upscale_preview_mask_from_bezier_path(mw, mh, width, height, scratch + m * fileStride,
                                                  planes + m * imageStride);
    } else if (mw > width) {
        unsigned char *big = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(mn)));
        unsigned char *small = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(n)));
        int status = (big && small) ? 0 : -4;
        for (int m = 0; status == 0 && m < count; ++m) {
            if (width >= 2 && height >= 2) {
                unpack_ghostmask_bits_to_bytes(mn, 1, scratch + m * fileStride, big);
                std::memset(small, 0, static_cast<size_t>(n));
                if (bm_downsample(mw, mh, mw, width, height, width, 1, 8, big, small) < 0) {
                    status = -4;
                    break;
                }
                pack_ghostmask_bytes_to_bits(n, 1, small, planes + m * imageStride);
            } else {
                nearestPlane(mw, mh, width, height, scratch + m * fileStride, planes + m * imageStride);
            }
        }
        std::free(big);
        std::free(small);
        if (status != 0) {
            std::free(scratch);
            std::fputs(kNoMemory, err);
            return GHOSTMASK_FIT_NO_MEMORY;
        }
    }
    std::free(scratch);
    repackContinuous(n, count, planes);
    return GHOSTMASK_FIT_READY;
}
