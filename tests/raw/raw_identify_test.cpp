// The identifier against LibRaw's own identification on every fixture, and
// its probes, headerless table and name normalisation.
#include <gtest/gtest.h>
#include <libraw/libraw.h>

#include <cstring>
#include <string>
#include <vector>

#include "raw/raw.h"
#include "raw/raw_library.h"
#include "raw/raw_parsers.h"
#include "raw/raw_readers.h"
#include "raw_fixture.h"
#include "run_program.h"
#include "scratch_dir.h"
#include "test_support.h"

using namespace vzraw;

namespace {

const std::string kCr2 = std::string(VZ_TESTDATA_DIR) + "/raw/IMG_5952.CR2";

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

struct Fixture {
    std::string label;
    std::string path;
    bool ownIdentifier; // our identifier recognises it (no LibRaw fallback)
};

std::vector<Fixture> makeFixtures(const vztest::ScratchDir &dir) {
    std::vector<Fixture> f;
    auto dng = [&](const std::string &name, rawfix::DngLayout s, bool own = true) {
        const std::string p = dir.file(name);
        if (rawfix::writeDng(p, s)) f.push_back({name, p, own});
    };
    rawfix::DngLayout cfa;
    dng("cfa.dng", cfa);
    rawfix::DngLayout big = cfa;
    big.bigEndian = true;
    dng("cfa_be.dng", big);
    rawfix::DngLayout rot = cfa;
    rot.orientation = 6;
    dng("rot90.dng", rot);
    rawfix::DngLayout rot8 = cfa;
    rot8.orientation = 8;
    dng("rot270.dng", rot8);
    rawfix::DngLayout r180 = cfa;
    r180.orientation = 3;
    dng("rot180.dng", r180);
    rawfix::DngLayout lin = cfa;
    lin.cfa = false;
    dng("linear.dng", lin);
    rawfix::DngLayout area = cfa;
    area.width = 80;
    area.height = 60;
    area.activeArea = {4, 6, 56, 78};
    dng("active.dng", area);
    rawfix::DngLayout prev = cfa;
    prev.previewFirst = true;
    dng("preview_first.dng", prev);
    const rawfix::DngLayout twelve = rawfix::sceneLayout(cfa.width, cfa.height, 1);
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
    // Containers that are not TIFF.
    for (const std::string &name : rawfix::writeCraftedContainers(dir.path())) f.push_back({name, dir.file(name), true});
    if (vztest::haveSharedTestData()) f.push_back({"IMG_5952.CR2", kCr2, true});
    return f;
}

}  // namespace

// The size the driver allocates and the orientation it turns the results
// by must agree with what LibRaw develops, on every fixture.
TEST(RawIdentify, SizeAndOrientationAgreeWithLibRawOnEveryFixture) {
    vztest::ScratchDir dir;
    const std::vector<Fixture> fixtures = makeFixtures(dir);
    ASSERT_GE(fixtures.size(), 20u);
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
    if (vztest::haveSharedTestData()) files.push_back(kCr2);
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

TEST(RawIdentify, HeaderProbes) {
    struct Case {
        const char *label;
        std::vector<uint8_t> bytes;
        const char *make, *model;
        Decoder decoder;
    };
    auto at = [](std::vector<uint8_t> v, size_t pos, const std::string &s) {
        if (v.size() < pos + s.size()) v.resize(pos + s.size(), 0);
        std::memcpy(&v[pos], s.data(), s.size());
        return v;
    };
    std::vector<uint8_t> blank(1024, 0);
    std::vector<uint8_t> nokia = at(blank, 0, "NOKIARAW");
    {
        rawfix::Bytes b;
        b.u32(4096).u32(640 * 480 * 10 / 8).u16(640).u16(480);
        std::memcpy(&nokia[300], b.data().data(), b.size());
    }
    std::vector<uint8_t> arri = at(at(blank, 0, "ARRI"), 668, "ALEXA");
    {
        rawfix::Bytes b;
        b.u32(2880).u32(1620);
        std::memcpy(&arri[20], b.data().data(), b.size());
    }
    std::vector<Case> cases = {
        {"Contax", at(blank, 25, "ARECOYK"), "Contax", "N Digital", Decoder::packed_load_raw},
        {"Logitech", at(blank, 0, "PXN"), "Logitech", "Fotoman Pixtura", Decoder::kodak_radc_load_raw},
        {"QuickTake 100", at(blank, 0, "qktk"), "Apple", "QuickTake 100", Decoder::quicktake_100_load_raw},
        {"QuickTake 150", at(blank, 0, "qktn"), "Apple", "QuickTake 150", Decoder::kodak_radc_load_raw},
        {"Nokia", nokia, "Nokia", "640x480", Decoder::nokia_load_raw},
        {"ARRI", arri, "ARRI", "ALEXA", Decoder::packed_load_raw},
        {"XPDS", at(at(blank, 0, "XPDS"), 0x800, "Canon"), "Canon", "", Decoder::canon_rmf_load_raw},
    };
    for (const Case &c : cases) {
        rawfix::identifyBytes(c.bytes);
        EXPECT_STREQ(state.make, c.make) << c.label;
        if (*c.model) {
            EXPECT_STREQ(state.model, c.model) << c.label;
        }
        EXPECT_EQ(state.load_raw, c.decoder) << c.label;
    }
    // Nokia: the depth from the byte count, the raw height from the rows.
    rawfix::identifyBytes(nokia);
    EXPECT_EQ(state.tiff_bps, 10u);
    EXPECT_EQ(state.raw_height, 480);
    EXPECT_EQ(state.data_offset, 4096);
}

TEST(RawIdentify, DeclinedAndNonRawFiles) {
    // An ordinary 8-bit RGB TIFF has no raw decoder.
    {
        rawfix::Bytes b;
        b.text("II").u16(42).u32(8);
        rawfix::appendIfd(b, {{256, 4, 1, 64}, {257, 4, 1, 48}, {258, 3, 1, 8}, {259, 3, 1, 1}, {277, 3, 1, 3},
                              {273, 4, 1, 200}, {279, 4, 1, 64 * 48 * 3}});
        b.padTo(200 + 64 * 48 * 3);
        rawfix::identifyBytes(b.data());
        EXPECT_EQ(state.is_raw, 0u);
    }
    // A JPEG-compressed DNG is declined with its message.
    {
        rawfix::Bytes b;
        b.text("II").u16(42).u32(8);
        rawfix::appendIfd(b, {{256, 4, 1, 64}, {257, 4, 1, 48}, {258, 3, 1, 8}, {259, 3, 1, 34892}, {277, 3, 1, 3},
                              {273, 4, 1, 200}, {279, 4, 1, 1000}, {50706, 1, 4, 0x00000401}});
        b.padTo(1200);
        testing::internal::CaptureStderr();
        rawfix::identifyBytes(b.data(), "lossy.dng");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "lossy.dng: cannot not load jpeg encoded Raw file\n");
        EXPECT_EQ(state.is_raw, 0u);
        EXPECT_EQ(state.load_raw, Decoder::lossy_dng_load_raw);
    }
    // A file whose maker came from a probe is not looked up by its size,
    // although the size matches a headerless camera.
    {
        std::vector<uint8_t> bytes(5067316, 0);
        std::memcpy(&bytes[0], "PXN", 4);
        rawfix::identifyBytes(bytes);
        EXPECT_STREQ(state.make, "Logitech");
        EXPECT_STRNE(state.model, "F-510C");
    }
}

TEST(RawIdentify, HeaderlessRows) {
    struct Case {
        uint32_t size;
        uint8_t fill;
        const char *make, *model;
        int width, height, top, left;
        unsigned bps, flip;
        Decoder decoder;
        uint16_t order;
    } cases[] = {
        {5067316, 0x20, "AVT", "F-510C", 2588, 1958, 0, 0, 8, 0, Decoder::eight_bit_load_raw, 0},
        {2868726, 0x20, "Baumer", "TXG14", 1384, 1036, 0, 0, 12, 2, Decoder::unpacked_load_raw, 0x4949},
        // Dark data at the places the S2 IS test looks keep the A610.
        {6573120, 0x05, "Canon", "PowerShot A610", 2616, 1960, 8, 12, 10, 0, Decoder::packed_load_raw, 0},
        {6573120, 0x20, "Canon", "PowerShot S2 IS", 2616, 1960, 8, 12, 10, 0, Decoder::packed_load_raw, 0},
        // Flat data shows no green phase: the C603 reading of that size.
        {614400, 0x20, "Kodak", "C603", 640, 480, 0, 0, 8, 0, Decoder::kodak_c603_load_raw, 0x4949},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> bytes(c.size, c.fill);
        testing::internal::CaptureStderr();
        rawfix::identifyBytes(bytes);
        testing::internal::GetCapturedStderr();
        SCOPED_TRACE(c.model);
        EXPECT_STREQ(state.make, c.make);
        EXPECT_STREQ(state.model, c.model);
        EXPECT_EQ(state.width, c.width);
        EXPECT_EQ(state.height, c.height);
        EXPECT_EQ(state.top_margin, c.top);
        EXPECT_EQ(state.left_margin, c.left);
        EXPECT_EQ(state.tiff_bps, c.bps);
        EXPECT_EQ(state.flip, c.flip);
        EXPECT_EQ(state.load_raw, c.decoder);
        if (c.order) {
            EXPECT_EQ(state.order, c.order);
        }
        EXPECT_EQ(state.is_raw, 1u);
    }
    // A size whose row carries no measured geometry leaves the file to LibRaw.
    rawfix::identifyBytes(std::vector<uint8_t>(786432, 0x20));
    EXPECT_STREQ(state.make, "AVT");
    EXPECT_EQ(state.is_raw, 0u);
}
