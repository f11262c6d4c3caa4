// Alignment stage of a whole run: -a1, -a2 and -a3 with their no-crop and
// save variants, messages, progress and the quiet-mode code.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "jpeg_write_fixture.h"
#include "registration_fixture.h"
#include "rgbe_fixture.h"
#include "run_program.h"
#include "scratch_dir.h"
#include "test_support.h"
#include "tiff_fixture.h"

namespace {

using vztest::ProgramResult;

struct Image {
    int w = 0, h = 0, spp = 0;
    std::vector<uint8_t> px;
};

bool readTiff8(const std::string &path, Image *img) {
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t) return false;
    uint32_t w = 0, h = 0;
    uint16_t spp = 0, bits = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
    bool ok = bits == 8;
    img->w = static_cast<int>(w);
    img->h = static_cast<int>(h);
    img->spp = spp;
    img->px.assign(static_cast<size_t>(w) * h * spp, 0);
    for (uint32_t y = 0; y < h && ok; ++y) ok = TIFFReadScanline(t, &img->px[static_cast<size_t>(y) * w * spp], y) >= 0;
    TIFFClose(t);
    return ok;
}

class RunAlignTest : public ::testing::Test {
protected:
    vztest::ScratchDir dir;
    std::string p(const std::string &name) const { return dir.file(name); }
    ProgramResult run(const std::vector<std::string> &args) {
        return vztest::runProgram(vztest::binDir() + "/VizivivazeZE", args, dir.path());
    }
    void writeRgb(const std::string &name, int w, int h, const std::vector<uint8_t> &px) {
        tifffix::TiffLayout lay;
        lay.width = w;
        lay.height = h;
        lay.spp = 3;
        ASSERT_TRUE(tifffix::writeTiff(p(name), lay, px.data()));
    }
    // a.tif shows the scene 3 pixels further right and 2 higher than b.tif,
    // at the same brightness.
    void shiftedPair(int w, int h) {
        const auto scene = vztest::texturedScene(w, h, 12);
        writeRgb("a.tif", w, h, vztest::exposeScene(vztest::shiftScene(scene, w, h, 3, -2), 3, 8, 1.0f));
        writeRgb("b.tif", w, h, vztest::exposeScene(scene, 3, 8, 1.0f));
    }
    // The darker exposure is the brighter one halved and displaced by (+10, -5).
    void halvedPair() {
        const int w = 800, h = 600;
        const auto scene = vztest::texturedScene(w, h, 31);
        const auto bright = vztest::exposeScene(scene, 3, 8, 1.0f);
        std::vector<uint8_t> dark(bright.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int sx = std::max(0, x - 10), sy = std::min(h - 1, y + 5);
                for (int s = 0; s < 3; ++s)
                    dark[(static_cast<size_t>(y) * w + x) * 3 + s] =
                            bright[(static_cast<size_t>(sy) * w + sx) * 3 + s] >> 1;
            }
        writeRgb("dark.tif", w, h, dark);
        writeRgb("bright.tif", w, h, bright);
    }
};

// Share of the samples of the aligned darker exposure within one level of
// the aligned brighter one halved.
double halvedMatch(const Image &dark, const Image &bright) {
    size_t good = 0;
    for (size_t i = 0; i < dark.px.size(); ++i) {
        const int d = dark.px[i] - (bright.px[i] >> 1);
        good += d >= -1 && d <= 1;
    }
    return static_cast<double>(good) / dark.px.size();
}

}  // namespace

TEST_F(RunAlignTest, TranslationCropsToTheCommonArea) {
    shiftedPair(320, 240);
    ProgramResult r = run({"-a1s", "-3", "a.tif", "b.tif"});
    ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("not available")) << r.err;
    Image a, b;
    ASSERT_TRUE(readTiff8(p("aAligned.tif"), &a));
    ASSERT_TRUE(readTiff8(p("bAligned.tif"), &b));
    EXPECT_EQ(a.w, 317);
    EXPECT_EQ(a.h, 238);
    EXPECT_EQ(b.w, 317);
    EXPECT_EQ(b.h, 238);
    EXPECT_TRUE(a.px == b.px) << "the shifted exposure matches the reference in samples 0-2";
}

TEST_F(RunAlignTest, TranslationWithoutCropAndWithNothingToDo) {
    shiftedPair(320, 240);
    ProgramResult r = run({"-a1ns", "-3", "a.tif", "b.tif"});
    ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
    Image a, b;
    ASSERT_TRUE(readTiff8(p("aAligned.tif"), &a));
    ASSERT_TRUE(readTiff8(p("bAligned.tif"), &b));
    ASSERT_EQ(a.w, 320);
    ASSERT_EQ(a.h, 240);
    // a's last three columns and b's last two rows are uncovered: white.
    for (int y = 0; y < 240; ++y)
        for (int x = 317; x < 320; ++x) ASSERT_EQ(a.px[(y * 320 + x) * 3], 255);
    for (int x = 0; x < 320; ++x) ASSERT_EQ(b.px[(239 * 320 + x) * 3 + 2], 255);

    // Identical exposures, and a search too narrow to make (w x 1 % / 2 < 2):
    // the sources come back unchanged.
    const auto scene = vztest::texturedScene(320, 240, 3);
    const auto e = vztest::exposeScene(scene, 3, 8, 1.0f);
    writeRgb("c.tif", 320, 240, e);
    writeRgb("d.tif", 320, 240, e);
    r = run({"-a1s", "-3", "c.tif", "d.tif"});
    ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
    Image c;
    ASSERT_TRUE(readTiff8(p("cAligned.tif"), &c));
    EXPECT_TRUE(c.px == e);
    r = run({"-a1s", "-am", "1", "-3", "-o", "narrow", "a.tif", "b.tif"});
    ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
    Image n;
    ASSERT_TRUE(readTiff8(p("aAligned_1.tif"), &n));
    EXPECT_EQ(n.w, 320);
    Image orig;
    ASSERT_TRUE(readTiff8(p("a.tif"), &orig));
    EXPECT_TRUE(n.px == orig.px);
}

TEST_F(RunAlignTest, AffineModelOnTheHalvedBracket) {
    halvedPair();
    ProgramResult r = run({"-a3s", "-3", "-o", "first", "dark.tif", "bright.tif"});
    ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
    Image d, b;
    ASSERT_TRUE(readTiff8(p("darkAligned.tif"), &d));
    ASSERT_TRUE(readTiff8(p("brightAligned.tif"), &b));
    EXPECT_EQ(d.w, 790);
    EXPECT_EQ(d.h, 595);
    EXPECT_GE(halvedMatch(d, b), 0.995);
    // A second run gives the same bytes.
    r = run({"-a3s", "-3", "-o", "second", "dark.tif", "bright.tif"});
    ASSERT_EQ(0, r.exitStatus);
    Image d2;
    ASSERT_TRUE(readTiff8(p("darkAligned_1.tif"), &d2));
    EXPECT_TRUE(d2.px == d.px);
}

TEST_F(RunAlignTest, PerspectiveModelOnTheHalvedBracket) {
    halvedPair();
    Image first;
    for (int k = 0; k < 2; ++k) {
        ProgramResult r = run({"-a2s", "-mp", "1", "-3", "dark.tif", "bright.tif"});
        ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
        Image d, b;
        ASSERT_TRUE(readTiff8(p(k == 0 ? "darkAligned.tif" : "darkAligned_1.tif"), &d));
        ASSERT_TRUE(readTiff8(p(k == 0 ? "brightAligned.tif" : "brightAligned_1.tif"), &b));
        EXPECT_NEAR(d.w, 790, 1);
        EXPECT_NEAR(d.h, 595, 1);
        EXPECT_GE(halvedMatch(d, b), 0.995);
        if (k == 0)
            first = d;
        else
            EXPECT_TRUE(d.px == first.px) << "one worker: the same bytes";
    }
    ProgramResult r = run({"-a2s", "-mp", "4", "-3", "dark.tif", "bright.tif"});
    ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
    Image d, b;
    ASSERT_TRUE(readTiff8(p("darkAligned_2.tif"), &d));
    ASSERT_TRUE(readTiff8(p("brightAligned_2.tif"), &b));
    EXPECT_GE(halvedMatch(d, b), 0.995);
}

TEST_F(RunAlignTest, ProgressTextsAndQuietCode) {
    halvedPair();
    // The translation alignment moves its percentage too.
    for (const char *mode : {"-a3", "-a1"}) {
        SCOPED_TRACE(mode);
        ProgramResult r = run({mode, "-3", "dark.tif", "bright.tif"});
        ASSERT_EQ(0, r.exitStatus) << r.err;
        const std::string start = "Aligning...  0%";
        ASSERT_EQ(0u, r.out.find(start)) << r.out;
        const size_t end = r.out.find('\n');
        ASSERT_NE(std::string::npos, end);
        // The rest of the line: "\b\b\b\b%3d%%" reports, never decreasing, to 100 %.
        std::string line = r.out.substr(start.size(), end - start.size());
        int last = -1, count = 0;
        while (!line.empty()) {
            ASSERT_EQ(0u, line.find("\b\b\b\b")) << line;
            const int v = std::stoi(line.substr(4, 3));
            ASSERT_EQ('%', line[7]);
            EXPECT_GE(v, last);
            last = v;
            ++count;
            line = line.substr(8);
        }
        EXPECT_GE(count, 2);
        EXPECT_EQ(100, last);
    }

    ProgramResult r = run({"-z", "-a3", "-3", "dark.tif", "bright.tif"});
    ASSERT_EQ(0, r.exitStatus) << r.err;
    EXPECT_EQ(0u, r.out.find("1010\n")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find('%')) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("Aligning")) << r.out;
}

TEST_F(RunAlignTest, FailedEstimateStillMerges) {
    // Two flat exposures: no interest points, no estimate; the merge runs
    // on the images as they were.
    std::vector<uint8_t> flat1(200 * 150 * 3, 60), flat2(200 * 150 * 3, 180);
    writeRgb("f1.tif", 200, 150, flat1);
    writeRgb("f2.tif", 200, 150, flat2);
    ProgramResult r = run({"-a2", "-3", "f1.tif", "f2.tif"});
    EXPECT_EQ(0, r.exitStatus) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Merging 2 image files to HDR...")) << r.out;
}

// A flash image is no exposure of the bracket, nor a link of the alignment
// chain, which follows the brightness order: here it lies between the dark
// and the middle exposure in brightness, near the middle one, and beyond the
// search's reach from the dark one, so that a chain through it would
// misplace that one. The bracket keeps its own alignment: its aligned
// exposures and its HDR image are those of the run without the flash image,
// the same pixels, less the columns and rows that the cropping variants also
// take off because the flash image does not reach them (the variants with
// `n` keep the frame). No white is left in the cropped flash image; where it
// and the middle exposure reach, it is the middle exposure's scene at 80 %,
// and its aligned copy is saved beside the others.
TEST_F(RunAlignTest, TheBracketAlignsAsWithoutAFlashImageAndTheFlashImageToIt) {
    // Frames of a larger scene, its content moved by (dx, dy) in each.
    const int w = 400, h = 300, margin = 20;
    const auto scene = vztest::texturedScene(w + 2 * margin, h + 2 * margin, 23);
    auto frame = [&](int dx, int dy) {
        std::vector<uint8_t> f(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                f[static_cast<size_t>(y) * w + x] =
                        scene[static_cast<size_t>(y + margin - dy) * (w + 2 * margin) + (x + margin - dx)];
        return f;
    };
    writeRgb("d.tif", w, h, vztest::exposeScene(frame(-9, -7), 3, 8, 0.3f));
    writeRgb("m.tif", w, h, vztest::exposeScene(frame(0, 0), 3, 8, 1.0f));
    writeRgb("b.tif", w, h, vztest::exposeScene(frame(5, -3), 3, 8, 2.2f));
    auto flash = vztest::exposeScene(frame(12, 9), 3, 8, 1.0f);
    for (uint8_t &v : flash) v = static_cast<uint8_t>(v * 4 / 5);
    writeRgb("f.tif", w, h, flash);
    // The feature search is held to 20 x 15 pixels, which the flash image
    // is from the middle exposure but the dark one is not from it.
    const struct {
        const char *mode, *reach;
        bool crops;
    } modes[] = {{"-a1s", "15", true}, {"-a1ns", "15", false}, {"-a2s", "5", true}, {"-a3s", "5", true}};
    // Where every exposure reaches, (9, 7) to (394, 299) of the middle
    // exposure; the flash image reaches only to (387, 290).
    for (const auto &m : modes) {
        SCOPED_TRACE(m.mode);
        const std::string plain = std::string(m.mode + 1) + "/", withFlash = std::string(m.mode + 1) + "flash/";
        std::filesystem::create_directories(p(plain));
        std::filesystem::create_directories(p(withFlash));
        // Exposures a stop apart, so that the merge takes the same spacing
        // from frames of either size.
        ProgramResult r = run({m.mode, "-am", m.reach, "-e", "1", "-3", "-0", "-d", plain, "d.tif", "m.tif", "b.tif"});
        ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
        r = run({m.mode, "-am", m.reach, "-e", "1", "-3", "-0", "-flash", "-d", withFlash, "d.tif", "m.tif", "b.tif",
                 "f.tif"});
        ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
        Image alone[3], beside[3];
        const char *names[] = {"dAligned.tif", "mAligned.tif", "bAligned.tif"};
        for (int k = 0; k < 3; ++k) {
            ASSERT_TRUE(readTiff8(p(plain + names[k]), &alone[k])) << names[k];
            ASSERT_TRUE(readTiff8(p(withFlash + names[k]), &beside[k])) << names[k];
        }
        const int aw = alone[0].w, ah = alone[0].h, bw = beside[0].w, bh = beside[0].h;
        if (m.crops) {
            EXPECT_NEAR(aw, 386, 1);
            EXPECT_NEAR(ah, 293, 1);
            EXPECT_NEAR(bw, aw - 7, 1);
            EXPECT_NEAR(bh, ah - 9, 1);
        } else {
            EXPECT_EQ(aw, w);
            EXPECT_EQ(ah, h);
            EXPECT_EQ(bw, w);
            EXPECT_EQ(bh, h);
        }
        // The same part of each exposure's frame alone, sample for sample:
        // the flash image takes the right and bottom edges off.
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(names[k]);
            ASSERT_LE(bw, aw);
            ASSERT_LE(bh, ah);
            for (int y = 0; y < bh; ++y)
                ASSERT_EQ(0, std::memcmp(&beside[k].px[static_cast<size_t>(y) * bw * 3],
                                         &alone[k].px[static_cast<size_t>(y) * aw * 3], static_cast<size_t>(bw) * 3))
                        << "row " << y;
        }
        // The HDR image likewise: the merge of the same pixels.
        auto hdrIn = [&](const std::string &folder) {
            std::string found;
            for (const auto &e : std::filesystem::directory_iterator(p(folder)))
                if (e.path().extension() == ".hdr") found = e.path().string();
            return found;
        };
        int hw = 0, hh = 0, fw = 0, fh = 0;
        std::vector<uint8_t> hdrAlone, hdrBeside;
        ASSERT_TRUE(vztest::loadHdrFile(hdrIn(plain), hw, hh, hdrAlone));
        ASSERT_TRUE(vztest::loadHdrFile(hdrIn(withFlash), fw, fh, hdrBeside));
        ASSERT_EQ(hw, aw);
        ASSERT_EQ(fw, bw);
        ASSERT_EQ(fh, bh);
        for (int y = 0; y < fh; ++y)
            for (int plane = 0; plane < 4; ++plane)
                ASSERT_EQ(0, std::memcmp(&hdrBeside[(static_cast<size_t>(y) * 4 + plane) * fw],
                                         &hdrAlone[(static_cast<size_t>(y) * 4 + plane) * hw], static_cast<size_t>(fw)))
                        << "HDR row " << y << ", plane " << plane;
        Image f;
        ASSERT_TRUE(readTiff8(p(withFlash + "fAligned.tif"), &f));
        ASSERT_EQ(bw, f.w);
        ASSERT_EQ(bh, f.h);
        const Image &mid = beside[1];
        // Where the flash image and the middle exposure reach (neither is
        // white), the flash image is the middle exposure at 80 %, within a
        // level or two of the resampling.
        size_t covered = 0, good = 0, white = 0;
        for (size_t i = 0; i < f.px.size(); i += 3) {
            if (f.px[i] == 255 && f.px[i + 1] == 255 && f.px[i + 2] == 255) {
                ++white;
                continue;
            }
            if (mid.px[i] == 255 && mid.px[i + 1] == 255 && mid.px[i + 2] == 255) continue;
            ++covered;
            for (int s = 0; s < 3; ++s) {
                const int d = f.px[i + s] - mid.px[i + s] * 4 / 5;
                good += d >= -2 && d <= 2;
            }
        }
        EXPECT_TRUE(!m.crops || white == 0) << white << " white pixels";
        EXPECT_GE(covered, f.px.size() / 3 * 17 / 20);
        EXPECT_GE(static_cast<double>(good) / (3.0 * covered), 0.99);
    }
}

TEST_F(RunAlignTest, EachSavedAlignedExposureKeepsItsOwnCameraData) {
    // The real camera bracket, 1/640, 1/160 and 1/40 s, one second apart:
    // an aligned exposure that tells another one's shutter time cannot be
    // merged again, here or elsewhere.
    VZ_REQUIRE_SHARED_TESTDATA();
    if (!vztest::haveExiftool()) GTEST_SKIP() << "no exiftool";
    const std::string src = vztest::sharedTestData() + "/brackets/cr2-tower-3/";
    ProgramResult r = run({"-a1s", "-0", src + "tower_1.jpg", src + "tower_2.jpg", src + "tower_3.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
    const struct {
        const char *name, *time, *taken;
    } expected[] = {{"tower_1Aligned.jpg", "1/640", "2009:07:21 13:03:20"},
                    {"tower_2Aligned.jpg", "1/160", "2009:07:21 13:03:21"},
                    {"tower_3Aligned.jpg", "1/40", "2009:07:21 13:03:22"}};
    for (const auto &e : expected) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.time, vztest::exiftoolTag(p(e.name), "ExposureTime"));
        EXPECT_EQ(e.time, vztest::exiftoolTag(p(e.name), "XMP-exif:ExposureTime"));
        EXPECT_EQ(e.taken, vztest::exiftoolTag(p(e.name), "DateTimeOriginal"));
        EXPECT_EQ("Canon EOS 30D", vztest::exiftoolTag(p(e.name), "Model"));
    }
}
