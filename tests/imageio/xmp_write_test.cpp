// Writer of settings packets: exact packet text, formats, lens block, preset
// files, block insertion and block counting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "imageio/imageio.h"
#include "imageio/imageio_library.h"
#include "imageio/xmp.h"
#include "scratch_dir.h"
#include "xmp_fixture.h"

using vztest::filledRecord;
using vztest::readPacket;

namespace {

// Writes a packet through the two calls the writers make.
std::string embed(int n, int code, const tmParam &p, int lensLen = 0, const char *lens = nullptr) {
    // Number 0 with a null buffer only asks for the length. It can size the real call because the
    // record number is printed with two digits, so the length does not depend on n.
    int len = embed_xmp(0, code, &p, lensLen, lens, nullptr);
    EXPECT_GT(len, 0);
    // One byte more than the length, zeroed, so the check below can tell that nothing but a
    // terminator stands behind the text.
    std::vector<char> buf(static_cast<std::size_t>(len) + 1, 0);
    EXPECT_EQ(len, embed_xmp(n, code, &p, lensLen, lens, buf.data()));
    EXPECT_EQ('\0', buf[static_cast<std::size_t>(len)]);
    return std::string(buf.data(), static_cast<std::size_t>(len));
}

// Element text is compared together with both tags and the newline, so padding spaces inside a
// value count in every match.
std::string line(const std::string &name, const std::string &value) {
    return "<" + name + ">" + value + "</" + name + ">\n";
}

// Start and end together are the 128 bytes the size test expects: 104 before the blocks and 24
// after them.
const std::string kWrapStart =
        std::string("<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n<rdf:RDF xmlns:rdf='") + XMP_RDF_NS + "'>\n\n";
const std::string kWrapEnd = "</rdf:RDF>\n</x:xmpmeta>\n";
const std::string kZeroList = "0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0";

// The record number is the tail of the namespace URI, which is what tells several settings blocks
// in one packet apart. It is passed as text with its leading zero, such as "01".
std::string settingsHead(const char *record) {
    return std::string("<rdf:Description rdf:about=''\nxmlns:bmtm='") + XMP_SETTINGS_NS_BASE + "zudizozide_settings" +
           record + "'>\n<bmtm:Version>6.0</bmtm:Version>\n";
}

// These lines close every settings block, even one whose code has no method name. Their order
// matters, since whole packets are compared as text.
std::string commonZeroLines() {
    return line("bmtm:SaturationIndividualColors", kZeroList) + line("bmtm:TemperatureIndividualColors", kZeroList) +
           line("bmtm:BrightnessIndividualColors", kZeroList) + line("bmtm:BlendingOpacity", "0.0") +
           line("bmtm:BlendWithEV", "0.0");
}

// Binary mode keeps the newlines as written, so a file can be compared byte for byte with a
// packet. A file that cannot be opened gives an empty string.
std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace

// Pins the full text of one packet, so a change in line order, spacing or number format shows
// here. The size query must agree with the text that is then written.
TEST(XmpWriter, IntensiveWithZeroSettingsIsExact) {
    const tmParam zero = filledRecord(0.0f);
    const std::string expected =
            kWrapStart + settingsHead("01") + line("bmtm:Method", "Fusion/Intensive") + line("bmtm:Strength", "0.0") +
            line("bmtm:Radius", "0.0") + line("bmtm:Saturation", "0.0") + line("bmtm:ColorTemperature", "0.0") +
            line("bmtm:Brightness", "0.0") + commonZeroLines() + "</rdf:Description>\n\n" + kWrapEnd;
    EXPECT_EQ(static_cast<int>(expected.size()), embed_xmp(0, 11, &zero, 0, nullptr, nullptr));
    EXPECT_EQ(expected, embed(1, 11, zero));
}

// Codes 0 and -3 select no settings block, which leaves the bare wrapper. A lens block is added
// only when a lens text is given: it takes 119 bytes of frame plus the text, so "EF24" brings 128
// to 251.
TEST(XmpWriter, WrapperAndLensBlockSizes) {
    const tmParam zero = filledRecord(0.0f);
    EXPECT_EQ(128, embed_xmp(0, 0, &zero, 0, nullptr, nullptr));
    EXPECT_EQ(kWrapStart + kWrapEnd, embed(1, 0, zero));
    EXPECT_EQ(128, embed_xmp(0, -3, &zero, 0, nullptr, nullptr));

    const std::string withLens = embed(1, 0, zero, 4, "EF24");
    EXPECT_EQ(251u, withLens.size());
    EXPECT_EQ(kWrapStart + "<rdf:Description rdf:about=''\nxmlns:aux='" + XMP_AUX_NS +
                      "'>\n<aux:Lens>EF24</aux:Lens>\n</rdf:Description>\n\n" + kWrapEnd,
              withLens);
    // The lens query finds it again.
    char lens[64] = {};
    readPacket(100, withLens, nullptr, lens);
    EXPECT_STREQ("EF24", lens);

    // An empty lens text gives an empty element; only lensLen bytes are used.
    EXPECT_NE(std::string::npos, embed(1, 0, zero, 1, "").find("<aux:Lens></aux:Lens>\n"));
    EXPECT_NE(std::string::npos, embed(1, 0, zero, 4, "EF24mm f/1.4").find("<aux:Lens>EF24</aux:Lens>\n"));
    // Characters with a meaning in XML are written as entities.
    EXPECT_NE(std::string::npos, embed(1, 0, zero, 20, "A<B>&C").find("<aux:Lens>A&lt;B&gt;&amp;C</aux:Lens>\n"));
}

// Adding 200 to a method code drops the wrapper, so 211 is method 11 as bare blocks, ready to go
// into an existing packet. The lens block comes before the settings block, and number 5 is printed
// as "05".
TEST(XmpWriter, BareBlocksWithRecordNumberAndLens) {
    const tmParam zero = filledRecord(0.0f);
    const std::string out = embed(5, 211, zero, 4, "EF24");
    const std::string expected = std::string("<rdf:Description rdf:about=''\nxmlns:aux='") + XMP_AUX_NS +
                                 "'>\n<aux:Lens>EF24</aux:Lens>\n</rdf:Description>\n\n" + settingsHead("05") +
                                 line("bmtm:Method", "Fusion/Intensive") + line("bmtm:Strength", "0.0") +
                                 line("bmtm:Radius", "0.0") + line("bmtm:Saturation", "0.0") +
                                 line("bmtm:ColorTemperature", "0.0") + line("bmtm:Brightness", "0.0") +
                                 commonZeroLines() + "</rdf:Description>\n\n";
    EXPECT_EQ(expected, out);
}

TEST(XmpWriter, RecordNumbersStopAt99) {
    const tmParam zero = filledRecord(0.0f);
    std::vector<char> buf(4096, 0);
    // The buffer is far larger than the packet, so the search below always meets a terminator. The
    // lengths for 0 and 99 must match, or sizing with 0 would be wrong.
    EXPECT_EQ(embed_xmp(0, 10, &zero, 0, nullptr, nullptr), embed_xmp(99, 10, &zero, 0, nullptr, buf.data()));
    EXPECT_NE(nullptr, std::strstr(buf.data(), "zudizozide_settings99'"));
    // Clears the packet just written, so the last check proves that the refused calls left the
    // buffer alone.
    std::fill(buf.begin(), buf.end(), 0);
    EXPECT_EQ(-1, embed_xmp(100, 10, &zero, 0, nullptr, buf.data()));
    EXPECT_EQ(-1, embed_xmp(-1, 10, &zero, 0, nullptr, buf.data()));
    // A null buffer is accepted only with number 0; with a real record number it is an error.
    EXPECT_EQ(-1, embed_xmp(1, 10, &zero, 0, nullptr, nullptr));
    EXPECT_EQ('\0', buf[0]);
}

// Entry 16 picks the mode: 0 writes a word chosen by entry 5, while 1 writes entry 17 as a number
// with one decimal and leaves entry 5 out.
TEST(XmpWriter, ZivevurEzudiverSmoothingLines) {
    tmParam p = filledRecord(0.0f);
    p[16] = 0;
    p[5] = 2;
    std::string out = embed(1, 1, p);
    EXPECT_NE(std::string::npos, out.find(line("bmtm:SmoothingMode", "Light") + line("bmtm:Smoothing", "Medium  ")));
    p[16] = 1;
    p[17] = 12.5f;
    out = embed(1, 1, p);
    EXPECT_NE(std::string::npos, out.find(line("bmtm:SmoothingMode", "Slider") + line("bmtm:Smoothing", "12.5")));

    // The words run from strongest to weakest, indexed by entry 5. All but "Very High" fill eight
    // characters, and the trailing spaces are part of the stored value.
    const char *words[] = {"Very High", "High    ", "Medium  ", "Low     ", "Very Low"};
    p[16] = 0;
    // Adding 0.7 tells truncation from rounding: 3.7 must still give "Low", where rounding would
    // give "Very Low".
    for (int level = 0; level < 5; ++level) {
        p[5] = static_cast<float>(level) + 0.7f;  // the integer part counts
        EXPECT_NE(std::string::npos, embed(1, 1, p).find(line("bmtm:Smoothing", words[level]))) << level;
    }
    // Outside the domain: levels clamp to the scale, other modes write Light.
    p[5] = 9;
    EXPECT_NE(std::string::npos, embed(1, 1, p).find(line("bmtm:Smoothing", "Very Low")));
    p[16] = 3;
    p[5] = -2;
    out = embed(1, 1, p);
    EXPECT_NE(std::string::npos, out.find(line("bmtm:SmoothingMode", "Light") + line("bmtm:Smoothing", "Very High")));
}

TEST(XmpWriter, NumberFormats) {
    tmParam p = filledRecord(0.0f);
    // 1.25 is exact in binary, so it is a true tie and goes to the even digit, "1.2". The float
    // nearest 1.35 lies slightly above it and gives "1.4".
    const struct {
        float value;
        const char *text;
    } cases[] = {{1.25f, "1.2"}, {1.35f, "1.4"}, {-2.5f, "-2.5"}, {100.0f, "100.0"}, {0.04f, "0.0"}};
    for (const auto &c : cases) {
        p[0] = c.value;
        EXPECT_NE(std::string::npos, embed(1, 11, p).find(line("bmtm:Strength", c.text))) << c.text;
    }
    p = filledRecord(0.0f);
    // Method 2 prints its clips directly with six decimals and keeps the sign, unlike methods 3
    // and 4, which send them through a curve.
    p[3] = 0.123456789f;
    p[4] = -1.5f;
    std::string out = embed(1, 2, p);
    EXPECT_NE(std::string::npos, out.find(line("bmtm:WhiteClip", "0.123457")));
    EXPECT_NE(std::string::npos, out.find(line("bmtm:BlackClip", "-1.500000")));
    // The eight values run from -3.25 to 3.75, all exact ties at one decimal, so each goes to the
    // even digit: -3.25 becomes -3.2 and 0.75 becomes 0.8.
    for (int i = 0; i < 8; ++i) p[31 + i] = static_cast<float>(i) - 3.25f;
    p[51] = 60;
    p[52] = -1.06f;
    out = embed(1, 14, p);
    EXPECT_NE(std::string::npos,
              out.find(line("bmtm:TemperatureIndividualColors", "-3.2,-2.2,-1.2,-0.2,0.8,1.8,2.8,3.8")));
    EXPECT_NE(std::string::npos, out.find(line("bmtm:BlendingOpacity", "60.0") + line("bmtm:BlendWithEV", "-1.1")));
}

// For methods 3 and 4 the text holds a curve value, not the setting: 3.25 is stored as 6.929 and
// the reader turns it back. Three printed decimals make that inexact, hence the tolerance. A
// negative clip does not survive, as -1 is stored as 0.000 and reads back as 0.
TEST(XmpWriter, ClipCurveOfOptimizerAndBalancer) {
    tmParam p = filledRecord(0.0f);
    p[3] = 3.25f;
    p[4] = -1.0f;  // no negative clips: written as none
    for (int code : {3, 4}) {
        std::string out = embed(1, code, p);
        EXPECT_NE(std::string::npos, out.find(line("bmtm:WhiteClip", "6.929"))) << code;
        EXPECT_NE(std::string::npos, out.find(line("bmtm:BlackClip", "0.000"))) << code;
        tmParam back;
        EXPECT_GT(readPacket(code, out, &back), 0);
        EXPECT_NEAR(3.25f, back[3], 1e-3);
        EXPECT_EQ(0.0f, back[4]);
    }
}

// Such a code still gets the settings block with its version and common lines, but no method line
// and no settings of its own. Code 200 belongs here too: it keeps the wrapper, unlike 211.
TEST(XmpWriter, CodesWithoutNameWriteNoMethodLine) {
    const tmParam zero = filledRecord(0.0f);
    for (int code : {5, 6, 7, 8, 9, 12, 16, 200}) {
        const std::string out = embed(1, code, zero);
        EXPECT_EQ(kWrapStart + settingsHead("01") + commonZeroLines() + "</rdf:Description>\n\n" + kWrapEnd, out)
                << code;
        EXPECT_EQ(-5, readPacket(-1, out, nullptr)) << code;
    }
}

TEST(XmpWriter, WriteXmpFiles) {
    tmParam p = filledRecord(0.0f);
    p[1] = 3;
    const std::string path = vztest::testScratchPath("preset.xmp");
    EXPECT_EQ(1, write_xmp(path.c_str(), 15, &p));
    // The preset file is the packet with record number 1 and no lens block, without any additions.
    EXPECT_EQ(embed(1, 15, p), slurp(path));
    // Code 12 has no method name but is accepted. Writing to the same path replaces the earlier
    // preset, so its method line must be gone.
    EXPECT_EQ(1, write_xmp(path.c_str(), 12, &p));
    EXPECT_EQ(std::string::npos, slurp(path).find("bmtm:Method"));
    std::filesystem::remove(path);

    // Codes outside 1 to 15 are refused before a file is created. The removal above is what makes
    // the existence check meaningful.
    for (int code : {0, 16, -1, 211}) {
        EXPECT_EQ(-2, write_xmp(path.c_str(), code, &p)) << code;
        EXPECT_FALSE(std::filesystem::exists(path)) << code;
    }
    // A valid code with a path that cannot be opened gives -1, distinct from the -2 for a bad
    // code.
    EXPECT_EQ(-1, write_xmp((vztest::testScratchPath("no_such_dir") + "/x.xmp").c_str(), 1, &p));
}

TEST(XmpWriter, InsertXmpAddsNumberedBlock) {
    tmParam first = filledRecord(0.0f), second = filledRecord(0.0f);
    first[0] = 7;
    second[0] = 8;
    const std::string packet = embed(1, 10, first);
    // As with the packet writer, number 0 and no buffer ask for the size, here that of the bare
    // block for 200 + 11.
    const int blockLen = insert_xmp(0, 11, &second, 0, 0, nullptr);
    EXPECT_EQ(embed_xmp(0, 211, &second, 0, nullptr, nullptr), blockLen);

    // The caller must provide room for the packet, the new block and a terminator, because the
    // tail is shifted within the same buffer.
    std::vector<char> buf(packet.size() + static_cast<std::size_t>(blockLen) + 1, 0);
    std::memcpy(buf.data(), packet.data(), packet.size());
    EXPECT_EQ(blockLen, insert_xmp(2, 11, &second, static_cast<int>(packet.size()), blockLen, buf.data()));
    const std::string merged(buf.data());
    EXPECT_EQ(packet.size() + static_cast<std::size_t>(blockLen), merged.size());
    // The new block stands right after the rdf:RDF tag and its blank line.
    EXPECT_EQ(kWrapStart + embed(2, 211, second) + packet.substr(kWrapStart.size()), merged);
    EXPECT_EQ(2, bmsettings_occurences_in_xmp(static_cast<int>(merged.size()) + 1, merged.c_str()));
    tmParam back;
    // The method query answers with the first block in the packet, so the inserted 11 now hides
    // the older 10. The values confirm it: entry 0 is 8, not 7.
    EXPECT_EQ(11, readPacket(-1, merged, nullptr));
    EXPECT_GT(readPacket(11, merged, &back), 0);
    EXPECT_EQ(8.0f, back[0]);
}

TEST(XmpWriter, InsertXmpErrorsLeaveThePacket) {
    const tmParam zero = filledRecord(0.0f);
    const int blockLen = insert_xmp(0, 1, &zero, 0, 0, nullptr);
    std::vector<char> buf(4096, 'x');
    // With no tag to insert after, the result is the packet length negated, so callers must treat
    // every negative value as failure, not just a few codes.
    EXPECT_EQ(-34, insert_xmp(1, 1, &zero, 34, blockLen, buf.data()));
    EXPECT_EQ(-130, insert_xmp(1, 1, &zero, 130, blockLen, buf.data()));
    EXPECT_EQ(-200, insert_xmp(1, 1, &zero, 200, blockLen, buf.data()));
    EXPECT_EQ(-2, insert_xmp(0, 16, &zero, 0, 0, nullptr));

    // Fewer than three bytes after the insertion point.
    std::string tight = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">" + std::string(40, ' ') + "<rdf:RDF xmlns:rdf=\"" +
                        XMP_RDF_NS + "\">\n\nab";
    // The text ends in "ab", two bytes after the blank line. The insertion point is found, so the
    // result is -1 and not the negated length of 145.
    std::vector<char> t(tight.begin(), tight.end());
    t.resize(tight.size() + static_cast<std::size_t>(blockLen), 0);
    EXPECT_EQ(-1, insert_xmp(1, 1, &zero, static_cast<int>(tight.size()), blockLen, t.data()));
    EXPECT_EQ(tight, std::string(t.data(), tight.size()));

    // A block length that is not the block's: nothing written.
    const std::string packet = embed(1, 4, zero);
    // The zeros added behind the packet end the string compares below, so a tail shifted before
    // the refusal would show up as a difference.
    std::vector<char> p(packet.begin(), packet.end());
    p.resize(packet.size() + static_cast<std::size_t>(blockLen) + 10, 0);
    EXPECT_EQ(-2, insert_xmp(1, 1, &zero, static_cast<int>(packet.size()), blockLen - 10, p.data()));
    EXPECT_EQ(packet, std::string(p.data()));
    // Here the length is right but number 100 cannot be printed in two digits, which also gives
    // -2.
    EXPECT_EQ(-2, insert_xmp(100, 1, &zero, static_cast<int>(packet.size()), blockLen, p.data()));
    EXPECT_EQ(packet, std::string(p.data()));
}

TEST(XmpWriter, CountsSettingsDeclarations) {
    const std::string one = embed(1, 3, filledRecord(0.0f));
    EXPECT_EQ(1, bmsettings_occurences_in_xmp(static_cast<int>(one.size()) + 1, one.c_str()));
    // The length must include the terminator; one byte less gives -3 instead of a count.
    EXPECT_EQ(-3, bmsettings_occurences_in_xmp(static_cast<int>(one.size()), one.c_str()));
    std::string two = one + one;
    const std::string single = vztest::bmtmDeclaration('\'');
    // Rewrites only the second copy's declaration, with double quotes and number 07, to show that
    // the count depends on neither the quote style nor the number. If the declaration were not
    // found, replace would throw.
    two.replace(two.rfind(single), single.size(), vztest::bmtmDeclaration('"', "07"));
    EXPECT_EQ(2, bmsettings_occurences_in_xmp(static_cast<int>(two.size()) + 1, two.c_str()));
    const std::string none = embed(1, 0, filledRecord(0.0f));
    EXPECT_EQ(0, bmsettings_occurences_in_xmp(static_cast<int>(none.size()) + 1, none.c_str()));
}
