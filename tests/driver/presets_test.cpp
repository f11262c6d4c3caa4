// Built-in preset listing, the preset reader and the fixed defaults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/presets.h"
#include "preset_fixture.h"
#include "run_program.h"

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
