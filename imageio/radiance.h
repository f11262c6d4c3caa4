// Radiance RGBE files and the in-memory form of every 32-bit HDR image.
//
// Planar RGBE rows: an image of W x H pixels is H rows of 4W bytes, back to
// back: W red mantissas, W green, W blue, then W shared exponents. A channel
// is mantissa * 2^(E - 136); E = 0 is black.
#pragma once
#include <algorithm>
#include <cfloat>
#include <cmath>

// 1 when the header line (a buffer of bufLen bytes) ends a Radiance header:
// an empty line, or one that starts with a space or tab and holds nothing but
// blanks and line feeds.
int rgbe_end_of_header(const char *line, int bufLen);

// Size and primaries of a Radiance file. imageInfos[0] = width,
// [1] = height, [2] = file size, [6] = 32 when a complete PRIMARIES line was
// found. Returns the number of header lines; -1 cannot open or size the file,
// -2 no resolution line, or a header that is not of an RGBE Radiance file
// (neither the "#?" magic line nor a FORMAT line, or a FORMAT other than
// 32-bit_rle_rgbe), -3 bad width or height, -5 a size that the rest of the
// file is too short to hold even at the tightest run-length coding (damaged).
int rgbe_dim(const char *path, float *primaries, int *imageInfos);

// Camera metadata from the program's own header keys into metadataBuf.
// Returns the number of header lines, -1 when the file cannot be opened or
// its header never ends.
int extract_rgbe_exif(const char *path, int *metadataBuf);

// Reads a whole Radiance file of the expected size into planar RGBE rows
// (dst holds 4 * width * height bytes). Returns height (0 for height <= 0);
// -1 open/short read, -200 size mismatch, -201 bad scanline header (a third
// byte of 128 or more, or a width other than the image's), -202 run or
// literal past the scanline end, -203 a header that is not of an RGBE
// Radiance file (as for rgbe_dim), -4 memory.
int bm_io_read_rgbe(int width, int height, const char *path, unsigned char *dst);

// bm_io_read_rgbe with size[0] as width and size[1] as height.
int decomp2(const char *path, int *size, unsigned char *dst);

// Writes planar RGBE rows as a Radiance file with the program's header keys.
// profileName is at most 32 characters (may be empty); primaries are not
// written. Returns height; -1 create/header/run-length write failure,
// -2 flat row write failure, -4 memory. workers: threads that encode the
// scanlines (the file's bytes do not depend on it).
int bm_io_rgbe_write(const char *path, int width, int height, const int *metadataBuf, const float *primaries,
                     const char *profileName, const unsigned char *src, int workers = 1);

// Writes one strip of a Radiance file: strip 0 creates the file with a header
// stating the whole image's height, later strips append. Returns the number
// of rows written; -1 open/write failure, -2 flat row failure, -4 memory.
int bm_write_strip_rgbe(const char *path, int strip, int rowsPerStrip, int width, int totalHeight,
                        const float *primaries, const unsigned char *src, int workers = 1);

// Nearest-neighbour preview of a Radiance file into planar RGBE rows of
// previewWidth x previewHeight. Returns height + 1 when every preview row was
// filled, else height (0 when height < 1); -1 open/EOF/short read,
// -200 size mismatch, -4 memory, -201, -202, -203 as the reader.
int bm_io_read_preview_rgbe(int width, int height, int previewWidth, int previewHeight, const char *path,
                            unsigned char *dst);

// Encodes one colour as the four bytes of an RGBE pixel: with M the largest
// channel, M <= 1e-32 gives zeros; else frexp(M) = f * 2^e, each mantissa is
// truncate(channel * f * 256 / M) and the exponent byte e + 128. Negative or
// NaN channels give mantissa 0, infinities count as the largest float, and
// the bytes saturate at 255 rather than wrap.
inline void rgbe_encode(float r, float g, float b, unsigned char *mr, unsigned char *mg, unsigned char *mb,
                        unsigned char *me) {
    auto tame = [](float v) -> double {
        if (!(v == v)) return 0.0;  // NaN
        if (v > FLT_MAX) return FLT_MAX;
        return v;
    };
    const double cr = tame(r), cg = tame(g), cb = tame(b);
    const double m = std::max(cr, std::max(cg, cb));
    if (m <= 1e-32) {
        *mr = *mg = *mb = *me = 0;
        return;
    }
    int e = 0;
    const double f = std::frexp(m, &e);
    // Left to right, so that the largest channel gets exactly f * 256.
    auto mant = [f, m](double c) -> unsigned char {
        const double v = c * f * 256.0 / m;
        if (!(v > 0.0)) return 0;
        if (v >= 255.0) return 255;
        return static_cast<unsigned char>(static_cast<int>(v));
    };
    *mr = mant(cr);
    *mg = mant(cg);
    *mb = mant(cb);
    *me = static_cast<unsigned char>(std::min(e + 128, 255));
}
