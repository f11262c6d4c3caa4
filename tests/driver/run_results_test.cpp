// Results of whole runs of the executable: the Average, Intensive and Auto
// group, the Zezi Revezavaro tone mapper, their names, types, metadata,
// finishing options and end statuses.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bracket_fixture.h"
#include "driver/method_list.h"
#include "icc_fixture.h"
#include "imageio/imageio.h"
#include "imageio/radiance.h"
#include "imageio/xmp.h"
#include "jpeg_write_fixture.h"
#include "meta_fixture.h"
#include "preset_fixture.h"
#include "result_checks.h"
#include "run_program.h"
#include "scratch_dir.h"
#include "test_support.h"

namespace {

std::string exe() {
    return vztest::mainProgram();
}

using vztest::jpegPixels;

using vztest::ProgramResult;

bool exists(const std::string &p) {
    return std::filesystem::exists(p);
}

std::string readText(const std::string &p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// exiftool's value of one tag ("-s3" form), empty when it has none.
std::string exifTag(const std::string &path, const std::string &tag) {
    ProgramResult r = vztest::runProgram("/usr/bin/exiftool", {"-s3", "-" + tag, path});
    std::string v = r.out;
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    return v;
}

// exiftool's values of some tags in several files at once (numbers as
// numbers, "-" for a tag a file lacks), one row per file in order.
std::vector<std::vector<std::string>> exifTable(const std::vector<std::string> &files,
                                                const std::vector<std::string> &tags) {
    std::vector<std::string> args = {"-T", "-n"};
    for (const std::string &t : tags) args.push_back("-" + t);
    args.insert(args.end(), files.begin(), files.end());
    const ProgramResult r = vztest::runProgram("/usr/bin/exiftool", args);
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> row;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) row.push_back(cell);
        rows.push_back(row);
    }
    return rows;
}

struct TiffFacts {
    int width = 0, height = 0, bits = 0, spp = 0;
};
TiffFacts tiffFacts(const std::string &path) {
    TiffFacts f;
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t) return f;
    uint32_t w = 0, h = 0;
    uint16_t b = 0, s = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &b);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &s);
    TIFFClose(t);
    f.width = static_cast<int>(w);
    f.height = static_cast<int>(h);
    f.bits = b;
    f.spp = s;
    return f;
}

class RunResults : public ::testing::Test {
protected:
    vztest::ScratchDir dir;
    std::string p(const std::string &name) const { return dir.file(name); }
    ProgramResult run(const std::vector<std::string> &args) { return vztest::runProgram(exe(), args, dir.path()); }
    // s1.jpg, s2.jpg at 1/400 and 1/25 s.
    void twoJpegs() {
        ASSERT_EQ(2u, vztest::writeBracket(dir.path(), "s", {{"1/400", 0.25f}, {"1/25", 4.0f}}, 48, 32).size());
    }
    void threeJpegs() { ASSERT_EQ(3u, vztest::writeBracket(dir.path(), "s", vztest::threeShots(), 48, 32).size()); }
    // The three JPEGs merged into scene.hdr and scene.exr, and a 16-bit
    // TIFF w1.tif: the one-source inputs of a tone mapper.
    void oneSourceInputs() {
        threeJpegs();
        for (const char *format : {"hdr", "exr"}) {
            ProgramResult r = run({"-3", "-h", format, "-o", "scene", "s1.jpg", "s2.jpg", "s3.jpg"});
            ASSERT_EQ(0, r.exitStatus) << r.err;
        }
        ASSERT_EQ(1u, vztest::writeBracket(dir.path(), "w", {{"1/100", 1.0f}}, 40, 24, true, 16).size());
    }
};

}  // namespace

TEST_F(RunResults, AverageThenAutoInQuietMode) {
    twoJpegs();
    ProgramResult r = run({"-z", "-0", "-1", "s1.jpg", "s2.jpg"});
    EXPECT_EQ(0, r.exitStatus) << r.err;
    EXPECT_EQ("1100 0\n5000\n1101 1\n5000\n", r.out);
    EXPECT_EQ("", r.err);
    EXPECT_TRUE(exists(p("s1_2Average.jpg")));
    EXPECT_TRUE(exists(p("s1_2Auto.jpg")));
    int w = 0, h = 0;
    EXPECT_FALSE(jpegPixels(p("s1_2Average.jpg"), &w, &h).empty());
    EXPECT_EQ(48, w);
    EXPECT_EQ(32, h);
}

TEST_F(RunResults, VerboseMessagesListFileAndFreeNames) {
    threeJpegs();
    ProgramResult r = run({"-0", "-4", "-1", "-ofdf", "list.txt", "s1.jpg", "s2.jpg", "s3.jpg"});
    EXPECT_EQ(0, r.exitStatus) << r.err;
    EXPECT_EQ(
            "Fusing images...\nSaved output file s1_2_3Average.jpg\n"
            "Combining using Intensive (radius: 40  strength: 0.000000  saturation: 0.000000) ...\n"
            "Saved output file s1_2_3Intensive.jpg\n"
            "Fusing images...\nSaved output file s1_2_3Auto.jpg\n",
            r.out);
    EXPECT_EQ("48 32 48 32\ns1_2_3Average.jpg\ns1_2_3Intensive.jpg\ns1_2_3Auto.jpg\n", readText(p("list.txt")));
    // A second run never replaces the first results.
    r = run({"-z", "-0", "-1", "s1.jpg", "s2.jpg", "s3.jpg"});
    EXPECT_EQ(0, r.exitStatus);
    EXPECT_TRUE(exists(p("s1_2_3Average_1.jpg")));
    EXPECT_TRUE(exists(p("s1_2_3Auto_1.jpg")));
}

TEST_F(RunResults, NamingOptions) {
    twoJpegs();
    std::filesystem::create_directory(p("out"));
    struct Case {
        std::vector<std::string> args;
        std::vector<const char *> files;
    };
    const std::vector<Case> cases = {
            {{"-0"}, {"s1_2.jpg"}},
            {{"-n", "1", "-q", "2", "-0", "-1"}, {"Set02Average2from_s1.jpg", "Set02Auto2from_s1.jpg"}},
            {{"-n", "2", "-q", "7", "-0", "-1"}, {"Set07Average.jpg", "Set07Auto.jpg"}},
            {{"-n", "3", "-q", "4", "-1"}, {"2from_s1Set04.jpg"}},
            // Option 4 fixes one name for every result; the writer keeps them apart.
            {{"-n", "4", "-q", "3", "-0", "-1"}, {"Set03.jpg", "Set03_1.jpg"}},
            {{"-n", "5", "-0", "-1"}, {"s1And1moreAverage.jpg", "s1And1moreAuto.jpg"}},
            {{"-ns", "0", "_x", "-0", "-1"}, {"s1_2Average_x.jpg", "s1_2Auto_x.jpg"}},
            {{"-d", "out/", "-0", "-1"}, {"out/s1_2Average.jpg", "out/s1_2Auto.jpg"}},
            {{"-o", "named", "-0", "-1"}, {"named.jpg", "named_1.jpg"}},
            // Two Intensive methods are numbered; a display name does not apply to them.
            {{"-4", "-x", "Intensive", "-xn", "Mine"}, {"s1_2Intensive01.jpg", "s1_2Intensive02.jpg"}},
    };
    for (const Case &c : cases) {
        vztest::ScratchDir sub;
        for (const char *s : {"s1.jpg", "s2.jpg"}) std::filesystem::copy_file(p(s), sub.file(s));
        std::filesystem::create_directory(sub.file("out"));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"s1.jpg", "s2.jpg"});
        ProgramResult r = vztest::runProgram(exe(), args, sub.path());
        EXPECT_EQ(0, r.exitStatus) << c.files[0] << r.err;
        for (const char *f : c.files) EXPECT_TRUE(exists(sub.file(f))) << f << "\n" << r.out;
    }
}

// No source and no option gives a result a hidden name, or one that is its
// extension alone: a source's leading dots go, and a run whose names would
// still be such stops before any work, naming the name, what made it and
// what to change.
TEST_F(RunResults, NoResultIsHiddenOrUnnamed) {
    twoJpegs();
    for (const char *name : {".jpg", ".s1.jpg", "..jpg"}) std::filesystem::copy_file(p("s1.jpg"), p(name));
    std::filesystem::create_directory(p("out"));
    const std::string rule = "\": a result's name must not be empty or begin with \".\".  ";
    const std::string refusal =
            rule + "The sources' names leave it empty: please give the results a name with the -o option.\n";
    const std::string destination = rule + "The -d prefix \"out/.\" begins it: please end the -d folder with \"/\".\n";
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string err;
        std::vector<std::string> files;  // new in the folder
    } cases[] = {
            // s1.jpg is there already: the result takes the next free name.
            {{"-t2", ".s1.jpg"}, 0, "", {"s1_1.jpg"}},
            {{"-t2", ".jpg"}, 156, "Cannot name a result \"" + refusal, {}},
            {{"-3", "..jpg"}, 156, "Cannot name a result \"" + refusal, {}},
            {{"-t2", "-o", "named", ".jpg"}, 0, "", {"named.jpg"}},
            // Several methods: each result has its method's word.
            {{"-t2", "-t1", ".jpg"}, 0, "", {"Compressor.jpg", "Enhancer.jpg"}},
            {{"-d", "out/.", "-0", "s1.jpg", "s2.jpg"}, 156, "Cannot name a result \"out/.s1_2" + destination, {}},
            // The name given with -o is not what hides it.
            {{"-d", "out/.", "-o", "res", "-0", "s1.jpg", "s2.jpg"},
             156,
             "Cannot name a result \"out/.res" + destination,
             {}},
            {{"-n", "3", "-q", "1", "-x", "Natural", "-xn", ".v2", "s1.jpg", "s2.jpg"},
             156,
             "Cannot name a result \".v22from_s1Set01" + rule +
                     "The -xn name \".v2\" begins it: please give that method another name with -xn.\n",
             {}},
    };
    for (const Case &c : cases) {
        const std::vector<std::string> before = vztest::namesIn(dir.path());
        ProgramResult r = run(c.args);
        EXPECT_EQ(c.exit, r.exitStatus) << c.args[1] << "\n" << r.out << r.err;
        EXPECT_EQ(c.err, r.err) << c.args[1];
        std::vector<std::string> added;
        for (const std::string &f : vztest::namesIn(dir.path()))
            if (std::find(before.begin(), before.end(), f) == before.end()) added.push_back(f);
        EXPECT_EQ(c.files, added) << c.args[1];
        EXPECT_TRUE(vztest::namesIn(p("out")).empty());
        for (const std::string &f : added) std::filesystem::remove(p(f));
    }
}

TEST_F(RunResults, OutputTypeFollowsTheOptionsAndTheSources) {
    twoJpegs();
    ASSERT_EQ(2u, vztest::writeBracket(dir.path(), "t", {{"1/400", 0.25f}, {"1/25", 4.0f}}, 40, 24, true, 16).size());
    ASSERT_EQ(2u, vztest::writeBracket(dir.path(), "e", {{"1/400", 0.25f}, {"1/25", 4.0f}}, 40, 24, true, 8).size());
    // JPEG sources give JPEG results, -s tif gives TIFF.
    ProgramResult r = run({"-s", "tif", "-0", "-o", "jt", "s1.jpg", "s2.jpg"});
    EXPECT_EQ(0, r.exitStatus) << r.err;
    TiffFacts f = tiffFacts(p("jt.tif"));
    EXPECT_EQ(48, f.width);
    EXPECT_EQ(8, f.bits);
    // 8-bit TIFF sources give TIFF results, -s jpg gives JPEG.
    r = run({"-0", "-o", "et", "e1.tif", "e2.tif"});
    EXPECT_EQ(8, tiffFacts(p("et.tif")).bits);
    r = run({"-s", "jpg", "-0", "-o", "ej", "e1.tif", "e2.tif"});
    EXPECT_FALSE(jpegPixels(p("ej.jpg")).empty());
    // 16-bit sources with -bi 16: 16-bit TIFF results, for Auto and Intensive too.
    r = run({"-bi", "16", "-0", "-1", "-4", "t1.tif", "t2.tif"});
    EXPECT_EQ(0, r.exitStatus) << r.err;
    for (const char *name : {"t1_2Average.tif", "t1_2Auto.tif", "t1_2Intensive.tif"}) {
        f = tiffFacts(p(name));
        EXPECT_EQ(16, f.bits) << name;
        EXPECT_EQ(3, f.spp) << name;
        EXPECT_EQ(40, f.width) << name;
    }
    // 16-bit sources with 8-bit output are blended at 16 bits and written as 8.
    r = run({"-0", "-o", "t8", "t1.tif", "t2.tif"});
    EXPECT_EQ(8, tiffFacts(p("t8.tif")).bits);
    // 8-bit sources with -bi 16: the result is a 16-bit TIFF, even from JPEGs.
    r = run({"-bi", "16", "-0", "-1", "-o", "j16", "s1.jpg", "s2.jpg"});
    EXPECT_EQ(0, r.exitStatus) << r.err;
    for (const char *name : {"j16.tif", "j16_1.tif"}) EXPECT_EQ(16, tiffFacts(p(name)).bits) << name;
}

TEST_F(RunResults, MetadataProfileKeywordAndSettingsPacket) {
    const std::string icc = vztest::binDir() + "/ICCProfiles/AdobeRGB1998.icc";
    const char *times[] = {"1/400", "1/100", "1/25"};
    const float scales[] = {0.25f, 1.0f, 4.0f};
    for (int i = 0; i < 3; ++i) {
        std::string c = p("c" + std::to_string(i + 1) + ".jpg");
        ASSERT_TRUE(vztest::writeSceneJpeg(c, 48, 32, 3, scales[i]));
        ASSERT_TRUE(vztest::addExposureExif(c, times[i], icc));
    }
    ProgramResult r =
            run({"-0", "-1", "-4s", "60", "-4c", "30", "-4r", "12", "-k", "bracketed", "c1.jpg", "c2.jpg", "c3.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.err;
    const std::vector<unsigned char> profile = vztest::readFileBytes(icc);
    for (const char *name : {"c1_2_3Average.jpg", "c1_2_3Auto.jpg", "c1_2_3Intensive.jpg"}) {
        SCOPED_TRACE(name);
        const std::string path = p(name);
        int ii[72] = {};
        ASSERT_GE(infojpg(path.c_str(), ii), 1);
        ASSERT_EQ(static_cast<int>(profile.size()), ii[6]);
        std::vector<unsigned char> got(profile.size());
        ASSERT_GE(jpg_profile(path.c_str(), got.data()), 1);
        EXPECT_EQ(profile, got);
        EXPECT_EQ("bracketed", exifTag(path, "Keywords"));
        EXPECT_EQ("8.0", exifTag(path, "FNumber"));
        EXPECT_EQ("100", exifTag(path, "ISO"));
    }
    // Average takes the first source's EXIF, the others the middle exposure's.
    EXPECT_EQ("1/400", exifTag(p("c1_2_3Average.jpg"), "ExposureTime"));
    EXPECT_EQ("1/100", exifTag(p("c1_2_3Auto.jpg"), "ExposureTime"));
    EXPECT_EQ("1/100", exifTag(p("c1_2_3Intensive.jpg"), "ExposureTime"));

    // Only Intensive carries a settings packet; fed back as a preset it
    // reproduces the same result.
    for (const char *name : {"c1_2_3Average.jpg", "c1_2_3Auto.jpg"}) {
        ProgramResult x = vztest::runProgram("/usr/bin/exiftool", {"-b", "-XMP", p(name)});
        EXPECT_EQ(std::string::npos, x.out.find("bmtm:Method")) << name;
    }
    ProgramResult x = vztest::runProgram("/usr/bin/exiftool", {"-b", "-XMP", p("c1_2_3Intensive.jpg")});
    ASSERT_NE(std::string::npos, x.out.find("bmtm:Method"));
    ASSERT_TRUE(vztest::writeFileText(p("back.xmp"), x.out));
    tmParam s{};
    EXPECT_EQ(eIntensive, read_xmp(p("back.xmp").c_str(), -1, &s));
    EXPECT_GT(read_xmp(p("back.xmp").c_str(), eIntensive, &s), 0);
    EXPECT_FLOAT_EQ(60.0f, s[0]);
    EXPECT_FLOAT_EQ(30.0f, s[1]);
    EXPECT_FLOAT_EQ(12.0f, s[2]);
    r = run({"-x", "back.xmp", "-o", "again", "c1.jpg", "c2.jpg", "c3.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.err;
    EXPECT_EQ(jpegPixels(p("c1_2_3Intensive.jpg")), jpegPixels(p("again.jpg")));
    EXPECT_NE(jpegPixels(p("c1_2_3Average.jpg")), jpegPixels(p("again.jpg")));
}

// A source whose EXIF says how to turn it but holds no exposure data, no
// ColorSpace and no profile, with a thumbnail of its own: its results keep
// their pixels as stored, with the source's Orientation, say no colour space
// the source did not, and carry no picture but their own.
TEST_F(RunResults, ResultsKeepTheOrientationAndNoOtherPicture) {
    if (!vztest::haveExiftool()) GTEST_SKIP() << "exiftool missing";
    ASSERT_TRUE(vztest::writeSceneJpeg(p("thumb.jpg"), 16, 12, 3, 4.0f));
    ASSERT_TRUE(vztest::writeSceneJpeg(p("turned.jpg"), 48, 32, 3, 1.0f));
    ProgramResult r = vztest::runProgram(
            "/usr/bin/exiftool", {"-q", "-overwrite_original", "-Orientation#=6", "-ExifVersion=0230",
                                  "-ExifIFD:ColorSpace=", "-ThumbnailImage<=" + p("thumb.jpg"), p("turned.jpg")});
    ASSERT_EQ(0, r.exitStatus) << r.err;
    const std::vector<std::string> tags = {"Orientation", "ColorSpace", "ThumbnailLength", "ExposureTime"};
    const std::vector<std::vector<std::string>> fixture = exifTable({p("turned.jpg")}, tags);
    ASSERT_EQ(1u, fixture.size());
    ASSERT_EQ("6", fixture[0][0]);
    ASSERT_EQ("-", fixture[0][1]);
    ASSERT_NE("-", fixture[0][2]);  // a thumbnail of its own
    ASSERT_EQ("-", fixture[0][3]);

    std::vector<std::string> results;
    std::vector<std::vector<std::string>> want;
    for (const char *type : {"jpg", "tif"}) {
        SCOPED_TRACE(type);
        r = run({"-t2", "-s", type, "-o", "r", "turned.jpg"});
        ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
        const std::string res = p(std::string("r.") + type);
        int w = 0, h = 0;
        if (std::string(type) == "jpg") {
            EXPECT_FALSE(jpegPixels(res, &w, &h).empty());
        } else {
            w = tiffFacts(res).width;
            h = tiffFacts(res).height;
        }
        EXPECT_EQ(48, w);  // as stored: the tag turns it
        EXPECT_EQ(32, h);
        results.push_back(res);
        want.push_back({"6", "-", "-", "-"});
    }
    // The eight orientation samples, which carry no exposure data either.
    if (vztest::haveSharedTestData()) {
        for (int o = 1; o <= 8; ++o) {
            const std::string n = std::to_string(o);
            const std::string src = vztest::sharedTestData() + "/jpeg-meta/orientation/exif_orientation_" + n + ".jpg";
            r = run({"-t2", "-o", "o" + n, src});
            ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
            results.push_back(p("o" + n + ".jpg"));
            want.push_back({o == 1 ? "-" : n, "-", "-", "-"});  // 1 turns nothing: no tag needed
        }
    }
    EXPECT_EQ(want, exifTable(results, tags));
}

// The sources' XMP holds what their own files are: sizes (of any namespace),
// resolution, orientation, sample and YCbCr layout, compression, digests of
// their TIFF and EXIF values, a thumbnail, their type, their document and
// instance ids, the profile name of a profile the results do not carry, and
// a raw editor's development settings. None of it reaches a result, JPEG
// (copied on the stand-in of its markers) or TIFF (copied into the file), 8-
// or 16-bit, resized or not, the float TIFF HDR file and a Zivevur Ezudiver
// result whose settings go back into its XMP included; what the photographer
// and the XMP say of the scene stays, each property in its own namespace,
// and the result's own header states its orientation.
TEST_F(RunResults, ResultsXmpStatesNothingOfTheSourceFile) {
    if (!vztest::haveExiftool()) GTEST_SKIP() << "exiftool missing";
    threeJpegs();
    // Each tag with the value the sources get (as a number where the tag
    // has names for its values).
    const std::vector<std::pair<std::string, std::string>> sourceFile = {
            {"XMP-tiff:ImageWidth", "4800"},
            {"XMP-tiff:ImageHeight", "3200"},
            {"XMP-exif:ExifImageWidth", "4800"},
            {"XMP-exif:ExifImageHeight", "3200"},
            {"XMP-tiff:Orientation", "6"},
            {"XMP-tiff:XResolution", "72"},
            {"XMP-tiff:YResolution", "72"},
            {"XMP-tiff:ResolutionUnit", "2"},
            {"XMP-tiff:YCbCrPositioning", "1"},
            {"XMP-tiff:YCbCrSubSampling", "2 2"},
            {"XMP-exif:ComponentsConfiguration", "1 2 3 0"},
            {"XMP-tiff:Compression", "6"},
            {"XMP-tiff:BitsPerSample", "8"},
            {"XMP-tiff:PhotometricInterpretation", "6"},
            {"XMP-tiff:SamplesPerPixel", "3"},
            {"XMP-tiff:PlanarConfiguration", "1"},
            {"XMP-exif:CompressedBitsPerPixel", "4"},
            {"XMP-tiff:NativeDigest", "256,257;0F0E"},
            {"XMP-exif:NativeDigest", "36864,40960;0D0C"},
            {"XMP-xmp:ThumbnailImage", "not a picture"},
            {"XMP-crs:AlreadyApplied", "True"},
            {"XMP-crs:Exposure2012", "0.5"},
            {"XMP-crs:Contrast2012", "20"},
            {"XMP-crd:Exposure2012", "0.3"},
            {"XMP-dc:Format", "image/jpeg"},
            {"XMP-xmpMM:DocumentID", "xmp.did:source"},
            {"XMP-xmpMM:InstanceID", "xmp.iid:source"},
            {"XMP-xmpMM:DerivedFromDocumentID", "xmp.did:parent"},
            {"XMP-GPano:FullPanoWidthPixels", "600"},
            {"XMP-GPano:FullPanoHeightPixels", "300"},
            {"XMP-GPano:CroppedAreaImageWidthPixels", "48"},
            {"XMP-GPano:CroppedAreaImageHeightPixels", "32"},
            {"XMP-GPano:CroppedAreaLeftPixels", "20"},
            {"XMP-GPano:CroppedAreaTopPixels", "10"},
            {"XMP-GDepth:ImageWidth", "48"},
            // None of the results carries a profile.
            {"XMP-photoshop:ICCProfileName", "sRGB IEC61966-2.1"}};
    // What the photographer wrote and what the XMP says of the scene, each
    // with the value the sources get and the results keep. The depth map's
    // format would be taken for the file's dc:format, copied by name alone.
    const std::vector<std::pair<std::string, std::string>> scene = {
            {"IFD0:Orientation", "6"},
            {"XMP-exif:FNumber", "8"},
            {"XMP-dc:Subject", "scene"},
            {"XMP-dc:Title", "Dusk"},
            {"XMP-dc:Description", "The tower at dusk"},
            {"XMP-dc:Creator", "A. Photographer"},
            {"XMP-dc:Rights", "All rights reserved"},
            {"XMP-xmp:Rating", "4"},
            {"XMP-xmp:Label", "Red"},
            {"XMP-exif:GPSLatitude", "48.5"},
            {"XMP-iptcCore:Location", "Hill"},
            {"XMP-xmpMM:OriginalDocumentID", "xmp.did:original"},
            {"XMP-xmpMM:HistoryAction", "saved"},
            {"XMP-GPano:ProjectionType", "equirectangular"},
            {"XMP-GDepth:Format", "RangeInverse"}};
    std::vector<std::string> tags, kept, keptValues, write = {"-q", "-overwrite_original", "-IFD0:ResolutionUnit#=3"};
    for (const auto &t : sourceFile) {
        tags.push_back(t.first);
        write.push_back("-" + t.first + "#=" + t.second);
    }
    for (const auto &t : scene) {
        kept.push_back(t.first);
        keptValues.push_back(t.second);
        write.push_back("-" + t.first + "#=" + t.second);
    }
    for (const char *name : {"s1.jpg", "s2.jpg", "s3.jpg"}) {
        std::vector<std::string> args = write;
        args.push_back(p(name));
        const ProgramResult r = vztest::runProgram("/usr/bin/exiftool", args);
        ASSERT_EQ(0, r.exitStatus) << r.err;
    }
    const auto fixture = exifTable({p("s2.jpg")}, tags);
    ASSERT_EQ(1u, fixture.size());
    for (size_t i = 0; i < tags.size(); ++i) ASSERT_NE("-", fixture[0].at(i)) << tags[i];
    ASSERT_EQ((std::vector<std::vector<std::string>>{keptValues}), exifTable({p("s2.jpg")}, kept));

    const struct {
        const char *name;
        std::vector<std::string> args;
    } runs[] = {
            {"avg.jpg", {"-0", "-rs", "30", "20", "1"}},
            {"avg.tif", {"-0", "-s", "tif", "-rs", "30", "20", "1"}},
            {"natural.jpg", {"-x", "Natural"}},
            {"natural.tif", {"-x", "Natural", "-s", "tif", "-bi", "16"}},
            {"merged.tif", {"-3", "-h", "tif32"}},
            {"ee.jpg", {"-t1"}},
            {"ee.tif", {"-t1", "-s", "tif"}},
    };
    std::vector<std::string> results;
    for (const auto &run1 : runs) {
        std::vector<std::string> args = run1.args;
        const std::string name = run1.name;
        args.insert(args.end(), {"-o", name.substr(0, name.find('.')), "s1.jpg", "s2.jpg", "s3.jpg"});
        const ProgramResult r = run(args);
        ASSERT_EQ(0, r.exitStatus) << name << r.out << r.err;
        results.push_back(p(name));
    }
    ASSERT_EQ(16, tiffFacts(p("natural.tif")).bits);
    ASSERT_EQ(32, tiffFacts(p("merged.tif")).bits);
    const auto source = exifTable(results, tags);
    const auto got = exifTable(results, kept);
    ASSERT_EQ(results.size(), source.size());
    ASSERT_EQ(results.size(), got.size());
    for (size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(results[i]);
        EXPECT_EQ(std::vector<std::string>(tags.size(), "-"), source[i]);
        EXPECT_EQ(keptValues, got[i]);
    }
    // A TIFF result's resolution is its own, in its own unit (inches); a
    // JPEG result's is in JFIF alone, which no unit of the source's contradicts.
    const std::vector<std::string> jpegResolution = {"-", "-"}, tiffResolution = {"300", "2"};
    EXPECT_EQ((std::vector<std::vector<std::string>>{jpegResolution, tiffResolution, jpegResolution, tiffResolution,
                                                     tiffResolution, jpegResolution, tiffResolution}),
              exifTable(results, {"IFD0:XResolution", "IFD0:ResolutionUnit"}));
    // The size the resized results have, in their header alone.
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"30", "20"}, {"30", "20"}}),
              exifTable({p("avg.jpg"), p("avg.tif")}, {"ImageWidth", "ImageHeight"}));
    // The settings that made the Zivevur Ezudiver results still read back.
    for (const char *name : {"ee.jpg", "ee.tif"}) {
        const ProgramResult x = vztest::runProgram("/usr/bin/exiftool", {"-b", "-XMP", p(name)});
        ASSERT_TRUE(vztest::writeFileText(p("back.xmp"), x.out));
        tmParam settings{};
        EXPECT_EQ(eZivevurEzudiver, read_xmp(p("back.xmp").c_str(), -1, &settings)) << name;
    }
}

// A keyword beyond ASCII reads back as given, in JPEG and TIFF results: the
// IPTC block says its text is UTF-8, in an envelope record that starts with
// its version. A first source whose IPTC text is in an older encoding,
// unmarked, keeps reading as it did; the keyword then goes in as given,
// unmarked.
TEST_F(RunResults, KeywordBeyondAsciiReadsAsGiven) {
    if (!vztest::haveExiftool()) GTEST_SKIP() << "exiftool missing";
    threeJpegs();
    const std::string kw =
            "\xC5\xBDlu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88 \xE2\x80\x94 \xE6\x9D\xB1\xE4\xBA\xAC";
    for (const char *type : {"jpg", "tif"}) {
        ProgramResult r = run({"-0", "-s", type, "-k", kw, "-o", "k", "s1.jpg", "s2.jpg", "s3.jpg"});
        ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
    }
    ProgramResult r = vztest::runProgram("/usr/bin/exiftool", {"-q", "-overwrite_original", "-charset", "iptc=Latin",
                                                               "-IPTC:Caption-Abstract=Caf\xC3\xA9", p("s1.jpg")});
    ASSERT_EQ(0, r.exitStatus) << r.err;
    r = run({"-0", "-k", kw, "-o", "latin", "s1.jpg", "s2.jpg", "s3.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
    // CodedCharacterSet ESC % G (the tool's table shows ESC as ".").
    const std::vector<std::vector<std::string>> want = {
            {kw, ".%G", "4", "-"}, {kw, ".%G", "4", "-"}, {"-", "-", "-", "Caf\xC3\xA9"}};
    auto got = exifTable({p("k.jpg"), p("k.tif"), p("latin.jpg")},
                         {"Keywords", "CodedCharacterSet", "EnvelopeRecordVersion", "Caption-Abstract"});
    ASSERT_EQ(3u, got.size());
    got[2][0] = "-";  // read as the block's unmarked encoding: not as given
    EXPECT_EQ(want, got);
    r = vztest::runProgram("/usr/bin/exiftool", {"-charset", "iptc=UTF8", "-s3", "-Keywords", p("latin.jpg")});
    EXPECT_EQ(kw + "\n", r.out);
}

TEST_F(RunResults, WorkerCountDoesNotChangeResults) {
    threeJpegs();
    ProgramResult a = run({"-z", "-mp", "1", "-0", "-1", "-4", "-o", "a", "s1.jpg", "s2.jpg", "s3.jpg"});
    ProgramResult b = run({"-z", "-mp", "8", "-0", "-1", "-4", "-o", "b", "s1.jpg", "s2.jpg", "s3.jpg"});
    ASSERT_EQ(0, a.exitStatus);
    ASSERT_EQ(0, b.exitStatus);
    for (const char *k : {"", "_1", "_2"}) {
        std::vector<unsigned char> fa = vztest::readFileBytes(p(std::string("a") + k + ".jpg"));
        ASSERT_FALSE(fa.empty()) << k;
        EXPECT_EQ(fa, vztest::readFileBytes(p(std::string("b") + k + ".jpg"))) << k;
    }
}

TEST_F(RunResults, FailedSavesEndTheRunNegative) {
    twoJpegs();
    // Both saves are refused; the run still tries the second method and
    // ends with the first failure's status, in quiet mode too.
    ProgramResult r = run({"-z", "-s", "dng", "-0", "-1", "s1.jpg", "s2.jpg"});
    EXPECT_EQ(255, r.exitStatus);
    EXPECT_EQ(
            "1100 0\nVizivivazeZE doesn't support saving as DNG on a Linux OS.\n1101 1\n"
            "VizivivazeZE doesn't support saving as DNG on a Linux OS.\n",
            r.out);
    // A destination folder that does not exist is found before the work.
    r = run({"-d", "missing/", "-0", "-1", "s1.jpg", "s2.jpg"});
    EXPECT_EQ(255, r.exitStatus);
    EXPECT_EQ("Cannot save the results in missing/: No such file or directory\n", r.err);
    EXPECT_EQ(std::string::npos, r.out.find("Fusing images...")) << r.out;
}

namespace {

// A small file system (tmpfs) of `kilobytes` on a fresh folder, for as long
// as the object lives; mounted() is false where the test may not mount one.
class SmallFileSystem {
public:
    SmallFileSystem(const std::string &folder, long kilobytes) : folder_(folder) {
        std::filesystem::create_directory(folder);
        const std::string size = "size=" + std::to_string(kilobytes) + "k";
        mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    std::string folder_;
    bool mounted_ = false;
};

}  // namespace

// A result that cannot take its name is not saved: the run says so, goes
// on with the next method and ends as a failed save does, with nothing left
// in the folder, in quiet mode too (no "5000" for it).
TEST_F(RunResults, AResultThatCannotTakeItsNameIsAFailedSave) {
    threeJpegs();
    const std::vector<std::string> before = vztest::namesIn(dir.path());
    const std::string name(252, 'n');
    const std::string failed = "Error saving image " + name + ".jpg: File name too long\n";
    for (bool quiet : {false, true}) {
        SCOPED_TRACE(quiet);
        std::vector<std::string> args = {"-0", "-x", "Natural", "-o", name, "s1.jpg", "s2.jpg", "s3.jpg"};
        if (quiet) args.insert(args.begin(), "-z");
        const ProgramResult r = run(args);
        EXPECT_EQ(255, r.exitStatus) << r.out << r.err;
        EXPECT_EQ(quiet ? "1100 0\n1102 1\n" : "Fusing images...\n" + failed + "Fusing images using Natural...\n" + failed,
                  r.out);
        EXPECT_EQ("", r.err);
        EXPECT_EQ(before, vztest::namesIn(dir.path()));
    }
}

// On a nearly full disk the metadata copy of a result fails for want of
// room; the result is then not saved either, rather than named without the
// source's metadata. As the result was found: a JPEG (its copy begun
// beside the encoding) and a TIFF, with room for the result and less than
// what the copy needs beside it; and the same for a float TIFF HDR file.
TEST_F(RunResults, AResultWithoutRoomForItsMetadataIsAFailedSave) {
    VZ_REQUIRE_SHARED_TESTDATA();
    if (!vztest::haveExiftool()) GTEST_SKIP() << "no exiftool";
    const std::string desk = vztest::sharedTestData() + "/brackets/exr-desk-5/";
    const struct {
        const char *name;
        std::vector<std::string> args;
        const char *result;
        std::string said;  // @: the result's path
    } cases[] = {
            {"JPEG",
             {"-x", "Natural"},
             "desk_1_2_3.jpg",
             "Fusing images using Natural...\nError saving image @: could not copy the metadata of " + desk +
                     "desk_2.jpg into it\n"},
            {"TIFF",
             {"-x", "Natural", "-s", "tif"},
             "desk_1_2_3.tif",
             "Fusing images using Natural...\nError saving image @: could not copy the metadata of " + desk +
                     "desk_2.jpg into it\n"},
            {"HDR file",
             {"-3", "-h", "tif16"},
             "desk_1_2_3.tif",
             "Merging 3 image files to HDR...\nError saving @: could not copy the metadata of " + desk +
                     "desk_1.jpg into it\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto args = [&](const std::string &destination) {
            std::vector<std::string> a = {"-d", destination};
            a.insert(a.end(), c.args.begin(), c.args.end());
            for (int k = 1; k <= 3; ++k) a.push_back(desk + "desk_" + std::to_string(k) + ".jpg");
            return a;
        };
        const std::string roomy = p(std::string("roomy ") + c.name);
        std::filesystem::create_directory(roomy);
        ProgramResult r = run(args(roomy + "/"));
        ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
        const std::string saved = roomy + "/" + c.result;
        const long size = static_cast<long>(std::filesystem::file_size(saved));
        EXPECT_FALSE(exifTag(saved, "ExposureTime").empty());
        for (double room : {1.12, 1.6}) {
            SCOPED_TRACE(room);
            const std::string full = p(std::string("full ") + c.name + " " + std::to_string(room));
            const SmallFileSystem disk(full, static_cast<long>(size * room / 1024) + 1);
            if (!disk.mounted()) GTEST_SKIP() << "no small file system can be mounted here";
            r = run(args(full + "/"));
            EXPECT_EQ(255, r.exitStatus) << r.out << r.err;
            std::string want = c.said;
            want.replace(want.find('@'), 1, full + "/" + c.result);
            EXPECT_EQ(want, r.out);
            EXPECT_TRUE(vztest::namesIn(full).empty());
        }
    }
}

// A file-size limit that the result's own write stays under but the
// metadata tool's write passes: the tool dies of it half-way through the
// copy, which leaves its work file beside the result. The save fails, and
// nothing of it stays in the folder, the work file included; as a JPEG and
// as a TIFF result, and in quiet mode, where a tone mapper's group prints
// its "5000" only for a result that was saved.
TEST_F(RunResults, AFailedCopyLeavesNothingInTheFolder) {
    if (!vztest::haveExiftool()) GTEST_SKIP() << "no exiftool";
    ASSERT_EQ(3u, vztest::writeBracket(dir.path(), "s", vztest::threeShots(), 300, 200).size());
    const std::string failed = "could not copy the metadata of s1.jpg into it\n";
    const struct {
        const char *name;
        std::vector<std::string> args;
        const char *result;
        std::string saved, notSaved;  // what the run prints; @: the result's path
    } cases[] = {
            {"jpg",
             {"-s", "jpg", "-0", "s1.jpg", "s2.jpg", "s3.jpg"},
             "s1_2_3.jpg",
             "Fusing images...\nSaved output file @\n",
             "Fusing images...\nError saving image @: " + failed},
            {"tif",
             {"-s", "tif", "-0", "s1.jpg", "s2.jpg", "s3.jpg"},
             "s1_2_3.tif",
             "Fusing images...\nSaved output file @\n",
             "Fusing images...\nError saving image @: " + failed},
            {"quiet", {"-z", "-t2", "s1.jpg"}, "s1.jpg", "1202 0\n5000\n5000\n", "1202 0\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = p(std::string("out ") + c.name);
        std::filesystem::create_directory(out);
        std::vector<std::string> args = {"-d", out + "/"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::string result = out + "/" + c.result;
        auto said = [&](std::string text) {
            for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, result);
            return text;
        };
        ProgramResult r = run(args);
        ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
        EXPECT_EQ(said(c.saved), r.out);
        const rlim_t whole = static_cast<rlim_t>(std::filesystem::file_size(result));
        std::filesystem::remove(result);
        struct rlimit before;
        ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &before));
        struct rlimit limit = before;
        limit.rlim_cur = whole - 1;
        ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
        r = run(args);
        setrlimit(RLIMIT_FSIZE, &before);
        EXPECT_EQ(255, r.exitStatus) << r.out << r.err;
        EXPECT_EQ(said(c.notSaved), r.out);
        EXPECT_TRUE(vztest::namesIn(out).empty()) << vztest::namesIn(out).front();
    }
}

namespace {

// A user watermark file: five big-endian ints (width, height, X, Y and
// opacity in percent) and a width x height mask.
std::string watermarkBytes(int w, int h, int x, int y, int opacity) {
    std::string s;
    for (int v : {w, h, x, y, opacity}) {
        const unsigned u = static_cast<unsigned>(v);
        s += static_cast<char>(u >> 24);
        s += static_cast<char>((u >> 16) & 255);
        s += static_cast<char>((u >> 8) & 255);
        s += static_cast<char>(u & 255);
    }
    s.append(static_cast<size_t>(w) * h, static_cast<char>(255));
    return s;
}

}  // namespace

TEST_F(RunResults, FinishingOptionsChangeTheResult) {
    threeJpegs();
    ProgramResult r = run({"-0", "-o", "plain", "s1.jpg", "s2.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.err;
    const std::vector<unsigned char> plain = jpegPixels(p("plain.jpg"));
    ASSERT_FALSE(plain.empty());

    ASSERT_TRUE(vztest::writeFileText(p("mark.wm"), watermarkBytes(16, 8, 0, 0, 100)));
    struct Case {
        const char *name;
        std::vector<std::string> args;
        bool changes;
    };
    const std::vector<Case> cases = {
            {"sharpen", {"-sa", "300", "-sr", "2", "-st", "0"}, true},
            {"radius0", {"-sa", "300", "-sr", "0", "-st", "0"}, false},
            {"weak", {"-sa", "0", "-sr", "2"}, false},
            {"contrastHigh", {"-ch", "60"}, true},
            {"contrastLow", {"-cl", "60"}, true},
            {"contrastShadow", {"-cs", "-60"}, true},
            {"contrastDark", {"-cd", "-60"}, true},
            {"mark", {"-watermarkFile", "mark.wm"}, true},
            {"markMoved", {"-watermarkFile", "mark.wm", "-watermarkX", "50", "-watermarkY", "50"}, true},
    };
    std::vector<std::vector<unsigned char>> changed;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-0", "-o", c.name, "s1.jpg", "s2.jpg"});
        r = run(args);
        ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
        std::vector<unsigned char> px = jpegPixels(p(std::string(c.name) + ".jpg"));
        ASSERT_EQ(plain.size(), px.size());
        if (c.changes) {
            EXPECT_NE(plain, px);
            changed.push_back(px);
        } else {
            EXPECT_EQ(plain, px);
        }
    }
    // The watermark line is printed in quiet mode too, and each placement
    // differs.
    r = run({"-z", "-watermarkFile", "mark.wm", "-watermarkOpacity", "30", "-0", "-o", "faint", "s1.jpg", "s2.jpg"});
    EXPECT_EQ(0, r.exitStatus);
    EXPECT_NE(std::string::npos, r.out.find("----Applying watermark mark.wm: ret=")) << r.out;
    EXPECT_NE(jpegPixels(p("faint.jpg")), jpegPixels(p("mark.jpg")));
    EXPECT_NE(jpegPixels(p("markMoved.jpg")), jpegPixels(p("mark.jpg")));
    // A watermark file that cannot be read ends the save with its failure.
    r = run({"-watermarkFile", "none.wm", "-0", "-o", "nomark", "s1.jpg", "s2.jpg"});
    EXPECT_NE(0, r.exitStatus);
    EXPECT_FALSE(exists(p("nomark.jpg")));
    EXPECT_NE(std::string::npos, r.out.find("Error applying custom watermark file none.wm")) << r.out;

    // -rs shrinks into the box.
    r = run({"-rs", "24", "10", "1", "-0", "-o", "small", "s1.jpg", "s2.jpg"});
    int w = 0, h = 0;
    EXPECT_FALSE(jpegPixels(p("small.jpg"), &w, &h).empty());
    EXPECT_EQ(24, w);
    EXPECT_EQ(16, h);
    r = run({"-rs", "24", "10", "0", "-0", "-o", "box", "s1.jpg", "s2.jpg"});
    EXPECT_FALSE(jpegPixels(p("box.jpg"), &w, &h).empty());
    EXPECT_EQ(24, w);
    EXPECT_EQ(10, h);
    // A box one row high gives a result one row high, as the list says.
    r = run({"-rs", "24", "1", "0", "-0", "-ofdf", "rows.txt", "-o", "row", "s1.jpg", "s2.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.err;
    EXPECT_FALSE(jpegPixels(p("row.jpg"), &w, &h).empty());
    EXPECT_EQ(24, w);
    EXPECT_EQ(1, h);
    EXPECT_NE(std::string::npos, readText(p("rows.txt")).find(" 24 1")) << readText(p("rows.txt"));

    // The last source as flash image: the Average of the first two blended
    // with it.
    r = run({"-flash", "-0", "-o", "flash", "s1.jpg", "s2.jpg", "s3.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.err;
    std::vector<unsigned char> flash = jpegPixels(p("flash.jpg"));
    EXPECT_EQ(plain.size(), flash.size());
    EXPECT_NE(plain, flash);
    r = run({"-flashStrength", "20", "-0", "-o", "flashWeak", "s1.jpg", "s2.jpg", "s3.jpg"});
    EXPECT_NE(flash, jpegPixels(p("flashWeak.jpg")));
    r = run({"-flashBoost", "40", "-0", "-o", "flashBoost", "s1.jpg", "s2.jpg", "s3.jpg"});
    EXPECT_NE(flash, jpegPixels(p("flashBoost.jpg")));
    // A strength of 0 given is no flash blend, before a boost or after it.
    r = run({"-flashStrength", "0", "-flashBoost", "25", "-0", "-o", "zeroFirst", "s1.jpg", "s2.jpg", "s3.jpg"});
    EXPECT_EQ(plain, jpegPixels(p("zeroFirst.jpg")));
    r = run({"-flashBoost", "25", "-flashStrength", "0", "-0", "-o", "zeroLast", "s1.jpg", "s2.jpg", "s3.jpg"});
    EXPECT_EQ(plain, jpegPixels(p("zeroLast.jpg")));
}

// A flash image is no exposure of the bracket, whether its EXIF is the middle
// exposure's or its own: the HDR file is the bracket's own, the results take
// the base exposure's metadata, and -dbg lists no exposure for it.
TEST_F(RunResults, AFlashImageTakesNoPartInTheMergeOrTheMetadata) {
    threeJpegs();  // 1/400, 1/100 and 1/25 s
    const char *artists[] = {"dark", "middle", "bright"};
    for (int k = 0; k < 3; ++k)
        ASSERT_EQ(0, vztest::runProgram("/usr/bin/exiftool",
                                        {"-q", "-overwrite_original", std::string("-Artist=") + artists[k],
                                         p("s" + std::to_string(k + 1) + ".jpg")})
                             .exitStatus);
    ProgramResult r = run({"-3", "-t2", "-o", "plain", "s1.jpg", "s2.jpg", "s3.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.err;
    const vztest::Bytes plainHdr = vztest::readFileBytes(p("plain.hdr"));
    ASSERT_FALSE(plainHdr.empty());
    // The bracket shares its aperture and ISO: the header states them.
    const std::string header(plainHdr.begin(), plainHdr.begin() + std::min<size_t>(plainHdr.size(), 400));
    ASSERT_NE(std::string::npos, header.find("\nAPERTURE=8.00\n")) << header;
    ASSERT_NE(std::string::npos, header.find("\nISO=100\n")) << header;
    ASSERT_EQ("middle", exifTag(p("plain.jpg"), "Artist"));
    // The flash image: the middle scene negated, with the middle exposure's
    // EXIF, its own exposure time, or its own time, aperture and ISO.
    const vztest::Bytes middle = vztest::sceneExposure(48, 32, 3, 8, 1.0f);
    vztest::Bytes negated(middle.size());
    for (size_t i = 0; i < middle.size(); ++i) negated[i] = static_cast<unsigned char>(255 - middle[i]);
    ASSERT_TRUE(vztest::writeJpegImage(p("flash.jpg"), 48, 32, 3, negated, 95, {}, false));
    const struct {
        const char *name, *time, *fnumber, *iso;
    } flashes[] = {{"same", "1/100", "8", "100"}, {"own", "1/8", "8", "100"}, {"lens", "1/8", "2.8", "800"}};
    for (const auto &f : flashes) {
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(vztest::addExposureExif(p("flash.jpg"), f.time));
        ASSERT_EQ(0, vztest::runProgram("/usr/bin/exiftool", {"-q", "-overwrite_original", "-Artist=flash",
                                                              std::string("-FNumber=") + f.fnumber,
                                                              std::string("-ISO=") + f.iso, p("flash.jpg")})
                             .exitStatus);
        const std::string name = f.name;
        r = run({"-dbg", "-3", "-t2", "-flash", "-o", name, "s1.jpg", "s2.jpg", "s3.jpg", "flash.jpg"});
        ASSERT_EQ(0, r.exitStatus) << r.err;
        EXPECT_NE(std::string::npos, r.out.find("Merging 3 image files")) << r.out;
        EXPECT_EQ(std::string::npos, r.out.find("of source 4:")) << r.out;
        EXPECT_EQ(plainHdr, vztest::readFileBytes(p(name + ".hdr")));
        EXPECT_EQ("middle", exifTag(p(name + ".jpg"), "Artist"));
        EXPECT_EQ("1/100", exifTag(p(name + ".jpg"), "ExposureTime"));
        EXPECT_EQ("8.0", exifTag(p(name + ".jpg"), "FNumber"));
        EXPECT_EQ("100", exifTag(p(name + ".jpg"), "ISO"));
    }
}

// One image beside a flash image is a one-image run: the tone mapper maps
// the image itself, and no HDR file is merged, saved or listed unless -3
// asks for one. Without the flash blend (-flashStrength 0) the result is
// the one-image run's own.
TEST_F(RunResults, OneImageBesideAFlashImageIsAOneImageRun) {
    threeJpegs();
    ProgramResult r = run({"-t2", "-ofdf", "alone.txt", "-o", "alone", "s2.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.err;
    const std::vector<unsigned char> alone = jpegPixels(p("alone.jpg"));
    ASSERT_FALSE(alone.empty());
    for (const bool merge : {false, true}) {
        SCOPED_TRACE(merge ? "with -3" : "without -3");
        const std::string name = merge ? "merged" : "flash";
        std::vector<std::string> args = {"-t2", "-flash", "-flashStrength", "0",     "-ofdf", name + ".txt",
                                         "-o",  name,     "s2.jpg",         "s3.jpg"};
        if (merge) args.insert(args.begin(), "-3");
        r = run(args);
        ASSERT_EQ(0, r.exitStatus) << r.err;
        EXPECT_EQ(merge, r.out.find("Merging 1 image files to HDR") != std::string::npos) << r.out;
        EXPECT_EQ(merge, exists(p(name + ".hdr")));
        EXPECT_EQ(merge, readText(p(name + ".txt")).find(".hdr\n") != std::string::npos) << readText(p(name + ".txt"));
        EXPECT_NE(std::string::npos, readText(p(name + ".txt")).find(name + ".jpg\n"));
        EXPECT_TRUE(alone == jpegPixels(p(name + ".jpg")));
    }
}

// A file of another kind given as the watermark (an image, a scrap of text)
// is named as not being a watermark file, with no word of memory; the save
// fails with the status of its fault and the run goes on. A sound
// watermark file beside them is stamped.
TEST_F(RunResults, WatermarkFileOfAnotherKindIsNamed) {
    twoJpegs();
    // A 2 x 2 grey PNG.
    const unsigned char png[] = {
            0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
            0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x00, 0x00, 0x00, 0x00, 0x57, 0xdd, 0x52, 0xf8, 0x00, 0x00, 0x00,
            0x0e, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x68, 0x68, 0x60, 0x68, 0x68, 0x00, 0x00, 0x06, 0x06, 0x02,
            0x01, 0x2c, 0xc1, 0x50, 0xd7, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    ASSERT_TRUE(vztest::writeFileBytes(p("wm.png"), std::vector<unsigned char>(png, png + sizeof png)));
    ASSERT_TRUE(vztest::writeFileText(p("note.txt"), "a watermark\n"));
    ASSERT_TRUE(vztest::writeFileText(p("mark.wm"), watermarkBytes(16, 8, 0, 0, 100)));
    const std::string noMask = "it is not a watermark file (its header gives no mask size above 0)\n";
    struct Case {
        const char *file;
        int status;
        std::string message;  // after "Error applying custom watermark file <file>: "
    };
    const std::vector<Case> cases = {
            {"wm.png", 252, noMask},
            // The sources themselves: ordinary JPEGs.
            {"s1.jpg", 252, noMask},
            {"note.txt", 254, "it is not a watermark file (shorter than the 20-byte header)\n"},
            {"mark.wm", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        ProgramResult r = run({"-watermarkFile", c.file, "-0", "-1", "s1.jpg", "s2.jpg"});
        EXPECT_EQ(c.status, r.exitStatus) << r.out << r.err;
        EXPECT_EQ(std::string::npos, r.out.find("memory")) << r.out;
        if (c.status == 0) {
            EXPECT_EQ(std::string::npos, r.out.find("Error")) << r.out;
            EXPECT_TRUE(exists(p("s1_2Average.jpg")));
            EXPECT_TRUE(exists(p("s1_2Auto.jpg")));
            continue;
        }
        // Both methods meet it, and neither leaves a result.
        const std::string line = "Error applying custom watermark file " + std::string(c.file) + ": " + c.message;
        size_t count = 0;
        for (size_t at = r.out.find(line); at != std::string::npos; at = r.out.find(line, at + 1)) ++count;
        EXPECT_EQ(2u, count) << r.out;
        EXPECT_NE(std::string::npos, r.out.find(line + "Error saving image s1_2Auto.jpg: it is not a watermark file\n"))
                << r.out;
        EXPECT_FALSE(exists(p("s1_2Average.jpg")));
        EXPECT_FALSE(exists(p("s1_2Auto.jpg")));
    }
}

TEST_F(RunResults, PresetBlendsWithASourceExposure) {
    twoJpegs();
    const std::string preset = readText(vztest::binDir() + "/BuiltinPresets/Intensive.xmp");
    ASSERT_NE(std::string::npos, preset.find("<bmtm:BlendingOpacity>0.0</bmtm:BlendingOpacity>"));
    std::string blended = preset;
    blended.replace(blended.find("<bmtm:BlendingOpacity>0.0"), 25, "<bmtm:BlendingOpacity>60.0");
    ASSERT_TRUE(vztest::writeFileText(p("blend.xmp"), blended));
    ProgramResult r = run({"-x", "Intensive", "-o", "own", "s1.jpg", "s2.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.err;
    r = run({"-x", "blend.xmp", "-o", "mixed", "s1.jpg", "s2.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.err;
    const std::vector<unsigned char> own = jpegPixels(p("own.jpg")), mixed = jpegPixels(p("mixed.jpg"));
    ASSERT_EQ(own.size(), mixed.size());
    EXPECT_NE(own, mixed);
    // BlendWithEV 0 names the base exposure, the brighter of two: the
    // blended result is brighter.
    long sumOwn = 0, sumMixed = 0;
    for (size_t i = 0; i < own.size(); ++i) {
        sumOwn += own[i];
        sumMixed += mixed[i];
    }
    EXPECT_GT(sumMixed, sumOwn);

    // The result's settings packet, fed back as a preset, keeps the
    // blending opacity although the metadata tool re-sorts the properties
    // when it merges the source's own XMP.
    for (const char *src : {"s1.jpg", "s2.jpg"})
        ASSERT_EQ(0, vztest::runProgram("/usr/bin/exiftool",
                                        {"-q", "-overwrite_original", "-XMP-dc:Subject=bracket", p(src)})
                             .exitStatus);
    r = run({"-x", "blend.xmp", "-o", "mixed", "s1.jpg", "s2.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.err;
    EXPECT_EQ("bracket", exifTag(p("mixed_1.jpg"), "Subject"));
    EXPECT_EQ("60.0", exifTag(p("mixed_1.jpg"), "BlendingOpacity"));
    r = run({"-x", "./mixed_1.jpg", "-o", "again", "s1.jpg", "s2.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.err;
    EXPECT_EQ(mixed, jpegPixels(p("again.jpg")));
}

namespace {

double meanDifference(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b) {
    if (a.size() != b.size() || a.empty()) return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
    return sum / static_cast<double>(a.size());
}

// The sources (JPEG files), darkest first, each a whole number of stops
// above the one before it. Each case is a BlendWithEV and the index of the
// source it names. A Natural preset blended at opacity 100 (0.99 of the
// source, 0.01 of the fusion) gives that source's pixels, whichever order the
// files are given in. With a flash image (given last, blended without boost:
// the result keeps its lightness and takes the flash image's colours) the
// result is still nearest the source named, and far from the flash image.
void expectBlendsWithTheNamedExposure(const vztest::ScratchDir &dir, const std::vector<std::string> &sources,
                                      const std::vector<std::pair<std::string, int>> &cases,
                                      const std::string &flash = std::string()) {
    std::vector<std::vector<unsigned char>> pixels;
    for (const std::string &s : sources) pixels.push_back(jpegPixels(s));
    std::string preset = readText(vztest::binDir() + "/BuiltinPresets/Natural.xmp");
    const std::string opacity = "<bmtm:BlendingOpacity>0.0", ev = "<bmtm:BlendWithEV>0.0";
    ASSERT_NE(std::string::npos, preset.find(opacity));
    ASSERT_NE(std::string::npos, preset.find(ev));
    preset.replace(preset.find(opacity), opacity.size(), "<bmtm:BlendingOpacity>100");
    const std::vector<std::string> reversed(sources.rbegin(), sources.rend());
    for (const auto &c : cases) {
        std::string text = preset;
        text.replace(text.find(ev), ev.size(), "<bmtm:BlendWithEV>" + c.first);
        ASSERT_TRUE(vztest::writeFileText(dir.file("blend.xmp"), text));
        for (const auto *order : {&sources, &reversed}) {
            const std::string name = "ev" + c.first + (order == &sources ? "up" : "down");
            std::vector<std::string> args = {"-x", "blend.xmp", "-mp", "8", "-o", name};
            if (!flash.empty()) args.insert(args.end(), {"-flash", "-flashBoost", "0"});
            args.insert(args.end(), order->begin(), order->end());
            if (!flash.empty()) args.push_back(flash);
            std::filesystem::remove(dir.file(name + ".jpg"));  // from an earlier bracket
            const ProgramResult r = vztest::runProgram(exe(), args, dir.path());
            ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
            const std::vector<unsigned char> result = jpegPixels(dir.file(name + ".jpg"));
            const double named = meanDifference(result, pixels[c.second]);
            for (size_t k = 0; k < pixels.size(); ++k) {
                const double d = meanDifference(result, pixels[k]);
                if (static_cast<int>(k) == c.second) {
                    EXPECT_LT(d, flash.empty() ? 2.0 : 16.0) << name << " is not source " << k;
                } else {
                    EXPECT_GT(d, named + 8.0) << name << " is source " << k;
                }
            }
            if (!flash.empty()) {
                EXPECT_GT(meanDifference(result, jpegPixels(flash)), named + 30.0) << name;
            }
        }
    }
}

}  // namespace

// BlendWithEV names the source exposure a result is blended with, in stops
// from the middle one; between two equally near, the one on the side it
// points to. The first file given has no say.
TEST_F(RunResults, BlendWithEVNamesTheSourceExposure) {
    threeJpegs();  // 1/400, 1/100 and 1/25 s: -2, 0 and +2 EV
    expectBlendsWithTheNamedExposure(dir, {p("s1.jpg"), p("s2.jpg"), p("s3.jpg")},
                                     {{"-2", 0}, {"0", 1}, {"2", 2}, {"-10", 0}, {"10", 2}, {"-1", 0}, {"1", 2}});
    // The times cameras write are not exact powers of two: 1/125, 1/30 and
    // 1/8 s are -2, 0 and +2 EV (-2.06 and +1.91 as computed).
    ASSERT_EQ(3u,
              vztest::writeBracket(dir.path(), "n", {{"1/125", 0.25f}, {"1/30", 1.0f}, {"1/8", 4.0f}}, 48, 32).size());
    expectBlendsWithTheNamedExposure(dir, {p("n1.jpg"), p("n2.jpg"), p("n3.jpg")}, {{"-1", 0}, {"1", 2}});
    // Brackets a camera steps by halves and by thirds: 1/350, 1/125 and
    // 1/45 s are -1.5, 0 and +1.5 EV, where thirds would give +-1.33 and
    // take 0.7 for the outer exposure; 1/200, 1/125 and 1/80 s are -2/3, 0
    // and +2/3, where halves would give +-0.5 and take 0.3 for it.
    ASSERT_EQ(
            3u,
            vztest::writeBracket(dir.path(), "h", {{"1/350", 0.36f}, {"1/125", 1.0f}, {"1/45", 2.8f}}, 48, 32).size());
    expectBlendsWithTheNamedExposure(dir, {p("h1.jpg"), p("h2.jpg"), p("h3.jpg")}, {{"0.7", 1}, {"-0.7", 1}});
    ASSERT_EQ(
            3u,
            vztest::writeBracket(dir.path(), "t", {{"1/200", 0.63f}, {"1/125", 1.0f}, {"1/80", 1.59f}}, 48, 32).size());
    expectBlendsWithTheNamedExposure(dir, {p("t1.jpg"), p("t2.jpg"), p("t3.jpg")}, {{"0.3", 1}, {"-0.3", 1}});
}

// A flash image is no exposure of the bracket: it is never the one named,
// on brackets of two and three, although its EXIF is the middle exposure's.
TEST_F(RunResults, BlendWithEVNamesABracketExposureBesideAFlashImage) {
    threeJpegs();  // -2, 0 and +2 EV
    const vztest::Bytes middle = vztest::sceneExposure(48, 32, 3, 8, 1.0f);
    vztest::Bytes negated(middle.size());
    for (size_t i = 0; i < middle.size(); ++i) negated[i] = static_cast<unsigned char>(255 - middle[i]);
    ASSERT_TRUE(vztest::writeJpegImage(p("flash.jpg"), 48, 32, 3, negated, 95, {}, false));
    ASSERT_TRUE(vztest::addExposureExif(p("flash.jpg"), "1/100"));
    // Two sources: the base exposure is the brighter one.
    expectBlendsWithTheNamedExposure(dir, {p("s1.jpg"), p("s2.jpg")}, {{"0", 1}, {"1", 1}, {"-1", 0}}, p("flash.jpg"));
    expectBlendsWithTheNamedExposure(dir, {p("s1.jpg"), p("s2.jpg"), p("s3.jpg")}, {{"0", 1}, {"1", 2}, {"-1", 0}},
                                     p("flash.jpg"));
}

// Real brackets whose EXIF exposures are whole stops apart: a value half-way
// between two of them takes the one on its side, as with exact exposures.
TEST_F(RunResults, BlendWithEVNamesTheTowerExposure) {
    VZ_REQUIRE_SHARED_TESTDATA();
    const std::string tower = vztest::sharedTestData() + "/brackets/cr2-tower-3/tower_";
    // 1/640, 1/160 and 1/40 s.
    expectBlendsWithTheNamedExposure(dir, {tower + "1.jpg", tower + "2.jpg", tower + "3.jpg"},
                                     {{"-2", 0}, {"0", 1}, {"2", 2}, {"-1", 0}, {"1", 2}});
}

TEST_F(RunResults, BlendWithEVNamesTheDeskExposure) {
    VZ_REQUIRE_SHARED_TESTDATA();
    const std::string desk = vztest::sharedTestData() + "/brackets/exr-desk-5/desk_";
    // 1/960, 1/240, 1/60, 1/15 and 4/15 s.
    std::vector<std::string> five;
    for (int k = 1; k <= 5; ++k) five.push_back(desk + std::to_string(k) + ".jpg");
    expectBlendsWithTheNamedExposure(dir, five, {{"-3", 0}, {"3", 4}, {"-1", 1}, {"1", 3}, {"4", 4}});
    // Two sources four stops apart (-4 and 0).
    expectBlendsWithTheNamedExposure(dir, {five[0], five[2]}, {{"-2", 0}, {"2", 1}});
}

// The fusion engine rewrites entries of the record it works on (Interior's
// weights, the sharpness per pyramid level); the packet a result carries must
// still hold the preset's settings, so that it reproduces the result.
TEST_F(RunResults, FusionResultsCarryThePresetsSettings) {
    twoJpegs();
    struct Case {
        const char *preset;
        std::vector<std::pair<std::string, std::string>> changes;  // element, new value
    } cases[] = {
            {"Interior", {{"DepthHighlights", "3.0"}, {"Highlights", "2.0"}, {"Shadows", "-2.0"}}},
            {"Natural", {{"Sharpness", "6.0"}}},
            {"Natural", {{"Sharpness", "9.0"}, {"Strength", "4.0"}}},
    };
    int n = 0;
    for (const Case &c : cases) {
        const std::string tag = std::string(c.preset) + std::to_string(++n);
        std::string text = readText(vztest::binDir() + "/BuiltinPresets/" + c.preset + ".xmp");
        for (const auto &[element, value] : c.changes) {
            const std::string open = "<bmtm:" + element + ">";
            const size_t at = text.find(open);
            ASSERT_NE(std::string::npos, at) << tag << " " << element;
            const size_t end = text.find('<', at + open.size());
            text.replace(at + open.size(), end - at - open.size(), value);
        }
        ASSERT_TRUE(vztest::writeFileText(p(tag + ".xmp"), text));
        ProgramResult r = run({"-x", tag + ".xmp", "-o", tag + "A", "s1.jpg", "s2.jpg"});
        ASSERT_EQ(0, r.exitStatus) << r.err;
        for (const auto &[element, value] : c.changes)
            EXPECT_EQ(value, exifTag(p(tag + "A.jpg"), element)) << tag << " " << element;
        r = run({"-x", "./" + tag + "A.jpg", "-o", tag + "B", "s1.jpg", "s2.jpg"});
        ASSERT_EQ(0, r.exitStatus) << r.err;
        EXPECT_EQ("", r.err) << tag;
        EXPECT_EQ(jpegPixels(p(tag + "A.jpg")), jpegPixels(p(tag + "B.jpg"))) << tag;
    }
}

namespace {

// Darkest and brightest sample and the mean of a result.
struct Spread {
    int lo = 255, hi = 0;
    double mean = 0;
};
Spread spreadOf(const std::vector<unsigned char> &px) {
    Spread s;
    double sum = 0;
    for (unsigned char v : px) {
        s.lo = std::min<int>(s.lo, v);
        s.hi = std::max<int>(s.hi, v);
        sum += v;
    }
    s.mean = px.empty() ? 0 : sum / px.size();
    return s;
}

// A tone-mapped result is a real picture: a range of tones, neither black
// nor white.
void expectPicture(const std::vector<unsigned char> &px) {
    ASSERT_FALSE(px.empty());
    Spread s = spreadOf(px);
    EXPECT_GT(s.hi - s.lo, 60);
    EXPECT_GT(s.mean, 20);
    EXPECT_LT(s.mean, 235);
}

}  // namespace

TEST_F(RunResults, ZeziRevezavaroOnTheMergedImage) {
    threeJpegs();
    ProgramResult r = run({"-3", "-t2", "s1.jpg", "s2.jpg", "s3.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.err;
    EXPECT_EQ(
            "Merging 3 image files to HDR...\nSaved 32-bit HDR image file s1_2_3.hdr\n"
            "Tone Mapping with Zezi Revezavaro...\nSaved output file s1_2_3.jpg\n",
            r.out);
    EXPECT_EQ("", r.err);
    int w = 0, h = 0;
    std::vector<unsigned char> single = jpegPixels(p("s1_2_3.jpg"), &w, &h);
    expectPicture(single);
    EXPECT_EQ(48, w);
    EXPECT_EQ(32, h);
    // The settings packet names the operator.
    ProgramResult x = vztest::runProgram("/usr/bin/exiftool", {"-b", "-XMP", p("s1_2_3.jpg")});
    ASSERT_TRUE(vztest::writeFileText(p("tm.xmp"), x.out));
    tmParam s{};
    EXPECT_EQ(eZeziRevezavaro, read_xmp(p("tm.xmp").c_str(), -1, &s));
    EXPECT_EQ("1/100", exifTag(p("s1_2_3.jpg"), "ExposureTime"));

    // With two methods the result is named by the operator's word; quiet mode
    // prints 5000 after each save and after the group. The merge happens
    // without -3 as soon as a tone mapper is listed.
    r = run({"-z", "-0", "-t2", "-ofdf", "list.txt", "s1.jpg", "s2.jpg", "s3.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.err;
    EXPECT_EQ("1103\n5000\n1100 0\n5000\n1202 1\n5000\n5000\n", r.out);
    EXPECT_EQ(single, jpegPixels(p("s1_2_3Compressor.jpg")));
    EXPECT_EQ("48 32 48 32\ns1_2_3_1.hdr\ns1_2_3Average.jpg\ns1_2_3Compressor.jpg\n", readText(p("list.txt")));
    // A display name replaces the word.
    r = run({"-0", "-x", "Compressor", "-xn", "Soft", "s1.jpg", "s2.jpg", "s3.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.err;
    EXPECT_TRUE(exists(p("s1_2_3Soft.jpg")));

    // 16-bit output is a 16-bit TIFF; the same picture as the 8-bit one.
    r = run({"-bi", "16", "-t2", "-o", "deep", "s1.jpg", "s2.jpg", "s3.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.err;
    TiffFacts f = tiffFacts(p("deep.tif"));
    EXPECT_EQ(16, f.bits);
    EXPECT_EQ(48, f.width);

    // The merged image kept in memory (float TIFF), or read back from OpenEXR.
    for (const char *format : {"tif32", "exr"}) {
        SCOPED_TRACE(format);
        const std::string name = std::string("k") + format;
        r = run({"-h", format, "-t2", "-s", "jpg", "-o", name, "s1.jpg", "s2.jpg", "s3.jpg"});
        ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
        std::vector<unsigned char> px = jpegPixels(p(name + ".jpg"));
        expectPicture(px);
        ASSERT_EQ(single.size(), px.size());
        if (std::string(format) == "tif32") {
            EXPECT_EQ(single, px);
        }
    }
}

TEST_F(RunResults, ZeziRevezavaroFromOneSource) {
    ASSERT_NO_FATAL_FAILURE(oneSourceInputs());
    ProgramResult r = run({"-3", "-h", "tif32", "-o", "flt", "s1.jpg", "s2.jpg", "s3.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.err;

    struct Case {
        std::vector<std::string> args;
        const char *result;
    };
    const std::vector<Case> cases = {
            {{"-t2", "scene.hdr"}, "scene.tif"},
            {{"-t2", "-mk", "-o", "kept", "scene.hdr"}, "kept.tif"},
            {{"-t2", "-s", "jpg", "-o", "fromexr", "scene.exr"}, "fromexr.jpg"},
            {{"-t2", "-s", "jpg", "-o", "fromtif", "flt.tif"}, "fromtif.jpg"},
            {{"-t2", "-o", "one8", "s2.jpg"}, "one8.jpg"},
            {{"-t2", "-s", "jpg", "-o", "one16", "w1.tif"}, "one16.jpg"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.result);
        r = run(c.args);
        ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
        EXPECT_NE(std::string::npos, r.out.find("Tone Mapping with Zezi Revezavaro...\n")) << r.out;
        if (std::string(c.result).find(".jpg") != std::string::npos) {
            expectPicture(jpegPixels(p(c.result)));
        } else {
            TiffFacts f = tiffFacts(p(c.result));
            EXPECT_EQ(48, f.width);
            EXPECT_EQ(8, f.bits);
        }
    }
    // Read back or kept in memory, the Radiance file maps the same way.
    EXPECT_EQ(vztest::readFileBytes(p("scene.tif")).size(), vztest::readFileBytes(p("kept.tif")).size());

    // A damaged Radiance file: its rows cannot be read, and the run says so
    // of the source, in quiet mode too.
    std::vector<unsigned char> hdr = vztest::readFileBytes(p("scene.hdr"));
    ASSERT_GT(hdr.size(), 400u);
    hdr.resize(hdr.size() - 300);
    ASSERT_TRUE(vztest::writeFileBytes(p("cut.hdr"), hdr));
    for (const bool quiet : {false, true}) {
        r = quiet ? run({"-z", "-t2", "cut.hdr"}) : run({"-t2", "cut.hdr"});
        EXPECT_EQ(143, r.exitStatus);
        EXPECT_NE(std::string::npos, r.err.find("Could not read source image cut.hdr: error -1")) << r.err;
        EXPECT_EQ(std::string::npos, r.out.find("Error reading saved HDR image")) << r.out;
        EXPECT_FALSE(exists(p("cut.tif")));
    }
}

// A tone-mapped HDR file of its own starts the -ofdf list anew with the
// result's size, as a merge does: nothing of an earlier run stays in it, and
// the source itself is not listed as a saved HDR image.
TEST_F(RunResults, ListFileOfAToneMappedHdrSource) {
    ASSERT_NO_FATAL_FAILURE(oneSourceInputs());
    ProgramResult r = run({"-3", "-h", "tif32", "-o", "flt", "s1.jpg", "s2.jpg", "s3.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.err;
    for (const char *source : {"scene.hdr", "scene.exr", "flt.tif"}) {
        SCOPED_TRACE(source);
        ASSERT_TRUE(vztest::writeFileText(p("list.txt"), "48 32 48 32\nold.tif\n"));
        r = run({"-t2", "-rs", "24", "24", "1", "-ofdf", "list.txt", "-o", "mapped", source});
        ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
        EXPECT_EQ(std::string::npos, r.out.find("Saved 32-bit HDR image file")) << r.out;
        EXPECT_EQ("48 32 24 16\nmapped.tif\n", readText(p("list.txt")));
        std::filesystem::remove(p("mapped.tif"));
    }
}

TEST_F(RunResults, ZeziRevezavaroWorkerCountDoesNotChangeResults) {
    threeJpegs();
    std::vector<std::vector<unsigned char>> files;
    for (const char *workers : {"1", "4", "32"}) {
        const std::string name = std::string("mp") + workers;
        ProgramResult r = run({"-z", "-mp", workers, "-0", "-t2", "-o", name, "s1.jpg", "s2.jpg", "s3.jpg"});
        ASSERT_EQ(0, r.exitStatus) << r.err;
        // -o fixes one name: the Average first, then the tone-mapped result.
        files.push_back(vztest::readFileBytes(p(name + "_1.jpg")));
        ASSERT_FALSE(files.back().empty());
    }
    EXPECT_EQ(files[0], files[1]);
    EXPECT_EQ(files[0], files[2]);
}

namespace {

// The samples of an 8-bit TIFF result, rows packed.
std::vector<unsigned char> tiffPixels(const std::string &path) {
    std::vector<unsigned char> px;
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t) return px;
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    const tmsize_t line = TIFFScanlineSize(t);
    px.resize(static_cast<size_t>(line) * h);
    for (uint32_t y = 0; y < h; ++y)
        if (TIFFReadScanline(t, px.data() + static_cast<size_t>(y) * line, y) < 0) px.clear();
    TIFFClose(t);
    return px;
}

int largestDifference(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b, int floor = -1) {
    if (a.size() != b.size() || a.empty()) return 1000;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] > floor) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

}  // namespace

TEST_F(RunResults, ZivevurEzudiverOnTheMergedImage) {
    threeJpegs();
    ProgramResult r = run({"-3", "-t1", "s1.jpg", "s2.jpg", "s3.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.err;
    EXPECT_EQ(
            "Merging 3 image files to HDR...\nSaved 32-bit HDR image file s1_2_3.hdr\n"
            "Tone Mapping with Zivevur Ezudiver...\nSaved output file s1_2_3.jpg\n",
            r.out);
    EXPECT_EQ("", r.err);
    int w = 0, h = 0;
    const std::vector<unsigned char> single = jpegPixels(p("s1_2_3.jpg"), &w, &h);
    expectPicture(single);
    EXPECT_EQ(48, w);
    EXPECT_EQ(32, h);
    ProgramResult x = vztest::runProgram("/usr/bin/exiftool", {"-b", "-XMP", p("s1_2_3.jpg")});
    ASSERT_TRUE(vztest::writeFileText(p("tm.xmp"), x.out));
    tmParam s{};
    EXPECT_EQ(eZivevurEzudiver, read_xmp(p("tm.xmp").c_str(), -1, &s));

    // Quiet mode: the method's code with its position; with two methods the
    // result is named by the operator's word.
    r = run({"-z", "-0", "-t1", "s1.jpg", "s2.jpg", "s3.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.err;
    EXPECT_EQ("1103\n5000\n1100 0\n5000\n1201 1\n5000\n5000\n", r.out);
    EXPECT_EQ(single, jpegPixels(p("s1_2_3Enhancer.jpg")));

    // The built-in preset the usage text names as the default.
    r = run({"-x", "Detailed", "-o", "detailed", "s1.jpg", "s2.jpg", "s3.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
    expectPicture(jpegPixels(p("detailed.jpg")));

    // 16-bit output: a 16-bit TIFF.
    r = run({"-bi", "16", "-t1", "-o", "deep", "s1.jpg", "s2.jpg", "s3.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.err;
    EXPECT_EQ(16, tiffFacts(p("deep.tif")).bits);

    // The worker count never changes the picture.
    r = run({"-mp", "8", "-t1", "-o", "eight", "s1.jpg", "s2.jpg", "s3.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.err;
    EXPECT_EQ(single, jpegPixels(p("eight.jpg")));
}

// The HDR file of a run whose tone mappers take the merged image from memory
// is written beside them: the same file and lines as a save on the spot,
// and a save that fails still ends the run before any tone-mapped result.
TEST_F(RunResults, HdrFileWrittenBesideTheToneMappers) {
    threeJpegs();
    ProgramResult r = run({"-3", "-o", "alone", "s1.jpg", "s2.jpg", "s3.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.err;
    r = run({"-t2", "-x", "Balancer", "-ofdf", "list.txt", "-o", "both", "s1.jpg", "s2.jpg", "s3.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.err;
    EXPECT_EQ(
            "Merging 3 image files to HDR...\nSaved 32-bit HDR image file both.hdr\n"
            "Tone Mapping with Zezi Revezavaro...\nSaved output file both.jpg\n"
            "Tone Mapping with Doze Dozozara...\nSaved output file both_1.jpg\n",
            r.out);
    EXPECT_EQ("", r.err);
    const std::vector<unsigned char> alone = vztest::readFileBytes(p("alone.hdr"));
    ASSERT_FALSE(alone.empty());
    EXPECT_EQ(alone, vztest::readFileBytes(p("both.hdr")));
    EXPECT_EQ("48 32 48 32\nboth.hdr\nboth.jpg\nboth_1.jpg\n", readText(p("list.txt")));
    // Quiet mode: the save's code comes before the tone mapper's.
    r = run({"-z", "-t2", "-o", "quiet", "s1.jpg", "s2.jpg", "s3.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.err;
    EXPECT_EQ("1103\n5000\n1202 0\n5000\n5000\n", r.out);
    EXPECT_EQ(alone, vztest::readFileBytes(p("quiet.hdr")));

    // Files of at most 1 KB: the HDR file cannot be written. The run stops
    // there, as it would with the save on the spot: no tone-mapping line, no
    // result, no temporary left.
    const std::string limited = "trap '' XFSZ; ulimit -f 2; exec \"$0\" \"$@\"";
    r = vztest::runProgram("/bin/sh", {"-c", limited, exe(), "-t2", "-o", "cut", "s1.jpg", "s2.jpg", "s3.jpg"},
                           dir.path());
    EXPECT_EQ(255, r.exitStatus);
    EXPECT_EQ("Merging 3 image files to HDR...\nError saving cut.hdr: File too large\n", r.out);
    for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_NE(0u, name.rfind("cut", 0)) << name;
        EXPECT_EQ(std::string::npos, name.find("part")) << name;
    }
}

// A Slider-mode and a Light-mode preset both map the image, differently.
TEST_F(RunResults, ZivevurEzudiverPresetsOfBothSmoothingModes) {
    ASSERT_EQ(3u, vztest::writeBracket(dir.path(), "s", vztest::threeShots(), 160, 120).size());
    ASSERT_TRUE(vztest::writePresetFile(p("slider.xmp"), "Zivevur Ezudiver",
                                        "<bmtm:SmoothingMode>Slider</bmtm:SmoothingMode>\n"
                                        "<bmtm:Smoothing>3.0</bmtm:Smoothing>\n"
                                        "<bmtm:Strength>80.0</bmtm:Strength>\n"));
    ASSERT_TRUE(vztest::writePresetFile(p("light.xmp"), "Zivevur Ezudiver",
                                        "<bmtm:SmoothingMode>Light</bmtm:SmoothingMode>\n"
                                        "<bmtm:Smoothing>Medium</bmtm:Smoothing>\n"));
    ProgramResult r = run({"-x", p("slider.xmp"), "-o", "slider", "s1.jpg", "s2.jpg", "s3.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
    r = run({"-x", p("light.xmp"), "-o", "light", "s1.jpg", "s2.jpg", "s3.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
    const auto slider = jpegPixels(p("slider.jpg")), light = jpegPixels(p("light.jpg"));
    expectPicture(slider);
    expectPicture(light);
    EXPECT_NE(slider, light);
}

TEST_F(RunResults, ZivevurEzudiverFromOneSource) {
    ASSERT_NO_FATAL_FAILURE(oneSourceInputs());
    ProgramResult r;
    struct Case {
        std::vector<std::string> args;
        const char *result;
    };
    const std::vector<Case> cases = {
            {{"-t1", "-s", "jpg", "scene.hdr"}, "scene.jpg"},
            {{"-t1", "-mk", "-s", "jpg", "-o", "kept", "scene.hdr"}, "kept.jpg"},
            {{"-t1", "-s", "jpg", "-o", "fromexr", "scene.exr"}, "fromexr.jpg"},
            {{"-t1", "-o", "one8", "s2.jpg"}, "one8.jpg"},
            {{"-t1", "-s", "jpg", "-o", "one16", "w1.tif"}, "one16.jpg"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.result);
        r = run(c.args);
        ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
        EXPECT_NE(std::string::npos, r.out.find("Tone Mapping with Zivevur Ezudiver...\n")) << r.out;
        expectPicture(jpegPixels(p(c.result)));
    }
    // Read by the operator from the file or kept in memory: the same picture.
    EXPECT_EQ(jpegPixels(p("scene.jpg")), jpegPixels(p("kept.jpg")));

    // A black picture has no light to map: the operator's "invalid
    // statistics" in its own range ends the run.
    std::vector<unsigned char> black(40 * 24 * 3, 0);
    ASSERT_TRUE(vztest::writeJpegImage(p("black.jpg"), 40, 24, 3, black, 95, {}, false));
    r = run({"-t1", "black.jpg"});
    EXPECT_EQ((-2005) & 255, r.exitStatus);
    EXPECT_EQ("Tone Mapping with Zivevur Ezudiver...\nError processing image: -5\n", r.out);
}

// Out of core the operator works through six files in the -sd folder: the
// same picture within two levels away from black, and no file left behind.
TEST_F(RunResults, ZivevurEzudiverOutOfCore) {
    ASSERT_EQ(3u, vztest::writeBracket(dir.path(), "s", vztest::threeShots(), 160, 120).size());
    std::filesystem::create_directory(p("swap"));
    for (const char *mode : {"Slider", "Light"}) {
        SCOPED_TRACE(mode);
        const std::string preset = p(std::string(mode) + ".xmp");
        ASSERT_TRUE(vztest::writePresetFile(preset, "Zivevur Ezudiver",
                                            std::string("<bmtm:SmoothingMode>") + mode + "</bmtm:SmoothingMode>\n"));
        const std::string mem = std::string("mem") + mode, ooc = std::string("ooc") + mode;
        ProgramResult r = run({"-s", "tif", "-x", preset, "-o", mem, "s1.jpg", "s2.jpg", "s3.jpg"});
        ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
        r = run({"-md", "-sd", p("swap"), "-s", "tif", "-x", preset, "-o", ooc, "s1.jpg", "s2.jpg", "s3.jpg"});
        ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
        const auto a = tiffPixels(p(mem + ".tif")), b = tiffPixels(p(ooc + ".tif"));
        EXPECT_EQ(8, tiffFacts(p(ooc + ".tif")).bits);
        expectPicture(b);
        EXPECT_LE(largestDifference(a, b, 8), 2);
        // The swap folder is really used, blending method or not: one that
        // does not exist ends the run before any tone-mapped result (with a
        // blend first, the blend's result takes the plain name).
        for (bool blend : {false, true}) {
            const std::string name = ooc + (blend ? "Blend" : "Alone");
            std::vector<std::string> args = {"-md", "-sd", p("noswap"), "-s", "tif", "-x", preset, "-o", name};
            if (blend) args.insert(args.end(), {"-x", "Natural"});
            args.insert(args.end(), {"s1.jpg", "s2.jpg", "s3.jpg"});
            r = run(args);
            EXPECT_EQ((-2) & 255, r.exitStatus) << "blend " << blend << r.out << r.err;
            EXPECT_FALSE(std::filesystem::exists(p(name + (blend ? "_1.tif" : ".tif")))) << "blend " << blend;
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(p("swap")));
}

// "-h remove" asks for no HDR file at all: a run that fails after saving it
// (here the out-of-core operator finds no swap folder) takes it away too,
// as a run that succeeds does.
TEST_F(RunResults, RemovedHdrFileGoesWhenTheRunFails) {
    ASSERT_EQ(3u, vztest::writeBracket(dir.path(), "s", vztest::threeShots(), 160, 120).size());
    const std::string preset = p("Enhancer.xmp");
    ASSERT_TRUE(vztest::writePresetFile(preset, "Zivevur Ezudiver", ""));
    for (bool remove : {false, true}) {
        SCOPED_TRACE(remove ? "-h remove" : "HDR file kept");
        const std::string name = remove ? "removed" : "kept";
        std::vector<std::string> args = {"-md", "-sd", p("noswap"), "-x", preset, "-o", name};
        if (remove) args.insert(args.end(), {"-h", "remove"});
        args.insert(args.end(), {"s1.jpg", "s2.jpg", "s3.jpg"});
        const ProgramResult r = run(args);
        EXPECT_EQ((-2) & 255, r.exitStatus) << r.out << r.err;
        EXPECT_EQ(!remove, std::filesystem::exists(p(name + ".hdr")));
    }
}

namespace {

// The samples of an 8-bit TIFF, row after row, and its samples per pixel.
std::vector<unsigned char> tiffSamples8(const std::string &path, int &spp) {
    const TiffFacts f = tiffFacts(path);
    spp = f.spp;
    std::vector<unsigned char> out;
    TIFF *t = f.bits == 8 ? TIFFOpen(path.c_str(), "r") : nullptr;
    if (!t) return out;
    const size_t row = static_cast<size_t>(f.width) * f.spp;
    if (TIFFScanlineSize(t) == static_cast<tmsize_t>(row)) {
        out.resize(row * f.height);
        for (int y = 0; y < f.height; ++y)
            if (TIFFReadScanline(t, &out[row * y], y, 0) < 0) out.clear();
    }
    TIFFClose(t);
    return out;
}

}  // namespace

// The Doze Dozozara renders colour; on a grey bracket (and a grey single
// source) it must still give a grey result, the same as the green of its
// result on the same pictures stored as RGB, instead of failing.
TEST_F(RunResults, DozeDozozaraOnGreySources) {
    const int w = 48, h = 32;
    const float scales[] = {0.25f, 1.0f, 4.0f};
    for (int k = 0; k < 3; ++k) {
        const std::vector<unsigned char> grey = vztest::sceneExposure(w, h, 1, 8, scales[k]);
        std::vector<unsigned char> rgb(grey.size() * 3);
        for (size_t i = 0; i < grey.size(); ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = grey[i];
        ASSERT_TRUE(vztest::writeTiffPixels(p("g" + std::to_string(k + 1) + ".tif"), w, h, 1, 8, grey.data()));
        ASSERT_TRUE(vztest::writeTiffPixels(p("c" + std::to_string(k + 1) + ".tif"), w, h, 3, 8, rgb.data()));
    }
    struct Case {
        std::vector<std::string> grey, colour;  // sources and their options
        const char *greyName, *colourName;
    } cases[] = {
            {{"-e", "2", "g1.tif", "g2.tif", "g3.tif"}, {"-e", "2", "c1.tif", "c2.tif", "c3.tif"}, "gb", "cb"},
            {{"g2.tif"}, {"c2.tif"}, "go", "co"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.greyName);
        c.grey.insert(c.grey.begin(), {"-x", "Balancer", "-h", "remove", "-o", c.greyName});
        c.colour.insert(c.colour.begin(), {"-x", "Balancer", "-h", "remove", "-o", c.colourName});
        ProgramResult g = run(c.grey);
        ASSERT_EQ(0, g.exitStatus) << g.out << g.err;
        ProgramResult col = run(c.colour);
        ASSERT_EQ(0, col.exitStatus) << col.out << col.err;
        int gs = 0, cs = 0;
        const std::vector<unsigned char> gp = tiffSamples8(p(std::string(c.greyName) + ".tif"), gs);
        const std::vector<unsigned char> cp = tiffSamples8(p(std::string(c.colourName) + ".tif"), cs);
        ASSERT_EQ(1, gs);
        ASSERT_EQ(3, cs);
        ASSERT_EQ(static_cast<size_t>(w) * h, gp.size());
        ASSERT_EQ(cp.size(), gp.size() * 3);
        std::vector<unsigned char> green(gp.size());
        for (size_t i = 0; i < gp.size(); ++i) green[i] = cp[3 * i + 1];
        EXPECT_EQ(green, gp);
        EXPECT_GT(*std::max_element(gp.begin(), gp.end()) - *std::min_element(gp.begin(), gp.end()), 100);
    }
}

// A grey picture with an alpha sample is the grey picture: every method must
// give what it gives on the same bracket without alpha, instead of reading
// the alpha as a colour or failing.
TEST_F(RunResults, GreySourcesWithAlphaGiveTheGreyResults) {
    const int w = 48, h = 32;
    const float scales[] = {0.25f, 1.0f, 4.0f};
    for (int k = 0; k < 3; ++k) {
        const std::vector<unsigned char> grey = vztest::sceneExposure(w, h, 1, 8, scales[k]);
        std::vector<unsigned char> withAlpha(grey.size() * 2, 128);
        for (size_t i = 0; i < grey.size(); ++i) withAlpha[2 * i] = grey[i];
        const std::string n = std::to_string(k + 1);
        ASSERT_TRUE(vztest::writeTiffPixels(p("g" + n + ".tif"), w, h, 1, 8, grey.data()));
        ASSERT_TRUE(vztest::writeTiffPixels(p("a" + n + ".tif"), w, h, 2, 8, withAlpha.data()));
    }
    const std::vector<std::vector<std::string>> methods = {
            {"-x", "Natural"}, {"-x", "Interior"}, {"-0"}, {"-t2"}, {"-x", "Balancer"}, {"-x", "Optimizer"}};
    for (const std::vector<std::string> &m : methods) {
        SCOPED_TRACE(m.back());
        for (const char *kind : {"g", "a"}) {
            std::vector<std::string> args = m;
            const std::string k(kind);
            args.insert(args.end(), {"-h", "remove", "-e", "2", "-o", k + "r", k + "1.tif", k + "2.tif", k + "3.tif"});
            const ProgramResult r = run(args);
            ASSERT_EQ(0, r.exitStatus) << kind << r.out << r.err;
        }
        int gs = 0, as = 0;
        const std::vector<unsigned char> gp = tiffSamples8(p("gr.tif"), gs);
        const std::vector<unsigned char> ap = tiffSamples8(p("ar.tif"), as);
        EXPECT_EQ(1, gs);
        EXPECT_EQ(1, as);
        ASSERT_EQ(static_cast<size_t>(w) * h, gp.size());
        EXPECT_TRUE(ap == gp);
    }
    // A single grey source with alpha is tone-mapped as the grey one.
    for (const char *kind : {"g", "a"}) {
        const std::string k(kind);
        const ProgramResult r = run({"-x", "Balancer", "-h", "remove", "-o", k + "one", k + "2.tif"});
        ASSERT_EQ(0, r.exitStatus) << kind << r.out << r.err;
    }
    int gs = 0, as = 0;
    const std::vector<unsigned char> gp = tiffSamples8(p("gone.tif"), gs);
    EXPECT_FALSE(gp.empty());
    EXPECT_TRUE(tiffSamples8(p("aone.tif"), as) == gp);
}

// The tone mappers encode their results with a 2.2 power. Sources whose
// profile (of version 2 or 4) has another single gamma, ProPhoto RGB's 1.8,
// give results that carry their space's usual profile, so that a
// colour-managed viewer decodes them to the light it shows for the same
// scene from sRGB sources; a profile whose curve is 2.2 or near it (Adobe
// RGB's 563/256, sRGB's table) stays, and so does every profile on the
// blended result, which keeps the sources' encoding. The scene is grey, so
// that every space holds the same light, over 8 stops at 2-stop steps (-e 2).
TEST_F(RunResults, ToneMappedResultsOfAnotherGammaCarryTheirSpacesUsualProfile) {
    const int w = 64, h = 8;
    const auto power = [](double g) { return [g](double v) { return std::pow(v, 1.0 / g); }; };
    const std::string profiles = vztest::binDir() + "/ICCProfiles/";
    const std::vector<uint8_t> srgb22 = vztest::readFileBytes(profiles + "sRGB Profile.icc");
    const std::vector<uint8_t> adobe = vztest::readFileBytes(profiles + "AdobeRGB1998.icc");
    const std::vector<uint8_t> prophoto22 = vztest::readFileBytes(profiles + "ProPhoto.icm");
    const std::vector<uint8_t> prophotoV2 =
            vztest::matrixProfile(vztest::kProPhotoXy, vztest::gammaCurve(1.8), 2.1, "ProPhoto RGB");
    const std::vector<uint8_t> prophotoV4 =
            vztest::matrixProfile(vztest::kProPhotoXy, vztest::gammaCurve(1.8), 4.3, "Profil d'un editeur");
    const std::vector<uint8_t> srgbTable = vztest::matrixProfile(vztest::kSrgbXy, vztest::srgbCurve(), 2.1, "sRGB");
    for (const auto *profile : {&srgb22, &adobe, &prophoto22, &prophotoV2, &prophotoV4, &srgbTable})
        ASSERT_FALSE(profile->empty());
    const struct {
        const char *what, *prefix;
        const std::vector<uint8_t> &profile;
        std::function<double(double)> encode;
        const std::vector<uint8_t> &toneMapped;  // the profile the tone-mapped results carry
        bool sameLight;                          // as the scene through sRGB's 2.2 profile
    } cases[] = {
            {"sRGB gamma 2.2", "r", srgb22, power(2.2), srgb22, true},
            {"ProPhoto RGB 1.8, version 2", "p", prophotoV2, power(1.8), prophoto22, true},
            {"ProPhoto RGB 1.8, version 4", "q", prophotoV4, power(1.8), prophoto22, true},
            {"Adobe RGB", "a", adobe, power(563.0 / 256.0), adobe, true},
            {"sRGB's table", "s", srgbTable, vztest::linearToSrgb, srgbTable, false},
    };
    auto profileOf = [](const std::string &path) {
        int ii[IMAGEINFOS_INTS] = {};
        std::vector<uint8_t> icc;
        if (infojpg(path.c_str(), ii) < 1 || ii[image_info::profileLength] < 1) return icc;
        icc.resize(size_t(ii[image_info::profileLength]));
        if (jpg_profile(path.c_str(), icc.data()) != ii[image_info::profileLength]) icc.clear();
        return icc;
    };
    // The luminance of a result as its own profile decodes it.
    auto light = [&](const std::string &path) {
        return vztest::luminanceThroughProfile(profileOf(path), jpegPixels(path));
    };
    std::vector<double> reference;  // the first case's
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"-e", "2", "-t2", "-x", "Balancer", "-x", "Natural"};
        for (int i = 0; i < 3; ++i) {
            std::vector<uint8_t> px(size_t(w) * h * 3);
            for (size_t k = 0; k < px.size(); ++k) {
                const double radiance = std::pow(2.0, -8.0 + 8.0 * double(k / 3 % w) / (w - 1)) * std::pow(4.0, i - 1);
                px[k] = uint8_t(std::lround(255.0 * c.encode(std::min(1.0, radiance))));
            }
            args.push_back(c.prefix + std::to_string(i + 1) + ".jpg");
            ASSERT_TRUE(vztest::writeJpegWithProfile(p(args.back()), w, h, px, c.profile));
        }
        const ProgramResult r = run(args);
        ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
        const std::string base = p(std::string(c.prefix) + "1_2_3");
        for (const char *method : {"Compressor", "Balancer"})
            EXPECT_TRUE(profileOf(base + method + ".jpg") == c.toneMapped) << method;
        EXPECT_TRUE(profileOf(base + "Natural.jpg") == c.profile);
        // The light of the -t2 result. (Balancer's deep shadows shift with
        // the smallest change of the merged light, even between Adobe RGB
        // and sRGB sources.)
        const std::vector<double> got = light(base + "Compressor.jpg");
        ASSERT_EQ(size_t(w) * h, got.size());
        if (reference.empty()) {
            reference = got;
            continue;
        }
        if (!c.sameLight) continue;
        // Over the reference's, in bands of the reference's light (the
        // deepest shadows, a few 8-bit codes, left out). A 2.2 result read as
        // 1.8 is 13 % off at a light of 0.5 and 90 % at 0.03.
        const double edges[] = {0.02, 0.05, 0.1, 0.2, 0.4, 0.8};
        for (int band = 0; band < 5; ++band) {
            double sumRef = 0, sumGot = 0;
            for (size_t k = 0; k < got.size(); ++k)
                if (reference[k] >= edges[band] && reference[k] < edges[band + 1]) {
                    sumRef += reference[k];
                    sumGot += got[k];
                }
            ASSERT_GT(sumRef, 0.0) << "band " << band;
            EXPECT_NEAR(sumGot / sumRef, 1.0, 0.04) << "band " << band;
        }
    }
}

// A tone-mapped result is gamma-encoded: made from a float TIFF HDR file,
// whose profile has a linear curve, it must carry the usual profile of the
// same colour space, as a result made from the sources does.
TEST_F(RunResults, ToneMappedResultOfALinearProfileCarriesTheEncodedOne) {
    threeJpegs();
    const std::string srgb = vztest::binDir() + "/ICCProfiles/sRGB Profile.icc";
    const std::vector<vztest::ExposureShot> shots = vztest::threeShots();
    for (size_t i = 0; i < shots.size(); ++i)
        ASSERT_TRUE(vztest::addExposureExif(p("s" + std::to_string(i + 1) + ".jpg"), shots[i].time, srgb));
    ProgramResult r = run({"-3", "-h", "tif32", "-o", "scene", "s1.jpg", "s2.jpg", "s3.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.err;
    ASSERT_EQ("sRGB Linear", exifTag(p("scene.tif"), "ProfileDescription"));
    const std::string encoded = exifTag(srgb, "ProfileDescription");
    ASSERT_FALSE(encoded.empty());
    r = run({"-t2", "-x", "Balancer", "-o", "tm", "scene.tif"});
    ASSERT_EQ(0, r.exitStatus) << r.err;
    for (const char *name : {"tm.tif", "tm_1.tif"}) EXPECT_EQ(encoded, exifTag(p(name), "ProfileDescription")) << name;
    // Made from the sources, the same result carries the same profile.
    r = run({"-t2", "-o", "direct", "s1.jpg", "s2.jpg", "s3.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.err;
    EXPECT_EQ(encoded, exifTag(p("direct.jpg"), "ProfileDescription"));
}
