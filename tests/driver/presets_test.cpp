// Built-in preset listing, the preset reader and the fixed defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "driver/presets.h"
#include "preset_fixture.h"
#include "run_program.h"
#include "test_support.h"

namespace {

// The width must be at least the name's length: the subtraction is unsigned, so a longer name
// would wrap to a huge count and make the string constructor throw. cell("b", 92) is one letter
// and 91 spaces.
std::string cell(const std::string &name, std::size_t width) {
    return name + std::string(width - name.size(), ' ');
}

TEST(Presets, ColumnsRunDownward) {
    // Lengths 8, 12 and 30: width 32, two columns, two rows.
    std::vector<std::string> names = {"Abcdefgh", "Abcdefghijkl", std::string(30, 'z')};
    std::vector<std::string> rows = formatPresetColumns(names);
    ASSERT_EQ(2u, rows.size());
    // Names fill a column before the next begins, so with two rows names[2] heads the second
    // column.
    EXPECT_EQ(cell(names[0], 32) + cell(names[2], 32) + "\n", rows[0]);
    // Index 3 has no name, yet its cell is still padded to full width.
    EXPECT_EQ(cell(names[1], 32) + cell("", 32) + "\n", rows[1]);
}

TEST(Presets, TwentyFiveShortNames) {
    std::vector<std::string> names;
    // These names have nine characters. The longest plus two, which gives 32 and 92 in the other
    // tests, would be 11 here, so the expected 20 is a lower bound on the width.
    for (int k = 0; k < 25; ++k) names.push_back("Preset" + std::to_string(100 + k));
    std::vector<std::string> rows = formatPresetColumns(names);
    // Width 20, four columns, seven rows; rows 5 to 7 end with an empty cell.
    ASSERT_EQ(7u, rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::string expected;
        for (std::size_t c = 0; c < 4; ++c) {
            // Column-major index with seven rows: r = 3, c = 3 gives 24, the last name, while r =
            // 4, c = 3 gives 25, which is past the end and stays blank.
            std::size_t k = r + c * 7;
            expected += cell(k < names.size() ? names[k] : "", 20);
        }
        EXPECT_EQ(expected + "\n", rows[r]) << "row " << r;
    }
    // Skipping three cells of 20 leaves the blank fourth one, whose trailing spaces must be kept.
    EXPECT_EQ(std::string(20, ' ') + "\n", rows[6].substr(60));
}

TEST(Presets, OneWideNamePerLine) {
    std::vector<std::string> names = {std::string(90, 'a'), "b"};
    std::vector<std::string> rows = formatPresetColumns(names);
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ(cell(names[0], 92) + "\n", rows[0]);
    EXPECT_EQ(cell("b", 92) + "\n", rows[1]);
    EXPECT_TRUE(formatPresetColumns({}).empty());
}

TEST(Presets, DefaultSettings) {
    float s[60];
    // A nonzero filler exposes any entry that the call fails to write.
    for (float &v : s) v = 7.0f;
    EXPECT_EQ(60, defSettings(3, s));
    for (float v : s) EXPECT_EQ(0.0f, v);

    EXPECT_EQ(60, defSettings(1, s));
    std::vector<float> expected(60, 0.0f);
    expected[1] = 70;
    expected[2] = 46;
    expected[3] = 5000;
    expected[5] = 1;
    expected[7] = 2;
    expected[8] = 50;
    EXPECT_EQ(expected, std::vector<float>(s, s + 60));

    EXPECT_EQ(50, getDefaultFlashStrength());
    EXPECT_EQ(25, getDefaultFlashBoost());
}

TEST(Presets, ReaderGivesTheMethodCode) {
    vztest::ScratchDir dir;
    struct {
        const char *method;
        int code;
    } table[] = {{"Zivevur Ezudiver", 1}, {"Smooth Adaptation", 2}, {"Deriduri Zererariv", 3},
                 {"Doze Dozozara", 4},    {"Fusion/Adjust", 10},    {"Fusion/Intensive", 11},
                 {"Fusion/2 images", 13}, {"Average", 14},          {"Fusion/Real-Estate", 15}};
    // The same path is rewritten on each pass, so a read must see the method just written; on
    // success the reader returns that method's code.
    for (const auto &t : table) {
        std::string path = dir.file("p.xmp");
        ASSERT_TRUE(vztest::writePresetFile(path, t.method));
        float s[60] = {};
        EXPECT_EQ(t.code, readXMPFile(path.c_str(), s)) << t.method;
    }
}

// The values that the README's table of built-in presets gives for one
// preset: "`Name` value" pairs of the row's last cell, in the units the
// preset file holds them.
std::map<std::string, float> readmeValues(const std::string &preset) {
    std::ifstream in(vztest::sourceDir() + "/README.md");
    std::string row;
    // rfind with position 0 tests for a prefix, so the loop stops at the first line that starts
    // with the preset's name cell. If the file cannot be opened, row stays empty and the map comes
    // back empty.
    while (std::getline(in, row) && row.rfind("| " + preset + " |", 0) != 0) {
    }
    std::map<std::string, float> values;
    // Starting at size - 2 passes over the row's closing bar and finds the one before the last
    // cell: in "| A | `X` 5 |" the search starts at 11, finds the bar at 4 and keeps " `X` 5 |".
    const std::string cellText = row.substr(row.rfind('|', row.size() - 2) + 1);
    for (size_t at = cellText.find('`'); at != std::string::npos; at = cellText.find('`', at)) {
        const size_t end = cellText.find('`', at + 1);
        if (end == std::string::npos) break;
        // strtof skips the space after the closing backtick and stops at the first character that
        // is not part of a number, such as a comma.
        values[cellText.substr(at + 1, end - at - 1)] = std::strtof(cellText.c_str() + end + 1, nullptr);
        at = end + 1;
    }
    return values;
}

TEST(Presets, BalancerFileHoldsTheValuesTheReadmeStates) {
    const std::map<std::string, float> stated = readmeValues("Balancer");
    ASSERT_FALSE(stated.empty()) << "no Balancer row with values in README.md";
    const std::string builtin = vztest::binDir() + "/BuiltinPresets/Balancer.xmp";
    const std::vector<unsigned char> bytes = vztest::readFileBytes(builtin);
    const std::string text(bytes.begin(), bytes.end());
    // A preset of the method that holds only what the README states, the
    // rest left at the method's defaults (all 0), read as the built-in one
    // is: every setting, clip amounts through their curve, must agree.
    std::string lines;
    for (const auto &kv : stated) {
        const std::string element = "<bmtm:" + kv.first + ">";
        // The element itself is looked for because a missing one stated as 0 would agree with the
        // default in the comparison below.
        EXPECT_NE(std::string::npos, text.find(element)) << "the README names " << kv.first
                                                          << ", which Balancer does not have";
        lines += element + std::to_string(kv.second) + "</bmtm:" + kv.first + ">\n";
    }
    vztest::ScratchDir dir;
    ASSERT_TRUE(vztest::writePresetFile(dir.file("stated.xmp"), "Doze Dozozara", lines));
    float want[60] = {}, got[60] = {};
    ASSERT_EQ(4, readXMPFile(dir.file("stated.xmp").c_str(), want));
    ASSERT_EQ(4, readXMPFile(builtin.c_str(), got));
    // The tolerance is 0.001 up to a magnitude of 1 and relative above it, so 50 allows 0.05.
    // Comparing all 60 entries also catches a nonzero setting that the README leaves out.
    for (int i = 0; i < 60; ++i) EXPECT_NEAR(want[i], got[i], 1e-3 * std::max(1.0f, std::fabs(want[i]))) << "[" << i << "]";
}

TEST(Presets, ReaderRefusesWhatIsNoPreset) {
    vztest::ScratchDir dir;
    float s[60];
    // One record goes through all four refusals, so the final loop catches a write by any of them.
    for (float &v : s) v = 3.0f;
    std::string plain = dir.file("plain.xmp");
    ASSERT_TRUE(vztest::writeFileText(plain, vztest::xmpWithoutSettings()));
    EXPECT_EQ(-1, readXMPFile(plain.c_str(), s));
    std::string unknown = dir.file("auto.xmp");
    ASSERT_TRUE(vztest::writePresetFile(unknown, "Auto"));
    EXPECT_EQ(-1, readXMPFile(unknown.c_str(), s));
    EXPECT_EQ(-1, readXMPFile(dir.file("missing.xmp").c_str(), s));
    EXPECT_EQ(-1, readXMPFile(dir.path().c_str(), s));
    // A refused preset leaves the record alone.
    for (float v : s) EXPECT_EQ(3.0f, v);
}

}  // namespace
