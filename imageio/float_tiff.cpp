// Float and half TIFF without libtiff: directory walk, sample decoding to
// planar RGBE rows, RGBE to float/half conversion and a small float writer.
#include "imageio/float_tiff.h"
#include "imageio/imageio_library.h"

#include "adjust/adjust.h"
#include "imageio/rgbe_pack.h"

#include <sys/types.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <vector>

namespace {

// Lets FilePtr close the file on every early return below. fp_save takes the pointer back with
// release() on success because it needs the result of fclose.
struct FileCloser {
    void operator()(FILE *f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// A null path yields an empty pointer, which callers handle exactly like a file that cannot be
// opened.
FilePtr openFile(const char *path, const char *mode) {
    return FilePtr(path ? std::fopen(path, mode) : nullptr);
}

// Seeks to the end and back, so the next fread starts at byte 0; getTiffInfo and fp2rgbe rely on
// that when they read the byte-order mark. Returns -1 when the stream cannot be sized.
int64_t fileSize(FILE *f) {
    if (fseeko(f, 0, SEEK_END) != 0) return -1;
    const off_t end = ftello(f);
    if (end < 0 || fseeko(f, 0, SEEK_SET) != 0) return -1;
    return static_cast<int64_t>(end);
}

uint16_t le16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
void put16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Reads n bytes at `offset` only when they lie inside the file.
bool readAt(FILE *f, int64_t size, uint64_t offset, void *out, size_t n) {
    // The second test subtracts instead of adding offset + n, which could wrap for a hostile or
    // damaged offset. The first test must come before it, since it keeps size - offset from going
    // below zero. Callers have already rejected a negative size.
    if (offset > static_cast<uint64_t>(size) || n > static_cast<uint64_t>(size) - offset) return false;
    if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    return std::fread(out, 1, n, f) == n;
}

// Bytes per element of a TIFF field type. The 0 for an unknown type makes firstElement treat the
// field as an offset rather than as inline data.
size_t typeSize(uint16_t type) {
    switch (type) {
        case 1:
        case 2:
        case 6:
        case 7:
            return 1;
        case 3:
        case 8:
            return 2;
        case 4:
        case 9:
        case 11:
            return 4;
        case 5:
        case 10:
        case 12:
            return 8;
        default:
            return 0;
    }
}

// First element of an entry's data: from the value field when the data fits
// in its 4 bytes, else from the table the field points at.
bool firstElement(FILE *f, int64_t size, uint16_t type, uint32_t count, const uint8_t *field, uint32_t &out) {
    const size_t ts = typeSize(type);
    const bool isShort = type == 3 || type == 8;
    // The product is taken in 64 bits so that a huge count cannot wrap to a small one. One SHORT
    // (2 bytes) is inline, while three SHORTs (6 bytes) live in a table and the field holds its
    // offset.
    const bool inlineData = ts != 0 && static_cast<uint64_t>(ts) * count <= 4;
    uint8_t buf[4];
    const uint8_t *p = field;
    if (!inlineData) {
        if (!readAt(f, size, le32(field), buf, isShort ? 2 : 4)) return false;
        p = buf;
    }
    out = isShort ? le16(p) : le32(p);
    return true;
}

int clampInt(double v) {
    // The negated comparison also catches NaN, which would otherwise reach the cast; NaN and
    // values at or below INT_MIN give 0.
    if (!(v > -2147483648.0)) return 0;
    if (v >= 2147483647.0) return INT_MAX;
    return static_cast<int>(v);
}

// Half-encoding table: sign << 15 | (e - 112) << 10 for the exponents whose
// half is a plain normal number, 0 elsewhere.
const std::array<uint16_t, 512> &_eLut() {
    // Built once, on the first call, and shared afterwards. The index is the top nine bits of a
    // float, sign above exponent.
    static const std::array<uint16_t, 512> table = [] {
        std::array<uint16_t, 512> t{};
        for (int i = 0; i < 512; ++i) {
            const int e = i & 0xff;
            const int s = (i >> 8) & 1;
            // For 1.0f the exponent is 127, so the entry is 15 << 10 = 0x3c00. The range stops at
            // 141 because rounding can carry into the exponent: from 141 the result is still
            // finite, but from 142 it may become infinity, which halfSlow has to decide.
            if (e >= 113 && e <= 141) t[i] = static_cast<uint16_t>((s << 15) | ((e - 112) << 10));
        }
        return t;
    }();
    return table;
}

// Handles the exponents for which the table holds 0: subnormal results, underflow, the top finite
// exponent and overflow. NaN must be filtered out first, as floatToHalf does, because exponent 255
// is turned into infinity here.
uint16_t halfSlow(uint32_t bits) {
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const int e = static_cast<int>((bits >> 23) & 0xff);
    uint32_t m = bits & 0x7fffffu;
    int E = e - 112;
    // Below 2^-25, less than half of the smallest subnormal half (2^-24), only the sign remains.
    if (E < -10) return static_cast<uint16_t>(sign);
    if (E <= 0) {
        // The implicit leading 1 is made explicit, since a subnormal half has none, and the shift
        // grows by one for each exponent step below the normal range.
        m |= 0x800000u;
        const int t = 14 - E;
        // Adding half a unit less one, plus the lowest kept bit, rounds to nearest with ties to
        // even. A carry out of the ten fraction bits lands in the exponent field and gives 0x0400,
        // the smallest normal half, which is the correct neighbour.
        const uint32_t a = (1u << (t - 1)) - 1u;
        const uint32_t b = (m >> t) & 1u;
        return static_cast<uint16_t>(sign | ((m + a + b) >> t));
    }
    if (e == 255) return static_cast<uint16_t>(sign | 0x7c00u);
    m = m + 0x0fffu + ((m >> 13) & 1u);
    // A carry out of the mantissa means the next power of two. 65504 stays 0x7bff, but 65520
    // carries, E goes from 30 to 31 and the result is infinity.
    if (m & 0x800000u) {
        m = 0;
        E += 1;
    }
    if (E > 30) return static_cast<uint16_t>(sign | 0x7c00u);
    return static_cast<uint16_t>(sign | (static_cast<uint32_t>(E) << 10) | (m >> 13));
}

// Assembles the bits from single bytes, so the host's byte order does not matter; memcpy then
// reinterprets them without breaking the aliasing rules.
float decodeFloat(const uint8_t *p, bool little) {
    const uint32_t u = little ? le32(p)
                              : (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                                        (static_cast<uint32_t>(p[2]) << 8) | p[3];
    float v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// How planar RGBE rows turn into linear floats.
struct Decoder {
    // Multiplier for each exponent byte, 2^(e - 136): the RGBE bias of 128 plus 8 for mantissas
    // stored as 0 to 255. Mantissa 128 with exponent 129 gives 128 * 2^-7 = 1.0.
    float table[256];
    bool normalise = false;
    float lo = 0.0f;
    float factor = 1.0f;

    // Measures the whole image before any row is decoded, because lo and factor must be the same
    // for each pixel. Without wantNorm, src is not read here and scale has no effect.
    Decoder(int width, int height, bool wantNorm, const unsigned char *src, float scale) {
        table[0] = static_cast<float>(std::ldexp(1.0, -136));
        for (int e = 1; e < 256; ++e) table[e] = static_cast<float>(std::ldexp(1.0, e - 136));
        if (!wantNorm) return;
        float stats[6] = {0, 0, 0, 0, 0, 0};  // entry 0 not 32: planar RGBE input
        logMinMaxMoy(width, height, table, src, stats);
        // stats[0] and stats[4] are used as natural logarithms of the low and high ends of the
        // range, hence the exp.
        const double l = std::exp(static_cast<double>(stats[0]));
        const double h = std::exp(static_cast<double>(stats[4]));
        // A flat image (h equal to l) would divide by zero, and a NaN fails the test too; in both
        // cases the samples stay unnormalised. With l = 0.5, h = 4.5 and scale 1, factor is 0.25
        // and a sample of 2.5 becomes 0.5.
        if (h - l > 0.0) {
            normalise = true;
            lo = static_cast<float>(l);
            factor = static_cast<float>(scale / (h - l));
        }
    }

    // A row holds four planes of width bytes each: three colour planes, then the exponents, which
    // is why the exponent sits at 3 * width + x.
    void pixel(const unsigned char *row, size_t width, size_t x, float out[3]) const {
        const unsigned e = row[3 * width + x];
        if (e == 0) {
            out[0] = out[1] = out[2] = 0.0f;
            return;
        }
        for (int c = 0; c < 3; ++c) {
            float v = static_cast<float>(row[c * width + x]) * table[e];
            if (normalise) {
                v = (v - lo) * factor;
                // Samples under lo are cut to 0, but nothing caps the top: samples above the
                // measured high end come out greater than scale.
                if (v < 0.0f) v = 0.0f;
            }
            out[c] = v;
        }
    }
};

}  // namespace

uint16_t floatToHalf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // Zero of either sign becomes plain 0, as does NaN, so neither reaches the table or halfSlow.
    if ((bits & 0x7fffffffu) == 0) return 0;
    if (std::isnan(value)) return 0;
    const uint16_t entry = _eLut()[bits >> 23];
    if (entry) {
        const uint32_t m = bits & 0x7fffffu;
        // The rounded mantissa is added, not or-ed, so that a carry moves into the exponent. The
        // largest float below 2.0 has mantissa 0x7fffff, which rounds to 0x400; 0x3c00 + 0x400 =
        // 0x4000, the half for 2.0.
        return static_cast<uint16_t>(entry + ((m + 0x0fffu + ((m >> 13) & 1u)) >> 13));
    }
    return halfSlow(bits);
}

float halfToFloat(uint16_t half) {
    const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
    uint32_t exp = (half >> 10) & 0x1fu;
    uint32_t frac = half & 0x3ffu;
    uint32_t bits;
    if (exp == 0) {
        if (frac == 0) {
            bits = sign;
        } else {
            // Subnormal half: normalise the fraction into a single's mantissa.
            int e = -1;
            // Shifts until the leading 1 reaches bit 10 and counts the extra steps. For half
            // 0x0001 that takes ten shifts, e ends at 9, and the exponent 127 - 15 - 9 = 103
            // stands for 2^-24.
            do {
                ++e;
                frac <<= 1;
            } while ((frac & 0x400u) == 0);
            frac &= 0x3ffu;
            bits = sign | (static_cast<uint32_t>(127 - 15 - e) << 23) | (frac << 13);
        }
    } else if (exp == 31) {
        // Infinity keeps its sign, while each NaN pattern collapses into one positive quiet NaN.
        bits = frac == 0 ? (sign | 0x7f800000u) : 0x7fc00000u;
    } else {
        // 112 is the difference between the two exponent biases, 127 - 15.
        bits = sign | ((exp + 112u) << 23) | (frac << 13);
    }
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

float readHalfFloat(FILE *f) {
    uint8_t b[2] = {0, 0};
    // A short read gives 0.0f, which a caller cannot tell from a stored zero; it has to check the
    // stream itself.
    if (std::fread(b, 1, 2, f) != 2) return 0.0f;
    return halfToFloat(le16(b));
}

float readfloat(int order, FILE *f) {
    uint8_t b[4] = {0, 0, 0, 0};
    if (std::fread(b, 1, 4, f) != 4) return 0.0f;
    // 0x4949 is the "II" mark; any other order value selects big-endian.
    return decodeFloat(b, order == 0x4949);
}

// Fills info from all directories in chain order. The caller must zero info first, since only
// entries still 0 are set, and fp2rgbe then takes the same array.
int getTiffInfo(const char *path, int *info) {
    FilePtr f = openFile(path, "rb");
    if (!f) return -1;
    const int64_t size = fileSize(f.get());
    if (size < 0) return -1;
    uint8_t head[8];
    if (size < 2 || std::fread(head, 1, 2, f.get()) != 2) return -2;
    const bool ii = head[0] == 'I' && head[1] == 'I';
    const bool mm = head[0] == 'M' && head[1] == 'M';
    if (!ii && !mm) return -2;
    if (size < 4 || std::fread(head + 2, 1, 2, f.get()) != 2 || le16(head + 2) != 42) return -3;

    // Every directory is visited once; a chain that comes back or points
    // outside the file ends the walk with an error.
    std::set<uint32_t> visited;
    uint8_t link[4];
    if (!readAt(f.get(), size, 4, link, 4)) return -4;
    uint32_t offset = le32(link);
    while (offset != 0) {
        // Results gathered from earlier directories stay in info when the walk fails here.
        if (!visited.insert(offset).second || visited.size() > 65536) return -4;
        uint8_t cnt[2];
        if (!readAt(f.get(), size, offset, cnt, 2)) return -4;
        const uint32_t n = le16(cnt);
        // n entries of 12 bytes plus the 4-byte link to the next directory. As n is 16-bit, the
        // buffer cannot exceed 65535 * 12 + 4 = 786424 bytes.
        std::vector<uint8_t> dir(static_cast<size_t>(n) * 12 + 4);
        if (!readAt(f.get(), size, static_cast<uint64_t>(offset) + 2, dir.data(), dir.size())) return -4;
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t *e = dir.data() + static_cast<size_t>(i) * 12;
            const uint16_t tag = le16(e);
            const uint16_t type = le16(e + 2);
            const uint32_t count = le32(e + 4);
            const uint8_t *field = e + 8;
            // One or two SHORTs sit in the field itself, so only its low half is the first value;
            // reading all 32 bits would mix in the second value or padding.
            const uint32_t value = (type == 3 && count <= 2) ? le16(field) : le32(field);
            // The first nonzero value wins, so a later directory, such as a thumbnail, only fills
            // gaps.
            auto setOnce = [&](int idx, uint32_t v) {
                if (info[idx] == 0) info[idx] = static_cast<int>(v);
            };
            switch (tag) {
                case 256:
                    setOnce(0, value);
                    break;
                case 257:
                    setOnce(1, value);
                    break;
                case 258: {
                    if (info[2] != 0) break;
                    uint32_t bits = 0;
                    // An RGB file has one bit count per sample, usually in a table outside the
                    // entry; the first stands for all. A failed read leaves info[2] at 0 and the
                    // walk goes on.
                    if (firstElement(f.get(), size, type, count, field, bits)) setOnce(2, bits);
                    break;
                }
                case 277:
                    setOnce(3, value);
                    break;
                case 282: {
                    if (info[4] != 0) break;
                    uint8_t r[8];
                    // A rational takes 8 bytes and never fits the field, so the field is always an
                    // offset. 300/1 is stored as 300; a zero denominator leaves info[4] at 0.
                    if (!readAt(f.get(), size, le32(field), r, 8)) break;
                    const float den = static_cast<float>(le32(r + 4));
                    if (den > 0.0f) info[4] = clampInt(static_cast<double>(le32(r)) / static_cast<double>(den));
                    break;
                }
                case 273: {
                    if (info[5] != 0) break;
                    uint32_t first = 0;
                    // Only the first strip's offset is kept, which is why fp2rgbe reads the
                    // samples as one run from there.
                    if (firstElement(f.get(), size, type, count, field, first)) setOnce(5, first);
                    break;
                }
                case 34675:
                    // Stores the count, not the value: for the ICC profile tag that is its length
                    // in bytes.
                    setOnce(6, count);
                    break;
                case 278:
                    setOnce(7, value);
                    break;
                case 279:
                    setOnce(8, value);
                    break;
                case 284:
                    setOnce(9, value);
                    break;
                case 274:
                    setOnce(10, value);
                    break;
                case 259:
                    setOnce(11, value);
                    break;
                default:
                    break;
            }
        }
        offset = le32(dir.data() + static_cast<size_t>(n) * 12);
    }
    return 2;
}

// Streams the samples row by row into planar RGBE rows of 4 * width bytes, so dest must hold 4 *
// width * height bytes. Statistics are gathered in the same pass and scaled by 256 at the end.
int fp2rgbe(const char *path, const int *info, float *minimum, float *maximum, float *mean, unsigned char *dest) {
    FilePtr f = openFile(path, "rb");
    if (!f) return -1;
    const int64_t size = fileSize(f.get());
    if (size < 0) return -1;
    uint8_t mark[2] = {0, 0};
    const bool gotMark = std::fread(mark, 1, 2, f.get()) == 2;
    const bool ii = gotMark && mark[0] == 'I' && mark[1] == 'I';
    const bool mm = gotMark && mark[0] == 'M' && mark[1] == 'M';
    const int width = info[0], height = info[1], bits = info[2], spp = info[3];
    // The values match what an all-black image reports: lmin starts at 1e11 and 1e11 * 256 =
    // 2.56e13. On this path neither mean nor dest is written.
    if ((!ii && !mm) || height <= 0) {
        *minimum = 2.56e13f;
        *maximum = 0.0f;
        return 1;
    }
    // Samples are read as one uncompressed, interleaved block.
    if (info[11] > 1 || (info[9] == 2 && spp > 1)) return -3;
    // The limit of 4 samples matches the array s below, and positive width and spp keep rowBytes
    // from being 0 in the division that follows.
    if (width <= 0 || spp < 1 || spp > 4 || info[5] < 0) return -2;
    const size_t bytesPerSample = bits == 16 ? 2 : 4;
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    const size_t rowBytes = w * static_cast<size_t>(spp) * bytesPerSample;
    const uint64_t start = static_cast<uint64_t>(info[5]);
    // Dividing the remaining bytes by rowBytes avoids a product that could overflow. Rows of 1000
    // RGB floats take 12000 bytes, so 1000 of them need 12,000,000 bytes after start.
    if (start > static_cast<uint64_t>(size) || h > (static_cast<uint64_t>(size) - start) / rowBytes) return -2;
    if (fseeko(f.get(), static_cast<off_t>(start), SEEK_SET) != 0) return -2;

    std::vector<uint8_t> row;
    try {
        row.resize(rowBytes);
    } catch (const std::bad_alloc &) {
        return -2;
    }
    const bool little = ii;
    const bool half = bits == 16;
    float lmax = 0.0f, lmin = 1e11f;
    double sum = 0.0;
    for (size_t y = 0; y < h; ++y) {
        if (std::fread(row.data(), 1, rowBytes, f.get()) != rowBytes) return -2;
        uint8_t *out = dest + y * 4 * w;
        const uint8_t *p = row.data();
        for (size_t x = 0; x < w; ++x) {
            float s[4];
            for (int c = 0; c < spp; ++c) {
                s[c] = half ? halfToFloat(le16(p)) : decodeFloat(p, little);
                p += bytesPerSample;
            }
            // A trailing alpha sample (2 or 4 samples) is dropped.
            float r, g, b;
            if (spp >= 3) {
                r = s[0];
                g = s[1];
                b = s[2];
            } else {
                r = g = b = s[0];
            }
            // Cleaning comes before the luminance so that the statistics and the packed pixel rest
            // on the same values.
            r = imageio_internal::saneSample(r);
            g = imageio_internal::saneSample(g);
            b = imageio_internal::saneSample(b);
            const float lum = static_cast<float>(0.3 * r + 0.6 * g + 0.1 * b);
            if (lum > lmax) lmax = lum;
            // Black pixels are left out of the minimum, which would otherwise be 0 for nearly any
            // image, but they still count in the mean.
            if (lum > 0.0f && lum < lmin) lmin = lum;
            sum += lum;
            imageio_internal::packRgbe(r, g, b, out, w, x);
        }
    }
    *minimum = lmin * 256.0f;
    *maximum = lmax * 256.0f;
    *mean = static_cast<float>(sum * 256.0 / (static_cast<double>(w) * static_cast<double>(h)));
    return 1;
}

int rgbe2fp(int width, int height, int stride, int normalise, int half, const unsigned char *src, float scale,
            void *dest) {
    if (height <= 0) return 0;
    // stride counts floats or halves, not bytes, and a row needs three per pixel. The product is
    // taken in 64 bits because 3 * width can exceed an int.
    if (width <= 0 || static_cast<int64_t>(stride) < 3 * static_cast<int64_t>(width)) return 0;
    const Decoder dec(width, height, normalise != 0, src, scale);
    const size_t w = static_cast<size_t>(width);
    const size_t st = static_cast<size_t>(stride);
    for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
        const unsigned char *row = src + y * 4 * w;
        if (half) {
            uint16_t *out = static_cast<uint16_t *>(dest) + y * st;
            for (size_t x = 0; x < w; ++x) {
                float v[3];
                dec.pixel(row, w, x, v);
                out[3 * x] = floatToHalf(v[0]);
                out[3 * x + 1] = floatToHalf(v[1]);
                out[3 * x + 2] = floatToHalf(v[2]);
            }
        } else {
            float *out = static_cast<float *>(dest) + y * st;
            // Pixels are written straight into dest; elements between 3 * width and stride are
            // left untouched.
            for (size_t x = 0; x < w; ++x) dec.pixel(row, w, x, out + 3 * x);
        }
    }
    return height;
}

int fp_save(const char *path, int width, int height, int normalise, const unsigned char *src) {
    if (width < 0 || height < 0) return -2;
    const uint64_t pixelBytes = 12ull * static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    // Classic TIFF offsets are 32-bit: the directory must start below 4 GiB.
    if (pixelBytes + 8 + 150 > 0xffffffffull) return -2;
    FilePtr f = openFile(path, "wb");
    if (!f) return -2;
    // The directory follows the pixels, and its offset is known before any is written, so the
    // header never needs patching. A 2 x 1 image has 24 pixel bytes and its directory at 32.
    const uint32_t dirOffset = static_cast<uint32_t>(8 + pixelBytes);
    uint8_t head[8] = {'I', 'I', 0, 0, 0, 0, 0, 0};
    put16(head + 2, 42);
    put32(head + 4, dirOffset);
    if (std::fwrite(head, 1, 8, f.get()) != 8) return -2;

    // An empty image skips src entirely and still gets a header and a directory.
    if (width > 0 && height > 0) {
        const Decoder dec(width, height, normalise != 0, src, 1.0f);
        const size_t w = static_cast<size_t>(width);
        std::vector<uint8_t> row;
        try {
            row.resize(12 * w);
        } catch (const std::bad_alloc &) {
            return -2;
        }
        for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
            const unsigned char *in = src + y * 4 * w;
            for (size_t x = 0; x < w; ++x) {
                float v[3];
                dec.pixel(in, w, x, v);
                for (int c = 0; c < 3; ++c) {
                    uint32_t u;
                    std::memcpy(&u, &v[c], sizeof u);
                    // Storing byte by byte keeps the file little-endian, as its "II" mark says, on
                    // any host.
                    put32(row.data() + 12 * x + 4 * c, u);
                }
            }
            // Leaving here closes the file but does not delete it, so a partial file remains on
            // disk.
            if (std::fwrite(row.data(), 1, row.size(), f.get()) != row.size()) return -2;
        }
    }

    // Width, height and rows per strip need LONG entries past 65535.
    uint8_t dir[150] = {};
    // The count must equal the number of entry calls below, and those must stay in ascending tag
    // order, as TIFF demands. The layout is 2 + 11 * 12 = 134, 4 bytes of link to 138, then two
    // 6-byte tables, 150 in all; another entry shifts each of these offsets.
    put16(dir, 11);
    int n = 0;
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        uint8_t *e = dir + 2 + 12 * n++;
        put16(e, tag);
        put16(e + 2, type);
        put32(e + 4, count);
        // A value that fits the field sits in it; the bits and sample-format
        // tables are pointed at with a full 32-bit offset.
        if (type == 3 && count == 1)
            put16(e + 8, value);
        else
            put32(e + 8, value);
    };
    const uint16_t wType = width > 65535 ? 4 : 3;
    const uint16_t hType = height > 65535 ? 4 : 3;
    entry(256, wType, 1, static_cast<uint32_t>(width));
    entry(257, hType, 1, static_cast<uint32_t>(height));
    entry(258, 3, 3, dirOffset + 138);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 2);
    // All pixels form a single strip that starts right after the 8-byte header, so rows per strip
    // equals height.
    entry(273, 4, 1, 8);
    entry(277, 3, 1, 3);
    entry(278, hType, 1, static_cast<uint32_t>(height));
    entry(279, 4, 1, static_cast<uint32_t>(pixelBytes));
    entry(284, 3, 1, 1);
    entry(339, 3, 3, dirOffset + 144);
    // Next-directory offset 0 at 134; then bits and sample formats.
    for (int i = 0; i < 3; ++i) {
        put16(dir + 138 + 2 * i, 32);
        // Sample format 3 marks IEEE floating point; without it readers would take the 32-bit
        // samples for integers.
        put16(dir + 144 + 2 * i, 3);
    }
    if (std::fwrite(dir, 1, sizeof dir, f.get()) != sizeof dir) return -2;
    // release() hands over the pointer so that FilePtr does not close it a second time. The
    // explicit fclose is needed because buffered data may fail to reach the disk only now.
    if (std::fclose(f.release()) != 0) return -2;
    return height;
}
