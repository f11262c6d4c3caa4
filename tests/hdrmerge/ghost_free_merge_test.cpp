// Ghost-free merge: Laplacian blending of the mask sources into the base.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hdrmerge/ghost_detect.h"
#include "hdrmerge/ghost_free_merge.h"
#include "scratch_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Value-initialising the struct zeroes every other option, so out-of-core mode stays off and the
// path pointers stay null unless a test sets them.
optimParam options(int threads) {
    optimParam o{};
    o.threads = threads;
    return o;
}

// Pyramid pixels of levels + 1 levels.
int64_t pyramidSize(int w, int h, int levels) {
    int64_t total = 0;
    for (int i = 0; i <= levels; ++i) {
        total += static_cast<int64_t>(w) * h;
        // Sides halve rounding up, so an odd column or row is kept: 5 x 3 with two levels gives 15
        // + 6 + 2 = 23 pixels. A side of 1 stays 1, so asking for more levels than an image has
        // only adds room.
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    return total;
}

// Mask planes as one continuous bit sequence.
struct Masks {
    // Pixels in one plane. Planes are not padded to whole bytes, so plane m starts at bit m * n,
    // which may lie inside a byte.
    int64_t n;
    Bytes bits;
    Masks(int64_t pixels, int count) : n(pixels), bits(static_cast<size_t>((pixels * count + 7) / 8), 0) {}
    // The highest bit of a byte comes first. With n = 10, pixel 3 of plane 1 is bit 13: byte 1,
    // mask 0x80 >> 5 = 0x04. Bits are ORed in, so setting one twice does no harm.
    void set(int m, int64_t j) { bits[static_cast<size_t>((m * n + j) >> 3)] |= 0x80 >> ((m * n + j) & 7); }
    void fill(int m) {
        for (int64_t j = 0; j < n; ++j) set(m, j);
    }
};

// A slanted ramp plus seeded noise. Samples run from 40 to 40 + 149 + 19 = 208, clear of both ends
// of the byte range, and the same size and seed give the same image again.
Bytes textured(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes img(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                img[(static_cast<size_t>(y) * w + x) * 3 + c] =
                        static_cast<unsigned char>(40 + (x * 3 + y * 2 + c * 30) % 150 + rng() % 20);
    return img;
}

struct Run8 {
    int status;
    Bytes out;
};

// 8 -> 8 blend of sources + base.
Run8 blend8(int w, int h, const std::vector<Bytes> &images, const Masks &m, int threads = 1,
            optimParam opt = optimParam{}) {
    // The count includes the base, which has to be the last image; the masks cover only the
    // sources before it.
    const int n = static_cast<int>(images.size());
    Bytes stack;
    for (const Bytes &img : images) stack.insert(stack.end(), img.begin(), img.end());
    const int64_t plen = pyramidSize(w, h, 12);
    Run8 r;
    // The blend gets far more output room than the image needs, because the room it demands is
    // that of a whole pyramid. Twelve levels are more than any size used here calls for, so these
    // runs are not refused for lack of room.
    r.out.assign(static_cast<size_t>(std::max<int64_t>(plen * 3 * 2, int64_t(w) * h * 4)), 0);
    float stats[3] = {0, 0, 0};
    const float settings[18] = {};
    // A default-constructed opt has zero threads and takes the worker count from the parameter; a
    // count already set in opt wins.
    if (opt.threads == 0) opt.threads = threads;
    r.status = bm_deghost(0, settings, n, w, h, w * 3, 0.0f, opt, 0, 3, 8, 8, 16, 16, plen, 0, nullptr, stack.data(),
                          nullptr, m.bits.data(), stats, r.out.data());
    // Only the first w * h * 3 bytes are the picture. Cutting off the rest keeps leftover working
    // data out of the comparisons.
    r.out.resize(static_cast<size_t>(w) * h * 3);
    return r;
}

// Largest difference over all samples. The bytes are promoted to int before subtracting, so
// negative differences survive until abs; b must be at least as long as a.
int maxDiff(const Bytes &a, const Bytes &b) {
    int d = 0;
    for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
    return d;
}

// Planar RGBE rows of a grey ramp whose values 128..255 encode exactly.
Bytes greyBase(int w, int h) {
    Bytes rows(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float g = static_cast<float>(128 + (x + 3 * y) % 128);
            const float rgb[3] = {g, g, g};
            // Each row holds w red bytes, then w green, w blue and w exponents, hence the offsets
            // w, 2w and 3w from the red byte at index x.
            pix96to32(rgb, w, 2 * w, 3 * w, x, rows.data() + static_cast<size_t>(y) * w * 4);
        }
    return rows;
}

// Reads one channel back from the planar rows. Mantissa 128 with exponent 128 gives 128 * 2^0 =
// 128; exponent 0 means black whatever the mantissas hold.
float decode(const Bytes &rows, int w, int64_t pix, int c) {
    const int64_t y = pix / w, x = pix % w;
    const unsigned char *row = rows.data() + y * w * 4;
    const int E = row[x + 3 * w];
    return E == 0 ? 0.0f : static_cast<float>(row[x + c * w]) * std::ldexp(1.0f, E - 128);
}

struct Run32 {
    int status;
    Bytes out;
    float stats[3];
};

// Blends 8-bit sources into an RGBE base. The stack mixes sample sizes, three bytes a pixel for
// each source and four for the base at the end, and e has one exposure per source and none for the
// base.
Run32 blend32(int w, int h, const std::vector<Bytes> &sources, const Bytes &base, const std::vector<float> &e,
              const Masks &m, int threads = 1) {
    Bytes stack;
    for (const Bytes &img : sources) stack.insert(stack.end(), img.begin(), img.end());
    stack.insert(stack.end(), base.begin(), base.end());
    const int64_t plen = pyramidSize(w, h, 12);
    Run32 r;
    r.out.assign(static_cast<size_t>(plen * 3 * 2), 0);
    // Zeroed before the call, which fills in the range of the merged image: the tests read the
    // minimum from stats[0] and the maximum from stats[1].
    r.stats[0] = r.stats[1] = r.stats[2] = 0;
    const float settings[18] = {};
    r.status = bm_deghost(0, settings, static_cast<int>(sources.size()) + 1, w, h, 0, 0.0f, options(threads), 0, 3, 32,
                          32, 16, 32, plen, 0, e.data(), stack.data(), nullptr, m.bits.data(), r.stats, r.out.data());
    r.out.resize(static_cast<size_t>(w) * h * 4);
    return r;
}

}  // namespace

// The two full masks allow a difference of one step for the rounding of taking the image apart and
// adding it up again. The half mask then checks the blend across a seam.
TEST(Deghost, EightBitBlendKeepsBaseOrSource) {
    const int W = 64, H = 48;
    const Bytes src = textured(W, H, 1), base = textured(W, H, 2);
    Masks none(W * H, 1), all(W * H, 1);
    all.fill(0);
    const Run8 keep = blend8(W, H, {src, base}, none);
    ASSERT_EQ(H, keep.status);
    EXPECT_LE(maxDiff(keep.out, base), 1);
    const Run8 take = blend8(W, H, {src, base}, all);
    ASSERT_EQ(H, take.status);
    EXPECT_LE(maxDiff(take.out, src), 1);

    // Left half from the source, right half from the base: away from the
    // seam each side keeps its image.
    Masks half(W * H, 1);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W / 2; ++x) half.set(0, y * W + x);
    const Run8 mix = blend8(W, H, {src, base}, half);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t i = (static_cast<size_t>(y) * W + x) * 3 + c;
                // The seam is at column 32 and the blend spreads to both sides of it, so only
                // columns 0 to 7 and 56 to 63 are compared.
                if (x < W / 2 - 24) {
                    EXPECT_NEAR(src[i], mix.out[i], 2) << x << "," << y;
                } else if (x >= W / 2 + 24) {
                    EXPECT_NEAR(base[i], mix.out[i], 2) << x << "," << y;
                }
            }
}

// Both masks cover the whole image, so the result must be the first source alone; any share of the
// second or of the base would break the limit of 1.
TEST(Deghost, FirstMaskWinsWhereMasksOverlap) {
    const int W = 48, H = 48;
    const Bytes a = textured(W, H, 3), b = textured(W, H, 4), base = textured(W, H, 5);
    Masks m(W * H, 2);
    m.fill(0);
    m.fill(1);
    EXPECT_LE(maxDiff(blend8(W, H, {a, b, base}, m).out, a), 1);
}

TEST(Deghost, HdrBaseAndSourcesOfAHdrRun) {
    const int W = 40, H = 36;
    const Bytes base = greyBase(W, H);
    // All clear: the merged image comes back up to the 15-bit gamma step.
    Masks none(W * H, 1);
    Bytes src(static_cast<size_t>(W) * H * 3);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(40 + i % 160);
    const Run32 keep = blend32(W, H, {src}, base, {2.0f}, none);
    ASSERT_EQ(H, keep.status);
    // At 40 x 36 the ramp x + 3y reaches 144, so the base takes every value from 128 to 255. That
    // is why the statistics below are expected near those two ends.
    for (int64_t p = 0; p < W * H; ++p) {
        const float want = decode(base, W, p, 0);
        for (int c = 0; c < 3; ++c) ASSERT_NEAR(want, decode(keep.out, W, p, c), want * 0.012f) << p;
    }
    EXPECT_NEAR(128.0f, keep.stats[0], 2.0f);
    EXPECT_NEAR(255.0f, keep.stats[1], 3.0f);

    // All set: the source, linearised, divided by its exposure and lifted by
    // the minimum of the merged image (128).
    Masks all(W * H, 1);
    all.fill(0);
    const Run32 take = blend32(W, H, {src}, base, {2.0f}, all);
    ASSERT_EQ(H, take.status);
    for (int64_t p = 0; p < W * H; ++p)
        for (int c = 0; c < 3; ++c) {
            const double v = src[static_cast<size_t>(p * 3 + c)];
            // For v = 128 this is 256 * 0.5^2.2 / 2 + 128, about 155.9. The brightest source
            // sample, 199, gives about 201.5, below the merged maximum of 255, so no expected
            // value runs into the upper limit.
            const double want = 256.0 * std::pow(v / 256.0, 2.2) / 2.0 + 128.0;
            ASSERT_NEAR(want, decode(take.out, W, p, c), want * 0.012) << p << " " << c;
        }
}

// Values far above the range of the merged image (exponents the statistics
// leave out, or a source of a tiny exposure) encode at the top of the 15-bit
// range: they come out at the maximum, never as black or the minimum.
TEST(Deghost, ValuesFarAboveTheRangeStayAtTheTop) {
    const int W = 32, H = 24;
    Bytes base = greyBase(W, H);
    const int64_t hot[] = {5, 100, 7 * W + 20};
    for (int64_t p : hot) {
        unsigned char *row = base.data() + (p / W) * W * 4;
        const int64_t x = p % W;
        row[x] = row[x + W] = row[x + 2 * W] = 200;
        // 200 * 2^(230 - 128) is about 1e33: still a finite float, but its exponent is above the
        // 199 at which the statistics stop. The maximum therefore comes from the ramp, which
        // reaches 228 at this size.
        row[x + 3 * W] = 230;
    }
    Masks none(W * H, 1);
    const Bytes src(static_cast<size_t>(W) * H * 3, 100);
    const Run32 keep = blend32(W, H, {src}, base, {1.0f}, none);
    ASSERT_EQ(H, keep.status);
    const float top = keep.stats[1];
    ASSERT_GT(top, 200.0f);
    for (int64_t p : hot)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(top, decode(keep.out, W, p, c), top * 0.02f) << p;

    Masks all(W * H, 1);
    all.fill(0);
    const Bytes dark(static_cast<size_t>(W) * H * 3, 1);
    // A sample of 1 linearises to about 0.0013, and dividing by 1e-30 lifts it to about 1.3e27, so
    // even a nearly black source lands far above the range.
    const Run32 take = blend32(W, H, {dark}, greyBase(W, H), {1e-30f}, all);
    ASSERT_EQ(H, take.status);
    // The pyramid's truncations keep a saturated sample somewhat below the
    // top; before the clamp these samples were 0, the minimum (128).
    for (int64_t p = 0; p < W * H; ++p) ASSERT_GT(decode(take.out, W, p, 1), 200.0f) << p;
}

TEST(Deghost, WorkerCountDoesNotChangeTheBytes) {
    // Odd sides give an odd pixel count and odd pyramid levels, so the work cannot be shared out
    // evenly among eight workers. The comparison is exact, with no tolerance, for the bytes and
    // the statistics.
    const int W = 173, H = 131;
    const Bytes base = greyBase(W, H);
    Bytes src(static_cast<size_t>(W) * H * 3);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(30 + (i * 7) % 190);
    Masks m(W * H, 1);
    for (int y = 20; y < 90; ++y)
        for (int x = 30; x < 120; ++x) m.set(0, y * W + x);
    const Run32 one = blend32(W, H, {src}, base, {1.5f}, m, 1);
    const Run32 eight = blend32(W, H, {src}, base, {1.5f}, m, 8);
    EXPECT_EQ(one.out, eight.out);
    EXPECT_EQ(0, std::memcmp(one.stats, eight.stats, sizeof one.stats));
    const Bytes a = textured(W, H, 8), b = textured(W, H, 9);
    EXPECT_EQ(blend8(W, H, {a, b}, m, 1).out, blend8(W, H, {a, b}, m, 8).out);
}

// The level count shows in the pyramid room the blend needs.
TEST(Deghost, LevelCount) {
    struct Case {
        int side, bpsOut;
        float drop;
        int levels;
    };
    // In the plain cases halving goes on until the side is 2: 16 takes 3 levels, 64 takes 5, 128
    // takes 6. A 32-bit output of side 128 stops one level sooner, and so does a drop of 1, passed
    // in settings[1].
    const Case cases[] = {{16, 8, 0, 3}, {64, 8, 0, 5}, {128, 32, 0, 5}, {128, 16, 0, 6}, {128, 16, 1, 5}};
    for (const Case &c : cases) {
        const int s = c.side;
        const int64_t n = int64_t(s) * s;
        Bytes stack(static_cast<size_t>(n * 3 + n * 3 * 2), 100);
        Masks m(n, 1);
        const float settings[18] = {0, c.drop};
        for (int64_t extra : {0, -1}) {
            // The exact size must be accepted and one pixel less refused, which pins the level
            // count from both sides. For side 16 that is 256 + 64 + 16 + 4 = 340 against 339.
            const int64_t plen = pyramidSize(s, s, c.levels) + extra;
            // The buffer is sized apart from plen, so the stated room alone decides the result and
            // the buffer itself is large enough in both cases.
            Bytes out(static_cast<size_t>(pyramidSize(s, s, 8) * 3 * 2 + n * 4), 0);
            float stats[3] = {1, 2, 1.5f};
            const int r = bm_deghost(0, settings, 2, s, s, s * 3, 0, options(1), 0, 3, 8, c.bpsOut, 16, 16, plen, 0,
                                     nullptr, stack.data(), nullptr, m.bits.data(), stats, out.data());
            EXPECT_EQ(extra == 0 ? s : -2, r) << s << " out " << c.bpsOut << " drop " << c.drop;
        }
    }
}

TEST(Deghost, RefusedDepthsAndModes) {
    Bytes stack(16 * 16 * 3 * 2, 0), out(16 * 16 * 3 * 2 * 2, 0);
    Masks m(256, 1);
    float stats[3] = {0, 1, 0};
    const float settings[18] = {};
    // A 16 x 16 image needs 340 pyramid pixels, so the 400 passed here suffice. This matters
    // because too little room also returns -2 and would hide the reason under test.
    auto call = [&](int in, int outBits, int mode, int weightBits = 16) {
        return bm_deghost(0, settings, 2, 16, 16, 48, 0, options(1), 0, 3, in, outBits, weightBits, mode, 400, 0,
                          nullptr, stack.data(), nullptr, m.bits.data(), stats, out.data());
    };
    testing::internal::CaptureStderr();
    EXPECT_EQ(-5, call(16, 8, 16));
    EXPECT_EQ("bpsIn=16  and bpsOut=8 is not a supported case\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(-2, call(32, 16, 32));
    EXPECT_EQ(-2, call(32, 32, 16));
    EXPECT_EQ(-2, call(8, 8, 12));
    EXPECT_EQ(-2, call(8, 8, 16, 12));
}

// Images too small for a pyramid, and merged images with no statistics
// range, keep the merged image.
TEST(Deghost, UnblendableImagesKeepTheMergedImage) {
    for (auto sz : {std::pair<int, int>{3, 40}, {40, 2}}) {
        const int W = sz.first, H = sz.second;
        const Bytes base = greyBase(W, H);
        Masks all(W * H, 1);
        all.fill(0);
        // The mask is full and the source differs from the base, so getting the base back byte for
        // byte shows that no blending took place.
        const Run32 r = blend32(W, H, {Bytes(static_cast<size_t>(W) * H * 3, 10)}, base, {1.0f}, all);
        EXPECT_EQ(H, r.status);
        EXPECT_EQ(base, r.out);
        const Bytes img = textured(W, H, 6);
        EXPECT_EQ(img, blend8(W, H, {textured(W, H, 7), img}, all).out);
    }
    // Every exponent outside 51..199: no minimum and maximum to encode against.
    const int W = 16, H = 16;
    Bytes dim(static_cast<size_t>(W) * H * 4, 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            unsigned char *row = dim.data() + static_cast<size_t>(y) * W * 4;
            row[x] = row[x + W] = row[x + 2 * W] = 200;
            row[x + 3 * W] = 40;
        }
    Masks all(W * H, 1);
    all.fill(0);
    const Run32 r = blend32(W, H, {Bytes(static_cast<size_t>(W) * H * 3, 90)}, dim, {1.0f}, all);
    EXPECT_EQ(H, r.status);
    EXPECT_EQ(dim, r.out);
}

// Keeping the sources and weights in files gives the bytes of the in-memory
// blend.
TEST(Deghost, OutOfCoreMatchesInMemory) {
    vztest::ScratchDir dir;
    const int W = 50, H = 38;
    const Bytes a = textured(W, H, 11), b = textured(W, H, 12), base = textured(W, H, 13);
    Masks m(W * H, 2);
    for (int y = 5; y < 30; ++y)
        for (int x = 3; x < 25; ++x) m.set(0, y * W + x);
    // The two rectangles overlap in columns 20 to 24 and rows 10 to 29, so the precedence between
    // masks is also exercised when the weights go through files.
    for (int y = 10; y < 35; ++y)
        for (int x = 20; x < 45; ++x) m.set(1, y * W + x);
    const std::string s = dir.file("src"), p1 = dir.file("w"), p2 = dir.file("pw");
    optimParam opt = options(2);
    opt.outOfCore = 1;
    // The options hold bare pointers into these strings, so the strings must stay alive and
    // unchanged until the blend returns.
    opt.sourceFile = s.c_str();
    opt.tempPath1 = p1.c_str();
    opt.tempPath2 = p2.c_str();
    const Run8 mem = blend8(W, H, {a, b, base}, m, 2);
    const Run8 files = blend8(W, H, {a, b, base}, m, 2, opt);
    ASSERT_EQ(H, files.status);
    EXPECT_EQ(mem.out, files.out);
    // Equal output alone would not show that files were used. The source file must hold all three
    // images, base included: 50 * 38 * 3 * 3 = 17100 bytes.
    EXPECT_EQ(static_cast<int64_t>(W) * H * 3 * 3, static_cast<int64_t>(vztest::readFileBytes(s).size()));
}
