// Built-in preset listing, the preset reader and the fixed defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/presets.h"
#include "preset_fixture.h"
#include "run_program.h"
#include "test_support.h"

namespace {

std::string cell(const std::string &name, std::size_t width) {
    return name + std::string(width - name.size(), ' ');
}

TEST(Presets, ColumnsRunDownward) {
    // Lengths 8, 12 and 30: width 32, two columns, two rows.
    std::vector<std::string> names = {"Abcdefgh", "Abcdefghijkl", std::string(30, 'z')};
    std::vector<std::string> rows = formatPresetColumns(names);
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ(cell(names[0], 32) + cell(names[2], 32) + "\n", rows[0]);
    EXPECT_EQ(cell(names[1], 32) + cell("", 32) + "\n", rows[1]);
}

TEST(Presets, TwentyFiveShortNames) {
    std::vector<std::string> names;
    for (int k = 0; k < 25; ++k) names.push_back("Preset" + std::to_string(100 + k));
    std::vector<std::string> rows = formatPresetColumns(names);
    // Width 20, four columns, seven rows; rows 5 to 7 end with an empty cell.
    ASSERT_EQ(7u, rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::string expected;
        for (std::size_t c = 0; c < 4; ++c) {
            std::size_t k = r + c * 7;
            expected += cell(k < names.size() ? names[k] : "", 20);
        }
        EXPECT_EQ(expected + "\n", rows[r]) << "row " << r;
    }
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
    while (std::getline(in, row) && row.rfind("| " + preset + " |", 0) != 0) {
    }
    std::map<std::string, float> values;
    const std::string cellText = row.substr(row.rfind('|', row.size() - 2) + 1);
    for (size_t at = cellText.find('`'); at != std::string::npos; at = cellText.find('`', at)) {
        const size_t end = cellText.find('`', at + 1);
        if (end == std::string::npos) break;
        values[cellText.substr(at + 1, end - at - 1)] = std::strtof(cellText.c_str() + end + 1, nullptr);
        at = end + 1;
    }
    return values;
}

TEST(Presets, BalancerFileHoldsTheValuesTheReadmeStates) {
    const std::map<std::string, float> stated = readmeValues("Balancer");
    ASSERT_FALSE(stated.empty()) << "no Balancer row with values in README.md";
    // Every setting of the method, by its element and its entry; the clip
    // amounts are read through the clip curve. What the README leaves out
    // is 0.
    struct Setting {
        const char *element;
        int index;
        bool clipCurve;
    } settings[] = {{"Strength", 0, false},      {"Lighting", 1, false},   {"Boost", 2, false},
                    {"WhiteClip", 3, true},      {"BlackClip", 4, true},   {"Microcontrast", 5, false},
                    {"Brightness", 8, false},    {"ColorTemperature", 12, false},
                    {"Saturation", 13, false}};
    float s[60];
    ASSERT_EQ(4, readXMPFile((vztest::binDir() + "/BuiltinPresets/Balancer.xmp").c_str(), s));
    size_t known = 0;
    for (const Setting &k : settings) {
        const auto it = stated.find(k.element);
        const float v = it == stated.end() ? 0.0f : it->second;
        known += it != stated.end();
        const double expected = k.clipCurve ? 10.0 * std::pow(0.1 * v, 3.063922574380088) : v;
        EXPECT_NEAR(expected, s[k.index], 1e-3 * std::max(1.0, std::fabs(expected))) << k.element;
    }
    EXPECT_EQ(stated.size(), known) << "the README names a setting Balancer does not have";
}

TEST(Presets, ReaderRefusesWhatIsNoPreset) {
    vztest::ScratchDir dir;
    float s[60];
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
