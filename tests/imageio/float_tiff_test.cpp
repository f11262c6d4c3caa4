// Float and half TIFF: half conversions, the directory walk, the sample reader
// to planar RGBE rows, RGBE to floats and the small float writer.
#include "imageio/float_tiff.h"
#include "imageio/imageio.h"
#include "imageio/imageio_library.h"
#include "scratch_dir.h"
#include "tiff_fixture.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// Gives the exact bit pattern, so tests can tell -0 from 0 and compare NaNs, which float equality
// cannot do.
uint32_t bitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
float fromBits(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// Appends numbers to v in the byte order chosen by big, which must be set before the first call.
// Directory entries are appended in call order; nothing here sorts or counts them.
struct Bytes {
    std::vector<uint8_t> v;
    bool big = false;
    void u16(uint32_t x) {
        if (big) {
            v.push_back(static_cast<uint8_t>(x >> 8));
            v.push_back(static_cast<uint8_t>(x));
        } else {
            v.push_back(static_cast<uint8_t>(x));
            v.push_back(static_cast<uint8_t>(x >> 8));
        }
    }
    void u32(uint32_t x) {
        // The value 42 gives 2A 00 00 00 in little-endian order and 00 00 00 2A in big-endian
        // order.
        for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (big ? 24 - 8 * i : 8 * i)));
    }
    void entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        u16(tag);
        u16(type);
        u32(count);
        // A single 16-bit value fills the first two bytes of the value field in either byte order.
        // Writing it as 32 bits would put a big-endian value into the last two bytes, where a
        // reader would not look for it.
        if (type == 3 && count == 1) {
            u16(value);
            u16(0);
        } else {
            u32(value);
        }
    }
};

// A float (bits 32) or half (bits 16) TIFF laid out as simple writers do:
// header, pixels at 8, then one directory.
std::vector<uint8_t> floatTiff(int w, int h, int spp, int bits, const std::vector<float> &samples, bool big = false,
                               uint32_t compression = 1, uint32_t planar = 1) {
    // The samples must number w * h * spp, interleaved by pixel; nothing checks this. Two RGB
    // float pixels take 24 bytes, so the directory starts at 32, and its 2 + 10 * 12 + 4 bytes end
    // the file at 158.
    Bytes b;
    b.big = big;
    b.v = {static_cast<uint8_t>(big ? 'M' : 'I'), static_cast<uint8_t>(big ? 'M' : 'I')};
    b.u16(42);
    const uint32_t data = static_cast<uint32_t>(samples.size()) * (bits / 8);
    b.u32(8 + data);
    for (float f : samples) {
        if (bits == 16)
            b.u16(floatToHalf(f));
        else
            b.u32(bitsOf(f));
    }
    b.u16(10);
    b.entry(256, 3, 1, static_cast<uint32_t>(w));
    b.entry(257, 3, 1, static_cast<uint32_t>(h));
    b.entry(258, 3, 1, static_cast<uint32_t>(bits));
    b.entry(259, 3, 1, compression);
    // All rows form one strip that starts right behind the 8-byte header.
    b.entry(273, 4, 1, 8);
    b.entry(277, 3, 1, static_cast<uint32_t>(spp));
    b.entry(278, 3, 1, static_cast<uint32_t>(h));
    b.entry(279, 4, 1, data);
    b.entry(284, 3, 1, planar);
    b.entry(339, 3, 1, 3);
    // No further directory. These are the last four bytes of the file, and two tests below
    // overwrite them to chain or loop directories.
    b.u32(0);
    return b.v;
}

// Decoded value of channel c of pixel x in planar RGBE row `row`.
float rgbeValue(const uint8_t *row, int w, int x, int c) {
    // A row holds w red, w green, w blue and then w exponent bytes. A mantissa m stands for m *
    // 2^(e - 136), so 128 with exponent 129 is 1.0. Exponent 0 means black whatever the mantissas
    // are.
    const int e = row[3 * w + x];
    if (e == 0) return 0.0f;
    return static_cast<float>(row[c * w + x] * std::ldexp(1.0, e - 136));
}

}  // namespace

// 65504 is the largest finite half, and 65520 lies halfway to the next step and goes to infinity.
// Zero loses its sign, but a tiny negative number that rounds to zero keeps it (0x8000). NaN
// becomes 0.
TEST(FloatTiff, FloatToHalfKnownValues) {
    struct Case {
        float in;
        uint16_t out;
    } cases[] = {
            {65504.0f, 0x7BFF},
            {65520.0f, 0x7C00},
            {std::ldexp(1.0f, -24), 0x0001},
            {std::ldexp(1.0f, -25), 0x0000},
            {-0.0f, 0x0000},
            {1.0f, 0x3C00},
            {-2.0f, 0xC000},
            {std::ldexp(1.0f, -14), 0x0400},
            {3.0f * std::ldexp(1.0f, -25), 0x0002},  // 1.5 ulp: tie to even
            {std::nanf(""), 0x0000},
            {-INFINITY, 0xFC00},
            {1e10f, 0x7C00},
            {-1e-10f, 0x8000},
    };
    for (const Case &c : cases) EXPECT_EQ(floatToHalf(c.in), c.out) << c.in;
}

#ifdef __FLT16_MAX__
// The compiler's own conversion rounds to nearest even as well.
TEST(FloatTiff, FloatToHalfMatchesCompilerConversion) {
    std::mt19937 rng(42);
    // Biased exponents 90 to 150 cover 2^-37 to 2^23, so underflow, subnormal halves, normal
    // halves and overflow all occur. Zeros, infinities and NaNs cannot arise, which matters
    // because floatToHalf turns -0 and NaN into plain 0.
    std::uniform_int_distribution<int> expo(90, 150);
    for (int i = 0; i < 200000; ++i) {
        // Keeps a random sign and mantissa and puts the chosen exponent into bits 23 to 30.
        const uint32_t u = (rng() & 0x807fffffu) | (static_cast<uint32_t>(expo(rng)) << 23);
        const float f = fromBits(u);
        const _Float16 h = static_cast<_Float16>(f);
        uint16_t expect;
        std::memcpy(&expect, &h, 2);
        ASSERT_EQ(floatToHalf(f), expect) << std::hex << u;
    }
}
#endif

TEST(FloatTiff, HalfToFloatRoundTripsEveryHalf) {
    for (uint32_t h = 0; h < 65536; ++h) {
        const float f = halfToFloat(static_cast<uint16_t>(h));
        // Two groups cannot make the round trip and are checked by their float bits. All half NaNs
        // become the one pattern 0x7FC00000, and 0x8000 becomes -0, which floatToHalf would turn
        // into 0.
        const bool nan = ((h >> 10) & 0x1f) == 31 && (h & 0x3ff) != 0;
        if (nan) {
            EXPECT_EQ(bitsOf(f), 0x7FC00000u);
        } else if (h == 0x8000) {
            EXPECT_EQ(bitsOf(f), 0x80000000u);
        } else {
            ASSERT_EQ(floatToHalf(f), h) << std::hex << h;
        }
    }
    EXPECT_EQ(halfToFloat(0x0001), std::ldexp(1.0f, -24));
    EXPECT_EQ(halfToFloat(0x7C00), INFINITY);
    EXPECT_EQ(halfToFloat(0xFC00), -INFINITY);
}

TEST(FloatTiff, SampleReaders) {
    const std::string path = vztest::testScratchPath("samples.bin");
    // One half 1.0, then the float 1.0 in little-endian and in big-endian order, then a zero
    // float. The reads below share one file position, so they must follow this order and these
    // widths: 2, 4, 4 and 4 bytes.
    vztest::writeFileBytes(path, {0x00, 0x3C, 0x00, 0x00, 0x80, 0x3F, 0x3F, 0x80, 0x00, 0x00, 0, 0, 0, 0});
    FILE *f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(readHalfFloat(f), 1.0f);
    EXPECT_EQ(readfloat(0x4949, f), 1.0f);
    EXPECT_EQ(readfloat(0x4D4D, f), 1.0f);
    EXPECT_EQ(readfloat(0x4949, f), 0.0f);
    std::fclose(f);
}

// The error codes separate a file that cannot be opened (-1), an unknown byte-order mark (-2), a
// big-endian file or another magic number (-3) and a directory that is damaged or out of reach
// (-4).
TEST(FloatTiff, DirectoryWalkCodes) {
    int info[FLOATTIFF_INFO_INTS] = {};
    EXPECT_EQ(getTiffInfo(vztest::testScratchPath("none.tif").c_str(), info), -1);

    const std::string path = vztest::testScratchPath("codes.tif");
    std::vector<uint8_t> good = floatTiff(2, 1, 3, 32, {1, 2, 3, 4, 5, 6});
    std::vector<uint8_t> big = floatTiff(2, 1, 3, 32, {1, 2, 3, 4, 5, 6}, true);
    std::vector<uint8_t> magic43 = good;
    magic43[2] = 43;
    std::vector<uint8_t> junk = good;
    junk[0] = 'X';
    std::vector<uint8_t> selfLoop = good;
    // Next-directory offset pointing back at the directory itself.
    const uint32_t ifd = good[4] | (good[5] << 8);
    std::memcpy(&selfLoop[selfLoop.size() - 4], &ifd, 4);
    // Cutting 20 bytes removes the next offset, the last entry and the value field of the entry
    // before it, so the directory claims more entries than the file holds.
    std::vector<uint8_t> cut(good.begin(), good.end() - 20);
    std::vector<uint8_t> outside = good;
    const uint32_t far = 0x7FFFFFF0u;
    std::memcpy(&outside[4], &far, 4);
    struct Case {
        const char *name;
        const std::vector<uint8_t> *bytes;
        int expect;
    } cases[] = {{"good", &good, 2},      {"big-endian", &big, -3}, {"magic 43", &magic43, -3}, {"junk", &junk, -2},
                 {"loop", &selfLoop, -4}, {"cut", &cut, -4},        {"outside", &outside, -4}};
    for (const Case &c : cases) {
        vztest::writeFileBytes(path, *c.bytes);
        // A fresh zeroed record for each case, so nothing found in one file carries over to the
        // next.
        int rec[FLOATTIFF_INFO_INTS] = {};
        EXPECT_EQ(getTiffInfo(path.c_str(), rec), c.expect) << c.name;
    }

    vztest::writeFileBytes(path, good);
    ASSERT_EQ(getTiffInfo(path.c_str(), info), 2);
    // The record holds width, height, bits per sample and samples per pixel in 0 to 3. Index 5 is
    // the strip's offset and index 8 its byte count: 2 pixels * 3 samples * 4 bytes = 24.
    EXPECT_EQ(info[0], 2);
    EXPECT_EQ(info[1], 1);
    EXPECT_EQ(info[2], 32);
    EXPECT_EQ(info[3], 3);
    EXPECT_EQ(info[5], 8);
    EXPECT_EQ(info[7], 1);
    EXPECT_EQ(info[8], 24);
    EXPECT_EQ(info[9], 1);
    EXPECT_EQ(info[11], 1);
    EXPECT_EQ(info[12], 0);
}

// The first occurrence of a tag wins, across directories; a later directory
// fills only what is still 0.
TEST(FloatTiff, FirstOccurrenceWinsAcrossDirectories) {
    std::vector<uint8_t> f = floatTiff(2, 1, 3, 32, {1, 2, 3, 4, 5, 6});
    // Append a second directory with another width and an orientation.
    const uint32_t second = static_cast<uint32_t>(f.size());
    // Replaces the closing zero with the old file size, which is where the second directory is
    // appended.
    std::memcpy(&f[f.size() - 4], &second, 4);
    Bytes b;
    b.u16(2);
    // Width 99 must lose against the 2 found first, while the orientation is missing from the
    // first directory and is taken from here.
    b.entry(256, 3, 1, 99);
    b.entry(274, 3, 1, 6);
    b.u32(0);
    f.insert(f.end(), b.v.begin(), b.v.end());
    const std::string path = vztest::testScratchPath("twodirs.tif");
    vztest::writeFileBytes(path, f);
    int info[FLOATTIFF_INFO_INTS] = {};
    ASSERT_EQ(getTiffInfo(path.c_str(), info), 2);
    EXPECT_EQ(info[0], 2);
    EXPECT_EQ(info[10], 6);
}

TEST(FloatTiff, AlphaIsDroppedForFloatAndHalf) {
    // Three RGBA pixels. The alpha values 9, 7 and 3 differ from the colours beside them, so a
    // reader that took alpha for a colour would give wrong values.
    const std::vector<float> rgba = {1.0f, 0.5f, 0.25f, 9.0f, 2.0f, 4.0f, 8.0f, 7.0f, 0.0f, 0.0f, 0.0f, 3.0f};
    for (int bits : {32, 16}) {
        SCOPED_TRACE(bits);
        const std::string path = vztest::testScratchPath("rgba.tif");
        vztest::writeFileBytes(path, floatTiff(3, 1, 4, bits, rgba));
        int info[FLOATTIFF_INFO_INTS] = {};
        ASSERT_EQ(getTiffInfo(path.c_str(), info), 2);
        std::vector<uint8_t> out(4 * 3, 0xEE);
        float mn = 0, mx = 0, mean = 0;
        ASSERT_EQ(fp2rgbe(path.c_str(), info, &mn, &mx, &mean, out.data()), 1);
        EXPECT_FLOAT_EQ(rgbeValue(out.data(), 3, 0, 0), 1.0f);
        EXPECT_FLOAT_EQ(rgbeValue(out.data(), 3, 0, 1), 0.5f);
        EXPECT_FLOAT_EQ(rgbeValue(out.data(), 3, 0, 2), 0.25f);
        EXPECT_FLOAT_EQ(rgbeValue(out.data(), 3, 1, 0), 2.0f);
        EXPECT_FLOAT_EQ(rgbeValue(out.data(), 3, 1, 2), 8.0f);
        // 1.0 in the largest channel: mantissa 128, exponent 129.
        EXPECT_EQ(out[0], 128);
        EXPECT_EQ(out[9], 129);
        EXPECT_EQ(out[9 + 2], 0);  // black pixel: all zero
        // Luminance is weighted 0.3, 0.6 and 0.1 and reported times 256: 0.625 gives 160 and 3.8
        // gives 972.8. The black pixel is left out of the minimum but counts in the mean, which is
        // 4.425 * 256 / 3 = 377.6.
        const float l0 = static_cast<float>(0.3 * 1.0 + 0.6 * 0.5 + 0.1 * 0.25);
        const float l1 = static_cast<float>(0.3 * 2.0 + 0.6 * 4.0 + 0.1 * 8.0);
        EXPECT_FLOAT_EQ(mn, l0 * 256);
        EXPECT_FLOAT_EQ(mx, l1 * 256);
        EXPECT_FLOAT_EQ(mean, (l0 + l1) * 256 / 3);
    }
}

TEST(FloatTiff, GreyBigEndianAndDarkImages) {
    // A big-endian float file decodes when its record is given directly.
    const std::string path = vztest::testScratchPath("grey.tif");
    vztest::writeFileBytes(path, floatTiff(2, 1, 1, 32, {4.0f, 0.125f}, true));
    // Filled in by hand because getTiffInfo answers -3 for big-endian files. fp2rgbe still decodes
    // them, so it takes the byte order from the file itself.
    int info[FLOATTIFF_INFO_INTS] = {2, 1, 32, 1, 0, 8, 0, 1, 8, 1, 0, 1, 0};
    std::vector<uint8_t> out(8);
    float mn, mx, mean;
    ASSERT_EQ(fp2rgbe(path.c_str(), info, &mn, &mx, &mean, out.data()), 1);
    // A single grey sample is spread to all three colour channels.
    for (int c = 0; c < 3; ++c) {
        EXPECT_FLOAT_EQ(rgbeValue(out.data(), 2, 0, c), 4.0f);
        EXPECT_FLOAT_EQ(rgbeValue(out.data(), 2, 1, c), 0.125f);
    }

    // Luminance never positive: minimum stays at its start value.
    vztest::writeFileBytes(path, floatTiff(2, 1, 3, 32, {0, 0, 0, -1.0f, -2.0f, std::nanf("")}));
    int rec[FLOATTIFF_INFO_INTS] = {};
    ASSERT_EQ(getTiffInfo(path.c_str(), rec), 2);
    ASSERT_EQ(fp2rgbe(path.c_str(), rec, &mn, &mx, &mean, out.data()), 1);
    // The minimum starts at 2.56e13 and only positive luminance lowers it, so an image without any
    // reports a minimum above its maximum.
    EXPECT_FLOAT_EQ(mn, 2.56e13f);
    EXPECT_EQ(mx, 0.0f);
    EXPECT_EQ(mean, 0.0f);
    EXPECT_EQ(out[3 * 2 + 1], 0);  // negative and NaN samples are black

    // Infinite samples stay inside the RGBE range.
    vztest::writeFileBytes(path, floatTiff(1, 1, 3, 32, {INFINITY, 1.0f, 0.0f}));
    int one[FLOATTIFF_INFO_INTS] = {};
    ASSERT_EQ(getTiffInfo(path.c_str(), one), 2);
    ASSERT_EQ(fp2rgbe(path.c_str(), one, &mn, &mx, &mean, out.data()), 1);
    // Infinity ends at the largest exponent and mantissa, 255 each, and does not wrap round to a
    // small value.
    EXPECT_EQ(out[3], 255);
    EXPECT_EQ(out[0], 255);
}

TEST(FloatTiff, ReaderRefusesWhatItCannotRead) {
    const std::string path = vztest::testScratchPath("bad.tif");
    // Start values that a successful read would not give, so the checks below can tell what was
    // set and what was left alone.
    float mn = -1, mx = -1, mean = -7;
    std::vector<uint8_t> out(64, 0xEE);
    // Not a TIFF mark, or no rows: minimum and maximum set, nothing else.
    vztest::writeFileBytes(path, {'X', 'Y', 0, 0});
    int info[FLOATTIFF_INFO_INTS] = {2, 2, 32, 3, 0, 8, 0, 2, 48, 1, 0, 1, 0};
    // The result is 1 although no pixel was read, so 1 alone does not prove that the output or the
    // mean was filled.
    EXPECT_EQ(fp2rgbe(path.c_str(), info, &mn, &mx, &mean, out.data()), 1);
    EXPECT_FLOAT_EQ(mn, 2.56e13f);
    EXPECT_EQ(mx, 0.0f);
    EXPECT_EQ(mean, -7.0f);
    EXPECT_EQ(out[0], 0xEE);

    EXPECT_EQ(fp2rgbe(vztest::testScratchPath("none").c_str(), info, &mn, &mx, &mean, out.data()), -1);

    // Pixel data running past the end of the file.
    std::vector<uint8_t> f = floatTiff(2, 2, 3, 32, std::vector<float>(12, 1.0f));
    vztest::writeFileBytes(path, f);
    int rec[FLOATTIFF_INFO_INTS] = {};
    ASSERT_EQ(getTiffInfo(path.c_str(), rec), 2);
    // Each case spoils one field of a good record and puts the previous one back, so the cause of
    // each refusal is clear. The 182-byte file holds just 7 full rows of 24 bytes from offset 8,
    // far fewer than 1000.
    rec[1] = 1000;
    EXPECT_EQ(fp2rgbe(path.c_str(), rec, &mn, &mx, &mean, out.data()), -2);
    rec[1] = 2;
    rec[5] = 0x7FFFFFF0;
    EXPECT_EQ(fp2rgbe(path.c_str(), rec, &mn, &mx, &mean, out.data()), -2);
    rec[5] = 8;
    rec[3] = 5;
    EXPECT_EQ(fp2rgbe(path.c_str(), rec, &mn, &mx, &mean, out.data()), -2);

    // Compressed or separate-plane samples are not read as raw floats.
    vztest::writeFileBytes(path, floatTiff(2, 2, 3, 32, std::vector<float>(12, 1.0f), false, 8));
    int zip[FLOATTIFF_INFO_INTS] = {};
    // The directory walk accepts such files and merely records the fields; the refusal with -3
    // comes from the sample reader.
    ASSERT_EQ(getTiffInfo(path.c_str(), zip), 2);
    EXPECT_EQ(fp2rgbe(path.c_str(), zip, &mn, &mx, &mean, out.data()), -3);
    vztest::writeFileBytes(path, floatTiff(2, 2, 3, 32, std::vector<float>(12, 1.0f), false, 1, 2));
    int sep[FLOATTIFF_INFO_INTS] = {};
    ASSERT_EQ(getTiffInfo(path.c_str(), sep), 2);
    EXPECT_EQ(fp2rgbe(path.c_str(), sep, &mn, &mx, &mean, out.data()), -3);
}

TEST(FloatTiff, RgbeToFloatAndHalf) {
    // Pixel 0: 1.0 grey; pixel 1: black (E = 0); pixel 2: (0.5, 0.25, 0.125).
    const int w = 3;
    // Stored as three reds, three greens, three blues and three exponents. Exponent 129 means a
    // factor of 1/128, so the last pixel's 128, 64 and 32 decode to 1, 0.5 and 0.25.
    std::vector<uint8_t> rgbe = {128, 0, 128, 128, 0, 64, 128, 0, 32, 129, 0, 129};
    std::vector<float> out(2 * 3 * w + 1, -5.0f);
    // The stride counts samples, not bytes: 11 per row, of which 9 are written. The result is the
    // number of rows.
    ASSERT_EQ(rgbe2fp(w, 1, 3 * w + 2, 0, 0, rgbe.data(), 1.0f, out.data()), 1);
    const float expect[] = {1, 1, 1, 0, 0, 0, 1, 0.5f, 0.25f};
    for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(out[i], expect[i]) << i;
    EXPECT_EQ(out[9], -5.0f);  // stride gap untouched

    std::vector<uint16_t> half(9);
    // The fifth argument selects half output; the buffer and stride then count 16-bit values.
    ASSERT_EQ(rgbe2fp(w, 1, 3 * w, 0, 1, rgbe.data(), 1.0f, half.data()), 1);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(half[i], floatToHalf(expect[i])) << i;

    // Zero rows, or a stride shorter than the 9 samples of a row, give 0.
    EXPECT_EQ(rgbe2fp(w, 0, 3 * w, 0, 0, rgbe.data(), 1.0f, out.data()), 0);
    EXPECT_EQ(rgbe2fp(w, 1, 2, 0, 0, rgbe.data(), 1.0f, out.data()), 0);
}

TEST(FloatTiff, NormalisationOnConstantAndVaryingImages) {
    // Constant image: hi = lo, the plain decoded values are written.
    const int w = 8, h = 4;
    std::vector<uint8_t> flat(4 * w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t *row = flat.data() + 4 * w * y;
            // Equal channels of 192 with exponent 131 decode to 192 / 32 = 6. With no spread
            // between darkest and brightest there is no range to divide by, so the values pass
            // unscaled.
            row[x] = row[w + x] = row[2 * w + x] = 192;
            row[3 * w + x] = 131;
        }
    std::vector<float> out(3 * w * h);
    ASSERT_EQ(rgbe2fp(w, h, 3 * w, 1, 0, flat.data(), 1.0f, out.data()), h);
    for (float v : out) EXPECT_FLOAT_EQ(v, 192.0f * std::ldexp(1.0f, 131 - 136));

    // A ramp is mapped into [0, scale] from its darkest pixel on.
    std::vector<uint8_t> ramp(4 * w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t *row = ramp.data() + 4 * w * y;
            row[x] = row[w + x] = row[2 * w + x] = 128;
            // Exponents run from 120 to 130, which makes the decoded values run from 2^-9 up to 2.
            row[3 * w + x] = static_cast<uint8_t>(120 + x + y);
        }
    ASSERT_EQ(rgbe2fp(w, h, 3 * w, 1, 0, ramp.data(), 2.0f, out.data()), h);
    float lo = 1e30f, hi = -1e30f;
    for (float v : out) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_NEAR(lo, 0.0f, 1e-3f);
    EXPECT_GT(hi, 1.0f);
    // The bound lies above the scale of 2, so the brightest samples may land somewhat past it.
    EXPECT_LE(hi, 2.5f);
}

// A float or half TIFF written by the result writer reads back through the
// directory walk and the sample reader with the same RGBE values.
TEST(FloatTiff, ResultWriterRoundTrip) {
    const int w = 37, h = 23;
    std::vector<uint8_t> rgbe(4 * w * h);
    std::mt19937 rng(5);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t *row = rgbe.data() + 4 * w * y;
            // Every seventh diagonal is black with all bytes zero. The other exponents, 118 to
            // 139, keep each sample exact even as a half: the smallest step is 2^-18, and the
            // largest value is 255 * 8 = 2040.
            const int e = (x + y) % 7 == 0 ? 0 : 118 + static_cast<int>(rng() % 22);
            row[3 * w + x] = static_cast<uint8_t>(e);
            if (e == 0) continue;
            // One channel must have a mantissa of at least 128. Otherwise encoding again would
            // pick a smaller exponent, and the byte-for-byte comparison at the end would fail
            // although the colours agree.
            const int big = static_cast<int>(rng() % 3);
            for (int c = 0; c < 3; ++c)
                row[c * w + x] = static_cast<uint8_t>(c == big ? 128 + rng() % 128 : rng() % 256);
            if (row[big * w + x] < 128) row[big * w + x] = 128;
        }
    for (int code : {32, 3216}) {
        SCOPED_TRACE(code);
        const bool half = code == 3216;
        std::vector<uint8_t> fp(static_cast<size_t>(w) * h * 3 * (half ? 2 : 4));
        ASSERT_EQ(rgbe2fp(w, h, 3 * w, 0, half, rgbe.data(), 1.0f, fp.data()), h);
        // Code 32 asks the writer for floats and 3216 for halves. The 300 set here comes back in
        // info[4].
        int saveInfos[16] = {w, h, 3, code, 300, 300, 0, 0, 0, 0, 1};
        int md[60] = {}, gps[24] = {};
        const std::string path = vztest::testScratchPath("merged.tif");
        // The third argument is the row length in bytes, unlike the stride of rgbe2fp, which
        // counts samples.
        ASSERT_EQ(buf2tif(fp.data(), saveInfos, w * 3 * (half ? 2 : 4), nullptr, md, gps, 0, nullptr, 0, nullptr, 0,
                          nullptr, path.c_str()),
                  h);
        int info[FLOATTIFF_INFO_INTS] = {};
        ASSERT_EQ(getTiffInfo(path.c_str(), info), 2);
        EXPECT_EQ(info[0], w);
        EXPECT_EQ(info[1], h);
        EXPECT_EQ(info[2], half ? 16 : 32);
        EXPECT_EQ(info[3], 3);
        EXPECT_EQ(info[4], 300);
        EXPECT_EQ(info[5], 8);
        EXPECT_EQ(info[11], 1);
        std::vector<uint8_t> back(rgbe.size(), 0xEE);
        float mn, mx, mean;
        ASSERT_EQ(fp2rgbe(path.c_str(), info, &mn, &mx, &mean, back.data()), 1);
        EXPECT_EQ(back, rgbe);
        EXPECT_GT(mx, mn);
    }
}

// The second size puts the directory past 64 KiB, where the offsets of the
// bits and sample-format tables no longer fit 16 bits.
TEST(FloatTiff, SelfContainedWriter) {
    const std::pair<int, int> sizes[] = {{3, 2}, {200, 100}};
    for (const auto &size : sizes) {
        const int w = size.first, h = size.second;
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        std::vector<uint8_t> rgbe(4 * w * h, 0);
        for (int i = 0; i < w * h; ++i) {
            const int y = i / w, x = i % w;
            uint8_t *row = rgbe.data() + 4 * w * y;
            // The bytes wrap at 256 in the larger image. Red is at least 128 while i mod 256 is
            // below 128, and blue is for the rest, so the largest mantissa stays in the normal
            // range.
            row[x] = static_cast<uint8_t>(128 + i);
            row[w + x] = static_cast<uint8_t>(64 + i);
            row[2 * w + x] = static_cast<uint8_t>(i);
            // Pixel 4 is black by its exponent but keeps nonzero mantissas. For this reason the
            // checks below compare decoded values and not raw bytes.
            row[3 * w + x] = static_cast<uint8_t>(i == 4 ? 0 : 130 + i % 8);
        }
        const std::string path = vztest::testScratchPath("fpsave.tif");
        ASSERT_EQ(fp_save(path.c_str(), w, h, 0, rgbe.data()), h);
        const std::vector<uint8_t> f = vztest::readFileBytes(path);
        // Behind the pixels come 2 + 11 * 12 + 4 = 138 directory bytes, then two tables of three
        // 16-bit values at 138 and 144, 150 bytes in all. The 3x2 image thus has its directory at
        // 80 and a size of 230.
        ASSERT_EQ(f.size(), 8u + 12 * w * h + 150);
        uint32_t dir;
        std::memcpy(&dir, &f[4], 4);
        EXPECT_EQ(dir, 8u + 12 * w * h);
        EXPECT_EQ(f[dir], 11);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(f[dir + 138 + 2 * i], 32);
            EXPECT_EQ(f[dir + 144 + 2 * i], 3);
        }
        // libtiff agrees on the layout and the samples.
        TIFF *t = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(t, nullptr);
        uint16_t fmt = 0, bps = 0;
        EXPECT_TRUE(TIFFGetField(t, TIFFTAG_SAMPLEFORMAT, &fmt));
        EXPECT_TRUE(TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bps));
        EXPECT_EQ(fmt, SAMPLEFORMAT_IEEEFP);
        EXPECT_EQ(bps, 32);
        std::vector<float> line(3 * w);
        // The two fields are only expected, not asserted, so the loop tests them again: a wrong
        // format is then not read as floats, and the file still gets closed.
        for (int y = 0; y < h && fmt == SAMPLEFORMAT_IEEEFP && bps == 32; ++y) {
            ASSERT_GE(TIFFReadScanline(t, line.data(), static_cast<uint32_t>(y), 0), 0);
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    EXPECT_FLOAT_EQ(line[3 * x + c], rgbeValue(rgbe.data() + 4 * w * y, w, x, c));
        }
        TIFFClose(t);
        // And our own reader gives the RGBE rows back.
        int info[FLOATTIFF_INFO_INTS] = {};
        ASSERT_EQ(getTiffInfo(path.c_str(), info), 2);
        EXPECT_EQ(info[2], 32);
        std::vector<uint8_t> back(rgbe.size());
        float mn, mx, mean;
        ASSERT_EQ(fp2rgbe(path.c_str(), info, &mn, &mx, &mean, back.data()), 1);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    EXPECT_FLOAT_EQ(rgbeValue(back.data() + 4 * w * y, w, x, c),
                                    rgbeValue(rgbe.data() + 4 * w * y, w, x, c));
    }
    std::vector<uint8_t> rgbe(24, 0);
    // The folder does not exist, so the file cannot be created and the result is -2.
    EXPECT_EQ(fp_save("/nonexistent-dir/a.tif", 3, 2, 0, rgbe.data()), -2);
}

// Cut and damaged float TIFFs end in an error code or a clean read.
TEST(FloatTiff, CorruptedFilesFailCleanly) {
    const std::vector<uint8_t> good = floatTiff(5, 4, 3, 32, std::vector<float>(60, 0.5f));
    const std::string path = vztest::testScratchPath("fuzzed.tif");
    // A fixed seed gives the same damage in each run, so a failing round can be repeated.
    std::mt19937 rng(99);
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> copy = good;
        // Every third round cuts the file at a random length, possibly to nothing. The others
        // overwrite one to eight bytes, which may hit the same place twice.
        if (round % 3 == 0) {
            copy.resize(rng() % copy.size());
        } else {
            for (int k = 0; k < 1 + round % 8; ++k) copy[rng() % copy.size()] = static_cast<uint8_t>(rng());
        }
        vztest::writeFileBytes(path, copy);
        int info[FLOATTIFF_INFO_INTS] = {};
        if (getTiffInfo(path.c_str(), info) < 1) continue;
        // The output is sized from the damaged record, so sizes that are not positive or exceed 64
        // are skipped before they reach the allocation.
        if (info[0] <= 0 || info[1] <= 0 || info[0] > 64 || info[1] > 64) continue;
        std::vector<uint8_t> out(4 * static_cast<size_t>(info[0]) * info[1]);
        float mn, mx, mean;
        const int r = fp2rgbe(path.c_str(), info, &mn, &mx, &mean, out.data());
        // Only the code is checked, since damaged pixels may decode to anything. The file has just
        // been written and read, so -1 for a file that cannot be opened is not accepted.
        EXPECT_TRUE(r == 1 || r == -2 || r == -3) << r;
    }
}
