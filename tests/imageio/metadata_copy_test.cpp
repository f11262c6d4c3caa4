#include <gtest/gtest.h>

#include "base/platform.h"
#ifdef VZ_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#endif
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bracket_fixture.h"
#include "icc_fixture.h"
#include "imageio/imageio.h"
#include "imageio/imageio_library.h"
#include "imageio/metadata_copy.h"
#include "imageio/xmp.h"
#include "jpeg_write_fixture.h"
#include "meta_fixture.h"
#include "processes.h"
#include "run_program.h"
#include "scratch_dir.h"
#include "tiff_fixture.h"
#include "test_support.h"

namespace {

const char *kTool = "/usr/bin/exiftool";

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string l;
    while (std::getline(ss, l)) out.push_back(l);
    return out;
}

void writeScript(const std::string &path, const std::string &body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
}

// What a small JPEG result carrying a settings packet for method 11 is
// written from.
struct ResultArgs {
    int si[16] = {16, 16, 3, 8, 300, 300, 0, 0, 0, 0, 0};
    std::vector<unsigned char> px = std::vector<unsigned char>(16 * 16 * 3, 128);
    int md[METADATA_INTS] = {}, gps[GPSBUF_INTS] = {};
    tmParam settings;
    ResultArgs(float value, int orientation) {
        si[10] = orientation;
        std::memcpy(reinterpret_cast<char *>(md) + METADATA_LENS_OFFSET, "EF 24mm", 7);
        std::memcpy(reinterpret_cast<char *>(md) + METADATA_CAMERA_OFFSET, "Canon EOS 30D", 13);
        for (float &f : settings.v) f = value;
    }
};

// Writes the result; returns its settings packet.
std::string writeResult(const std::string &path, float value, int orientation = 6) {
    ResultArgs a(value, orientation);
    EXPECT_EQ(16,
              BMwritejpg(path.c_str(), 90, a.si, 48, nullptr, a.md, a.gps, 0, nullptr, 11, &a.settings, a.px.data()));
    char lens[64] = "EF 24mm";
    const int n = embed_xmp(0, 11, &a.settings, 8, lens, nullptr);
    std::string pkt(static_cast<size_t>(n) + 1, '\0');
    embed_xmp(1, 11, &a.settings, 8, lens, &pkt[0]);
    pkt.resize(static_cast<size_t>(n));
    return pkt;
}

// The same result's header, made without its pixels.
std::vector<unsigned char> resultHeader(float value, int orientation = 6) {
    ResultArgs a(value, orientation);
    std::vector<unsigned char> header;
    EXPECT_GT(BMjpgHeader(90, a.si, nullptr, a.md, a.gps, 0, nullptr, 11, &a.settings, &header), 0);
    return header;
}

// The "<bmtm:...>" element lines of a packet.
std::vector<std::string> settingsLines(const std::string &pkt) {
    std::vector<std::string> out;
    for (const std::string &l : lines(pkt))
        if (l.compare(0, 6, "<bmtm:") == 0) out.push_back(l);
    return out;
}

class MetadataCopy : public ::testing::Test {
protected:
    vztest::ScratchDir scratch;
    const std::string dir = scratch.path();
};

TEST_F(MetadataCopy, ArgumentVectorReachesTheToolUnchanged) {
    const std::string tool = dir + "/fake tool";
    writeScript(tool, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args.txt\"\n");
    const std::string src = dir + "/it's a \"src\" $(touch " + dir + "/pwned); x.jpg";
    const std::string res = dir + "/res ult;|&.jpg";
    for (int drop : {0, 1}) {
        ASSERT_EQ(0, exiv2WrapperCopyMetadata(src.c_str(), res.c_str(), tool.c_str(), "/t/cl1", "/t/cl2",
                                              "VZ 1.0 (64-bit)", 0, drop));
        auto a = lines(slurp(dir + "/args.txt"));
        std::vector<std::string> want = {"-q",
                                         "-overwrite_original",
                                         "-ExifIFD:ColorSpace=",
                                         "-tagsfromfile",
                                         src,
                                         "-exif:all",
                                         "--exif:XResolution",
                                         "--exif:YResolution",
                                         "--exif:ResolutionUnit",
                                         "--exif:ExifImageWidth",
                                         "--exif:ExifImageHeight",
                                         "--exif:orientation",
                                         "--IFD1:all",
                                         "-GPS:all",
                                         "-XMP:all>all:all"};
        // The XMP that describes the source file, as the EXIF copy leaves it,
        // its development, its identity and its sizes in other namespaces.
        for (const char *tag : {"tiff:ImageWidth",
                                "tiff:ImageHeight",
                                "tiff:BitsPerSample",
                                "tiff:Compression",
                                "tiff:PhotometricInterpretation",
                                "tiff:Orientation",
                                "tiff:SamplesPerPixel",
                                "tiff:PlanarConfiguration",
                                "tiff:YCbCrSubSampling",
                                "tiff:YCbCrPositioning",
                                "tiff:YCbCrCoefficients",
                                "tiff:TransferFunction",
                                "tiff:XResolution",
                                "tiff:YResolution",
                                "tiff:ResolutionUnit",
                                "tiff:NativeDigest",
                                "exif:ExifImageWidth",
                                "exif:ExifImageHeight",
                                "exif:ComponentsConfiguration",
                                "exif:CompressedBitsPerPixel",
                                "exif:NativeDigest",
                                "xmp:Thumbnails",
                                "xmp:PageInfo",
                                "crs:all",
                                "crd:all",
                                "dc:Format",
                                "xmpMM:DocumentID",
                                "xmpMM:InstanceID",
                                "xmpMM:VersionID",
                                "xmpMM:DerivedFrom",
                                "xmpMM:RenditionClass",
                                "xmpMM:RenditionParams",
                                "xmpMM:RenditionOf",
                                "xmpMM:ManagedFrom",
                                "xmpMM:Manager",
                                "xmpMM:ManagerVariant",
                                "xmpMM:ManageTo",
                                "xmpMM:ManageUI",
                                "xmpMM:LastURL",
                                "GPano:FullPanoWidthPixels",
                                "GPano:FullPanoHeightPixels",
                                "GPano:CroppedAreaImageWidthPixels",
                                "GPano:CroppedAreaImageHeightPixels",
                                "GPano:CroppedAreaLeftPixels",
                                "GPano:CroppedAreaTopPixels",
                                "GPano:LargestValidInteriorRectLeft",
                                "GPano:LargestValidInteriorRectTop",
                                "GPano:LargestValidInteriorRectWidth",
                                "GPano:LargestValidInteriorRectHeight",
                                "GSpherical:FullPanoWidthPixels",
                                "GSpherical:FullPanoHeightPixels",
                                "GSpherical:CroppedAreaImageWidthPixels",
                                "GSpherical:CroppedAreaImageHeightPixels",
                                "GSpherical:CroppedAreaLeftPixels",
                                "GSpherical:CroppedAreaTopPixels",
                                "GDepth:ImageWidth",
                                "GDepth:ImageHeight",
                                "xmpDM:VideoFrameSize",
                                "xmpTPg:MaxPageSize",
                                "GCamera:MicroVideo",
                                "GCamera:MicroVideoVersion",
                                "GCamera:MicroVideoOffset",
                                "GCamera:MicroVideoPresentationTimestampUs",
                                "Device:all"})
            want.push_back(std::string("--XMP-") + tag);
        if (drop) {
            want.push_back("--XMP:WhiteBalance");
            want.push_back("-XMP:ColorTemperature=");
        }
        want.push_back("-Software=VZ 1.0 (64-bit)");
        want.push_back(res);
        EXPECT_EQ(want, a);
        EXPECT_EQ(drop ? 83u : 81u, a.size());  // plus the program name: 82 and 84
    }
    EXPECT_FALSE(vztest::fileExists(dir + "/pwned"));

    // With the thumbnail, and a result path that looks like an option.
    ASSERT_EQ(0, exiv2WrapperCopyMetadata("-src.jpg", "-res.jpg", tool.c_str(), "-thumb", nullptr, "S", 1, 0));
    auto a = lines(slurp(dir + "/args.txt"));
    ASSERT_EQ(82u, a.size());
    EXPECT_EQ("./-src.jpg", a[4]);
    EXPECT_EQ("-ThumbnailImage<=./-thumb", a[80]);
    EXPECT_EQ("./-res.jpg", a[81]);
}

// The copy leaves out only what a JPEG source can hold: the namespaces its
// XMP names, by URI or prefix, wherever a JPEG file keeps XMP (its packet,
// the packet's extension, whose chunks may cut a name in two, and the XMP
// resource of the Photoshop block). A source whose XMP cannot all be seen
// is taken to name every namespace.
TEST_F(MetadataCopy, LeavesOutTheXmpOfTheNamespacesAJpegSourceNames) {
    using vztest::Bytes;
    const std::string tool = dir + "/fake tool";
    writeScript(tool, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args.txt\"\n");
    const std::string pano = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF><rdf:Description "
                             "xmlns:GPano='http://ns.google.com/photos/1.0/panorama/' "
                             "GPano:FullPanoWidthPixels='600'/></rdf:RDF></x:xmpmeta>";
    // Chunks of the extension: identifier, GUID, full length, offset, data.
    auto chunk = [&](size_t from, size_t to) {
        Bytes p = vztest::bytesOf("http://ns.adobe.com/xmp/extension/");
        p.push_back(0);
        vztest::append(p, vztest::bytesOf(std::string(32, 'A')));
        for (uint32_t v : {static_cast<uint32_t>(pano.size()), static_cast<uint32_t>(from)})
            for (int k = 3; k >= 0; --k) p.push_back(static_cast<uint8_t>(v >> (8 * k)));
        vztest::append(p, vztest::bytesOf(pano.substr(from, to - from)));
        return vztest::segment(0xE1, p);
    };
    // Cut inside the namespace's URI and inside its first "GPano:".
    const size_t cut1 = pano.find("photos/1.0") + 3, cut2 = pano.find("GPano:Full") + 2;
    const Bytes xmpResource =
            vztest::photoshopPayload(vztest::resource8bim(0x0424, vztest::bytesOf("<rdf:Description "
                                                                                  "xmlns:xmpMM='http://ns.adobe."
                                                                                  "com/xap/1.0/mm/'/>")));
    const std::vector<std::string> dcOnly = {"--XMP-dc:Format"};
    std::vector<std::string> gpano, mm, all;
    for (const std::string &t : sourceXmpLeftOut()) {
        all.push_back(t);
        if (t.find("XMP-GPano:") != std::string::npos) gpano.push_back(t);
        if (t.find("XMP-xmpMM:") != std::string::npos) mm.push_back(t);
    }
    const struct {
        const char *what;
        std::vector<Bytes> segments;
        std::vector<std::string> leftOut;
    } cases[] = {
            {"no XMP", {}, {}},
            {"a packet naming dc by its prefix",
             {vztest::segment(0xE1, vztest::xmpPayload("<dc:title>t</dc:title>"))},
             dcOnly},
            {"the extension in two chunks", {chunk(0, cut1), chunk(cut1, cut2), chunk(cut2, pano.size())}, gpano},
            {"the extension's chunks out of order", {chunk(cut1, pano.size()), chunk(0, cut1)}, all},
            {"the Photoshop block's XMP", {vztest::segment(0xED, xmpResource)}, mm},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string src = dir + "/src.jpg", res = dir + "/res.jpg";
        const Bytes stream = vztest::jpegStream(c.segments);
        ASSERT_TRUE(vztest::writeFileBytes(src, std::vector<unsigned char>(stream.begin(), stream.end())));
        ASSERT_EQ(0, exiv2WrapperCopyMetadata(src.c_str(), res.c_str(), tool.c_str(), nullptr, nullptr, "S", 0, 0));
        std::vector<std::string> got;
        for (const std::string &a : lines(slurp(dir + "/args.txt")))
            if (a.rfind("--XMP-", 0) == 0) got.push_back(a);
        EXPECT_EQ(c.leftOut, got);
    }
}

// A result developed from a camera raw file takes the colour tags of its own
// profile's space in place of the raw's (which say sRGB), or, saved without a
// profile, those of the space it was developed into; every other result
// takes the source's. The interoperability index is a JPEG result's alone:
// TIFF has no place for it.
TEST_F(MetadataCopy, DevelopedResultTakesTheColourTagsOfItsProfile) {
    const std::string tool = dir + "/fake tool";
    writeScript(tool, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args.txt\"\n");
    const std::vector<std::string> adobe = {"--XMP-exif:ColorSpace", "-ExifIFD:ColorSpace#=65535",
                                            "-InteropIFD:InteropIndex=R03", "-InteropIFD:InteropVersion=0100"};
    const std::vector<std::string> other = {"--XMP-exif:ColorSpace", "-ExifIFD:ColorSpace#=65535",
                                            "-InteropIFD:InteropIndex="};
    const std::vector<std::string> tiff = {"--XMP-exif:ColorSpace", "-ExifIFD:ColorSpace#=65535"};
    const std::string v4Adobe = "v4 Adobe RGB", v4AdobeLinear = "v4 Adobe RGB linear";
    const struct {
        std::string profile;  // in ICCProfiles beside the program, or one of the two above; empty: none
        bool tiff;
        int developed;
        std::vector<std::string> tags;
    } cases[] = {
            {"AdobeRGB1998.icc", false, DEVELOPED_ADOBE_RGB, adobe},
            {"AdobeRGB1998.icc", true, DEVELOPED_ADOBE_RGB, tiff},
            {"AdobeRGB1998.icc", false, NOT_DEVELOPED, {}},
            {"ProPhoto.icm", false, DEVELOPED_OTHER_SPACE, other},
            {"ProPhoto.icm", true, DEVELOPED_OTHER_SPACE, tiff},
            {"AdobeRGBLinear.icc", true, DEVELOPED_OTHER_SPACE, tiff},
            {"ProPhotoRGBLinear.icc", true, DEVELOPED_OTHER_SPACE, tiff},
            {"sRGB Profile.icc", false, DEVELOPED_SRGB, {}},
            {"sRGBLinear.icc", true, DEVELOPED_SRGB, {}},
            // The profile the result carries decides.
            {"sRGB Profile.icc", false, DEVELOPED_ADOBE_RGB, {}},
            {"AdobeRGB1998.icc", false, DEVELOPED_SRGB, adobe},
            // Version-4 profiles: their space by their colorants, linear by
            // their parametric curve.
            {v4Adobe, false, DEVELOPED_SRGB, adobe},
            {v4AdobeLinear, false, DEVELOPED_ADOBE_RGB, other},
            // Without one, the space it was developed into.
            {"", false, DEVELOPED_SRGB, {}},
            {"", false, DEVELOPED_ADOBE_RGB, adobe},
            {"", true, DEVELOPED_ADOBE_RGB, tiff},
            {"", false, DEVELOPED_OTHER_SPACE, other},
            {"", true, DEVELOPED_OTHER_SPACE, tiff},
            {"", false, NOT_DEVELOPED, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.profile.empty() ? std::string("no profile") : c.profile) + (c.tiff ? " TIFF" : " JPEG") +
                     " developed " + std::to_string(c.developed));
        std::string icc;
        if (c.profile == v4Adobe || c.profile == v4AdobeLinear) {
            const std::vector<uint8_t> v4 = vztest::matrixProfile(
                    vztest::kAdobeRgbXy, vztest::gammaCurve(c.profile == v4Adobe ? 2.2 : 1.0), 4.3, "Adobe");
            icc.assign(v4.begin(), v4.end());
        } else if (!c.profile.empty()) {
            icc = slurp(vztest::binDir() + "/ICCProfiles/" + c.profile);
        }
        ASSERT_EQ(c.profile.empty(), icc.empty());
        const auto *profile = icc.empty() ? nullptr : reinterpret_cast<const unsigned char *>(icc.data());
        const std::string res = dir + (c.tiff ? "/res.tif" : "/res.jpg");
        ResultArgs a(1.0f, 1);
        a.si[6] = static_cast<int>(icc.size());
        if (c.tiff)
            ASSERT_EQ(16, buf2tif(a.px.data(), a.si, 48, profile, a.md, a.gps, 0, nullptr, 0, nullptr, 0, nullptr,
                                  res.c_str()));
        else
            ASSERT_EQ(16,
                      BMwritejpg(res.c_str(), 90, a.si, 48, profile, a.md, a.gps, 0, nullptr, 0, nullptr, a.px.data()));
        ASSERT_EQ(0, copyMetadataInSession(nullptr, "raw.cr2", res.c_str(), tool.c_str(), "/t/cl1", "/t/cl2", "S", 0, 0,
                                           c.developed));
        const std::vector<std::string> args = lines(slurp(dir + "/args.txt"));
        const auto from = std::find(args.begin(), args.end(), "--XMP-Device:all");
        const auto to = std::find(args.begin(), args.end(), "-Software=S");
        ASSERT_TRUE(from < to) << args.size();
        EXPECT_EQ(c.tags, std::vector<std::string>(from + 1, to));
    }
}

TEST_F(MetadataCopy, MissingOrFailingToolLeavesTheResultAsWritten) {
    const std::string res = dir + "/r.jpg";
    writeResult(res, 1.5f);
    const std::string before = slurp(res);
    const std::string failing = dir + "/fail";
    writeScript(failing, "exit 3\n");
    const struct {
        std::string tool;
        int want;
    } cases[] = {
            {dir + "/no-such-tool", -(127 << 8)},
            {failing, -(3 << 8)},
            {dir, -(127 << 8)},  // a folder cannot be executed
    };
    for (const auto &c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(c.want, wrapMetadata(res.c_str(), res.c_str(), c.tool.c_str(), nullptr, nullptr, "S", 0, 0))
                << c.tool;
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, err.find(res)) << err;
        EXPECT_EQ(before, slurp(res));
    }
}

class RealTool : public MetadataCopy {
protected:
    void SetUp() override {
        MetadataCopy::SetUp();
        if (!vztest::haveExiftool()) GTEST_SKIP() << "exiftool missing";
        VZ_REQUIRE_SHARED_TESTDATA();
        tower = vztest::sharedTestData() + "/brackets/cr2-tower-3/tower_1.jpg";
        camera = vztest::sharedTestData() + "/jpeg-meta/camera/IMG_20191224_234846.jpg";
        ASSERT_TRUE(vztest::fileExists(tower)) << tower;
        ASSERT_TRUE(vztest::fileExists(camera)) << camera;
    }
    std::string tower, camera;
};

TEST_F(RealTool, CopiesExifGpsXmpAndKeepsTheSettings) {
    const std::string res = dir + "/-tower result.jpg";
    const std::string pkt = writeResult(res, 1.5f);
    ASSERT_EQ(0, wrapMetadata(tower.c_str(), res.c_str(), kTool, nullptr, nullptr, "VizivivazeZE 1.0 (64-bit)", 0, 0));
    const struct {
        const char *tag, *want;
    } expect[] = {
            {"ExposureTime", "1/640"},
            {"FNumber", "22.0"},
            {"ISO", "640"},
            {"Make", "Canon"},
            {"Model", "Canon EOS 30D"},
            {"Software", "VizivivazeZE 1.0 (64-bit)"},
            {"Subject", "test-bracket"},      // source XMP
            {"Orientation", "Rotate 90 CW"},  // ours, not the source's
            {"ExifImageWidth", ""},
    };
    for (const auto &e : expect) EXPECT_EQ(e.want, vztest::exiftoolTag(res, e.tag)) << e.tag;
    const std::string xmp = vztest::exiftoolTag(res, "XMP", "-b");
    auto want = settingsLines(pkt);
    ASSERT_FALSE(want.empty());
    for (const std::string &l : want) EXPECT_NE(std::string::npos, xmp.find(l)) << l;
    // The tool re-sorts the properties; the packet must still read back
    // whole, including the settings whose names sort before the method.
    tmParam wrote, read;
    ASSERT_GT(get_settings_from_xmp(11, static_cast<int>(pkt.size() + 1), pkt.c_str(), nullptr, &wrote), 0);
    ASSERT_GT(get_settings_from_xmp(11, static_cast<int>(xmp.size() + 1), xmp.c_str(), nullptr, &read), 0);
    for (int i : {51, 52, 12, 21, 41, 2}) EXPECT_EQ(1.5f, read[static_cast<size_t>(i)]) << "setting " << i;
    for (size_t i = 0; i < TMPARAM_COUNT; ++i) EXPECT_EQ(wrote[i], read[i]) << "setting " << i;
    vztest::DecodedJpeg d;
    EXPECT_TRUE(vztest::decodeJpeg(res, &d));

    // GPS of a phone picture, but not its thumbnail: a picture of the
    // source, not of the result.
    const std::string res2 = dir + "/phone.jpg";
    writeResult(res2, 2.0f);
    ASSERT_EQ(0, wrapMetadata(camera.c_str(), res2.c_str(), kTool, nullptr, nullptr, "S", 0, 1));
    EXPECT_EQ(vztest::exiftoolTag(camera, "GPSLatitude", "-n"), vztest::exiftoolTag(res2, "GPSLatitude", "-n"));
    EXPECT_FALSE(vztest::exiftoolTag(res2, "GPSLatitude").empty());
    ASSERT_FALSE(vztest::exiftoolTag(camera, "ThumbnailLength").empty());
    EXPECT_EQ("", vztest::exiftoolTag(res2, "ThumbnailLength"));
    EXPECT_EQ("", vztest::exiftoolTag(res2, "IFD1:all"));
}

// The tool takes "%d", "%f" and the like in the source name for parts of
// the result's name. A source named so must still give its own metadata,
// and no other file's, and leave no copy of itself behind.
TEST_F(RealTool, SourceNameWithPercentCodesGivesItsOwnMetadata) {
    const std::string named = dir + "/x%d%f%e%c1.jpg";
    std::filesystem::copy_file(tower, named);
    const std::string res = dir + "/res.jpg";
    writeResult(res, 1.0f);
    ASSERT_EQ(0, wrapMetadata(named.c_str(), res.c_str(), kTool, nullptr, nullptr, "S", 0, 0));
    EXPECT_EQ("1/640", vztest::exiftoolTag(res, "ExposureTime"));
    EXPECT_EQ("Canon EOS 30D", vztest::exiftoolTag(res, "Model"));
    EXPECT_EQ("Partial", vztest::exiftoolTag(res, "MeteringMode"));
    EXPECT_TRUE(vztest::fileExists(named));
    for (const auto &e : std::filesystem::directory_iterator("/tmp"))
        EXPECT_NE(0u, e.path().filename().string().rfind("clm", 0)) << e.path();
}

TEST_F(RealTool, SettingsOfASourceResultDoNotReplaceOurs) {
    // The source is itself a result, made with other settings: the tool
    // copies its settings over ours, and they must be put back.
    const std::string src = dir + "/older.jpg", res = dir + "/newer.jpg";
    const std::string srcPkt = writeResult(src, 9.0f);
    const std::string pkt = writeResult(res, 1.5f);
    ASSERT_NE(settingsLines(srcPkt), settingsLines(pkt));
    ASSERT_EQ(0, wrapMetadata(src.c_str(), res.c_str(), kTool, nullptr, nullptr, "S", 0, 0));
    const std::string xmp = vztest::exiftoolTag(res, "XMP", "-b");
    for (const std::string &l : settingsLines(pkt)) EXPECT_NE(std::string::npos, xmp.find(l)) << l;
    for (const std::string &l : settingsLines(srcPkt))
        if (pkt.find(l) == std::string::npos) {
            EXPECT_EQ(std::string::npos, xmp.find(l)) << l;
        }
    EXPECT_EQ("S", vztest::exiftoolTag(res, "Software"));
}

// A stand-in tool that drops or replaces the result's XMP during the copy
// (the real tool for everything else): the settings packet must come back,
// and the rest of the tool's XMP must stay.
TEST_F(RealTool, SettingsPacketIsPutBackWhenTheToolLosesIt) {
    const std::string tool = dir + "/lossy";
    writeScript(tool,
                "for last; do :; done\n"
                "case \" $* \" in\n"
                "*\" -tagsfromfile \"*)\n"
                "  if [ -f \"$(dirname \"$0\")/other.xmp\" ]; then\n"
                "    exec /usr/bin/exiftool -q -overwrite_original "
                "\"-XMP<=$(dirname \"$0\")/other.xmp\" \"$last\"\n"
                "  fi\n"
                "  exec /usr/bin/exiftool -q -overwrite_original -XMP:all= \"$last\";;\n"
                "*) exec /usr/bin/exiftool \"$@\";;\n"
                "esac\n");
    for (bool replace : {false, true}) {
        const std::string res = dir + "/lossy.jpg";
        const std::string pkt = writeResult(res, 1.5f);
        std::string other;
        if (replace) {
            tmParam nine;
            for (float &f : nine.v) f = 9.0f;
            const int n = embed_xmp(0, 11, &nine, 0, nullptr, nullptr);
            other.assign(static_cast<size_t>(n) + 1, '\0');
            embed_xmp(1, 11, &nine, 0, nullptr, &other[0]);
            other.resize(static_cast<size_t>(n));
            const size_t rdf = other.find('>', other.find("<rdf:RDF")) + 1;
            other.insert(rdf,
                         "\n<rdf:Description rdf:about=''\n"
                         "xmlns:dc='http://purl.org/dc/elements/1.1/'>\n"
                         "<dc:source>kept</dc:source>\n</rdf:Description>\n");
            std::ofstream(dir + "/other.xmp") << other;
        }
        ASSERT_EQ(0, wrapMetadata(tower.c_str(), res.c_str(), tool.c_str(), nullptr, nullptr, "S", 0, 0));
        const std::string xmp = vztest::exiftoolTag(res, "XMP", "-b");
        for (const std::string &l : settingsLines(pkt))
            EXPECT_NE(std::string::npos, xmp.find(l)) << replace << " " << l;
        if (replace) {
            EXPECT_EQ("kept", vztest::exiftoolTag(res, "Source"));
            EXPECT_EQ(std::string::npos, xmp.find("9.0")) << xmp;
        }
        vztest::DecodedJpeg d;
        EXPECT_TRUE(vztest::decodeJpeg(res, &d));
        std::remove(res.c_str());
    }
}

// The copy drops the result's XMP, and the write that puts the settings
// back then fails (the tool ends with an error, or is killed as a file-size
// limit kills it): the copy has failed on the result, with a code that no
// tool status gives, so that it is never taken for a source the tool cannot
// read.
TEST_F(RealTool, AFailedPutBackFailsTheCopy) {
    for (const char *how : {"exit 1", "kill -XFSZ $$"}) {
        SCOPED_TRACE(how);
        const std::string tool = dir + "/lossy";
        writeScript(tool, std::string("for last; do :; done\n"
                                      "case \" $* \" in\n"
                                      "*\" -tagsfromfile \"*)\n"
                                      "  exec /usr/bin/exiftool -q -overwrite_original -XMP:all= \"$last\";;\n"
                                      "*-XMP\\<=*) ") +
                                  how +
                                  ";;\n"
                                  "*) exec /usr/bin/exiftool \"$@\";;\n"
                                  "esac\n");
        const std::string res = dir + "/lossy.jpg";
        writeResult(res, 1.5f);
        ::testing::internal::CaptureStderr();
        const int r = wrapMetadata(tower.c_str(), res.c_str(), tool.c_str(), nullptr, nullptr, "S", 0, 0);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(METADATA_RESULT_UNFINISHED, r);
        EXPECT_NE(std::string::npos, err.find("settings packet could not be restored in " + res)) << err;
        std::remove(res.c_str());
    }
}

namespace {

// The tool's values of one tag in several files at once, "-" where a file
// has none.
std::vector<std::string> exiftoolColumn(const std::vector<std::string> &files, const std::string &tag) {
    std::vector<std::string> args = {"-T", "-f", "-" + tag};
    args.insert(args.end(), files.begin(), files.end());
    return lines(vztest::runProgram(kTool, args).out);
}

// A small JPEG file whose XMP marker holds `packet`.
void writeJpegWithXmp(const std::string &path, const std::string &packet) {
    ASSERT_TRUE(vztest::writeSceneJpeg(path, 16, 16, 3, 1.0f));
    std::string jpeg = slurp(path);
    const std::string body = std::string("http://ns.adobe.com/xap/1.0/", 29) + packet;
    const size_t length = body.size() + 2;
    ASSERT_LT(length, 65536u);
    const std::string marker =
            std::string("\xFF\xE1") + static_cast<char>(length >> 8) + static_cast<char>(length & 0xFF) + body;
    jpeg.insert(2, marker);
    std::ofstream(path, std::ios::binary) << jpeg;
}

}  // namespace

// The source's profile name stays only where it names the profile that the
// result carries, under any of that profile's names (a version-4 profile
// has one for each language), and never on another profile or on none: the
// float TIFF of a merge carries a linear profile. A source whose XMP is not
// read here has the name taken out after the copy (a name under a prefix of
// its own stands for such a source); a failed removal fails the copy.
TEST_F(RealTool, ProfileNameStaysOnlyOnTheProfileItNames) {
    const std::string own = vztest::binDir() + "/ICCProfiles/", v4 = vztest::sharedTestData() + "/icc/v4/";
    // The property as an element or an attribute, under the usual prefix or
    // another one.
    const char *const element = "<photoshop:ICCProfile>%s</photoshop:ICCProfile>";
    const char *const attribute = "<rdf:Description rdf:about='' photoshop:ICCProfile='%s'/>";
    const char *const prefixed = "<ps:ICCProfile>%s</ps:ICCProfile>";
    const struct {
        std::string profile;  // empty: none
        bool tiff;
        const char *name;
        const char *form;
        bool kept;
    } cases[] = {
            {own + "sRGB Profile.icc", false, "sRGB gamma 2.2", element, true},
            {own + "sRGB Profile.icc", false, "sRGB gamma 2.2", attribute, true},
            {own + "sRGB Profile.icc", false, "sRGB gamma 2.2", prefixed, true},
            {own + "sRGB Profile.icc", false, "sRGB IEC61966-2.1", element, false},
            {own + "sRGB Profile.icc", false, "sRGB IEC61966-2.1", attribute, false},
            {own + "sRGB Profile.icc", false, "sRGB IEC61966-2.1", prefixed, false},
            {own + "AdobeRGB1998.icc", true, "Adobe RGB (1998)", element, true},
            {own + "sRGBLinear.icc", true, "sRGB gamma 2.2", element, false},
            {own + "sRGBLinear.icc", true, "sRGB gamma 2.2", prefixed, false},
            {"", false, "sRGB IEC61966-2.1", element, false},
            {"", true, "sRGB IEC61966-2.1", prefixed, false},
            {v4 + "AdobeRGB1998.icc", false, "Compatible with Adobe RGB (1998)", element, true},
            {v4 + "AdobeRGB1998.icc", true, "Kompatibel mit Adobe RGB (1998)", prefixed, true},
            {v4 + "AdobeRGB1998.icc", false, "Adobe RGB (1998)", element, false},
            {v4 + "ProPhotoRGB.icc", true, "ProPhoto RGB", element, true},
    };
    auto source = [&](const std::string &path, const char *form, const char *name) {
        char property[256];
        std::snprintf(property, sizeof property, form, name);
        const bool inDescription = form != attribute;
        writeJpegWithXmp(path, std::string("<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
                                           "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#' "
                                           "xmlns:photoshop='http://ns.adobe.com/photoshop/1.0/' "
                                           "xmlns:ps='http://ns.adobe.com/photoshop/1.0/' "
                                           "xmlns:dc='http://purl.org/dc/elements/1.1/'>\n"
                                           "<rdf:Description rdf:about=''><dc:source>kept</dc:source>") +
                                       (inDescription ? property : "") + "</rdf:Description>\n" +
                                       (inDescription ? "" : property) + "</rdf:RDF>\n</x:xmpmeta>\n");
    };
    auto result = [&](const std::string &path, const std::string &profile, bool tiff) {
        const std::string icc = profile.empty() ? std::string() : slurp(profile);
        ASSERT_EQ(profile.empty(), icc.empty()) << profile;
        const auto *bytes = icc.empty() ? nullptr : reinterpret_cast<const unsigned char *>(icc.data());
        ResultArgs a(1.0f, 1);
        a.si[6] = static_cast<int>(icc.size());
        if (tiff)
            ASSERT_EQ(16, buf2tif(a.px.data(), a.si, 48, bytes, a.md, a.gps, 0, nullptr, 0, nullptr, 0, nullptr,
                                  path.c_str()));
        else
            ASSERT_EQ(16,
                      BMwritejpg(path.c_str(), 90, a.si, 48, bytes, a.md, a.gps, 0, nullptr, 0, nullptr, a.px.data()));
    };
    MetadataToolSession s;
    ASSERT_TRUE(s.start(kTool));
    std::vector<std::string> sources, results, names, want;
    for (const auto &c : cases) {
        const std::string n = std::to_string(sources.size());
        sources.push_back(dir + "/source" + n + ".jpg");
        results.push_back(dir + "/result" + n + (c.tiff ? ".tif" : ".jpg"));
        names.push_back(c.name);
        want.push_back(c.kept ? c.name : "-");
        source(sources.back(), c.form, c.name);
        result(results.back(), c.profile, c.tiff);
        ASSERT_EQ(0, copyMetadataInSession(&s, sources.back().c_str(), results.back().c_str(), kTool, nullptr, nullptr,
                                           "S", 0, 0))
                << n;
    }
    s.stop(true);
    ASSERT_EQ(names, exiftoolColumn(sources, "XMP-photoshop:ICCProfileName"));
    EXPECT_EQ(want, exiftoolColumn(results, "XMP-photoshop:ICCProfileName"));
    // The rest of the copy is there.
    EXPECT_EQ(std::vector<std::string>(results.size(), "kept"), exiftoolColumn(results, "XMP-dc:Source"));

    const std::string tool = dir + "/keeps names";
    writeScript(tool,
                "case \" $* \" in\n"
                "*\" -XMP-photoshop:ICCProfileName= \"*) exit 1;;\n"
                "*) exec /usr/bin/exiftool \"$@\";;\n"
                "esac\n");
    const std::string src = dir + "/prefixed.jpg", res = dir + "/bare.jpg";
    source(src, prefixed, "sRGB IEC61966-2.1");
    result(res, "", false);
    ::testing::internal::CaptureStderr();
    const int r = wrapMetadata(src.c_str(), res.c_str(), tool.c_str(), nullptr, nullptr, "S", 0, 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(METADATA_RESULT_UNFINISHED, r);
    EXPECT_NE(std::string::npos, err.find("the source's profile name could not be taken out of " + res)) << err;
}

TEST_F(RealTool, QueriesAndThumbnail) {
    EXPECT_EQ(16, getFlashValue(tower.c_str(), kTool));
    int flash = 0, mode = 0;
    EXPECT_EQ(0, getExposureAndFlashValue(tower.c_str(), kTool, &flash, &mode));
    EXPECT_EQ(16, flash);
    EXPECT_EQ(1, mode);

    // A file without those tags.
    const std::string bare = dir + "/bare.jpg";
    writeResult(bare, 1.0f);
    EXPECT_EQ(-1, getFlashValue(bare.c_str(), kTool));
    EXPECT_EQ(-1, getExposureAndFlashValue(bare.c_str(), kTool, &flash, &mode));
    EXPECT_EQ(-1, flash);
    EXPECT_EQ(-1, mode);

    const std::string thumb = dir + "/thumb.jpg";
    EXPECT_EQ(1, readThumbnailIntoFile(camera.c_str(), thumb.c_str(), kTool));
    const std::string t = slurp(thumb);
    ASSERT_GT(t.size(), 2u);
    EXPECT_EQ('\xFF', t[0]);
    EXPECT_EQ('\xD8', t[1]);

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(-2, getFlashValue(tower.c_str(), (dir + "/none").c_str()));
    EXPECT_EQ(-2, getExposureAndFlashValue(tower.c_str(), (dir + "/none").c_str(), &flash, &mode));
    EXPECT_EQ("Failed to run exiftool!\nFailed to run exiftool!\n", ::testing::internal::GetCapturedStderr());
}

TEST_F(MetadataCopy, QueryParsesPaddedNames) {
    const std::string tool = dir + "/q";
    writeScript(tool, "echo 'Flash            : 16'\necho 'Exposure Mode    : 1'\n");
    int flash = 0, mode = 0;
    EXPECT_EQ(0, getExposureAndFlashValue("x.jpg", tool.c_str(), &flash, &mode));
    EXPECT_EQ(16, flash);
    EXPECT_EQ(1, mode);
    writeScript(tool, "echo 'Warning: nothing'\necho 'Flash : x'\necho 'Flash : 7'\n");
    EXPECT_EQ(7, getFlashValue("x.jpg", tool.c_str()));
}

TEST_F(MetadataCopy, OlderCopyWritesSetCommandsOfPreservedTags) {
    const std::string listing =
            "Exif.Image.Make                  Ascii       Canon\n"
            "Exif.Image.ImageWidth            Long        3504\n"
            "Exif.Image.Model                 Ascii       Canon EOS 30D\n"
            "Exif.Image.Modelx                Ascii       nope\n"
            "Exif.Photo.FNumber               Rational    22/1\n"
            "Exif.Photo.MakerNote             Undefined   1 2 3\n"
            "Exif.Photo.ExposureTime          Rational    \n"
            "Exif.Photo.UserComment           Ascii       hi\n"
            "Exif.GPSInfo.GPSLatitude         Rational    48/1 51/1 30/1\n"
            "Exif.Iop.InteroperabilityIndex   Ascii       R98\n"
            "Iptc.Application2.Keywords       String      old\n"
            "Iptc.Application2.City           String      Paris\n"
            "Xmp.dc.subject                   XmpBag      test\n";
    std::ofstream(dir + "/listing.in") << listing;
    const std::string tool = dir + "/util";
    writeScript(tool,
                "d=$(dirname \"$0\")\n"
                "case \"$1\" in\n"
                "-Pkyv) cat \"$d/listing.in\";;\n"
                "-m) cp \"$2\" \"$d/applied.txt\"; printf '%s\\n' \"$3\" > \"$d/target.txt\";;\n"
                "-i) printf '%s\\n' \"$@\" > \"$d/insert.txt\";;\n"
                "esac\n");
    const std::string cmd = dir + "/cmd.txt", list = dir + "/list.txt";
    ASSERT_EQ(0, old_exiv2WrapperCopyMetadata("src.jpg", "-out.jpg", tool.c_str(), cmd.c_str(), list.c_str(),
                                              "VZ\nset Exif.Image.Artist evil", 1));
    EXPECT_EQ(
            "set Exif.Image.Make Ascii Canon\n"
            "set Exif.Image.Model Ascii Canon EOS 30D\n"
            "set Exif.Photo.FNumber Rational 22/1\n"
            "set Exif.GPSInfo.GPSLatitude Rational 48/1 51/1 30/1\n"
            "set Exif.Iop.InteroperabilityIndex Ascii R98\n"
            "set Iptc.Application2.City String Paris\n"
            "set Exif.Image.Software VZ\n",
            slurp(dir + "/applied.txt"));
    EXPECT_EQ("./-out.jpg\n", slurp(dir + "/target.txt"));
    EXPECT_EQ("-i\nt\n./-out.jpg\n", slurp(dir + "/insert.txt"));

    const std::string failing = dir + "/fail";
    writeScript(failing, "exit 2\n");
    EXPECT_EQ(-(2 << 8),
              old_exiv2WrapperCopyMetadata("s", "o", failing.c_str(), cmd.c_str(), list.c_str(), nullptr, 0));
}

TEST_F(MetadataCopy, PlantedLinksInPlaceOfOurFilesAreNotFollowed) {
    // Somebody replaced the listing and command files by links to a file of
    // theirs: neither is written through.
    const std::string victim = dir + "/victim.txt";
    std::ofstream(victim) << "keep me\n";
    const std::string list = dir + "/list.txt", cmd = dir + "/cmd.txt";
    ASSERT_EQ(0, symlink(victim.c_str(), list.c_str()));
    ASSERT_EQ(0, symlink(victim.c_str(), cmd.c_str()));
    const std::string tool = dir + "/util";
    writeScript(tool, "echo 'Exif.Image.Make Ascii Canon'\n");
    EXPECT_EQ(-1, old_exiv2WrapperCopyMetadata("s.jpg", "o.jpg", tool.c_str(), cmd.c_str(), list.c_str(), nullptr, 0));
    EXPECT_EQ(-1, readThumbnailIntoFile("s.jpg", list.c_str(), tool.c_str()));
    EXPECT_EQ("keep me\n", slurp(victim));
}

TEST(MetadataTags, ShouldCopyTagComparesWholeNames) {
    EXPECT_EQ(1, shouldCopyTag("Model", imageTags2Preserve, 15));
    EXPECT_EQ(0, shouldCopyTag("ModelX", imageTags2Preserve, 15));
    EXPECT_EQ(0, shouldCopyTag("Mode", imageTags2Preserve, 15));
    EXPECT_EQ(0, shouldCopyTag("Model", imageTags2Preserve, 0));
    EXPECT_EQ(0, shouldCopyTag("Model", imageTags2Preserve, -2));
    EXPECT_EQ(1, shouldCopyTag("GPSVersionID", gpsTags2Preserve, 9));
    EXPECT_EQ(1, shouldCopyTag("FocalLengthIn35mmFilm", photoTags2Preserve, 29));
    EXPECT_EQ(0, shouldCopyTag("FocalLengthIn35mmFilm", photoTags2Preserve, 28));
    EXPECT_TRUE(notspace('a'));
    EXPECT_FALSE(notspace(' '));
    EXPECT_FALSE(notspace('\t'));
}

}  // namespace

TEST(MetadataToolSessionArgs, OnlyArgumentsThatSurviveTheToolsArgumentLinesPass) {
    MetadataToolSession s;
    const struct {
        std::string arg;
        bool passes;
    } cases[] = {
            {"/tmp/a b/c.jpg", true},        // spaces inside are kept
            {"-Software=VZ 1 (64-bit)", true},
            {"./-dash.jpg", true},
            {" lead.jpg", false},            // leading white space is dropped
            {"#hash.jpg", false},            // a comment line
            {"", false},                     // an empty line is skipped
            {"a\nb.jpg", false},             // one argument a line
            {"a\rb.jpg", false},
            {"-Software= text", false},      // the space after "=" is dropped
            {"-XMP:ColorTemperature=", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.passes, s.canPass({"tool", "-q", c.arg})) << "[" << c.arg << "]";
    EXPECT_FALSE(s.canPass({"tool"}));
}

TEST_F(MetadataCopy, ToolGetsTheLargePageHeapSettingBesideTheAllocatorSettingsGiven) {
    // The tool's own process and the session tool both start with the
    // allocator setting added to what the environment already says.
    const std::string tool = dir + "/env tool";
    writeScript(tool, "printf '%s\\n' \"${GLIBC_TUNABLES-unset}\" >> \"$(dirname \"$0\")/env.txt\"\n");
    const char *saved = std::getenv("GLIBC_TUNABLES");
    const std::string savedValue = saved ? saved : "";
    struct Case {
        const char *given;  // nullptr: not set
        const char *seen;
    };
    const Case cases[] = {
            {nullptr, "glibc.malloc.hugetlb=1"},
            {"", "glibc.malloc.hugetlb=1"},
            {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
            {"glibc.malloc.hugetlb=0", "glibc.malloc.hugetlb=0"},
    };
    std::vector<std::string> want;
    for (const Case &c : cases) {
        if (c.given)
            setenv("GLIBC_TUNABLES", c.given, 1);
        else
            unsetenv("GLIBC_TUNABLES");
        EXPECT_EQ(0, exiv2WrapperCopyMetadata("s.jpg", "r.jpg", tool.c_str(), nullptr, nullptr, "S", 0, 0));
        MetadataToolSession s;
        ASSERT_TRUE(s.start(tool.c_str()));
        s.stop(true);
        want.push_back(c.seen);
        want.push_back(c.seen);
    }
    if (saved)
        setenv("GLIBC_TUNABLES", savedValue.c_str(), 1);
    else
        unsetenv("GLIBC_TUNABLES");
    EXPECT_EQ(want, lines(slurp(dir + "/env.txt")));
}

TEST_F(MetadataCopy, SessionToolTakesItsPipesAndNoneOfTheCallersBlockedSignals) {
    // The run blocks its interruption signals in every thread: the tool
    // must still take them, and answer on the session's pipes.
    // Perl, not the shell: the shell clears its signal mask at start.
    const std::string tool = dir + "/mask tool";
    std::ofstream(tool) << "#!/usr/bin/perl\n"
                           "open(my $s, '<', '/proc/self/status') or die;\n"
                           "open(my $o, '>', '" << dir << "/mask.txt') or die;\n"
                           "while (<$s>) { print $o $_ if /^Sig(Blk|Ign)/; }\n"
                           "close($o);\n"
                           "$| = 1;\n"
                           "while (<STDIN>) { print \"0\\n{ready$1}\\n\" if /^-execute(\\d+)/; }\n";
    chmod(tool.c_str(), 0755);
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    // The program ignores a broken pipe and a file-size limit for its own
    // writes; the tool must take them as usual.
    void (*oldPipe)(int) = signal(SIGPIPE, SIG_IGN);
    void (*oldSize)(int) = signal(SIGXFSZ, SIG_IGN);
    MetadataToolSession s;
    const bool started = s.start(tool.c_str());
    signal(SIGPIPE, oldPipe);
    signal(SIGXFSZ, oldSize);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ASSERT_TRUE(started);
    EXPECT_EQ(0, s.run({"tool", "-ver"}));
    EXPECT_EQ(0, s.run({"tool", "-ver"}));
    s.stop(false);
    const std::string masks = slurp(dir + "/mask.txt");
    EXPECT_EQ("SigBlk:\t0000000000000000", masks.substr(0, 24));
    const size_t ign = masks.find("SigIgn:\t");
    ASSERT_NE(std::string::npos, ign) << masks;
    const unsigned long long ignored = std::stoull(masks.substr(ign + 8, 16), nullptr, 16);
    EXPECT_EQ(0u, ignored & (1ull << (SIGPIPE - 1))) << masks;
    EXPECT_EQ(0u, ignored & (1ull << (SIGXFSZ - 1))) << masks;
}

TEST_F(MetadataCopy, SessionWithAToolThatGoesAwayFallsBackToAChildProcess) {
    // A "tool" that ends at once: the session breaks on its first command,
    // the copy runs the tool as its own process and reports its status.
    const std::string tool = dir + "/quits";
    writeScript(tool, "exit 4\n");
    const std::string res = dir + "/r.jpg";
    writeResult(res, 1.5f);
    MetadataToolSession s;
    ASSERT_TRUE(s.start(tool.c_str()));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(-(4 << 8), copyMetadataInSession(&s, res.c_str(), res.c_str(), tool.c_str(), nullptr, nullptr, "S", 0,
                                               0));
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(s.running());
    EXPECT_EQ(-1, s.run({"tool", "-ver"}));
}

TEST_F(MetadataCopy, FileMappedWhereTheSessionToolsChildRanReadsClean) {
    // The session tool's child runs on a stack of ours and leaves its frames
    // by becoming the tool, never by returning through them. Once that stack
    // is freed, a file that libtiff maps next lands where it was; under
    // AddressSanitizer the guard zones of the child's frames must not
    // outlive it, or reading the file reports a stack underflow.
    const std::string tool = dir + "/idle";
    writeScript(tool, "exec cat > /dev/null\n");
    // A one-page TIFF whose profile runs up to the directory at its end:
    // mapped at the top of the freed stack, where the child's first frames
    // were, libtiff copies the profile out of that memory.
    const std::string tif = dir + "/profiled.tif";
    tifffix::TiffLayout layout;
    const std::vector<unsigned char> px(3, 100);
    layout.icc.assign(1000, 7);
    ASSERT_TRUE(tifffix::writeTiff(tif, layout, px.data()));
    struct stat st;
    ASSERT_EQ(0, stat(tif.c_str(), &st));
    const long page = sysconf(_SC_PAGESIZE);
    ASSERT_LT(st.st_size + 64, page);
    layout.icc.resize(layout.icc.size() + static_cast<size_t>(page - 64 - st.st_size), 7);
    ASSERT_TRUE(tifffix::writeTiff(tif, layout, px.data()));
    for (int round = 0; round < 2; ++round) {
        MetadataToolSession s;
        ASSERT_TRUE(s.start(tool.c_str()));
#ifdef VZ_ADDRESS_SANITIZER
        // Whatever the layout of the child's frames: nothing of the freed
        // stack is left poisoned.
        const size_t size = 64 * 1024;
        void *mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(MAP_FAILED, mapped);
        EXPECT_EQ(nullptr, __asan_region_is_poisoned(mapped, size)) << "round " << round;
        munmap(mapped, size);
#endif
        int info[16] = {};
        EXPECT_EQ(8, infotif(tif.c_str(), 0, info));
        EXPECT_EQ(static_cast<int>(layout.icc.size()), info[6]);
        s.stop(false);
    }
}

TEST_F(RealTool, SessionCopiesGiveTheSameFilesAsTheToolsOwnProcess) {
    MetadataToolSession s;
    ASSERT_TRUE(s.start(kTool));
    // Both steps of the warm-up fail on their missing target and write
    // nothing; the copies after them are those of a fresh tool.
    const int writer = warmUpMetadataWriter(&s, "S");
    EXPECT_NE(0, writer);
    EXPECT_NE(-1, writer);
    const int warm = warmUpMetadataTool(&s, tower.c_str(), "S");
    EXPECT_NE(0, warm);
    EXPECT_NE(-1, warm);
    ASSERT_TRUE(s.running());
    for (const std::string &src : {tower, camera}) {
        const std::string a = dir + "/own process.jpg", b = dir + "/session.jpg";
        writeResult(a, 1.5f);
        writeResult(b, 1.5f);
        ASSERT_EQ(0, wrapMetadata(src.c_str(), a.c_str(), kTool, nullptr, nullptr, "VZ (64-bit)", 0, 1));
        ASSERT_EQ(0, copyMetadataInSession(&s, src.c_str(), b.c_str(), kTool, nullptr, nullptr, "VZ (64-bit)", 0, 1));
        EXPECT_TRUE(slurp(a) == slurp(b)) << src;
        EXPECT_EQ("VZ (64-bit)", vztest::exiftoolTag(b, "Software"));
    }
    // A failing command gives the status the tool's own process exits with.
    const std::string missing = dir + "/missing.jpg";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(wrapMetadata(tower.c_str(), missing.c_str(), kTool, nullptr, nullptr, "S", 0, 0),
              copyMetadataInSession(&s, tower.c_str(), missing.c_str(), kTool, nullptr, nullptr, "S", 0, 0));
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(s.running());
    s.stop(true);
    EXPECT_FALSE(s.running());
}

TEST_F(RealTool, SessionPutsTheSettingsBackWithoutStartingAnotherTool) {
    // The source is itself a result with other settings, so ours have to be
    // put back after the copy. The tool path given to the copy counts its
    // starts: the session that is running must do the whole job.
    const std::string counted = dir + "/counted";
    writeScript(counted, "echo started >> \"$(dirname \"$0\")/starts\"\nexec /usr/bin/exiftool \"$@\"\n");
    MetadataToolSession s;
    ASSERT_TRUE(s.start(kTool));
    const std::string src = dir + "/older.jpg", a = dir + "/own process.jpg", b = dir + "/session.jpg";
    writeResult(src, 9.0f);
    const std::string pkt = writeResult(a, 1.5f);
    writeResult(b, 1.5f);
    ASSERT_EQ(0, wrapMetadata(src.c_str(), a.c_str(), kTool, nullptr, nullptr, "S", 0, 0));
    ASSERT_EQ(0, copyMetadataInSession(&s, src.c_str(), b.c_str(), counted.c_str(), nullptr, nullptr, "S", 0, 0));
    EXPECT_TRUE(slurp(a) == slurp(b));
    const std::string xmp = vztest::exiftoolTag(b, "XMP", "-b");
    for (const std::string &l : settingsLines(pkt)) EXPECT_NE(std::string::npos, xmp.find(l)) << l;
    EXPECT_FALSE(vztest::fileExists(dir + "/starts"));
    s.stop(true);
}

// A copy into a stand-in made of the result's header alone, its markers
// then put in front of the encoded data, must give the file the copy into
// the result gives, or be refused. Every real JPEG of the shared data is a
// source: camera makers' notes, broken EXIF, previews, orientations, and an
// older result whose settings have to be put back.
TEST_F(RealTool, CopyIntoTheHeaderAloneGivesTheFileOfTheCopyIntoTheResult) {
    std::vector<std::string> sources;
    for (const auto &e : std::filesystem::recursive_directory_iterator(vztest::sharedTestData() + "/jpeg-meta")) {
        std::string ext = e.path().extension().string();
        for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (e.is_regular_file() && ext == ".jpg") sources.push_back(e.path().string());
    }
    std::sort(sources.begin(), sources.end());
    sources.push_back(tower);
    const std::string older = dir + "/older.jpg";
    writeResult(older, 9.0f);
    sources.push_back(older);

    // The tool's warnings about the broken files go to the error stream it
    // was started with.
    ::testing::internal::CaptureStderr();
    MetadataToolSession s;
    const bool started = s.start(kTool);
    const std::vector<unsigned char> header = resultHeader(1.5f);
    const std::string whole = dir + "/whole.jpg", encoded = dir + "/encoded.jpg", standIn = dir + "/stand-in.jpg",
                      out = dir + "/out.jpg";
    int spliced = 0, copied = 0;
    for (const std::string &src : sources) {
        if (!started) break;
        SCOPED_TRACE(src);
        writeResult(whole, 1.5f);
        writeResult(encoded, 1.5f);
        std::ofstream(standIn).flush();
        EXPECT_EQ(0, writeJpegStandIn(header, standIn.c_str()));
        const int a = copyMetadataInSession(&s, src.c_str(), whole.c_str(), kTool, nullptr, nullptr, "S", 0, 0);
        const int b = copyMetadataInSession(&s, src.c_str(), standIn.c_str(), kTool, nullptr, nullptr, "S", 0, 0);
        EXPECT_EQ(a, b);
        if (a != 0 || b != 0) continue;
        ++copied;
        std::ofstream(out).flush();
        const int r = spliceCopiedJpegHeader(header, standIn.c_str(), encoded.c_str(), out.c_str());
        EXPECT_TRUE(r == 0 || r == -1) << r;
        if (r != 0) continue;
        ++spliced;
        EXPECT_TRUE(slurp(whole) == slurp(out));
    }
    s.stop(true);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started);
    // None of them is one the tool treats apart.
    EXPECT_EQ(copied, spliced);
    EXPECT_GT(copied, 60);
}

TEST_F(RealTool, WarmUpsWriteIntoNoFilePlantedInTheSharedTemporaryFolder) {
    // Anyone can make a folder in /tmp under a name a warm-up could guess
    // from the process number: a file there must keep its bytes, and never
    // receive the source's metadata.
    const std::string folder = "/tmp/vzwarm" + std::to_string(static_cast<long>(getpid())) + ".none";
    std::filesystem::create_directory(folder);
    const std::string planted = folder + "/none.jpg";
    writeResult(planted, 1.5f);
    const std::string before = slurp(planted);
    MetadataToolSession s;
    ASSERT_TRUE(s.start(kTool));
    const int writer = warmUpMetadataWriter(&s, "S");
    const int warm = warmUpMetadataTool(&s, tower.c_str(), "S");
    s.stop(true);
    const std::string after = slurp(planted);
    std::filesystem::remove_all(folder);
    EXPECT_NE(0, writer);
    EXPECT_NE(0, warm);
    EXPECT_TRUE(before == after);
}

namespace {

// In its stay-open mode the tool does not end when its command pipe closes:
// a program killed without any chance to stop it must not leave it running.
TEST(MetadataToolSessionLife, ToolEndsWhenTheProgramIsKilled) {
    if (!vztest::haveExiftool()) GTEST_SKIP() << "exiftool missing";
    int report[2];
    ASSERT_EQ(0, pipe(report));
    const pid_t program = fork();
    if (program == 0) {
        close(report[0]);
        MetadataToolSession session;
        const int tool = session.start("/usr/bin/exiftool") ? session.pid() : -1;
        if (write(report[1], &tool, sizeof tool) != static_cast<ssize_t>(sizeof tool)) _exit(1);
        for (;;) pause();
    }
    ASSERT_GT(program, 0);
    close(report[1]);
    int tool = -1;
    ASSERT_EQ(static_cast<ssize_t>(sizeof tool), read(report[0], &tool, sizeof tool));
    close(report[0]);
    ASSERT_GT(tool, 0);
    kill(program, SIGKILL);
    int status = 0;
    ASSERT_EQ(program, waitpid(program, &status, 0));
    // Gone, or left only as an entry nobody has collected yet.
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        vztest::ProcessEntry entry;
        gone = !vztest::readProcessEntry(tool, entry) || entry.state == 'Z';
        if (!gone) usleep(20000);
    }
    EXPECT_TRUE(gone);
}

}  // namespace
