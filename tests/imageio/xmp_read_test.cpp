// Reader of settings packets: method names, block location, the per-method
// lookups and their conversions, the lens query and the file entries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imageio/imageio.h"
#include "imageio/imageio_library.h"
#include "imageio/xmp.h"
#include "scratch_dir.h"
#include "xmp_fixture.h"

using vztest::attributePacket;
using vztest::bmtmDeclaration;
using vztest::filledRecord;
using vztest::readPacket;
using vztest::settingsPacket;

namespace {

// The line break keeps elements apart, so calls can be joined with + to form a packet body.
std::string el(const std::string &name, const std::string &value) {
    return "<bmtm:" + name + ">" + value + "</bmtm:" + name + ">\n";
}

// Reads a packet for `code` and returns the record (the read must succeed).
tmParam readAs(int code, const std::string &text) {
    // -99 is no default and no test value, so a slot the reader failed to reset would show up in
    // the comparisons.
    tmParam p = filledRecord(-99.0f);
    int r = readPacket(code, text, &p);
    EXPECT_GT(r, 0) << text;
    return p;
}

// Writes a file into the folder and returns its path.
std::string putFile(const vztest::ScratchDir &dir, const std::string &name, const std::string &content) {
    const std::string p = dir.file(name);
    EXPECT_TRUE(vztest::writeFileText(p, content));
    return p;
}

}  // namespace

// Matching compares the start of the text, so "Fusion/Naturalistic" still gives 10 and "Zivevur
// Ezudiver 2" gives 1. Case and leading blanks count: " Average" matches nothing and gives 0.
TEST(XmpReader, MethodNamesAreMatchedAsPrefixesInListOrder) {
    const struct {
        const char *name;
        int code;
    } cases[] = {
            {"Contrast Enhancer", 1},
            {"Smooth Adaptation", 2},
            {"Zivevur Ezudiver", 1},
            {"Zezi Revezavaro", 2},
            {"Deriduri Zererariv", 3},
            {"Doze Dozozara", 4},
            {"Fusion/Adjust", 10},
            {"Fusion/Natural", 10},
            {"Fusion/Intensive", 11},
            {"Fusion/Realistic", 15},
            {"Fusion/Real-Estate", 15},
            {"Fusion/Interior", 15},
            {"Average", 14},
            {"Fusion/2 images", 13},
            {"Zivevur Ezudiver 2", 1},
            {"Fusion/Naturalistic", 10},
            {"Auto", 0},
            {"zivevur ezudiver", 0},
            {" Average", 0},
    };
    for (const auto &c : cases) {
        // Mode -1 asks just for the method code, so no record is needed. Its 0 is ambiguous: an
        // unknown name gives it, and so does a packet without the declaration.
        EXPECT_EQ(c.code, readPacket(-1, settingsPacket(c.name, ""), nullptr)) << c.name;
        EXPECT_EQ(c.code, readPacket(-1, attributePacket(c.name, "bmtm:Strength='1'"), nullptr)) << c.name;
    }
}

TEST(XmpReader, TextWithoutFinalZeroIsRefusedInEveryMode) {
    std::string text = settingsPacket("Zivevur Ezudiver", el("Strength", "5"));
    tmParam p = filledRecord(7.0f);
    char lens[64] = {};
    for (int mode : {-1, 0, 1, 100}) {
        // size() leaves out the terminating zero, so the last byte counted is part of the text.
        // The check comes before any mode is handled, and the record keeps its 7.
        EXPECT_EQ(-3, get_settings_from_xmp(mode, static_cast<int>(text.size()), text.c_str(), lens, &p)) << mode;
    }
    EXPECT_EQ(-3, get_settings_from_xmp(1, 0, text.c_str(), nullptr, &p));
    EXPECT_EQ(7.0f, p[0]);
}

TEST(XmpReader, MissingDeclarationOrMethodAndWrongMethod) {
    // No declaration (or one of another namespace): 0, record untouched.
    std::string noDecl = settingsPacket("Zivevur Ezudiver", el("Strength", "5"));
    // Four characters replace four, so the rest of the packet stays where it was and the namespace
    // is the one difference.
    noDecl.replace(noDecl.find(XMP_SETTINGS_NS_BASE), 4, "ftp:");
    tmParam p = filledRecord(7.0f);
    EXPECT_EQ(0, readPacket(-1, noDecl, nullptr));
    EXPECT_EQ(0, readPacket(1, noDecl, &p));
    EXPECT_EQ(0, readPacket(0, noDecl, &p));
    EXPECT_EQ(7.0f, p[1]);

    // Declaration without bmtm:Method: -5, except mode 0 which zeroes the record.
    std::string noMethod = settingsPacket("", el("Strength", "5"));
    EXPECT_EQ(-5, readPacket(-1, noMethod, nullptr));
    EXPECT_EQ(-5, readPacket(1, noMethod, &p));
    EXPECT_EQ(7.0f, p[1]);
    // Mode 0 does not need a method, so it succeeds where the others return -5. The packet has
    // Strength 5, yet the whole record becomes 0, since no per-method lookup runs.
    EXPECT_GT(readPacket(0, noMethod, &p), 0);
    for (int i = 0; i < TMPARAM_COUNT; ++i) EXPECT_EQ(0.0f, p[i]) << i;

    // Another method than asked for: -5, record untouched.
    p = filledRecord(7.0f);
    std::string fusion = settingsPacket("Fusion/Natural", el("Strength", "5"));
    // Code 1 is asked for but the packet holds code 10. The mismatch is found before defaults are
    // written, so the 7 survives.
    EXPECT_EQ(-5, readPacket(1, fusion, &p));
    EXPECT_EQ(7.0f, p[0]);

    // An unknown method name is code 0, read with mode 0 (common lookups only).
    std::string unknown = settingsPacket("Auto", el("Strength", "5") + el("BlendingOpacity", "40"));
    EXPECT_EQ(0, readPacket(-1, unknown, nullptr));
    EXPECT_GT(readPacket(0, unknown, &p), 0);
    EXPECT_EQ(0.0f, p[0]);
    // BlendingOpacity is one of the lookups shared by the methods, so it arrives even with code 0,
    // while Strength is left at 0.
    EXPECT_EQ(40.0f, p[51]);
}

TEST(XmpReader, SettingsModeReturnsPositionOfMethodAndAcceptsEitherQuote) {
    std::string text = settingsPacket("Intensive", "");
    text = settingsPacket("Fusion/Intensive", el("Strength", "3"));
    tmParam p;
    // The result is the byte position of bmtm:Method, not the method code; callers can test it for
    // being positive.
    EXPECT_EQ(static_cast<int>(text.find("bmtm:Method")), readPacket(11, text, &p));
    EXPECT_EQ(3.0f, p[0]);

    std::string dq = text;
    std::string single = bmtmDeclaration('\'');
    dq.replace(dq.find(single), single.size(), bmtmDeclaration('"'));
    EXPECT_EQ(11, readPacket(-1, dq, nullptr));
    // The record number at the end of the URI is not compared.
    std::string other = text;
    other.replace(other.find(single), single.size(), bmtmDeclaration('\'', "42"));
    EXPECT_EQ(11, readPacket(-1, other, nullptr));
}

TEST(XmpReader, ZivevurEzudiverFirstNamePresentWins) {
    // Several names can feed one slot, and the first that is found closes it. Here Luminosity
    // fills [0] with 3 and ToneCompression is passed over.
    tmParam p = readAs(1, settingsPacket("Zivevur Ezudiver", el("Luminosity", "3") + el("ToneCompression", "9")));
    EXPECT_EQ(3.0f, p[0]);

    p = readAs(1, settingsPacket("Zivevur Ezudiver", el("ColorSaturation", "60") + el("Saturation", "33")));
    // ColorSaturation is on another scale and is converted, 60 becoming 2, whereas Saturation is
    // stored as written. The 33 must not overwrite the converted value.
    EXPECT_FLOAT_EQ(2.0f, p[2]);

    p = readAs(1, settingsPacket("Zivevur Ezudiver", el("Saturation", "33") + el("Microcontrast", "4") +
                                                             el("DetailContrast", "8") + el("NoiseSmoothing", "5") +
                                                             el("Microsmoothing", "6")));
    EXPECT_EQ(33.0f, p[2]);
    EXPECT_EQ(4.0f, p[6]);
    EXPECT_EQ(5.0f, p[7]);
}

TEST(XmpReader, GammaIsConvertedAndHidesBrightness) {
    const struct {
        const char *gamma;
        float expected;
    } cases[] = {{"0.5", 6.6667f}, {"2", -10.0f}, {"1", 0.0f}, {"4", -20.0f}};
    // The sign turns round and the two sides differ in scale: 2 gives -10 and 4 gives -20, but 0.5
    // gives 6.6667 and not 10. Brightness shares slot [8] and must lose each time.
    for (const auto &c : cases) {
        tmParam p = readAs(1, settingsPacket("Zivevur Ezudiver", el("Gamma", c.gamma) + el("Brightness", "77")));
        EXPECT_NEAR(c.expected, p[8], 1e-4) << c.gamma;
    }
    tmParam p = readAs(1, settingsPacket("Zivevur Ezudiver", el("Brightness", "77")));
    EXPECT_EQ(77.0f, p[8]);
    // A gamma without a finite image keeps the default, and still hides Brightness.
    for (const char *bad : {"0", "-2", "none"}) {
        p = readAs(1, settingsPacket("Zivevur Ezudiver", el("Gamma", bad) + el("Brightness", "77")));
        EXPECT_EQ(0.0f, p[8]) << bad;
        EXPECT_TRUE(std::isfinite(p[8]));
    }
}

// One name, Smoothing, holds a word or a number depending on SmoothingMode. Slot [16] keeps the
// mode (0 words, 1 slider), [5] the word level and [17] the slider number; the slot not in use
// keeps its default.
TEST(XmpReader, ZivevurEzudiverSmoothingModes) {
    tmParam p =
            readAs(1, settingsPacket("Zivevur Ezudiver", el("SmoothingMode", "Light") + el("Smoothing", "Medium Low")));
    EXPECT_EQ(0.0f, p[16]);
    // "Medium Low" gives 2, the level of Medium, because the beginning of the word decides.
    EXPECT_EQ(2.0f, p[5]);
    EXPECT_EQ(0.0f, p[17]);

    p = readAs(1, settingsPacket("Zivevur Ezudiver", el("SmoothingMode", "Slider") + el("Smoothing", "12.5")));
    EXPECT_EQ(1.0f, p[16]);
    EXPECT_EQ(12.5f, p[17]);
    EXPECT_EQ(1.0f, p[5]);

    const struct {
        const char *word;
        float level;
    } words[] = {{"Very High", 0}, {"High    ", 1}, {"Medium  ", 2}, {"Low", 3}, {"Very Low", 4}, {"Max", 1}};
    // Trailing blanks do no harm, and an unknown word such as "Max" leaves the default level 1.
    for (const auto &w : words) {
        p = readAs(1, settingsPacket("Zivevur Ezudiver", el("SmoothingMode", "Light") + el("Smoothing", w.word)));
        EXPECT_EQ(w.level, p[5]) << w.word;
    }

    // Without a mode the slider (default) reads a number.
    p = readAs(1, settingsPacket("Zivevur Ezudiver", el("Smoothing", "3.5")));
    EXPECT_EQ(1.0f, p[16]);
    EXPECT_EQ(3.5f, p[17]);
    // An unknown mode word leaves the slider default.
    p = readAs(1, settingsPacket("Zivevur Ezudiver", el("SmoothingMode", "Auto") + el("Smoothing", "3.5")));
    EXPECT_EQ(1.0f, p[16]);
    EXPECT_EQ(3.5f, p[17]);

    // Attribute form.
    std::string attr = attributePacket("Zivevur Ezudiver", "bmtm:SmoothingMode='Light' bmtm:Smoothing='Low'");
    p = readAs(1, attr);
    EXPECT_EQ(0.0f, p[16]);
    EXPECT_EQ(3.0f, p[5]);
}

TEST(XmpReader, ClipCurveOfOptimizerAndBalancer) {
    tmParam p = readAs(4, settingsPacket("Doze Dozozara", el("WhiteClip", "6.929")));
    // For codes 3 and 4 the clip goes through a curve that keeps 0 and 10 in place but bends
    // between them, so 6.929 becomes 3.25.
    EXPECT_NEAR(3.25f, p[3], 1e-3);
    p = readAs(3, settingsPacket("Deriduri Zererariv", el("WhiteClip", "10") + el("BlackClip", "0")));
    EXPECT_NEAR(10.0f, p[3], 1e-5);
    EXPECT_EQ(0.0f, p[4]);
    // A negative clip is no clip; an unreadable one keeps the default.
    p = readAs(3, settingsPacket("Deriduri Zererariv", el("WhiteClip", "-1") + el("BlackClip", "x")));
    EXPECT_EQ(0.0f, p[3]);
    EXPECT_EQ(0.25f, p[4]);
    // The other methods store clips as written.
    p = readAs(2, settingsPacket("Zezi Revezavaro", el("WhiteClip", "6.929")));
    EXPECT_EQ(6.929f, p[3]);
}

TEST(XmpReader, YesNoValues) {
    const struct {
        const char *value;
        float expected;
    } cases[] = {{"Yes", 1}, {"No ", 0}, {"yes", 0}, {"True", 0}, {"Ye", 0}, {"Yesterday", 1}};
    // Three characters decide, with case: "Yesterday" counts as yes, "yes" and "Ye" do not. The
    // same name lands in slot [7] for code 10 and in [15] for code 3.
    for (const auto &c : cases) {
        tmParam p = readAs(10, settingsPacket("Fusion/Natural", el("IsPano360", c.value)));
        EXPECT_EQ(c.expected, p[7]) << c.value;
        p = readAs(3, settingsPacket("Deriduri Zererariv", el("IsPano360", c.value)));
        EXPECT_EQ(c.expected, p[15]) << c.value;
    }
}

TEST(XmpReader, ListsOfEightAndCommonLookups) {
    // The three lists go to [21], [31] and [41] onward. The temperature list has seven numbers, so
    // it is refused as a whole and its slots stay 0 instead of being partly filled. A blank after
    // a comma is accepted.
    std::string body = el("SaturationIndividualColors", "1,2,3,4,5,6,7,8") +
                       el("TemperatureIndividualColors", "1,2,3,4,5,6,7") +
                       el("BrightnessIndividualColors", "-1.5, 2,3,4,5,6,7,8.25") + el("BlendingOpacity", "35") +
                       el("BlendWithEV", "-2");
    for (const char *method : {"Zivevur Ezudiver", "Fusion/Interior", "Average", "Fusion/2 images"}) {
        // The code is asked for first and then used as the mode, so the loop also shows that these
        // lookups work alike for four different methods.
        int code = readPacket(-1, settingsPacket(method, body), nullptr);
        tmParam p = readAs(code, settingsPacket(method, body));
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(static_cast<float>(i + 1), p[21 + i]) << method;
            EXPECT_EQ(0.0f, p[31 + i]) << method;
        }
        EXPECT_EQ(-1.5f, p[41]);
        EXPECT_EQ(8.25f, p[48]);
        EXPECT_EQ(35.0f, p[51]);
        EXPECT_EQ(-2.0f, p[52]);
    }
}

TEST(XmpReader, FirstOccurrenceOnlyAndTerminatedNames) {
    // The first Strength is unreadable: the default stays, the second is ignored.
    tmParam p = readAs(4, settingsPacket("Doze Dozozara", el("Strength", "abc") + el("Strength", "20")));
    EXPECT_EQ(50.0f, p[0]);
    // A value whose first byte is not part of a number is retried one byte later.
    p = readAs(4, settingsPacket("Doze Dozozara", el("Strength", "\"20")));
    EXPECT_EQ(20.0f, p[0]);

    // bmtm:Saturation does not match inside bmtm:SaturationShadows.
    p = readAs(1, settingsPacket("Zivevur Ezudiver", el("SaturationShadows", "5")));
    EXPECT_EQ(0.0f, p[2]);
    EXPECT_EQ(5.0f, p[14]);
    // Fusion Natural: ShadowsContrast comes first, Shadows is its older name.
    p = readAs(10, settingsPacket("Fusion/Natural", el("Shadows", "4") + el("ShadowsContrast", "9")));
    EXPECT_EQ(9.0f, p[2]);
    p = readAs(10, settingsPacket("Fusion/Natural", el("Shadows", "4")));
    EXPECT_EQ(4.0f, p[2]);
    // Fusion Interior reads Highlights, not DepthHighlights, into [1].
    p = readAs(15, settingsPacket("Fusion/Interior", el("DepthHighlights", "6")));
    EXPECT_EQ(6.0f, p[0]);
    EXPECT_EQ(0.0f, p[1]);
    EXPECT_EQ(2.0f, p[8]);
    EXPECT_EQ(1.0f, p[9]);
}

TEST(XmpReader, AttributeFormReadsLikeElementForm) {
    // Settings before bmtm:Method on the same element are not seen.
    std::string attr = attributePacket("Doze Dozozara",
                                       "bmtm:Strength='12' bmtm:Lighting=\"3\" bmtm:Boost='-4'"
                                       " bmtm:WhiteClip='6.929' bmtm:IsPano360='Yes'"
                                       " bmtm:SaturationIndividualColors='1,1,1,1,1,1,1,2'");
    std::string elem = settingsPacket("Doze Dozozara", el("Strength", "12") + el("Lighting", "3") + el("Boost", "-4") +
                                                               el("WhiteClip", "6.929") + el("IsPano360", "Yes") +
                                                               el("SaturationIndividualColors", "1,1,1,1,1,1,1,2"));
    tmParam a = readAs(4, attr), e = readAs(4, elem);
    // All slots are compared, so the converted clip, the yes/no value, the list and the untouched
    // defaults must agree between the two forms.
    for (int i = 0; i < TMPARAM_COUNT; ++i) EXPECT_EQ(e[i], a[i]) << i;
    EXPECT_EQ(12.0f, a[0]);
    EXPECT_EQ(1.0f, a[15]);

    std::string s = attributePacket("Doze Dozozara", "bmtm:Lighting='3'");
    // The search starts at bmtm:Method. Strength placed before it is missed and [0] shows the
    // default 50, while Lighting behind it is read.
    s.replace(s.find("bmtm:Method="), 0, "bmtm:Strength='12' ");
    a = readAs(4, s);
    EXPECT_EQ(50.0f, a[0]);
    EXPECT_EQ(3.0f, a[1]);
}

TEST(XmpReader, LensQuery) {
    const std::string auxDecl = std::string("xmlns:aux='") + XMP_AUX_NS + "'";
    auto attrPacket = [&](const std::string &value) {
        // LensInfo here, and LensID in the element form, come before Lens, so a search that
        // accepted the start of a name would copy the wrong value.
        return "<x:xmpmeta>\n<rdf:Description " + auxDecl + "\n aux:LensInfo=\"1/1 2/1 0/0 0/0\" aux:Lens=\"" + value +
               "\"/>\n</x:xmpmeta>\n";
    };
    auto elemPacket = [&](const std::string &value) {
        return "<x:xmpmeta>\n<rdf:Description " + auxDecl + ">\n<aux:LensID>7</aux:LensID>\n<aux:Lens>" + value +
               "</aux:Lens>\n</rdf:Description>\n</x:xmpmeta>\n";
    };
    for (std::size_t len : {1u, 22u, 63u, 64u, 70u}) {
        std::string value(len, 'L');
        // Without the E, the one-letter value would be "L" and text.find would hit the L of
        // LensInfo, giving a wrong expected position.
        value[0] = 'E';
        for (int form = 0; form < 2; ++form) {
            std::string text = form ? elemPacket(value) : attrPacket(value);
            // 80 bytes leave room for the 70-character case, so a copy beyond the limit shows up
            // in the check and does not overrun the test's own buffer.
            char lens[80];
            std::memset(lens, 0, sizeof lens);
            int r = readPacket(100, text, nullptr, lens);
            // Up to 63 characters fit along with a zero in 64 bytes. Longer names are dropped
            // whole, not cut, and the result for a copied name is the position just behind it.
            if (len <= 63) {
                EXPECT_EQ(value, std::string(lens)) << len << " form " << form;
                EXPECT_EQ(static_cast<int>(text.find(value) + len), r);
            } else {
                EXPECT_EQ('\0', lens[0]) << len << " form " << form;
            }
        }
    }
    char lens[64] = {};
    EXPECT_EQ(0, readPacket(100, attrPacket(""), nullptr, lens));
    EXPECT_EQ(0, readPacket(100, elemPacket(""), nullptr, lens));
    EXPECT_EQ('\0', lens[0]);
    // Without the aux declaration nothing is copied.
    std::string noDecl = elemPacket("EF24");
    noDecl.replace(noDecl.find("xmlns:aux"), 9, "xmlns:oux");
    EXPECT_EQ(0, readPacket(100, noDecl, nullptr, lens));
    EXPECT_EQ('\0', lens[0]);
    // A single-quoted attribute closes with its own quote.
    std::string single = "<rdf:Description " + auxDecl + " aux:Lens='EF24' aux:X=\"1\"/>";
    // Were a double quote taken as the end, the copied name would run on through the start of the
    // next attribute.
    readPacket(100, single, nullptr, lens);
    EXPECT_STREQ("EF24", lens);
}

TEST(XmpReader, DefaultTablesAndFlashDefaults) {
    const struct {
        int code;
        std::vector<std::pair<int, float>> set;
    } cases[] = {
            {1, {{1, 70}, {3, 0.25f}, {5, 1}, {7, 2}, {16, 1}}},
            {3, {{0, 50}, {2, 20}, {3, 0.6f}, {4, 0.25f}}},
            {4, {{0, 50}, {3, 0.60359085f}}},
            {10, {{8, 2}}},
            {11, {{2, 70}}},
            {12, {{8, 2}, {9, 1}}},
            {15, {{8, 2}, {9, 1}}},
            {0, {}},
            {2, {}},
            {5, {}},
            {13, {}},
            {14, {}},
            {-1, {}},
            {99, {}},
    };
    for (const auto &c : cases) {
        // Starting from 5 shows that def_param clears the whole record before setting the listed
        // slots. Unknown codes such as -1 and 99 also return 0 and leave plain zeros.
        tmParam p = filledRecord(5.0f);
        EXPECT_EQ(0, def_param(c.code, &p));
        tmParam expected = filledRecord(0.0f);
        for (auto &kv : c.set) expected[kv.first] = kv.second;
        for (int i = 0; i < TMPARAM_COUNT; ++i) EXPECT_EQ(expected[i], p[i]) << c.code << " [" << i << "]";
    }
    tmParam p = filledRecord(5.0f);
    // Unlike def_param this touches just [53] and [54]; the neighbours [52] and [55] must keep
    // their 5. With flag 0 the two slots are cleared.
    EXPECT_EQ(0, flash_def_param(&p, 1));
    EXPECT_EQ(50.0f, p[53]);
    EXPECT_EQ(0.25f, p[54]);
    EXPECT_EQ(5.0f, p[52]);
    EXPECT_EQ(5.0f, p[55]);
    flash_def_param(&p, 0);
    EXPECT_EQ(0.0f, p[53]);
    EXPECT_EQ(0.0f, p[54]);
}

TEST(XmpReader, SearchForTagResults) {
    // The block begins at the method name without its opening bracket, matching a search that
    // starts at bmtm:Method.
    const std::string block = "bmtm:Method>Doze Dozozara</bmtm:Method>\n<bmtm:Strength>12</bmtm:Strength>\n";
    const int len = static_cast<int>(block.size());
    int found[TMPARAM_COUNT] = {};
    tmParam p = filledRecord(0.0f);
    EXPECT_EQ(static_cast<int>(block.find("bmtm:Strength>")),
              searchForTag(0, "bmtm:Strength", XMP_KIND_NUMBER, block.c_str(), XMP_FORM_ELEMENT, len, found, &p));
    EXPECT_EQ(12.0f, p[0]);
    // The flag is what tells a hit from a miss, because an absent name also returns a positive
    // number. It also stops a second lookup from overwriting the slot.
    EXPECT_EQ(1, found[0]);
    // Already flagged: skipped.
    EXPECT_EQ(0, searchForTag(0, "bmtm:Strength", XMP_KIND_NUMBER, block.c_str(), XMP_FORM_ELEMENT, len, found, &p));
    // Absent: the number of positions tried.
    const std::string pattern = "bmtm:Boost>";
    EXPECT_EQ(len - static_cast<int>(pattern.size()) + 1,
              searchForTag(2, "bmtm:Boost", XMP_KIND_NUMBER, block.c_str(), XMP_FORM_ELEMENT, len, found, &p));
    EXPECT_EQ(0, found[2]);
    // Block not longer than the name plus one byte.
    EXPECT_EQ(0, searchForTag(3, "bmtm:Strength", XMP_KIND_NUMBER, block.c_str(), XMP_FORM_ELEMENT, 14, found, &p));
    // A list that would run past the record is refused.
    EXPECT_EQ(0, searchForTag(55, "bmtm:Strength", XMP_KIND_LIST8, block.c_str(), XMP_FORM_ELEMENT, len, found, &p));
}

TEST(XmpReader, ReadXmpAndExtractXmpFiles) {
    vztest::ScratchDir dir;
    const std::string body = el("Strength", "21") + el("Radius", "40");
    const std::string text = settingsPacket("Fusion/Intensive", body);
    const std::string path = putFile(dir, "a.xmp", text);
    tmParam p;
    EXPECT_EQ(11, read_xmp(path.c_str(), -1, &p));
    EXPECT_EQ(static_cast<int>(text.find("bmtm:Method")), read_xmp(path.c_str(), 11, &p));
    EXPECT_EQ(21.0f, p[0]);
    EXPECT_EQ(40.0f, p[2]);
    EXPECT_EQ(-5, read_xmp(path.c_str(), 1, &p));
    EXPECT_EQ(-1, read_xmp((dir.path() + "/missing.xmp").c_str(), -1, &p));
    // A folder cannot be read as a packet and gives -1 like a missing file, whereas an empty file
    // gives 0.
    EXPECT_EQ(-1, read_xmp(dir.path().c_str(), -1, &p));
    EXPECT_EQ(0, read_xmp(putFile(dir, "empty.xmp", "").c_str(), 11, &p));

    // extract_xmp: a packet inside a larger file.
    const std::string head(100, 'h');
    const std::string holder = putFile(dir, "holder.bin", head + text + std::string(50, 't'));
    // The buffer needs one byte more than the requested length, for the terminating zero that the
    // reader insists on.
    std::vector<char> buf(text.size() + 1, 0);
    EXPECT_EQ(11, extract_xmp(holder.c_str(), static_cast<int>(text.size()), 100, buf.data()));
    EXPECT_EQ(text, std::string(buf.data()));
    std::vector<char> big(text.size() + 200, 0);
    // The request is for text.size() + 199 bytes, but the file has only text.size() + 150. A short
    // read gives 0 and leaves an empty string, not the first bytes of the file.
    EXPECT_EQ(0, extract_xmp(holder.c_str(), static_cast<int>(big.size()) - 1, 0, big.data()));
    EXPECT_EQ('\0', big[0]);
    EXPECT_EQ(-1, extract_xmp((dir.path() + "/missing").c_str(), 10, 0, buf.data()));
    EXPECT_EQ(-1, extract_xmp(putFile(dir, "e", "").c_str(), 10, 0, buf.data()));
}
