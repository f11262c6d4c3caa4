// Damaged and unusable sources through whole runs: every one is refused with
// its "could not read" (or wrong-format) message and a failure status, and
// nothing is written for the run.
#include <OpenEXR/ImfCRgbaFile.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/records.h"
#include "bracket_fixture.h"
#include "imageio/radiance.h"
#include "imageio/imageio.h"
#include "run_program.h"
#include "scratch_dir.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;
using vztest::ProgramResult;

class SourceDescription : public ::testing::Test {
protected:
    vztest::ScratchDir dir;
    std::string p(const std::string &name) const { return dir.file(name); }
    ProgramResult run(const std::vector<std::string> &args, int timeout = 120) {
        return vztest::runProgram(vztest::binDir() + "/VizivivazeZE", args, dir.path(), std::string(), timeout);
    }
    void put(const std::string &name, const Bytes &b) { ASSERT_TRUE(vztest::writeFileBytes(p(name), b)); }
    Bytes get(const std::string &name) { return vztest::readFileBytes(p(name)); }
    std::set<std::string> files() const {
        std::set<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(dir.path())) names.insert(e.path().filename());
        return names;
    }
    // A Radiance file whose format line is wrong, or whose magic line and
    // format line are both missing, is refused; the magic line alone makes
    // the data RGBE.
    void checkRadianceFormatLines(const Bytes &hdr);

    // Runs a command that must be refused: a failure status, the expected
    // message on standard error, and no new file in the folder.
    void refused(const std::vector<std::string> &args, const std::string &message) {
        const std::set<std::string> before = files();
        const ProgramResult r = run(args, 60);
        EXPECT_FALSE(r.timedOut);
        EXPECT_TRUE(r.exitStatus == 143 || r.exitStatus == 144) << r.exitStatus << "\n" << r.out << r.err;
        EXPECT_NE(std::string::npos, r.err.find(message)) << r.err;
        EXPECT_EQ(before, files());
    }
};

// PSD of three 8-bit channels whose rows are PackBits literal chunks, with
// its byte-count table; the offset of that table is returned in *table.
Bytes packBitsPsd(int w, int h, size_t *table) {
    Bytes v = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3};
    auto be32 = [&v](uint32_t x) {
        for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<unsigned char>(x >> s));
    };
    be32(static_cast<uint32_t>(h));
    be32(static_cast<uint32_t>(w));
    v.insert(v.end(), {0, 8, 0, 3});
    be32(0);  // colour mode data
    be32(0);  // image resources
    be32(0);  // layers
    v.insert(v.end(), {0, 1});
    *table = v.size();
    for (int r = 0; r < 3 * h; ++r) v.insert(v.end(), {0, static_cast<unsigned char>(w + 1)});
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < h; ++y) {
            v.push_back(static_cast<unsigned char>(w - 1));
            for (int x = 0; x < w; ++x) v.push_back(static_cast<unsigned char>(40 + 60 * c + x + y));
        }
    return v;
}

// The SOF height of a JPEG set to 65500, as a damaged marker byte pair does.
Bytes withSofHeight65500(Bytes b) {
    for (size_t i = 0; i + 7 < b.size(); ++i)
        if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2)) {
            b[i + 5] = 0xFF;
            b[i + 6] = 0xDC;
            break;
        }
    return b;
}

// Radiance copies declared as XYZE, and without the magic and FORMAT lines.
Bytes asXyze(const Bytes &hdr) {
    Bytes b = hdr;
    const std::string text(b.begin(), b.begin() + static_cast<long>(std::min<size_t>(b.size(), 400)));
    const size_t at = text.find("FORMAT=32-bit_rle_rgbe");
    if (at != std::string::npos) std::memcpy(&b[at + std::strlen("FORMAT=32-bit_rle_")], "xyze", 4);
    return b;
}
Bytes withoutMagicOrFormat(const Bytes &hdr) {
    const std::string text(hdr.begin(), hdr.begin() + static_cast<long>(std::min<size_t>(hdr.size(), 400)));
    const size_t first = text.find('\n') + 1;
    Bytes b(hdr.begin() + static_cast<long>(first), hdr.end());
    const size_t at = text.find("FORMAT=") - first;
    b[at] = '#';  // the FORMAT line becomes a comment
    return b;
}
Bytes withoutFormat(const Bytes &hdr) {
    const std::string text(hdr.begin(), hdr.begin() + static_cast<long>(std::min<size_t>(hdr.size(), 400)));
    Bytes b = hdr;
    b[text.find("FORMAT=")] = '#';
    return b;
}

const std::string kCouldNotRead = "Could not read source image ";
const std::string kWrongFormat = "is not of the format that its extension specifies";

void SourceDescription::checkRadianceFormatLines(const Bytes &hdr) {
    put("xyze.hdr", asXyze(hdr));
    refused({"-t2", "xyze.hdr"}, "xyze.hdr " + kWrongFormat);
    put("bare.hdr", withoutMagicOrFormat(hdr));
    refused({"-t2", "bare.hdr"}, "bare.hdr " + kWrongFormat);
    put("magic.hdr", withoutFormat(hdr));
    const ProgramResult r = run({"-t2", "magic.hdr"});
    EXPECT_EQ(0, r.exitStatus) << r.out << r.err;
}

}  // namespace

TEST_F(SourceDescription, TallDamagedJpegGivesTheSameRefusalOnAnyWorkerCount) {
    // Tall enough to be decoded in bands side by side: a cut in the last
    // band, or in the middle of the file, must read as the reader sees it
    // in one piece.
    ASSERT_EQ(1u, vztest::writeBracket(dir.path(), "t", {{"1/100", 1.0f}}, 48, 1200).size());
    const Bytes jpg = get("t1.jpg");
    for (size_t keep : {jpg.size() - 40, jpg.size() / 2}) {
        put("cut.jpg", Bytes(jpg.begin(), jpg.begin() + static_cast<long>(keep)));
        const ProgramResult one = run({"-mp", "1", "-t2", "cut.jpg"});
        EXPECT_EQ(143, one.exitStatus) << one.err;
        EXPECT_NE(std::string::npos, one.err.find("Premature end of JPEG file")) << one.err;
        for (const char *workers : {"2", "8"}) {
            const ProgramResult many = run({"-mp", workers, "-t2", "cut.jpg"});
            EXPECT_EQ(one.exitStatus, many.exitStatus) << workers;
            EXPECT_EQ(one.err, many.err) << workers;
        }
    }
}

TEST_F(SourceDescription, DamagedSyntheticSourcesAreRefused) {
    ASSERT_EQ(2u, vztest::writeBracket(dir.path(), "s", {{"1/400", 0.25f}, {"1/25", 4.0f}}, 48, 32).size());
    const Bytes jpg = get("s1.jpg");
    ASSERT_GT(jpg.size(), 200u);
    // Cut inside the entropy-coded data: premature end of the file.
    put("cut.jpg", Bytes(jpg.begin(), jpg.end() - 40));
    refused({"-0", "cut.jpg", "s2.jpg"}, kCouldNotRead + "cut.jpg: error");
    refused({"-0", "cut.jpg", "s2.jpg"}, "Premature end of JPEG file");
    // A damaged height: the data run out long before 65500 rows.
    put("tall.jpg", withSofHeight65500(jpg));
    refused({"-t2", "tall.jpg"}, kCouldNotRead + "tall.jpg: error");

    size_t table = 0;
    const Bytes psd = packBitsPsd(48, 32, &table);
    put("a.psd", psd);
    put("b.psd", psd);
    const std::set<std::string> before = files();
    ASSERT_EQ(0, run({"-0", "a.psd", "b.psd"}).exitStatus);
    for (const std::string &f : files())
        if (!before.count(f)) std::filesystem::remove(p(f));
    Bytes badCount = psd;
    badCount[table + 2 * 40 + 1] -= 3;  // the row no longer decodes from its count
    put("b.psd", badCount);
    refused({"-0", "a.psd", "b.psd"}, kCouldNotRead + "b.psd: error -3 (its compressed image data are damaged)");
    Bytes badData = psd;
    badData[table + 2 * 3 * 32 + 49 * 10] = 0x90;  // a literal header of row 10 becomes a repeat
    put("b.psd", badData);
    refused({"-0", "a.psd", "b.psd"}, kCouldNotRead + "b.psd: error -3");

    Bytes px(48 * 32 * 4, 0);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>(128 + i % 97);
    ASSERT_EQ(32, bm_io_rgbe_write(p("h.hdr").c_str(), 48, 32, nullptr, nullptr, "", px.data()));
    checkRadianceFormatLines(get("h.hdr"));
    EXPECT_TRUE(std::filesystem::exists(p("magic.tif")));
}

// A damaged one-image floating-point TIFF is a read error, not a memory
// failure: status -113 with the reader's message, nothing written.
// A TIFF file in a layout the readers do not take is refused as such, not
// as a file of another format or a damaged one.
TEST_F(SourceDescription, TiffLayoutsThatCannotBeReadAreNamed) {
    struct Case {
        const char *what;
        int spp, bits, photometric, planar;
        bool tiled;
    } cases[] = {
            {"tiles", 3, 8, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, true},
            {"palette", 1, 8, PHOTOMETRIC_PALETTE, PLANARCONFIG_CONTIG, false},
            {"separate planes", 3, 8, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE, false},
            {"inks", 4, 8, PHOTOMETRIC_SEPARATED, PLANARCONFIG_CONTIG, false},
            {"one bit", 1, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, false},
    };
    const int w = 32, h = 32;
    ASSERT_TRUE(vztest::writeSceneTiff(p("good.tif"), w, h, 3, 8, 1.0f));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TIFF *t = TIFFOpen(p("odd.tif").c_str(), "w");
        ASSERT_NE(nullptr, t);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, c.spp);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bits);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.photometric);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, c.planar);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        std::vector<uint16_t> map(256);
        if (c.photometric == PHOTOMETRIC_PALETTE) {
            for (int i = 0; i < 256; ++i) map[i] = static_cast<uint16_t>(i * 257);
            TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
        }
        std::vector<unsigned char> buffer(static_cast<size_t>(w) * h * c.spp, 128);
        if (c.tiled) {
            TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
            TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
            for (ttile_t k = 0; k < TIFFNumberOfTiles(t); ++k)
                ASSERT_GT(TIFFWriteEncodedTile(t, k, buffer.data(), TIFFTileSize(t)), 0);
        } else {
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
            for (tstrip_t k = 0; k < TIFFNumberOfStrips(t); ++k)
                ASSERT_GT(TIFFWriteEncodedStrip(t, k, buffer.data(), TIFFStripSize(t)), 0);
        }
        TIFFClose(t);
        refused({"-0", "good.tif", "odd.tif"},
                "The TIFF file odd.tif is laid out in a way VizivivazeZE can not read");
    }
}

TEST_F(SourceDescription, DamagedFloatTiffIsAReadError) {
    std::vector<float> px(24 * 16 * 3);
    for (size_t i = 0; i < px.size(); ++i) px[i] = 0.01f * static_cast<float>(i % 300);
    int desc[16] = {24, 16, 3, 32, 72, 72, 0};
    ASSERT_GE(buf2tif(px.data(), desc, 24 * 12, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                      p("f.tif").c_str()),
              0);
    ProgramResult r = run({"-t2", "-d", "ok-", "f.tif"});
    ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
    std::filesystem::remove(p("ok-f.tif"));
    // The strip's offset now points past the end of the file: the header
    // still reads, the pixels do not.
    Bytes f = get("f.tif");
    auto le = [&f](size_t at, int n) {
        uint32_t v = 0;
        for (int k = n - 1; k >= 0; --k) v = v << 8 | f.at(at + static_cast<size_t>(k));
        return v;
    };
    const size_t ifd = le(4, 4);
    bool moved = false;
    for (uint32_t e = 0; e < le(ifd, 2); ++e) {
        const size_t entry = ifd + 2 + 12 * e;
        if (le(entry, 2) != 273) continue;
        f[entry + 8] = 0;
        f[entry + 9] = 0;
        f[entry + 10] = 0xff;
        f[entry + 11] = 0x7f;
        moved = true;
    }
    ASSERT_TRUE(moved);
    put("f.tif", f);
    const std::set<std::string> before = files();
    r = run({"-t2", "f.tif"});
    EXPECT_EQ(143, r.exitStatus) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Could not load ")) << r.out;
    EXPECT_EQ(before, files());
}

// A FIFO, a directory or a device named as a source is refused at once,
// before any reader opens it (a FIFO would block the reader for ever).
TEST_F(SourceDescription, SourcesThatAreNotRegularFilesAreRefusedAtOnce) {
    ASSERT_EQ(2u, vztest::writeBracket(dir.path(), "s", {{"1/400", 0.25f}, {"1/25", 4.0f}}, 48, 32).size());
    ASSERT_EQ(0, mkfifo(p("fifo.jpg").c_str(), 0600));
    ASSERT_TRUE(std::filesystem::create_directory(p("folder.jpg")));
    const std::string message = ": it is not a regular file.\n";
    refused({"-0", "s1.jpg", "fifo.jpg"}, kCouldNotRead + "fifo.jpg" + message);
    refused({"-0", "folder.jpg", "s2.jpg"}, kCouldNotRead + "folder.jpg" + message);
    if (std::filesystem::exists("/dev/zero")) refused({"-if", "jpg", "-0", "s1.jpg", "/dev/zero"}, "/dev/zero" + message);
}

// A failed save names the writer's own system error, never one left over by
// an earlier call (removing a file that was never created, probing names).
TEST_F(SourceDescription, SaveFailuresNameTheirOwnError) {
    ASSERT_EQ(2u, vztest::writeBracket(dir.path(), "s", {{"1/400", 0.25f}, {"1/25", 4.0f}}, 48, 32).size());
    // A folder in which files cannot be created, even by root, and whose
    // error is not the "No such file or directory" that removing the file
    // that was never made leaves behind.
    const std::string folder = "/sys/";
    FILE *probe = std::fopen((folder + "s1_2.hdr").c_str(), "wb");
    const int err = errno;
    if (probe || err == ENOENT) {
        if (probe) std::fclose(probe);
        GTEST_SKIP() << "no folder that refuses new files with an error of its own";
    }
    // The folder is tried before any processing.
    for (const char *method : {"-3", "-0"}) {
        ProgramResult r = run({method, "-d", folder, "s1.jpg", "s2.jpg"});
        EXPECT_EQ(255, r.exitStatus);
        EXPECT_EQ("Cannot save the results in " + folder + ": " + std::strerror(err) + "\n", r.err);
        EXPECT_EQ("", r.out);
    }
}

// The damaged copies of real files that once gave results reported as
// success: each is refused, nothing is written.
TEST_F(SourceDescription, DamagedRealFilesAreRefused) {
    const std::string data = vztest::sharedTestData();
    const std::string desk = data + "/brackets/exr-desk-5/";
    VZ_REQUIRE_SHARED_TESTDATA();
    const Bytes d1 = vztest::readFileBytes(desk + "desk_1.jpg");
    put("desk_2.jpg", vztest::readFileBytes(desk + "desk_2.jpg"));
    put("desk_3.jpg", vztest::readFileBytes(desk + "desk_3.jpg"));
    for (size_t cut : {size_t{1536}, size_t{4096}, size_t{103869}, size_t{186965}, size_t{207737}}) {
        SCOPED_TRACE(cut);
        ASSERT_LT(cut, d1.size());
        put("t.jpg", Bytes(d1.begin(), d1.begin() + static_cast<long>(cut)));
        // A cut inside the header leaves no image at all; one in the data
        // leaves rows that cannot be decoded.
        refused({"-x", "Natural", "t.jpg", "desk_2.jpg", "desk_3.jpg"}, "t.jpg");
    }
    Bytes marker = d1;
    marker[545] = 0xFF;
    marker[546] = 0xDC;
    put("m.jpg", marker);
    refused({"-t2", "m.jpg"}, kCouldNotRead + "m.jpg: error");

    const std::string tigers = data + "/formats/vampyre/Tigers.psd";
    const Bytes psd = vztest::readFileBytes(tigers);
    ASSERT_FALSE(psd.empty());
    put("a.psd", psd);
    // The byte-count table follows the empty layer section: header 26 bytes,
    // colour data, resources, layer section length, compression.
    auto be32 = [&psd](size_t at) {
        return static_cast<size_t>(psd[at]) << 24 | static_cast<size_t>(psd[at + 1]) << 16 |
               static_cast<size_t>(psd[at + 2]) << 8 | psd[at + 3];
    };
    size_t at = 26;
    at += 4 + be32(at);
    at += 4 + be32(at);
    at += 4 + be32(at);
    const size_t table = at + 2;
    const size_t dataStart = table + 2 * 236 * 4;
    Bytes badCount = psd;
    badCount[table + 2 * 50 + 1] ^= 0x08;
    put("b.psd", badCount);
    // The counts now add up to more than the file holds.
    refused({"-0", "a.psd", "b.psd"}, kCouldNotRead + "b.psd: error -5 (the file is damaged");
    Bytes badData = psd;
    badData[dataStart] ^= 0x40;
    put("b.psd", badData);
    refused({"-0", "a.psd", "b.psd"}, kCouldNotRead + "b.psd: error -3");

    const Bytes hdr = vztest::readFileBytes(data + "/hdr/qtcreator/preview_studio.hdr");
    ASSERT_FALSE(hdr.empty());
    checkRadianceFormatLines(hdr);
}

// Damage that leaves every header readable: a PSD whose resource length was
// zeroed (resource bytes would be read as pixels), an OpenEXR file with a
// zeroed block inside a compressed chunk (the library decodes it quietly
// into a band of noise), and a Radiance header stating far more pixels than
// the file holds (refused before anything is allocated for them).
TEST_F(SourceDescription, DamagedFilesAreRefusedAsDamaged) {
    struct Case {
        const char *name;
        std::string source;  // shared file, or empty for the made-up header
        size_t from, count;  // bytes zeroed; from 0: at 40 % of the file
    };
    const std::string data = vztest::sharedTestData();
    const Case cases[] = {
            {"z.psd", data + "/formats/vampyre/Tigers.psd", 32, 64},
            {"z.exr", data + "/hdr/openexr-samples/Desk.exr", 0, 4096},
            {"huge.hdr", "", 0, 0},
            {"wide.hdr", "", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes;
        if (c.source.empty()) {
            const std::string size = std::string(c.name) == "huge.hdr" ? "-Y 999999 +X 999999" : "-Y 40000 +X 40000";
            const std::string text = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n" + size + "\n";
            bytes.assign(text.begin(), text.end());
            bytes.resize(bytes.size() + 3000, 0x02);
        } else {
            VZ_REQUIRE_SHARED_TESTDATA();
            bytes = vztest::readFileBytes(c.source);
            const size_t from = c.from ? c.from : bytes.size() * 2 / 5;
            ASSERT_LT(from + c.count, bytes.size());
            std::fill(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + c.count), 0);
        }
        put(c.name, bytes);
        const std::set<std::string> before = files();
        const ProgramResult r = run({"-t1", c.name}, 60);
        EXPECT_NE(0, r.exitStatus);
        // A Radiance or OpenEXR source is read by the tone mapper where it
        // lies, and its damage is reported as the source's all the same.
        const std::string said = r.out + r.err;
        EXPECT_NE(std::string::npos, r.err.find(std::string(c.name) + ": error -5 (the file is damaged")) << said;
        EXPECT_EQ(std::string::npos, r.out.find("Insufficient memory")) << r.out;
        EXPECT_EQ(before, files());
    }
}

namespace {

// A noisy image of planar RGBE rows: no two neighbours alike, so that every
// compressor keeps data all through the file.
Bytes noisyRgbe(int w, int h) {
    Bytes img(4 * static_cast<size_t>(w) * h);
    std::mt19937 rng(7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                img[static_cast<size_t>(y) * 4 * w + static_cast<size_t>(c) * w + x] =
                        static_cast<unsigned char>(c == 3 ? 124 + (x + y) % 8 : 100 + rng() % 150);
    return img;
}

// An OpenEXR file of the library's own writer with the given compression.
bool writeExrFile(const std::string &path, const Bytes &rgbe, int w, int h, int compression) {
    std::vector<ImfRgba> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned char *row = rgbe.data() + static_cast<size_t>(y) * 4 * w;
            const float scale = std::ldexp(1.0f, row[3 * w + x] - 136);
            ImfRgba &p = px[static_cast<size_t>(y) * w + x];
            ImfFloatToHalf(row[x] * scale, &p.r);
            ImfFloatToHalf(row[w + x] * scale, &p.g);
            ImfFloatToHalf(row[2 * w + x] * scale, &p.b);
            ImfFloatToHalf(1.0f, &p.a);
        }
    ImfHeader *hdr = ImfNewHeader();
    ImfHeaderSetDisplayWindow(hdr, 0, 0, w - 1, h - 1);
    ImfHeaderSetDataWindow(hdr, 0, 0, w - 1, h - 1);
    ImfHeaderSetCompression(hdr, compression);
    ImfOutputFile *out = ImfOpenOutputFile(path.c_str(), hdr, IMF_WRITE_RGB);
    ImfDeleteHeader(hdr);
    if (!out) return false;
    ImfOutputSetFrameBuffer(out, px.data(), 1, static_cast<size_t>(w));
    const bool ok = ImfOutputWritePixels(out, h) == 1;
    return ImfCloseOutputFile(out) == 1 && ok;
}

// The leader of the middle chunk of an OpenEXR file (its first line and data
// size), found through the offset table that follows the header.
size_t middleExrChunk(const Bytes &b, int chunks) {
    size_t at = 8;
    while (b.at(at) != 0) {
        for (int field = 0; field < 2; ++field) {
            while (b.at(at) != 0) ++at;
            ++at;
        }
        const uint32_t size =
                b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | static_cast<uint32_t>(b.at(at + 3)) << 24;
        at += 4 + size;
    }
    const size_t entry = at + 1 + 8 * static_cast<size_t>(chunks / 2);
    uint64_t offset = 0;
    for (int k = 0; k < 8; ++k) offset |= static_cast<uint64_t>(b.at(entry + k)) << (8 * k);
    return static_cast<size_t>(offset);
}

// The run-length scanline header of the row that starts nearest the middle
// of a Radiance file (2, 2, then the width), which no pixel byte of
// noisyRgbe can pass for.
size_t middleRadianceRow(const Bytes &b, int w) {
    const unsigned char head[4] = {2, 2, static_cast<unsigned char>(w >> 8), static_cast<unsigned char>(w & 255)};
    return static_cast<size_t>(std::search(b.begin() + static_cast<long>(b.size() / 2), b.end(), head, head + 4) -
                               b.begin());
}

}  // namespace

// A damaged or cut source of any format ends the run as a source that cannot
// be read: "Could not read source image" with its name, 144 when the damage
// shows while its header and layout are read, 143 when its pixels are read,
// and no file written. The Radiance and OpenEXR sources of a one-image run
// are read by the tone mappers from where they lie, with the same outcome
// (their readers' codes are not the run's status). A DWA file's chunks cannot
// be decompressed one by one by the installed library: damage inside them is
// left to its whole-image read, which refuses it as well.
TEST_F(SourceDescription, DamagedSourcesOfEveryFormatAreReadErrors) {
    const int w = 128, h = 96;
    const Bytes rgbe = noisyRgbe(w, h);
    std::vector<int> md(METADATA_INTS, 0);
    ASSERT_EQ(h, bm_io_rgbe_write(p("sound.hdr").c_str(), w, h, md.data(), nullptr, "", rgbe.data()));
    ASSERT_TRUE(writeExrFile(p("sound.exr"), rgbe, w, h, IMF_ZIP_COMPRESSION));
    ASSERT_TRUE(writeExrFile(p("sound-dwa.exr"), rgbe, w, h, IMF_DWAA_COMPRESSION));
    ASSERT_EQ(2u, vztest::writeBracket(dir.path(), "j", {{"1/400", 0.25f}, {"1/25", 4.0f}}, 1024, 768).size());
    ASSERT_EQ(2u, vztest::writeBracket(dir.path(), "t", {{"1/400", 0.25f}, {"1/25", 4.0f}}, 256, 192, true).size());
    size_t psdTable = 0;
    put("p1.psd", packBitsPsd(w, h, &psdTable));
    put("p2.psd", packBitsPsd(w, h, &psdTable));

    // The sound sources first: each run succeeds.
    const std::vector<std::vector<std::string>> soundRuns = {
            {"-t2", "sound.hdr"},       {"-t1", "sound.hdr"},       {"-t2", "sound.exr"},      {"-t2", "sound-dwa.exr"},
            {"-0", "j1.jpg", "j2.jpg"}, {"-0", "t1.tif", "t2.tif"}, {"-0", "p1.psd", "p2.psd"}};
    for (const auto &args : soundRuns) {
        const ProgramResult r = run(args, 60);
        ASSERT_EQ(0, r.exitStatus) << args[1] << "\n" << r.out << r.err;
    }
    for (const std::string &f : files())
        if (f.rfind("sound", 0) != 0 && f != "j1.jpg" && f != "j2.jpg" && f != "t1.tif" && f != "t2.tif" &&
            f != "p1.psd" && f != "p2.psd")
            std::filesystem::remove(p(f));

    // 4 KB zeroed at 40 % of the file, as a bad disk block does.
    auto zeroed = [](Bytes b) {
        const size_t from = b.size() * 2 / 5;
        std::fill(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + 4096), 0);
        return b;
    };
    auto cut = [](const Bytes &b) { return Bytes(b.begin(), b.begin() + static_cast<long>(b.size() / 2)); };
    const Bytes hdr = get("sound.hdr"), exr = get("sound.exr"), dwa = get("sound-dwa.exr");
    const Bytes jpg = get("j1.jpg"), tif = get("t1.tif"), psd = get("p1.psd");
    for (const Bytes *b : {&hdr, &exr, &dwa, &jpg, &psd}) ASSERT_GT(b->size(), 4096u * 3) << b->size();
    Bytes badRow = hdr;
    badRow.at(middleRadianceRow(hdr, w) + 2) = 0x80;  // no width a run-length row can have
    Bytes badLeader = exr;
    badLeader.at(middleExrChunk(exr, h / 16)) ^= 0x20;  // the chunk claims other lines
    Bytes badDwaLeader = dwa;
    badDwaLeader.at(middleExrChunk(dwa, h / 32) + 7) ^= 0x40;  // a size beyond the file
    Bytes badPsdRow = psd;
    badPsdRow.at(psdTable + 2 * 3 * h + (w + 1) * (h / 2)) = 0x90;  // a literal header becomes a run

    struct Case {
        const char *what;
        std::string name;
        Bytes bytes;
        std::vector<std::string> args;  // before the damaged source
        std::string partner;            // the bracket's sound second source
        int status;
    };
    std::vector<Case> cases = {
            {"Radiance, zeroed block", "z.hdr", zeroed(hdr), {"-t2"}, "", 143},
            {"Radiance, zeroed block, read by the gradient operator", "z.hdr", zeroed(hdr), {"-t1"}, "", 143},
            {"Radiance, zeroed block, out of core", "z.hdr", zeroed(hdr), {"-t1", "-md"}, "", 143},
            {"Radiance, zeroed block, kept in memory", "z.hdr", zeroed(hdr), {"-mk", "-t2"}, "", 143},
            {"Radiance, cut", "c.hdr", cut(hdr), {"-t2"}, "", 143},
            {"Radiance, cut, read by the gradient operator", "c.hdr", cut(hdr), {"-t1"}, "", 143},
            {"Radiance, broken scanline header", "s.hdr", badRow, {"-x", "Optimizer"}, "", 143},
            {"Radiance, broken scanline header, gradient operator", "s.hdr", badRow, {"-t1"}, "", 143},
            {"OpenEXR, zeroed block", "z.exr", zeroed(exr), {"-t2"}, "", 143},
            {"OpenEXR, zeroed block, gradient operator", "z.exr", zeroed(exr), {"-t1"}, "", 143},
            {"OpenEXR, cut", "c.exr", cut(exr), {"-t2"}, "", 144},
            {"OpenEXR, broken chunk leader", "s.exr", badLeader, {"-x", "Balancer"}, "", 144},
            {"OpenEXR DWAA, zeroed block", "z.exr", zeroed(dwa), {"-t2"}, "", 143},
            {"OpenEXR DWAA, cut", "c.exr", cut(dwa), {"-t2"}, "", 144},
            {"OpenEXR DWAA, broken chunk leader", "s.exr", badDwaLeader, {"-t2"}, "", 144},
            {"JPEG, zeroed block", "z.jpg", zeroed(jpg), {"-0"}, "j2.jpg", 143},
            {"JPEG, cut", "c.jpg", cut(jpg), {"-0"}, "j2.jpg", 143},
            {"TIFF, cut", "c.tif", cut(tif), {"-0"}, "t2.tif", 143},
            {"PSD, zeroed block", "z.psd", zeroed(psd), {"-0"}, "p2.psd", 143},
            {"PSD, cut", "c.psd", cut(psd), {"-0"}, "p2.psd", 144},
            {"PSD, broken row header", "s.psd", badPsdRow, {"-0"}, "p2.psd", 143},
    };
    // The same damage to files nobody here wrote, where they are at hand.
    const std::string data = vztest::sharedTestData();
    const Bytes realHdr = vztest::readFileBytes(data + "/hdr/qtcreator/preview_landscape.hdr");
    const Bytes realExr = vztest::readFileBytes(data + "/hdr/openexr-samples/Desk.exr");
    if (!realHdr.empty()) {
        Bytes row = realHdr;
        const std::string head(realHdr.begin(), realHdr.begin() + 200);
        int rw = 0, rh = 0;
        ASSERT_EQ(2, std::sscanf(head.c_str() + head.find("-Y "), "-Y %d +X %d", &rh, &rw));
        const unsigned char rowHead[4] = {2, 2, static_cast<unsigned char>(rw >> 8),
                                          static_cast<unsigned char>(rw & 255)};
        const auto at = std::search(row.begin() + static_cast<long>(row.size() / 2), row.end(), rowHead, rowHead + 4);
        ASSERT_NE(row.end(), at);
        at[2] = 0x80;
        cases.push_back({"real Radiance, zeroed block", "z.hdr", zeroed(realHdr), {"-t2"}, "", 143});
        cases.push_back({"real Radiance, cut", "c.hdr", cut(realHdr), {"-t1"}, "", 143});
        cases.push_back({"real Radiance, broken scanline header", "s.hdr", row, {"-t2"}, "", 143});
    }
    if (!realExr.empty()) {
        cases.push_back({"real OpenEXR, zeroed block", "z.exr", zeroed(realExr), {"-t2"}, "", 143});
        cases.push_back({"real OpenEXR, cut", "c.exr", cut(realExr), {"-t2"}, "", 144});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        put(c.name, c.bytes);
        std::vector<std::string> args = c.args;
        args.push_back(c.name);
        if (!c.partner.empty()) args.push_back(c.partner);
        const std::set<std::string> before = files();
        const ProgramResult r = run(args, 60);
        EXPECT_EQ(c.status, r.exitStatus) << r.out << r.err;
        EXPECT_NE(std::string::npos, r.err.find(kCouldNotRead + c.name + ":")) << r.err;
        EXPECT_EQ(std::string::npos, (r.out + r.err).find("saved HDR image")) << r.out << r.err;
        EXPECT_EQ(std::string::npos, (r.out + r.err).find("Error processing image")) << r.out;
        EXPECT_EQ(before, files());
        std::filesystem::remove(p(c.name));
    }
}

// An out-of-core run whose folder for temporary files cannot be used names
// the folder and the system's reason, and ends without a result.
TEST_F(SourceDescription, UnusableTemporaryFolderIsNamed) {
    const int w = 64, h = 48;
    Bytes img(static_cast<size_t>(4 * w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                img[static_cast<size_t>(y * 4 * w + c * w + x)] =
                        static_cast<unsigned char>(c == 3 ? 129 : 60 + x + c * y);
    std::vector<int> md(METADATA_INTS, 0);
    const float primaries[8] = {};
    ASSERT_EQ(h, bm_io_rgbe_write(p("s.hdr").c_str(), w, h, md.data(), primaries, "sRGB", img.data()));
    put("plain", Bytes{1});
    struct Case {
        std::string folder, reason;
    };
    const Case cases[] = {
            {p("missing") + "/", std::strerror(ENOENT)},
            {p("plain"), std::strerror(ENOTDIR)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder);
        const std::set<std::string> before = files();
        const ProgramResult r = run({"-t1", "-md", "-sd", c.folder, "s.hdr"}, 60);
        EXPECT_NE(0, r.exitStatus);
        EXPECT_NE(std::string::npos, r.err.find("Could not create a temporary file in " + c.folder + ": " + c.reason))
                << r.out << r.err;
        EXPECT_EQ(before, files());
    }
    // The same run with a usable folder succeeds and leaves it empty.
    ASSERT_EQ(0, mkdir(p("swap").c_str(), 0700));
    const ProgramResult ok = run({"-t1", "-md", "-sd", p("swap"), "s.hdr"}, 60);
    EXPECT_EQ(0, ok.exitStatus) << ok.out << ok.err;
    EXPECT_TRUE(std::filesystem::is_empty(p("swap")));
}
