// The program away from the build tree: installed with `cmake --install`,
// which puts the presets and profiles beside it, and copied alone, without
// its profiles, where a raw result must still say the colour space it was
// developed into, and the run must say which profile it lacks.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "raw_fixture.h"
#include "run_program.h"
#include "scratch_dir.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string kExiftool = "/usr/bin/exiftool";

// A small camera raw whose EXIF says sRGB, as the raw files of cameras set
// to sRGB do.
bool writeRaw(const std::string &path) {
    if (!rawfix::writeDng(path, rawfix::sceneLayout(160, 120, 1))) return false;
    return vztest::runProgram(kExiftool, {"-q", "-overwrite_original", "-ExifIFD:ColorSpace=sRGB", path}).exitStatus ==
           0;
}

// The ICC profile embedded in a TIFF file; empty when it has none.
std::vector<unsigned char> tiffProfile(const std::string &path) {
    std::vector<unsigned char> icc;
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t) return icc;
    uint32_t length = 0;
    void *data = nullptr;
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &length, &data) && data)
        icc.assign(static_cast<unsigned char *>(data), static_cast<unsigned char *>(data) + length);
    TIFFClose(t);
    return icc;
}

// The pixel rows of a TIFF file as stored; empty when it cannot be read.
std::vector<unsigned char> tiffRows(const std::string &path) {
    std::vector<unsigned char> rows;
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t) return rows;
    uint32_t height = 0;
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    const tmsize_t line = TIFFScanlineSize(t);
    rows.assign(static_cast<size_t>(line) * height, 0);
    for (uint32_t y = 0; y < height; y++)
        if (TIFFReadScanline(t, rows.data() + static_cast<size_t>(line) * y, y) < 0) rows.clear();
    TIFFClose(t);
    return rows;
}

// ColorSpace and InteropIndex of a file as exiftool reads them ("-" for a
// missing tag), tab-separated, then the description of its profile.
struct ColourTags {
    std::string tags, profile;
};
ColourTags colourTags(const std::string &path) {
    const vztest::ProgramResult r = vztest::runProgram(
            kExiftool,
            {"-T", "-n", "-ExifIFD:ColorSpace", "-InteropIFD:InteropIndex", "-ICC_Profile:ProfileDescription", path});
    if (r.exitStatus != 0) return {"exiftool failed: " + r.err, ""};
    const size_t cut = r.out.rfind('\t');
    if (cut == std::string::npos) return {r.out, ""};
    return {r.out.substr(0, cut), r.out.substr(cut + 1, r.out.size() - cut - 2)};
}

std::string profileWarning(const std::string &file, const std::string &consequence) {
    return "/ICCProfiles/" + file + ": " + consequence + ".\n";
}

}  // namespace

// The installed folders hold the presets and profiles alone, and the
// installed program finds them: a raw result carries its profile and a
// built-in preset runs.
TEST(InstalledProgram, HasItsPresetsAndProfilesBesideIt) {
    if (access(kExiftool.c_str(), X_OK) != 0) GTEST_SKIP() << "exiftool is not installed";
    vztest::ScratchDir dir;
    const std::string prefix = dir.file("prefix");
    const vztest::ProgramResult install =
            vztest::runProgram(VZ_CMAKE_COMMAND, {"--install", VZ_BUILD_DIR, "--prefix", prefix});
    ASSERT_EQ(0, install.exitStatus) << install.out << install.err;
    const std::string bin = prefix + "/bin";
    for (const char *folder : {"BuiltinPresets", "ICCProfiles"}) {
        SCOPED_TRACE(folder);
        std::vector<std::string> built = vztest::namesIn(vztest::binDir() + "/" + folder);
        built.erase(std::remove_if(built.begin(), built.end(), [](const std::string &n) { return n[0] == '.'; }),
                    built.end());
        ASSERT_FALSE(built.empty());
        EXPECT_EQ(built, vztest::namesIn(bin + "/" + folder));
    }

    ASSERT_TRUE(writeRaw(dir.file("one.dng")));
    const vztest::ProgramResult r =
            vztest::runProgram(bin + "/VizivivazeZE", {"-x", "Detailed", "one.dng"}, dir.path());
    ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("Warning")) << r.err;
    const std::string result = dir.file("one.tif");
    EXPECT_EQ(vztest::readFileBytes(bin + "/ICCProfiles/AdobeRGB1998.icc"), tiffProfile(result)) << r.out;
    // Adobe RGB, said by ColorSpace and the profile: TIFF has no place for
    // the interoperability index.
    EXPECT_EQ("65535\t-", colourTags(result).tags);
}

// A copy of the program without its profiles develops a raw source as the
// build's program does; it names each profile it cannot read, in quiet mode
// too, and its results' EXIF says the space they are in: sRGB kept as the
// raw says it, Adobe RGB as Uncalibrated with the index R03 (in a JPEG
// result), ProPhoto RGB and the linear spaces of the HDR file as
// Uncalibrated alone. A Radiance file's header names the space.
TEST(InstalledProgram, RawResultsWithoutProfilesSayTheirColourSpace) {
    if (access(kExiftool.c_str(), X_OK) != 0) GTEST_SKIP() << "exiftool is not installed";
    vztest::ScratchDir dir;
    const std::string alone = dir.file("alone");
    fs::create_directory(alone);
    fs::copy_file(vztest::binDir() + "/VizivivazeZE", alone + "/VizivivazeZE");
    ASSERT_TRUE(writeRaw(dir.file("one.dng")));

    const struct {
        const char *co;
        const char *space;
        const char *profile, *linearProfile;
        const char *hdrTags, *resultTags;  // ColorSpace and InteropIndex
    } cases[] = {
            {"0", "sRGB", "sRGB Profile.icc", "sRGBLinear.icc", "1\t-", "1\t-"},
            {"1", "Adobe RGB", "AdobeRGB1998.icc", "AdobeRGBLinear.icc", "65535\t-", "65535\tR03"},
            {"2", "ProPhoto RGB", "ProPhoto.icm", "ProPhotoRGBLinear.icc", "65535\t-", "65535\t-"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("-co ") + c.co);
        for (const bool quiet : {false, true}) {
            const std::string stem = std::string(quiet ? "q" : "v") + c.co;
            std::vector<std::string> args = {"-co", c.co,  "-3", "-h", "tif32",  "-t2",
                                             "-s",  "jpg", "-o", stem, "one.dng"};
            if (quiet) args.insert(args.begin(), "-z");
            const vztest::ProgramResult r = vztest::runProgram(alone + "/VizivivazeZE", args, dir.path());
            ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
            const std::string space = c.space;
            EXPECT_NE(std::string::npos,
                      r.err.find(profileWarning(c.profile, "the results developed from the raw sources are in " +
                                                                   space + " and carry no profile")))
                    << r.err;
            EXPECT_NE(std::string::npos,
                      r.err.find(profileWarning(c.linearProfile,
                                                "the HDR file is in linear " + space + " and carries no profile")))
                    << r.err;
            if (quiet) continue;
            for (const char *ext : {".tif", ".jpg"}) {
                SCOPED_TRACE(ext);
                const ColourTags without = colourTags(dir.file(stem + ext));
                EXPECT_EQ(ext[1] == 't' ? c.hdrTags : c.resultTags, without.tags);
                EXPECT_EQ("-", without.profile);
            }

            // The build's program, with its profiles, tags the same results
            // alike and embeds the profiles, with pixels developed the same.
            const std::string with = "w" + std::string(c.co);
            args = {"-co", c.co, "-3", "-h", "tif32", "-t2", "-s", "jpg", "-o", with, "one.dng"};
            const vztest::ProgramResult w = vztest::runProgram(vztest::binDir() + "/VizivivazeZE", args, dir.path());
            ASSERT_EQ(0, w.exitStatus) << w.out << w.err;
            EXPECT_EQ(std::string::npos, w.err.find("Warning")) << w.err;
            for (const char *ext : {".tif", ".jpg"}) {
                SCOPED_TRACE(ext);
                const ColourTags tags = colourTags(dir.file(with + ext));
                EXPECT_EQ(ext[1] == 't' ? c.hdrTags : c.resultTags, tags.tags);
                EXPECT_EQ(0u, tags.profile.find(space)) << tags.profile;
            }
            const std::vector<unsigned char> hdr = tiffRows(dir.file(with + ".tif"));
            EXPECT_FALSE(hdr.empty());
            EXPECT_TRUE(hdr == tiffRows(dir.file(stem + ".tif")));

            // A Radiance file names its space in its header, as with the
            // profile.
            const std::string radiance = "r" + std::string(c.co);
            const vztest::ProgramResult h = vztest::runProgram(
                    alone + "/VizivivazeZE", {"-co", c.co, "-3", "-o", radiance, "one.dng"}, dir.path());
            ASSERT_EQ(0, h.exitStatus) << h.out << h.err;
            const std::vector<unsigned char> bytes = vztest::readFileBytes(dir.file(radiance + ".hdr"));
            const std::string header(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 300));
            EXPECT_NE(std::string::npos, header.find("\nICC_PROFILE=" + space + "\n")) << header;
        }
    }
}
