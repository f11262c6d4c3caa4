// OpenEXR files to and from planar RGBE rows.
#include <gtest/gtest.h>

#include <OpenEXR/ImfCRgbaFile.h>
#include <OpenEXR/openexr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "imageio/imageio.h"
#include "scratch_dir.h"
#include "test_support.h"

using vztest::readFileBytes;
using vztest::ScratchDir;
using vztest::writeFileBytes;

namespace {

using Bytes = std::vector<unsigned char>;

unsigned short half(float f) {
    ImfHalf h;
    ImfFloatToHalf(f, &h);
    return h;
}

// Writes an RGBA half file whose data window is (x0, y0) .. (x0 + w - 1,
// y0 + h - 1), pixels given row by row as floats r, g, b.
bool writeExr(const std::string &path, int x0, int y0, int w, int h, const std::vector<float> &rgb,
              int compression = IMF_ZIP_COMPRESSION) {
    std::vector<ImfRgba> px(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < px.size(); ++i) {
        px[i].r = half(rgb[3 * i]);
        px[i].g = half(rgb[3 * i + 1]);
        px[i].b = half(rgb[3 * i + 2]);
        px[i].a = half(1.0f);
    }
    ImfHeader *hdr = ImfNewHeader();
    ImfHeaderSetDisplayWindow(hdr, 0, 0, x0 + w + 5, y0 + h + 5);
    ImfHeaderSetDataWindow(hdr, x0, y0, x0 + w - 1, y0 + h - 1);
    ImfHeaderSetCompression(hdr, compression);
    ImfOutputFile *out = ImfOpenOutputFile(path.c_str(), hdr, IMF_WRITE_RGBA);
    ImfDeleteHeader(hdr);
    if (!out) return false;
    ImfRgba *base = px.data() - x0 - static_cast<ptrdiff_t>(y0) * w;
    ImfOutputSetFrameBuffer(out, base, 1, static_cast<size_t>(w));
    const int ok = ImfOutputWritePixels(out, h);
    return ImfCloseOutputFile(out) == 1 && ok == 1;
}

// Every pixel of a file as floats, through the library directly.
std::vector<float> readExrFloats(const std::string &path, int *w, int *h) {
    ImfInputFile *in = ImfOpenInputFile(path.c_str());
    if (!in) return {};
    int x0, y0, x1, y1;
    ImfHeaderDataWindow(ImfInputHeader(in), &x0, &y0, &x1, &y1);
    *w = x1 - x0 + 1;
    *h = y1 - y0 + 1;
    std::vector<ImfRgba> px(static_cast<size_t>(*w) * *h);
    ImfInputSetFrameBuffer(in, px.data() - x0 - static_cast<ptrdiff_t>(y0) * *w, 1, static_cast<size_t>(*w));
    ImfInputReadPixels(in, y0, y1);
    ImfCloseInputFile(in);
    std::vector<float> out(px.size() * 3);
    for (size_t i = 0; i < px.size(); ++i) {
        out[3 * i] = ImfHalfToFloat(px[i].r);
        out[3 * i + 1] = ImfHalfToFloat(px[i].g);
        out[3 * i + 2] = ImfHalfToFloat(px[i].b);
    }
    return out;
}

// The file's chromaticities attribute; false when it has none.
bool fileChromaticities(const std::string &path, float xy[8]) {
    exr_context_t ctx = nullptr;
    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    if (exr_start_read(&ctx, path.c_str(), &init) != EXR_ERR_SUCCESS) return false;
    exr_attr_chromaticities_t c;
    const bool found = exr_attr_get_chromaticities(ctx, 0, "chromaticities", &c) == EXR_ERR_SUCCESS;
    exr_finish(&ctx);
    if (found) {
        const float got[8] = {c.red_x, c.red_y, c.green_x, c.green_y, c.blue_x, c.blue_y, c.white_x, c.white_y};
        std::copy(got, got + 8, xy);
    }
    return found;
}

int fileCompression(const std::string &path) {
    ImfInputFile *in = ImfOpenInputFile(path.c_str());
    if (!in) return -1;
    const int c = ImfHeaderCompression(ImfInputHeader(in));
    ImfCloseInputFile(in);
    return c;
}

double decode(unsigned char m, unsigned char e) {
    return e == 0 ? 0.0 : std::ldexp(m, e - 136);
}

}  // namespace

// The first pixel of an offset data window lands at the buffer's start, and
// half 1.0 reads as mantissa 128, exponent 129.
TEST(Exr, ReadsDataWindowIntoPlanarRows) {
    ScratchDir dir;
    const std::string path = dir.file("win.exr");
    const int w = 3, h = 2;
    const std::vector<float> rgb = {1, 1, 1, 2, 0, 0, 0, 0, 0.5f, 0, 0, 0, 4, 2, 1, 0.25f, 0.25f, 0.25f};
    ASSERT_TRUE(writeExr(path, 10, 20, w, h, rgb));
    int size[2] = {0, 0};
    EXPECT_EQ(32, bmexr_dim(path.c_str(), size));
    EXPECT_EQ(w, size[0]);
    EXPECT_EQ(h, size[1]);

    Bytes img(4 * w * h + 4, 0xAB);
    float stats[3] = {-1, -1, -1};
    EXPECT_EQ(1, bmexr_read(path.c_str(), stats, img.data()));
    const Bytes expected = {
            128, 128, 0,   128, 0,  0,   128, 0,  128, 129, 130, 128,  // row 0: R, G, B, E planes
            0,   128, 128, 0,   64, 128, 0,   32, 128, 0,   131, 127,  // row 1
    };
    EXPECT_EQ(expected, Bytes(img.begin(), img.begin() + 24));
    EXPECT_EQ(Bytes(4, 0xAB), Bytes(img.begin() + 24, img.end()));

    // Luminance 0.3 R + 0.6 G + 0.1 B: 1, 0.6, 0.05, 0, 2.5, 0.25.
    EXPECT_FLOAT_EQ(0.05f * 256, stats[0]);
    EXPECT_FLOAT_EQ(2.5f * 256, stats[1]);
    EXPECT_NEAR((1 + 0.6 + 0.05 + 0 + 2.5 + 0.25) / 6 * 256, stats[2], 1e-3);
}

TEST(Exr, DarkImageStatistics) {
    ScratchDir dir;
    const std::string path = dir.file("dark.exr");
    ASSERT_TRUE(writeExr(path, 0, 0, 2, 1, {0, 0, 0, -1, 0, 0}));
    Bytes img(8, 0);
    float stats[3] = {0, 0, 0};
    EXPECT_EQ(1, bmexr_read(path.c_str(), stats, img.data()));
    EXPECT_FLOAT_EQ(1e8f * 256, stats[0]);
    EXPECT_EQ(0.0f, stats[1]);
    EXPECT_EQ(Bytes(8, 0), img);  // negative light encodes as black
}

// Tiled files, with reduced levels or without: the full-resolution level is
// read, and a rip-mapped file is no damaged file.
TEST(Exr, TiledFilesReadTheirFullResolutionLevel) {
    const int w = 20, h = 12, tile = 8;
    // Levels rounded down: 20, 10, 5, 2, 1 wide and 12, 6, 3, 1 high; the
    // mip-map's five levels keep the last height of 1.
    const int levels = 5, ripLevelsY = 4;
    const struct {
        int mode;
        const char *name;
    } cases[] = {{IMF_ONE_LEVEL, "one"}, {IMF_MIPMAP_LEVELS, "mip"}, {IMF_RIPMAP_LEVELS, "rip"}};
    ScratchDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".exr");
        ImfHeader *hdr = ImfNewHeader();
        ImfHeaderSetDisplayWindow(hdr, 0, 0, w - 1, h - 1);
        ImfHeaderSetDataWindow(hdr, 0, 0, w - 1, h - 1);
        ImfHeaderSetCompression(hdr, IMF_ZIP_COMPRESSION);
        ImfTiledOutputFile *out = ImfOpenTiledOutputFile(path.c_str(), hdr, IMF_WRITE_RGB, tile, tile, c.mode,
                                                         IMF_ROUND_DOWN);
        ImfDeleteHeader(hdr);
        ASSERT_NE(out, nullptr);
        for (int ly = 0; ly < levels; ++ly) {
            for (int lx = 0; lx < levels; ++lx) {
                if (c.mode == IMF_ONE_LEVEL && (lx || ly)) continue;
                if (c.mode == IMF_MIPMAP_LEVELS && lx != ly) continue;
                if (c.mode == IMF_RIPMAP_LEVELS && ly >= ripLevelsY) continue;
                const int lw = std::max(1, w >> lx), lh = std::max(1, h >> ly);
                // Pixel (x, y) of every level: R = x + 1, G = y + 1, B = level.
                std::vector<ImfRgba> px(static_cast<size_t>(lw) * lh);
                for (int y = 0; y < lh; ++y)
                    for (int x = 0; x < lw; ++x) {
                        ImfRgba &p = px[static_cast<size_t>(y) * lw + x];
                        p.r = half(static_cast<float>(x + 1));
                        p.g = half(static_cast<float>(y + 1));
                        p.b = half(static_cast<float>(lx + 10 * ly));
                        p.a = half(1.0f);
                    }
                ASSERT_EQ(1, ImfTiledOutputSetFrameBuffer(out, px.data(), 1, static_cast<size_t>(lw)));
                ASSERT_EQ(1, ImfTiledOutputWriteTiles(out, 0, (lw - 1) / tile, 0, (lh - 1) / tile, lx, ly));
            }
        }
        ASSERT_EQ(1, ImfCloseTiledOutputFile(out));

        int size[2] = {0, 0};
        EXPECT_EQ(32, bmexr_dim(path.c_str(), size));
        EXPECT_EQ(w, size[0]);
        EXPECT_EQ(h, size[1]);
        Bytes img(4 * w * h, 0);
        float stats[3] = {0, 0, 0};
        ASSERT_EQ(1, bmexr_read(path.c_str(), stats, img.data()));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const unsigned char *row = img.data() + 4 * w * y;
                const unsigned char e = row[3 * w + x];
                const double largest = std::max(x + 1, y + 1);
                EXPECT_NEAR(x + 1, decode(row[x], e), largest / 128) << x << "," << y;
                EXPECT_NEAR(y + 1, decode(row[w + x], e), largest / 128) << x << "," << y;
                EXPECT_EQ(0, row[2 * w + x]);
            }
    }
}

// Every compression the library writes, in scanline and in tiled files, is
// read whole: no chunk is taken for damage because the library's per-chunk
// decoder cannot decompress it (3.1 has no DWA there). The lossless ones
// (PXR24 too, for half data) give the very bytes of the uncompressed file;
// the lossy ones stay within their loss of the written halves, on top of
// the RGBE step (1/128 of a pixel's largest channel).
TEST(Exr, EveryCompressionIsRead) {
    // 300 lines: several chunks for each compression (DWAB packs 256 lines).
    const int w = 97, h = 300, tile = 32;
    std::vector<ImfRgba> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Light from 1/8 to 8 across, with a ripple: something for every
            // compressor to work on, smooth as photographs mostly are.
            const float base = std::exp2(-3.0f + 6.0f * static_cast<float>(x) / (w - 1));
            const float ripple = 1.0f + 0.25f * std::sin(0.21f * x + 0.13f * y);
            ImfRgba &p = px[static_cast<size_t>(y) * w + x];
            p.r = half(base * ripple);
            p.g = half(base * (0.6f + 0.3f * static_cast<float>(y) / h));
            p.b = half(base * 0.4f * ripple * ripple);
            p.a = half(1.0f);
        }
    const struct {
        int compression;
        const char *name;
        double loss;  // of the pixel's largest channel; 0: lossless
    } cases[] = {
            {IMF_NO_COMPRESSION, "none", 0},
            {IMF_RLE_COMPRESSION, "RLE", 0},
            {IMF_ZIPS_COMPRESSION, "ZIPS", 0},
            {IMF_ZIP_COMPRESSION, "ZIP", 0},
            {IMF_PIZ_COMPRESSION, "PIZ", 0},
            {IMF_PXR24_COMPRESSION, "PXR24", 0},
            // B44 keeps each 4 x 4 block as one value and 6-bit steps from it;
            // measured here: 0.4 %.
            {IMF_B44_COMPRESSION, "B44", 0.01},
            {IMF_B44A_COMPRESSION, "B44A", 0.01},
            // DWA quantises a DCT of the colours at its default level;
            // measured here: 2.1 %.
            {IMF_DWAA_COMPRESSION, "DWAA", 0.04},
            {IMF_DWAB_COMPRESSION, "DWAB", 0.04},
    };
    ScratchDir dir;
    auto write = [&](const std::string &path, int compression, bool tiled) {
        ImfHeader *hdr = ImfNewHeader();
        ImfHeaderSetDisplayWindow(hdr, 0, 0, w - 1, h - 1);
        ImfHeaderSetDataWindow(hdr, 0, 0, w - 1, h - 1);
        ImfHeaderSetCompression(hdr, compression);
        bool ok;
        if (tiled) {
            ImfTiledOutputFile *out =
                    ImfOpenTiledOutputFile(path.c_str(), hdr, IMF_WRITE_RGB, tile, tile, IMF_ONE_LEVEL, IMF_ROUND_DOWN);
            ok = out && ImfTiledOutputSetFrameBuffer(out, px.data(), 1, static_cast<size_t>(w)) == 1 &&
                 ImfTiledOutputWriteTiles(out, 0, (w - 1) / tile, 0, (h - 1) / tile, 0, 0) == 1;
            if (out) ok = ImfCloseTiledOutputFile(out) == 1 && ok;
        } else {
            ImfOutputFile *out = ImfOpenOutputFile(path.c_str(), hdr, IMF_WRITE_RGB);
            ok = out && ImfOutputSetFrameBuffer(out, px.data(), 1, static_cast<size_t>(w)) == 1 &&
                 ImfOutputWritePixels(out, h) == 1;
            if (out) ok = ImfCloseOutputFile(out) == 1 && ok;
        }
        ImfDeleteHeader(hdr);
        return ok;
    };
    auto read = [&](const std::string &path, Bytes &img) {
        int size[2] = {0, 0};
        if (bmexr_dim(path.c_str(), size) != 32 || size[0] != w || size[1] != h) return -100;
        img.assign(4 * static_cast<size_t>(w) * h, 0);
        float stats[3] = {0, 0, 0};
        return bmexr_read(path.c_str(), stats, img.data());
    };
    for (const bool tiled : {false, true}) {
        SCOPED_TRACE(tiled ? "tiled" : "scanline");
        Bytes plain;
        const std::string plainPath = dir.file("plain.exr");
        ASSERT_TRUE(write(plainPath, IMF_NO_COMPRESSION, tiled));
        ASSERT_EQ(1, read(plainPath, plain));
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            const std::string path = dir.file(std::string(c.name) + (tiled ? "-tiled.exr" : ".exr"));
            ASSERT_TRUE(write(path, c.compression, tiled));
            ASSERT_EQ(c.compression, fileCompression(path));
            Bytes img;
            ASSERT_EQ(1, read(path, img));
            if (c.loss == 0) {
                EXPECT_EQ(plain, img);
                continue;
            }
            size_t off = 0;
            double worst = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const ImfRgba &p = px[static_cast<size_t>(y) * w + x];
                    const double want[3] = {ImfHalfToFloat(p.r), ImfHalfToFloat(p.g), ImfHalfToFloat(p.b)};
                    const double top = std::max({want[0], want[1], want[2]});
                    const unsigned char *row = img.data() + 4 * static_cast<size_t>(w) * y;
                    for (int k = 0; k < 3; ++k) {
                        const double err = std::fabs(decode(row[k * w + x], row[3 * w + x]) - want[k]) / top;
                        worst = std::max(worst, err);
                        if (err > c.loss + 1.0 / 128) ++off;
                    }
                }
            EXPECT_EQ(0u, off) << "worst error " << worst << " of the largest channel";
        }
    }
}

// The library hands samples over as halves: a float file's sun at 1e5 (or a
// half file's infinity) must not become light of 1e38, nor a NaN turn the
// statistics into NaN; the tone mappers scale by them.
TEST(Exr, SamplesBeyondTheHalfRangeStayFinite) {
    ScratchDir dir;
    const std::string path = dir.file("sun.exr");
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    ASSERT_TRUE(writeExr(path, 0, 0, 3, 1, {1e5f, 1e5f, 1e5f, inf, 0.5f, 0.25f, nan, 1, 1}));
    Bytes img(12, 0);
    float stats[3] = {0, 0, 0};
    EXPECT_EQ(1, bmexr_read(path.c_str(), stats, img.data()));
    // Pixel 0 at the largest half, 65504: mantissas 255, exponent 144.
    EXPECT_EQ(255, img[0]);
    EXPECT_EQ(255, img[3]);
    EXPECT_EQ(255, img[6]);
    EXPECT_EQ(144, img[9]);
    EXPECT_NEAR(65504.0, decode(img[0], img[9]), 256.0);
    EXPECT_EQ(255, img[1]);
    EXPECT_EQ(144, img[10]);
    // Pixel 2: the NaN channel is black, the others as written.
    EXPECT_EQ(0, img[2]);
    EXPECT_EQ(1.0, decode(img[5], img[11]));
    for (float s : stats) EXPECT_TRUE(std::isfinite(s)) << s;
    EXPECT_FLOAT_EQ(65504.0f * 256, stats[1]);
    const double lum1 = 0.3 * 65504 + 0.6 * 0.5 + 0.1 * 0.25;
    EXPECT_NEAR((65504.0 + lum1 + 0.7) / 3 * 256, stats[2], 2.0);
}

// Saving: half RGB, PIZ only for argument 4; a saved (128, 128, 128, 129)
// pixel is half 1.0; RGBE values inside the half range come back bit-exactly
// and all others agree within half precision.
TEST(Exr, SaveAndReadBack) {
    ScratchDir dir;
    const std::string path = dir.file("save.exr");
    const int w = 37, h = 11;
    std::mt19937 rng(3);
    Bytes img(4 * w * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t row = static_cast<size_t>(y) * 4 * w;
            const unsigned char e = static_cast<unsigned char>(122 + rng() % 22);  // half range
            const int top = rng() % 3;
            for (int c = 0; c < 3; ++c) {
                img[row + c * w + x] = static_cast<unsigned char>(c == top ? 128 + rng() % 128 : rng() % 256);
            }
            img[row + 3 * w + x] = e;
        }
    }
    // First pixel: grey 1.0.
    img[0] = img[w] = img[2 * w] = 128;
    img[3 * w] = 129;

    for (int compression : {0, 1, 3, 4, 7, -5}) {
        ASSERT_EQ(1, bmexr_save(path.c_str(), w, h, compression, img.data())) << compression;
        EXPECT_EQ(compression == 4 ? IMF_PIZ_COMPRESSION : IMF_ZIP_COMPRESSION, fileCompression(path));
    }
    ImfInputFile *in = ImfOpenInputFile(path.c_str());
    ASSERT_NE(nullptr, in);
    EXPECT_EQ(IMF_WRITE_RGB, ImfInputChannels(in));
    int x0, y0, x1, y1;
    ImfHeaderDisplayWindow(ImfInputHeader(in), &x0, &y0, &x1, &y1);
    EXPECT_EQ(0, x0);
    EXPECT_EQ(w - 1, x1);
    EXPECT_EQ(h - 1, y1);
    ImfCloseInputFile(in);

    int fw = 0, fh = 0;
    const std::vector<float> rgb = readExrFloats(path, &fw, &fh);
    ASSERT_EQ(w, fw);
    ASSERT_EQ(h, fh);
    EXPECT_EQ(1.0f, rgb[0]);
    EXPECT_EQ(1.0f, rgb[1]);
    EXPECT_EQ(1.0f, rgb[2]);

    Bytes back(img.size(), 0);
    float stats[3];
    ASSERT_EQ(1, bmexr_read(path.c_str(), stats, back.data()));
    EXPECT_EQ(img, back);

    // Values outside the half range: tiny ones flush towards zero, huge
    // ones saturate; both stay within half precision of the original.
    Bytes wide(4 * w, 0);
    for (int x = 0; x < w; ++x) {
        wide[x] = 200;
        wide[w + x] = static_cast<unsigned char>(x * 7);
        wide[2 * w + x] = 3;
        wide[3 * w + x] = static_cast<unsigned char>(100 + x);
    }
    ASSERT_EQ(1, bmexr_save(path.c_str(), w, 1, 3, wide.data()));
    const std::vector<float> f = readExrFloats(path, &fw, &fh);
    for (int x = 0; x < w; ++x) {
        for (int c = 0; c < 3; ++c) {
            const double v = decode(wide[c * w + x], wide[3 * w + x]);
            const double got = f[3 * x + c];
            const double expected = std::min(v, 65504.0);
            EXPECT_NEAR(expected, got, std::max(expected / 1024.0, 6.0e-8)) << x << " " << c;
        }
    }
}

// The primaries of the space the merge is in go into the standard
// attribute, which other programs read (without it they take Rec. 709);
// the pixels and our own reading of them stay as without it.
TEST(Exr, SaveStatesThePrimariesGiven) {
    ScratchDir dir;
    const int w = 9, h = 4;
    Bytes img(4 * w * h);
    std::mt19937 rng(8);
    for (unsigned char &b : img) b = static_cast<unsigned char>(128 + rng() % 16);
    const std::string plain = dir.file("plain.exr");
    ASSERT_EQ(1, bmexr_save(plain.c_str(), w, h, 3, img.data()));
    float xy[8], got[8];
    EXPECT_FALSE(fileChromaticities(plain, got));
    Bytes want(img.size(), 0);
    float stats[3];
    ASSERT_EQ(1, bmexr_read(plain.c_str(), stats, want.data()));

    for (const char *space : {"sRGB", "Adobe RGB", "ProPhoto RGB"}) {
        SCOPED_TRACE(space);
        ASSERT_TRUE(chromaticitiesOfProfileName(space, xy));
        const std::string path = dir.file(std::string(space) + ".exr");
        ASSERT_EQ(1, bmexr_save(path.c_str(), w, h, 4, img.data(), xy));
        ASSERT_TRUE(fileChromaticities(path, got));
        for (int i = 0; i < 8; ++i) EXPECT_EQ(xy[i], got[i]) << i;
        EXPECT_EQ(IMF_PIZ_COMPRESSION, fileCompression(path));
        Bytes back(img.size(), 0);
        ASSERT_EQ(1, bmexr_read(path.c_str(), stats, back.data()));
        EXPECT_EQ(want, back);
    }
}

TEST(Exr, Failures) {
    ScratchDir dir;
    Bytes img(64, 0);
    float stats[3];
    int size[2] = {7, 7};
    const std::string missing = dir.file("missing.exr");
    EXPECT_EQ(-1, bmexr_dim(missing.c_str(), size));
    EXPECT_EQ(7, size[0]);
    EXPECT_EQ(-1, bmexr_read(missing.c_str(), stats, img.data()));
    EXPECT_EQ(-1, bmexr_save(dir.file("no/such/dir.exr").c_str(), 2, 2, 3, img.data()));

    // Not an OpenEXR file at all, and a real one cut short.
    const std::string junk = dir.file("junk.exr");
    ASSERT_TRUE(writeFileBytes(junk, Bytes(300, 0x76)));
    EXPECT_EQ(-1, bmexr_dim(junk.c_str(), size));
    EXPECT_EQ(-1, bmexr_read(junk.c_str(), stats, img.data()));

    const std::string good = dir.file("good.exr");
    std::vector<float> rgb(3 * 64 * 64);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<float>(i % 97) / 7.0f;
    ASSERT_TRUE(writeExr(good, 0, 0, 64, 64, rgb));
    const Bytes file = readFileBytes(good);
    const std::string cut = dir.file("cut.exr");
    Bytes big(4 * 64 * 64, 0);
    for (size_t len : {file.size() / 4, file.size() / 2, file.size() - 10}) {
        ASSERT_TRUE(writeFileBytes(cut, Bytes(file.begin(), file.begin() + static_cast<long>(len))));
        const int rc = bmexr_read(cut.c_str(), stats, big.data());
        EXPECT_LE(rc, 0) << len;
    }
}

// The sample files: half data, PIZ and ZIP, alpha, custom chromaticities.
TEST(Exr, RealFiles) {
    VZ_REQUIRE_SHARED_TESTDATA();
    const char *names[] = {"CandleGlass.exr", "Desk.exr", "StillLife.exr", "WideColorGamut.exr"};
    for (const char *name : names) {
        const std::string path = vztest::sharedTestData() + "/hdr/openexr-samples/" + name;
        ASSERT_FALSE(readFileBytes(path).empty()) << path;
        int size[2] = {0, 0};
        ASSERT_EQ(32, bmexr_dim(path.c_str(), size)) << name;
        ASSERT_GT(size[0], 0);
        ASSERT_GT(size[1], 0);
        const size_t n = static_cast<size_t>(size[0]) * size[1];
        Bytes img(4 * n, 0);
        float stats[3] = {0, 0, 0};
        ASSERT_EQ(1, bmexr_read(path.c_str(), stats, img.data())) << name;
        EXPECT_GT(stats[0], 0.0f) << name;
        EXPECT_LE(stats[0], stats[2]) << name;
        EXPECT_LE(stats[2], stats[1]) << name;

        // Every pixel agrees with the library's own floats to the RGBE step.
        int w = 0, h = 0;
        const std::vector<float> f = readExrFloats(path, &w, &h);
        ASSERT_EQ(size[0], w);
        ASSERT_EQ(size[1], h);
        size_t bad = 0;
        for (size_t i = 0; i < n; ++i) {
            const size_t x = i % static_cast<size_t>(w), y = i / static_cast<size_t>(w);
            const size_t row = y * 4 * static_cast<size_t>(w);
            const unsigned char e = img[row + 3 * w + x];
            const double top = std::max<double>({f[3 * i], f[3 * i + 1], f[3 * i + 2], 0.0});
            const double step = e ? std::ldexp(1.0, e - 136) : 0.0;
            for (int c = 0; c < 3; ++c) {
                const double want = std::max(0.0f, f[3 * i + c]);
                const double got = decode(img[row + c * w + x], e);
                if (!(got <= want + 1e-30 && want - got <= step + 1e-30 && got <= top)) ++bad;
            }
        }
        EXPECT_EQ(0u, bad) << name;

        // Through our writer and back: within half precision of the RGBE data.
        ScratchDir dir;
        const std::string copy = dir.file("copy.exr");
        ASSERT_EQ(1, bmexr_save(copy.c_str(), size[0], size[1], 4, img.data()));
        Bytes back(img.size(), 0);
        float s2[3];
        ASSERT_EQ(1, bmexr_read(copy.c_str(), s2, back.data()));
        // RGBE values inside the half range survive exactly; below it they
        // lose at most the half's smallest step.
        size_t off = 0;
        for (size_t i = 0; i < n; ++i) {
            const size_t x = i % static_cast<size_t>(w), y = i / static_cast<size_t>(w);
            const size_t row = y * 4 * static_cast<size_t>(w);
            for (int c = 0; c < 3; ++c) {
                const double a = decode(img[row + c * w + x], img[row + 3 * w + x]);
                const double b = decode(back[row + c * w + x], back[row + 3 * w + x]);
                const bool exact = a >= std::ldexp(1.0, -14) && a <= 65504.0;
                if (exact ? a != b : std::fabs(a - b) > std::ldexp(1.0, -24)) ++off;
            }
        }
        EXPECT_EQ(0u, off) << name;
    }
}

// A header attribute (or preview) that states more bytes than the file holds
// is refused before the library allocates for it; attributes of types whose
// values have a fixed size are walked by that size, as the library reads them.
TEST(Exr, AttributesLargerThanTheFileAreRefused) {
    ScratchDir dir;
    const std::string path = dir.file("a.exr");
    ASSERT_TRUE(writeExr(path, 0, 0, 4, 3, std::vector<float>(36, 0.5f)));
    const Bytes good = readFileBytes(path);
    // The header's attributes (name, type, size, value) end with an empty
    // name; new ones go in front of it.
    size_t end = 8;
    while (good.at(end) != 0) {
        while (good.at(end) != 0) ++end;  // name
        ++end;
        while (good.at(end) != 0) ++end;  // type
        ++end;
        const uint32_t stated = good.at(end) | good.at(end + 1) << 8 | good.at(end + 2) << 16 | good.at(end + 3) << 24;
        end += 4 + stated;
    }
    --end;  // withAttribute inserts after end + 1 bytes
    auto withAttribute = [&](const std::string &name, const std::string &type, uint32_t stated, const Bytes &value) {
        Bytes b(good.begin(), good.begin() + static_cast<long>(end + 1));
        b.insert(b.end(), name.begin(), name.end());
        b.push_back(0);
        b.insert(b.end(), type.begin(), type.end());
        b.push_back(0);
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<unsigned char>(stated >> (8 * k)));
        b.insert(b.end(), value.begin(), value.end());
        b.insert(b.end(), good.begin() + static_cast<long>(end + 1), good.end());
        return b;
    };
    struct Case {
        const char *what;
        Bytes file;
        bool readable;
    };
    const Case cases[] = {
            {"small opaque value", withAttribute("note", "blob", 4, {1, 2, 3, 4}), true},
            {"fixed-size type with a wrong stated size", withAttribute("pixelAspect2", "float", 0x7fffffff, {0, 0, 0x80, 0x3f}), true},
            {"opaque value larger than the file", withAttribute("note", "blob", 0x7ffffff0, {1, 2, 3, 4}), false},
            {"preview larger than the file", withAttribute("preview", "preview", 16, {0, 0x40, 0, 0, 0, 0x40, 0, 0, 1, 2, 3, 4}), false},
            {"preview of the largest size", withAttribute("preview", "preview", 8, Bytes(8, 0xff)), false},
    };
    int size[2];
    std::vector<unsigned char> img(4 * 3 * 4);
    float stats[3];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeFileBytes(path, c.file));
        if (c.readable) {
            // The header passes; the pixels moved with the new attribute,
            // so the offset table no longer points at its chunks.
            EXPECT_EQ(-5, bmexr_dim(path.c_str(), size));
        } else {
            EXPECT_EQ(-1, bmexr_dim(path.c_str(), size));
            EXPECT_EQ(-1, bmexr_read(path.c_str(), stats, img.data()));
        }
    }
}

// Files whose chunks do not add up are refused as damaged (-5): an offset
// table entry outside the file or at another chunk, a chunk stating more
// data than the file holds, a window needing more chunks than the file can
// hold, and compressed data that no longer decodes. The library itself
// rebuilds the first ones and fills the last one with noise.
TEST(Exr, ChunksThatDoNotAddUpAreRefused) {
    ScratchDir dir;
    const std::string path = dir.file("c.exr");
    std::vector<float> rgb(3 * 40 * 40);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = 0.01f * static_cast<float>(i % 97) + 0.002f * static_cast<float>(i / 120);
    ASSERT_TRUE(writeExr(path, 0, 0, 40, 40, rgb));  // ZIP: 16 lines a chunk, 3 chunks
    const Bytes good = readFileBytes(path);
    // The offset table follows the header's closing NUL.
    size_t table = 8;
    while (good.at(table) != 0) {
        for (int field = 0; field < 2; ++field) {
            while (good.at(table) != 0) ++table;
            ++table;
        }
        uint32_t size = 0;
        for (int k = 0; k < 4; ++k) size |= static_cast<uint32_t>(good.at(table + k)) << (8 * k);
        table += 4 + size;
    }
    ++table;
    auto u64 = [&good](size_t at) {
        uint64_t v = 0;
        for (int k = 0; k < 8; ++k) v |= static_cast<uint64_t>(good.at(at + k)) << (8 * k);
        return v;
    };
    auto put64 = [](Bytes &b, size_t at, uint64_t v) {
        for (int k = 0; k < 8; ++k) b[at + k] = static_cast<unsigned char>(v >> (8 * k));
    };
    const uint64_t second = u64(table + 8);
    ASSERT_LT(second, good.size());

    int size[2];
    Bytes img(4 * 40 * 40);
    float stats[3];
    ASSERT_TRUE(writeFileBytes(path, good));
    ASSERT_EQ(32, bmexr_dim(path.c_str(), size));
    ASSERT_EQ(1, bmexr_read(path.c_str(), stats, img.data()));

    struct Case {
        const char *what;
        Bytes file;
        bool headerRefuses;  // bmexr_dim already refuses
    };
    std::vector<Case> cases;
    Bytes b = good;
    put64(b, table + 8, good.size() + 100);
    cases.push_back({"offset past the end", b, true});
    b = good;
    put64(b, table + 8, u64(table));
    cases.push_back({"offset at another chunk", b, true});
    b = good;
    b[second + 4 + 3] = 0x40;  // the chunk's stated data size
    cases.push_back({"chunk larger than the file", b, true});
    b = good;
    std::fill(b.begin() + static_cast<long>(second) + 12, b.begin() + static_cast<long>(second) + 60, 0);
    cases.push_back({"zeroed compressed data", b, false});
    b = good;
    const size_t window = std::search(b.begin(), b.end(), std::begin("dataWindow"), std::end("dataWindow")) - b.begin();
    ASSERT_LT(window, b.size());
    const size_t yMax = window + sizeof "dataWindow" + sizeof "box2i" + 4 + 12;
    b[yMax + 2] = 0x0f;  // 40 lines become about a million
    cases.push_back({"window taller than the file can hold", b, true});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeFileBytes(path, c.file));
        EXPECT_EQ(c.headerRefuses ? -5 : 32, bmexr_dim(path.c_str(), size));
        EXPECT_EQ(-5, bmexr_read(path.c_str(), stats, img.data()));
    }
}

// The real file with a zeroed block inside a compressed chunk.
TEST(Exr, RealFileWithZeroedBlockIsRefused) {
    VZ_REQUIRE_SHARED_TESTDATA();
    const std::string desk = vztest::sharedTestData() + "/hdr/openexr-samples/Desk.exr";
    Bytes bytes = readFileBytes(desk);
    ASSERT_FALSE(bytes.empty()) << desk;
    const size_t from = bytes.size() * 2 / 5;
    std::fill(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + 4096), 0);
    ScratchDir dir;
    const std::string path = dir.file("desk.exr");
    ASSERT_TRUE(writeFileBytes(path, bytes));
    int size[2] = {0, 0};
    ASSERT_EQ(32, bmexr_dim(path.c_str(), size));
    Bytes img(4 * static_cast<size_t>(size[0]) * size[1]);
    float stats[3];
    EXPECT_EQ(-5, bmexr_read(path.c_str(), stats, img.data()));
}
