// The merged HDR file of a run as written on each of its paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bracket_fixture.h"
#include "icc_fixture.h"
#include "imageio/imageio.h"
#include "jpeg_write_fixture.h"
#include "result_checks.h"
#include "rgbe_fixture.h"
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

// A bracket whose sources carry a version-4 profile, as colour-managed
// editors embed them: parametric curves and a multi-language description.
// The Radiance file states the primaries of the profile's space, the
// floating-point TIFF carries that space's linear profile, and the merge
// reads the curve as the same curve in a version-2 profile reads: a power
// undone exactly (the merged light follows the scene's), sRGB's curve with
// its toe as 2.2, the HDR file then byte for byte that of the same pixels
// with a version-2 sRGB profile (whose curve is a table). The sources are
// two stops apart (-e 2).
TEST_F(RunHdr, VersionFourProfilesGiveTheSpaceAndLightOfTheirSources) {
    const int w = 64, h = 8;
    // Grey radiance over 8 stops along x, the same in every row.
    auto radiance = [&](int x) { return std::pow(2.0, -8.0 + 8.0 * x / (w - 1)); };
    const auto power = [](double g) { return [g](double v) { return std::pow(v, 1.0 / g); }; };
    const std::vector<uint8_t> srgbV2 = vztest::matrixProfile(vztest::kSrgbXy, vztest::srgbCurve(), 2.1, "sRGB");
    const std::vector<uint8_t> none;
    const struct {
        const char *space;
        const float *xy;
        vztest::IccCurve curve;
        std::function<double(double)> encode;
        bool jpeg;
        const char *primaries;
        const char *linearProfile;
        const std::vector<uint8_t> &twin;  // the version-2 profile whose HDR file it gives, or none: the light
    } cases[] = {
            {"ProPhoto RGB", vztest::kProPhotoXy, vztest::gammaCurve(1.8), power(1.8), false,
             "PRIMARIES= 0.7347 0.2653 0.1596 0.8404 0.0366 0.0001 0.3457 0.3585", "ProPhotoRGBLinear.icc", none},
            {"sRGB", vztest::kSrgbXy, vztest::srgbCurve(), vztest::linearToSrgb, false,
             "PRIMARIES= 0.6400 0.3300 0.3000 0.6000 0.1500 0.0600 0.3127 0.3290", "sRGBLinear.icc", srgbV2},
            {"Adobe RGB", vztest::kAdobeRgbXy, vztest::gammaCurve(563.0 / 256.0), power(563.0 / 256.0), true,
             "PRIMARIES= 0.6400 0.3300 0.2100 0.7100 0.1500 0.0600 0.3127 0.3290", "AdobeRGBLinear.icc", none},
    };
    ASSERT_FALSE(srgbV2.empty());
    const double scales[3] = {0.25, 1.0, 4.0};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.space);
        const std::vector<uint8_t> icc = vztest::matrixProfile(c.xy, c.curve, 4.3, "Profil d'un editeur");
        // The bracket with the profile, and with its version-2 twin.
        std::vector<std::string> sources, twins;
        for (double scale : scales) {
            std::vector<uint16_t> px16(size_t(w) * h * 3);
            std::vector<uint8_t> px8(px16.size());
            for (size_t i = 0; i < px16.size(); ++i) {
                const double code = c.encode(std::min(1.0, radiance(int(i / 3 % w)) * scale));
                px16[i] = uint16_t(std::lround(65535.0 * code));
                px8[i] = uint8_t(std::lround(255.0 * code));
            }
            const std::string n = std::to_string(sources.size() + 1) + (c.jpeg ? ".jpg" : ".tif");
            sources.push_back(p("s" + n));
            twins.push_back(p("v" + n));
            const std::pair<std::string, const std::vector<uint8_t> *> files[] = {{sources.back(), &icc},
                                                                                  {twins.back(), &c.twin}};
            for (const auto &[path, profile] : files) {
                if (profile->empty()) continue;
                ASSERT_TRUE(c.jpeg ? vztest::writeJpegWithProfile(path, w, h, px8, *profile)
                                   : vztest::writeTiff16WithProfile(path, w, h, px16, *profile));
            }
        }
        std::vector<std::string> args = {"-e", "2", "-3", "-o", "r"};
        args.insert(args.end(), sources.begin(), sources.end());
        vztest::ProgramResult r = run(args);
        ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
        EXPECT_NE(std::string::npos, radianceHeader(p("r.hdr")).find(std::string("\n") + c.primaries + "\n"))
                << radianceHeader(p("r.hdr"));
        if (!c.twin.empty()) {
            args = {"-e", "2", "-3", "-o", "t"};
            args.insert(args.end(), twins.begin(), twins.end());
            r = run(args);
            ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
            EXPECT_TRUE(vztest::readFileBytes(p("r.hdr")) == vztest::readFileBytes(p("t.hdr")));
        } else {
            int hw = 0, hh = 0;
            std::vector<uint8_t> merged;
            ASSERT_TRUE(vztest::loadHdrFile(p("r.hdr"), hw, hh, merged));
            ASSERT_EQ(w, hw);
            // Light over radiance along a row, where the middle source saw the
            // scene between its deep shadows and white.
            const uint8_t *row = merged.data() + 4 * size_t(w) * (h / 2);
            std::vector<double> ratio;
            for (int x = 0; x < w; ++x)
                if (radiance(x) >= 1.0 / 128 && radiance(x) <= 0.9)
                    ratio.push_back(vztest::rgbeValue(row[w + x], row[3 * w + x]) / radiance(x));
            ASSERT_GT(ratio.size(), 30u);
            std::vector<double> sorted = ratio;
            std::sort(sorted.begin(), sorted.end());
            const double median = sorted[sorted.size() / 2];
            double worst = 0.0;
            for (double q : ratio) worst = std::max(worst, std::fabs(q / median - 1.0));
            // The file's 8-bit mantissas hold the light to within 0.8 %; 8-bit
            // JPEG samples to a few % in the shadows. A curve read as another
            // is 15 % off and more.
            EXPECT_LT(worst, c.jpeg ? 0.06 : 0.02);
        }

        args = {"-e", "2", "-3", "-h", "tif32", "-o", "f"};
        args.insert(args.end(), sources.begin(), sources.end());
        r = run(args);
        ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
        int ii[IMAGEINFOS_INTS] = {};
        ASSERT_EQ(32, infotif(p("f.tif").c_str(), 0, ii));
        std::vector<unsigned char> got(size_t(std::max(1, ii[image_info::profileLength])));
        ASSERT_EQ(ii[image_info::profileLength], tif_profile(p("f.tif").c_str(), 0, got.data()));
        EXPECT_EQ(vztest::readFileBytes(vztest::binDir() + "/ICCProfiles/" + c.linearProfile), got);
        for (const std::string &name : vztest::namesIn(dir.path())) std::remove(p(name).c_str());
    }
}

}  // namespace
