// Runs of the program on camera raw sources: a synthetic DNG bracket, the
// real CR2, and the raw options (-co, -wb, -hr, -rb, -r, -tr, -af).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <lcms2.h>
#include <libraw/libraw.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bracket_fixture.h"
#include "imageio/imageio.h"
#include "imageio/radiance.h"
#include "jpeg_write_fixture.h"
#include "preset_fixture.h"
#include "raw_decode_fixture.h"
#include "raw_fixture.h"
#include "result_checks.h"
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

// An HDR result in linear light: interleaved RGB floats.
struct Hdr {
    int w = 0, h = 0;
    std::vector<float> rgb;
};

bool readHdr(const std::string &path, Hdr *out) {
    int ii[72] = {};
    float prim[12] = {};
    if (rgbe_dim(path.c_str(), prim, ii) < 0) return false;
    out->w = ii[0];
    out->h = ii[1];
    std::vector<unsigned char> rows(size_t(out->w) * out->h * 4);
    if (bm_io_read_rgbe(out->w, out->h, path.c_str(), rows.data()) != out->h) return false;
    out->rgb.assign(size_t(out->w) * out->h * 3, 0.0f);
    for (int y = 0; y < out->h; y++) {
        const unsigned char *r = rows.data() + size_t(y) * out->w * 4;
        for (int x = 0; x < out->w; x++) {
            const int e = r[3 * out->w + x];
            for (int c = 0; c < 3; c++)
                out->rgb[(size_t(y) * out->w + x) * 3 + c] = e ? std::ldexp(float(r[c * out->w + x]), e - 136) : 0.0f;
        }
    }
    return true;
}

// LibRaw's own development of a raw file in linear light, the way the run
// develops it: camera white balance, the same demosaic and output colour
// space, no brightening and a straight-line curve.
bool libRawLinear(const std::string &path, int outputColor, Hdr *out) {
    LibRaw lr;
    if (lr.open_file(path.c_str()) || lr.unpack()) return false;
    libraw_output_params_t &p = lr.imgdata.params;
    p.use_camera_wb = 1;
    p.user_qual = 2;
    p.output_color = outputColor;
    p.output_bps = 16;
    p.no_auto_bright = 1;
    p.gamm[0] = p.gamm[1] = 1.0;
    if (lr.dcraw_process()) return false;
    int err = 0;
    libraw_processed_image_t *img = lr.dcraw_make_mem_image(&err);
    if (!img || img->colors != 3 || img->bits != 16) return false;
    out->w = img->width;
    out->h = img->height;
    const uint16_t *px = reinterpret_cast<const uint16_t *>(img->data);
    out->rgb.assign(px, px + size_t(img->width) * img->height * 3);
    LibRaw::dcraw_clear_mem(img);
    return true;
}

// How an HDR result follows the linear reference: the slope of log2(ours)
// against log2(reference) over the well-exposed samples (1 when the two are
// proportional), and each channel's scale to the reference relative to
// green's (1 when the colours agree).
struct Agreement {
    double slope = 0;
    double channel[3] = {0, 0, 0};
};

Agreement compare(const Hdr &ours, const Hdr &ref) {
    Agreement a;
    if (ours.w != ref.w || ours.h != ref.h || ref.rgb.empty()) return a;
    float top = 0;
    for (float v : ref.rgb) top = std::max(top, v);
    double sx = 0, sy = 0, sxx = 0, sxy = 0, n = 0, so[3] = {}, sr[3] = {};
    for (size_t i = 0; i < ref.rgb.size(); i += 3) {
        const float *r = &ref.rgb[i], *o = &ours.rgb[i];
        // Highlights are left out: the run recovers them its own way.
        if (std::max({r[0], r[1], r[2]}) > 0.5f * top) continue;
        for (int c = 0; c < 3; c++) {
            if (r[c] < 0.01f * top || o[c] <= 0) continue;
            const double lx = std::log2(r[c]), ly = std::log2(o[c]);
            sx += lx, sy += ly, sxx += lx * lx, sxy += lx * ly, n += 1;
            so[c] += double(o[c]) * r[c];
            sr[c] += double(r[c]) * r[c];
        }
    }
    if (n < 100 || !sr[0] || !sr[1] || !sr[2]) return a;
    a.slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    for (int c = 0; c < 3; c++) a.channel[c] = (so[c] / sr[c]) / (so[1] / sr[1]);
    return a;
}

void expectLinear(const Agreement &a, const std::string &what) {
    EXPECT_GE(a.slope, 0.97) << what;
    EXPECT_LE(a.slope, 1.03) << what;
    for (int c = 0; c < 3; c++) {
        EXPECT_NEAR(a.channel[c], 1.0, 0.03) << what << ", channel " << c;
    }
}

// A synthetic camera raw of one scene: a 12-bit mosaic with a soft range
// of levels over six stops.
bool writeSceneDng(const std::string &path, int w, int h) {
    return rawfix::writeDng(path, rawfix::sceneLayout(w, h, 1));
}

// Changes `count` bytes between 30 % and 90 % of a file, always the same.
std::vector<uint8_t> damaged(std::vector<uint8_t> bytes, int count) {
    std::mt19937 rng(26);
    const size_t lo = bytes.size() * 3 / 10, hi = bytes.size() * 9 / 10;
    for (int i = 0; i < count && hi > lo; i++) bytes[lo + rng() % (hi - lo)] ^= uint8_t(1 + rng() % 255);
    return bytes;
}

bool writeBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return bool(f);
}

std::vector<uint8_t> readBytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::string libtiffWarnings;
void collectWarning(const char *module, const char *format, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, ap);
    libtiffWarnings += std::string(module ? module : "") + ": " + text + "\n";
}

// What libtiff warns of while it reads a TIFF file's first directory and its
// EXIF directory, as other programs do; empty when nothing.
std::string tiffWarnings(const std::string &path) {
    libtiffWarnings.clear();
    const TIFFErrorHandler old = TIFFSetWarningHandler(collectWarning);
    if (TIFF *t = TIFFOpen(path.c_str(), "r")) {
        toff_t exif = 0;
        if (TIFFGetField(t, TIFFTAG_EXIFIFD, &exif)) TIFFReadEXIFDirectory(t, exif);
        TIFFClose(t);
    } else {
        libtiffWarnings += "cannot open\n";
    }
    TIFFSetWarningHandler(old);
    return libtiffWarnings;
}

// The linear luminance of each pixel of an RGB TIFF result (Y relative to the
// white of its space), decoded through the ICC profile it carries, as a
// colour-managed viewer shows it; empty without a usable profile.
std::vector<double> luminanceThroughOwnProfile(const Tiff &t) {
    std::vector<double> y;
    cmsHPROFILE in = t.icc.empty() ? nullptr : cmsOpenProfileFromMem(t.icc.data(), cmsUInt32Number(t.icc.size()));
    if (!in) return y;
    cmsHPROFILE xyz = cmsCreateXYZProfile();
    cmsHTRANSFORM tr = cmsCreateTransform(in, t.bits == 16 ? TYPE_RGB_16 : TYPE_RGB_8, xyz, TYPE_XYZ_DBL,
                                          INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    if (tr) {
        const size_t row = t.pixels.size() / size_t(t.h);
        std::vector<double> out(size_t(t.w) * 3);
        y.resize(size_t(t.w) * t.h);
        for (int r = 0; r < t.h; r++) {
            cmsDoTransform(tr, t.pixels.data() + row * r, out.data(), cmsUInt32Number(t.w));
            for (int x = 0; x < t.w; x++) y[size_t(r) * t.w + x] = out[3 * size_t(x) + 1];
        }
        cmsDeleteTransform(tr);
    }
    cmsCloseProfile(xyz);
    cmsCloseProfile(in);
    return y;
}

// The luminance bands of the reference from 0.02 to 0.8.
const double kBandEdges[] = {0.02, 0.05, 0.1, 0.2, 0.4, 0.8};
constexpr int kBands = 5;

// For each band of the reference's luminance, the summed luminance of the
// other result over that of the reference on the same pixels; 0 for a band
// with fewer than `least` pixels.
std::vector<double> bandRatios(const std::vector<double> &ref, const std::vector<double> &other, size_t least) {
    std::vector<double> ratios(kBands, 0.0);
    for (int b = 0; b < kBands; b++) {
        double sr = 0, so = 0;
        size_t n = 0;
        for (size_t i = 0; i < ref.size() && i < other.size(); i++) {
            if (ref[i] < kBandEdges[b] || ref[i] >= kBandEdges[b + 1]) continue;
            sr += ref[i];
            so += other[i];
            n++;
        }
        if (n >= least && sr > 0) ratios[b] = so / sr;
    }
    return ratios;
}

// The result files a run reports saving, in order.
std::vector<std::string> savedResults(const std::string &out) {
    std::vector<std::string> names;
    const std::string mark = "Saved output file ";
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, mark.size(), mark) == 0) names.push_back(line.substr(mark.size()));
    return names;
}

// A bracket of three DNG files (x1, x2, x4) of a grey ramp over ten stops
// under the camera's light: white-balanced it is neutral, so that every -co
// space holds the same samples and only the profiles tell the results apart.
// The ramp is flat near the borders, where the demosaicing would colour a
// gradient and so move the brightest samples each space's own way.
bool writeGreyRampBracket(const std::string &dir) {
    const int w = 160, h = 48;
    const double times[3] = {1.0 / 400, 1.0 / 200, 1.0 / 100};
    const double light[3] = {0.5, 1.0, 0.8};  // the camera's AsShotNeutral
    for (int i = 0; i < 3; i++) {
        // 16 bits, so that the deepest stop is not lost in the black level.
        rawfix::DngLayout s;
        s.width = w;
        s.height = h;
        s.black = 256;
        s.pixels.resize(size_t(w) * h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const int c = (y & 1) ? ((x & 1) ? 2 : 1) : ((x & 1) ? 1 : 0);
                const double t = std::min(std::max(x - 8, 0), w - 17) / double(w - 17);
                const double v = 256 + light[c] * 0.2 * std::exp2(10.0 * t - 10.0) * (1 << i) * (65535 - 256);
                s.pixels[size_t(y) * w + x] = static_cast<uint16_t>(std::min(v, 65535.0));
            }
        const std::string path = dir + "/" + std::string(1, char('a' + i)) + ".dng";
        rawfix::ExifFields f;
        f.exposure = times[i];
        f.fnumber = 8;
        f.iso = 100;
        if (!rawfix::writeDng(path, s) || !rawfix::addExif(path, f)) return false;
    }
    return true;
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

// A raw developed into Adobe RGB or ProPhoto RGB carries that profile, and
// its EXIF must not say sRGB as the raw's does: ColorSpace Uncalibrated,
// with the interoperability index R03 for Adobe RGB in a JPEG result, as
// cameras write it; a TIFF result has no place for that index, and libtiff
// warns of one. An sRGB development keeps the raw's tags, and so does a
// result made from JPEG sources whatever its profile. No result carries the
// raw's thumbnail.
TEST(RunRaw, ResultsStateTheColourSpaceTheyAreIn) {
    VZ_REQUIRE_SHARED_TESTDATA();
    if (!rawfix::exiftoolAvailable()) GTEST_SKIP() << "exiftool is not installed";
    vztest::ScratchDir dir;
    const std::string cr2 = vztest::sharedTestData() + "/raw/IMG_5952.CR2";
    struct Result {
        std::string name;
        std::vector<std::string> tags;  // ColorSpace, InteropIndex, profile; "-": none
    };
    const struct {
        const char *stem;
        std::vector<std::string> opts;
        std::vector<Result> results;
    } runs[] = {
            {"srgb", {"-co", "0", "-s", "jpg"}, {{"srgb.jpg", {"1", "-", "sRGB gamma 2.2"}}}},
            {"adobe", {"-s", "jpg"}, {{"adobe.jpg", {"65535", "R03", "Adobe RGB (1998)"}}}},
            {"pro", {"-co", "2", "-s", "jpg"}, {{"pro.jpg", {"65535", "-", "ProPhoto RGB gamma 2.2"}}}},
            // With the float TIFF of the merge, in the linear form of the
            // space: not Adobe RGB itself, so without R03.
            {"srgbt",
             {"-co", "0", "-3", "-h", "tif32"},
             {{"srgbt.tif", {"1", "-", "sRGB Linear"}}, {"srgbt_1.tif", {"1", "-", "sRGB gamma 2.2"}}}},
            {"adobet",
             {"-3", "-h", "tif32"},
             {{"adobet.tif", {"65535", "-", "Adobe RGB (1998) Linear"}},
              {"adobet_1.tif", {"65535", "-", "Adobe RGB (1998)"}}}},
            {"prot",
             {"-co", "2", "-3", "-h", "tif32"},
             {{"prot.tif", {"65535", "-", "ProPhoto RGB Linear"}},
              {"prot_1.tif", {"65535", "-", "ProPhoto RGB gamma 2.2"}}}},
    };
    std::vector<std::string> query = {"-T",
                                      "-n",
                                      "-FileName",
                                      "-ExifIFD:ColorSpace",
                                      "-InteropIFD:InteropIndex",
                                      "-ICC_Profile:ProfileDescription",
                                      "-ThumbnailLength"};
    for (const auto &run1 : runs) {
        std::vector<std::string> args = run1.opts;
        args.insert(args.end(), {"-r", "22", "-t2", "-o", dir.file(run1.stem), cr2});
        const vztest::ProgramResult r = run(dir, args);
        ASSERT_EQ(r.exitStatus, 0) << run1.stem << r.out << r.err;
        for (const Result &res : run1.results) query.push_back(dir.file(res.name));
    }

    // Results of JPEG sources in Adobe RGB whose EXIF says sRGB keep it.
    ASSERT_EQ(2u, vztest::writeBracket(dir.path(), "s", {{"", 0.5f}, {"", 2.0f}}, 48, 32).size());
    const std::string adobe = vztest::binDir() + "/ICCProfiles/AdobeRGB1998.icc";
    std::vector<std::string> tool;
    for (const char *name : {"s1.jpg", "s2.jpg"}) {
        if (!tool.empty()) tool.push_back("-execute");
        tool.insert(tool.end(),
                    {"-q", "-overwrite_original", name[1] == '1' ? "-ExposureTime=1/100" : "-ExposureTime=1/25",
                     "-ColorSpace=sRGB", "-ICC_Profile<=" + adobe, dir.file(name)});
    }
    ASSERT_EQ(0, vztest::runProgram("/usr/bin/exiftool", tool).exitStatus);
    vztest::ProgramResult r = run(dir, {"-t2", "-o", dir.file("jpegs"), "s1.jpg", "s2.jpg"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    query.push_back(dir.file("jpegs.jpg"));

    r = vztest::runProgram("/usr/bin/exiftool", query);
    ASSERT_EQ(0, r.exitStatus) << r.err;
    std::map<std::string, std::vector<std::string>> tags;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
        if (fields.size() != 5) continue;
        tags[fields[0]] = {fields[1], fields[2], fields[3]};
        EXPECT_EQ("-", fields[4]) << fields[0] << ": a thumbnail";
    }
    for (const auto &run1 : runs) {
        for (const Result &res : run1.results) {
            EXPECT_EQ(res.tags, tags[res.name]) << res.name << "\n" << r.out;
            if (res.name.size() > 4 && res.name.compare(res.name.size() - 4, 4, ".tif") == 0) {
                EXPECT_EQ("", tiffWarnings(dir.file(res.name))) << res.name;
            }
        }
    }
    EXPECT_EQ((std::vector<std::string>{"1", "-", "Adobe RGB (1998)"}), tags["jpegs.jpg"]) << r.out;
}

// Every result developed from raw sources carries the profile of its -co
// space, and that profile describes its pixels: decoded through it, an sRGB
// or a ProPhoto RGB result shows the same light as the Adobe RGB one in every
// band from deep shadow to highlight, for the tone mappers (from the merged
// image) and the blends (from the developed sources) alike. On the grey
// ramp the three spaces hold the same samples; on the real raw each space's
// own processing of colours leaves a few percent. A curve other than the
// pixels' shows the shadows 10 to 15 % too light with the sRGB curve and up
// to 85 % with ProPhoto's 1.8. Doze Dozozara, the last result, reads the
// pixels of every space as sRGB and takes its white point from a share of
// the brightest ones: on the real raw those are coloured and stand for
// slightly different light in each space, which its contrast curve turns
// into up to 8 % in the deepest shadows.
TEST(RunRaw, ResultsDecodeThroughTheirProfileAlikeInEverySpace) {
    const std::vector<std::string> methods = {"-t1", "-t2",     "-x", "Optimizer", "-x", "Balancer",
                                              "-x",  "Natural", "-x", "Interior",  "-0", "-1"};
    struct Source {
        const char *name;
        std::vector<std::string> args;  // the sources and the options they need
        size_t results;                 // Auto is not run on one raw
        double tolerance;
        double lastTolerance;  // Doze Dozozara's
    };
    std::vector<Source> sources;
    vztest::ScratchDir dir;
    if (rawfix::exiftoolAvailable() && writeGreyRampBracket(dir.path()))
        sources.push_back({"ramp", {"a.dng", "b.dng", "c.dng"}, 8, 0.03, 0.03});
    if (vztest::haveSharedTestData())
        sources.push_back({"cr2", {"-r", "22", "-af", vztest::sharedTestData() + "/raw/IMG_5952.CR2"}, 7, 0.06, 0.1});
    if (sources.empty()) GTEST_SKIP() << "exiftool is not installed; " << vztest::sharedTestDataAbsent();
    for (const Source &src : sources) {
        SCOPED_TRACE(src.name);
        std::vector<std::string> saved[3];
        for (int co = 0; co < 3; co++) {
            std::vector<std::string> args = {"-co", std::to_string(co), "-3"};
            args.insert(args.end(), methods.begin(), methods.end());
            args.insert(args.end(), {"-o", dir.file(src.name + std::to_string(co))});
            args.insert(args.end(), src.args.begin(), src.args.end());
            const vztest::ProgramResult r = run(dir, args);
            ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
            saved[co] = savedResults(r.out);
            ASSERT_EQ(saved[co].size(), src.results) << r.out;
        }
        for (size_t m = 0; m < src.results; m++) {
            Tiff adobe;
            ASSERT_TRUE(readTiff(saved[1][m], &adobe)) << saved[1][m];
            const std::vector<double> ref = luminanceThroughOwnProfile(adobe);
            ASSERT_FALSE(ref.empty()) << saved[1][m];
            for (int co : {0, 2}) {
                Tiff t;
                ASSERT_TRUE(readTiff(saved[co][m], &t)) << saved[co][m];
                const std::vector<double> ratios = bandRatios(ref, luminanceThroughOwnProfile(t), 20);
                const double tolerance = m + 1 == src.results ? src.lastTolerance : src.tolerance;
                for (int b = 0; b < kBands; b++)
                    EXPECT_NEAR(ratios[b], 1.0, tolerance)
                            << saved[co][m] << " against " << saved[1][m] << ", luminance " << kBandEdges[b] << " to "
                            << kBandEdges[b + 1];
            }
        }
    }
}

// The HDR file of a raw developed into sRGB, Adobe RGB or ProPhoto RGB
// states that space's primaries in the formats' own way (the OpenEXR
// attribute, without which every reader takes Rec. 709, and the Radiance
// PRIMARIES line), and reads back as before: the tone mappers take the same
// pixels from it.
TEST(RunRaw, HdrFilesStateTheirPrimaries) {
    VZ_REQUIRE_SHARED_TESTDATA();
    if (!rawfix::exiftoolAvailable()) GTEST_SKIP() << "exiftool is not installed";
    vztest::ScratchDir dir;
    const std::string cr2 = vztest::sharedTestData() + "/raw/IMG_5952.CR2";
    const struct { const char *co, *space; } spaces[] = {{"0", "sRGB"}, {"1", "Adobe RGB"}, {"2", "ProPhoto RGB"}};
    std::vector<std::string> query = {"-T", "-n", "-Chromaticities"};
    for (const auto &sp : spaces) {
        SCOPED_TRACE(sp.space);
        const std::string stem = std::string("co") + sp.co;
        for (const char *format : {"hdr", "exr"}) {
            std::vector<std::string> args = {"-r", "22", "-co", sp.co, "-3", "-o", dir.file(stem)};
            if (std::string(format) == "exr") args.insert(args.end(), {"-h", "exr"});
            args.push_back(cr2);
            const vztest::ProgramResult r = run(dir, args);
            ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
        }
        float xy[8], prim[8];
        ASSERT_TRUE(chromaticitiesOfProfileName(sp.space, xy));
        int info[IMAGEINFOS_INTS] = {};
        ASSERT_GT(rgbe_dim(dir.file(stem + ".hdr").c_str(), prim, info), 0);
        EXPECT_EQ(32, info[6]);
        for (int i = 0; i < 8; ++i) EXPECT_NEAR(xy[i], prim[i], 5e-5) << i;
        query.push_back(dir.file(stem + ".exr"));
    }
    const vztest::ProgramResult r = vztest::runProgram("/usr/bin/exiftool", query);
    ASSERT_EQ(0, r.exitStatus) << r.err;
    std::istringstream lines(r.out);
    for (const auto &sp : spaces) {
        SCOPED_TRACE(sp.space);
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        std::istringstream values(line);
        float xy[8];
        ASSERT_TRUE(chromaticitiesOfProfileName(sp.space, xy));
        for (int i = 0; i < 8; ++i) {
            float v = -1.0f;
            values >> v;
            EXPECT_NEAR(xy[i], v, 1e-6) << i;
        }
    }

    // With a blend between the merge and the tone mapper, the tone mapper
    // reads the saved Radiance file back, PRIMARIES line and all (here of a
    // JPEG bracket in Adobe RGB); with the merged image kept in memory
    // instead (-mk) it gives the same result.
    const std::string icc = vztest::binDir() + "/ICCProfiles/AdobeRGB1998.icc";
    const char *times[] = {"1/400", "1/100", "1/25"};
    const float scales[] = {0.25f, 1.0f, 4.0f};
    std::vector<std::string> bracket;
    for (int i = 0; i < 3; ++i) {
        bracket.push_back(dir.file("a" + std::to_string(i + 1) + ".jpg"));
        ASSERT_TRUE(vztest::writeSceneJpeg(bracket.back(), 48, 32, 3, scales[i]));
        ASSERT_TRUE(vztest::addExposureExif(bracket.back(), times[i], icc));
    }
    for (const char *keep : {"read", "kept"}) {
        std::vector<std::string> args = {"-3", "-0", "-t2", "-o", dir.file(keep)};
        if (std::string(keep) == "kept") args.push_back("-mk");
        args.insert(args.end(), bracket.begin(), bracket.end());
        const vztest::ProgramResult run1 = run(dir, args);
        ASSERT_EQ(run1.exitStatus, 0) << run1.out << run1.err;
    }
    const std::vector<uint8_t> file = readBytes(dir.file("read.hdr"));
    ASSERT_NE(std::string::npos,
              std::string(file.begin(), file.end()).find("\nPRIMARIES= 0.6400 0.3300 0.2100 0.7100 "));
    const std::vector<unsigned char> read = vztest::jpegPixels(dir.file("read_1.jpg"));
    ASSERT_FALSE(read.empty());
    EXPECT_TRUE(read == vztest::jpegPixels(dir.file("kept_1.jpg")));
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
    rawfix::DngLayout s = rawfix::sceneLayout(96, 64, 2);
    s.make = "Canon";
    s.model = "EOS-1DS";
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
    rawfix::DngLayout s = rawfix::sceneLayout(120, 80, 1);
    s.make = "Ricoh";
    s.model = "Zudi R1";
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

    // Auto is not run on the pseudo-exposures. A run left with nothing else
    // to do says so, in quiet mode too, and ends with 154 before the raw is
    // developed; beside other work the run goes on and ends as that work.
    const std::string autoSkipped =
            "Warning: Method 'Auto' is not currently supported with a single RAW image.  Skipping processing with "
            "'Auto'.\n";
    ASSERT_TRUE(vztest::writePresetFile(dir.file("two.xmp"), "Fusion/2 images"));
    const struct {
        std::vector<std::string> options;
        int status;
        std::string err;  // all of it when nothing was saved, else its beginning
        const char *result;
    } cases[] = {
            {{"-1"}, 154, autoSkipped, nullptr},
            {{"-z", "-1"}, 154, autoSkipped, nullptr},
            {{"-1", "-x", "two.xmp"}, 154, "Fusion/2 images method not available.\n" + autoSkipped, nullptr},
            {{"-1", "-0"}, 0, autoSkipped, "auto.tif"},
            {{"-z", "-1", "-0"}, 0, autoSkipped, "auto.tif"},
            {{"-1", "-3"}, 0, autoSkipped, "auto.hdr"},
            {{"-1", "-t2"}, 0, autoSkipped, "auto.tif"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-af", "-o", "auto", "one.dng"});
        const vztest::ProgramResult a = run(dir, args);
        EXPECT_EQ(a.exitStatus, c.status) << a.out << a.err;
        if (c.result) {
            EXPECT_EQ(a.err.rfind(c.err, 0), 0u) << a.err;
            EXPECT_TRUE(exists(dir.file(c.result)));
            std::filesystem::remove(dir.file(c.result));
        } else {
            EXPECT_EQ(a.err, c.err);
            EXPECT_EQ(a.out, "");
        }
        EXPECT_FALSE(exists(dir.file("auto.tif")));
        EXPECT_FALSE(exists(dir.file("auto.hdr")));
    }
}

TEST(RunRaw, UnreadableRawSource) {
    vztest::ScratchDir dir;
    ASSERT_TRUE(vztest::writeFileText(dir.file("bad.cr2"), "this is not a camera file at all\n"));
    const vztest::ProgramResult r = run(dir, {"-t2", "bad.cr2"});
    EXPECT_EQ(r.exitStatus, 256 - 112);
    EXPECT_NE(r.err.find("is not of the format that its extension specifies"), std::string::npos) << r.err;
}

// A raw that LibRaw develops but the metadata tool cannot read (a headerless
// file known only by its size): the tool refuses the source before it
// touches the result, so the result is saved as written, with the warning a
// missing tool gives, and the run ends with 0. Through each save: a TIFF
// result, a JPEG one (its copy begun beside the encoding), the float TIFF
// of the merge, and quiet mode.
TEST(RunRaw, RawTheMetadataToolCannotReadIsSavedWithoutItsMetadata) {
    if (!rawfix::exiftoolAvailable()) GTEST_SKIP() << "exiftool is not installed";
    vztest::ScratchDir dir;
    ASSERT_TRUE(rawfix::writeHeaderless(dir.file("dscn0001.raw"), 4771840));
    const std::string warning = "Warning: could not copy the metadata of dscn0001.raw into ";
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::vector<std::string> files;
        std::string said;
    } cases[] = {
            {"TIFF", {"-t2"}, {"hl.tif"}, "Saved output file hl.tif\n" + warning + "hl.tif\n"},
            {"JPEG", {"-t2", "-s", "jpg"}, {"hl.jpg"}, "Saved output file hl.jpg\n" + warning + "hl.jpg\n"},
            {"float TIFF merge",
             {"-3", "-h", "tif32"},
             {"hl.tif"},
             warning + "hl.tif\nSaved 32-bit HDR image file hl.tif\n"},
            {"quiet", {"-z", "-t2", "-t1"}, {"hl.tif", "hl_1.tif"}, "1201 0\n5000\n5000\n1202 1\n5000\n5000\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.file(c.name);
        ASSERT_EQ(0, mkdir(out.c_str(), 0755));
        std::vector<std::string> args = {"-d", std::string(c.name) + "/", "-o", "hl"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("dscn0001.raw");
        // Results in a folder of their own: the names in the lines are
        // given without it.
        const vztest::ProgramResult r = run(dir, args);
        EXPECT_EQ(0, r.exitStatus) << r.out << r.err;
        std::string said = r.out;
        for (size_t at; (at = said.find(std::string(c.name) + "/")) != std::string::npos;)
            said.erase(at, std::string(c.name).size() + 1);
        EXPECT_NE(std::string::npos, said.find(c.said)) << said;
        EXPECT_EQ(std::string::npos, said.find("Error")) << said;
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(out)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(c.files, names);
    }
}

// Every road a raw source takes to the HDR image ends in light proportional
// to the scene's, with LibRaw's own colours: one raw in each colour space and
// brightness mode, a bracket of raws, and one raw through pseudo-exposures.
TEST(RunRaw, MergedRawIsLinearLightWithLibRawsColours) {
    vztest::ScratchDir dir;
    ASSERT_TRUE(writeSceneDng(dir.file("one.dng"), 160, 120));
    ASSERT_TRUE(writeSceneDng(dir.file("two.dng"), 160, 120));
    struct Case {
        const char *name;
        int libRawColour;  // LibRaw's output_color of the run's -co
        std::vector<std::string> args;
    } cases[] = {
            {"adobe", 2, {"-3", "one.dng"}},
            {"srgb", 1, {"-3", "-co", "0", "one.dng"}},
            {"prophoto", 4, {"-3", "-co", "2", "one.dng"}},
            {"fixed", 2, {"-3", "-rb", "fixed", "one.dng"}},
            {"bracket", 2, {"-3", "-e", "2", "one.dng", "two.dng"}},
            {"bracket_hr", 2, {"-3", "-hr", "-e", "2", "one.dng", "two.dng"}},
            {"pseudo", 2, {"-3", "-af", "-x", "Natural", "one.dng"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"-o", dir.file(c.name)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const vztest::ProgramResult r = run(dir, args);
        ASSERT_EQ(r.exitStatus, 0) << c.name << r.out << r.err;
        Hdr ours, ref;
        ASSERT_TRUE(readHdr(dir.file(std::string(c.name) + ".hdr"), &ours)) << c.name;
        ASSERT_TRUE(libRawLinear(dir.file("one.dng"), c.libRawColour, &ref)) << c.name;
        expectLinear(compare(ours, ref), c.name);
    }
}

// -r 2 names the raw reader's 8-bit preview, which a run cannot take: it is
// the half-size development of -r 22, not a picture of a few pixels.
TEST(RunRaw, PreviewModeDevelopsAtHalfSize) {
    vztest::ScratchDir dir;
    ASSERT_TRUE(writeSceneDng(dir.file("one.dng"), 160, 120));
    for (const char *mode : {"2", "22"}) {
        const vztest::ProgramResult r = run(dir, {"-3", "-r", mode, "-o", dir.file(std::string("r") + mode), "one.dng"});
        ASSERT_EQ(r.exitStatus, 0) << mode << r.out << r.err;
    }
    Hdr two, half;
    ASSERT_TRUE(readHdr(dir.file("r2.hdr"), &two));
    ASSERT_TRUE(readHdr(dir.file("r22.hdr"), &half));
    EXPECT_EQ(half.w, 80);
    EXPECT_EQ(half.h, 60);
    EXPECT_EQ(two.w, half.w);
    EXPECT_EQ(two.h, half.h);
    EXPECT_TRUE(two.rgb == half.rgb);
}

// A camera held upside down or on its side: the HDR image stands the way
// LibRaw turns the development, half turn included.
TEST(RunRaw, TurnedRawStandsAsLibRawTurnsIt) {
    vztest::ScratchDir dir;
    for (int orientation : {3, 6, 8}) {
        const std::string name = "turned" + std::to_string(orientation);
        rawfix::DngLayout l = rawfix::sceneLayout(160, 120, 1);
        l.orientation = orientation;
        ASSERT_TRUE(rawfix::writeDng(dir.file(name + ".dng"), l));
        const vztest::ProgramResult r = run(dir, {"-3", "-o", dir.file(name), name + ".dng"});
        ASSERT_EQ(r.exitStatus, 0) << name << r.out << r.err;
        Hdr ours, ref;
        ASSERT_TRUE(readHdr(dir.file(name + ".hdr"), &ours)) << name;
        ASSERT_TRUE(libRawLinear(dir.file(name + ".dng"), 2, &ref)) << name;
        EXPECT_EQ(ours.w, ref.w) << name;
        EXPECT_EQ(ours.h, ref.h) << name;
        expectLinear(compare(ours, ref), name);
    }
}

// A camera held on its side: every result of a turned raw bracket stands
// upright, the blended ones too (a blend with a source exposure included),
// whether or not the run also merges an HDR image, and the -ofdf list gives
// the size the results have.
TEST(RunRaw, TurnedRawResultsStandUprightWithOrWithoutTheMerge) {
    vztest::ScratchDir dir;
    std::vector<std::string> bracket;
    for (int i = 0; i < 3; i++) {
        rawfix::DngLayout l = rawfix::sceneLayout(96, 64, 1 << i);
        l.orientation = 6;
        bracket.push_back("t" + std::to_string(i) + ".dng");
        ASSERT_TRUE(rawfix::writeDng(dir.file(bracket.back()), l));
    }
    std::ifstream in(vztest::binDir() + "/BuiltinPresets/Natural.xmp");
    std::string preset((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string opacity = "<bmtm:BlendingOpacity>0.0";
    ASSERT_NE(preset.find(opacity), std::string::npos);
    preset.replace(preset.find(opacity), opacity.size(), "<bmtm:BlendingOpacity>60.0");
    ASSERT_TRUE(vztest::writeFileText(dir.file("blend.xmp"), preset));

    struct Case {
        const char *what;
        std::vector<std::string> args;
        bool wholeBracket;
    };
    const std::vector<Case> cases = {
            {"blend", {"-x", "blend.xmp"}, true},
            {"blendhdr", {"-x", "blend.xmp", "-t2"}, true},
            {"avg", {"-0", "-x", "Natural"}, true},
            {"one", {"-t2"}, false},
            {"af", {"-x", "Natural", "-af"}, false},
            {"afblend", {"-x", "blend.xmp", "-af"}, false},
            {"afblendhdr", {"-3", "-x", "blend.xmp", "-af"}, false},
    };
    std::map<std::string, Tiff> results;
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        const std::string list = std::string(c.what) + ".txt";
        args.insert(args.end(), {"-ofdf", list, "-o", dir.file(c.what)});
        if (c.wholeBracket)
            args.insert(args.end(), bracket.begin(), bracket.end());
        else
            args.push_back(bracket[0]);
        const vztest::ProgramResult r = run(dir, args);
        ASSERT_EQ(r.exitStatus, 0) << c.what << r.out << r.err;
        Tiff t;
        ASSERT_TRUE(readTiff(dir.file(std::string(c.what) + ".tif"), &t)) << c.what;
        EXPECT_EQ(t.w, 64) << c.what;
        EXPECT_EQ(t.h, 96) << c.what;
        std::ifstream listed(dir.file(list));
        std::string line;
        std::getline(listed, line);
        EXPECT_EQ(line, "64 96 64 96") << c.what;
        results[c.what] = t;
    }
    // Aligned sources saved on request stand upright too.
    const vztest::ProgramResult r = run(dir, {"-a1s", "-0", "-o", dir.file("aligned"), bracket[0], bracket[1]});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    for (const char *name : {"t0Aligned.tif", "t1Aligned.tif"}) {
        Tiff t;
        ASSERT_TRUE(readTiff(dir.file(name), &t)) << name;
        EXPECT_LT(t.w, t.h) << name;
    }
    // The fused result is the same with and without the merge beside it.
    EXPECT_TRUE(results["blend"].pixels == results["blendhdr"].pixels);
    EXPECT_TRUE(results["afblend"].pixels == results["afblendhdr"].pixels);
}

// A single raw with a flash image, shot with the camera on its side: the
// flash image is blended into the upright result upright too, with or without
// the HDR file saved. The turned run gives the unturned run's result turned a
// quarter turn clockwise, up to the rounding of the tone mapper.
TEST(RunRaw, TurnedRawWithAFlashImageStandsUpright) {
    vztest::ScratchDir dir;
    for (int orientation : {1, 6}) {
        for (int i = 0; i < 2; i++) {
            rawfix::DngLayout l = rawfix::sceneLayout(96, 64, i == 0 ? 1 : 4);
            l.orientation = orientation;
            const std::string name = (i == 0 ? "s" : "f") + std::to_string(orientation) + ".dng";
            ASSERT_TRUE(rawfix::writeDng(dir.file(name), l));
        }
    }
    for (const bool withHdr : {false, true}) {
        SCOPED_TRACE(withHdr ? "with -3" : "without -3");
        std::map<int, Tiff> results;
        for (int orientation : {1, 6}) {
            const std::string o = std::to_string(orientation), result = "flash" + o + (withHdr ? "h" : "");
            std::vector<std::string> args = {"-flash", "-t2", "-o", dir.file(result), "s" + o + ".dng",
                                             "f" + o + ".dng"};
            if (withHdr) args.insert(args.begin(), "-3");
            const vztest::ProgramResult r = run(dir, args);
            ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
            ASSERT_TRUE(readTiff(dir.file(result + ".tif"), &results[orientation]));
            ASSERT_EQ(results[orientation].bits, 8);
        }
        const Tiff &plain = results[1], &turned = results[6];
        ASSERT_EQ(plain.w, 96);
        ASSERT_EQ(turned.w, 64);
        ASSERT_EQ(turned.h, 96);
        double diff = 0;
        for (int y = 0; y < turned.h; y++)
            for (int x = 0; x < turned.w; x++)
                for (int c = 0; c < 3; c++) {
                    // Turned clockwise: row y, column x shows the plain
                    // result's row h - 1 - x, column y.
                    const int a = turned.pixels[(size_t(y) * turned.w + x) * 3 + c];
                    const int b = plain.pixels[(size_t(plain.h - 1 - x) * plain.w + y) * 3 + c];
                    diff += std::abs(a - b);
                }
        EXPECT_LT(diff / (turned.w * turned.h * 3), 1.0);
    }
}

// A raw flash image is no exposure of the bracket: it is developed with the
// white balance of the normally exposed sources, whatever its own
// exposure says, and also when no source says one (then the first source
// counts as the darkest and the others as the brightest). Here the flash
// image is the normal exposure's raw itself, the brightest by its EXIF, and
// the alignment, searching nothing (-am 1), saves every source as developed.
TEST(RunRaw, ARawFlashImageTakesTheNormalWhiteBalance) {
    if (!rawfix::exiftoolAvailable()) GTEST_SKIP() << "exiftool is not installed";
    std::map<std::string, Tiff> developed;
    for (const bool exif : {true, false}) {
        SCOPED_TRACE(exif ? "exposures in EXIF" : "no exposures");
        vztest::ScratchDir dir;
        const struct {
            const char *name;
            double exposure, time;
        } raws[] = {{"d.dng", 1, 1.0 / 400}, {"n.dng", 4, 1.0 / 100}, {"f.dng", 4, 1.0 / 25}};
        for (const auto &raw : raws) {
            ASSERT_TRUE(rawfix::writeDng(dir.file(raw.name), rawfix::sceneLayout(96, 64, raw.exposure)));
            rawfix::ExifFields fields;
            fields.exposure = raw.time;
            fields.fnumber = 8;
            fields.iso = 100;
            if (exif) {
                ASSERT_TRUE(rawfix::addExif(dir.file(raw.name), fields));
            }
        }
        // The brightest exposures balanced automatically, the others as
        // shot.
        const vztest::ProgramResult r =
                run(dir, {"-a1s", "-am", "1", "-wbo", "-1", "-0", "-flash", "d.dng", "n.dng", "f.dng"});
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
        for (const char *name : {"nAligned.tif", "fAligned.tif"})
            ASSERT_TRUE(readTiff(dir.file(name), &developed[std::string(exif ? "exif " : "") + name])) << name;
    }
    // The normal exposure of the bracket with EXIF, the flash image of both.
    const Tiff &normal = developed["exif nAligned.tif"];
    ASSERT_FALSE(normal.pixels.empty());
    EXPECT_TRUE(normal.pixels == developed["exif fAligned.tif"].pixels);
    EXPECT_TRUE(normal.pixels == developed["fAligned.tif"].pixels);
    // Without EXIF the second source counts as the brightest: -wbo it is.
    EXPECT_FALSE(normal.pixels == developed["nAligned.tif"].pixels);
}

// One raw beside a flash image is a one-image run, developed as a single
// raw is: without the flash blend its result is the single raw's.
TEST(RunRaw, OneRawBesideAFlashImageIsDevelopedAsASingleRaw) {
    vztest::ScratchDir dir;
    ASSERT_TRUE(rawfix::writeDng(dir.file("s.dng"), rawfix::sceneLayout(96, 64, 4)));
    ASSERT_TRUE(rawfix::writeDng(dir.file("f.dng"), rawfix::sceneLayout(96, 64, 1)));
    vztest::ProgramResult r = run(dir, {"-t2", "-o", "alone", "s.dng"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    r = run(dir, {"-t2", "-flash", "-flashStrength", "0", "-o", "beside", "s.dng", "f.dng"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    Tiff alone, beside;
    ASSERT_TRUE(readTiff(dir.file("alone.tif"), &alone));
    ASSERT_TRUE(readTiff(dir.file("beside.tif"), &beside));
    EXPECT_FALSE(exists(dir.file("beside.hdr")));
    EXPECT_TRUE(alone.pixels == beside.pixels);
}

// A raw taken on its side, whose XMP says so and gives the raw's size: its
// results stand upright, and nothing in them says otherwise. Their header
// says Orientation 1; their XMP keeps neither the raw's orientation nor its
// size, and keeps what it says of the scene.
TEST(RunRaw, UprightResultsOfATurnedRawKeepNoTurnInTheirXmp) {
    if (!rawfix::exiftoolAvailable()) GTEST_SKIP() << "exiftool is not installed";
    vztest::ScratchDir dir;
    rawfix::DngLayout l = rawfix::sceneLayout(96, 64, 1);
    l.orientation = 6;
    ASSERT_TRUE(rawfix::writeDng(dir.file("side.dng"), l));
    vztest::ProgramResult r = vztest::runProgram(
            "/usr/bin/exiftool", {"-q", "-overwrite_original", "-XMP-tiff:Orientation#=6", "-XMP-tiff:ImageWidth=96",
                                  "-XMP-tiff:ImageHeight=64", "-XMP-exif:ExifImageWidth=96",
                                  "-XMP-exif:ExifImageHeight=64", "-XMP-dc:Subject=scene", dir.file("side.dng")});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // The tags' values, tab-separated, "-" for a tag the file lacks.
    auto tags = [](const std::string &path) {
        const vztest::ProgramResult t = vztest::runProgram(
                "/usr/bin/exiftool", {"-T", "-n", "-IFD0:Orientation", "-XMP-tiff:Orientation", "-XMP-tiff:ImageWidth",
                                      "-XMP-tiff:ImageHeight", "-XMP-exif:ExifImageWidth", "-XMP-exif:ExifImageHeight",
                                      "-XMP-dc:Subject", path});
        return t.out;
    };
    ASSERT_EQ("6\t6\t96\t64\t96\t64\tscene\n", tags(dir.file("side.dng")));
    for (const char *type : {"tif", "jpg"}) {
        SCOPED_TRACE(type);
        r = run(dir, {"-t2", "-s", type, "-o", dir.file("up"), "side.dng"});
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
        const std::string result = dir.file(std::string("up.") + type);
        EXPECT_EQ("1\t-\t-\t-\t-\t-\tscene\n", tags(result));
        int w = 0, h = 0;
        if (std::string(type) == "tif") {
            Tiff t;
            ASSERT_TRUE(readTiff(result, &t));
            w = t.w;
            h = t.h;
        } else {
            vztest::DecodedJpeg d;
            ASSERT_TRUE(vztest::decodeJpeg(result, &d));
            w = d.width;
            h = d.height;
        }
        EXPECT_EQ(64, w);
        EXPECT_EQ(96, h);
    }
}

// A raw source has no resolution of its own: the float TIFF of its merge
// states the same 300 dpi as the run's other results, not a size of the
// development.
TEST(RunRaw, FloatTiffOfARawStatesTheResultsResolution) {
    vztest::ScratchDir dir;
    ASSERT_TRUE(writeSceneDng(dir.file("one.dng"), 160, 120));
    const vztest::ProgramResult r =
            run(dir, {"-3", "-h", "tif32", "-t2", "-s", "tif", "-o", dir.file("res"), "one.dng"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    auto resolution = [](const std::string &path, float *x, float *y) {
        TIFF *t = TIFFOpen(path.c_str(), "r");
        if (!t) return false;
        const bool ok = TIFFGetField(t, TIFFTAG_XRESOLUTION, x) && TIFFGetField(t, TIFFTAG_YRESOLUTION, y);
        TIFFClose(t);
        return ok;
    };
    float hx = 0, hy = 0, tx = 0, ty = 0;
    ASSERT_TRUE(resolution(dir.file("res.tif"), &hx, &hy)) << r.out;
    ASSERT_TRUE(resolution(dir.file("res_1.tif"), &tx, &ty)) << r.out;
    EXPECT_FLOAT_EQ(tx, 300.0f);
    EXPECT_FLOAT_EQ(ty, 300.0f);
    EXPECT_FLOAT_EQ(hx, tx);
    EXPECT_FLOAT_EQ(hy, ty);
}

TEST(RunRaw, RealRawIsLinearLightWithLibRawsColours) {
    VZ_REQUIRE_SHARED_TESTDATA();
    vztest::ScratchDir dir;
    const std::string cr2 = vztest::sharedTestData() + "/raw/IMG_5952.CR2";
    const vztest::ProgramResult r = run(dir, {"-3", "-co", "0", "-o", dir.file("cr2"), cr2});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    Hdr ours, ref;
    ASSERT_TRUE(readHdr(dir.file("cr2.hdr"), &ours));
    ASSERT_TRUE(libRawLinear(cr2, 1, &ref));
    expectLinear(compare(ours, ref), "IMG_5952.CR2");
}

// A raw whose decoder meets damaged pixel data is refused like any damaged
// source: the file named, read-error status, nothing written.
TEST(RunRaw, DamagedRawDataAreRefused) {
    vztest::ScratchDir dir;
    rawfix::CfaDngLayout l;
    l.width = 128;
    l.height = 96;
    l.pixels = rawfix::sensorSamples(l.width, l.height, 12, 7);
    ASSERT_TRUE(rawfix::writeCfaDng(dir.file("whole.dng"), l));
    ASSERT_EQ(run(dir, {"-3", "-o", dir.file("whole"), "whole.dng"}).exitStatus, 0);
    ASSERT_TRUE(exists(dir.file("whole.hdr")));

    std::vector<std::pair<std::string, std::string>> files = {{dir.file("whole.dng"), "hurt.dng"}};
    if (vztest::haveSharedTestData()) files.push_back({vztest::sharedTestData() + "/raw/IMG_5952.CR2", "hurt.cr2"});
    for (const auto &f : files) {
        ASSERT_TRUE(writeBytes(dir.file(f.second), damaged(readBytes(f.first), 500)));
        const vztest::ProgramResult r = run(dir, {"-3", "-t2", "-o", dir.file("hurt"), f.second});
        EXPECT_EQ(r.exitStatus, 256 - 113) << f.second << r.out << r.err;
        EXPECT_NE(r.err.find(f.second), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("its raw data are damaged"), std::string::npos) << r.err;
        EXPECT_FALSE(exists(dir.file("hurt.hdr"))) << f.second;
        EXPECT_FALSE(exists(dir.file("hurt.tif"))) << f.second;
    }
}

// A one-raw run hands its tone mappers the developed source; they must see
// the same light as in the saved HDR image, not shadows crushed by a tone
// curve they do not undo.
TEST(RunRaw, ToneMappedRawSeesTheLightOfItsHdr) {
    vztest::ScratchDir dir;
    ASSERT_TRUE(writeSceneDng(dir.file("one.dng"), 160, 120));
    struct Case {
        const char *name;
        std::vector<std::string> method;
    } cases[] = {{"t1", {"-t1"}}, {"t2", {"-t2"}}, {"balancer", {"-x", "Balancer"}}, {"optimizer", {"-x", "Optimizer"}}};
    for (const Case &c : cases) {
        std::vector<std::string> fromRaw = {"-3", "-o", dir.file(std::string("raw_") + c.name)};
        fromRaw.insert(fromRaw.end(), c.method.begin(), c.method.end());
        fromRaw.push_back("one.dng");
        const vztest::ProgramResult r = run(dir, fromRaw);
        ASSERT_EQ(r.exitStatus, 0) << c.name << r.out << r.err;
        std::vector<std::string> fromHdr = {"-o", dir.file(std::string("hdr_") + c.name)};
        fromHdr.insert(fromHdr.end(), c.method.begin(), c.method.end());
        fromHdr.push_back(std::string("raw_") + c.name + ".hdr");
        const vztest::ProgramResult h = run(dir, fromHdr);
        ASSERT_EQ(h.exitStatus, 0) << c.name << h.out << h.err;
        Tiff a, b;
        ASSERT_TRUE(readTiff(dir.file(std::string("raw_") + c.name + ".tif"), &a)) << c.name << r.out;
        ASSERT_TRUE(readTiff(dir.file(std::string("hdr_") + c.name + ".tif"), &b)) << c.name << h.out;
        ASSERT_EQ(a.bits, 8) << c.name;
        ASSERT_EQ(b.bits, 8) << c.name;
        for (int ch = 0; ch < 3; ch++)
            EXPECT_NEAR(meanChannel(a, ch) / meanChannel(b, ch), 1.0, 0.1) << c.name << ", channel " << ch;
    }
}
