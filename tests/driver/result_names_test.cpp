#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/method_list.h"
#include "driver/result_names.h"

namespace {

ResultNames names(int naming, int methodCount, const std::string &suffix = "", const std::string &dest = "",
                  const std::string &outName = "") {
    RunOptions o;
    o.naming = naming;
    o.setNumber = 3;
    o.suffix = suffix;
    o.destination = dest;
    o.outputName = outName;
    ResultNames n;
    setupResultNames(o, "s1_2", "/photos/IMG_7.JPG", 3, methodCount, &n);
    return n;
}

}  // namespace

TEST(ResultNames, NamingOptionTable) {
    struct Case {
        int naming;
        const char *beginning, *end;
        int perResult;
    } cases[] = {
            {-1, "out", "", 0},
            {0, "s1_2", "", 1},
            {7, "s1_2", "", 1},
            {12, "s1_2", "", 1},
            {1, "Set03", "3from_IMG_7", 1},
            {2, "Set03", "", 1},
            {3, "", "3from_IMG_7Set03", 1},
            {4, "", "Set03", 0},
            {5, "IMG_7And2more", "", 1},
            {9, "out", "", 1},
    };
    for (const Case &c : cases) {
        ResultNames n = names(c.naming, 2, "", "", "out");
        EXPECT_EQ(n.beginning, c.beginning) << c.naming;
        EXPECT_EQ(n.end, c.end) << c.naming;
        EXPECT_EQ(n.perResult, c.perResult) << c.naming;
        EXPECT_EQ(n.finalName, std::string(c.beginning) + c.end) << c.naming;
    }
}

TEST(ResultNames, MethodWordsDisplayNamesSuffixAndDestination) {
    ResultNames n = names(0, 2);
    EXPECT_EQ(resultName(n, eAverage, ""), "s1_2Average");
    EXPECT_EQ(resultName(n, eAuto, "ignored"), "s1_2Auto");
    EXPECT_EQ(resultName(n, eFusionNatural, ""), "s1_2Natural");
    EXPECT_EQ(resultName(n, eFusionInterior, ""), "s1_2Interior");
    EXPECT_EQ(resultName(n, eZivevurEzudiver, ""), "s1_2Enhancer");
    EXPECT_EQ(resultName(n, eZeziRevezavaro, ""), "s1_2Compressor");
    EXPECT_EQ(resultName(n, eDeriduriZererariv, ""), "s1_2Optimizer");
    EXPECT_EQ(resultName(n, eDozeDozozara, ""), "s1_2Balancer");
    EXPECT_EQ(resultName(n, eFusionNatural, "Soft"), "s1_2Soft");
    EXPECT_EQ(resultName(n, eIntensive, "ignored", 1, 1), "s1_2Intensive");
    EXPECT_EQ(resultName(n, eIntensive, "", 1, 2), "s1_2Intensive01");
    EXPECT_EQ(resultName(n, eIntensive, "", 2, 2), "s1_2Intensive02");

    // One method: the plain name, unless a display name is given.
    ResultNames one = names(0, 1);
    EXPECT_EQ(resultName(one, eZivevurEzudiver, ""), "s1_2");
    EXPECT_EQ(resultName(one, eAverage, ""), "s1_2");
    EXPECT_EQ(resultName(one, eIntensive, "", 1, 1), "s1_2");
    EXPECT_EQ(resultName(one, eDozeDozozara, "Mine"), "s1_2Mine");

    // -ns suffix after the method word, -d destination in front.
    ResultNames sd = names(0, 2, "_x", "out/dir/");
    EXPECT_EQ(resultName(sd, eAverage, ""), "out/dir/s1_2Average_x");
    // A destination of two characters or fewer is not used.
    EXPECT_EQ(names(0, 2, "", "d/").beginning, "s1_2");

    // Naming 4 fixes one name for every result; the writer keeps them apart.
    ResultNames fixed = names(4, 3);
    EXPECT_EQ(resultName(fixed, eAverage, ""), "Set03");
    EXPECT_EQ(resultName(fixed, eZivevurEzudiver, "Name"), "Set03");
}

TEST(ResultNames, OptionOneWithoutSetNumberIsTheDefault) {
    // An unset naming option without -o becomes 1; with no -q it names the
    // results from the base name, as option 0 does.
    RunOptions o;
    o.naming = 1;
    o.setNumber = 0;
    ResultNames n;
    EXPECT_EQ(setupResultNames(o, "s1_2", "s1.jpg", 2, 2, &n), 1);
    EXPECT_EQ(n.beginning, "s1_2");
    EXPECT_EQ(n.end, "");
    EXPECT_EQ(resultName(n, eAverage, ""), "s1_2Average");

    // Naming 3 with a suffix and a destination.
    o.naming = 3;
    o.setNumber = 3;
    o.suffix = "_v";
    o.suffixGiven = 1;
    o.destination = "out/";
    setupResultNames(o, "IMG_1_2_3", "/a/IMG_1.jpg", 3, 3, &n);
    EXPECT_EQ(resultName(n, eDeriduriZererariv, ""), "out/Optimizer3from_IMG_1Set03_v");
}

// The base name comes from the sources' names alone, so it is known before
// any source is read or downloaded.
TEST(ResultNames, BaseNameFromTheSourcesAsGiven) {
    const struct {
        std::vector<std::string> sources;
        const char *base;
    } cases[] = {
            {{"/a/IMG_1.jpg", "/b/IMG_2.jpg", "IMG_3.jpg"}, "IMG_1_2_3"},
            {{"IMG_0001.jpg", "IMG_0002_and_more.jpg"}, "IMG_0001And1more"},
            {{"a.jpg", "b.jpg", "c.jpg"}, "aAnd2more"},
            {{"s1.jpg", "s2.jpg", "s3.jpg", "s4.jpg", "s5.jpg", "s6.jpg", "s7.jpg"}, "s1_2_3_4_5_6_7"},
            {{"s1.jpg", "s2.jpg", "s3.jpg", "s4.jpg", "s5.jpg", "s6.jpg", "s7.jpg", "s8.jpg"}, "s1And7more"},
            {{"/photos/IMG_7.JPG"}, "IMG_7"},
            {{"http://u:pw@127.0.0.1:8080", "http://127.0.0.1:8080/s2.jpg"}, "127.0.0.1And1more"},
            {{"https://h/p/s1.jpg?x=1", "https://h/p/s2.jpg?x=1"}, "s1_2"},
    };
    for (const auto &c : cases) EXPECT_EQ(c.base, resultBaseName(c.sources)) << c.sources[0];
}

// No file of a run may take a name whose file part is empty or begins with
// ".": the HDR file takes the beginning plus end, each result its own name.
TEST(ResultNames, HiddenOrEmptyNamesAreFound) {
    struct Case {
        const char *what;
        int naming;
        std::string base, dest, displayName;
        std::vector<int> methods;
        bool hdrFile;
        bool hidden;
        std::string name;
    } cases[] = {
            {"nothing names the only result", 0, "", "", "", {eAverage}, false, true, ""},
            {"nor the HDR file", 0, "", "", "", {eAverage, eAuto}, true, true, ""},
            {"method words name results of several methods", 0, "", "", "", {eAverage, eAuto}, false, false, ""},
            {"a destination ending in a dot name", 0, "s", "out/.", "", {eAverage}, false, true, "out/.s"},
            {"a destination folder alone", 0, "", "out/", "", {eAverage}, false, true, "out/"},
            {"a display name first", 3, "s", "", ".x", {eFusionNatural}, false, true, ".x3from_IMG_7Set03"},
            {"a display name after the base", 0, "s", "", ".x", {eFusionNatural}, true, false, ""},
            {"a folder with a dot in it", 0, "s", "./a.b/", "", {eAverage}, true, false, ""},
    };
    for (const Case &c : cases) {
        RunOptions o;
        o.naming = c.naming;
        o.setNumber = 3;
        o.destination = c.dest;
        ProcessingMethodList methods;
        float settings[60] = {};
        for (int code : c.methods) {
            if (code == eAverage || code == eAuto)
                methods.AddMethod(static_cast<EBlendingType>(code));
            else
                methods.AddMethod(static_cast<EBlendingType>(code), settings);
            methods.methods.back().name = c.displayName;
        }
        ResultNames n;
        setupResultNames(o, c.base, "/photos/IMG_7.JPG", 3, static_cast<int>(c.methods.size()), &n);
        std::string name = "untouched";
        EXPECT_EQ(c.hidden, namesAHiddenFile(n, methods, c.hdrFile, &name)) << c.what;
        if (c.hidden) {
            EXPECT_EQ(c.name, name) << c.what;
        }
    }
}
