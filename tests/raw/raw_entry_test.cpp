// Entry points: the report of get_raw_info, and raw_convert2 against
// LibRaw's own tool on the same options.
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "raw/raw.h"
#include "raw/raw_library.h"
#include "raw/raw_colour.h"
#include "raw/raw_state.h"
#include "raw_fixture.h"
#include "run_program.h"
#include "scratch_dir.h"
#include "test_support.h"

namespace {

const std::string kCr2 = std::string(VZ_TESTDATA_DIR) + "/raw/IMG_5952.CR2";

struct Developed {
    int rows = 0;
    int ii[72] = {};
    std::vector<uint16_t> px; // rows of 3 * ii[0] samples
    std::vector<uint16_t> curve;
};

Developed develop(const std::string &path, int mode, int space, int wb, int highlight, int curveFlag = 0,
                  int minRow = 0, int bgr = 0) {
    Developed d;
    float cd[12] = {};
    if (get_raw_info(path.c_str(), cd, d.ii) < 1) return d;
    const size_t cap = std::max(size_t(6) * d.ii[0] * d.ii[1], size_t(8) * d.ii[4] * d.ii[5]);
    d.px.assign(cap / 2 + 8, 0);
    d.curve.assign(0x10000, 0);
    const int param[4] = {mode, space, wb, highlight};
    d.rows = raw_convert2(1, path.c_str(), param, d.ii, minRow, bgr, curveFlag, d.curve.data(), d.px.data());
    return d;
}

// A 16-bit RGB TIFF as written by LibRaw's tool.
bool readTiff16(const std::string &path, int *w, int *h, std::vector<uint16_t> *px) {
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t) return false;
    uint32_t tw = 0, th = 0;
    uint16_t bps = 0, spp = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &tw);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &th);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    bool ok = bps == 16 && spp == 3;
    px->assign(size_t(tw) * th * 3, 0);
    for (uint32_t y = 0; ok && y < th; y++) ok = TIFFReadScanline(t, px->data() + size_t(y) * tw * 3, y) >= 0;
    TIFFClose(t);
    *w = static_cast<int>(tw);
    *h = static_cast<int>(th);
    return ok;
}

// LibRaw's tool on the same file and options, 16-bit TIFF, not turned.
bool dcrawEmu(const std::string &raw, const std::vector<std::string> &opts, const std::string &out, int *w, int *h,
              std::vector<uint16_t> *px) {
    std::vector<std::string> args = opts;
    for (const char *a : {"-T", "-t", "0", "-Z"}) args.push_back(a);
    args.push_back(out);
    args.push_back(raw);
    const vztest::ProgramResult r = vztest::runProgram("/usr/bin/dcraw_emu", args);
    return r.exitStatus == 0 && readTiff16(out, w, h, px);
}

double psnr16(const std::vector<uint16_t> &a, const std::vector<uint16_t> &b, size_t n) {
    double se = 0;
    for (size_t i = 0; i < n; i++) {
        const double d = double(a[i]) - b[i];
        se += d * d;
    }
    if (se == 0) return 200;
    return 10 * std::log10(65535.0 * 65535.0 / (se / n));
}

bool haveDcrawEmu() { return access("/usr/bin/dcraw_emu", X_OK) == 0; }

double channelMean(const Developed &d, int c) {
    double s = 0;
    const size_t n = size_t(d.ii[0]) * d.rows;
    for (size_t i = 0; i < n; i++) s += d.px[i * 3 + c];
    return n ? s / n : 0;
}

}  // namespace

// The developed CR2 matches LibRaw's own processing with the same options.
TEST(RawConvert, MatchesLibRawToolOnTheRealFile) {
    VZ_REQUIRE_SHARED_TESTDATA();
    if (!haveDcrawEmu()) GTEST_SKIP() << "dcraw_emu is not installed";
    vztest::ScratchDir dir;
    struct Case {
        const char *label;
        int mode, space, wb, curve;
        std::vector<std::string> opts;
    } cases[] = {
        {"linear PPG sRGB camera WB", 0, 0, 0, 0, {"-4", "-q", "2", "-w", "-o", "1"}},
        {"linear AHD Adobe", 12, 1, 0, 0, {"-4", "-q", "3", "-w", "-o", "2"}},
        {"linear bilinear ProPhoto", 10, 2, 0, 0, {"-4", "-q", "0", "-w", "-o", "4"}},
        {"linear automatic WB", 0, 0, -1, 0, {"-4", "-q", "2", "-a", "-o", "1"}},
        {"fixed brightness, 2.2 power curve", 30, 0, 0, 1,
         {"-6", "-W", "-g", "2.2", "0", "-c", "0", "-q", "2", "-w", "-o", "1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const Developed d = develop(kCr2, c.mode, c.space, c.wb, 0, c.curve);
        ASSERT_GT(d.rows, 0);
        int w = 0, h = 0;
        std::vector<uint16_t> ref;
        ASSERT_TRUE(dcrawEmu(kCr2, c.opts, dir.file("ref.tiff"), &w, &h, &ref));
        ASSERT_EQ(w, d.ii[0]);
        ASSERT_EQ(h, d.rows);
        const double db = psnr16(d.px, ref, size_t(w) * h * 3);
        RecordProperty(std::string("psnr ") + c.label, std::to_string(db));
        EXPECT_GE(db, 40.0);
    }
}

namespace {

std::string scene(const vztest::ScratchDir &dir, const std::string &name, int width = 96, int height = 64,
                  double exposure = 2) {
    rawfix::DngLayout s = rawfix::sceneLayout(width, height, exposure);
    s.make = "Ricoh";
    s.model = "Zudi R1";
    const std::string p = dir.file(name);
    return rawfix::writeDng(p, s) ? p : std::string();
}

}  // namespace

TEST(RawConvert, WhiteBalanceChoices) {
    VZ_REQUIRE_SHARED_TESTDATA();
    // Half-size developments of the real file (LibRaw knows its camera
    // matrix, which the temperature needs).
    const Developed camera = develop(kCr2, 22, 0, 0, 0);
    ASSERT_GT(camera.rows, 0);
    // Values outside -1 and 1..50000 keep the camera's white balance.
    for (int wb : {-2, 50001}) {
        const Developed d = develop(kCr2, 22, 0, wb, 0);
        ASSERT_EQ(d.rows, camera.rows);
        EXPECT_TRUE(d.px == camera.px) << wb;
    }
    // Automatic white balance makes the mean grey.
    const Developed autowb = develop(kCr2, 22, 0, -1, 0);
    EXPECT_NEAR(channelMean(autowb, 0) / channelMean(autowb, 2), 1.0, 0.05);
    EXPECT_GT(channelMean(camera, 2) / channelMean(camera, 0), 1.2);
    // A warm light is balanced with more blue than a cool one; 50000 K is
    // still a temperature.
    const Developed warm = develop(kCr2, 22, 0, 3000, 0), cool = develop(kCr2, 22, 0, 7500, 0),
                    top = develop(kCr2, 22, 0, 50000, 0);
    EXPECT_GT(channelMean(warm, 2) / channelMean(warm, 0), 2 * channelMean(cool, 2) / channelMean(cool, 0));
    EXPECT_LT(channelMean(top, 2) / channelMean(top, 0), channelMean(cool, 2) / channelMean(cool, 0));
}

TEST(RawConvert, TemperatureWithoutCameraMatrixKeepsCameraBalance) {
    // LibRaw has no camera matrix for this made-up camera: the temperature
    // cannot be turned into multipliers and the camera's balance stays.
    vztest::ScratchDir dir;
    const std::string p = scene(dir, "wb.dng");
    ASSERT_FALSE(p.empty());
    const Developed camera = develop(p, 0, 0, 0, 0), warm = develop(p, 0, 0, 3000, 0);
    ASSERT_GT(camera.rows, 0);
    EXPECT_TRUE(warm.px == camera.px);
}

TEST(RawConvert, QualityModesAndOutputForms) {
    vztest::ScratchDir dir;
    const std::string p = scene(dir, "modes.dng", 96, 64);
    ASSERT_FALSE(p.empty());
    const Developed ppg = develop(p, 0, 0, 0, 0), bil = develop(p, 10, 0, 0, 0), ahd = develop(p, 12, 0, 0, 0);
    ASSERT_EQ(ppg.rows, 64);
    ASSERT_EQ(ppg.ii[0], 96);
    EXPECT_NE(ppg.px, bil.px);
    EXPECT_NE(ppg.px, ahd.px);
    // Half size, still 16-bit.
    const Developed half = develop(p, 22, 0, 0, 0);
    EXPECT_EQ(half.rows, 32);
    EXPECT_EQ(half.ii[0], 48);
    // Mode 2 without a wanted size is a half-size development too.
    {
        float cd[12] = {};
        int ii[72] = {};
        ASSERT_EQ(get_raw_info(p.c_str(), cd, ii), 16);
        ii[2] = ii[3] = 0;
        std::vector<uint16_t> out(size_t(4) * ii[4] * ii[5]);
        const int param[4] = {2, 0, 0, 0};
        EXPECT_EQ(raw_convert2(1, p.c_str(), param, ii, 0, 0, 0, nullptr, out.data()), 32);
        out.resize(half.px.size());
        EXPECT_TRUE(out == half.px);
    }

    // Mode 2 with a wanted size is an 8-bit preview of it.
    float cd[12] = {};
    int ii[72] = {};
    ASSERT_EQ(get_raw_info(p.c_str(), cd, ii), 16);
    ii[2] = 24;
    ii[3] = 16;
    std::vector<uint8_t> out(size_t(8) * ii[4] * ii[5], 0xEE);
    const int param[4] = {2, 0, 0, 0};
    EXPECT_EQ(raw_convert2(1, p.c_str(), param, ii, 0, 0, 1, nullptr, out.data()), 16);
    EXPECT_EQ(out[24 * 16 * 3], 0xEE) << "rows are packed, 3 bytes a pixel";
    EXPECT_NE(out[0], 0xEE);
}

// A flat grey sensor of odd width and height developed at half size: every
// output pixel is the same grey, with the last column and row as well, and
// the size is the half of the even part, as LibRaw's own development gives.
TEST(RawConvert, HalfSizeOfAnOddSizedSensorHasNoIncompleteEdge) {
    vztest::ScratchDir dir;
    struct Case {
        int width, height, mode;
    } cases[] = {{63, 47, 22}, {64, 47, 22}, {63, 48, 22}, {63, 47, 2}};
    for (const Case &c : cases) {
        rawfix::DngLayout l;
        l.width = c.width;
        l.height = c.height;
        l.pixels.assign(size_t(c.width) * c.height, 20000);
        const std::string p = dir.file("flat" + std::to_string(c.width) + "x" + std::to_string(c.height) + ".dng");
        ASSERT_TRUE(rawfix::writeDng(p, l));
        float cd[12] = {};
        int ii[72] = {};
        ASSERT_EQ(get_raw_info(p.c_str(), cd, ii), 16);
        ii[2] = ii[3] = 0;  // mode 2 without a wanted size: 16-bit half size
        std::vector<uint16_t> out(size_t(4) * ii[4] * ii[5]);
        const int param[4] = {c.mode, 0, 0, 0};
        const int rows = raw_convert2(1, p.c_str(), param, ii, 0, 0, 0, nullptr, out.data());
        SCOPED_TRACE(p);
        EXPECT_EQ(rows, c.height / 2);
        ASSERT_EQ(ii[0], c.width / 2);
        int odd = 0;
        for (int i = 0; i < rows * ii[0] * 3; i++) odd += out[i] != out[i % 3];
        EXPECT_EQ(odd, 0) << "first pixel " << out[0] << " " << out[1] << " " << out[2] << ", last "
                          << out[3 * (rows * ii[0] - 1)] << " " << out[3 * (rows * ii[0] - 1) + 1] << " "
                          << out[3 * (rows * ii[0] - 1) + 2];
    }
}

TEST(RawConvert, CurveFlagRowLengthAndChannelOrder) {
    vztest::ScratchDir dir;
    const std::string p = scene(dir, "odd.dng", 65, 40);
    ASSERT_FALSE(p.empty());
    const Developed lin = develop(p, 0, 0, 0, 0, 0);
    const Developed curved = develop(p, 0, 0, 0, 0, 1);
    ASSERT_EQ(lin.rows, 40);
    ASSERT_EQ(curved.rows, 40);
    // The caller receives the tone curve although the pixels stay linear.
    EXPECT_EQ(lin.curve, curved.curve);
    EXPECT_NE(lin.curve[1000], 1000);
    const size_t n = size_t(65) * 40 * 3;
    for (size_t i = 0; i < n; i++) ASSERT_EQ(curved.px[i], lin.curve[lin.px[i]]) << i;

    const Developed bgr = develop(p, 0, 0, 0, 0, 0, 0, 1);
    for (size_t i = 0; i < n; i += 3) {
        ASSERT_EQ(bgr.px[i], lin.px[i + 2]);
        ASSERT_EQ(bgr.px[i + 1], lin.px[i + 1]);
        ASSERT_EQ(bgr.px[i + 2], lin.px[i]);
    }

    // Rows padded to a multiple of 4 samples: 65 pixels take 196 samples.
    const Developed padded = develop(p, 0, 0, 0, 0, 0, -4);
    EXPECT_EQ(padded.ii[4], 196);
    for (int r = 0; r < 40; r++)
        for (int c = 0; c < 65 * 3; c++) ASSERT_EQ(padded.px[size_t(r) * 196 + c], lin.px[size_t(r) * 195 + c]);
    // A longer minimum row is kept.
    const Developed wide = develop(p, 0, 0, 0, 0, 0, 200);
    for (int c = 0; c < 65 * 3; c++) ASSERT_EQ(wide.px[200 + c], lin.px[195 + c]);
}

TEST(RawConvert, HighlightRecoveryReportsTheMultiplierRatio) {
    vztest::ScratchDir dir;
    const std::string p = scene(dir, "bright.dng", 96, 64, 6);
    ASSERT_FALSE(p.empty());
    const Developed plain = develop(p, 0, 0, 0, 0);
    const Developed rec = develop(p, 0, 0, 0, 1);
    ASSERT_GT(rec.rows, 0);
    EXPECT_EQ(plain.ii[19], 0);
    // The largest over the smallest camera multiplier (2 / 1 for the
    // neutral 0.5, 1, 0.8) times 1000; negative as many pixels are blended.
    EXPECT_EQ(std::abs(rec.ii[19]), 2000);
    EXPECT_NE(plain.px, rec.px);
}

TEST(RawConvert, FitsTheCallersBuffer) {
    vztest::ScratchDir dir;
    const std::string p = scene(dir, "fit.dng", 96, 64);
    ASSERT_FALSE(p.empty());
    float cd[12] = {};
    int ii[72] = {};
    ASSERT_EQ(get_raw_info(p.c_str(), cd, ii), 16);
    // A caller that expects a smaller image gets its top-left part and
    // nothing beyond its buffer.
    ii[0] = ii[4] = 80;
    ii[1] = ii[5] = 50;
    const size_t cap = size_t(8) * 80 * 50;
    std::vector<uint8_t> buf(cap + 64, 0xA5);
    const int param[4] = {0, 0, 0, 0};
    EXPECT_EQ(raw_convert2(1, p.c_str(), param, ii, 0, 0, 0, nullptr, buf.data()), 50);
    EXPECT_EQ(ii[0], 80);
    EXPECT_EQ(ii[1], 50);
    for (size_t i = cap; i < buf.size(); i++) ASSERT_EQ(buf[i], 0xA5);
    const Developed full = develop(p, 0, 0, 0, 0);
    const uint16_t *got = reinterpret_cast<const uint16_t *>(buf.data());
    for (int r = 0; r < 50; r++)
        for (int c = 0; c < 80 * 3; c++) ASSERT_EQ(got[r * 240 + c], full.px[size_t(r) * 288 + c]);
}

TEST(RawConvert, FailuresAreReportedWithLibRawsMessage) {
    vztest::ScratchDir dir;
    const int param[4] = {0, 0, 0, 0};
    int ii[72] = {};
    ii[0] = ii[1] = ii[4] = ii[5] = 16;
    std::vector<uint16_t> out(4096);
    testing::internal::CaptureStderr();
    const int r = raw_convert2(1, dir.file("missing.cr2").c_str(), param, ii, 0, 0, 0, nullptr, out.data());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_LT(r, 0);
    EXPECT_EQ(err.rfind("Error loading RAW: ", 0), 0u) << err;
    testing::internal::CaptureStderr();
    EXPECT_EQ(raw_convert(1, dir.file("missing.DNG").c_str(), param, ii, 0, 0, 0, out.data()), -1);
    testing::internal::GetCapturedStderr();

    // A raw file cut short fails, without a partial success.
    VZ_REQUIRE_SHARED_TESTDATA();
    std::vector<unsigned char> bytes = vztest::readFileBytes(kCr2);
    ASSERT_GT(bytes.size(), 400000u);
    bytes.resize(bytes.size() / 3);
    const std::string cut = dir.file("cut.cr2");
    ASSERT_TRUE(vztest::writeFileBytes(cut, bytes));
    float cd[12] = {};
    int info[72] = {};
    testing::internal::CaptureStderr();
    ASSERT_EQ(get_raw_info(cut.c_str(), cd, info), 16);
    std::vector<uint16_t> big(std::max(size_t(3) * info[0] * info[1], size_t(4) * info[4] * info[5]));
    const int rows = raw_convert2(1, cut.c_str(), param, info, 0, 0, 0, nullptr, big.data());
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(rows < 0 || rows == info[1]) << rows;
}

TEST(RawInfo, ColourDescriptionBySelector) {
    vztest::ScratchDir dir;
    const std::string p = scene(dir, "cd.dng");
    ASSERT_FALSE(p.empty());
    const float srgb[12] = {0.412453f, 0.35758f,  0.180423f, 0.212671f, 0.71516f, 0.072169f,
                            0.019334f, 0.119193f, 0.950227f, 0.9504f,   1.0f,     1.08896f};
    const float adobe0 = 0.5767f, prophoto8 = 0.82521f, prophotoWhite0 = 0.9643f;
    struct Case {
        float in0;
        float want0;
        bool restSrgb;
    } cases[] = {{0, srgb[0], true}, {-1, srgb[0], true}, {0.5f, 0.5f, true}, {3.7f, 3.7f, true},
                 {1.2f, adobe0, false}, {2, 0.797675f, false}};
    for (const Case &c : cases) {
        float cd[12] = {c.in0};
        int ii[72] = {};
        ASSERT_EQ(get_raw_info(p.c_str(), cd, ii), 16);
        EXPECT_FLOAT_EQ(cd[0], c.want0) << c.in0;
        if (c.restSrgb) {
            for (int i = 1; i < 12; i++) EXPECT_FLOAT_EQ(cd[i], srgb[i]) << c.in0 << " entry " << i;
        }
        if (c.in0 == 2) {
            EXPECT_FLOAT_EQ(cd[8], prophoto8);
            EXPECT_FLOAT_EQ(cd[9], prophotoWhite0);
        }
    }
    // A record that already holds the sRGB answer gives it again.
    float cd[12] = {};
    int ii[72] = {};
    get_raw_info(p.c_str(), cd, ii);
    float again[12];
    std::memcpy(again, cd, sizeof cd);
    get_raw_info(p.c_str(), again, ii);
    for (int i = 0; i < 12; i++) EXPECT_FLOAT_EQ(again[i], cd[i]);
}

TEST(RawInfo, KindOrientationAndTheTiffCameraList) {
    vztest::ScratchDir dir;
    struct Case {
        const char *name;
        rawfix::DngLayout layout;
        int kind0;   // [15] == 0 expected
        int flip;    // [18]
        bool swapped;
        int tiffRaw; // [10]: 45, or 1 as the DNG's colour matrix is a camera matrix
    };
    rawfix::DngLayout base;
    base.width = 64;
    base.height = 48;
    std::vector<Case> cases;
    cases.push_back({"plain.dng", base, 0, 0, false, 1});
    rawfix::DngLayout lin = base;
    lin.cfa = false;
    cases.push_back({"linear.dng", lin, 1, 0, false, 1});
    cases.push_back({"LINEAR2.DNG", lin, 1, 0, false, 1});
    rawfix::DngLayout nocm = base;
    nocm.colorMatrix = false;
    cases.push_back({"nomatrix.dng", nocm, 0, 0, false, 0});
    rawfix::DngLayout prev = base;
    prev.previewFirst = true;
    cases.push_back({"preview.dng", prev, 0, 0, false, 1});
    for (int o : {6, 8, 3, 5, 7}) {
        rawfix::DngLayout r = base;
        r.orientation = o;
        const int code = "50132467"[o & 7] - '0';
        cases.push_back({"", r, 0, code, (code & 4) != 0, 1});
    }
    for (const char *model : {"EOS-1D Mark II", "EOS-1DS"}) {
        rawfix::DngLayout c = base;
        c.make = "Canon";
        c.model = model;
        cases.push_back({"", c, 0, 0, false, 45});
    }
    rawfix::DngLayout p45 = base;
    p45.make = "Phase One";
    p45.model = "P45";
    cases.push_back({"", p45, 0, 0, false, 45});
    int k = 0;
    for (Case &c : cases) {
        const std::string path = dir.file(*c.name ? std::string(c.name) : "case" + std::to_string(k++) + ".dng");
        ASSERT_TRUE(rawfix::writeDng(path, c.layout));
        float cd[12] = {};
        int ii[72] = {};
        SCOPED_TRACE(path);
        ASSERT_EQ(get_raw_info(path.c_str(), cd, ii), 16);
        EXPECT_NE(ii[13], 75) << "our identifier answered";
        EXPECT_EQ(ii[15] == 0, c.kind0 != 0);
        EXPECT_EQ(ii[18], c.flip);
        EXPECT_EQ(ii[4], 64);
        EXPECT_EQ(ii[5], 48);
        EXPECT_EQ(ii[0], c.swapped ? 48 : 64);
        EXPECT_EQ(ii[1], c.swapped ? 64 : 48);
        EXPECT_EQ(ii[10], c.tiffRaw);
        EXPECT_EQ(ii[2], 3);
        EXPECT_EQ(ii[3], 16);
        EXPECT_EQ(ii[6], 32);
    }
}

TEST(RawInfo, UnreadableAndUnknownFiles) {
    vztest::ScratchDir dir;
    int ii[72] = {};
    float cd[12] = {};
    EXPECT_EQ(get_raw_info(dir.file("none.cr2").c_str(), cd, ii), -1);
    for (int v : ii) ASSERT_EQ(v, 0) << "nothing written for a file that cannot be opened";
    for (float v : cd) ASSERT_EQ(v, 0);

    // A size our table knows without geometry: LibRaw identifies it.
    const std::string p = dir.file("pcam.raw");
    ASSERT_TRUE(rawfix::writeHeaderless(p, 787456));
    EXPECT_EQ(get_raw_info(p.c_str(), cd, ii), 16);
    EXPECT_EQ(ii[10], 0);
    EXPECT_EQ(ii[13], 75);
    EXPECT_EQ(ii[15], 1);
    for (float v : cd) EXPECT_EQ(v, 0) << "the LibRaw path leaves the colour description alone";

    // Not a raw file at all.
    const std::string text = dir.file("note.raw");
    ASSERT_TRUE(vztest::writeFileText(text, "just some text, not an image\n"));
    testing::internal::CaptureStderr();
    EXPECT_LT(get_raw_info(text.c_str(), cd, ii), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Error loading RAW: ", 0), 0u);
}

TEST(RawInfo, EachFileIsIdentifiedFromAFreshState) {
    VZ_REQUIRE_SHARED_TESTDATA();
    vztest::ScratchDir dir;
    rawfix::DngLayout s;
    s.model = std::string(70, 'M'); // longer than the field
    const std::string dng = dir.file("long.dng");
    ASSERT_TRUE(rawfix::writeDng(dng, s));
    float cd[12] = {};
    int alone[72] = {}, after[72] = {}, dngInfo[72] = {};
    ASSERT_EQ(get_raw_info(kCr2.c_str(), cd, alone), 16);
    ASSERT_EQ(get_raw_info(dng.c_str(), cd, dngInfo), 16);
    EXPECT_EQ(std::strlen(vzraw::state.model), 63u);
    EXPECT_EQ(std::strlen(reinterpret_cast<char *>(dngInfo + 56)), 0u) << "no lens carried over from the CR2";
    ASSERT_EQ(get_raw_info(kCr2.c_str(), cd, after), 16);
    EXPECT_EQ(std::memcmp(alone, after, sizeof alone), 0);
    // An unreadable file leaves the state of the last one.
    EXPECT_EQ(get_raw_info(dir.file("gone.cr2").c_str(), cd, after), -1);
    EXPECT_STREQ(vzraw::state.make, "Canon");
}

TEST(RawInfo, PixelAspectAndSizesOutOfRange) {
    vztest::ScratchDir dir;
    // DefaultScale 1 : v gives a pixel aspect of 1 / v.
    struct Case {
        float vertical;
        bool ours; // our identifier answers (else LibRaw)
        int width, height;
    } cases[] = {
        {2.0f, true, 24, 14000}, // taller pixels: [1] = height / aspect
        {10.0f, false, 0, 0},    // 70000 rows do not fit: LibRaw decides
        {20.0f, true, 24, 7000}, // an aspect below 0.1 counts as square
    };
    for (const Case &c : cases) {
        rawfix::DngLayout l;
        l.width = 24;
        l.height = 7000;
        l.defaultScale = {1.0f, c.vertical};
        const std::string p = dir.file("aspect.dng");
        ASSERT_TRUE(rawfix::writeDng(p, l));
        float cd[12] = {};
        int ii[72] = {};
        ASSERT_EQ(get_raw_info(p.c_str(), cd, ii), 16) << c.vertical;
        EXPECT_EQ(ii[13] != 75, c.ours) << c.vertical;
        if (c.ours) {
            EXPECT_EQ(ii[0], c.width) << c.vertical;
            EXPECT_EQ(ii[1], c.height) << c.vertical;
            EXPECT_EQ(ii[5], 7000);
        }
    }
}

TEST(RawInfo, LibRawPathReportsItsThumbnail) {
    VZ_REQUIRE_SHARED_TESTDATA();
    int ours[72] = {}, libraw[72] = {};
    float cd[12] = {};
    ASSERT_EQ(get_raw_info(kCr2.c_str(), cd, ours), 16);
    ASSERT_EQ(get_raw_info2(kCr2.c_str(), nullptr, libraw), 16);
    // Both name the embedded preview of the file.
    EXPECT_EQ(libraw[17], 373174);
    EXPECT_GT(libraw[16], 0);
    EXPECT_EQ(ours[17], libraw[17]);
    EXPECT_EQ(ours[16], libraw[16]);
    EXPECT_STREQ(reinterpret_cast<char *>(ours + 56), "EF-S18-55mm f/3.5-5.6");
}

// The scaling and colour conversion run on the worker count: every count
// gives LibRaw's own bytes (one worker leaves both stages to LibRaw), and
// the same histogram-driven tone curve.
TEST(RawConvert, WorkerCountNeverChangesTheDevelopment) {
    vztest::ScratchDir dir;
    rawfix::DngLayout mosaic = rawfix::sceneLayout(130, 70, 2);
    rawfix::DngLayout linear;
    linear.width = 90;
    linear.height = 50;
    linear.cfa = false;
    linear.black = 100;
    ASSERT_TRUE(rawfix::writeDng(dir.file("mosaic.dng"), mosaic));
    ASSERT_TRUE(rawfix::writeDng(dir.file("linear.dng"), linear));
    for (const char *name : {"mosaic.dng", "linear.dng"})
        for (int mode : {0, 22, 30}) {
            for (int wb : {0, 4000}) {
                const std::string path = dir.file(name);
                std::vector<std::vector<uint16_t>> outs, curves;
                for (int workers : {1, 5}) {
                    float cd[12] = {};
                    int ii[72] = {};
                    ASSERT_EQ(get_raw_info(path.c_str(), cd, ii), 16) << name;
                    std::vector<uint16_t> out(size_t(ii[4]) * ii[5] * 4 + size_t(ii[0]) * ii[1] * 3, 0);
                    std::vector<uint16_t> curve(65536, 0);
                    const int param[4] = {mode, 1, wb, 1};
                    ASSERT_GT(raw_convert2(workers, path.c_str(), param, ii, 0, 0, 1, curve.data(), out.data()), 0)
                            << name << " mode " << mode;
                    outs.push_back(out);
                    curves.push_back(curve);
                }
                for (size_t k = 1; k < outs.size(); k++) {
                    EXPECT_EQ(outs[k], outs[0]) << name << " mode " << mode << " wb " << wb;
                    EXPECT_EQ(curves[k], curves[0]) << name << " mode " << mode << " wb " << wb;
                }
            }
        }
}

// LibRaw's own parallel stages (the copy into its image, its demosaicing)
// run on OpenMP teams, which a development holds to its worker count. In a
// fresh process (a death test of the kind that starts the program anew) no
// team exists yet: developing on one worker, in every quality, starts no
// thread at all, and the caller's team size is the same afterwards.
TEST(RawConvert, OneWorkerStartsNoThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    vztest::ScratchDir dir;
    const std::string path = dir.file("mosaic.dng");
    ASSERT_TRUE(rawfix::writeDng(path, rawfix::sceneLayout(130, 70, 2)));
    auto developThenExitWithThreads = [&path]() {
        omp_set_num_threads(4);
        for (int mode : {10, 12, 30}) {
            float cd[12] = {};
            int ii[72] = {};
            if (get_raw_info(path.c_str(), cd, ii) != 16) _exit(100);
            std::vector<uint16_t> out(size_t(ii[4]) * ii[5] * 4 + size_t(ii[0]) * ii[1] * 3, 0);
            const int param[4] = {mode, 1, 0, 1};
            if (raw_convert2(1, path.c_str(), param, ii, 0, 0, 0, nullptr, out.data()) <= 0) _exit(101);
        }
        if (omp_get_max_threads() != 4) _exit(102);
        int threads = 0;
        for (const auto &task : std::filesystem::directory_iterator("/proc/self/task"))
            threads += task.exists() ? 1 : 0;
        _exit(10 + threads);  // a sanitizer that stops the process ends it with 1
    };
    EXPECT_EXIT(developThenExitWithThreads(), ::testing::ExitedWithCode(11), "");
}
