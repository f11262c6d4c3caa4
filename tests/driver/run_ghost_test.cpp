// Ghost removal in whole runs of the executable: automatic detection with
// its reference exposure, the user's mask file and its refusals, on a
// bracket where an object shows in one exposure only; and what the fusions
// make of an object that moved between the shots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bracket_fixture.h"
#include "driver/run_state.h"
#include "ghost_bracket.h"
#include "hdrmerge/ghost_detect.h"
#include "imageio/radiance.h"
#include "merge_fixture.h"
#include "raw_fixture.h"
#include "result_checks.h"
#include "run_program.h"
#include "scratch_dir.h"
#include "test_support.h"

namespace {

std::string exe() {
    return vztest::mainProgram();
}

using vztest::ProgramResult;

constexpr int W = 96, H = 64;
// The object: a dark blue box that only the brightest exposure sees.
constexpr int OX = 30, OY = 16, OW = 28, OH = 24;

bool writeTiff(const std::string &path, const unsigned char *px) {
    return vztest::writeTiffPixels(path, W, H, 3, 8, px);
}

// prefix1.tif .. prefix3.tif at 1/400, 1/200 and 1/100 s; the object in the
// third one when withObject.
bool writeBracket(const std::string &dir, const std::string &prefix, bool withObject) {
    const vztest::GhostBracket b =
            vztest::makeGhostBracket(W, H, {1.0f, 2.0f, 4.0f}, withObject ? 2 : -1, OX, OY, OW, OH);
    const char *times[] = {"1/400", "1/200", "1/100"};
    for (int k = 0; k < 3; ++k) {
        const std::string path = dir + "/" + prefix + std::to_string(k + 1) + ".tif";
        if (!writeTiff(path, b.pixels.data() + static_cast<size_t>(k) * W * H * 3)) return false;
        if (!vztest::addExposureExif(path, times[k])) return false;
    }
    return true;
}

// Linear red channel of a Radiance file, one float per pixel (channel 2:
// blue).
std::vector<float> redOf(const std::string &path, int channel = 0) {
    int ii[72] = {};
    float prim[12] = {};
    if (rgbe_dim(path.c_str(), prim, ii) < 0 || ii[0] != W || ii[1] != H) return {};
    std::vector<unsigned char> px(static_cast<size_t>(W) * H * 4);
    if (bm_io_read_rgbe(W, H, path.c_str(), px.data()) != H) return {};
    std::vector<float> red(static_cast<size_t>(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const unsigned char *row = px.data() + static_cast<size_t>(y) * W * 4;
            const int e = row[3 * W + x];
            red[static_cast<size_t>(y) * W + x] = e == 0 ? 0.0f : row[channel * W + x] * std::ldexp(1.0f, e - 136);
        }
    return red;
}

// Mean |ln(a / b)| over the pixels of a box (inner margin m).
double logDistance(const std::vector<float> &a, const std::vector<float> &b, int x0, int y0, int w, int h, int m = 3) {
    double sum = 0;
    int n = 0;
    for (int y = y0 + m; y < y0 + h - m; ++y)
        for (int x = x0 + m; x < x0 + w - m; ++x) {
            const size_t i = static_cast<size_t>(y) * W + x;
            sum += std::fabs(std::log((a[i] + 1e-6) / (b[i] + 1e-6)));
            ++n;
        }
    return n ? sum / n : 0;
}

class RunGhost : public ::testing::Test {
protected:
    vztest::ScratchDir dir;
    std::string p(const std::string &name) const { return dir.file(name); }
    ProgramResult run(std::vector<std::string> args, bool ghostSources = true) {
        const std::string pre = ghostSources ? "g" : "c";
        for (int k = 1; k <= 3; ++k) args.push_back(pre + std::to_string(k) + ".tif");
        return vztest::runProgram(exe(), args, dir.path());
    }
    void SetUp() override {
        ASSERT_TRUE(writeBracket(dir.path(), "c", false));
        ASSERT_TRUE(writeBracket(dir.path(), "g", true));
        ASSERT_EQ(0, run({"-3", "-o", "clean"}, false).exitStatus);
        ASSERT_EQ(0, run({"-3", "-o", "plain"}).exitStatus);
        clean = redOf(p("clean.hdr"));
        plain = redOf(p("plain.hdr"));
        ASSERT_FALSE(clean.empty());
        ASSERT_FALSE(plain.empty());
        // Without ghost removal the object leaves its trace in the merge.
        ASSERT_GT(logDistance(plain, clean, OX, OY, OW, OH), 0.12);
    }
    std::vector<float> clean, plain;
};

// A user mask file: count indices, then count planes of one bit per pixel.
std::string maskFile(const std::vector<int> &sources, int w, int h, int x0, int y0, int bw, int bh) {
    std::string s;
    for (int v : sources) s.append(reinterpret_cast<const char *>(&v), 4);
    const size_t planeBytes = (static_cast<size_t>(w) * h + 7) / 8;
    for (size_t m = 0; m < sources.size(); ++m) {
        std::string plane(planeBytes, '\0');
        for (int y = y0; y < y0 + bh; ++y)
            for (int x = x0; x < x0 + bw; ++x) {
                const size_t i = static_cast<size_t>(y) * w + x;
                plane[i / 8] = static_cast<char>(plane[i / 8] | (128 >> (i % 8)));
            }
        s += plane;
    }
    return s;
}

}  // namespace

TEST(GhostRules, ReferenceThresholdAndPyramid) {
    // Relative EVs -2, 0, 2: -go 0 takes the middle, 1 the middle (strictly
    // nearer than 2? no: equal distance keeps the brighter), 5 the last.
    const std::vector<float> rel = {-2.0f, 0.0f, 2.0f};
    EXPECT_EQ(1, ghostReferencePosition(rel, 0.0f));
    EXPECT_EQ(2, ghostReferencePosition(rel, 1.0f));
    EXPECT_EQ(1, ghostReferencePosition(rel, 0.9f));
    EXPECT_EQ(2, ghostReferencePosition(rel, 5.0f));
    EXPECT_EQ(0, ghostReferencePosition(rel, -3.0f));
    EXPECT_EQ(0, ghostReferencePosition(rel, -1.5f));
    EXPECT_EQ(70, ghost_threshold_from_strength(50));
    EXPECT_EQ(100, ghost_threshold_from_strength(25));
    EXPECT_EQ(136, ghost_threshold_from_strength(10));
    // 4 x 2: 8 + 2 + 1 (two halvings).
    EXPECT_EQ(11, deghostPyramidLength(4, 2));
    EXPECT_EQ(-1, deghostPyramidLength(0, 5));
}

TEST(GhostRules, MaskSourceCarriesTheLightTheMergeSawInIt) {
    // The ghost-free merge reads an 8-bit sample v of a mask's source as the
    // light (v / 256)^2.2. That light must be the one the merge took from
    // the same sample, or the masked area is brighter or darker than the
    // rest: with a given (raw) response, the light of the response.
    std::vector<float> linear(65536);
    for (size_t v = 0; v < linear.size(); ++v) linear[v] = static_cast<float>(v) / 65536.0f;
    const std::vector<uint16_t> s16 = {0x0400, 0x2000, 0x8000, 0xC000, 0xFFFF};
    const std::vector<unsigned char> s8 = {0, 17, 128, 255};
    struct Case {
        const char *name;
        int bits;
        const float *response;
        const void *samples;
        size_t count;
    };
    const Case cases[] = {
            {"8-bit as it is", 8, nullptr, s8.data(), s8.size()},
            {"16-bit gamma sources, high bytes", 16, nullptr, s16.data(), s16.size()},
            {"16-bit with a linear response", 16, linear.data(), s16.data(), s16.size()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> out(c.count, 0xAB);
        ghostSourceSamples(c.bits, c.response, c.samples, out.data(), c.count);
        for (size_t i = 0; i < c.count; ++i) {
            if (c.bits == 8) {
                EXPECT_EQ(out[i], s8[i]);
                continue;
            }
            if (!c.response) {
                EXPECT_EQ(out[i], s16[i] >> 8);
                continue;
            }
            const double light = c.response[s16[i]];
            const double read = std::pow(out[i] / 256.0, 2.2);
            // Within one 8-bit step of the gamma code (the top clipped at 255).
            const double step = std::pow((std::min(out[i] + 1, 256)) / 256.0, 2.2) - read;
            EXPECT_NEAR(read, std::min(light, std::pow(255.0 / 256.0, 2.2)), step) << "sample " << s16[i];
        }
    }
}

TEST_F(RunGhost, DetectedObjectIsReplacedByTheReference) {
    ProgramResult r = run({"-3", "-g", "50", "-o", "ghost"});
    ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
    EXPECT_EQ("", r.err);
    std::vector<float> ghost = redOf(p("ghost.hdr"));
    ASSERT_FALSE(ghost.empty());
    // Inside the moved region the merge now holds the middle exposure's
    // view, which has no object.
    EXPECT_LT(logDistance(ghost, clean, OX, OY, OW, OH), 0.08);
    // Away from it the merged image stays as it was (within the blend's
    // 15-bit steps).
    EXPECT_LT(logDistance(ghost, plain, 70, 44, 24, 18, 0), 0.06);

    // The brightest exposure as reference: its object now fills the region.
    r = run({"-3", "-g", "50", "-go", "2", "-o", "bright"});
    ASSERT_EQ(0, r.exitStatus) << r.err;
    std::vector<float> bright = redOf(p("bright.hdr"));
    ASSERT_FALSE(bright.empty());
    // The object is blue: the bluer the region, the more of it shows.
    auto blueness = [&](const char *f) {
        const std::string path = p(std::string(f) + ".hdr");
        return logDistance(redOf(path, 2), redOf(path), OX, OY, OW, OH);
    };
    EXPECT_LT(blueness("ghost"), blueness("plain"));
    EXPECT_GT(blueness("bright"), blueness("plain"));
    EXPECT_GT(logDistance(bright, ghost, OX, OY, OW, OH), 0.12);

    // Every worker count gives the same file.
    r = run({"-3", "-g", "50", "-mp", "1", "-o", "one"});
    ASSERT_EQ(0, r.exitStatus);
    r = run({"-3", "-g", "50", "-mp", "8", "-o", "eight"});
    ASSERT_EQ(0, r.exitStatus);
    EXPECT_EQ(vztest::readFileBytes(p("one.hdr")), vztest::readFileBytes(p("eight.hdr")));
}

TEST_F(RunGhost, UserMaskFile) {
    // The object's box painted, to be filled from the darkest exposure.
    ASSERT_TRUE(vztest::writeFileText(p("box.msk"), maskFile({0}, W, H, OX - 2, OY - 2, OW + 4, OH + 4)));
    ProgramResult r = run({"-3", "-gm", "-gmf", "box.msk", "-gmn", "1", "-o", "user"});
    ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
    EXPECT_EQ("", r.err);
    std::vector<float> user = redOf(p("user.hdr"));
    ASSERT_FALSE(user.empty());
    EXPECT_LT(logDistance(user, clean, OX, OY, OW, OH), 0.1);

    // A preview-sized mask (half the size) is enlarged to the image.
    ASSERT_TRUE(vztest::writeFileText(p("half.msk"),
                                      maskFile({0}, W / 2, H / 2, (OX - 2) / 2, (OY - 2) / 2, OW / 2 + 3, OH / 2 + 3)));
    r = run({"-3", "-gm", "-gmf", "half.msk", "-gmn", "1", "-gmw", "48", "-gmh", "32", "-o", "half"});
    ASSERT_EQ(0, r.exitStatus) << r.err;
    EXPECT_LT(logDistance(redOf(p("half.hdr")), clean, OX, OY, OW, OH), 0.1);

    // Masks that cannot be used: a message, and the plain merge.
    ASSERT_TRUE(vztest::writeFileText(p("short.msk"), std::string(6, '\0')));
    struct Refusal {
        std::vector<std::string> args;
        const char *message;
    };
    const std::vector<Refusal> refusals = {
            {{"-gmf", "box.msk", "-gmn", "4"},
             "Cannot use ghost mask: it contains 4 images but there are only 3 source files.  Deghosting will not be "
             "done.\n"},
            {{"-gmf", "short.msk", "-gmn", "1"}, "Error loading ghost mask file.  Deghosting will not be done\n"},
            {{"-gmf", "missing.msk", "-gmn", "1"}, "Error loading ghost mask file.  Deghosting will not be done\n"},
            {{"-gmf", "box.msk", "-gmn", "1", "-gmw", "192", "-gmh", "32"},
             "Warning: Ignoring ghost mask as it is a different aspect ratio from the source images\n"},
    };
    int k = 0;
    for (const Refusal &f : refusals) {
        SCOPED_TRACE(f.message);
        const std::string name = "refused" + std::to_string(k++);
        std::vector<std::string> args = {"-3", "-gm"};
        args.insert(args.end(), f.args.begin(), f.args.end());
        args.insert(args.end(), {"-o", name});
        r = run(args);
        EXPECT_EQ(0, r.exitStatus);
        EXPECT_EQ(f.message, r.err);
        EXPECT_EQ(vztest::readFileBytes(p("plain.hdr")), vztest::readFileBytes(p(name + ".hdr")));
    }
    // In quiet mode too, with the flash image left out of the count.
    r = run({"-z", "-3", "-gm", "-gmf", "box.msk", "-gmn", "3", "-flash", "-o", "flash"});
    EXPECT_EQ(0, r.exitStatus);
    EXPECT_EQ(
            "Cannot use ghost mask: it contains 3 images but there are only 2  non flashsource files.  "
            "Deghosting will not be done.\n",
            r.err);
}

// Camera raw sources are merged through the inverse of their tone table; a
// masked area must keep that light, not read the mask source's samples
// through another response. Nothing moves between the two frames here, so
// the masked merge is the plain one. The scene is dark, so that the
// development brightens it and its tone table is far from a plain gamma.
TEST(RunGhostRaw, MaskedAreaOfARawBracketKeepsItsLight) {
    vztest::ScratchDir dir;
    for (const char *name : {"r1.dng", "r2.dng"})
        ASSERT_TRUE(rawfix::writeDng(dir.file(name), rawfix::sceneLayout(W, H, 0.25)));
    ASSERT_TRUE(vztest::writeFileText(dir.file("box.msk"), maskFile({0}, W, H, OX, OY, OW, OH)));
    ProgramResult r = vztest::runProgram(exe(), {"-3", "-e", "0", "-o", "plain", "r1.dng", "r2.dng"}, dir.path());
    ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
    r = vztest::runProgram(exe(),
                           {"-3", "-e", "0", "-gm", "-gmf", "box.msk", "-gmn", "1", "-o", "masked", "r1.dng", "r2.dng"},
                           dir.path());
    ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
    const std::vector<float> plain = redOf(dir.file("plain.hdr")), masked = redOf(dir.file("masked.hdr"));
    ASSERT_FALSE(plain.empty());
    ASSERT_FALSE(masked.empty());
    EXPECT_LT(logDistance(masked, plain, OX, OY, OW, OH), 0.1);
}

TEST(RunGhostFusion, InteriorKeepsTheReferenceMastAsSolidAsNatural) {
    // A red mast that moved: the middle exposure, the reference, sees it at
    // MX, the other two at 84. Each ghost strength gives the mast's place to
    // the reference; Interior's second pass must not fade it with the
    // darkest exposure's view of the same place.
    constexpr int MW = 128, MH = 96, MX = 40, mastW = 8;
    vztest::ScratchDir dir;
    const vztest::GhostBracket b = vztest::makeMovedMastBracket(MW, MH, {1.0f, 4.0f, 16.0f}, 1, MX, 84, mastW);
    std::vector<std::string> sources;
    const char *times[] = {"1/400", "1/100", "1/25"};
    for (int k = 0; k < 3; ++k) {
        sources.push_back("m" + std::to_string(k + 1) + ".tif");
        const std::string path = dir.file(sources.back());
        ASSERT_TRUE(vztest::writeTiffPixels(path, MW, MH, 3, 8, b.pixels.data() + static_cast<size_t>(k) * MW * MH * 3));
        ASSERT_TRUE(vztest::addExposureExif(path, times[k]));
    }
    int runs = 0;
    auto mastRedness = [&](const std::vector<std::string> &ghost, const char *method) {
        const std::string name = "result" + std::to_string(++runs);
        std::vector<std::string> args = ghost;
        for (const char *a : {"-x", method, "-o", name.c_str()}) args.push_back(a);
        args.insert(args.end(), sources.begin(), sources.end());
        const ProgramResult r = vztest::runProgram(exe(), args, dir.path());
        EXPECT_EQ(0, r.exitStatus) << r.out << r.err;
        int w = 0, h = 0;
        std::vector<uint16_t> rgb16;
        if (!vztest::readTiffRgb16(dir.file(name + ".tif"), w, h, rgb16) || w != MW || h != MH) return -100.0;
        std::vector<unsigned char> rgb(rgb16.size());
        for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<unsigned char>(rgb16[i] >> 8);
        return vztest::boxRedness(rgb.data(), MW, MX + 2, b.objY + 2, mastW - 4, b.objH - 4, 99);
    };
    for (const std::vector<std::string> &ghost :
         std::vector<std::vector<std::string>>{{"-gh"}, {"-gn"}, {"-g", "100"}}) {
        SCOPED_TRACE(ghost[0]);
        const double natural = mastRedness(ghost, "Natural"), interior = mastRedness(ghost, "Interior");
        EXPECT_GT(natural, 40.0);
        EXPECT_GT(interior, natural - 3.0);
    }
}
