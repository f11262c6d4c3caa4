// A record written by the settings writer reads back through the reader with
// the same method and values, for every method code; and the built-in presets
// generated at build time read back with their methods.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "imageio/imageio.h"
#include "imageio/imageio_library.h"
#include "imageio/xmp.h"
#include "scratch_dir.h"
#include "test_support.h"
#include "tonemap/tonemap.h"
#include "xmp_fixture.h"

namespace {

enum Format { OneDecimal, SixDecimals, ClipCurve, YesNo };

struct Entry {
    int index;
    Format format;
};

// The entries a method's packet carries, and how they are printed.
struct MethodCase {
    int code;
    std::vector<Entry> entries;
};

std::vector<Entry> withCommon(std::vector<Entry> e) {
    for (int base : {21, 31, 41})
        for (int i = 0; i < 8; ++i) e.push_back({base + i, OneDecimal});
    e.push_back({51, OneDecimal});
    e.push_back({52, OneDecimal});
    return e;
}

const std::vector<MethodCase> &methodCases() {
    static const std::vector<MethodCase> cases = {
            {1, withCommon({{0, OneDecimal},
                            {1, OneDecimal},
                            {2, OneDecimal},
                            {3, SixDecimals},
                            {4, SixDecimals},
                            {6, OneDecimal},
                            {7, OneDecimal},
                            {8, OneDecimal},
                            {9, OneDecimal},
                            {10, OneDecimal},
                            {11, OneDecimal},
                            {12, OneDecimal},
                            {13, OneDecimal},
                            {14, OneDecimal},
                            {15, YesNo}})},
            {2, withCommon({{0, OneDecimal},
                            {1, OneDecimal},
                            {2, OneDecimal},
                            {3, SixDecimals},
                            {4, SixDecimals},
                            {12, OneDecimal},
                            {13, OneDecimal}})},
            {3, withCommon({{0, OneDecimal},
                            {1, OneDecimal},
                            {2, OneDecimal},
                            {3, ClipCurve},
                            {4, ClipCurve},
                            {8, OneDecimal},
                            {9, OneDecimal},
                            {12, OneDecimal},
                            {13, OneDecimal},
                            {15, YesNo}})},
            {4, withCommon({{0, OneDecimal},
                            {1, OneDecimal},
                            {2, OneDecimal},
                            {3, ClipCurve},
                            {4, ClipCurve},
                            {5, OneDecimal},
                            {8, OneDecimal},
                            {12, OneDecimal},
                            {13, OneDecimal},
                            {15, YesNo}})},
            {10, withCommon({{0, OneDecimal},
                             {1, OneDecimal},
                             {2, OneDecimal},
                             {3, OneDecimal},
                             {4, SixDecimals},
                             {5, SixDecimals},
                             {6, OneDecimal},
                             {7, YesNo},
                             {8, OneDecimal},
                             {12, OneDecimal}})},
            {11, withCommon({{0, OneDecimal}, {1, OneDecimal}, {2, OneDecimal}, {6, OneDecimal}, {12, OneDecimal}})},
            {13, withCommon({{6, OneDecimal}, {12, OneDecimal}, {13, OneDecimal}})},
            {14, withCommon({{6, OneDecimal}, {12, OneDecimal}, {13, OneDecimal}})},
            {15, withCommon({{0, OneDecimal},
                             {1, OneDecimal},
                             {2, OneDecimal},
                             {3, OneDecimal},
                             {6, OneDecimal},
                             {7, YesNo},
                             {8, OneDecimal},
                             {12, OneDecimal}})},
    };
    return cases;
}

// A value of the entry's domain that exercises the printed precision.
float sampleValue(int code, const Entry &e, int variant) {
    const float spread = static_cast<float>((e.index * 37 + code * 11 + variant * 53) % 200);
    switch (e.format) {
        case OneDecimal:
            return spread * 0.737f - 40.0f;
        case SixDecimals:
            return spread * 0.0123457f;
        case ClipCurve:
            return spread * 0.05f;  // 0 .. 10
        case YesNo:
            return static_cast<float>((e.index + variant) % 2);
    }
    return 0.0f;
}

float tolerance(Format f) {
    switch (f) {
        case OneDecimal:
            return 0.05f + 1e-4f;
        case SixDecimals:
            return 5e-7f + 1e-6f;
        case ClipCurve:
            return 2e-3f;  // "%1.3f" through a curve of slope up to 3.07
        case YesNo:
            return 0.0f;
    }
    return 0.0f;
}

}  // namespace

TEST(XmpRoundTrip, EveryMethodReadsBackWhatTheWriterStores) {
    for (const MethodCase &mc : methodCases()) {
        // Zivevur Ezudiver once in each smoothing mode, the others twice.
        for (int variant = 0; variant < 2; ++variant) {
            tmParam record;
            def_param(mc.code, &record);  // what the packet does not carry stays at the reader default
            std::map<int, Format> formats;
            for (const Entry &e : mc.entries) {
                record[e.index] = sampleValue(mc.code, e, variant);
                formats[e.index] = e.format;
            }
            if (mc.code == 1) {
                record[16] = static_cast<float>(variant);  // 0 light, 1 slider
                if (variant == 0) {
                    record[5] = 3;
                } else {
                    record[17] = 23.46f;
                    formats[17] = OneDecimal;
                }
            }
            // The reader keeps every setting inside its method's range, so
            // the samples are taken inside it too.
            for (const XmpSettingRange &r : xmp_setting_ranges(mc.code)) {
                const int count = (r.index >= 21 && r.index + 8 <= 49) ? 8 : 1;
                for (int k = 0; k < count; ++k)
                    record[r.index + k] = std::min(std::max(record[r.index + k], r.lo), r.hi);
            }

            const std::string path = vztest::testScratchPath("rt.xmp");
            ASSERT_EQ(1, write_xmp(path.c_str(), mc.code, &record)) << mc.code;
            tmParam back = vztest::filledRecord(-999.0f);
            EXPECT_EQ(mc.code, read_xmp(path.c_str(), -1, &back)) << mc.code;
            EXPECT_GT(read_xmp(path.c_str(), mc.code, &back), 0) << mc.code;
            std::filesystem::remove(path);

            for (int i = 0; i < TMPARAM_COUNT; ++i) {
                auto f = formats.find(i);
                if (f == formats.end())
                    EXPECT_EQ(record[i], back[i]) << "code " << mc.code << " [" << i << "]";
                else
                    EXPECT_NEAR(record[i], back[i], tolerance(f->second))
                            << "code " << mc.code << " variant " << variant << " [" << i << "]";
            }
        }
    }
}

TEST(XmpRoundTrip, CodesWithoutMethodNameAreNotReadBack) {
    // Auto and the unused codes have no method line: a preset of them names no
    // method, which the method query reports as -5.
    tmParam record;
    def_param(12, &record);
    for (int code : {5, 6, 7, 8, 9, 12}) {
        const std::string path = vztest::testScratchPath("nameless.xmp");
        ASSERT_EQ(1, write_xmp(path.c_str(), code, &record));
        tmParam back;
        EXPECT_EQ(-5, read_xmp(path.c_str(), -1, &back)) << code;
        EXPECT_EQ(-5, read_xmp(path.c_str(), code, &back)) << code;
        std::filesystem::remove(path);
    }
}

TEST(XmpRoundTrip, BuiltinPresetsReadBackWithTheirMethods) {
    const std::string folder = vztest::binDir() + "/BuiltinPresets";
    const std::map<std::string, int> expected = {
            {"Detailed", 1}, {"Compressor", 2}, {"Optimizer", 3}, {"Balancer", 4},
            {"Natural", 10}, {"Intensive", 11}, {"Interior", 15},
    };
    for (const auto &kv : expected) {
        const std::string path = folder + "/" + kv.first + ".xmp";
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        tmParam p;
        EXPECT_EQ(kv.second, read_xmp(path.c_str(), -1, &p)) << kv.first;
        EXPECT_GT(read_xmp(path.c_str(), kv.second, &p), 0) << kv.first;
        // A preset holds its method's defaults but for the settings it
        // states itself: Balancer's strength, lighting, white and black
        // clips, microcontrast, brightness and saturation (its white point
        // from a share of the brightest pixels, not from one).
        const std::set<int> own =
                kv.first == "Balancer" ? std::set<int>{0, 1, 3, 4, 5, 8, 13} : std::set<int>{};
        tmParam defaults;
        tmparam_default(kv.second, 0, &defaults);
        for (int i = 0; i < TMPARAM_COUNT; ++i) {
            if (!own.count(i)) {
                EXPECT_NEAR(defaults[i], p[i], 2e-3) << kv.first << " [" << i << "]";
            }
        }
        if (kv.first == "Balancer") {
            EXPECT_GT(p[3], 0.0f);
        }
    }
    // Every preset in the folder names a method that runs; none is the
    // two-image fusion.
    int count = 0;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.size() <= 4 || name.substr(name.size() - 4) != ".xmp") continue;
        ++count;
        tmParam p;
        const int code = read_xmp(entry.path().c_str(), -1, &p);
        EXPECT_TRUE(code == 1 || code == 2 || code == 3 || code == 4 || code == 10 || code == 11 || code == 15)
                << name << " gives " << code;
        EXPECT_GT(read_xmp(entry.path().c_str(), code, &p), 0) << name;
    }
    EXPECT_GE(count, static_cast<int>(expected.size()));
}
