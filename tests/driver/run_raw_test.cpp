// Runs of the program on camera raw sources: a synthetic DNG bracket, the
// real CR2, and the raw options (-co, -wb, -hr, -rb, -r, -tr, -af).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <cmath>
#include <string>
#include <vector>

#include "raw_fixture.h"
#include "run_program.h"
#include "scratch_dir.h"
#include "test_support.h"

namespace {

const std::string kProgram = vztest::binDir() + "/VizivivazeZE";

bool exists(const std::string &p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0;
}

struct Tiff {
    int w = 0, h = 0, bits = 0;
    std::vector<uint8_t> pixels;  // rows as stored
    std::vector<uint8_t> icc;
};

bool readTiff(const std::string &path, Tiff *out) {
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t) return false;
    uint32_t w = 0, h = 0;
    uint16_t bps = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bps);
    uint32_t iccLen = 0;
    void *icc = nullptr;
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &iccLen, &icc) && icc)
        out->icc.assign(static_cast<uint8_t *>(icc), static_cast<uint8_t *>(icc) + iccLen);
    const tmsize_t line = TIFFScanlineSize(t);
    out->pixels.assign(static_cast<size_t>(line) * h, 0);
    bool ok = true;
    for (uint32_t y = 0; ok && y < h; y++) ok = TIFFReadScanline(t, out->pixels.data() + y * line, y) >= 0;
    TIFFClose(t);
    out->w = static_cast<int>(w);
    out->h = static_cast<int>(h);
    out->bits = bps;
    return ok;
}

// Runs the program in dir; the result TIFF is read when `result` is named.
vztest::ProgramResult run(const vztest::ScratchDir &dir, std::vector<std::string> args) {
    return vztest::runProgram(kProgram, args, dir.path());
}

double meanChannel(const Tiff &t, int c) {
    double s = 0;
    const size_t n = size_t(t.w) * t.h;
    for (size_t i = 0; i < n; i++) s += t.pixels[i * 3 + c];
    return n ? s / n : 0;
}

}  // namespace

TEST(RunRaw, SyntheticBracketMergesAndToneMaps) {
    if (!rawfix::exiftoolAvailable()) GTEST_SKIP() << "exiftool is not installed";
    vztest::ScratchDir dir;
    ASSERT_EQ(rawfix::writeRawBracket(dir.path(), 120, 80).size(), 3u);
    const vztest::ProgramResult r = run(dir, {"-3", "-t2", "a.dng", "b.dng", "c.dng"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Converting RAW file # 3 ..."), std::string::npos) << r.out;
    EXPECT_TRUE(exists(dir.file("aAnd2more.hdr")));
    Tiff t;
    ASSERT_TRUE(readTiff(dir.file("aAnd2more.tif"), &t));
    EXPECT_EQ(t.w, 120);
    EXPECT_EQ(t.h, 80);
    // The exposures came from the files' EXIF data: the lamp is kept, the
    // shadows lifted, and the picture is not empty.
    EXPECT_GT(meanChannel(t, 1), 30);
    EXPECT_LT(meanChannel(t, 1), 230);
}

TEST(RunRaw, RealFileMergesAndToneMaps) {
    VZ_REQUIRE_SHARED_TESTDATA();
    vztest::ScratchDir dir;
    const std::string cr2 = vztest::sharedTestData() + "/raw/IMG_5952.CR2";
    const vztest::ProgramResult r = run(dir, {"-3", "-t2", "-o", dir.file("cr2"), cr2});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_TRUE(exists(dir.file("cr2.hdr"))) << r.out;
    Tiff t;
    ASSERT_TRUE(readTiff(dir.file("cr2.tif"), &t)) << r.out;
    EXPECT_EQ(t.w, 3522);
    EXPECT_EQ(t.h, 2348);
}

TEST(RunRaw, RawOptionsChangeTheDevelopment) {
    VZ_REQUIRE_SHARED_TESTDATA();
    vztest::ScratchDir dir;
    const std::string cr2 = vztest::sharedTestData() + "/raw/IMG_5952.CR2";
    // Half-size developments (-r 22) keep the runs short.
    struct Case {
        const char *name;
        std::vector<std::string> opts;
    } cases[] = {
            {"base", {"-r", "22"}},
            {"srgb", {"-r", "22", "-co", "0"}},
            {"prophoto", {"-r", "22", "-co", "2"}},
            {"auto", {"-r", "22", "-wb", "-1"}},
            {"warm", {"-r", "22", "-wb", "3000"}},
            {"bilinear", {"-r", "10"}},
            {"ahd", {"-r", "12"}},
            {"fixed", {"-rb", "fixed"}},
    };
    std::vector<Tiff> out;
    for (const Case &c : cases) {
        std::vector<std::string> args = c.opts;
        args.insert(args.end(), {"-t2", "-o", dir.file(c.name), cr2});
        const vztest::ProgramResult r = run(dir, args);
        ASSERT_EQ(r.exitStatus, 0) << c.name << r.out << r.err;
        Tiff t;
        ASSERT_TRUE(readTiff(dir.file(std::string(c.name) + ".tif"), &t)) << c.name << r.out;
        out.push_back(t);
    }
    const Tiff &base = out[0];
    EXPECT_EQ(base.w, 1761) << "half size";
    EXPECT_EQ(base.h, 1174);
    for (size_t i = 1; i < out.size(); i++) EXPECT_NE(out[i].pixels, base.pixels) << cases[i].name;
    // The profile of the chosen colour space goes into the results.
    EXPECT_NE(base.icc, out[1].icc);
    EXPECT_NE(base.icc, out[2].icc);
    EXPECT_FALSE(base.icc.empty());
    // A warm light balanced: bluer than the camera's balance.
    EXPECT_GT(meanChannel(out[4], 2) / meanChannel(out[4], 0), meanChannel(base, 2) / meanChannel(base, 0));
    // Full size without -r 22.
    EXPECT_EQ(out[5].w, 3522);
    EXPECT_EQ(out[7].w, 3522);
}

TEST(RunRaw, HighlightRecoveryOnABracket) {
    if (!rawfix::exiftoolAvailable()) GTEST_SKIP() << "exiftool is not installed";
    vztest::ScratchDir dir;
    ASSERT_EQ(rawfix::writeRawBracket(dir.path(), 120, 80).size(), 3u);
    ASSERT_EQ(run(dir, {"-3", "-o", dir.file("plain"), "a.dng", "b.dng", "c.dng"}).exitStatus, 0);
    ASSERT_TRUE(exists(dir.file("plain.hdr")));
    ASSERT_EQ(run(dir, {"-3", "-hr", "-o", dir.file("hr"), "a.dng", "b.dng", "c.dng"}).exitStatus, 0);
    EXPECT_NE(vztest::readFileBytes(dir.file("plain.hdr")), vztest::readFileBytes(dir.file("hr.hdr")));
}

TEST(RunRaw, TiffOfARawCameraGoesThroughTheRawPathWithTr) {
    vztest::ScratchDir dir;
    rawfix::DngLayout s;
    s.width = 96;
    s.height = 64;
    s.white = 4095;
    s.black = 64;
    s.make = "Canon";
    s.model = "EOS-1DS";
    s.pixels = rawfix::mosaicScene(96, 64, 2, 4095, 64);
    ASSERT_TRUE(rawfix::writeDng(dir.file("shot.tif"), s));
    const vztest::ProgramResult r = run(dir, {"-tr", "-t2", "-o", dir.file("out"), "shot.tif"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Converting RAW file # 1"), std::string::npos) << r.out;
    // Without -tr the file is read as an ordinary TIFF.
    const vztest::ProgramResult plain = run(dir, {"-t2", "-o", dir.file("plain"), "shot.tif"});
    EXPECT_EQ(plain.out.find("Converting RAW file"), std::string::npos) << plain.out;
}

TEST(RunRaw, SingleRawFusedThroughPseudoExposures) {
    vztest::ScratchDir dir;
    rawfix::DngLayout s;
    s.width = 120;
    s.height = 80;
    s.white = 4095;
    s.black = 64;
    s.make = "Ricoh";
    s.model = "Zudi R1";
    s.pixels = rawfix::mosaicScene(120, 80, 1, 4095, 64);
    ASSERT_TRUE(rawfix::writeDng(dir.file("one.dng"), s));
    const vztest::ProgramResult refused = run(dir, {"-x", "Natural", "one.dng"});
    EXPECT_NE(refused.exitStatus, 0);
    EXPECT_NE(refused.err.find("requires that you enable exposure fusion by passing the -af option"), std::string::npos)
            << refused.err;
    const vztest::ProgramResult r = run(dir, {"-x", "Natural", "-af", "-o", dir.file("one"), "one.dng"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    Tiff t;
    ASSERT_TRUE(readTiff(dir.file("one.tif"), &t)) << r.out;
    EXPECT_EQ(t.w, 120);
}

TEST(RunRaw, UnreadableRawSource) {
    vztest::ScratchDir dir;
    ASSERT_TRUE(vztest::writeFileText(dir.file("bad.cr2"), "this is not a camera file at all\n"));
    const vztest::ProgramResult r = run(dir, {"-t2", "bad.cr2"});
    EXPECT_EQ(r.exitStatus, 256 - 112);
    EXPECT_NE(r.err.find("is not of the format that its extension specifies"), std::string::npos) << r.err;
}
