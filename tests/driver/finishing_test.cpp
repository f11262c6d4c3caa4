// The finishing chain: resize box, depth conversion, free names, the -ofdf
// list, quiet codes, rotation, refusals and the metadata copy.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/record_fields.h"
#include "base/run_cleanup.h"
#include "base/run_cleanup_detail.h"
#include "driver/background_copies.h"
#include "driver/finishing.h"
#include "driver/method_list.h"
#include "imageio/imageio.h"
#include "imageio/xmp.h"
#include "jpeg_write_fixture.h"
#include "scratch_dir.h"
#include "test_support.h"

namespace {

std::string readText(const std::string &path) {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A params record for an 8-bit RGB result of w x h saved as `type`.
struct Result {
    int info[16] = {};
    float settings[60] = {};
    float sharpen[3] = {};
    float contrast[4] = {};
    std::vector<unsigned char> pixels;
    SaveImageParams p{};
    Result(int w, int h, int type, int bits = 8) {
        info[save_info::width] = w;
        info[save_info::height] = h;
        info[save_info::samples] = 3;
        info[save_info::bits] = bits;
        info[save_info::xResolution] = info[save_info::yResolution] = 300;
        pixels.resize(static_cast<size_t>(w) * h * 3 * (bits / 8));
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7);
        p.type = type;
        p.jpegQual = 100;
        p.saveInfos = info;
        p.tmParams = settings;
        p.sharpenParams = sharpen;
        p.contrastParams = contrast;
        p.bpsSrc = bits;
        p.watermarkX = p.watermarkY = p.watermarkOpacity = -1;
        p.nbThreads = 1;
    }
};

int save(Result &r, const std::string &base, const char *meta = nullptr, const char *list = nullptr, int verbose = 1) {
    return finishAndSaveResultImage(verbose, base.c_str(), meta, list, r.p, r.pixels.data());
}

}  // namespace

TEST(ResizeBox, FitsWithoutEnlargingOrVanishing) {
    struct Case {
        int w, h, L, S, keep, ow, oh;
    } cases[] = {
            {4000, 3000, 1000, 800, 0, 1000, 800},
            {4000, 3000, 1000, 800, 1, 1000, 750},
            {4000, 3000, 5000, 4000, 0, 4000, 3000},
            {3000, 4000, 1000, 800, 0, 800, 1000},
            {3000, 4000, 1000, 800, 1, 750, 1000},
            {4000, 3000, 1000, 100, 1, 1000, 750},  // keep-ratio ignores the shorter limit
            {100000, 2, 100, 100, 1, 100, 1},       // a thin strip keeps one row
            {500, 400, 1000, 300, 0, 500, 300},     // never wider than it was
            {500, 500, 400, 300, 1, 400, 400},      // square
    };
    for (const Case &c : cases) {
        int w, h;
        calcResizedImageDimensions(c.w, c.h, c.L, c.S, c.keep, &w, &h);
        EXPECT_EQ(w, c.ow) << c.w << "x" << c.h << " in " << c.L << "," << c.S << " keep " << c.keep;
        EXPECT_EQ(h, c.oh) << c.w << "x" << c.h << " in " << c.L << "," << c.S << " keep " << c.keep;
    }
}

TEST(ConvertBps, BothDirectionsAndRefusal) {
    const uint8_t in8[] = {0, 1, 255, 9, 9};
    uint16_t out16[6] = {};
    EXPECT_EQ(convertBps(1, 2, 2, 8, 16, 3, 3, in8, out16), 2);
    EXPECT_EQ(out16[0], 0);
    EXPECT_EQ(out16[1], 256);
    EXPECT_EQ(out16[3], 2304);  // second row starts at sample 3
    const uint16_t in16[] = {0x1234, 0xff00};
    uint8_t out8[2] = {};
    convertBps(2, 1, 1, 16, 8, 2, 2, in16, out8);
    EXPECT_EQ(out8[0], 0x12);
    EXPECT_EQ(out8[1], 0xff);
    uint8_t untouched[4] = {5, 5, 5, 5};
    EXPECT_EQ(convertBps(1, 1, 3, 8, 8, 3, 3, in8, untouched), -1);
    EXPECT_EQ(untouched[0], 5);
}

TEST(FinishAndSave, FreeNamesAndListFile) {
    vztest::ScratchDir dir;
    const std::string base = dir.file("result");
    const std::string list = dir.file("list.txt");
    vztest::writeFileText(list, "10 10 10 10\n");
    vztest::writeFileText(base + ".tif", "taken");
    Result r(6, 4, 1);
    EXPECT_GT(save(r, base, nullptr, list.c_str()), 0);
    EXPECT_TRUE(vztest::fileExists(base + "_1.tif"));
    EXPECT_GT(save(r, base, nullptr, list.c_str()), 0);
    EXPECT_TRUE(vztest::fileExists(base + "_2.tif"));
    EXPECT_EQ(readText(list), "10 10 10 10\n" + base + "_1.tif\n" + base + "_2.tif\n");

    // A DNG result is refused and lists nothing.
    Result d(6, 4, 3);
    testing::internal::CaptureStdout();
    EXPECT_EQ(save(d, base, nullptr, list.c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "VizivivazeZE doesn't support saving as DNG on a Linux OS.\n");
    EXPECT_EQ(readText(list), "10 10 10 10\n" + base + "_1.tif\n" + base + "_2.tif\n");
}

TEST(FinishAndSave, QuietModePrintsOnlyTheDoneCode) {
    vztest::ScratchDir dir;
    Result r(8, 8, 2);
    testing::internal::CaptureStdout();
    EXPECT_GT(save(r, dir.file("q"), nullptr, nullptr, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "5000\n");
    vztest::DecodedJpeg j;
    ASSERT_TRUE(vztest::decodeJpeg(dir.file("q.jpg"), &j));
    EXPECT_EQ(j.width, 8);
    EXPECT_EQ(j.height, 8);

    testing::internal::CaptureStdout();
    save(r, dir.file("v"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Saved output file " + dir.file("v.jpg") + "\n");
}

TEST(FinishAndSave, TurnsByFlipCodeAndShrinksIntoTheBox) {
    vztest::ScratchDir dir;
    Result r(4, 2, 2);
    r.info[save_info::flip] = 6;
    ASSERT_GT(save(r, dir.file("turned")), 0);
    vztest::DecodedJpeg j;
    ASSERT_TRUE(vztest::decodeJpeg(dir.file("turned.jpg"), &j));
    EXPECT_EQ(j.width, 2);
    EXPECT_EQ(j.height, 4);
    // The caller's description is left as it was.
    EXPECT_EQ(r.info[save_info::width], 4);

    Result big(400, 300, 2);
    big.p.resizeLong = 100;
    big.p.resizeShort = 100;
    big.p.resizeKeepRatio = 1;
    ASSERT_GT(save(big, dir.file("small")), 0);
    ASSERT_TRUE(vztest::decodeJpeg(dir.file("small.jpg"), &j));
    EXPECT_EQ(j.width, 100);
    EXPECT_EQ(j.height, 75);
}

TEST(FinishAndSave, SixteenBitResultsAsTiff) {
    vztest::ScratchDir dir;
    Result r(5, 3, 1, 16);
    ASSERT_GT(save(r, dir.file("deep")), 0);
    std::vector<unsigned char> f = vztest::readFileBytes(dir.file("deep.tif"));
    ASSERT_GT(f.size(), 5u * 3 * 6);

    // 16-bit pixels written as 8-bit high bytes.
    Result h(5, 3, 2, 16);
    h.info[save_info::bits] = 8;
    h.p.output16Bits = 1;
    ASSERT_GT(save(h, dir.file("high")), 0);
    vztest::DecodedJpeg j;
    ASSERT_TRUE(vztest::decodeJpeg(dir.file("high.jpg"), &j));
    EXPECT_EQ(j.width, 5);
}

TEST(FinishAndSave, RefusalsLeaveNoFile) {
    vztest::ScratchDir dir;
    const std::string list = dir.file("list.txt");
    // A keyword that one IPTC dataset cannot carry.
    std::string kw(40000, 'k');
    Result r(4, 4, 2);
    r.p.iptcKeyword = kw.c_str();
    EXPECT_EQ(save(r, dir.file("kw"), nullptr, list.c_str()), -100);
    EXPECT_FALSE(vztest::fileExists(dir.file("kw.jpg")));

    // A watermark file that does not exist.
    Result w(4, 4, 2);
    const std::string wm = dir.file("none.wm");
    w.p.watermarkFile = wm.c_str();
    testing::internal::CaptureStdout();
    EXPECT_LT(save(w, dir.file("wm"), nullptr, list.c_str()), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("----Applying watermark " + wm + ": ret=-1\n"), std::string::npos);
    EXPECT_NE(out.find("Error applying custom watermark file " + wm + ": No such file or directory\n"),
              std::string::npos);
    EXPECT_FALSE(vztest::fileExists(dir.file("wm.jpg")));
    EXPECT_FALSE(vztest::fileExists(list));

    // DNG is refused; probing the free name leaves no stale error number,
    // so the caller's report gives the code, not "No such file or directory".
    Result d(4, 4, 3);
    testing::internal::CaptureStdout();
    clearSystemError();
    EXPECT_EQ(save(d, dir.file("dng"), nullptr, list.c_str()), -1);
    EXPECT_EQ(0, errno);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "VizivivazeZE doesn't support saving as DNG on a Linux OS.\n");
    EXPECT_FALSE(vztest::fileExists(list));

    // A folder that does not exist: the writer fails, nothing is listed,
    // and the failure report can name the file.
    Result f(4, 4, 2);
    clearSystemError();
    EXPECT_LT(save(f, dir.file("missing/out"), nullptr, list.c_str()), 0);
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(dir.file("missing/out.jpg"), lastResultPath());
    EXPECT_FALSE(vztest::fileExists(list));
}

// The result is written under a temporary name and takes its own only when
// complete: nothing else stays in the folder, and a file of the name that
// was there before is never touched.
TEST(FinishAndSave, OnlyWholeFilesUnderResultNames) {
    vztest::ScratchDir dir;
    ASSERT_TRUE(vztest::writeFileText(dir.file("r.jpg"), "earlier"));
    Result r(8, 6, 2);
    testing::internal::CaptureStdout();
    EXPECT_GT(save(r, dir.file("r")), 0);
    EXPECT_EQ("Saved output file " + dir.file("r_1.jpg") + "\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ((std::vector<std::string>{"r.jpg", "r_1.jpg"}), vztest::namesIn(dir.path()));
    const std::vector<unsigned char> earlier = vztest::readFileBytes(dir.file("r.jpg"));
    EXPECT_EQ("earlier", std::string(earlier.begin(), earlier.end()));
    EXPECT_TRUE(run_cleanup::registeredFiles().empty());
}

TEST(FinishAndSave, ReportErrorFormats) {
    testing::internal::CaptureStdout();
    errno = 0;
    reportError(-4, "Error saving %s", "x");
    errno = ENOENT;
    reportError(-7, "Error saving %s", "y");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Insufficient memory to save image\nError saving x: -4\nError saving y: No such file or directory\n");
}

// A failed save gets the memory line for a lack of memory only: a file of
// another kind given as the watermark ends the chain with -4 as well, and
// is named as what it is; the next failure is judged afresh.
// A failed save is reported with what failed in words, never a bare code,
// and with the memory line only when memory ran out: a watermark file that
// is not one ends with -4 too, and a DNG result with -1.
TEST(FinishAndSave, FailedSaveSaysWhatFailed) {
    vztest::ScratchDir dir;
    const std::string png = dir.file("wm.png");
    // How a PNG file begins: signature, then the header chunk of a 2 x 2 image.
    const std::string start = std::string("\x89PNG\r\n\x1a\n") + std::string("\0\0\0\x0dIHDR", 8) +
                              std::string("\0\0\0\x02\0\0\0\x02\x08\0\0\0\0", 13);
    ASSERT_TRUE(vztest::writeFileText(png, start));
    const std::string longKeyword(IPTC_DATASET_MAX + 1, 'k');
    const struct Case {
        const char *name;
        int type;
        const char *watermark, *keyword;
        int code;  // what the save returns; 0: it succeeds, then this code is reported
        int reported;
        std::string said;  // @: the result's name
    } cases[] = {
            {"watermark", 2, png.c_str(), nullptr, -4, -4,
             "----Applying watermark " + png + ": ret=-4\nError applying custom watermark file " + png +
                     ": it is not a watermark file (its header gives no mask size above 0)\n"
                     "Error saving image @: it is not a watermark file\n"},
            {"dng", 3, nullptr, nullptr, -1, -1,
             "VizivivazeZE doesn't support saving as DNG on a Linux OS.\n"
             "Error saving image @: DNG output is not supported on Linux\n"},
            {"keyword", 2, nullptr, longKeyword.c_str(), -100, -100,
             "Error saving image @: the keyword is longer than an IPTC dataset takes\n"},
            {"memory", 1, nullptr, nullptr, 0, -4,
             "Saved output file @\nInsufficient memory to save image\nError saving image @: not enough memory\n"},
            {"other", 1, nullptr, nullptr, 0, -7, "Saved output file @\nError saving image @: error -7\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Result r(4, 4, c.type);
        r.p.watermarkFile = c.watermark;
        r.p.iptcKeyword = c.keyword;
        testing::internal::CaptureStdout();
        clearSystemError();
        const int status = save(r, dir.file(c.name));
        reportFailedSave(c.reported, "Error saving image");
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.code, status > 0 ? 0 : status);
        std::string want = c.said;
        for (size_t at; (at = want.find('@')) != std::string::npos;)
            want.replace(at, 1, dir.file(c.name) + (c.type == 3 ? ".dng" : c.type == 1 ? ".tif" : ".jpg"));
        EXPECT_EQ(want, out);
    }
}

TEST(FinishAndSave, MetadataCopyAndMissingTool) {
    VZ_REQUIRE_SHARED_TESTDATA();
    if (!vztest::haveExiftool()) GTEST_SKIP() << "no exiftool";
    const std::string src = vztest::sharedTestData() + "/jpeg-meta/camera/IMG_1054.JPG";
    ASSERT_TRUE(vztest::fileExists(src)) << src;
    vztest::ScratchDir dir;
    Result r(8, 8, 2);
    ASSERT_GT(save(r, dir.file("meta"), src.c_str()), 0);
    EXPECT_EQ(vztest::exiftoolTag(dir.file("meta.jpg"), "Model"), "Canon PowerShot SX530 HS");

    // A result whose name begins with "-" still gets its metadata.
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    const int dash = save(r, "-dash", src.c_str());
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_GT(dash, 0);
    EXPECT_EQ(vztest::exiftoolTag(dir.file("-dash.jpg"), "Model"), "Canon PowerShot SX530 HS");

    // A missing tool leaves the result as written and the save succeeds.
    const char *keep = finishing_detail::metadataToolPath;
    finishing_detail::metadataToolPath = "/nonexistent/exiftool";
    testing::internal::CaptureStdout();
    const int res = save(r, dir.file("notool"), src.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    finishing_detail::metadataToolPath = keep;
    EXPECT_GT(res, 0);
    EXPECT_TRUE(vztest::fileExists(dir.file("notool.jpg")));
    EXPECT_NE(out.find("Warning: could not copy the metadata"), std::string::npos);
    // PSD, Radiance and OpenEXR sources give no copy at all.
    testing::internal::CaptureStdout();
    save(r, dir.file("hdrsrc"), "source.hdr");
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("Warning"), std::string::npos);
}

// Between the write and the name, any failure but a missing metadata tool
// or a source the tool cannot read fails the save: a copy that fails on the
// result (the tool reads the source), a tool killed while it writes, a name
// the folder does not take, a folder removed meanwhile. The failure is
// printed and told once, nothing takes the name, nothing is listed and no
// temporary stays, the tool's work file beside the result included; whether
// the save waits for its copy or the copy runs beside the run.
TEST(FinishAndSave, AResultNotCopiedIntoOrNotPlacedIsAFailedSave) {
    vztest::ScratchDir dir;
    auto script = [&](const std::string &name, const std::string &body) {
        const std::string path = dir.file(name);
        EXPECT_TRUE(vztest::writeFileText(path, "#!/bin/sh\n" + body + "\n"));
        chmod(path.c_str(), 0755);
        return path;
    };
    const std::string copies = script("copies", "exit 0");
    // Reads every source (the type query) but fails on the result, leaving
    // a work file as a tool killed half-way does.
    const std::string fails = script("fails",
                                     "case \"$*\" in *-FileType*) exit 0;; esac\n"
                                     "for a; do last=$a; done\n"
                                     "echo partial > \"${last}_exiftool_tmp\"\nexit 1");
    const std::string refusesSource = script("refuses", "exit 1");
    const std::string killed = script("killed", "kill -KILL $$");
    const std::string longName(252, 'n');
    // Takes the result's folder away, then succeeds or fails as the tool
    // does whose file has gone; @F: the folder.
    const std::string removesFolder = "case \"$*\" in *-FileType*) exit 0;; esac\nrm -rf '@F'\nexit ";
    const struct Case {
        const char *name;
        std::string tool;  // a script body instead when it begins with "case"
        bool longName;
        const char *said;  // @: the result's name
    } cases[] = {
            {"copied", copies, false, "Saved output file @\n"},
            {"no tool", "/nonexistent/exiftool", false,
             "Saved output file @\nWarning: could not copy the metadata of src.jpg into @\n"},
            {"copy fails", fails, false, "Error saving image @: could not copy the metadata of src.jpg into it\n"},
            {"tool killed", killed, false, "Error saving image @: could not copy the metadata of src.jpg into it\n"},
            {"source not read", refusesSource, false,
             "Saved output file @\nWarning: could not copy the metadata of src.jpg into @\n"},
            {"name too long", copies, true, "Error saving image @: File name too long\n"},
            {"folder removed", removesFolder + "0", false, "Error saving image @: No such file or directory\n"},
            {"folder removed, copy fails", removesFolder + "1", false,
             "Error saving image @: No such file or directory\n"},
    };
    const std::string list = dir.file("list.txt");
    for (bool beside : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (beside ? ", beside the run" : ", waited for"));
            const std::string folder = dir.file(std::string(c.name) + (beside ? " beside" : " waited"));
            ASSERT_TRUE(std::filesystem::create_directory(folder));
            std::string tool = c.tool;
            if (tool.rfind("case", 0) == 0) {
                for (size_t at; (at = tool.find("@F")) != std::string::npos;) tool.replace(at, 2, folder);
                tool = script("remover", tool);
            }
            const std::string base = folder + "/" + (c.longName ? longName : std::string("r"));
            vztest::writeFileText(list, "");
            Result r(6, 4, 1);
            int status = 0;
            SaveOutcomes outcomes;
            testing::internal::CaptureStdout();
            if (beside) {
                BackgroundCopies background(tool.c_str());
                ASSERT_TRUE(background.keepsOrder());
                status = finishAndSaveResultImage(ResultSaving{&background, &outcomes}, nullptr, 1, base.c_str(),
                                                  "src.jpg", list.c_str(), r.p, r.pixels.data());
                background.finish();
            } else {
                const char *keep = finishing_detail::metadataToolPath;
                finishing_detail::metadataToolPath = tool.c_str();
                status = save(r, base, "src.jpg", list.c_str());
                finishing_detail::metadataToolPath = keep;
            }
            const std::string said = testing::internal::GetCapturedStdout();
            const bool placed = std::string(c.said).rfind("Saved", 0) == 0;
            std::string want = c.said;
            for (size_t at; (at = want.find('@')) != std::string::npos;) want.replace(at, 1, base + ".tif");
            EXPECT_EQ(want, said);
            if (beside) {
                // Handed on; its end is told to the run.
                EXPECT_GT(status, 0);
                EXPECT_EQ(placed ? 1 : 0, outcomes.placedCount());
                EXPECT_EQ(placed ? 0 : -1, outcomes.firstFailure());
            } else {
                EXPECT_EQ(placed ? 1 : -1, status > 0 ? 1 : status) << status;
            }
            EXPECT_EQ(placed ? std::vector<std::string>{"r.tif"} : std::vector<std::string>{}, vztest::namesIn(folder));
            EXPECT_EQ(placed ? base + ".tif\n" : "", readText(list));
            EXPECT_TRUE(run_cleanup::registeredFiles().empty());
        }
    }
}

// A copy that failed on its temporary files, or after the tool had
// copied (putting the result's settings back), failed on the result: the
// result is not kept as written even when the tool cannot read the source.
// The line of a failed save says what failed: the temporary folder or the
// result's folder with the system's reason, else the copy.
TEST(FinishAndSave, AFailedCopySaysWhatFailed) {
    vztest::ScratchDir dir;
    const std::string refuses = dir.file("refuses");
    ASSERT_TRUE(vztest::writeFileText(refuses, "#!/bin/sh\nexit 1\n"));
    chmod(refuses.c_str(), 0755);
    EXPECT_EQ(MetadataCopy::notMade, metadataCopyEnd(-(1 << 8), refuses.c_str(), "src.jpg"));
    EXPECT_EQ(MetadataCopy::failed, metadataCopyEnd(METADATA_RESULT_UNFINISHED, refuses.c_str(), "src.jpg"));
    EXPECT_EQ(MetadataCopy::failed, metadataCopyEnd(METADATA_NO_TEMPORARY_FILE, refuses.c_str(), "src.jpg"));
    // Without the tool nothing was copied: the result stays as written.
    EXPECT_EQ(MetadataCopy::notMade, metadataCopyEnd(METADATA_NO_TEMPORARY_FILE, "/nonexistent/tool", "src.jpg"));

    const std::string result = dir.file("r.tif");
    ASSERT_TRUE(vztest::writeFileText(result, "pixels"));
    EXPECT_EQ("could not make a temporary file in /tmp: Read-only file system",
              failedCopyCause(METADATA_NO_TEMPORARY_FILE, EROFS, result, "src.jpg"));
    EXPECT_EQ("could not copy the metadata of src.jpg into it", failedCopyCause(-(1 << 8), 0, result, "src.jpg"));
    EXPECT_EQ("could not copy the metadata of src.jpg into it",
              failedCopyCause(METADATA_RESULT_UNFINISHED, 0, result, "src.jpg"));
    EXPECT_EQ("No such file or directory", failedCopyCause(-(1 << 8), 0, dir.file("gone/r.tif"), "src.jpg"));
    // The folder was tried with a file that went again.
    EXPECT_EQ((std::vector<std::string>{"r.tif", "refuses"}), vztest::namesIn(dir.path()));
    EXPECT_TRUE(run_cleanup::registeredFiles().empty());

    // A folder that has turned read-only.
    const std::string folder = dir.file("ro");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
        GTEST_SKIP() << "no file system can be mounted here";
    const bool written = vztest::writeFileText(folder + "/r.tif", "pixels");
    const bool readOnly = mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    const std::string cause = failedCopyCause(-(1 << 8), 0, folder + "/r.tif", "src.jpg");
    umount2(folder.c_str(), MNT_DETACH);
    ASSERT_TRUE(written && readOnly);
    EXPECT_EQ("Read-only file system", cause);
}

TEST(FinishAndSave, KeywordReachesTheIptcBlock) {
    if (!vztest::haveExiftool()) GTEST_SKIP() << "no exiftool";
    vztest::ScratchDir dir;
    Result r(8, 8, 2);
    r.p.iptcKeyword = "bracket";
    ASSERT_GT(save(r, dir.file("k")), 0);
    EXPECT_EQ(vztest::exiftoolTag(dir.file("k.jpg"), "Keywords"), "bracket");
}

TEST(FinishAndSave, IntensiveSettingsPacketReadsBack) {
    vztest::ScratchDir dir;
    for (int type : {2}) {
        Result r(8, 8, type);
        r.settings[intensive_setting::strength] = 35;
        r.settings[intensive_setting::saturation] = 0.5f;
        r.settings[intensive_setting::radius] = 12;
        r.p.xmpMethod = eIntensive;
        const std::string base = dir.file("intensive" + std::to_string(type));
        ASSERT_GT(save(r, base), 0);
        tmParam back;
        const int found = read_xmp((base + (type == 1 ? ".tif" : ".jpg")).c_str(), eIntensive, &back);
        ASSERT_GT(found, 0) << type;
        EXPECT_EQ(back[intensive_setting::strength], 35) << type;
        EXPECT_EQ(back[intensive_setting::saturation], 0.5f) << type;
        EXPECT_EQ(back[intensive_setting::radius], 12) << type;
    }
}

TEST(FinishAndSave, SharpeningAndContrastThresholds) {
    vztest::ScratchDir dir;
    Result plain(32, 24, 1);
    ASSERT_GT(save(plain, dir.file("plain")), 0);
    Result below(32, 24, 1);
    below.sharpen[0] = 0.5f;                     // below 1: no sharpening
    for (float &c : below.contrast) c = 0.005f;  // below 0.01: identity table
    ASSERT_GT(save(below, dir.file("below")), 0);
    EXPECT_EQ(vztest::readFileBytes(dir.file("plain.tif")), vztest::readFileBytes(dir.file("below.tif")));
    Result on(32, 24, 1);
    on.contrast[0] = 0.6f;
    on.contrast[2] = 0.6f;
    ASSERT_GT(save(on, dir.file("on")), 0);
    EXPECT_NE(vztest::readFileBytes(dir.file("plain.tif")), vztest::readFileBytes(dir.file("on.tif")));
}

// The blend with a source exposure chooses among the bracket's exposures
// only (srcCount of them, as many as srcEVs holds): the flash image that
// follows them in the buffer is never the exposure named, whatever lies
// past the bracket's values.
TEST(FinishAndSave, BlendWithASourceChoosesAmongTheBracketOnly) {
    vztest::ScratchDir dir;
    const int w = 8, h = 6;
    const size_t image = static_cast<size_t>(w) * h * 3;
    std::vector<unsigned char> sources(image * 3);
    std::fill(sources.begin(), sources.begin() + image, 40);
    std::fill(sources.begin() + image, sources.begin() + 2 * image, 120);
    std::fill(sources.begin() + 2 * image, sources.end(), 230);  // the flash image
    std::vector<std::vector<unsigned char>> written;
    for (float past : {1.0f, -50.0f}) {
        Result r(w, h, 1);
        r.settings[method_setting::blendOpacity] = 100;
        r.settings[method_setting::blendExposure] = 1;  // 0 is nearer than -2
        float evs[3] = {-2.0f, 0.0f, past};
        r.p.srcCount = 2;
        r.p.srcEVs = evs;
        r.p.srcImgs = sources.data();
        r.p.flashStrength = 50;
        r.p.flashBoost = 25;
        const std::string base = dir.file("past" + std::to_string(static_cast<int>(past)));
        ASSERT_GT(save(r, base), 0);
        written.push_back(vztest::readFileBytes(base + ".tif"));
    }
    EXPECT_EQ(written[0], written[1]);
}

namespace {

// Sources handed band by band, as a run of several strips reads them again:
// bands of `rows` rows cut from whole images lying back to back. Band
// `failing` fails as an unreadable source does; the reads are counted.
class BandsOfImages : public SourceBands {
public:
    BandsOfImages(const std::vector<unsigned char> &whole, int images, int height, int rows, int failing = -1)
        : whole_(whole), images_(images), height_(height), rows_(rows), failing_(failing) {}
    int count() const override { return (height_ + rows_ - 1) / rows_; }
    int load(int k, int *firstRow, int *rows, const unsigned char **images) override {
        ++reads;
        if (k == failing_) return -113;
        const size_t row = whole_.size() / images_ / height_;
        *firstRow = k * rows_;
        *rows = std::min(rows_, height_ - *firstRow);
        band_.clear();
        for (int i = 0; i < images_; ++i) {
            const auto from = whole_.begin() + static_cast<std::ptrdiff_t>(row * (i * height_ + *firstRow));
            band_.insert(band_.end(), from, from + static_cast<std::ptrdiff_t>(row * *rows));
        }
        *images = band_.data();
        return 0;
    }
    int reads = 0;

private:
    const std::vector<unsigned char> &whole_;
    int images_, height_, rows_, failing_;
    std::vector<unsigned char> band_;
};

// The samples of a TIFF result, rows packed.
std::vector<unsigned char> tiffSamples(const std::string &path) {
    std::vector<unsigned char> px;
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t) return px;
    uint32_t h = 0;
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    const tsize_t line = TIFFScanlineSize(t);
    px.resize(static_cast<size_t>(line) * h);
    for (uint32_t y = 0; y < h && !px.empty(); ++y)
        if (TIFFReadScanline(t, px.data() + static_cast<size_t>(y) * line, y) < 0) px.clear();
    TIFFClose(t);
    return px;
}

// Two exposures and a flash image of w x h at `bits`, back to back.
std::vector<unsigned char> threeSources(int w, int h, int bits) {
    std::vector<unsigned char> s(static_cast<size_t>(w) * h * 3 * (bits / 8) * 3);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<unsigned char>((i * 37 + i / 97) & 0xff);
    return s;
}

}  // namespace

// Both blends work pixel by pixel: over bands of rows of the sources they
// give what they give over whole images, whatever the depths of the sources
// and of the result.
TEST(FinishAndSave, SourcesReadBandByBandBlendAsWholeOnes) {
    vztest::ScratchDir dir;
    const int w = 7, h = 13;
    struct Case {
        int srcBits, resultBits;
        bool withSource, withFlash;
    } cases[] = {
            {8, 8, true, true}, {16, 8, true, true}, {8, 16, true, true}, {16, 16, true, false}, {8, 8, false, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.srcBits) + " to " + std::to_string(c.resultBits) + (c.withSource ? " source" : "") +
                     (c.withFlash ? " flash" : ""));
        const std::vector<unsigned char> sources = threeSources(w, h, c.srcBits);
        BandsOfImages bands(sources, 3, h, 5);  // 5, 5 and 3 rows
        float evs[2] = {-1.0f, 1.0f};
        std::vector<std::vector<unsigned char>> results;
        for (int kind = 0; kind < 3; ++kind) {  // none, whole, bands
            Result r(w, h, 1, c.resultBits);
            if (kind > 0) {
                r.settings[method_setting::blendOpacity] = c.withSource ? 60 : 0;
                r.settings[method_setting::blendExposure] = 1;
                r.p.srcCount = 2;
                r.p.srcEVs = evs;
                r.p.bpsSrc = c.srcBits;
                r.p.flashStrength = c.withFlash ? 70 : 0;
                r.p.flashBoost = 30;
                if (kind == 1)
                    r.p.srcImgs = const_cast<unsigned char *>(sources.data());
                else
                    r.p.srcBands = &bands;
            }
            const std::string base = dir.file("r" + std::to_string(n++));
            ASSERT_GT(save(r, base), 0);
            results.push_back(tiffSamples(base + ".tif"));
            ASSERT_FALSE(results.back().empty());
        }
        EXPECT_NE(results[0], results[1]);
        EXPECT_EQ(results[1], results[2]);
        EXPECT_EQ(3, bands.reads);
    }
}

// A band that cannot be read ends the save with the reader's status and
// leaves no file: a result blended over some of its rows is no result. A
// result that blends with nothing reads no band.
TEST(FinishAndSave, ABandThatCannotBeReadEndsTheSave) {
    vztest::ScratchDir dir;
    const int w = 7, h = 13;
    const std::vector<unsigned char> sources = threeSources(w, h, 8);
    for (bool blends : {true, false}) {
        SCOPED_TRACE(blends);
        BandsOfImages bands(sources, 3, h, 5, blends ? 1 : 0);
        Result r(w, h, 1);
        float evs[2] = {-1.0f, 1.0f};
        r.settings[method_setting::blendOpacity] = blends ? 60 : 0;
        r.p.srcCount = 2;
        r.p.srcEVs = evs;
        r.p.srcBands = &bands;
        const std::string base = dir.file(blends ? "blended" : "plain");
        if (blends) {
            EXPECT_EQ(-113, save(r, base));
            EXPECT_EQ(2, bands.reads);
            EXPECT_TRUE(vztest::namesIn(dir.path()).empty());
            testing::internal::CaptureStdout();
            reportFailedSave(-113, "Error saving image");
            EXPECT_EQ("Error saving image " + base + ".tif: its sources could not be read again\n",
                      testing::internal::GetCapturedStdout());
        } else {
            EXPECT_GT(save(r, base), 0);
            EXPECT_EQ(0, bands.reads);
            EXPECT_TRUE(vztest::fileExists(base + ".tif"));
        }
    }
}
