// 8- and 16-bit TIFF sources through libtiff, and the two older libtiff writers.
#include "base/record_fields.h"
#include "imageio/imageio.h"
#include "imageio/imageio_library.h"

#include <tiffio.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace {

// libtiff's own diagnostics would land on standard error beside the program's
// messages; the callers report unreadable sources themselves.
int quietHandler(TIFF *, void *, const char *, const char *, va_list) {
    return 1;
}

struct TiffCloser {
    void operator()(TIFF *t) const {
        if (t) TIFFClose(t);
    }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

TiffPtr openTiff(const char *path, const char *mode) {
    if (!path) return TiffPtr();
    TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
    if (!opts) return TiffPtr();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, quietHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, quietHandler, nullptr);
    TIFF *t = TIFFOpenExt(path, mode, opts);
    TIFFOpenOptionsFree(opts);
    return TiffPtr(t);
}

constexpr size_t kMaxScanlineBytes = size_t{256} << 20;

// Opens `path` and selects directory `dir`: 0 ok, -1 file or directory missing.
int openDirectory(const char *path, int dir, TiffPtr &tif) {
    tif = openTiff(path, "r");
    if (!tif) return -1;
    if (dir < 0 || !TIFFSetDirectory(tif.get(), static_cast<tdir_t>(dir))) {
        tif.reset();
        return -1;
    }
    return 0;
}

// Whether the readers can deliver this directory's pixels as what the fields
// say: interleaved grey or RGB samples of 8 or 16 bits, or floating-point
// samples for the HDR path. Palette indices, ink values, YCbCr or Lab
// samples, separate planes and other depths would load as a wrong image, so
// such a file counts as unreadable. Floating-point samples (32-bit floats or
// 16-bit halves) are reported as 32 bits: the program's own float reader
// takes them, uncompressed and interleaved only.
bool layoutReadable(TIFF *tif, int *imageInfos) {
    uint16_t spp = 1, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT, photometric = 0;
    uint16_t bits = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    if (spp > 1 && planar != PLANARCONFIG_CONTIG) return false;
    // The readers take the image row by row: tiles are not rows.
    if (TIFFIsTiled(tif)) return false;
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) {
        switch (photometric) {
            case PHOTOMETRIC_MINISWHITE:
            case PHOTOMETRIC_MINISBLACK:
                break;
            case PHOTOMETRIC_RGB:
                // Colour needs three samples; libtiff would hand over rows of
                // one sample per pixel, which would load as a grey image.
                if (spp < 3) return false;
                break;
            default:
                return false;
        }
    }
    if (format == SAMPLEFORMAT_IEEEFP) {
        if (bits != 16 && bits != 32) return false;
        const int compression = imageInfos[image_info::tiffCompression];
        // Deflate is refused later with its own message.
        if (compression != COMPRESSION_NONE && compression != COMPRESSION_ADOBE_DEFLATE &&
            compression != COMPRESSION_DEFLATE)
            return false;
        imageInfos[image_info::bits] = 32;
        return true;
    }
    if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID) return false;
    return bits == 8 || bits == 16;
}

int truncToInt(float v) {
    if (!(v > -2147483648.0f && v < 2147483648.0f)) return 0;
    return static_cast<int>(v);
}

// Common scanline loop of the three readers. Reads rows first..first+count-1
// into `dest`, destination rows `stride` samples apart. Returns the number of
// rows delivered (stopping at the first failed scanline), or -2 when the
// scanline buffer cannot be had.
template <typename Sample>
int copyRows(TIFF *tif, int first, int count, int width, int sppOut, size_t stride, bool bgr, Sample *dest) {
    // A file without the SamplesPerPixel tag holds one sample per pixel
    // (the format's default), which is what libtiff's scanlines then carry.
    uint16_t spp16 = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp16);
    const int s = spp16 > 0 ? spp16 : 1;
    const tmsize_t lineBytes = TIFFScanlineSize(tif);
    if (lineBytes <= 0) return 0;

    // Sized as the scanline (in samples of this depth), and never shorter than
    // the pixels the caller asked for, so a width larger than the file's or a
    // single-plane scanline of a separate-plane file reads zeros, not past
    // the buffer.
    const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
    size_t samples = static_cast<size_t>(lineBytes);
    const size_t needed = w * static_cast<size_t>(s) + static_cast<size_t>(sppOut) + 1;
    if (samples < needed) samples = needed;
    // No real image has scanlines this long; a damaged header must not make
    // the reader reserve gigabytes before the first row fails.
    if (samples > kMaxScanlineBytes / sizeof(Sample)) return -2;
    std::vector<Sample> line;
    try {
        line.assign(samples, 0);
    } catch (const std::bad_alloc &) {
        return -2;
    }

    // A grey file may store white as 0; the rest of the program takes 0 as
    // black, so its grey sample (the first of each pixel) is turned round.
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    const bool whiteIsZero =
            TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) && photometric == PHOTOMETRIC_MINISWHITE;
    const Sample white = std::numeric_limits<Sample>::max();

    const int m = (sppOut - 1) / 2;
    const int l = sppOut - 1;
    const int srcFirst = bgr ? l : 0;
    const int srcLast = bgr ? 0 : l;
    int done = 0;
    for (int r = 0; r < count; ++r) {
        if (TIFFReadScanline(tif, line.data(), static_cast<uint32_t>(first + r), 0) < 0) break;
        if (whiteIsZero)
            for (size_t x = 0; x < w; ++x) {
                Sample &grey = line[x * static_cast<size_t>(s)];
                grey = static_cast<Sample>(white - grey);
            }
        Sample *out = dest + static_cast<size_t>(r) * stride;
        const Sample *in = line.data();
        for (size_t x = 0; x < w; ++x) {
            out[0] = in[srcFirst];
            out[m] = in[m];
            out[l] = in[srcLast];
            out += sppOut;
            in += s;
        }
        ++done;
    }
    return done;
}

// Shared body: returns rows delivered, or -1/-2; `depthOk` is false for a bit
// depth other than 8 or 16 (nothing read).
int readRows(const char *path, int dir, int first, int count, int width, int sppOut, int bits, size_t stride, bool bgr,
             void *dest, bool &depthOk) {
    depthOk = false;
    TiffPtr tif;
    if (openDirectory(path, dir, tif) < 0) return -1;
    if (bits != 8 && bits != 16) return 0;
    depthOk = true;
    if (count <= 0 || first < 0 || sppOut < 1 || !dest) return 0;
    if (bits == 8) return copyRows(tif.get(), first, count, width, sppOut, stride, bgr, static_cast<uint8_t *>(dest));
    return copyRows(tif.get(), first, count, width, sppOut, stride, bgr, static_cast<uint16_t *>(dest));
}

size_t packedStride(int width, int sppOut) {
    if (width <= 0 || sppOut <= 0) return 0;
    return static_cast<size_t>(width) * static_cast<size_t>(sppOut);
}

// Writes rows for the two older writers; returns the rows written, stopping
// at the first failed scanline.
int writeRows(TIFF *tif, int mode, int width, int height, int rowLength, int spp, int bits, const void *pixels,
              bool &written) {
    written = false;
    if (height <= 0 || !pixels) return 0;
    const size_t rowSamples = static_cast<size_t>(width > 0 ? width : 0) * static_cast<size_t>(spp > 0 ? spp : 0);
    const size_t rowLen = rowLength > 0 ? static_cast<size_t>(rowLength) : 0;
    int rows = 0;
    if (bits == 8) {
        written = true;
        // libtiff reads a whole scanline from the row pointer; pad a short row.
        std::vector<uint8_t> row(std::max(rowSamples, rowLen), 0);
        const uint8_t *src = static_cast<const uint8_t *>(pixels);
        for (int y = 0; y < height; ++y) {
            std::memcpy(row.data(), src + static_cast<size_t>(y) * rowLen, std::min(rowLen, row.size()));
            if (TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) < 0) break;
            ++rows;
        }
    } else if (bits == 16 && mode == 8) {
        written = true;
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        std::vector<uint8_t> row(std::max(rowSamples, rowLen), 0);
        const uint16_t *src = static_cast<const uint16_t *>(pixels);
        for (int y = 0; y < height; ++y) {
            const uint16_t *in = src + static_cast<size_t>(y) * rowLen;
            for (size_t i = 0; i < rowLen; ++i) row[i] = static_cast<uint8_t>(in[i] >> 8);
            if (TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) < 0) break;
            ++rows;
        }
    } else if (bits == 16 && mode == 16) {
        written = true;
        std::vector<uint16_t> row(std::max(rowSamples, rowLen), 0);
        const uint16_t *src = static_cast<const uint16_t *>(pixels);
        for (int y = 0; y < height; ++y) {
            std::memcpy(row.data(), src + static_cast<size_t>(y) * rowLen,
                        std::min(rowLen, row.size()) * sizeof(uint16_t));
            if (TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) < 0) break;
            ++rows;
        }
    }
    return rows;
}

// The layout tags every written file starts with: size, contiguous samples,
// depth and top-left orientation.
void setLayout(TIFF *t, int width, int height, int spp, int bits) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width > 0 ? width : 0));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height > 0 ? height : 0));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
}

}  // namespace

int infotif(const char *path, int dir, int *imageInfos) {
    TiffPtr tif = openTiff(path, "r");
    if (!tif) return 0;
    if (dir < 0 || !TIFFSetDirectory(tif.get(), static_cast<tdir_t>(dir))) return -1;

    uint32_t u32 = 0;
    uint16_t u16 = 0;
    float f = 0.0f;
    if (TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &u32)) imageInfos[image_info::width] = static_cast<int>(u32);
    if (TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &u32)) imageInfos[image_info::height] = static_cast<int>(u32);
    // Without the tag the format's default of one sample applies (a grey
    // image); left at 0 the source would be refused as unreadable.
    if (TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &u16)) imageInfos[image_info::samples] = u16;
    if (TIFFGetField(tif.get(), TIFFTAG_BITSPERSAMPLE, &u16)) imageInfos[image_info::bits] = u16;
    if (TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, &f)) imageInfos[image_info::xResolution] = truncToInt(f);
    if (TIFFGetField(tif.get(), TIFFTAG_YRESOLUTION, &f)) imageInfos[image_info::yResolution] = truncToInt(f);
    uint32_t iccLen = 0;
    void *iccData = nullptr;
    if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &iccLen, &iccData))
        imageInfos[image_info::profileLength] = iccLen > static_cast<uint32_t>(INT_MAX) ? 0 : static_cast<int>(iccLen);
    imageInfos[image_info::tiffCompression] = TIFFGetField(tif.get(), TIFFTAG_COMPRESSION, &u16) ? u16 : 1;
    if (TIFFGetField(tif.get(), TIFFTAG_ROWSPERSTRIP, &u32))
        imageInfos[image_info::tiffRowsPerStrip] =
                u32 > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(u32);
    imageInfos[image_info::tiffSpare] = 0;
    if (TIFFGetField(tif.get(), TIFFTAG_ORIENTATION, &u16)) imageInfos[image_info::orientation] = u16;
    return layoutReadable(tif.get(), imageInfos) ? imageInfos[image_info::bits] : -2;
}

int tif_profile(const char *path, int dir, unsigned char *dest) {
    TiffPtr tif = openTiff(path, "r");
    if (!tif) return 0;
    if (dir < 0 || !TIFFSetDirectory(tif.get(), static_cast<tdir_t>(dir))) return -1;
    uint32_t len = 0;
    void *data = nullptr;
    if (!TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &len, &data)) return 0;
    if (len == 0 || !data || len > static_cast<uint32_t>(INT_MAX) || !dest) return 0;
    std::memcpy(dest, data, len);
    return static_cast<int>(len);
}

int BMreadtifflat(const char *path, int dir, int width, int height, int sppOut, int bits, void *dest) {
    bool depthOk = false;
    int n = readRows(path, dir, 0, height, width, sppOut, bits, packedStride(width, sppOut), false, dest, depthOk);
    if (n == -2) return 0;
    return n;
}

int bm_read_strip_tif(const char *path, int dir, int band, int rowsPerBand, int width, int rowCount, int sppOut,
                      int bits, void *dest) {
    const int64_t first64 = static_cast<int64_t>(band) * rowsPerBand;
    if (first64 < 0 || first64 > INT_MAX) return -1;
    const int first = static_cast<int>(first64);
    bool depthOk = false;
    int n = readRows(path, dir, first, rowCount, width, sppOut, bits, packedStride(width, sppOut), false, dest,
                     depthOk);
    if (n < 0) return n;
    if (!depthOk) return first;
    return first + n;
}

int BMreadtif4dib(const char *path, int dir, int width, int height, int strideSamples, int sppOut, int bits,
                  void *dest) {
    size_t stride = packedStride(width, sppOut);
    // A stride shorter than the packed row would make rows overlap.
    if (strideSamples > 0 && static_cast<size_t>(strideSamples) > stride) stride = static_cast<size_t>(strideSamples);
    bool depthOk = false;
    int n = readRows(path, dir, 0, height, width, sppOut, bits, stride, true, dest, depthOk);
    if (n == -2) return 0;
    return n;
}

int BMwritetif(int mode, const char *path, const int *saveInfos, int rowLength, const unsigned char *iccProfile,
               const void *pixels) {
    TiffPtr tif = openTiff(path, "w");
    if (!tif) return -1;
    const int width = saveInfos[save_info::width], height = saveInfos[save_info::height];
    const int spp = saveInfos[save_info::samples], bits = saveInfos[save_info::bits];
    TIFF *t = tif.get();
    setLayout(t, width, height, spp, bits);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(saveInfos[save_info::xResolution]));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(saveInfos[save_info::yResolution]));
    if (saveInfos[save_info::profileLength] > 0 && iccProfile)
        TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(saveInfos[save_info::profileLength]), iccProfile);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, spp > 1 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_SOFTWARE, "Zudizozide Pro 2.1");
    TIFFSetField(t, TIFFTAG_DATETIME, iMakeString(0));
    bool written = false;
    const int rows = writeRows(t, mode, width, height, rowLength, spp, bits, pixels, written);
    tif.reset();
    if (height <= 0) return 0;
    // A failed scanline shows as a short count instead of a false success.
    return written && rows < height ? rows : height;
}

int BMsavetif(int mode, const char *path, int width, int height, int rowLength, int spp, int bits, const void *pixels) {
    TiffPtr tif = openTiff(path, "w");
    if (!tif) return -1;
    TIFF *t = tif.get();
    setLayout(t, width, height, spp, bits);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, spp > 1 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_SOFTWARE, "Zudizozide Pro 2.0");
    TIFFSetField(t, TIFFTAG_DATETIME, iMakeString(0));
    bool written = false;
    return writeRows(t, mode, width, height, rowLength, spp, bits, pixels, written);
}

char *iMakeString(int) {
    static char text[255];
    std::memset(text, 0, sizeof text);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local)) std::strftime(text, sizeof text, "%s (%z)", &local);
    return text;
}

namespace {
int nextByte(FILE *f) {
    int c = std::getc(f);
    return c == EOF ? 0 : c;
}
}  // namespace

int fget2(FILE *f, int order) {
    const int a = nextByte(f), b = nextByte(f);
    if (order == 0x4949) return a | (b << 8);
    return (a << 8) | b;
}

uint32_t fget4(FILE *f, int order) {
    uint32_t b[4];
    for (auto &v : b) v = static_cast<uint32_t>(nextByte(f));
    if (order == 0x4949) return b[0] | (b[1] << 8) | (b[2] << 16) | (b[3] << 24);
    return (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
}
