// Whole runs of the executable on small brackets: statuses, streams, exact
// texts and the files a run leaves behind.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bracket_fixture.h"
#include "imageio/imageio.h"
#include "imageio/radiance.h"
#include "preset_fixture.h"
#include "run_program.h"
#include "scratch_dir.h"
#include "tiff_fixture.h"
#include "test_support.h"
#include "result_checks.h"

namespace {

// The path comes from the shared test support, so each test here starts the same executable.
std::string exe() {
    return vztest::mainProgram();
}

using vztest::ProgramResult;

// The scratch folder is the working directory of the run. That is why the tests can pass bare
// names such as s1.jpg, expect those bare names back in the messages, and find results through
// p().
ProgramResult run(const vztest::ScratchDir &dir, const std::vector<std::string> &args) {
    return vztest::runProgram(exe(), args, dir.path());
}

bool exists(const std::string &p) {
    return std::filesystem::exists(p);
}

// A file that cannot be opened gives an empty string, not an error. A test that must tell a
// missing file from an empty one has to check for its existence as well.
std::string readText(const std::string &p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Decoded merged image of a Radiance file (planar RGBE rows).
std::vector<unsigned char> readHdr(const std::string &path, int *w, int *h) {
    // rgbe_dim fills this array from the header; the first two entries are the width and the
    // height, which size the pixel buffer below.
    int ii[72] = {};
    float prim[12] = {};
    // On a header that cannot be read, w and h stay as the caller left them. They are set as soon
    // as the header is good, even if the pixels then fail to read.
    if (rgbe_dim(path.c_str(), prim, ii) < 0) return {};
    *w = ii[0];
    *h = ii[1];
    // Four bytes a pixel, one each for red, green, blue and the shared exponent. The cast comes
    // first so that the product is computed in size_t and not in int.
    std::vector<unsigned char> px(static_cast<size_t>(ii[0]) * ii[1] * 4);
    // The reader returns the number of rows it delivered, so anything other than the full height
    // counts as a failure. Both failures give an empty vector; callers assert that an image is not
    // empty before comparing it, since two failed reads would compare equal.
    if (bm_io_read_rgbe(ii[0], ii[1], path.c_str(), px.data()) != ii[1]) return {};
    return px;
}

// The part of the message after the file name. It is matched to the byte, so a change to the
// program's list of extensions has to be made here too.
const char kExtensionMessage[] =
        " - Supported extensions are .jpg, .tif, .hdr, .exr, .crw, .cr2, .cr3, .nef, .raf, .orf, .pef, .srf, .sr2, "
        ".arw, .raw, .mrw, .dcr, .kdc, .mos, .x3f, .srw, rwl, fff, 3fr, and .dng\n";

// GoogleTest builds a new fixture object for each test, so each one starts with its own scratch
// folder. Tests may reuse names such as s1.jpg, and the counters in result names start afresh.
class RunTest : public ::testing::Test {
protected:
    vztest::ScratchDir dir;
    std::string p(const std::string &name) const { return dir.file(name); }
    // s1.jpg, s2.jpg at 1/400 and 1/25 s.
    void twoJpegs() {
        // The light scales agree with the times: 1/25 s is 16 times 1/400 s, and 4.0 is 16 times
        // 0.25, which makes the pair four EV apart. It has to stay so if either is changed, or
        // EXIF and pixels would contradict each other.
        ASSERT_EQ(2u, vztest::writeBracket(dir.path(), "s", {{"1/400", 0.25f}, {"1/25", 4.0f}}, 48, 32).size());
    }
};

// A table of runs that must be refused, each with its exact status and the exact text of both
// streams. The stream is part of the contract: the size, channel and depth mismatches and the two
// refusals of compressed TIFFs go to stdout, the other messages to stderr.
TEST_F(RunTest, InputTypeAndSourceErrors) {
    twoJpegs();
    ASSERT_TRUE(vztest::writeFileText(p("text.jpg"), "not an image at all"));
    // Two pixels wider than s1.jpg and otherwise alike, so that the size is the only thing that
    // can be refused. gray.jpg below keeps the size in the same way and differs only in its
    // channels.
    ASSERT_TRUE(vztest::writeSceneJpeg(p("big.jpg"), 50, 32, 3, 1.0f));
    ASSERT_TRUE(vztest::writeSceneJpeg(p("gray.jpg"), 48, 32, 1, 1.0f));
    // Four channels make this a CMYK JPEG. It has the size of s1.jpg, and the refusal expected is
    // the one for CMYK (144), not the one for differing channel counts (54).
    ASSERT_TRUE(vztest::writeSceneJpeg(p("cmyk.jpg"), 48, 32, 4, 1.0f));
    ASSERT_TRUE(vztest::writeSceneTiff(p("t8.tif"), 48, 32, 3, 8, 1.0f));
    ASSERT_TRUE(vztest::writeSceneTiff(p("t16.tif"), 48, 32, 3, 16, 1.0f));
    ASSERT_TRUE(vztest::writeSceneTiff(p("zip.tif"), 48, 32, 3, 8, 1.0f, COMPRESSION_ADOBE_DEFLATE));
    ASSERT_TRUE(vztest::writeSceneTiff(p("lzw.tif"), 48, 32, 3, 8, 1.0f, COMPRESSION_LZW));
    // Uncompressed (1 is COMPRESSION_NONE), with data for only 20 of its 32 rows. These are the
    // two numbers the read error has to name.
    ASSERT_TRUE(vztest::writeSceneTiff(p("short.tif"), 48, 32, 3, 8, 1.0f, 1, 20));
    struct Case {
        const char *what;
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    // Some cases also fix the order of the checks. "-mh without -3" passes an 8-bit and a 16-bit
    // TIFF but expects 150, the refusal of the options, and not 53 for the depths. "No exposure
    // data in strip mode" names one file twice, so nothing about the pair can mismatch before the
    // exposure data are looked for.
    const std::vector<Case> cases = {
            // Neither opens a file: the sources do not even exist.
            {"mixed types", {"-3", "a.jpg", "b.tif"}, 153, "", "The input images are not all of the same type.\n"},
            {"unsupported extension",
             {"-3", "a.xyz", "b.xyz"},
             153,
             "",
             std::string("Extension not supported for a.xyz") + kExtensionMessage},
            {"missing file", {"-3", "missing.jpg", "s1.jpg"}, 144, "", "Could not open missing.jpg\n"},
            {"content not matching the extension",
             {"-3", "text.jpg", "s1.jpg"},
             144,
             "",
             "The file text.jpg is not of the format that its extension specifies.  Please check that the extension "
             "is correct.\n"},
            {"-if tif on JPEGs",
             {"-if", "tif", "-3", "s1.jpg", "s2.jpg"},
             144,
             "",
             "File s1.jpg exists but is not of the format you specified with the -if option.\n"},
            {"CMYK JPEG",
             {"-3", "cmyk.jpg", "s1.jpg"},
             144,
             "",
             "The file cmyk.jpg is a CMYK JPEG image, which VizivivazeZE can not process.  Please convert it to RGB "
             "first.\n"},
            {"size mismatch",
             {"-3", "s1.jpg", "big.jpg"},
             55,
             "Source images do not have the same pixel sizes (50 x 32 versus 48 x 32). Please retry with images of "
             "the same size.\n"
             "big.jpg is 50 x 32; s1.jpg is 48 x 32.\n",
             ""},
            {"channel mismatch",
             {"-3", "s1.jpg", "gray.jpg"},
             54,
             "Source images do not have the same number of color channels (1 versus 3). Please retry with either RGB "
             "or Grayscale images.\n"
             "gray.jpg has 1 colour channels; s1.jpg has 3.\n",
             ""},
            {"depth mismatch",
             {"-3", "t8.tif", "t16.tif"},
             53,
             "Source images do not have the same bit-depth. Please retry with either all 8-bit or all 16-bit images.\n"
             "t16.tif has 16 bits per sample; t8.tif has 8.\n",
             ""},
            {"ZIP TIFF",
             {"-3", "t8.tif", "zip.tif"},
             210,
             "Zip compressed TIFF files are not supported.  Please uncompress image file zip.tif\n",
             ""},
            {"compressed TIFF in strip mode",
             {"-mh", "-3", "-e", "1", "t8.tif", "lzw.tif"},
             211,
             "Compressed TIFF file can not be processed using strip-by-strip option. Please uncompress image file "
             "lzw.tif\n",
             ""},
            {"-mh without TIFF",
             {"-mh", "-3", "s1.jpg", "s2.jpg"},
             151,
             "",
             "-m option currently only available with TIFF images.\n"},
            {"-mh without -3",
             {"-mh", "-0", "t8.tif", "t16.tif"},
             150,
             "",
             "-m option currently only available for HDR images (option -3).\n"},
            {"no exposure data in strip mode",
             {"-mh", "-3", "t8.tif", "t8.tif"},
             145,
             "",
             "Could not retrieve exposure information from EXIF data - Please provide the EV spacing with option -e "
             "(for instance -e 2.0 for two EVs difference between the exposures).\n"},
            {"fusion with one image",
             {"-2", "s1.jpg"},
             154,
             "",
             "The HDR preset you specified is a fusion preset. Fusion requires at least two bracketed images as input, "
             "or a single RAW image if you use the -af option.\n"},
            {"lens list on a JPEG with EXIF",
             {"-lenslist", "s1.jpg"},
             110,
             "",
             "-listlenses option works only with RAW images\n"},
            {"lens list without EXIF",
             {"-lenslist", "big.jpg"},
             111,
             "",
             "Could not retrieve matching lenses: image has no EXIF data\n"},
            {"short TIFF is a read error",
             {"-3", "-e", "1", "t8.tif", "short.tif"},
             143,
             "",
             "Could not read source image short.tif: its image data end after row 20 of 32.\n"},
            {"camera raw not yet readable", {"-3", "x.cr2"}, 144, "", "Could not open x.cr2\n"},
    };
    // The cases share one folder and none may leave an HDR file in it; the loop after this one
    // checks that once for the whole table.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ProgramResult r = run(dir, c.args);
        EXPECT_EQ(c.status, r.exitStatus);
        EXPECT_EQ(c.out, r.out);
        EXPECT_EQ(c.err, r.err);
    }
    // Nothing was written by any of these runs.
    for (const auto &e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(".hdr", e.path().extension().string()) << e.path();
}

TEST_F(RunTest, HdrInputs) {
    // Every byte is 128, so all 48 pixels are equal. The tone-mapping runs further down need this
    // flatness, and the small size of 8 x 6.
    std::vector<unsigned char> px(8 * 6 * 4, 128);
    int md[60] = {};
    float prim[12] = {};
    // The writer returns the number of rows written, so 6 means that the whole file was saved.
    ASSERT_EQ(6, bm_io_rgbe_write(p("a.hdr").c_str(), 8, 6, md, prim, "", px.data()));
    ASSERT_EQ(6, bm_io_rgbe_write(p("b.hdr").c_str(), 8, 6, md, prim, "", px.data()));
    ProgramResult r = run(dir, {"-3", "a.hdr", "b.hdr"});
    // Several HDR files are refused with 154 before the merge option matters; a single one
    // together with -3 gets a status of its own, 156.
    EXPECT_EQ(154, r.exitStatus);
    EXPECT_EQ(
            "Your input is composed of multiple images in a 32-bit HDR image format.  VizivivazeZE merges LDR "
            "(Low Dynamic Range) images to HDR but doesn't merge HDR images.  Please process your HDR images one "
            "by one through VizivivazeZE.\n",
            r.err);
    r = run(dir, {"-3", "a.hdr"});
    EXPECT_EQ(156, r.exitStatus);
    EXPECT_EQ("Options related to merging aren't valid when the input is a single image. \n", r.err);
    // Tone mapping a single HDR file: a flat image has no range of light to
    // map, and the operator refuses it.
    r = run(dir, {"-t2", "a.hdr"});
    // An exit status keeps only the low eight bits: -5 becomes 256 - 5 = 251. The text on stdout
    // still shows the operator's own -5.
    EXPECT_EQ(251, r.exitStatus);
    EXPECT_EQ("Tone Mapping with Zezi Revezavaro...\nError processing image: -5\n", r.out);
    // The gradient-domain operator needs ten pixels a side: its own code,
    // moved into its range (-2001), ends the run.
    r = run(dir, {"-t1", "a.hdr"});
    // The operator's -1 is moved by -2000 to -2001, whose low eight bits are 47 (2048 - 2001). The
    // printed line keeps the unmoved -1, so status and text differ on purpose.
    EXPECT_EQ((-2001) & 255, r.exitStatus);
    EXPECT_EQ("Tone Mapping with Zivevur Ezudiver...\nError processing image: -1\n", r.out);
}

// A 32-bit PSD document is HDR input, as a float TIFF is: one is tone-mapped
// to the same picture as a float TIFF of the same light, several are refused.
TEST_F(RunTest, ThirtyTwoBitPsdIsHdrInput) {
    // More than ten pixels a side and, with the ramps below, far from flat: the two reasons for
    // which tone mappers refuse the image of the previous test do not apply here.
    const int w = 40, h = 30;
    std::vector<float> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float *px = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            // Red runs from 0.02 at the left edge to 3.92 at x = 39, and green from 0.02 at the
            // top to about 1.95 at y = 29. Values above 1 are light that an integer format scaled
            // to 1 could not hold.
            px[0] = 0.02f + 4.0f * x / w;
            px[1] = 0.02f + 2.0f * y / h;
            px[2] = 0.3f;
        }
    // The PSD: header, empty colour-mode, resource and layer sections, raw
    // compression, then one big-endian plane per colour.
    std::vector<unsigned char> psd;
    // Up to eight bytes: the six reserved bytes of the header are one field.
    auto be = [&psd](uint64_t v, int bytes) {
        // Writes the highest byte first whatever the byte order of the machine: be(40, 4) appends
        // 0, 0, 0, 40. v is 64 bits wide because a shift by 8 * b reaches 40 for a six-byte field,
        // which would be undefined on a 32-bit value.
        for (int b = bytes - 1; b >= 0; --b) psd.push_back(static_cast<unsigned char>(v >> (8 * b)));
    };
    for (char c : std::string("8BPS")) psd.push_back(static_cast<unsigned char>(c));
    // The header fields in file order: version 1, the reserved bytes, 3 channels, height before
    // width, 32 bits a sample, and colour mode 3, which is RGB.
    be(1, 2);
    be(0, 6);
    be(3, 2);
    be(h, 4);
    be(w, 4);
    be(32, 2);
    be(3, 2);
    // This and the next two are the lengths of the three sections after the header. A length of
    // zero means that nothing follows it, so the compression field comes right after them.
    be(0, 4);
    be(0, 4);
    be(0, 4);
    be(0, 2);
    // The channel loop is the outer one because the file stores whole planes, whereas rgb holds
    // the three colours of a pixel side by side.
    for (int c = 0; c < 3; ++c)
        for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
            uint32_t bits;
            // Copies the bit pattern of the float, so that be() can write it in the order the
            // format asks for. A conversion to an integer type would round the value instead.
            std::memcpy(&bits, &rgb[i * 3 + c], 4);
            be(bits, 4);
        }
    ASSERT_TRUE(vztest::writeFileBytes(p("a.psd"), psd));
    // The same bytes under a second name, needed only for the run with several HDR inputs at the
    // end.
    ASSERT_TRUE(vztest::writeFileBytes(p("b.psd"), psd));
    ASSERT_TRUE(vztest::writeTiffPixels(p("f.tif"), w, h, 3, 32, rgb.data()));

    // Two methods, so that agreement between the formats does not rest on one operator alone.
    const std::vector<std::vector<std::string>> methods = {{"-t2"}, {"-x", "Balancer"}};
    for (const std::vector<std::string> &m : methods) {
        SCOPED_TRACE(m.back());
        std::vector<std::string> fromPsd = m, fromTiff = m;
        // -oo matters here: both passes of the loop use the same result names. With -o the second
        // pass would save beside the first result, and the comparison would read the pictures of
        // the first method again.
        fromPsd.insert(fromPsd.end(), {"-s", "jpg", "-oo", "psd_result", "a.psd"});
        fromTiff.insert(fromTiff.end(), {"-s", "jpg", "-oo", "tiff_result", "f.tif"});
        ProgramResult r = run(dir, fromPsd);
        ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
        r = run(dir, fromTiff);
        ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
        // The decoded pixels are compared, not the bytes of the files. The checks for an empty and
        // a plausible picture come first, because two equally broken results would also be equal.
        const std::vector<unsigned char> a = vztest::jpegPixels(p("psd_result.jpg"));
        ASSERT_FALSE(a.empty());
        vztest::expectPicture(a);
        EXPECT_EQ(vztest::jpegPixels(p("tiff_result.jpg")), a);
    }
    // No merge is asked for, only fusion (-0), and the refusal is still the one for several HDR
    // images, with the same status 154.
    const ProgramResult r = run(dir, {"-0", "a.psd", "b.psd"});
    EXPECT_EQ(154, r.exitStatus);
    EXPECT_NE(std::string::npos, r.err.find("multiple images in a 32-bit HDR image format")) << r.err;
}

// Four runs over the same sources in one folder, which depend on each other: each expects the
// names that the earlier ones have taken.
TEST_F(RunTest, MergeTwoJpegs) {
    twoJpegs();
    ProgramResult r = run(dir, {"-3", "s1.jpg", "s2.jpg"});
    EXPECT_EQ(0, r.exitStatus);
    EXPECT_EQ("Merging 2 image files to HDR...\nSaved 32-bit HDR image file s1_2.hdr\n", r.out);
    EXPECT_EQ("", r.err);
    int w = 0, h = 0;
    // Kept as the reference for the second run, whose file must hold exactly the same pixels.
    std::vector<unsigned char> first = readHdr(p("s1_2.hdr"), &w, &h);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(48, w);
    EXPECT_EQ(32, h);

    // A second run never replaces the first file.
    r = run(dir, {"-z", "-3", "s1.jpg", "s2.jpg"});
    EXPECT_EQ(0, r.exitStatus);
    // With -z the run prints numeric codes in place of its sentences: 1103 where the merge was
    // announced and 5000 where the saved file was named.
    EXPECT_EQ("1103\n5000\n", r.out);
    EXPECT_EQ("", r.err);
    EXPECT_TRUE(exists(p("s1_2_1.hdr")));
    EXPECT_EQ(first, readHdr(p("s1_2_1.hdr"), &w, &h));

    // Not even when a tone-mapping method follows.
    r = run(dir, {"-3", "-t1", "s1.jpg", "s2.jpg"});
    EXPECT_EQ(0, r.exitStatus) << r.err;
    // s1_2.hdr and s1_2_1.hdr are taken by now, so the merged file gets the next counter. The
    // tone-mapped result needs none: s1_2.jpg has another extension, and that name is still free.
    EXPECT_TRUE(exists(p("s1_2_2.hdr")));
    EXPECT_NE(std::string::npos, r.out.find("Tone Mapping with Zivevur Ezudiver...\nSaved output file s1_2.jpg\n"))
            << r.out;
    // -oo names the file and replaces it.
    r = run(dir, {"-oo", "s1_2", "-3", "s1.jpg", "s2.jpg"});
    EXPECT_EQ(0, r.exitStatus);
    EXPECT_EQ("Merging 2 image files to HDR...\nSaved 32-bit HDR image file s1_2.hdr\n", r.out);
    // After three runs _3 would be the next free counter. Its absence, together with the plain
    // name in the output, shows that the file was replaced.
    EXPECT_FALSE(exists(p("s1_2_3.hdr")));
}

// A source whose EXIF has an exposure time but no f-number or no ISO (a lens
// without contacts, a camera that leaves the ISO out) is merged with the
// exposures of its times, as f/8 and ISO 100: the same merged image as with
// those values written out, not exposures guessed from the pixels.
TEST_F(RunTest, ExposureTimeWithoutApertureOrIsoIsUsed) {
    const std::vector<vztest::ExposureShot> shots = vztest::threeShots();
    ASSERT_EQ(3u, vztest::writeBracket(dir.path(), "s", shots, 48, 32).size());
    // The reference, merged from sources with all their EXIF values. The copies below have the
    // same pixels, so any difference can only come from the removed tags.
    ProgramResult r = run(dir, {"-3", "-o", "full", "s1.jpg", "s2.jpg", "s3.jpg"});
    ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
    int w = 0, h = 0;
    const std::vector<unsigned char> full = readHdr(p("full.hdr"), &w, &h);
    ASSERT_FALSE(full.empty());

    // An empty value after the equals sign makes exiftool delete the tag.
    const std::vector<std::vector<std::string>> removals = {{"-FNumber="}, {"-ISO="}, {"-FNumber=", "-ISO="}};
    for (size_t c = 0; c < removals.size(); ++c) {
        SCOPED_TRACE(removals[c].size() == 2 ? "no f-number, no ISO" : removals[c][0]);
        // A prefix for each removal keeps the sets apart: the first one reads n0_1.jpg to n0_3.jpg
        // and saves n0_merged.hdr. The s files stay untouched as the starting point of the next
        // set.
        const std::string prefix = "n" + std::to_string(c) + "_";
        std::vector<std::string> args = {"-3", "-o", prefix + "merged"};
        for (int i = 1; i <= 3; ++i) {
            const std::string name = prefix + std::to_string(i) + ".jpg";
            std::filesystem::copy_file(p("s" + std::to_string(i) + ".jpg"), p(name));
            // -overwrite_original keeps exiftool from leaving a backup copy beside each file it
            // edits.
            std::vector<std::string> tool = {"-q", "-overwrite_original"};
            tool.insert(tool.end(), removals[c].begin(), removals[c].end());
            tool.push_back(p(name));
            ASSERT_EQ(0, vztest::runProgram("/usr/bin/exiftool", tool).exitStatus);
            args.push_back(name);
        }
        r = run(dir, args);
        ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
        // Exact equality is asked for. Exposures estimated from the pixels might come close to the
        // real ones, and a tolerance could hide that.
        EXPECT_EQ(full, readHdr(p(prefix + "merged.hdr"), &w, &h));
    }
}

// An exposure value that no camera records (a damaged tag) makes its source
// one without exposure data: the merge is the one of the same bracket with
// that source's EXIF left out, and the run says so once, naming the file and
// the tag. Values at the ends of what cameras do record are used.
TEST_F(RunTest, ExposureValuesNoCameraRecordsCountAsMissing) {
    const std::vector<vztest::ExposureShot> shots = vztest::threeShots();
    // Every file is written without EXIF, then tagged in one run of the tool.
    std::vector<std::string> tool;
    // Writes the pixels at once but only queues the tags: exiftool runs once, after the last call.
    // Until then no file has any EXIF. A call without tags leaves its file that way for good,
    // which gives the sources without exposure data.
    auto write = [&](const std::string &name, int shot, std::vector<std::string> tags) {
        // The length is tested first because size() - 4 would wrap around for a shorter name, and
        // compare() throws when it starts past the end.
        const bool tiff = name.size() > 4 && name.compare(name.size() - 4, 4, ".tif") == 0;
        const float scale = shots[static_cast<size_t>(shot)].scale;
        ASSERT_TRUE(tiff ? vztest::writeSceneTiff(p(name), 40, 24, 3, 8, scale)
                         : vztest::writeSceneJpeg(p(name), 48, 32, 3, scale));
        if (tags.empty()) return;
        // -execute separates the commands within one run of exiftool. It goes between commands
        // only, so the first one gets none before it.
        if (!tool.empty()) tool.push_back("-execute");
        tool.insert(tool.end(), {"-q", "-overwrite_original"});
        tool.insert(tool.end(), tags.begin(), tags.end());
        tool.push_back(p(name));
    };
    // Valid tags for a shot counted from 0: its own time with f/8 and ISO 100.
    auto sound = [&](int shot) {
        return std::vector<std::string>{"-ExposureTime=" + shots[static_cast<size_t>(shot)].time, "-FNumber=8",
                                        "-ISO=100"};
    };
    // source counts from 1, as in the file names. named is the middle of the expected warning,
    // verb included: one bad tag takes "is", two take "are". The last case also has a valid ISO,
    // which must not be named.
    const struct {
        int source;
        std::vector<std::string> tags;
        const char *named;
    } cases[] = {
            {2, {"-ExposureTime=1/100", "-FNumber=3604502", "-ISO=100"}, "EXIF FNumber 3604502 is"},
            {1, {"-ExposureTime=100000", "-FNumber=8", "-ISO=100"}, "EXIF ExposureTime 100000 is"},
            {3, {"-ExposureTime=200000", "-FNumber=0.25", "-ISO=100"}, "EXIF ExposureTime 200000, FNumber 0.25 are"},
    };
    for (size_t c = 0; c < std::size(cases); ++c) {
        // Each case gets two brackets of equal pixels. For the first case d0_2.jpg carries the
        // damaged FNumber while n0_2.jpg has no EXIF at all; sources 1 and 3 are tagged alike in
        // both. The two merges must then agree.
        for (int i = 1; i <= 3; ++i) {
            const std::string k = std::to_string(c) + "_" + std::to_string(i) + ".jpg";
            const bool hurt = i == cases[c].source;
            write("d" + k, i - 1, hurt ? cases[c].tags : sound(i - 1));
            write("n" + k, i - 1, hurt ? std::vector<std::string>() : sound(i - 1));
        }
    }
    // A bracket for strip mode, which takes only TIFF sources. Its second file is damaged in the
    // same way as in the first case above.
    write("t1.tif", 0, sound(0));
    write("t2.tif", 1, {"-ExposureTime=1/100", "-FNumber=3604502", "-ISO=100"});
    write("t3.tif", 2, sound(2));
    // Values near both ends of what is accepted: 1/32000 s at f/0.95, and 28800 s, which is eight
    // hours, at f/1000 and ISO 1. They say nothing true about the pixels; the run is checked for
    // its messages, not for its picture.
    write("e1.jpg", 0, {"-ExposureTime=1/32000", "-FNumber=0.95", "-ISO=50"});
    write("e2.jpg", 1, {"-ExposureTime=28800", "-FNumber=1000", "-ISO=1"});
    write("e3.jpg", 2, sound(2));
    // Has to come after the last write() and before the first merge; otherwise the runs would read
    // sources without their tags.
    ASSERT_EQ(0, vztest::runProgram("/usr/bin/exiftool", tool).exitStatus);

    // Puts the three sources behind the options: "d0_" and ".jpg" add d0_1.jpg, d0_2.jpg and
    // d0_3.jpg. options is a copy, so the caller's list stays as it is.
    auto merge = [&](const std::string &prefix, const std::string &ext, std::vector<std::string> options) {
        for (int i = 1; i <= 3; ++i) options.push_back(prefix + std::to_string(i) + ext);
        return run(dir, options);
    };
    int w = 0, h = 0;
    for (size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE(cases[c].named);
        const std::string k = std::to_string(c);
        ProgramResult r = merge("n" + k + "_", ".jpg", {"-3", "-o", "none" + k});
        ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
        // A source that simply has no exposure data gives no warning; only a value that was thrown
        // away does.
        EXPECT_EQ("", r.err);
        r = merge("d" + k + "_", ".jpg", {"-3", "-o", "damaged" + k});
        ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
        // The whole of stderr is compared, so a second warning, or one about another source, would
        // fail here. For the first case it begins "Warning: d0_2.jpg: EXIF FNumber 3604502 is
        // outside".
        EXPECT_EQ("Warning: d" + k + "_" + std::to_string(cases[c].source) + ".jpg: " + cases[c].named +
                          " outside what cameras record; its exposure data are ignored.\n",
                  r.err);
        const std::vector<unsigned char> none = readHdr(p("none" + k + ".hdr"), &w, &h);
        // Without this check two unreadable files would pass as equal.
        ASSERT_FALSE(none.empty());
        EXPECT_TRUE(none == readHdr(p("damaged" + k + ".hdr"), &w, &h)) << "merged images differ";
    }

    // Strip by strip, a source without usable exposure data needs -e.
    ProgramResult r = merge("t", ".tif", {"-mh", "-3", "-o", "strips"});
    EXPECT_EQ(145, r.exitStatus) << r.out << r.err;
    // find() must return 0, so the warning has to open the text. The request for -e comes after
    // it, and the reader learns first why the EXIF of t2.tif was not enough.
    EXPECT_EQ(0u, r.err.find("Warning: t2.tif: EXIF FNumber 3604502 is outside")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("Please provide the EV spacing with option -e")) << r.err;
    EXPECT_FALSE(exists(p("strips.hdr")));
    // The same sources with the spacing given: -e takes the place of the missing exposure data,
    // and the run succeeds.
    r = merge("t", ".tif", {"-mh", "-e", "2", "-3", "-o", "strips"});
    EXPECT_EQ(0, r.exitStatus) << r.out << r.err;
    EXPECT_TRUE(exists(p("strips.hdr")));

    r = merge("e", ".jpg", {"-dbg", "-3", "-o", "ends"});
    EXPECT_EQ(0, r.exitStatus) << r.out << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("Warning")) << r.err;
    // The debug output confirms from the other side that no value was dropped: exposure data were
    // found in all three sources.
    EXPECT_NE(std::string::npos, r.out.find("Exposure data in EXIF: every source\n")) << r.out;
}

TEST_F(RunTest, NothingToDo) {
    twoJpegs();
    const std::string noMethods =
            "VizivivazeZE requires processing options. Please specify an HDR preset using the -x option, or use the "
            "-32 option to only merge into a 32-bit HDR image.\n"
            "If you want to see the names of built-in presets you can specify with the -x option, use the '-x list' "
            "option.\n";
    // None of these lists names a method: quiet mode and an EV spacing give the run nothing to
    // make. The message appears even under -z, because it is an error and not a progress line. The
    // first list spells out its type so that the loop can deduce the type of the others.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"s1.jpg", "s2.jpg"}, {"-z", "s1.jpg"}, {"-e", "0", "s1.jpg"}}) {
        ProgramResult r = run(dir, args);
        EXPECT_EQ(154, r.exitStatus);
        EXPECT_EQ("", r.out);
        EXPECT_EQ(noMethods, r.err);
    }
}

// A preset of the two-image fusion names a method that is never run: it is
// said so, and a run that had nothing else to do is no success.
TEST_F(RunTest, TwoImageFusionPresetIsNotRun) {
    // Both sources are valid and match the count the preset asks for, so nothing but the method
    // itself can stop the run.
    twoJpegs();
    ASSERT_TRUE(vztest::writePresetFile(p("two.xmp"), "Fusion/2 images"));
    const std::string line = "Fusion/2 images method not available.\n";
    // result says whether r.jpg must exist afterwards. Naming the preset twice still gives the
    // line once. Under -z the line is kept when it explains the failure and left out when another
    // method makes the run succeed.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
        bool result;
    } cases[] = {
            {{"-x", "two.xmp"}, 154, "", line, false},
            {{"-z", "-x", "two.xmp"}, 154, "", line, false},
            {{"-x", "two.xmp", "-x", "two.xmp"}, 154, "", line, false},
            // Beside another method the run goes on and ends as that one.
            {{"-x", "two.xmp", "-0"}, 0, "Fusing images...\nSaved output file r.jpg\n", line, true},
            // Quiet mode leaves out the warnings about what it ignores.
            {{"-z", "-x", "two.xmp", "-0"}, 0, "1100 1\n5000\n", "", true},
    };
    for (const Case &c : cases) {
        // Removes the result of the previous case. Otherwise exists() could find an old file, and
        // a new result would be saved under a name with a counter instead of r.jpg.
        std::filesystem::remove(p("r.jpg"));
        std::vector<std::string> args = c.args;
        for (const char *a : {"-o", "r", "s1.jpg", "s2.jpg"}) args.push_back(a);
        const ProgramResult r = run(dir, args);
        const std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(c.status, r.exitStatus) << what << r.err;
        EXPECT_EQ(c.out, r.out) << what;
        EXPECT_EQ(c.err, r.err) << what;
        EXPECT_EQ(c.result, exists(p("r.jpg"))) << what;
    }
}

TEST_F(RunTest, MethodsNotYetAvailableAreNotSuccess) {
    twoJpegs();
    // Every processing method makes its result.
    ProgramResult r = run(dir, {"-2", "s1.jpg", "s2.jpg"});
    EXPECT_EQ(0, r.exitStatus) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("is not available in this version")) << r.err;
    // Alignment and noise reduction are there: nothing is announced missing.
    r = run(dir, {"-3", "-a2", "-no1", "s1.jpg", "s2.jpg"});
    EXPECT_EQ(0, r.exitStatus);
    EXPECT_EQ(std::string::npos, r.err.find("is not available")) << r.err;
}

TEST_F(RunTest, HdrFormatsNamesAndList) {
    twoJpegs();
    ProgramResult r = run(dir, {"-3", "-h", "exr", "s1.jpg", "s2.jpg"});
    EXPECT_EQ(0, r.exitStatus);
    int size[2] = {};
    EXPECT_EQ(32, bmexr_dim(p("s1_2.exr").c_str(), size));
    // The first entry is the width: the sources are 48 x 32.
    EXPECT_EQ(48, size[0]);

    for (const char *fmt : {"tif32", "tif16"}) {
        SCOPED_TRACE(fmt);
        // Both formats end in .tif, so each gets its own base name, ftif32 and ftif16, and the
        // second run meets no existing file.
        std::string out = std::string("f") + fmt;
        r = run(dir, {"-3", "-h", fmt, "-o", out, "s1.jpg", "s2.jpg"});
        EXPECT_EQ(0, r.exitStatus) << r.out << r.err;
        TIFF *t = TIFFOpen(p(out + ".tif").c_str(), "r");
        ASSERT_NE(nullptr, t);
        uint16_t bits = 0, format = 0;
        TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetField(t, TIFFTAG_SAMPLEFORMAT, &format);
        // The 16-bit file holds floating-point samples as well, half floats and not integers,
        // which the check of the sample format makes sure of.
        EXPECT_EQ(std::string(fmt) == "tif32" ? 32 : 16, bits);
        EXPECT_EQ(SAMPLEFORMAT_IEEEFP, format);
        TIFFClose(t);
    }

    // Sources in Adobe RGB: the float TIFF carries the linear Adobe RGB profile.
    const std::string icc = vztest::binDir() + "/ICCProfiles/";
    // A separate pair of sources, because s1.jpg and s2.jpg carry no Adobe RGB profile. Scales and
    // times are those of the s pair.
    for (int i = 1; i <= 2; ++i) {
        std::string c = p("c" + std::to_string(i) + ".jpg");
        ASSERT_TRUE(vztest::writeSceneJpeg(c, 48, 32, 3, i == 1 ? 0.25f : 4.0f));
        ASSERT_TRUE(vztest::addExposureExif(c, i == 1 ? "1/400" : "1/25", icc + "AdobeRGB1998.icc"));
    }
    r = run(dir, {"-3", "-h", "tif32", "c1.jpg", "c2.jpg"});
    EXPECT_EQ(0, r.exitStatus) << r.err;
    {
        TIFF *t = TIFFOpen(p("c1_2.tif").c_str(), "r");
        ASSERT_NE(nullptr, t);
        uint32_t len = 0;
        void *data = nullptr;
        // libtiff hands out a pointer to its own copy of the profile, valid only until the file is
        // closed. The comparison therefore comes before TIFFClose.
        ASSERT_TRUE(TIFFGetField(t, TIFFTAG_ICCPROFILE, &len, &data));
        std::vector<unsigned char> linear = vztest::readFileBytes(icc + "AdobeRGBLinear.icc");
        EXPECT_EQ(linear, std::vector<unsigned char>(static_cast<unsigned char *>(data),
                                                     static_cast<unsigned char *>(data) + len));
        TIFFClose(t);
    }

    r = run(dir, {"-3", "-h", "dng16", "s1.jpg", "s2.jpg"});
    // The merged file was the only result asked for, so refusing it leaves nothing to do and the
    // run fails.
    EXPECT_EQ(154, r.exitStatus);
    EXPECT_EQ("VizivivazeZE doesn't support saving as DNG on a Linux OS.\n", r.err);

    std::filesystem::create_directory(p("out"));
    // -d moves the result but not the list: list.txt lands in the working folder and names the
    // result with its folder.
    r = run(dir, {"-3", "-d", "out/", "-ofdf", "list.txt", "-rs", "24", "10", "1", "s1.jpg", "s2.jpg"});
    EXPECT_EQ(0, r.exitStatus);
    EXPECT_TRUE(exists(p("out/s1_2.hdr")));
    // The first line holds the size of the sources and then the size after -rs. The shape is kept:
    // a width of 24 halves both sides, so 48 x 32 becomes 24 x 16 and the 10 does not become the
    // height.
    EXPECT_EQ("48 32 24 16\nout/s1_2.hdr\n", readText(p("list.txt")));

    // -h remove deletes only the file this run wrote.
    r = run(dir, {"-3", "s1.jpg", "s2.jpg"});
    ASSERT_TRUE(exists(p("s1_2.hdr")));
    // s1_2.hdr is taken by the run before, so this one merges into s1_2_1.hdr and deletes that.
    // Its list keeps the line of sizes but names no file.
    r = run(dir, {"-3", "-h", "remove", "-ofdf", "list2.txt", "s1.jpg", "s2.jpg"});
    EXPECT_EQ(0, r.exitStatus);
    EXPECT_TRUE(exists(p("s1_2.hdr")));  // an earlier run's file
    EXPECT_FALSE(exists(p("s1_2_1.hdr")));
    EXPECT_EQ("48 32 48 32\n", readText(p("list2.txt")));

    struct Naming {
        std::vector<std::string> args;
        const char *file;
    };
    // The set number given with -q comes out with two digits (3 becomes Set03), and -n 5 names the
    // first source and counts the others. The suffix of -ns follows the usual name.
    for (const Naming &n : std::vector<Naming>{{{"-o", "named"}, "named.hdr"},
                                               {{"-n", "4", "-q", "3"}, "Set03.hdr"},
                                               {{"-n", "1", "-q", "2"}, "Set022from_s1.hdr"},
                                               {{"-n", "5"}, "s1And1more.hdr"},
                                               {{"-ns", "0", "_x"}, "s1_2_x.hdr"}}) {
        std::vector<std::string> args = n.args;
        args.insert(args.end(), {"-3", "s1.jpg", "s2.jpg"});
        r = run(dir, args);
        EXPECT_EQ(0, r.exitStatus);
        EXPECT_TRUE(exists(p(n.file))) << n.file;
    }
}

// An HDR file asked for as DNG cannot be written: it is a file not saved,
// whatever else the run makes. The other results are saved and listed, and
// the run ends with the refusal's status.
TEST_F(RunTest, RefusedDngHdrFileIsNotSuccess) {
    ASSERT_EQ(3u, vztest::writeBracket(dir.path(), "s", vztest::threeShots(), 48, 32).size());
    // The same bracket as TIFF files, for the case in strip mode.
    ASSERT_EQ(3u, vztest::writeBracket(dir.path(), "t", vztest::threeShots(), 48, 32, true).size());
    const std::string refused = "VizivivazeZE doesn't support saving as DNG on a Linux OS.\n";
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::vector<std::string> files;  // what the run leaves beside its sources, list included
        std::string list;
    } cases[] = {
            {{"-3", "-h", "dng16", "-t2"}, 154, {"r.jpg"}, "48 32 48 32\nr.jpg\n"},
            {{"-3", "-h", "dng32", "-t2", "-x", "Natural"}, 154, {"r.jpg", "r_1.jpg"}, "48 32 48 32\nr.jpg\nr_1.jpg\n"},
            {{"-h", "dng16", "-t1"}, 154, {"r.jpg"}, "48 32 48 32\nr.jpg\n"},
            // Nothing else to save: the run ends before any work, its
            // list not even begun.
            {{"-3", "-h", "dng16"}, 154, {}, ""},
            {{"-mh", "-3", "-h", "dng16", "-t2"}, 154, {"r.tif"}, "48 32 48 32\nr.tif\n"},
            // No HDR file without -3 or a tone mapper: nothing is refused.
            {{"-h", "dng16", "-x", "Natural"}, 0, {"r.jpg"}, "48 32 48 32\nr.jpg\n"},
    };
    for (const Case &c : cases) {
        // Works only while -mh is the first argument of its case; it selects the TIFF bracket and
        // with it the extension of the sources.
        const bool tiff = c.args[0] == "-mh";
        // Quiet mode does not silence the refusal: it is still expected, word for word, on stderr.
        std::vector<std::string> args = {"-z", "-o", "r", "-ofdf", "list.txt"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        for (const char *n : {"1", "2", "3"})
            args.push_back(std::string(tiff ? "t" : "s") + n + (tiff ? ".tif" : ".jpg"));
        const ProgramResult r = run(dir, args);
        const std::string what = c.args[0] + " " + c.args[c.args.size() - 1];
        EXPECT_EQ(c.exit, r.exitStatus) << what << "\n" << r.out << r.err;
        EXPECT_EQ(c.exit == 0 ? "" : refused, r.err) << what;
        // Results are named r, sources s or t, and the list starts with l, so the first letter
        // picks out exactly what the run saved. An HDR file written in spite of the refusal would
        // show up here as well.
        std::vector<std::string> left;
        for (const std::string &f : vztest::namesIn(dir.path()))
            if (f[0] == 'r') left.push_back(f);
        EXPECT_EQ(c.files, left) << what;
        EXPECT_EQ(c.list, readText(p("list.txt"))) << what;
        // readText() gives an empty string for a missing file and for an empty one. This check
        // tells them apart: where no list is expected, the file must not exist at all.
        EXPECT_EQ(c.list.empty(), !std::filesystem::exists(p("list.txt"))) << what;
        // The next case uses the same names. A file left here would push its result to a name with
        // a counter.
        for (const std::string &f : left) std::filesystem::remove(p(f));
        std::filesystem::remove(p("list.txt"));
    }
}

TEST_F(RunTest, StripModeMatchesTheInMemoryMerge) {
    for (int bits : {8, 16}) {
        SCOPED_TRACE(bits);
        std::string pre = "b" + std::to_string(bits) + "_";
        // The prefix keeps the two depths apart, b8_ and b16_. The sources carry exposure data, so
        // strip mode needs no -e here.
        ASSERT_EQ(3u, vztest::writeBracket(dir.path(), pre, vztest::threeShots(), 40, 24, true, bits).size());
        std::vector<std::string> srcs = {pre + "1.tif", pre + "2.tif", pre + "3.tif"};
        std::vector<std::string> a = {"-3", "-o", pre + "mem"};
        a.insert(a.end(), srcs.begin(), srcs.end());
        ProgramResult r = run(dir, a);
        ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
        std::vector<std::string> b = {"-mh", "-3", "-o", pre + "strip"};
        b.insert(b.end(), srcs.begin(), srcs.end());
        r = run(dir, b);
        ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
        // All 24 rows fit into one strip, so this covers the strip path without a boundary. The
        // text is compared as the program prints it, odd wording included.
        EXPECT_NE(std::string::npos, r.out.find("processing 1 strips, one at at time...\nStrip # 1 processed (24 "
                                                "lines)\nFinal processing HDR image... "))
                << r.out;
        int w1, h1, w2, h2;
        std::vector<unsigned char> mem = readHdr(p(pre + "mem.hdr"), &w1, &h1);
        std::vector<unsigned char> strip = readHdr(p(pre + "strip.hdr"), &w2, &h2);
        // Both sides would be empty if neither file could be read, and would then compare equal.
        ASSERT_FALSE(mem.empty());
        EXPECT_EQ(mem, strip);
    }
}

// A bracket past the strip budget (256 MB of source rows) is merged in two
// strips; each strip must be merged with its own rows, and the file must
// come out as the whole image merged at once would. The pixels are a cheap
// pattern that differs along both axes, so that a strip at the wrong rows
// shows.
TEST_F(RunTest, StripModeOverSeveralStrips) {
    // Chosen to pass one strip by a little. A row takes 3 sources x 1000 pixels x 6 bytes plus
    // 1000 x 4 bytes of merged image, 22000 bytes in all; 256000000 / 22000 gives 11636 rows,
    // which leaves 364 for the second strip. Changing the size, the depth or the number of sources
    // changes the strip lines expected below.
    const int width = 1000, height = 12000;
    std::vector<std::string> srcs;
    tifffix::TiffLayout layout;
    layout.width = width;
    layout.height = height;
    layout.bits = 16;
    // These are the strips inside the TIFF file, not those of the run. Row 11636 is no multiple of
    // 64, so the second strip of the run starts in the middle of one of them.
    layout.rowsPerStrip = 64;
    for (int k = 0; k < 3; ++k) {
        const std::string name = "big" + std::to_string(k + 1) + ".tif";
        ASSERT_TRUE(tifffix::writeTiffRows(p(name), layout, [&](int y, void *out) {
            uint16_t *row = static_cast<uint16_t *>(out);
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c) {
                    // Values from 40 to 4039. Down a column the pattern repeats only after 4000
                    // rows, and 11636 is no multiple of that, so a second strip merged from the
                    // rows at the top would give other pixels.
                    const int scene = 40 + (x * 7 + y * 3 + c * 500) % 4000;
                    // The shifts 2, 4 and 6 put the sources two EV apart, which is the spacing
                    // passed with -e 2. Only the third one clips: 1024 << 6 is already 65536,
                    // while 4039 << 4 is 64624.
                    row[static_cast<size_t>(x) * 3 + c] = static_cast<uint16_t>(std::min(65535, scene << (2 * k + 2)));
                }
        }));
        srcs.push_back(name);
    }
    std::vector<std::string> a = {"-3", "-e", "2", "-o", "mem"};
    a.insert(a.end(), srcs.begin(), srcs.end());
    ProgramResult r = run(dir, a);
    ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
    std::vector<std::string> b = {"-mh", "-3", "-e", "2", "-o", "strip"};
    b.insert(b.end(), srcs.begin(), srcs.end());
    r = run(dir, b);
    ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
    // The two counts add up to the 12000 rows of the image, so no row is lost or merged twice at
    // the boundary.
    EXPECT_NE(std::string::npos, r.out.find("processing 2 strips, one at at time...\nStrip # 1 processed (11636 "
                                            "lines)\nStrip # 2 processed (364 lines)\n"))
            << r.out;
    int w1, h1, w2, h2;
    std::vector<unsigned char> mem = readHdr(p("mem.hdr"), &w1, &h1);
    std::vector<unsigned char> strip = readHdr(p("strip.hdr"), &w2, &h2);
    ASSERT_FALSE(mem.empty());
    EXPECT_EQ(height, h2);
    EXPECT_TRUE(mem == strip);
    // Each source holds 72 MB of samples (1000 x 12000 x 6 bytes), so they are deleted as soon as
    // the comparison is done.
    for (const std::string &f : srcs) std::filesystem::remove(p(f));
}

TEST_F(RunTest, RealBracket) {
    VZ_REQUIRE_SHARED_TESTDATA();
    const std::string folder = vztest::sharedTestData() + "/brackets/exr-desk-5";
    ASSERT_TRUE(exists(folder)) << folder;
    // The name given with -o has no folder, so the result lands in the scratch folder although the
    // sources are read from the shared test data.
    std::vector<std::string> args = {"-3", "-o", "desk"};
    for (int i = 1; i <= 5; ++i) args.push_back(folder + "/desk_" + std::to_string(i) + ".jpg");
    ProgramResult r = run(dir, args);
    EXPECT_EQ(0, r.exitStatus) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Merging 5 image files to HDR...\n"));
    int w = 0, h = 0;
    std::vector<unsigned char> px = readHdr(p("desk.hdr"), &w, &h);
    ASSERT_FALSE(px.empty());
    EXPECT_EQ(644, w);
    EXPECT_EQ(874, h);
}

// The tower bracket with one source's FNumber damaged (3604502) merges as
// it does when that source has no exposure data, not into an image that is
// mostly one flat value.
TEST_F(RunTest, RealBracketWithADamagedFNumber) {
    VZ_REQUIRE_SHARED_TESTDATA();
    const std::string folder = vztest::sharedTestData() + "/brackets/cr2-tower-3/";
    // Only the second source is edited, so only it is copied, once for each variant. The shared
    // files are never changed, and sources 1 and 3 are read from where they are.
    for (const char *sub : {"hurt", "none"}) {
        std::filesystem::create_directory(p(sub));
        std::filesystem::copy_file(folder + "tower_2.jpg", p(std::string(sub) + "/tower_2.jpg"));
    }
    // Two commands in one run of exiftool. The first damages only the FNumber. The second removes
    // the three plain exposure tags and also the related ones, such as the shutter speed and
    // aperture values, so that no exposure can be worked out from what is left.
    const ProgramResult tagged = vztest::runProgram(
            "/usr/bin/exiftool",
            {"-q", "-overwrite_original", "-FNumber=3604502", p("hurt/tower_2.jpg"), "-execute", "-q",
             "-overwrite_original", "-ExposureTime=", "-FNumber=", "-ISO=", "-ShutterSpeedValue=", "-ApertureValue=",
             "-MaxApertureValue=", "-ExposureIndex=", p("none/tower_2.jpg")});
    ASSERT_EQ(0, tagged.exitStatus) << tagged.err;
    int w = 0, h = 0;
    std::vector<std::vector<unsigned char>> merged;
    for (const char *sub : {"hurt", "none"}) {
        // The variant names both the folder of its second source and its result: hurt/tower_2.jpg
        // goes into hurt.hdr.
        const ProgramResult r = run(dir, {"-3", "-o", sub, folder + "tower_1.jpg", std::string(sub) + "/tower_2.jpg",
                                          folder + "tower_3.jpg"});
        ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
        EXPECT_EQ(sub[0] == 'h' ? "Warning: hurt/tower_2.jpg: EXIF FNumber 3604502 is outside what cameras record; "
                                  "its exposure data are ignored.\n"
                                : "",
                  r.err);
        merged.push_back(readHdr(p(std::string(sub) + ".hdr"), &w, &h));
        // Width x height x 4 bytes. An image that could not be read is empty and stops the test
        // here, before the comparison.
        ASSERT_EQ(size_t(3522) * 2348 * 4, merged.back().size());
    }
    EXPECT_TRUE(merged[0] == merged[1]) << "merged images differ";
    // No value covers a large part of the picture (a sky cut by clipping
    // covers a tenth).
    std::vector<uint32_t> px(merged[0].size() / 4);
    // Packs four bytes at a time into one word. Only equality between words counts below, so the
    // byte order of the machine does not matter.
    std::memcpy(px.data(), merged[0].data(), merged[0].size());
    // Sorting puts equal words next to each other, so one pass can measure how often each occurs.
    std::sort(px.begin(), px.end());
    size_t longest = 0;
    // i marks the start of a run of equal words and j the first word after it. The inner loop
    // takes at least one step, since px[i] equals itself, so the outer loop always moves on. The
    // sorted words 5, 5, 7 give runs of 2 and 1, and longest becomes 2.
    for (size_t i = 0, j = 0; i < px.size(); i = j) {
        for (j = i; j < px.size() && px[j] == px[i];) ++j;
        longest = std::max(longest, j - i);
    }
    // The limit is a quarter of the words, about 2.07 million of 8.27 million. Equality of the two
    // merges alone would not be enough, as both could be flat in the same way.
    EXPECT_LT(longest, px.size() / 4);
}

}  // namespace
