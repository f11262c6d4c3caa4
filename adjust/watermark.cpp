// User watermark. The file comes from outside: its header is checked, sizes
// are computed in 64 bits and only the bytes that the clipped mask needs are
// read, never more than the file holds.
#include "adjust/adjust_library.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

namespace {

struct FileCloser {
    std::FILE *f;
    ~FileCloser() {
        if (f) std::fclose(f);
    }
};

bool readField(std::FILE *f, int *out) {
    unsigned char b[4];
    if (std::fread(b, 1, 4, f) != 4) return false;
    // Fields are big-endian whatever the host order.
    const uint32_t u = (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
                       (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
    *out = static_cast<int>(u);
    return true;
}

int clampPercent(int v) {
    return v < 0 ? 0 : (v > 100 ? 100 : v);
}

}  // namespace

int local_ntohl(int v) {
    const uint32_t u = static_cast<uint32_t>(v);
    return static_cast<int>((u >> 24) | ((u >> 8) & 0xff00u) | ((u << 8) & 0xff0000u) | (u << 24));
}

int applyWatermarkFile(int width, int height, int rowStride, int spp, int bps, int xPercent, int yPercent,
                       int opacityPercent, const char *path, void *image) {
    return applyWatermarkFile(width, height, rowStride, spp, bps, xPercent, yPercent, opacityPercent, path, image,
                              nullptr);
}

int applyWatermarkFile(int width, int height, int rowStride, int spp, int bps, int xPercent, int yPercent,
                       int opacityPercent, const char *path, void *image, WatermarkFault *fault) {
    WatermarkFault ignored;
    WatermarkFault &why = fault ? *fault : ignored;
    why = WatermarkFault::cannotOpen;
    if (!path) return -1;
    FileCloser file{std::fopen(path, "rb")};
    if (!file.f) return -1;
    int fw, fh, fx, fy, fo;
    why = WatermarkFault::shortHeader;
    if (!readField(file.f, &fw) || !readField(file.f, &fh) || !readField(file.f, &fx) || !readField(file.f, &fy) ||
        !readField(file.f, &fo))
        return -2;
    why = WatermarkFault::badImage;
    if ((bps != 8 && bps != 16) || spp < 1 || width < 0 || height < 0 || !image ||
        static_cast<int64_t>(rowStride) < static_cast<int64_t>(width) * spp)
        return -2;
    // No mask can be made of such a size: the code is that of a mask that
    // cannot be allocated, the cause is the file.
    why = WatermarkFault::noMask;
    if (fw <= 0 || fh <= 0) return -4;

    const int xp = clampPercent(xPercent < 0 ? fx : xPercent);
    const int yp = clampPercent(yPercent < 0 ? fy : yPercent);
    const int op = clampPercent(opacityPercent < 0 ? fo : opacityPercent);
    const float alpha = static_cast<float>(op) * 0.01f;

    // Placement: x from the left edge, y from the bottom edge, clipped.
    const int64_t Wi = width, Hi = height;
    int64_t W = fw, H = fh;
    int64_t x = static_cast<int64_t>(Wi * 0.01 * xp);
    if (x + W >= Wi) x = Wi - W;
    if (x < 0) {
        x = 0;
        if (W > Wi) W = Wi;
    }
    int64_t y = static_cast<int64_t>(static_cast<double>(Hi - H) - Hi * 0.01 * yp);
    if (y + H >= Hi) y = Hi - H;
    if (y < 0) {
        y = 0;
        if (H > Hi) H = Hi;
    }

    // Only the first H rows (at the file's row width) of the first W columns
    // are used; anything the file does not hold counts as 0.
    const int64_t fileW = fw;
    const int64_t needed = H > 0 && W > 0 ? (H - 1) * fileW + W : 0;
    std::vector<unsigned char> mask;
    try {
        const size_t chunk = 1 << 16;
        while (static_cast<int64_t>(mask.size()) < needed) {
            const size_t want = static_cast<size_t>(
                    std::min<int64_t>(static_cast<int64_t>(chunk), needed - static_cast<int64_t>(mask.size())));
            const size_t old = mask.size();
            mask.resize(old + want);
            const size_t got = std::fread(mask.data() + old, 1, want, file.f);
            mask.resize(old + got);
            if (got < want) break;
        }
    } catch (const std::bad_alloc &) {
        why = WatermarkFault::noMemory;
        return -4;
    }
    why = WatermarkFault::none;
    std::fclose(file.f);
    file.f = nullptr;

    std::printf("---> Watermark pos = %d,%d  Size = %dx%d  opacity=%f  rowStride=%d\n", static_cast<int>(x),
                static_cast<int>(y), static_cast<int>(W), static_cast<int>(H), static_cast<double>(alpha), rowStride);

    const int blended = (spp == 2 || spp == 4) ? spp - 1 : spp;  // alpha stays
    const float hmax = bps == 8 ? 255.0f : 65535.0f;
    const int64_t have = static_cast<int64_t>(mask.size());
    for (int64_t r = 0; r < H; ++r) {
        const size_t rowOff = static_cast<size_t>(y + r) * static_cast<size_t>(rowStride);
        for (int64_t c = 0; c < W; ++c) {
            const int64_t mi = r * fileW + c;
            const int m = mi < have ? mask[static_cast<size_t>(mi)] : 0;
            if (m == 0) continue;  // I = 0 leaves every sample as it is
            const float I = bps == 8 ? static_cast<float>(m) * alpha : static_cast<float>(m * 256) * alpha;
            const float K = (hmax - I) / hmax;
            const size_t px = rowOff + static_cast<size_t>(x + c) * spp;
            for (int s = 0; s < blended; ++s) {
                if (bps == 8) {
                    uint8_t *p = static_cast<uint8_t *>(image) + px + s;
                    *p = static_cast<uint8_t>(static_cast<int>(*p * K + I));
                } else {
                    uint16_t *p = static_cast<uint16_t *>(image) + px + s;
                    *p = static_cast<uint16_t>(static_cast<int>(*p * K + I));
                }
            }
        }
    }
    return static_cast<int>(y + H);
}
