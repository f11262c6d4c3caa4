// The merged HDR file of a run as written on each of its paths.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bracket_fixture.h"
#include "jpeg_write_fixture.h"
#include "result_checks.h"
#include "scratch_dir.h"
#include "test_support.h"

namespace {

class RunHdr : public vztest::RunInScratch {};

// The Radiance header of the file at path: its lines up to the blank one.
std::string radianceHeader(const std::string &path) {
    const std::vector<unsigned char> bytes = vztest::readFileBytes(path);
    const std::string text(bytes.begin(), bytes.end());
    return text.substr(0, text.find("\n\n") + 1);
}

// A Radiance file states the primaries of the space its sources' profile
// names, on every path that writes it: at once, beside the tone mapper
// (two workers and no blending method in between, which would turn that
// save off), and strip by strip, the file then written again whole at its
// final processing.
TEST_F(RunHdr, EveryRadianceSaveStatesThePrimaries) {
    const std::string icc = vztest::binDir() + "/ICCProfiles/AdobeRGB1998.icc";
    const std::vector<vztest::ExposureShot> shots = vztest::threeShots();
    std::vector<std::string> jpegs, tiffs;
    for (size_t i = 0; i < shots.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        jpegs.push_back("a" + n + ".jpg");
        tiffs.push_back("b" + n + ".tif");
        ASSERT_TRUE(vztest::writeSceneJpeg(p(jpegs.back()), 48, 32, 3, shots[i].scale));
        ASSERT_TRUE(vztest::writeSceneTiff(p(tiffs.back()), 48, 32, 3, 8, shots[i].scale));
        for (const std::string &source : {jpegs.back(), tiffs.back()})
            ASSERT_TRUE(vztest::addExposureExif(p(source), shots[i].time, icc)) << source;
    }
    const struct {
        const char *what;
        std::vector<std::string> options;
        const std::vector<std::string> &sources;
    } cases[] = {
            {"at once", {"-mp", "2", "-3"}, jpegs},
            {"beside the tone mapper", {"-mp", "2", "-3", "-t2"}, jpegs},
            {"strip by strip", {"-mh", "-3"}, tiffs},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-o", "r"});
        args.insert(args.end(), c.sources.begin(), c.sources.end());
        const vztest::ProgramResult r = run(args);
        ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
        const std::string header = radianceHeader(p("r.hdr"));
        EXPECT_NE(std::string::npos,
                  header.find("\nPRIMARIES= 0.6400 0.3300 0.2100 0.7100 0.1500 0.0600 0.3127 0.3290\n"))
                << header;
        for (const std::string &name : vztest::namesIn(dir.path()))
            if (name[0] == 'r') std::remove(p(name).c_str());
    }
}

// The results carry the bracket's profile when each of its exposures has
// it. A flash image, no exposure of the bracket, takes no part in that: one
// without a profile leaves the HDR file (its primaries, and the merge
// through the profile's curve) byte for byte that of the run without it, and
// the blended result keeps the profile. An exposure without one still takes
// it away, whatever the flash image has.
TEST_F(RunHdr, AFlashImageTakesNoPartInTheSourcesProfile) {
    const std::string icc = vztest::binDir() + "/ICCProfiles/AdobeRGB1998.icc";
    const std::vector<vztest::ExposureShot> shots = vztest::threeShots();
    for (size_t i = 0; i < shots.size(); ++i) {
        const std::string name = "a" + std::to_string(i + 1) + ".jpg";
        ASSERT_TRUE(vztest::writeSceneJpeg(p(name), 48, 32, 3, shots[i].scale));
        ASSERT_TRUE(vztest::addExposureExif(p(name), shots[i].time, icc)) << name;
    }
    ASSERT_TRUE(vztest::writeSceneJpeg(p("bare2.jpg"), 48, 32, 3, shots[1].scale));
    ASSERT_TRUE(vztest::addExposureExif(p("bare2.jpg"), shots[1].time));
    ASSERT_TRUE(vztest::writeSceneJpeg(p("flash.jpg"), 48, 32, 3, 2.0f));
    ASSERT_TRUE(vztest::addExposureExif(p("flash.jpg"), shots[1].time));
    ASSERT_TRUE(vztest::writeSceneJpeg(p("flashicc.jpg"), 48, 32, 3, 2.0f));
    ASSERT_TRUE(vztest::addExposureExif(p("flashicc.jpg"), shots[1].time, icc));
    vztest::ProgramResult r = run({"-3", "-x", "Natural", "-o", "plain", "a1.jpg", "a2.jpg", "a3.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
    const std::vector<unsigned char> plain = vztest::readFileBytes(p("plain.hdr"));
    const std::string profile = vztest::exiftoolTag(p("plain.jpg"), "ProfileDescription");
    ASSERT_NE("", profile);
    ASSERT_NE(std::string::npos, radianceHeader(p("plain.hdr")).find("\nPRIMARIES="));
    const struct {
        const char *what, *name;
        std::vector<std::string> sources;
        bool keeps;
    } cases[] = {
            {"a flash image without the profile", "kept", {"a1.jpg", "a2.jpg", "a3.jpg", "flash.jpg"}, true},
            {"an exposure without it", "lost", {"a1.jpg", "bare2.jpg", "a3.jpg", "flashicc.jpg"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"-3", "-x", "Natural", "-flash", "-o", c.name};
        args.insert(args.end(), c.sources.begin(), c.sources.end());
        r = run(args);
        ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
        const std::string hdr = p(std::string(c.name) + ".hdr"), jpg = p(std::string(c.name) + ".jpg");
        if (c.keeps) {
            EXPECT_TRUE(plain == vztest::readFileBytes(hdr));
            EXPECT_EQ(profile, vztest::exiftoolTag(jpg, "ProfileDescription"));
        } else {
            EXPECT_EQ(std::string::npos, radianceHeader(hdr).find("PRIMARIES=")) << radianceHeader(hdr);
            EXPECT_EQ("", vztest::exiftoolTag(jpg, "ProfileDescription"));
        }
    }
}

}  // namespace
