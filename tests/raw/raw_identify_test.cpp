// The identifier against LibRaw's own identification on every fixture, and
// its probes, headerless table and name normalisation.
#include <gtest/gtest.h>
#include <libraw/libraw.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "raw/raw.h"
#include "raw/raw_parsers.h"
#include "raw/raw_readers.h"
#include "raw_fixture.h"
#include "run_program.h"
#include "scratch_dir.h"

using namespace vzraw;

namespace {

const std::string kCr2 = std::string(VZ_TESTDATA_DIR) + "/raw/IMG_5952.CR2";

bool haveFile(const std::string &p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0;
}

struct Report {
    int status = 0;
    int ii[72] = {};
    std::string name() const { return reinterpret_cast<const char *>(ii + 35); }
    std::string date() const { return reinterpret_cast<const char *>(ii + 51); }
    std::string lens() const { return reinterpret_cast<const char *>(ii + 56); }
};

Report ours(const std::string &path) {
    Report r;
    float cd[12] = {};
    r.status = get_raw_info(path.c_str(), cd, r.ii);
    return r;
}

Report libraws(const std::string &path) {
    Report r;
    r.status = get_raw_info2(path.c_str(), nullptr, r.ii);
    return r;
}

// Identifies with the module alone (no LibRaw fallback) for state checks.
void identifyFile(const std::string &path) {
    reset_state();
    std::unique_ptr<RawStream> f = RawStream::open_file(path.c_str());
    ASSERT_NE(f, nullptr) << path;
    state.ifname = path.c_str();
    state.ifp = f.get();
    identify();
    state.ifp = nullptr;
}

struct Fixture {
    std::string label;
    std::string path;
    bool ownIdentifier; // our identifier recognises it (no LibRaw fallback)
};

std::vector<Fixture> makeFixtures(const vztest::ScratchDir &dir) {
    std::vector<Fixture> f;
    auto dng = [&](const std::string &name, rawfix::DngSpec s, bool own = true) {
        const std::string p = dir.file(name);
        if (rawfix::writeDng(p, s)) f.push_back({name, p, own});
    };
    rawfix::DngSpec cfa;
    dng("cfa.dng", cfa);
    rawfix::DngSpec big = cfa;
    big.bigEndian = true;
    dng("cfa_be.dng", big);
    rawfix::DngSpec rot = cfa;
    rot.orientation = 6;
    dng("rot90.dng", rot);
    rawfix::DngSpec rot8 = cfa;
    rot8.orientation = 8;
    dng("rot270.dng", rot8);
    rawfix::DngSpec r180 = cfa;
    r180.orientation = 3;
    dng("rot180.dng", r180);
    rawfix::DngSpec lin = cfa;
    lin.cfa = false;
    dng("linear.dng", lin);
    rawfix::DngSpec area = cfa;
    area.width = 80;
    area.height = 60;
    area.activeArea = {4, 6, 56, 78};
    dng("active.dng", area);
    rawfix::DngSpec prev = cfa;
    prev.previewFirst = true;
    dng("preview_first.dng", prev);
    rawfix::DngSpec twelve = cfa;
    twelve.white = 4095;
    twelve.black = 64;
    twelve.pixels = rawfix::mosaicScene(twelve.width, twelve.height, 1, 4095, 64);
    dng("twelve.dng", twelve);

    // Headerless sensor dumps of the sizes whose geometry is measured, and
    // one whose geometry is not (LibRaw decides it then).
    const struct {
        const char *name;
        uint32_t size;
        bool own;
    } hl[] = {{"avt.raw", 5067316, true},     {"baumer.raw", 2868726, true}, {"a610.raw", 6573120, true},
              {"kai0340.raw", 614400, true},  {"e990.raw", 4771840, true},   {"pcam600.raw", 787456, false}};
    for (const auto &h : hl) {
        const std::string p = dir.file(h.name);
        if (rawfix::writeHeaderless(p, h.size)) f.push_back({h.name, p, h.own});
    }
    if (haveFile(kCr2)) f.push_back({"IMG_5952.CR2", kCr2, true});
    return f;
}

}  // namespace

// The size the driver allocates and the orientation it turns the results
// by must agree with what LibRaw develops, on every fixture.
TEST(RawIdentify, SizeAndOrientationAgreeWithLibRawOnEveryFixture) {
    vztest::ScratchDir dir;
    const std::vector<Fixture> fixtures = makeFixtures(dir);
    ASSERT_GE(fixtures.size(), 14u);
    for (const Fixture &fx : fixtures) {
        SCOPED_TRACE(fx.label);
        testing::internal::CaptureStderr();
        const Report a = ours(fx.path);
        const Report b = libraws(fx.path);
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(a.status, 16);
        ASSERT_EQ(b.status, 16);
        EXPECT_EQ(a.ii[0], b.ii[0]);
        EXPECT_EQ(a.ii[1], b.ii[1]);
        EXPECT_EQ(a.ii[4], b.ii[4]);
        EXPECT_EQ(a.ii[5], b.ii[5]);
        EXPECT_EQ(a.ii[18], b.ii[18]);
        // Our identifier answered, not the LibRaw fallback (which reports
        // 75 for the focal-plane resolution).
        if (fx.ownIdentifier) {
            EXPECT_NE(a.ii[13], 75);
        }
    }
}

namespace {

// exiftool's numeric value of a tag ("" when absent).
std::string exiftoolValue(const std::string &path, const std::string &tag) {
    const vztest::ProgramResult r = vztest::runProgram("/usr/bin/exiftool", {"-n", "-s3", "-" + tag, path});
    std::string v = r.out;
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    return v;
}

}  // namespace

// Camera name, exposure time, aperture, ISO, focal length and date agree
// with LibRaw and with exiftool on the files that carry them.
TEST(RawIdentify, ExposureDataAgreeWithLibRawAndExiftool) {
    if (!rawfix::exiftoolAvailable()) GTEST_SKIP() << "exiftool is not installed";
    vztest::ScratchDir dir;
    std::vector<std::string> files = rawfix::writeRawBracket(dir.path());
    ASSERT_EQ(files.size(), 3u);
    if (haveFile(kCr2)) files.push_back(kCr2);
    for (const std::string &f : files) {
        SCOPED_TRACE(f);
        const Report a = ours(f);
        const Report b = libraws(f);
        ASSERT_EQ(a.status, 16);
        ASSERT_EQ(b.status, 16);
        EXPECT_NE(a.ii[13], 75) << "answered by our identifier";
        EXPECT_EQ(a.name(), b.name());
        // Values travel as float times 100000, truncated: they agree to
        // the last unit.
        for (int i : {7, 8, 11}) EXPECT_NEAR(a.ii[i], b.ii[i], 1 + b.ii[i] * 1e-5) << "entry " << i;
        EXPECT_EQ(a.ii[9], b.ii[9]);
        EXPECT_EQ(a.date(), b.date());
        const auto near = [](int scaled, const std::string &v) {
            const double want = std::stod(v);
            EXPECT_NEAR(scaled / 100000.0, want, 1.1e-5 + want * 1e-5) << v;
        };
        near(a.ii[7], exiftoolValue(f, "ExposureTime"));
        near(a.ii[8], exiftoolValue(f, "FNumber"));
        near(a.ii[11], exiftoolValue(f, "FocalLength"));
        EXPECT_EQ(a.ii[9], std::stoi(exiftoolValue(f, "ISO")));
        EXPECT_EQ(a.date(), exiftoolValue(f, "DateTimeOriginal"));
    }
}
