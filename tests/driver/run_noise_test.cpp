// Noise reduction of the sources (-no0, -no1, -no2 with -nr) and of the
// merged image (-no9) through whole runs of the executable.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "adjust/adjust.h"
#include "bracket_fixture.h"
#include "driver/run_state.h"
#include "imageio/radiance.h"
#include "jpeg_write_fixture.h"
#include "merge_fixture.h"
#include "noisy_patches.h"
#include "result_checks.h"
#include "run_program.h"
#include "scratch_dir.h"
#include "test_support.h"
#include "tiff_fixture.h"

namespace {

std::string exe() {
    return vztest::mainProgram();
}

vztest::ProgramResult run(const vztest::ScratchDir &dir, const std::vector<std::string> &args,
                          const std::string &ompThreads = std::string()) {
    if (ompThreads.empty()) return vztest::runProgram(exe(), args, dir.path());
    // The OpenMP runtime reads its environment; env sets it for the child.
    std::vector<std::string> all = {"OMP_NUM_THREADS=" + ompThreads, exe()};
    all.insert(all.end(), args.begin(), args.end());
    return vztest::runProgram("/usr/bin/env", all, dir.path());
}

// The one file with the extension that the run made (the sources are
// src1.tif and src2.tif).
std::string resultFile(const vztest::ScratchDir &dir, const std::string &ext) {
    std::string found;
    for (const auto &e : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        if (e.path().extension() == ext && name != "src1.tif" && name != "src2.tif") found = e.path().string();
    }
    return found;
}

std::vector<uint8_t> readTiff8(const std::string &path) {
    int w = 0, h = 0;
    std::vector<uint16_t> rgb;
    if (!vztest::readTiffRgb16(path, w, h, rgb)) return {};
    std::vector<uint8_t> out(rgb.size());
    for (size_t i = 0; i < rgb.size(); ++i) out[i] = static_cast<uint8_t>(rgb[i] / 257);
    return out;
}

// Two frames of one image: the Average then shows the noise reduction
// alone.
void writeTwoFrames(const vztest::ScratchDir &dir, const std::vector<uint8_t> &img, int w, int h) {
    tifffix::TiffLayout layout;
    layout.width = w;
    layout.height = h;
    ASSERT_TRUE(tifffix::writeTiff(dir.file("src1.tif"), layout, img.data()));
    ASSERT_TRUE(tifffix::writeTiff(dir.file("src2.tif"), layout, img.data()));
}

std::vector<unsigned char> readHdr(const std::string &path, int *w, int *h) {
    int ii[72] = {};
    float prim[12] = {};
    if (rgbe_dim(path.c_str(), prim, ii) < 0) return {};
    *w = ii[0];
    *h = ii[1];
    std::vector<unsigned char> px(static_cast<size_t>(ii[0]) * ii[1] * 4);
    if (bm_io_read_rgbe(ii[0], ii[1], path.c_str(), px.data()) != ii[1]) return {};
    return px;
}

}  // namespace

TEST(RunNoise, SourcesChosenByLevel) {
    const struct {
        int level, count, chosen;
    } cases[] = {{0, 5, 2}, {1, 5, 3}, {2, 5, 5}, {0, 1, 0},  {1, 1, 1}, {2, 1, 1},
                 {0, 4, 2}, {1, 4, 2}, {2, 2, 2}, {10, 5, 0}, {-1, 5, 0}};
    for (const auto &c : cases) EXPECT_EQ(sourcesToDenoise(c.level, c.count), c.chosen) << c.level << " " << c.count;
}

TEST(RunNoise, NoisyPatchesThroughTheAverage) {
    const auto src = noisefix::noisyPatches(3.0f, 11);
    vztest::ScratchDir dir;
    writeTwoFrames(dir, src, noisefix::kWidth, noisefix::kHeight);
    const auto r = run(dir, {"-0", "-no2", "-nr", "100", "src1.tif", "src2.tif"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Reducing noise...\n"), std::string::npos) << r.out;
    const auto out = readTiff8(resultFile(dir, ".tif"));
    ASSERT_EQ(out.size(), src.size());
    for (const auto &p : noisefix::kPatches)
        for (int c = 0; c < 3; ++c) {
            const auto before = noisefix::patchStats(src, p, c), after = noisefix::patchStats(out, p, c);
            EXPECT_LE(after.stddev, 0.7 * before.stddev) << p.x << "," << p.y << " channel " << c;
            EXPECT_LE(std::fabs(after.mean - before.mean), 2.0) << p.x << "," << p.y << " channel " << c;
        }
    for (int c = 0; c < 3; ++c) EXPECT_LE(noisefix::edgeWidth(out, c), noisefix::edgeWidth(src, c) + 1.0) << c;

    // Quiet mode: the code instead of the text.
    vztest::ScratchDir quiet;
    writeTwoFrames(quiet, src, noisefix::kWidth, noisefix::kHeight);
    const auto q = run(quiet, {"-z", "-0", "-no2", "src1.tif", "src2.tif"});
    ASSERT_EQ(q.exitStatus, 0) << q.out << q.err;
    EXPECT_EQ(q.out.rfind("1005\n", 0), 0u) << q.out;
    EXPECT_EQ(q.out.find("Reducing"), std::string::npos);
}

// A grey source is denoised as the same picture stored as RGB is: the
// Average of two grey frames is the green of the Average of the colour ones.
TEST(RunNoise, GreySourcesAreDenoisedAsColourOnes) {
    const auto colour = noisefix::noisyPatches(3.0f, 13);
    const size_t pixels = static_cast<size_t>(noisefix::kWidth) * noisefix::kHeight;
    std::vector<uint8_t> grey(pixels), equal(pixels * 3);
    for (size_t i = 0; i < pixels; ++i) grey[i] = equal[3 * i] = equal[3 * i + 1] = equal[3 * i + 2] = colour[3 * i + 1];
    vztest::ScratchDir g, c;
    for (const char *name : {"src1.tif", "src2.tif"}) {
        ASSERT_TRUE(vztest::writeTiffPixels(g.file(name), noisefix::kWidth, noisefix::kHeight, 1, 8, grey.data()));
        ASSERT_TRUE(vztest::writeTiffPixels(c.file(name), noisefix::kWidth, noisefix::kHeight, 3, 8, equal.data()));
    }
    for (const vztest::ScratchDir *dir : {&g, &c}) {
        const auto r = run(*dir, {"-0", "-no2", "-nr", "100", "-o", "avg", "src1.tif", "src2.tif"});
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    }
    const auto colourOut = readTiff8(c.file("avg.tif"));
    ASSERT_EQ(colourOut.size(), pixels * 3);
    std::vector<uint8_t> greyOut;
    {
        TIFF *t = TIFFOpen(g.file("avg.tif").c_str(), "r");
        ASSERT_NE(t, nullptr);
        uint16_t spp = 0;
        TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
        EXPECT_EQ(spp, 1);
        greyOut.resize(pixels);
        for (int y = 0; y < noisefix::kHeight; ++y)
            ASSERT_GE(TIFFReadScanline(t, &greyOut[static_cast<size_t>(y) * noisefix::kWidth], y, 0), 0);
        TIFFClose(t);
    }
    std::vector<uint8_t> green(pixels), greyAsColour(pixels * 3);
    for (size_t i = 0; i < pixels; ++i) {
        green[i] = colourOut[3 * i + 1];
        greyAsColour[3 * i] = greyAsColour[3 * i + 1] = greyAsColour[3 * i + 2] = greyOut[i];
    }
    EXPECT_TRUE(greyOut == green);
    for (const auto &p : noisefix::kPatches)
        EXPECT_LE(noisefix::patchStats(greyAsColour, p, 1).stddev, 0.7 * noisefix::patchStats(equal, p, 1).stddev)
                << p.x << "," << p.y;
}

// The levels choose by the bracket's exposure order, of which a flash image
// is no part, even when its EXIF makes it the darkest: of three exposures
// -no0 treats the darkest and -no1 the two darkest; -no2 treats them all and
// the flash image too. The merge (-3) orders the exposures by their EXIF;
// an alignment that searches nothing (-am 1) saves the sources as the noise
// reduction left them.
TEST(RunNoise, LevelsChooseFromTheBracketAndAllTakesTheFlashImage) {
    if (!vztest::haveExiftool()) GTEST_SKIP() << "no exiftool";
    const struct {
        const char *name, *time;
    } sources[] = {{"d.tif", "1/400"}, {"m.tif", "1/100"}, {"b.tif", "1/25"}, {"f.tif", "1/1600"}};
    std::vector<std::vector<uint8_t>> pixels;
    vztest::ScratchDir dir;
    for (size_t k = 0; k < 4; ++k) {
        pixels.push_back(noisefix::noisyPatches(3.0f, 21 + static_cast<unsigned>(k)));
        ASSERT_TRUE(vztest::writeTiffPixels(dir.file(sources[k].name), noisefix::kWidth, noisefix::kHeight, 3, 8,
                                            pixels.back().data()));
        ASSERT_TRUE(vztest::addExposureExif(dir.file(sources[k].name), sources[k].time));
    }
    const struct {
        const char *level;
        bool denoised[4];  // d, m, b, f
    } cases[] = {{"-no0", {true, false, false, false}},
                 {"-no1", {true, true, false, false}},
                 {"-no2", {true, true, true, true}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.level);
        const std::string out = std::string(c.level + 1) + "/";
        std::filesystem::create_directories(dir.file(out));
        const auto r =
                run(dir, {c.level, "-a1s", "-am", "1", "-3", "-flash", "-d", out, "d.tif", "m.tif", "b.tif", "f.tif"});
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
        for (size_t k = 0; k < 4; ++k) {
            const std::string name = std::string(sources[k].name);
            const auto saved = readTiff8(dir.file(out + name.substr(0, 1) + "Aligned.tif"));
            ASSERT_EQ(saved.size(), pixels[k].size()) << name;
            if (!c.denoised[k]) {
                EXPECT_TRUE(saved == pixels[k]) << name << " is denoised";
                continue;
            }
            const auto p = noisefix::kPatches[0];
            EXPECT_LE(noisefix::patchStats(saved, p, 1).stddev, 0.7 * noisefix::patchStats(pixels[k], p, 1).stddev)
                    << name << " is not denoised";
        }
    }
}

TEST(RunNoise, WorkerCountFixesTheResult) {
    const auto src = noisefix::noisyPatches(4.0f, 12);
    std::vector<std::vector<uint8_t>> results;
    const struct {
        const char *workers, *omp;
    } runs[] = {{"4", ""}, {"4", ""}, {"4", "1"}, {"4", "8"}, {"3", ""}, {"8", ""}, {"1", ""}, {"1", "8"}};
    for (const auto &rn : runs) {
        vztest::ScratchDir dir;
        writeTwoFrames(dir, src, noisefix::kWidth, noisefix::kHeight);
        const auto r = run(dir, {"-mp", rn.workers, "-0", "-no1", "src1.tif", "src2.tif"}, rn.omp);
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
        results.push_back(readTiff8(resultFile(dir, ".tif")));
        ASSERT_EQ(results.back().size(), src.size());
    }
    // The tile size is the same for every count from 2 up, and so is the result.
    for (size_t i = 1; i < 6; ++i) EXPECT_EQ(results[i], results[0]) << "run " << i;
    EXPECT_EQ(results[7], results[6]) << "-mp 1 with 8 OpenMP threads";
    // -no1 of two frames denoises one of them: the Average is quieter.
    EXPECT_LT(noisefix::patchStats(results[0], noisefix::kPatches[0], 1).stddev,
              0.9 * noisefix::patchStats(src, noisefix::kPatches[0], 1).stddev);
}

TEST(RunNoise, MergedImageAndSmallImages) {
    // Two exposures of a noisy scene with a dark square; pixels the merge
    // leaves black stay black through -no9.
    const int w = 96, h = 64;
    std::vector<uint8_t> dark(static_cast<size_t>(w) * h * 3), bright(dark.size());
    std::srand(3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const bool black = x >= 20 && x < 60 && y >= 16 && y < 48;
                const int v = black ? std::rand() % 3 : 20 + x + (std::rand() % 9);
                dark[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<uint8_t>(v);
                bright[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<uint8_t>(std::min(255, 2 * v));
            }
    auto merged = [&](bool denoise, const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int ww, int hh,
                      std::vector<std::string> extra = {}) {
        vztest::ScratchDir dir;
        tifffix::TiffLayout layout;
        layout.width = ww;
        layout.height = hh;
        EXPECT_TRUE(tifffix::writeTiff(dir.file("src1.tif"), layout, a.data()));
        EXPECT_TRUE(tifffix::writeTiff(dir.file("src2.tif"), layout, b.data()));
        std::vector<std::string> args = {"-3", "-e", "1"};
        if (denoise) args.push_back("-no9");
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("src1.tif");
        args.push_back("src2.tif");
        const auto r = run(dir, args);
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        int mw = 0, mh = 0;
        auto px = readHdr(resultFile(dir, ".hdr"), &mw, &mh);
        EXPECT_EQ(mw, ww);
        return std::make_pair(px, r.out);
    };
    const auto plain = merged(false, dark, bright, w, h);
    const auto reduced = merged(true, dark, bright, w, h);
    ASSERT_EQ(plain.first.size(), reduced.first.size());
    EXPECT_NE(reduced.second.find("Reducing noise...\n"), std::string::npos);
    EXPECT_NE(plain.first, reduced.first);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned char *row = plain.first.data() + static_cast<size_t>(y) * w * 4;
            if (row[3 * w + x] != 0) continue;
            const unsigned char *out = reduced.first.data() + static_cast<size_t>(y) * w * 4;
            for (int k = 0; k < 4; ++k) ASSERT_EQ(out[k * w + x], 0) << x << "," << y;
        }

    // Under 32 pixels a side the merged image is left as it is.
    std::vector<uint8_t> smallDark(static_cast<size_t>(24) * 40 * 3), smallBright(smallDark.size());
    for (size_t i = 0; i < smallDark.size(); ++i) {
        smallDark[i] = static_cast<uint8_t>(30 + i % 50);
        smallBright[i] = static_cast<uint8_t>(60 + (i % 50) * 2);
    }
    const auto smallPlain = merged(false, smallDark, smallBright, 24, 40);
    const auto smallReduced = merged(true, smallDark, smallBright, 24, 40, {"-z"});
    EXPECT_EQ(smallPlain.first, smallReduced.first);
    EXPECT_NE(smallReduced.second.find("1005\n"), std::string::npos) << smallReduced.second;
}

TEST(RunNoise, PseudoExposuresOfOneSource) {
    // The stage as the run calls it for a single developed raw source: the
    // copy is brightened, the four exposures made from it, and the bracket
    // image takes the raw developer's tone table.
    RunOptions opts;
    ProcessingMethodList methods;
    RunState st{opts, methods};
    opts.fakeExposures = 1;
    opts.workerCount = 3;
    st.width = 40;
    st.height = 30;
    st.spp = 3;
    st.bits = 16;
    st.bracketCount = st.sourceCount = 1;
    st.imageStride = static_cast<size_t>(40) * 30 * 3 * 2;
    st.bracket = allocZeroed({static_cast<int64_t>(st.imageStride)});
    uint16_t *src = reinterpret_cast<uint16_t *>(st.bracket.get());
    for (int i = 0; i < 40 * 30 * 3; ++i) src[i] = static_cast<uint16_t>((i * 263) % 65536);
    const std::vector<uint16_t> original(src, src + 40 * 30 * 3);
    st.rawToneTable.resize(65536);
    for (int i = 0; i < 65536; ++i) st.rawToneTable[i] = static_cast<uint16_t>(65535 - i);

    ASSERT_EQ(makeSyntheticExposures(st), 0);
    ASSERT_TRUE(st.fakeImages);
    EXPECT_EQ(st.fakeImageCount, 4);

    std::vector<uint16_t> copy(original), expected(4 * original.size());
    enhanceRawConvertedImage(3, 40, 30, 120, 16, copy.data(), 0.0f, 2.2f);
    ASSERT_EQ(createFakeExposures(3, 40, 30, 3, 0, 120, 16, 16, copy.data(), expected.data(), nullptr), 120);
    EXPECT_EQ(0, std::memcmp(st.fakeImages.get(), expected.data(), expected.size() * 2));
    for (size_t i = 0; i < original.size(); ++i) ASSERT_EQ(src[i], 65535 - original[i]) << i;

    // Without -af, or with more than one image, nothing is made.
    RunState other{opts, methods};
    other.bracketCount = 2;
    other.bracket = allocZeroed({16});
    EXPECT_EQ(makeSyntheticExposures(other), 0);
    EXPECT_FALSE(other.fakeImages);
}
