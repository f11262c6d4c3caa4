// Settings of a preset outside the range their method can take: every
// ranged setting of every method is run just beyond both ends of its range.
// The value must be brought to the end (said once on the verbose console)
// and the result must be a picture, not a black, white or flat image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "bracket_fixture.h"
#include "imageio/xmp.h"
#include "preset_fixture.h"
#include "result_checks.h"
#include "run_program.h"
#include "scratch_dir.h"
#include "test_support.h"

namespace {

struct Method {
    int code;
    const char *name;  // as the packet names it
};

const Method kMethods[] = {
        {1, "Zivevur Ezudiver"}, {2, "Zezi Revezavaro"},   {3, "Deriduri Zererariv"}, {4, "Doze Dozozara"},
        {10, "Fusion/Natural"},  {11, "Fusion/Intensive"}, {14, "Average"},           {15, "Fusion/Interior"},
};

std::string number(float v) {
    char s[64];
    std::snprintf(s, sizeof s, "%g", static_cast<double>(v));
    return s;
}

struct Spread {
    int lo = 255, hi = 0;
    double mean = 0, deviation = 0;
};

Spread spreadOf(const std::vector<unsigned char> &px) {
    Spread s;
    if (px.empty()) return s;
    double sum = 0, squares = 0;
    for (unsigned char v : px) {
        s.lo = std::min<int>(s.lo, v);
        s.hi = std::max<int>(s.hi, v);
        sum += v;
        squares += static_cast<double>(v) * v;
    }
    s.mean = sum / px.size();
    s.deviation = std::sqrt(std::max(0.0, squares / px.size() - s.mean * s.mean));
    return s;
}

class XmpRanges : public ::testing::TestWithParam<Method> {
protected:
    vztest::ScratchDir dir;
    void SetUp() override { ASSERT_EQ(3u, vztest::writeBracket(dir.path(), "s", vztest::threeShots(), 48, 32).size()); }
    vztest::ProgramResult runPreset(const std::string &stem, const std::string &lines) {
        const std::string preset = dir.file(stem + ".xmp");
        EXPECT_TRUE(vztest::writePresetFile(preset, GetParam().name, lines));
        return vztest::runProgram(vztest::mainProgram(), {"-x", preset, "-o", stem, "s1.jpg", "s2.jpg", "s3.jpg"},
                                  dir.path());
    }
};

std::string elementLine(const XmpSettingRange &r, float v) {
    std::string value = number(v);
    if (r.index >= 21 && r.index + 8 <= 49) {  // one value per hue band
        std::string list = value;
        for (int i = 1; i < 8; ++i) list += "," + value;
        value = list;
    }
    return std::string("<bmtm:") + r.key + ">" + value + "</bmtm:" + r.key + ">\n";
}

void PrintTo(const Method &m, std::ostream *os) {
    *os << m.name;
}

}  // namespace

// Every number that our writer stores for a method has a range.
TEST(XmpRangesTable, EveryWrittenNumberHasARange) {
    for (const Method &m : kMethods) {
        SCOPED_TRACE(m.name);
        tmParam s{};
        const int length = embed_xmp(0, m.code, &s, 0, nullptr, nullptr);
        ASSERT_GT(length, 0);
        std::string packet(static_cast<size_t>(length) + 1, '\0');
        ASSERT_EQ(length, embed_xmp(1, m.code, &s, 0, nullptr, &packet[0]));
        std::set<std::string> ranged;
        for (const XmpSettingRange &r : xmp_setting_ranges(m.code)) {
            ranged.insert(r.key);
            EXPECT_LT(r.lo, r.hi) << r.key;
        }
        const std::regex element("<bmtm:(\\w+)>");
        int written = 0;
        for (std::sregex_iterator it(packet.begin(), packet.end(), element), end; it != end; ++it) {
            const std::string key = (*it)[1];
            if (key == "Version" || key == "Method" || key == "SmoothingMode" || key == "IsPano360") continue;
            ++written;
            EXPECT_TRUE(ranged.count(key)) << key << " of " << m.name << " has no range";
        }
        EXPECT_GE(written, 8);
    }
}

// Just beyond each end: one message naming the setting, the end used, and a
// picture.
TEST_P(XmpRanges, ValuesBeyondEitherEndAreBroughtToIt) {
    const Method m = GetParam();
    int n = 0;
    for (const XmpSettingRange &r : xmp_setting_ranges(m.code)) {
        const float width = std::max(1.0f, r.hi - r.lo);
        for (const float end : {r.lo, r.hi}) {
            const float beyond = end == r.lo ? r.lo - width : r.hi + width;
            SCOPED_TRACE(std::string(r.key) + " " + number(beyond));
            const std::string stem = "r" + std::to_string(n++);
            vztest::ProgramResult run = runPreset(stem, elementLine(r, beyond));
            ASSERT_EQ(0, run.exitStatus) << run.err;
            const std::string message = xmp_out_of_range_message(XmpOutOfRange{r.key, beyond, r.lo, r.hi, end}) + "\n";
            EXPECT_EQ(message, run.err);
            const Spread s = spreadOf(vztest::jpegPixels(dir.file(stem + ".jpg")));
            EXPECT_GT(s.hi, 3) << "black";
            EXPECT_LT(s.lo, 252) << "white";
            EXPECT_GT(s.deviation, 2.0) << "flat, mean " << s.mean;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryMethod, XmpRanges, ::testing::ValuesIn(kMethods),
                         [](const ::testing::TestParamInfo<Method> &info) {
                             return "code" + std::to_string(info.param.code);
                         });

// The reported case: Contrast 11 of the Zezi Revezavaro gave an all-black
// image; it is now the same image as Contrast 10, and a value inside the
// range says nothing.
TEST(XmpRangesRun, ContrastElevenIsContrastTen) {
    vztest::ScratchDir dir;
    ASSERT_EQ(3u, vztest::writeBracket(dir.path(), "s", vztest::threeShots(), 48, 32).size());
    auto run = [&](const std::string &stem, const std::string &contrast, bool quiet) {
        EXPECT_TRUE(vztest::writePresetFile(dir.file(stem + ".xmp"), "Zezi Revezavaro",
                                            "<bmtm:Contrast>" + contrast + "</bmtm:Contrast>\n"));
        std::vector<std::string> args = {"-x", stem + ".xmp", "-o", stem, "s1.jpg", "s2.jpg", "s3.jpg"};
        if (quiet) args.insert(args.begin(), "-z");
        return vztest::runProgram(vztest::mainProgram(), args, dir.path());
    };
    vztest::ProgramResult ten = run("ten", "10.0", false);
    ASSERT_EQ(0, ten.exitStatus);
    EXPECT_EQ("", ten.err);
    vztest::ProgramResult eleven = run("eleven", "11.0", false);
    ASSERT_EQ(0, eleven.exitStatus);
    EXPECT_EQ("Contrast 11 is outside -10..10; 10 is used.\n", eleven.err);
    const std::vector<unsigned char> px = vztest::jpegPixels(dir.file("eleven.jpg"));
    EXPECT_EQ(vztest::jpegPixels(dir.file("ten.jpg")), px);
    EXPECT_GT(spreadOf(px).mean, 20.0);
    // Quiet mode brings the value into range without a word.
    vztest::ProgramResult quiet = run("quiet", "-15", true);
    ASSERT_EQ(0, quiet.exitStatus);
    EXPECT_EQ("", quiet.err);
    EXPECT_GT(spreadOf(vztest::jpegPixels(dir.file("quiet.jpg"))).mean, 20.0);
}

// The same settings given as options of Fusion Natural and Intensive take
// the same ranges: far beyond them the blend came out black (a strength past
// 10) or the program crashed (a huge radius). Each value beyond its range
// must give the picture of the end it is brought to, with the option named.
TEST(XmpRangesRun, CommandLineBlendSettingsTakeTheSameRanges) {
    vztest::ScratchDir dir;
    ASSERT_EQ(3u, vztest::writeBracket(dir.path(), "s", vztest::threeShots(), 48, 32).size());
    auto run = [&](const std::string &stem, std::vector<std::string> args) {
        args.insert(args.end(), {"-o", stem, "s1.jpg", "s2.jpg", "s3.jpg"});
        return vztest::runProgram(vztest::mainProgram(), args, dir.path());
    };
    struct Case {
        const char *option, *beyond, *end;
        float value, lo, hi, used;
    } cases[] = {
            {"-2a", "50", "10", 50, -10, 10, 10},
            {"-2r", "50", "10", 50, -10, 10, 10},
            {"-2b", "1e10", "10", 1e10f, -10, 10, 10},
            {"-2s", "-1e30", "-10", -1e30f, -10, 10, -10},
            {"-2h", "1e30", "10", 1e30f, 0, 10, 10},
            {"-2w", "-3", "0", -3, 0, 10, 0},
            {"-4r", "2147483520", "200", 2147483520.0f, 1, 200, 200},
            {"-4r", "0", "1", 0, 1, 200, 1},
            {"-4s", "500", "100", 500, -10, 100, 100},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.beyond);
        const std::string stem = "c" + std::to_string(n++);
        vztest::ProgramResult beyond = run(stem + "b", {c.option, c.beyond});
        ASSERT_EQ(0, beyond.exitStatus) << beyond.err;
        EXPECT_EQ(xmp_out_of_range_message(XmpOutOfRange{c.option, c.value, c.lo, c.hi, c.used}) + "\n", beyond.err);
        vztest::ProgramResult atEnd = run(stem + "e", {c.option, c.end});
        ASSERT_EQ(0, atEnd.exitStatus) << atEnd.err;
        EXPECT_EQ("", atEnd.err);
        const std::vector<unsigned char> px = vztest::jpegPixels(dir.file(stem + "b.jpg"));
        EXPECT_EQ(vztest::jpegPixels(dir.file(stem + "e.jpg")), px);
        EXPECT_GT(spreadOf(px).mean, 20.0);
    }
    // The note names the option as typed, also where two set one value, and
    // the progress line shows the value used.
    vztest::ProgramResult bl = run("bl", {"-bl", "30", "-2a", "1"});
    ASSERT_EQ(0, bl.exitStatus) << bl.err;
    EXPECT_EQ(xmp_out_of_range_message(XmpOutOfRange{"-bl", 30, -10, 10, 10}) + "\n", bl.err);
    vztest::ProgramResult radius = run("radius", {"-4r", "500", "-4s", "500"});
    ASSERT_EQ(0, radius.exitStatus) << radius.err;
    EXPECT_NE(std::string::npos, radius.out.find("Combining using Intensive (radius: 200  strength: 100.000000"))
            << radius.out;
    // A moire rule number past the last rule selects none, as no number does.
    ASSERT_EQ(0, run("moireHuge", {"-2a", "0", "-fixmoire2147483647"}).exitStatus);
    ASSERT_EQ(0, run("moireNone", {"-2a", "0"}).exitStatus);
    EXPECT_EQ(vztest::jpegPixels(dir.file("moireNone.jpg")), vztest::jpegPixels(dir.file("moireHuge.jpg")));
}
