// Radiance RGBE files: the pixel encoding, the run-length coder, the header
// keys, and what the reader does with real, truncated and corrupt files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <OpenEXR/ImfRgbaFile.h>

#include "bracket_fixture.h"
#include "imageio/imageio.h"
#include "imageio/imageio_library.h"
#include "imageio/radiance.h"
#include "result_checks.h"
#include "scratch_dir.h"
#include "test_support.h"

using vztest::readFileBytes;
using vztest::ScratchDir;
using vztest::writeFileBytes;
using vztest::writeFileText;

namespace {

using Bytes = std::vector<unsigned char>;

// Planar RGBE rows with every byte drawn at random, but runs of repeated
// bytes mixed in so that both chunk kinds occur.
Bytes makeImage(int width, int height, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes img(static_cast<size_t>(width) * height * 4);
    size_t i = 0;
    while (i < img.size()) {
        const unsigned char v = static_cast<unsigned char>(rng() & 255);
        const size_t len = (rng() % 3 == 0) ? 1 + rng() % 300 : 1;
        for (size_t k = 0; k < len && i < img.size(); ++k) img[i++] = v;
    }
    return img;
}

// Offset of the pixel data: just after the resolution line.
size_t pixelStart(const Bytes &file) {
    const std::string text(file.begin(), file.end());
    const size_t at = text.find("\n-Y ");
    if (at == std::string::npos) return std::string::npos;
    return text.find('\n', at + 1) + 1;
}

std::string headerText(const Bytes &file) {
    return std::string(file.begin(), file.begin() + static_cast<long>(pixelStart(file)));
}

std::string shared(const std::string &rel) {
    return vztest::sharedTestData() + "/" + rel;
}

double decode(unsigned char m, unsigned char e) {
    return e == 0 ? 0.0 : std::ldexp(m, e - 136);
}

}  // namespace

// The encoding of one colour, with the examples that the rest of the system
// relies on (a value of 1.0 is mantissa 128, exponent 129).
TEST(RgbeEncode, KnownColours) {
    struct Case {
        float r, g, b;
        unsigned char mr, mg, mb, e;
    };
    const float nan = std::nanf("");
    const Case cases[] = {
            {1.0f, 1.0f, 1.0f, 128, 128, 128, 129},  {0.75f, 0.0f, 0.0f, 192, 0, 0, 128},
            {0.5f, 0.25f, 0.125f, 128, 64, 32, 128}, {3.0f, 1.5f, 0.0f, 192, 96, 0, 130},
            {0.0f, 0.0f, 0.0f, 0, 0, 0, 0},          {9e-33f, 1e-33f, 0.0f, 0, 0, 0, 0},  // below the black threshold
            {2e-32f, 0.0f, 0.0f, 207, 0, 0, 23},                                          // just above it
            {-1.0f, 1.0f, 0.5f, 0, 128, 64, 129},                                         // negative light is none
            {nan, 1.0f, 1.0f, 0, 128, 128, 129},     {65504.0f, 0.0f, 1.0f, 255, 0, 0, 144},
    };
    for (const Case &c : cases) {
        unsigned char mr, mg, mb, e;
        rgbe_encode(c.r, c.g, c.b, &mr, &mg, &mb, &e);
        EXPECT_EQ(c.mr, mr) << c.r << " " << c.g << " " << c.b;
        EXPECT_EQ(c.mg, mg) << c.r << " " << c.g << " " << c.b;
        EXPECT_EQ(c.mb, mb) << c.r << " " << c.g << " " << c.b;
        EXPECT_EQ(c.e, e) << c.r << " " << c.g << " " << c.b;
    }
}

// Mantissas are truncated, never rounded up: the decoded value is at most the
// original and less than one mantissa step below it; the largest channel
// always gets a mantissa of 128 or more.
TEST(RgbeEncode, TruncatesWithinOneStep) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> expo(-40.0f, 40.0f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int i = 0; i < 20000; ++i) {
        const float scale = std::exp2(expo(rng));
        const float c[3] = {unit(rng) * scale, unit(rng) * scale, unit(rng) * scale};
        unsigned char m[3], e;
        rgbe_encode(c[0], c[1], c[2], &m[0], &m[1], &m[2], &e);
        const float top = std::max(c[0], std::max(c[1], c[2]));
        ASSERT_GE(std::max(m[0], std::max(m[1], m[2])), 128);
        const double step = std::ldexp(1.0, e - 136);
        for (int k = 0; k < 3; ++k) {
            const double d = decode(m[k], e);
            ASSERT_LE(d, c[k] * (1 + 1e-12)) << top;
            ASSERT_GT(d + step, c[k]) << top;
        }
    }
}

TEST(RgbeHeader, EndOfHeaderLines) {
    struct Case {
        const char *line;
        int expected;
    };
    const Case cases[] = {
            {"", 1},     {"\n", 1},           {" \n", 1},   {"\t  \t\n", 1},
            {" ", 1},    {"\r\n", 0},         {" \r\n", 0}, {"FORMAT=32-bit_rle_rgbe\n", 0},
            {" x\n", 0}, {"#?RADIANCE\n", 0},
    };
    for (const Case &c : cases) {
        char buf[128] = {};
        std::strcpy(buf, c.line);
        EXPECT_EQ(c.expected, rgbe_end_of_header(buf, 128)) << '"' << c.line << '"';
    }
    // Only the buffer's length is looked at when no terminator comes.
    char full[4] = {' ', ' ', ' ', ' '};
    EXPECT_EQ(1, rgbe_end_of_header(full, 4));
}

// The chunks written for one component block, from the examples of the
// format: 128 distinct bytes are one literal of 128, 129 are 127 + 2, 128
// equal bytes a run of 127 and a literal of 1, short repetitions stay in
// literals and long runs split at 127.
TEST(RgbeWrite, ComponentChunks) {
    struct Case {
        const char *name;
        Bytes block;
        Bytes expected;
    };
    auto distinct = [](int n) {
        Bytes b(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) b[static_cast<size_t>(i)] = static_cast<unsigned char>(i);
        return b;
    };
    auto literal = [](const Bytes &src, size_t from, size_t n) {
        Bytes out(n + 1);
        out[0] = static_cast<unsigned char>(n);
        for (size_t k = 0; k < n; ++k) out[k + 1] = src[from + k];
        return out;
    };
    auto cat = [](Bytes a, const Bytes &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::vector<Case> cases;
    {
        const Bytes b = distinct(128);
        cases.push_back({"128 distinct", b, literal(b, 0, 128)});
    }
    {
        const Bytes b = distinct(129);
        cases.push_back({"129 distinct", b, cat(literal(b, 0, 127), literal(b, 127, 2))});
    }
    {
        // The last byte only joins when the 127th byte differs from it.
        Bytes b = distinct(128);
        b[127] = b[126];
        cases.push_back({"127 distinct, last repeated", b, cat(literal(b, 0, 127), literal(b, 127, 1))});
    }
    cases.push_back({"128 equal", Bytes(128, 9), {255, 9, 1, 9}});
    cases.push_back({"130 equal", Bytes(130, 9), {255, 9, 3, 9, 9, 9}});
    cases.push_back({"300 equal", Bytes(300, 4), {255, 4, 255, 4, 174, 4}});
    cases.push_back({"5 equal, then 3 distinct", {6, 6, 6, 6, 6, 1, 2, 3}, {133, 6, 3, 1, 2, 3}});
    {
        const Bytes b = {1, 2, 7, 7, 7, 7, 3, 4};
        cases.push_back({"4 equal inside", b, literal(b, 0, 8)});
    }
    {
        const Bytes b = {1, 2, 7, 7, 7, 7, 7, 3};
        cases.push_back({"5 equal inside", b, {2, 1, 2, 133, 7, 1, 3}});
    }
    ScratchDir dir;
    for (const Case &c : cases) {
        const int width = static_cast<int>(c.block.size());
        Bytes img(4 * c.block.size(), 0);
        std::copy(c.block.begin(), c.block.end(), img.begin());
        img[3 * c.block.size()] = 1;  // keep the exponent plane from being one run
        const std::string path = dir.file("chunks.hdr");
        ASSERT_EQ(1, bm_io_rgbe_write(path.c_str(), width, 1, nullptr, nullptr, "", img.data())) << c.name;
        const Bytes file = readFileBytes(path);
        const size_t at = pixelStart(file);
        ASSERT_NE(std::string::npos, at);
        const Bytes head = {2, 2, static_cast<unsigned char>(width >> 8), static_cast<unsigned char>(width & 255)};
        ASSERT_TRUE(std::equal(head.begin(), head.end(), file.begin() + static_cast<long>(at))) << c.name;
        ASSERT_GE(file.size(), at + 4 + c.expected.size()) << c.name;
        const Bytes red(file.begin() + static_cast<long>(at + 4),
                        file.begin() + static_cast<long>(at + 4 + c.expected.size()));
        EXPECT_EQ(c.expected, red) << c.name;

        Bytes back(img.size(), 0xEE);
        EXPECT_EQ(1, bm_io_read_rgbe(width, 1, path.c_str(), back.data())) << c.name;
        EXPECT_EQ(img, back) << c.name;
    }
}

// The coder against the chunk rule applied one byte at a time, on rows whose
// runs have every length from 1 to past the 127 limit and end anywhere.
TEST(RgbeWrite, ChunksFollowTheRuleOnAnyRow) {
    // The rule: at each position the run of equal bytes there; 5 or more
    // make a run chunk (at most 127), the others join the literal, which is
    // closed at 127 bytes (128 when that takes in a lone last byte).
    auto rule = [](const Bytes &in) {
        Bytes out;
        const size_t n = in.size();
        size_t litStart = 0, litLen = 0, pos = 0;
        auto close = [&](size_t len) {
            out.push_back(static_cast<unsigned char>(len));
            out.insert(out.end(), in.begin() + static_cast<long>(litStart),
                       in.begin() + static_cast<long>(litStart + len));
            litLen = 0;
        };
        while (pos < n) {
            size_t run = 1;
            while (run < 127 && pos + run < n && in[pos + run] == in[pos]) ++run;
            if (run >= 5) {
                if (litLen > 0) close(litLen);
                out.push_back(static_cast<unsigned char>(128 + run));
                out.push_back(in[pos]);
                pos += run;
                continue;
            }
            for (const size_t end = pos + run; pos < end; ++pos) {
                if (litLen == 0) litStart = pos;
                if (++litLen == 127) {
                    if (pos + 2 == n && in[pos] != in[pos - 1] && in[pos] != in[pos + 1]) {
                        close(128);
                        return out;
                    }
                    close(127);
                }
            }
        }
        if (litLen > 0) close(litLen);
        return out;
    };
    ScratchDir dir;
    const std::string path = dir.file("rule.hdr");
    std::mt19937 rng(11);
    for (int trial = 0; trial < 400; ++trial) {
        const int width = 8 + static_cast<int>(rng() % (trial < 200 ? 300 : 3000));
        Bytes row(static_cast<size_t>(width));
        size_t i = 0;
        const unsigned alphabet = 1 + rng() % 4;  // few values: runs next to each other
        while (i < row.size()) {
            const unsigned char v = static_cast<unsigned char>(rng() % (trial % 2 ? alphabet : 256));
            const unsigned kind = rng() % 4;
            const size_t len = kind == 0 ? 1 + rng() % 9 : (kind == 1 ? 120 + rng() % 20 : 1);
            for (size_t k = 0; k < len && i < row.size(); ++k) row[i++] = v;
        }
        Bytes img(4 * row.size(), 0);
        std::copy(row.begin(), row.end(), img.begin());
        img[3 * row.size()] = 1;
        ASSERT_EQ(1, bm_io_rgbe_write(path.c_str(), width, 1, nullptr, nullptr, "", img.data()));
        const Bytes file = readFileBytes(path);
        const Bytes expected = rule(row);
        const size_t at = pixelStart(file) + 4;
        ASSERT_GE(file.size(), at + expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + static_cast<long>(at)))
                << "trial " << trial << ", width " << width;
    }
}

// Whatever the pixels, a file we write reads back bit-exactly, run-length
// coded from width 8 to 32767 and flat outside: other readers take narrower
// rows as flat whatever they hold.
TEST(RgbeWrite, RoundTripsBitExactly) {
    ScratchDir dir;
    const std::string path = dir.file("round.hdr");
    const int sizes[][2] = {{1, 1},   {2, 2},   {7, 3},    {8, 3},     {9, 1},
                            {128, 2}, {300, 5}, {1000, 4}, {32767, 2}, {32768, 2}};
    for (const auto &s : sizes) {
        const int w = s[0], h = s[1];
        Bytes img = makeImage(w, h, static_cast<unsigned>(w * 31 + h));
        // A narrow first pixel that starts as a run-length scanline does, but
        // for its width: narrow flat rows must not be taken for run-length ones.
        const size_t sw = static_cast<size_t>(w);
        if (w < 8) {
            img[0] = img[sw] = 2;
            img[2 * sw] = 0;
            img[3 * sw] = 200;
        }
        ASSERT_EQ(h, bm_io_rgbe_write(path.c_str(), w, h, nullptr, nullptr, "", img.data())) << w;
        const Bytes file = readFileBytes(path);
        const size_t at = pixelStart(file);
        if (w >= 8 && w <= 32767) {
            EXPECT_EQ(2, file[at]) << w;
            EXPECT_EQ(w >> 8, file[at + 2]) << w;
            EXPECT_EQ(w & 255, file[at + 3]) << w;
        } else {
            // Flat: the first pixel's own four bytes, then the next pixel's.
            EXPECT_EQ(img[0], file[at]) << w;
            EXPECT_EQ(img[static_cast<size_t>(w)], file[at + 1]) << w;
            EXPECT_EQ(img[2 * static_cast<size_t>(w)], file[at + 2]) << w;
            EXPECT_EQ(img[3 * static_cast<size_t>(w)], file[at + 3]) << w;
            if (w > 1) {
                EXPECT_EQ(img[1], file[at + 4]) << w;
            }
            EXPECT_EQ(file.size(), at + img.size()) << w;
        }
        Bytes back(img.size(), 0);
        ASSERT_EQ(h, bm_io_read_rgbe(w, h, path.c_str(), back.data())) << w;
        EXPECT_EQ(img, back) << w;

        float prim[8];
        int info[72] = {};
        EXPECT_EQ(4, rgbe_dim(path.c_str(), prim, info));
        EXPECT_EQ(w, info[0]);
        EXPECT_EQ(h, info[1]);
        EXPECT_EQ(static_cast<int>(file.size()), info[2]);
    }
}

// Files written before narrow rows were made flat hold run-length rows of
// every width, each stating it: they still read.
TEST(RgbeRead, NarrowRunLengthRowsOfOlderFilesStillRead) {
    ScratchDir dir;
    const std::string path = dir.file("older.hdr");
    for (int w = 1; w < 8; ++w) {
        const int h = 3;
        const Bytes img = makeImage(w, h, static_cast<unsigned>(w));
        std::string text = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 3 +X " + std::to_string(w) + "\n";
        Bytes file(text.begin(), text.end());
        for (int y = 0; y < h; ++y) {
            const unsigned char *row = img.data() + static_cast<size_t>(y) * 4 * w;
            file.insert(file.end(), {2, 2, 0, static_cast<unsigned char>(w)});
            for (int c = 0; c < 4; ++c) {
                const unsigned char *block = row + c * w;
                if (std::all_of(block, block + w, [&](unsigned char v) { return v == block[0]; })) {
                    file.insert(file.end(), {static_cast<unsigned char>(128 + w), block[0]});
                } else {
                    file.push_back(static_cast<unsigned char>(w));
                    file.insert(file.end(), block, block + w);
                }
            }
        }
        ASSERT_TRUE(writeFileBytes(path, file));
        Bytes back(img.size(), 0);
        ASSERT_EQ(h, bm_io_read_rgbe(w, h, path.c_str(), back.data())) << w;
        EXPECT_EQ(img, back) << w;
    }
}

// The primaries of the three spaces the HDR files can be in, written as the
// standard header line that rgbe_dim reads back; other spaces have none.
TEST(RgbeWrite, PrimariesLine) {
    ScratchDir dir;
    const std::string path = dir.file("prim.hdr");
    const Bytes img = makeImage(9, 2, 3);
    const struct {
        const char *name;
        const char *line;
    } spaces[] = {
            {"sRGB", "PRIMARIES= 0.6400 0.3300 0.3000 0.6000 0.1500 0.0600 0.3127 0.3290\n"},
            {"Adobe RGB", "PRIMARIES= 0.6400 0.3300 0.2100 0.7100 0.1500 0.0600 0.3127 0.3290\n"},
            {"ProPhoto RGB", "PRIMARIES= 0.7347 0.2653 0.1596 0.8404 0.0366 0.0001 0.3457 0.3585\n"},
    };
    for (const auto &space : spaces) {
        float xy[8] = {};
        ASSERT_TRUE(chromaticitiesOfProfileName(space.name, xy)) << space.name;
        ASSERT_EQ(2, bm_io_rgbe_write(path.c_str(), 9, 2, nullptr, xy, space.name, img.data()));
        EXPECT_EQ(std::string("#?RADIANCE\nICC_PROFILE=") + space.name + "\n" + space.line +
                          "Generated with Zudizozide Pro 4.1 for Mac OS X\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 9\n",
                  headerText(readFileBytes(path)));
        float prim[8];
        int info[72] = {};
        EXPECT_EQ(6, rgbe_dim(path.c_str(), prim, info));
        EXPECT_EQ(32, info[6]);
        for (int i = 0; i < 8; ++i) EXPECT_NEAR(xy[i], prim[i], 5e-5) << space.name << " " << i;
        Bytes back(img.size(), 0);
        ASSERT_EQ(2, bm_io_read_rgbe(9, 2, path.c_str(), back.data()));
        EXPECT_EQ(img, back) << space.name;
    }
    float untouched[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    for (const char *other : {"", "Display P3", "sRGB IEC61966-2.1", "adobe rgb"})
        EXPECT_FALSE(chromaticitiesOfProfileName(other, untouched)) << other;
    EXPECT_EQ(7.0f, untouched[0]);
}

// Merges 1 to 9 pixels wide, saved by the program as Radiance and as
// OpenEXR: rows narrower than 8 pixels are flat, as other readers take them,
// wider ones run-length coded, and read back (narrow ones as plain pixels,
// the others by our reader) they give the values of the OpenEXR twin, which
// holds the same merge in half floats.
TEST(RgbeWrite, NarrowMergesAreFlatAndReadAsTheirOpenExrTwin) {
    ScratchDir dir;
    const int h = 4;
    for (int w = 1; w <= 9; ++w) {
        SCOPED_TRACE("width " + std::to_string(w));
        const std::string prefix = "w" + std::to_string(w) + "_";
        // Two stops apart, given on the command line rather than in EXIF.
        ASSERT_EQ(3u, vztest::writeBracket(dir.path(), prefix, {{"", 0.25f}, {"", 1.0f}, {"", 4.0f}}, w, h).size());
        for (const char *format : {"hdr", "exr"}) {
            std::vector<std::string> args = {"-3", "-e", "2", "-o", prefix + format};
            if (std::string(format) == "exr") args.insert(args.end(), {"-h", "exr"});
            for (int i = 1; i <= 3; ++i) args.push_back(prefix + std::to_string(i) + ".jpg");
            const vztest::ProgramResult r = vztest::runProgram(vztest::mainProgram(), args, dir.path());
            ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
        }
        const Bytes file = readFileBytes(dir.file(prefix + "hdr.hdr"));
        const size_t at = pixelStart(file);
        ASSERT_NE(std::string::npos, at);
        const size_t n = static_cast<size_t>(w) * h;
        std::vector<double> hdr(3 * n);
        if (w < 8) {
            ASSERT_EQ(at + 4 * n, file.size());
            for (size_t i = 0; i < n; ++i)
                for (int c = 0; c < 3; ++c) hdr[3 * i + c] = decode(file[at + 4 * i + c], file[at + 4 * i + 3]);
        } else {
            const Bytes head = {2, 2, 0, static_cast<unsigned char>(w)};
            EXPECT_TRUE(std::equal(head.begin(), head.end(), file.begin() + static_cast<long>(at)));
            Bytes planar(4 * n);
            ASSERT_EQ(h, bm_io_read_rgbe(w, h, dir.file(prefix + "hdr.hdr").c_str(), planar.data()));
            for (size_t i = 0; i < n; ++i) {
                const size_t y = i / w, x = i % w, row = y * 4 * w;
                for (size_t c = 0; c < 3; ++c)
                    hdr[3 * i + c] = decode(planar[row + c * w + x], planar[row + 3 * w + x]);
            }
        }
        Imf::RgbaInputFile exr(dir.file(prefix + "exr.exr").c_str());
        std::vector<Imf::Rgba> px(n);
        exr.setFrameBuffer(px.data(), 1, w);
        exr.readPixels(0, h - 1);
        double largest = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const double twin[3] = {px[i].r, px[i].g, px[i].b};
            for (int c = 0; c < 3; ++c) {
                largest = std::max(largest, hdr[3 * i + c]);
                // Half floats keep 11 significant bits of the same value.
                EXPECT_NEAR(twin[c], hdr[3 * i + c], 1e-3 * hdr[3 * i + c] + 1e-7) << "pixel " << i << " channel " << c;
            }
        }
        EXPECT_GT(largest, 0.0);
    }
}

// The scanlines may be encoded on several workers: the file is the same.
TEST(RgbeWrite, WorkerCountDoesNotChangeTheFile) {
    ScratchDir dir;
    const int w = 700, h = 150;
    Bytes img = makeImage(w, h, 5);
    // Long runs too, so that both kinds of packets occur.
    std::fill(img.begin(), img.begin() + 4 * w * 20, static_cast<unsigned char>(77));
    Bytes first;
    for (int workers : {1, 4, 32}) {
        const std::string path = dir.file("w" + std::to_string(workers) + ".hdr");
        ASSERT_EQ(h, bm_io_rgbe_write(path.c_str(), w, h, nullptr, nullptr, "", img.data(), workers));
        const Bytes file = readFileBytes(path);
        if (first.empty())
            first = file;
        else
            EXPECT_TRUE(first == file) << workers;
        const std::string strips = dir.file("s" + std::to_string(workers) + ".hdr");
        const int per = 100;
        for (int s = 0; s < 2; ++s)
            bm_write_strip_rgbe(strips.c_str(), s, per, w, h, nullptr,
                                img.data() + static_cast<size_t>(s) * per * 4 * w, workers);
        Bytes back(img.size(), 0);
        ASSERT_EQ(h, bm_io_read_rgbe(w, h, strips.c_str(), back.data())) << workers;
        EXPECT_EQ(img, back) << workers;
    }
}

// Strips append to the file whose header already states the whole height.
TEST(RgbeWrite, StripsMakeOneFile) {
    ScratchDir dir;
    const std::string path = dir.file("strips.hdr");
    for (int w : {40, 32768}) {
        const int h = 10, per = 4;
        const Bytes img = makeImage(w, h, 99);
        const size_t rowBytes = 4 * static_cast<size_t>(w);
        const int expected[] = {4, 4, 2};
        for (int s = 0; s < 3; ++s) {
            EXPECT_EQ(expected[s], bm_write_strip_rgbe(path.c_str(), s, per, w, h, nullptr,
                                                       img.data() + static_cast<size_t>(s) * per * rowBytes));
        }
        const Bytes file = readFileBytes(path);
        EXPECT_EQ(
                "#?RADIANCE\n# Generated by Zudizozide Pro v4.0\nFORMAT=32-bit_rle_rgbe\n\n-Y "
                "10 +X " +
                        std::to_string(w) + "\n",
                headerText(file));
        Bytes back(img.size(), 0);
        ASSERT_EQ(h, bm_io_read_rgbe(w, h, path.c_str(), back.data()));
        EXPECT_EQ(img, back);
    }
    // A strip past the end writes no rows.
    const Bytes one(4 * 8, 1);
    EXPECT_EQ(0, bm_write_strip_rgbe(path.c_str(), 5, 4, 8, 10, nullptr, one.data()));
    EXPECT_EQ(-1, bm_write_strip_rgbe(dir.file("no/such/dir.hdr").c_str(), 0, 4, 8, 10, nullptr, one.data()));
}

namespace {

// metadataBuf with every field the Radiance header carries.
std::vector<int> fullMetadata() {
    std::vector<int> md(METADATA_INTS, 0);
    md[0] = 1;
    md[1] = 4;
    md[2] = 4;
    md[3] = 1;
    md[5] = 200;
    md[10] = 50;
    md[11] = 1;
    md[12] = 75;
    md[13] = 3000;
    md[14] = 7;
    md[15] = 2;
    char *text = reinterpret_cast<char *>(md.data());
    std::strcpy(text + METADATA_CAMERA_OFFSET, "Canon EOS 30D");
    // 20 characters with no room for a terminator.
    std::memcpy(text + METADATA_DATE_OFFSET, "2024:05:06 07:08:09X", 20);
    return md;
}

}  // namespace

TEST(RgbeWrite, HeaderKeys) {
    ScratchDir dir;
    const std::string path = dir.file("meta.hdr");
    const Bytes img(4 * 2 * 2, 0);
    std::vector<int> md = fullMetadata();
    ASSERT_EQ(2, bm_io_rgbe_write(path.c_str(), 2, 2, md.data(), nullptr, "Adobe RGB", img.data()));
    EXPECT_EQ(
            "#?RADIANCE\n"
            "CAMERA=Canon EOS 30D\n"
            "CAPDATE=2024:05:06 07:08:09X\n"
            "ICC_PROFILE=Adobe RGB\n"
            "SHUTTER=0.250000\n"
            "APERTURE=4.00\n"
            "ISO=200\n"
            "FOCAL_LENGTH=50.00\n"
            "35MM_EQUIV=75\n"
            "FOCAL_PLANE_XRESOLUTION=428.57\n"
            "FOCAL_PLANE_RESOLUTIONUNIT=2\n"
            "Generated with Zudizozide Pro 4.1 for Mac OS X\n"
            "FORMAT=32-bit_rle_rgbe\n\n"
            "-Y 2 +X 2\n",
            headerText(readFileBytes(path)));

    // Read back: the keys that the reader knows come home.
    std::vector<int> got(METADATA_INTS, 0);
    EXPECT_EQ(14, extract_rgbe_exif(path.c_str(), got.data()));
    const char *text = reinterpret_cast<const char *>(got.data());
    EXPECT_STREQ("Canon EOS 30D", text + METADATA_CAMERA_OFFSET);
    EXPECT_EQ(0, std::memcmp("2024:05:06 07:08:09X", text + METADATA_DATE_OFFSET, 20));
    EXPECT_EQ(1, got[7]);
    EXPECT_EQ(100, got[0]);
    EXPECT_EQ(400, got[1]);
    EXPECT_EQ(400, got[2]);
    EXPECT_EQ(100, got[3]);
    EXPECT_EQ(200, got[5]);
    EXPECT_EQ(5000, got[10]);
    EXPECT_EQ(100, got[11]);
    for (int i : {12, 13, 14, 15}) EXPECT_EQ(0, got[i]) << "field " << i << " is not read back";

    // Absent values leave their lines out; a date that already ends with a
    // line feed gets no second one; a line feed inside outside text becomes a
    // space, so it cannot end the header.
    md = std::vector<int>(METADATA_INTS, 0);
    char *mt = reinterpret_cast<char *>(md.data());
    std::strcpy(mt + METADATA_CAMERA_OFFSET, "Cam\nFORMAT=bad");
    std::strcpy(mt + METADATA_DATE_OFFSET, "2024:01:01 00:00:00\n");
    md[0] = 1;  // denominator 0: no SHUTTER
    ASSERT_EQ(2, bm_io_rgbe_write(path.c_str(), 2, 2, md.data(), nullptr, "", img.data()));
    EXPECT_EQ(
            "#?RADIANCE\nCAMERA=Cam FORMAT=bad\nCAPDATE=2024:01:01 00:00:00\n"
            "Generated with Zudizozide Pro 4.1 for Mac OS X\nFORMAT=32-bit_rle_rgbe\n\n"
            "-Y 2 +X 2\n",
            headerText(readFileBytes(path)));
    md = std::vector<int>(METADATA_INTS, 0);
    ASSERT_EQ(2, bm_io_rgbe_write(path.c_str(), 2, 2, md.data(), nullptr, "\xE9sRGB", img.data()));
    EXPECT_EQ(
            "#?RADIANCE\nGenerated with Zudizozide Pro 4.1 for Mac OS X\n"
            "FORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 2\n",
            headerText(readFileBytes(path)));

    EXPECT_EQ(-1, bm_io_rgbe_write(dir.file("no/such/dir.hdr").c_str(), 2, 2, md.data(), nullptr, "", img.data()));
}

TEST(RgbeHeader, ExtractExifValues) {
    ScratchDir dir;
    const std::string path = dir.file("keys.hdr");
    struct Case {
        const char *lines;
        int field, value;
    };
    const Case cases[] = {
            {"SHUTTER=0.25\n", 0, 100},
            {"SHUTTER=0.25\n", 1, 400},
            {"SHUTTER=2\n", 0, 200},
            {"SHUTTER=2\n", 1, 100},
            {"SHUTTER=0\n", 0, 0},
            {"SHUTTER=-3\n", 1, 0},
            {"APERTURE=8.00\n", 2, 800},
            {"FOCAL_LENGTH=0.5\n", 11, 200},
            {"ISO=1600\n", 5, 1600},
            {"ISO=abc\n", 5, 0},
            {"ICC_PROFILE=Adobe RGB (1998)\n", 7, 1},
            {"ICC_PROFILE=sRGB IEC61966-2.1\n", 7, 0},
            {"ICC_PROFILE=ProPhoto RGB\n", 7, 2},
            {"ICC_PROFILE=Display P3\n", 7, -1},
            {"", 7, -1},
            {"SHUTTER=1e30\n", 0, 2147483647},
            {"35MM_EQUIV=50\n", 12, 0},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(
                writeFileText(path, std::string("#?RADIANCE\n") + c.lines + "FORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n"));
        std::vector<int> md(METADATA_INTS, 0);
        EXPECT_EQ(c.lines[0] ? 4 : 3, extract_rgbe_exif(path.c_str(), md.data())) << c.lines;
        EXPECT_EQ(c.value, md[static_cast<size_t>(c.field)]) << c.lines;
    }
    // An empty CAMERA value leaves the field; a long one stops at 64 bytes.
    ASSERT_TRUE(writeFileText(path, "#?RADIANCE\nCAMERA=\nCAPDATE=" + std::string(30, 'd') +
                                            "\nCAMERA=" + std::string(70, 'c') + "\n\n-Y 1 +X 1\n"));
    std::vector<int> md(METADATA_INTS, 0x41414141);
    extract_rgbe_exif(path.c_str(), md.data());
    const char *text = reinterpret_cast<const char *>(md.data());
    EXPECT_EQ(std::string(64, 'c'), std::string(text + METADATA_CAMERA_OFFSET, 64));
    EXPECT_EQ(std::string(20, 'd'), std::string(text + METADATA_DATE_OFFSET, 20));
    EXPECT_EQ(std::string(64, 'A'), std::string(text + METADATA_LENS_OFFSET, 64));

    EXPECT_EQ(-1, extract_rgbe_exif(dir.file("missing.hdr").c_str(), md.data()));
    ASSERT_TRUE(writeFileText(path, "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\r\n\r\n-Y 1 +X 1\r\n"));
    EXPECT_EQ(-1, extract_rgbe_exif(path.c_str(), md.data()));
}

TEST(RgbeHeader, DimAndPrimaries) {
    ScratchDir dir;
    const std::string path = dir.file("dim.hdr");
    const float defaults[8] = {0.648431f, 0.330856f, 0.321152f, 0.597871f, 0.155886f, 0.066044f, 0.3101f, 0.3162f};

    // Flat pixels enough for the largest size below: the reader refuses a
    // size that the file is too short to hold.
    const std::string pixels(4 * 30 * 20, '\1');
    // No primaries: zeros, unless the caller's record already had a length.
    ASSERT_TRUE(writeFileText(path, "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 20 +X 30\n" + pixels));
    float prim[8];
    std::fill(prim, prim + 8, 5.0f);
    int info[72] = {};
    EXPECT_EQ(3, rgbe_dim(path.c_str(), prim, info));
    EXPECT_EQ(30, info[0]);
    EXPECT_EQ(20, info[1]);
    EXPECT_EQ(0, info[6]);
    for (float p : prim) EXPECT_EQ(0.0f, p);
    int preset[72] = {};
    preset[6] = 7;
    EXPECT_EQ(3, rgbe_dim(path.c_str(), prim, preset));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(defaults[i], prim[i]);

    // Eight numbers set the length; six replace the leading values only.
    ASSERT_TRUE(writeFileText(path,
                              "#?RADIANCE\nPRIMARIES= 0.64 0.33 0.3 0.6 0.15 0.06 0.3127 "
                              "0.329\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 3\n" +
                                      pixels));
    int full[72] = {};
    EXPECT_EQ(4, rgbe_dim(path.c_str(), prim, full));
    EXPECT_EQ(32, full[6]);
    EXPECT_FLOAT_EQ(0.64f, prim[0]);
    EXPECT_FLOAT_EQ(0.329f, prim[7]);
    ASSERT_TRUE(writeFileText(path,
                              "#?RADIANCE\nPRIMARIES= 0.7 0.3 0.2 0.7 0.1 0.05\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 "
                              "+X 3\n" +
                                      pixels));
    int six[72] = {};
    EXPECT_EQ(4, rgbe_dim(path.c_str(), prim, six));
    EXPECT_EQ(0, six[6]);
    for (float p : prim) EXPECT_EQ(0.0f, p);
    six[6] = 1;  // the caller's own positive length keeps the working set
    EXPECT_EQ(4, rgbe_dim(path.c_str(), prim, six));
    EXPECT_FLOAT_EQ(0.7f, prim[0]);
    EXPECT_FLOAT_EQ(0.05f, prim[5]);
    EXPECT_EQ(defaults[6], prim[6]);
    EXPECT_EQ(defaults[7], prim[7]);

    struct Bad {
        const char *text;
        int expected;
    };
    const Bad bad[] = {
            {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n+Y 2 +X 3\n", -3},
            {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 0 +X 3\n", -3},
            {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X -3\n", -3},
            {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 99999999999 +X 3\n", -3},
            {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2\n", -3},
            {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\r\n\r\n-Y 2 +X 3\r\n", -2},
            {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n", -2},
            {"", -2},
    };
    for (const Bad &b : bad) {
        ASSERT_TRUE(writeFileText(path, b.text));
        int rec[72] = {};
        EXPECT_EQ(b.expected, rgbe_dim(path.c_str(), prim, rec)) << b.text;
    }
    // A line of blanks ends the header as well.
    ASSERT_TRUE(writeFileText(path, "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n \t \n-Y 2 +X 3\n" + pixels));
    int rec[72] = {};
    EXPECT_EQ(3, rgbe_dim(path.c_str(), prim, rec));
    EXPECT_EQ(-1, rgbe_dim(dir.file("missing.hdr").c_str(), prim, rec));
}

// Hand-made pixel data after a valid header, for the reader's error paths.
TEST(RgbeRead, CorruptScanlines) {
    ScratchDir dir;
    const std::string path = dir.file("bad.hdr");
    // The first scanline is always valid: it decides the coding.
    const std::string head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 8\n";
    const Bytes good = {2, 2, 0, 8, 136, 1, 136, 2, 136, 3, 136, 4};
    struct Case {
        const char *name;
        Bytes data;
        int expected;
    };
    const Case cases[] = {
            {"valid runs", {2, 2, 0, 8, 136, 1, 136, 2, 136, 3, 136, 4}, 2},
            {"later header bytes ignored", {7, 9, 0, 8, 136, 1, 136, 2, 136, 3, 136, 4}, 2},
            {"third byte 128", {2, 2, 128, 8, 136, 1, 136, 2, 136, 3, 136, 4}, -201},
            {"width field", {2, 2, 0, 9, 137, 1, 137, 2, 137, 3, 137, 4}, -201},
            {"run past end", {2, 2, 0, 8, 137, 1, 136, 2, 136, 3, 136, 4}, -202},
            {"literal past end", {2, 2, 0, 8, 136, 1, 136, 2, 4, 1, 2, 3, 4, 5, 1, 2, 3, 4, 5}, -202},
            {"zero count", {2, 2, 0, 8, 0, 1}, -202},
            {"ends in a literal", {2, 2, 0, 8, 136, 1, 136, 2, 136, 3, 8, 1, 2}, -1},
            {"ends before a run value", {2, 2, 0, 8, 136}, -1},
            {"no second row", {}, -1},
    };
    for (const Case &c : cases) {
        Bytes file(head.begin(), head.end());
        file.insert(file.end(), good.begin(), good.end());
        file.insert(file.end(), c.data.begin(), c.data.end());
        ASSERT_TRUE(writeFileBytes(path, file));
        Bytes out(64 + 8, 0xAB);
        EXPECT_EQ(c.expected, bm_io_read_rgbe(8, 2, path.c_str(), out.data())) << c.name;
        EXPECT_EQ(Bytes(8, 0xAB), Bytes(out.begin() + 64, out.end())) << c.name;
    }

    const std::string head1 = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 8\n";

    // A flat file whose first pixel looks like a scanline header is taken for
    // run-length coded, and its "width" does not match: malformed data,
    // not a memory failure.
    Bytes flat(head1.begin(), head1.end());
    for (int x = 0; x < 8; ++x) flat.insert(flat.end(), {2, 2, 5, 130});
    ASSERT_TRUE(writeFileBytes(path, flat));
    Bytes out(32, 0);
    EXPECT_EQ(-201, bm_io_read_rgbe(8, 1, path.c_str(), out.data()));
    // With a blue byte of 128 or more it is read flat.
    for (size_t i = head1.size(); i < flat.size(); i += 4) flat[i + 2] = 200;
    ASSERT_TRUE(writeFileBytes(path, flat));
    EXPECT_EQ(1, bm_io_read_rgbe(8, 1, path.c_str(), out.data()));
    EXPECT_EQ(Bytes(8, 2), Bytes(out.begin(), out.begin() + 8));
    EXPECT_EQ(Bytes(8, 200), Bytes(out.begin() + 16, out.begin() + 24));
    EXPECT_EQ(Bytes(8, 130), Bytes(out.begin() + 24, out.end()));
}

TEST(RgbeRead, HeaderAndSizeErrors) {
    ScratchDir dir;
    const std::string path = dir.file("h.hdr");
    const Bytes img = makeImage(6, 4, 3);
    ASSERT_EQ(4, bm_io_rgbe_write(path.c_str(), 6, 4, nullptr, nullptr, "", img.data()));
    Bytes out(img.size(), 0);

    testing::internal::CaptureStderr();
    EXPECT_EQ(-200, bm_io_read_rgbe(4, 6, path.c_str(), out.data()));
    EXPECT_EQ("bm_io_read_rgbe - dim found in Radiance file is 6 x 4  while should be 4 x 6\n",
              testing::internal::GetCapturedStderr());

    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, bm_io_read_rgbe(6, 4, dir.file("missing.hdr").c_str(), out.data()));
    EXPECT_EQ("bm_io_read_rgbe - could not open input Radiance file\n", testing::internal::GetCapturedStderr());

    // Other orientations are not read.
    Bytes file = readFileBytes(path);
    const std::string text(file.begin(), file.end());
    const size_t at = text.find("-Y 4 +X 6");
    file[at] = '+';
    ASSERT_TRUE(writeFileBytes(path, file));
    testing::internal::CaptureStderr();
    EXPECT_EQ(-200, bm_io_read_rgbe(6, 4, path.c_str(), out.data()));
    testing::internal::GetCapturedStderr();

    // A header ended by a carriage return never ends.
    ASSERT_TRUE(writeFileText(path, "#?RADIANCE\r\nFORMAT=32-bit_rle_rgbe\r\n\r\n-Y 4 +X 6\r\n"));
    EXPECT_EQ(-1, bm_io_read_rgbe(6, 4, path.c_str(), out.data()));

    // Nothing to read for a height of 0.
    ASSERT_TRUE(writeFileText(path, "#?RADIANCE\n\n-Y 0 +X 6\n"));
    EXPECT_EQ(0, bm_io_read_rgbe(6, 0, path.c_str(), out.data()));

    int size[2] = {6, 4};
    ASSERT_EQ(4, bm_io_rgbe_write(path.c_str(), 6, 4, nullptr, nullptr, "", img.data()));
    EXPECT_EQ(4, decomp2(path.c_str(), size, out.data()));
    EXPECT_EQ(img, out);
}

// Only RGBE data are read: a header that names another format (XYZE holds
// XYZ values, not RGB), or that has neither the "#?" magic line nor a
// FORMAT line, is refused by every reader; the magic line alone makes the
// data RGBE.
TEST(RgbeRead, OnlyRgbeHeadersAreRead) {
    ScratchDir dir;
    const std::string path = dir.file("f.hdr");
    const Bytes img = makeImage(6, 4, 3);
    ASSERT_EQ(4, bm_io_rgbe_write(path.c_str(), 6, 4, nullptr, nullptr, "", img.data()));
    const Bytes good = readFileBytes(path);
    const std::string text(good.begin(), good.end());
    const size_t pixels = text.find("-Y 4 +X 6\n") + std::strlen("-Y 4 +X 6\n");
    const Bytes data(good.begin() + static_cast<long>(pixels), good.end());
    struct Case {
        const char *header;
        bool readable;
    };
    const Case cases[] = {
            {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n", true},
            {"#?RGBE\nFORMAT=32-bit_rle_rgbe \t\n\n", true},
            {"#?RADIANCE\n# no format line\n\n", true},
            {"FORMAT=32-bit_rle_rgbe\n\n", true},
            {"#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n", false},
            {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\nFORMAT=32-bit_rle_xyze\n\n", false},
            {"#?RADIANCE\nFORMAT=\n\n", false},
            {"# not the magic\nEXPOSURE=1\n\n", false},
            {"RADIANCE\n\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.header);
        Bytes file(c.header, c.header + std::strlen(c.header));
        const std::string size = "-Y 4 +X 6\n";
        file.insert(file.end(), size.begin(), size.end());
        file.insert(file.end(), data.begin(), data.end());
        ASSERT_TRUE(writeFileBytes(path, file));
        float prim[8];
        int info[72] = {};
        const int lines = rgbe_dim(path.c_str(), prim, info);
        Bytes out(img.size(), 0), preview(4 * 3 * 2, 0);
        const int read = bm_io_read_rgbe(6, 4, path.c_str(), out.data());
        const int small = bm_io_read_preview_rgbe(6, 4, 3, 2, path.c_str(), preview.data());
        if (c.readable) {
            EXPECT_GT(lines, 0);
            EXPECT_EQ(4, read);
            EXPECT_EQ(img, out);
            EXPECT_EQ(5, small);
        } else {
            EXPECT_EQ(-2, lines);
            EXPECT_EQ(-203, read);
            EXPECT_EQ(Bytes(img.size(), 0), out);
            EXPECT_EQ(-203, small);
        }
    }
}

// Every truncation of a valid file fails cleanly, and the buffer is never
// written past its end (the sanitizer builds watch the guard bytes' memory).
TEST(RgbeRead, EveryTruncationFails) {
    ScratchDir dir;
    const std::string full = dir.file("full.hdr");
    const std::string cut = dir.file("cut.hdr");
    for (int w : {20, 40000}) {
        const Bytes img = makeImage(w, 3, 11);
        ASSERT_EQ(3, bm_io_rgbe_write(full.c_str(), w, 3, nullptr, nullptr, "", img.data()));
        const Bytes file = readFileBytes(full);
        const size_t pixels = pixelStart(file);
        const size_t step = w > 1000 ? 997 : 1;
        for (size_t len = 0; len < file.size(); len += step) {
            ASSERT_TRUE(writeFileBytes(cut, Bytes(file.begin(), file.begin() + static_cast<long>(len))));
            Bytes out(img.size() + 16, 0xAB);
            testing::internal::CaptureStderr();
            const int rc = bm_io_read_rgbe(w, 3, cut.c_str(), out.data());
            testing::internal::GetCapturedStderr();
            // A cut inside the resolution line misstates the size.
            if (len >= pixels) {
                EXPECT_EQ(-1, rc) << len;
            } else {
                EXPECT_TRUE(rc == -1 || rc == -200) << len << " " << rc;
            }
            for (size_t k = img.size(); k < out.size(); ++k) ASSERT_EQ(0xAB, out[k]);
        }
    }
}

TEST(RgbeRead, Preview) {
    ScratchDir dir;
    const std::string path = dir.file("p.hdr");
    for (int w : {8, 32768}) {
        const int h = 6;
        const Bytes img = makeImage(w, h, 5);
        ASSERT_EQ(h, bm_io_rgbe_write(path.c_str(), w, h, nullptr, nullptr, "", img.data()));
        const int pw = 4, ph = 3;
        Bytes out(4 * pw * ph, 0);
        EXPECT_EQ(h + 1, bm_io_read_preview_rgbe(w, h, pw, ph, path.c_str(), out.data()));
        const size_t W = static_cast<size_t>(w);
        for (int j = 0; j < ph; ++j) {
            const size_t sy = static_cast<size_t>(j * h / ph);
            for (int c = 0; c < 4; ++c) {
                for (int i = 0; i < pw; ++i) {
                    const size_t sx = static_cast<size_t>(i) * W / pw;
                    EXPECT_EQ(img[sy * 4 * W + c * W + sx], out[static_cast<size_t>(j * 4 * pw + c * pw + i)]);
                }
            }
        }
        // A preview taller than the image repeats rows and still fills up.
        Bytes tall(4 * 2 * 12, 0);
        EXPECT_EQ(h + 1, bm_io_read_preview_rgbe(w, h, 2, 12, path.c_str(), tall.data()));
        EXPECT_EQ(Bytes(tall.begin(), tall.begin() + 8), Bytes(tall.begin() + 8, tall.begin() + 16));
        EXPECT_EQ(-200, bm_io_read_preview_rgbe(w + 1, h, pw, ph, path.c_str(), out.data()));
    }
    Bytes out(64, 0);
    EXPECT_EQ(-1, bm_io_read_preview_rgbe(8, 6, 4, 3, dir.file("none.hdr").c_str(), out.data()));
}

// Real Radiance files made by other programs: run-length scanlines read
// whole, and our own copy of them reads back identically.
TEST(RgbeRead, RealFiles) {
    VZ_REQUIRE_SHARED_TESTDATA();
    const char *files[] = {"hdr/qtcreator/preview_landscape.hdr", "hdr/qtcreator/preview_studio.hdr",
                           "formats/vampyre/Tigers.hdr"};
    const int sizes[][2] = {{256, 128}, {256, 128}, {400, 294}};
    ScratchDir dir;
    for (int f = 0; f < 3; ++f) {
        const std::string path = shared(files[f]);
        ASSERT_FALSE(readFileBytes(path).empty()) << path;
        float prim[8];
        int info[72] = {};
        ASSERT_EQ(4, rgbe_dim(path.c_str(), prim, info)) << path;
        EXPECT_EQ(sizes[f][0], info[0]);
        EXPECT_EQ(sizes[f][1], info[1]);
        EXPECT_EQ(static_cast<int>(readFileBytes(path).size()), info[2]);
        const int w = info[0], h = info[1];
        Bytes img(static_cast<size_t>(w) * h * 4, 0);
        ASSERT_EQ(h, bm_io_read_rgbe(w, h, path.c_str(), img.data())) << path;

        // A photograph: exponents vary, no pixel is left all zero-coded
        // in a way that would betray a misplaced component.
        size_t black = 0, brightExp = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const size_t row = static_cast<size_t>(y) * 4 * w;
                const unsigned char e = img[row + 3 * w + x];
                const unsigned char m = std::max(img[row + x], std::max(img[row + w + x], img[row + 2 * w + x]));
                if (e == 0)
                    ++black;
                else if (m < 128)
                    ++brightExp;  // not normalised: decoded wrongly
            }
        }
        EXPECT_LT(black, img.size() / 400) << path;
        EXPECT_EQ(0u, brightExp) << path;

        const std::string copy = dir.file("copy.hdr");
        ASSERT_EQ(h, bm_io_rgbe_write(copy.c_str(), w, h, nullptr, nullptr, "", img.data()));
        Bytes back(img.size(), 0);
        ASSERT_EQ(h, bm_io_read_rgbe(w, h, copy.c_str(), back.data()));
        EXPECT_EQ(img, back) << path;

        std::vector<int> md(METADATA_INTS, 0);
        EXPECT_EQ(4, extract_rgbe_exif(path.c_str(), md.data()));
        EXPECT_EQ(-1, md[7]);

        // Cut in the middle of the pixels: a short read.
        const Bytes file = readFileBytes(path);
        const std::string cut = dir.file("cut.hdr");
        ASSERT_TRUE(writeFileBytes(cut, Bytes(file.begin(), file.begin() + static_cast<long>(file.size() / 2))));
        EXPECT_EQ(-1, bm_io_read_rgbe(w, h, cut.c_str(), img.data()));

        // The same data declared as XYZE, or without the magic and FORMAT
        // lines: refused, never read as RGB.
        std::string header(file.begin(), file.begin() + static_cast<long>(std::min<size_t>(file.size(), 200)));
        const size_t format = header.find("FORMAT=32-bit_rle_rgbe");
        ASSERT_NE(std::string::npos, format);
        Bytes xyze = file;
        std::memcpy(&xyze[format + std::strlen("FORMAT=32-bit_rle_")], "xyze", 4);
        const size_t firstLineEnd = header.find('\n');
        Bytes bare(file.begin() + static_cast<long>(firstLineEnd + 1), file.end());
        const size_t bareFormat = format - (firstLineEnd + 1);
        bare[bareFormat] = '#';  // the FORMAT line becomes a comment
        for (const Bytes &damaged : {xyze, bare}) {
            ASSERT_TRUE(writeFileBytes(cut, damaged));
            int rec[72] = {};
            EXPECT_EQ(-2, rgbe_dim(cut.c_str(), prim, rec));
            EXPECT_EQ(-203, bm_io_read_rgbe(w, h, cut.c_str(), img.data()));
        }
    }
}

// Header values from outside with control characters, and header lines longer
// than any buffer, still give a file that reads back.
TEST(RgbeHeader, OutsideTextAndLongLinesReadBack) {
    ScratchDir dir;
    const std::string path = dir.file("ctl.hdr");
    const Bytes img = makeImage(5, 3, 11);
    std::vector<int> md(METADATA_INTS, 0);
    char *mt = reinterpret_cast<char *>(md.data());
    std::strcpy(mt + METADATA_CAMERA_OFFSET, "A\n\nB\r\tC\x1b");
    std::memcpy(mt + METADATA_DATE_OFFSET, "\n\n2024:01:01 00:00\n", 20);
    ASSERT_EQ(3, bm_io_rgbe_write(path.c_str(), 5, 3, md.data(), nullptr, "sRGB\n\nx", img.data()));
    EXPECT_EQ(
            "#?RADIANCE\nCAMERA=A  B  C \nCAPDATE=  2024:01:01 00:00\nICC_PROFILE=sRGB  x\n"
            "Generated with Zudizozide Pro 4.1 for Mac OS X\nFORMAT=32-bit_rle_rgbe\n\n-Y 3 +X 5\n",
            headerText(readFileBytes(path)));
    Bytes back(img.size(), 0);
    EXPECT_EQ(3, bm_io_read_rgbe(5, 3, path.c_str(), back.data()));
    EXPECT_EQ(img, back);
    std::vector<int> got(METADATA_INTS, 0);
    EXPECT_EQ(7, extract_rgbe_exif(path.c_str(), got.data()));
    EXPECT_STREQ("A  B  C ", reinterpret_cast<const char *>(got.data()) + METADATA_CAMERA_OFFSET);
    EXPECT_EQ(0, got[7]);

    // Lines of 127 characters plus their line feed, and far longer ones,
    // are single header lines: the piece after the 127th character is not
    // taken for the empty line that ends the header.
    Bytes file = readFileBytes(path);
    const size_t at = pixelStart(file);
    for (size_t len : {size_t{127}, size_t{128}, size_t{5000}}) {
        SCOPED_TRACE(len);
        std::string head = "#?RADIANCE\n# " + std::string(len - 2, 'x') + "\n";
        head += "PRIMARIES= 0.64 0.33 0.30 0.60 0.15 0.06 0.3127 0.3290 " + std::string(len, ' ') + "\n";
        head += "CAMERA=" + std::string(len, 'c') + "\nFORMAT=32-bit_rle_rgbe\n\n-Y 3 +X 5\n";
        Bytes longFile(head.begin(), head.end());
        longFile.insert(longFile.end(), file.begin() + static_cast<long>(at), file.end());
        ASSERT_TRUE(writeFileBytes(path, longFile));
        std::fill(back.begin(), back.end(), 0);
        EXPECT_EQ(3, bm_io_read_rgbe(5, 3, path.c_str(), back.data()));
        EXPECT_EQ(img, back);
        float prim[8] = {};
        int info[72] = {};
        EXPECT_EQ(6, rgbe_dim(path.c_str(), prim, info));
        EXPECT_EQ(5, info[0]);
        EXPECT_EQ(3, info[1]);
        EXPECT_EQ(32, info[6]);
        EXPECT_FLOAT_EQ(0.3127f, prim[6]);
        std::vector<int> m(METADATA_INTS, 0);
        EXPECT_EQ(6, extract_rgbe_exif(path.c_str(), m.data()));
        EXPECT_EQ(std::string(64, 'c'),
                  std::string(reinterpret_cast<const char *>(m.data()) + METADATA_CAMERA_OFFSET, 64));
    }
}

TEST(DecompRle, ReadsRadianceIntoPlanarRows) {
    const std::string file = vztest::testScratchPath("rle.hdr");
    const char *path = file.c_str();
    FILE *f = std::fopen(path, "wb");
    ASSERT_NE(nullptr, f);
    std::fputs("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 3\n", f);
    for (int i = 0; i < 6; ++i) {
        const uint8_t px[4] = {static_cast<uint8_t>(10 + i), static_cast<uint8_t>(20 + i), static_cast<uint8_t>(30 + i),
                               130};
        std::fwrite(px, 1, 4, f);
    }
    std::fclose(f);
    int size[2] = {3, 2};
    std::vector<uint8_t> dst(24);
    EXPECT_EQ(2, decomp_rle(path, size, dst.data()));
    const uint8_t row1[] = {13, 14, 15, 23, 24, 25, 33, 34, 35, 130, 130, 130};
    EXPECT_EQ(0, std::memcmp(row1, dst.data() + 12, 12));
    int wrong[2] = {2, 3};
    EXPECT_EQ(-200, decomp_rle(path, wrong, dst.data()));
    std::remove(path);
    EXPECT_EQ(-1, decomp_rle(path, size, dst.data()));
}

// A size the rest of the file cannot hold, even at the tightest coding (a
// run-length scanline takes its 4-byte start and a 2-byte run per 127 pixels
// of each component; wider images are flat, 4 bytes a pixel), is refused as
// damaged (-5) before anyone allocates for it; a file exactly that tight is
// read.
TEST(RgbeHeader, SizesTheFileCannotHoldAreRefused) {
    ScratchDir dir;
    const std::string path = dir.file("size.hdr");
    const std::string head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n";
    struct Case {
        const char *size;
        size_t bytes;  // after the size line
        int expected;
    };
    const Case cases[] = {
            {"-Y 999999 +X 999999", 3000, -5},
            {"-Y 40000 +X 40000", 3000, -5},
            {"-Y 100 +X 254", 100 * (4 + 8 * 2) - 1, -5},
            {"-Y 100 +X 254", 100 * (4 + 8 * 2), 100},
            {"-Y 3 +X 2", 3 * 2 * 4 - 1, -5},  // flat is tighter for tiny widths
            {"-Y 3 +X 2", 3 * 2 * 4, 3},
            {"-Y 2 +X 40000", 2 * 40000 * 4, 2},
    };
    float prim[8];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        ASSERT_TRUE(writeFileText(path, head + c.size + "\n" + std::string(c.bytes, '\x01')));
        int info[72] = {};
        const int r = rgbe_dim(path.c_str(), prim, info);
        if (c.expected < 0)
            EXPECT_EQ(c.expected, r);
        else
            EXPECT_EQ(3, r);
    }
    // A uniform image is written at exactly the tightest run-length coding.
    const int w = 254, h = 100;
    std::vector<unsigned char> img(4 * w * h, 0);
    for (int y = 0; y < h; ++y)
        for (int c = 0; c < 4; ++c) std::fill_n(img.begin() + (y * 4 + c) * w, w, c == 3 ? 129 : 90);
    std::vector<int> md(METADATA_INTS, 0);
    ASSERT_EQ(h, bm_io_rgbe_write(path.c_str(), w, h, md.data(), prim, "sRGB", img.data()));
    int info[72] = {};
    EXPECT_GT(rgbe_dim(path.c_str(), prim, info), 0);
    std::vector<unsigned char> back(img.size());
    EXPECT_EQ(h, bm_io_read_rgbe(w, h, path.c_str(), back.data()));
    EXPECT_EQ(img, back);
}
