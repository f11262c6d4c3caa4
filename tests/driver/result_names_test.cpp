/*
 * Checks how a run's result names are built from its options and sources, and how unusable names
 * are detected and explained. resultBaseName derives a base from the source names;
 * setupResultNames combines such a base with the options, the first source, and the image and
 * method counts into a ResultNames record. That record must be filled before resultName adds the
 * method word or display name, or before namesAHiddenFile examines the names a run would use. The
 * latter fills a HiddenName, which hiddenNameRefusal turns into the message for the user.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/method_list.h"
#include "driver/result_names.h"

namespace {

// Fixes the inputs that the expected strings rely on: set number 3 gives "Set03", the source path
// gives "IMG_7", and three images give "3from" or "And2more". The base "s1_2" is passed ready-made
// and does not follow from that path. methodCount matters because a single method gets no method
// word.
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
    // Suffix and destination are empty here, so finalName is just beginning plus end. Options 7
    // and 12 behave as 0 does, while -1 and 9 both take the output name and differ in perResult
    // alone.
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
    // A display name is ignored for eAuto, and for eIntensive below, but replaces the method word
    // for eFusionNatural.
    EXPECT_EQ(resultName(n, eAuto, "ignored"), "s1_2Auto");
    EXPECT_EQ(resultName(n, eFusionNatural, ""), "s1_2Natural");
    EXPECT_EQ(resultName(n, eFusionInterior, ""), "s1_2Interior");
    EXPECT_EQ(resultName(n, eZivevurEzudiver, ""), "s1_2Enhancer");
    EXPECT_EQ(resultName(n, eZeziRevezavaro, ""), "s1_2Compressor");
    EXPECT_EQ(resultName(n, eDeriduriZererariv, ""), "s1_2Optimizer");
    EXPECT_EQ(resultName(n, eDozeDozozara, ""), "s1_2Balancer");
    EXPECT_EQ(resultName(n, eFusionNatural, "Soft"), "s1_2Soft");
    // The last two arguments are a result's number and the total. The number is added, with two
    // digits, when the total exceeds one: 1 of 1 gives no number, 1 of 2 gives "01".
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
    // The parts are joined without separators, destination, beginning, method word, then suffix,
    // so the slash has to come from the destination itself.
    EXPECT_EQ(resultName(sd, eAverage, ""), "out/dir/s1_2Average_x");
    // A destination of two characters or fewer is not used.
    EXPECT_EQ(names(0, 2, "", "d/").beginning, "s1_2");

    // Naming 4 fixes one name for every result; the writer keeps them apart.
    ResultNames fixed = names(4, 3);
    EXPECT_EQ(resultName(fixed, eAverage, ""), "Set03");
    // Even a display name does not alter the fixed name.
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
    // The record filled above is reused, so its old beginning "s1_2" must be replaced. Option 3
    // puts the method word first and does not use the base: "out/" + "Optimizer" +
    // "3from_IMG_1Set03" + "_v".
    setupResultNames(o, "IMG_1_2_3", "/a/IMG_1.jpg", 3, 3, &n);
    EXPECT_EQ(resultName(n, eDeriduriZererariv, ""), "out/Optimizer3from_IMG_1Set03_v");
}

// The base name comes from the sources' names alone, so it is known before
// any source is read or downloaded.
TEST(ResultNames, BaseNameFromTheSourcesAsGiven) {
    // Names that share a stem and differ in a final number are joined as the first name plus the
    // other numbers, whatever their folders. Otherwise the first name is followed by how many more
    // there are: seven numbered sources are joined, but eight give "s1And7more". Text after the
    // number also prevents joining. A URL loses its query, and one without a path gives its host
    // without user, password or port.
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
    // The expected name is compared just for rows with hidden set. An empty name there means the
    // run would produce an empty name; in the other rows it is unused. The second and third rows
    // differ in hdrFile alone: method words rescue the results "Average" and "Auto", but the HDR
    // file gets no such word and stays empty.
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
            // These two codes are added without settings; the others go through the overload that
            // takes the 60-entry array.
            if (code == eAverage || code == eAuto)
                methods.AddMethod(static_cast<EBlendingType>(code));
            else
                methods.AddMethod(static_cast<EBlendingType>(code), settings);
            // AddMethod has just appended the entry, so back() is the one to name.
            methods.methods.back().name = c.displayName;
        }
        ResultNames n;
        // The count must match the method list, because it decides whether the method word is
        // added: one eAverage with an empty base and no destination gives an empty name, two
        // methods do not.
        setupResultNames(o, c.base, "/photos/IMG_7.JPG", 3, static_cast<int>(c.methods.size()), &n);
        HiddenName hidden;
        EXPECT_EQ(c.hidden, namesAHiddenFile(n, methods, c.hdrFile, &hidden)) << c.what;
        if (c.hidden) {
            EXPECT_EQ(c.name, hidden.name) << c.what;
        }
    }
}

// What hides a name is the part that begins its file part with "." or, for
// an empty file part, the part that was to name it: the one that ends in
// the last "/", or the beginning after a -d folder.
TEST(ResultNames, TheCauseOfAHiddenNameIsThePartThatHidesIt) {
    // causeText holds the offending part as the user gave it, not the piece that ended up in the
    // file name. With base "s" and display name "sub/.x" the result is "ssub/.x": its file part
    // ".x" starts inside the display name, so the whole "sub/.x" is reported. The destination
    // ".ab" has three characters, enough to be used, and so begins ".abs".
    struct Case {
        int naming;
        const char *base, *dest, *displayName, *suffix, *outputName, *name;
        NamePart cause;
        const char *causeText;
    } cases[] = {
            {0, "s", "out/.", "", "", "", "out/.s", NamePart::destination, "out/."},
            {0, "s", ".ab", "", "", "", ".abs", NamePart::destination, ".ab"},
            {0, "", "out/", "", "", "", "out/", NamePart::sources, ""},
            {0, "", "", "", "", "", "", NamePart::sources, ""},
            {3, "s", "", ".x", "", "", ".x3from_IMG_7Set03", NamePart::displayName, ".x"},
            {0, "s", "", "sub/.x", "", "", "ssub/.x", NamePart::displayName, "sub/.x"},
            {0, "s", "", "sub/", "", "", "ssub/", NamePart::displayName, "sub/"},
            {0, "s", "", "", "/.x", "", "s/.x", NamePart::suffix, "/.x"},
            {-1, "s", "out/", "", "", ".o", "out/.o", NamePart::outputName, ".o"},
            {9, "s", "", "", "", "o/", "o/", NamePart::outputName, "o/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions o;
        o.naming = c.naming;
        o.setNumber = 3;
        o.destination = c.dest;
        o.suffix = c.suffix;
        o.outputName = c.outputName;
        ProcessingMethodList methods;
        float settings[60] = {};
        methods.AddMethod(eFusionNatural, settings);
        methods.methods.back().name = c.displayName;
        ResultNames n;
        // With a method count of 1 and no display name, no method word is added, which is what
        // leaves names such as "out/" bare.
        setupResultNames(o, c.base, "/photos/IMG_7.JPG", 3, 1, &n);
        HiddenName hidden;
        // The fields of hidden are worth comparing only after a hidden name was found, so this
        // check stops the test otherwise. The HDR file is left out, so the result's own name is
        // the one judged.
        ASSERT_TRUE(namesAHiddenFile(n, methods, false, &hidden));
        EXPECT_EQ(c.name, hidden.name);
        EXPECT_EQ(static_cast<int>(c.cause), static_cast<int>(hidden.cause));
        EXPECT_EQ(c.causeText, hidden.causeText);
    }
}

// The refusal names what made the name and what to change.
TEST(ResultNames, TheRefusalSaysWhatToChange) {
    // Starts with the quote that closes the refused name, so each expected line puts the name
    // directly before it.
    const std::string rule = "\": a result's name must not be empty or begin with \".\".  ";
    struct Case {
        // The last member of HiddenName tells an empty file part from one that begins with a dot,
        // and so selects "leaves it empty" or "begins it". The cause selects the option to change.
        // For the sources the cause text is not quoted, since the remedy is to give a name with
        // -o.
        HiddenName hidden;
        std::string line;
    } cases[] = {
            {{"out/.s", NamePart::destination, "out/.", false},
             "Cannot name a result \"out/.s" + rule +
                     "The -d prefix \"out/.\" begins it: please end the -d folder with \"/\".\n"},
            {{"", NamePart::sources, "", true},
             "Cannot name a result \"" + rule +
                     "The sources' names leave it empty: please give the results a name with the -o option.\n"},
            {{".a", NamePart::sources, ".a", false},
             "Cannot name a result \".a" + rule +
                     "The sources' names begin it: please give the results a name with the -o option.\n"},
            {{"o/", NamePart::outputName, "o/", true},
             "Cannot name a result \"o/" + rule +
                     "The -o name \"o/\" leaves it empty: please give the results another name with the -o option.\n"},
            {{".x3", NamePart::displayName, ".x", false},
             "Cannot name a result \".x3" + rule +
                     "The -xn name \".x\" begins it: please give that method another name with -xn.\n"},
            {{"s/.x", NamePart::suffix, "/.x", false},
             "Cannot name a result \"s/.x" + rule +
                     "The -ns suffix \"/.x\" begins it: please give another suffix with -ns.\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(c.line, hiddenNameRefusal(c.hidden));
}
