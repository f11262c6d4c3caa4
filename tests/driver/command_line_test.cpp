// The executable's answers on its command line: exit statuses, which stream
// each message goes to, and the exact texts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "preset_fixture.h"
#include "result_checks.h"
#include "run_program.h"
#include "test_support.h"

namespace {

std::string exe() {
    return vztest::mainProgram();
}

using vztest::ProgramResult;
using vztest::runProgram;

// Exit codes as the parent sees them (status modulo 256).
constexpr int kBadOption = 156;     // -100
constexpr int kEvRange = 155;       // -101
constexpr int kNothingToDo = 154;   // -102
// Strip mode, chosen with -mh, has two conditions of its own: -if must not name a type other than
// TIFF, and the HDR method -3 must be requested. Each has its own status.
constexpr int kStripNotTiff = 151;  // -105
constexpr int kStripNotHdr = 150;   // -106

const std::string kNoSources =
        "Please provide at least one image file as input.  The input image(s) are supplied at the end "
        "of the command line and are not preceded by an option.\n";
// This one is expected on standard output with standard error empty, unlike kNoSources and
// kRbMessage, which go to standard error.
const std::string kEvMessage = "EV value after -e option must be between 0.0 and 10.0\n";
const std::string kRbMessage =
        "Valid options for the -rb argument are 'fixed' (load the image without any brightness "
        "adjustments) and 'auto' (automatically adjust the brightness of the image when loading).\n";
// Starts with a space because it follows the rejected source name directly, as in "Extension not
// supported for 1500 - Supported extensions are ...". The rows that use it end with status 153.
const std::string kExtensionsList =
        " - Supported extensions are .jpg, .tif, .hdr, .exr, .crw, .cr2, .cr3, .nef, .raf, .orf, .pef, .srf, "
        ".sr2, .arw, .raw, .mrw, .dcr, .kdc, .mos, .x3f, .srw, rwl, fff, 3fr, and .dng\n";
const std::string kBrightSource = "Extension not supported for bright" + kExtensionsList;
// Only a warning: the run goes on, and the argument after -xn is then scanned as if -xn had not
// been there.
const std::string kXnWarning = "Ignoring -xn option: no previous -x option supplied.\n";
// Runs that pass every option check go on to read their sources, which these
// tests do not create: the run then ends on the first missing one.
const std::string kStagesPending = "Could not open ";
constexpr int kSourcesReached = 144;  // -112
// Standard output not compared (diagnostics whose wording is free).
const std::string kAnyOutput = "<any>";

// Builds the part of the usage text that is compared character for character. The program name is
// a parameter because the text repeats the name the program was started under. The closing line is
// left out here, and the caller checks only its shape.
std::string usageText(const std::string &program) {
    const char *lines[] = {
            "Most used arguments:",
            "",
            "-a2         Align the source images with the \"Hand-held (standard)\" preset",
            "-a3         Same as -a2 but without including perspective correctionn",
            "-a2n (or -a3n) Align images but do not crop the aligned results",
            "-no0        Reduce noise in underexposed photos",
            "-no1        Reduce noise in normal and underexposed photos",
            "-no2        Reduce noise all photos",
            "",
            "-x <preset> Process the image with the HDR tone mapping or fusion settings specified in "
            "<preset>. <preset> can either be the name of a built-in Zudizozide preset file (e.g. -x "
            "Natural), or the path to an XMP file containing a custom Zudizozide preset (e.g. 'My "
            "custom preset.xmp').  If the -x option isn't specified, the Detailed built-in preset is "
            "used.",
            "",
            "-d          Destination path for the resulting image, including the last / character.  "
            "E.g. -d /home/user/images/",
            "-n          Naming options for the resulting images. Options are:",
            "    -n 0 for resulting name starting with name of first image in the set (default)",
            "    -n 1 for name starting with set number",
            "    -n 2 for shortened version starting with set number",
            "    -n 3 for name ending with set number",
            "    -n 4 for shortened version starting with set number, and method name if more than "
            "one method used",
            "-o <output> Save the resulting image as <output> if the -n option is not specified. "
            "<output> must be provided without a file extension",
            "-s <format> Save the resulting in a format different from the one of the source images. "
            "Options are: -s tif or -s jpg",
            "",
    };
    std::string t = "VizivivazeZE Command Line Inteface, version 8.0.2 (Build 2)\n\n";
    t += "Usage: " + program + " [arguments] source-images\n\n";
    // Each entry gets its own newline, so the empty strings in the table turn into blank lines.
    for (const char *l : lines) t += std::string(l) + "\n";
    return t;
}

// No arguments and a leading --help must give the same text on standard output with status 0. The
// row with "-u" shows that --help ends the reading of options, since -u alone would be refused
// with 156.
TEST(CommandLine, UsageWithoutArgumentsOrWithHelp) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, {"--help"}, {"--help", "a.jpg"}, {"--help", "-u"}}) {
        ProgramResult r = runProgram(exe(), args);
        EXPECT_EQ(0, r.exitStatus);
        EXPECT_EQ("", r.err);
        // Every line is fixed except the closing reference to the documentation.
        std::string expected = usageText(exe());
        // Must stop the test when the output is too short: the later substr call throws if its
        // start lies beyond the end of the string.
        ASSERT_GE(r.out.size(), expected.size());
        EXPECT_EQ(expected, r.out.substr(0, expected.size()));
        std::string closing = r.out.substr(expected.size());
        EXPECT_FALSE(closing.empty());
        // One newline, and that at the very end, means the remainder is a single complete line.
        EXPECT_EQ(1, std::count(closing.begin(), closing.end(), '\n'));
        EXPECT_EQ('\n', closing.back());
    }
}

TEST(CommandLine, UsageNamesTheProgramAsInvoked) {
    // The last argument replaces the name the program is started under, while the file that runs
    // is still exe().
    ProgramResult r = runProgram(exe(), {}, "", "my-vz");
    EXPECT_EQ(0, r.exitStatus);
    EXPECT_NE(std::string::npos, r.out.find("Usage: my-vz [arguments] source-images\n\n"));
}

// One run of the program and what it must answer. A row that leaves the flag out demands exactly
// the given standard error. With the flag set, err is only how that stream must begin, so an empty
// err then puts no condition on the beginning.
struct Case {
    const char *what;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    bool errIsPrefix = false;  // the run goes on past the checks: more may follow
};

// Starts the program afresh for each row, so no state passes from one row to the next. The checks
// are not fatal: a failing row is reported under its description and the others still run. The
// status is compared in each row, standard output unless the row holds kAnyOutput, and standard
// error either whole or by its beginning.
void runCases(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ProgramResult r = runProgram(exe(), c.args);
        EXPECT_EQ(c.status, r.exitStatus);
        if (c.out != kAnyOutput) {
            EXPECT_EQ(c.out, r.out);
        }
        if (c.errIsPrefix) {
            EXPECT_EQ(c.err, r.err.substr(0, c.err.size()));
            // The beginning alone would also match a run that stopped right after its warnings.
            // Finding the message about an unopened file shows that the run got past the option
            // checks to its sources.
            EXPECT_NE(std::string::npos, r.err.find(kStagesPending)) << r.err;
        } else {
            EXPECT_EQ(c.err, r.err);
        }
    }
}

// Options are read from left to right and the first one that ends the run decides the answer. So
// "-V -u" prints the version and returns 0, while "-u -V" is refused with 156. In the same way -z
// silences only what comes after it: "-z -u" prints nothing, "-u -z" still prints the message, and
// the status is 156 both times.
TEST(CommandLine, VersionAndUnknownOptions) {
    runCases({
            {"version on stderr", {"-V"}, 0, "", "VizivivazeZE version 8.0.2 (Build 2)\n"},
            {"options after -V are not read", {"-V", "-u"}, 0, "", "VizivivazeZE version 8.0.2 (Build 2)\n"},
            {"unknown option ends the run before -V", {"-u", "-V"}, kBadOption, "", "Unknown option \"-u\".\n"},
            {"quiet mode prints nothing", {"-z", "-u"}, kBadOption, "", ""},
            {"quiet mode only from where -z stands", {"-u", "-z"}, kBadOption, "", "Unknown option \"-u\".\n"},
            {"digit that starts no option", {"-7", "a.jpg"}, kBadOption, "", "Unknown option \"-7\".\n"},
            {"upper-case letter", {"-Y"}, kBadOption, "", "Unknown option \"-Y\".\n"},
            {"letter u to y", {"-v"}, kBadOption, "", "Unknown option \"-v\".\n"},
            {"double dash word", {"--foo"}, kBadOption, "", "Unknown option \"--foo\".\n"},
            {"lone dash, no NUL byte in its place", {"-", "a.jpg"}, kBadOption, "", "Unknown option \"-\".\n"},
            {"double dash in quiet mode", {"-z", "--version"}, kBadOption, "", ""},
    });
}

// An option whose value is missing at the end of the line is not an error in itself. The run
// carries on to the check for sources, finds none and returns 154, with its message even in quiet
// mode. An option that takes a value takes the next argument as it stands, so "-o a.jpg" leaves no
// source. An option that takes none leaves it alone: after an early -xn, "name" becomes the first
// source and is refused with 153 for its extension.
TEST(CommandLine, SourcesAndMethodsRequired) {
    runCases({
            {"no sources", {"-3"}, kNothingToDo, "", kNoSources},
            {"option at the end reads an empty value", {"-j"}, kNothingToDo, "", kNoSources},
            // A preset name, an -rb word or an -if type missing there is none given.
            {"preset name missing at the end", {"-x"}, kNothingToDo, "", kNoSources},
            {"preset name missing at the end, quiet", {"-z", "-x"}, kNothingToDo, "", kNoSources},
            {"-rb word missing at the end", {"-rb"}, kNothingToDo, "", kNoSources},
            {"-if type missing at the end", {"-if"}, kNothingToDo, "", kNoSources},
            {"value consumed whatever it looks like", {"-o", "a.jpg"}, kNothingToDo, "", kNoSources},
            // Without a method the sources are still read first (the run's
            // tests cover the message with real sources).
            {"sources without a method", {"a.jpg", "b.jpg"}, kSourcesReached, "", "Could not open a.jpg\n"},
            {"-xn before any method takes no value",
             {"-xn", "name", "a.jpg"},
             153,
             "",
             kXnWarning + "Extension not supported for name" + kExtensionsList},
            {"-xn leaves the next argument to be scanned",
             {"-xn", "-u"},
             kBadOption,
             "",
             kXnWarning + "Unknown option \"-u\".\n"},
            {"-lenslist allows a run without methods", {"-lenslist", "a.cr2"}, kSourcesReached, "", "", true},
            {"-32 reads as -3", {"-32", "a.jpg", "b.jpg"}, kSourcesReached, "", "", true},
    });
}

// Both ends of the range 0 to 10 are allowed. There are three different refusals: a value that is
// not a finite number gives 156 on standard error, a finite one outside the range gives 155 on
// standard output, and 1e60, which a float cannot hold, counts as out of range. The check for
// sources comes before the range check, so "-e 12" alone gives 154. With "-e 0" the whole of
// standard error is compared, which rules out any extra warning.
TEST(CommandLine, ExposureSpacingRange) {
    runCases({
            {"above 10", {"-e", "12", "a.jpg"}, kEvRange, kEvMessage, ""},
            {"negative", {"-e", "-1", "-3", "a.jpg"}, kEvRange, kEvMessage, ""},
            {"-ef", {"-ef", "10.5", "-3", "a.jpg"}, kEvRange, kEvMessage, ""},
            {"any -e... word", {"-exact", "11", "a.jpg"}, kEvRange, kEvMessage, ""},
            {"not a number", {"-e", "nan", "-3", "a.jpg"}, kBadOption, "", "Invalid number \"nan\" after option -e.\n"},
            {"infinite", {"-e", "inf", "-3", "a.jpg"}, kBadOption, "", "Invalid number \"inf\" after option -e.\n"},
            {"too large for a float", {"-e", "1e60", "-3", "a.jpg"}, kEvRange, kEvMessage, ""},
            {"missing sources are reported first", {"-e", "12"}, kNothingToDo, "", kNoSources},
            {"0 means no spacing", {"-e", "0", "a.jpg"}, kSourcesReached, "", "Could not open a.jpg\n"},
            {"10 is allowed", {"-e", "10", "-3", "a.jpg"}, kSourcesReached, "", "", true},
    });
}

// Only the exact words "fixed" and "auto" are taken. A wrong word normally ends the run with 156.
// After -z it does not: the word is left on the command line, becomes the first source, and
// "bright" is then refused with 153 because it has no supported extension. That message appears in
// spite of quiet mode.
TEST(CommandLine, RawBrightnessWord) {
    runCases({
            {"bad word", {"-rb", "bright", "a.jpg"}, kBadOption, "", kRbMessage},
            {"quiet mode reads the word as the first source", {"-z", "-rb", "bright"}, 153, "", kBrightSource},
            {"fixed", {"-rb", "fixed", "-3", "a.jpg"}, kSourcesReached, "", "", true},
            {"auto", {"-rb", "auto", "-3", "a.jpg"}, kSourcesReached, "", "", true},
            {"compared whole", {"-rb", "fixedx", "a.jpg"}, kBadOption, "", kRbMessage},
    });
}

TEST(CommandLine, ClampsAndWarnings) {
    // The message repeats the value as it was given and ends with a space before the newline. Both
    // count, since the text is compared exactly.
    const std::string low1500 =
            "The white Balance can not be lower than 2000. BrightmerCL will use 2000 instead of 1500 \n";
    const std::string lowMinus5 =
            "The white Balance can not be lower than 2000. BrightmerCL will use 2000 instead of -5 \n";
    const std::string high60000 =
            "The white Balance can not be higher than 50000. BrightmerCL will use 50000 instead of 60000 "
            "\n";
    // A number outside its range is replaced by the nearest limit and the run goes on: 1500
    // becomes 2000, 60000 becomes 50000, and for -am -3 becomes 1 and 55 becomes 40. Something
    // that is no number is refused with 156 instead. White balance warnings come in a fixed order,
    // not in that of the command line: -wbu stands first in its row, yet the -wbo warning is
    // printed before it. An option such as -wbx takes no value, so 1500 becomes a source and ends
    // the run with 153.
    runCases({
            {"white balance below 2000", {"-wb", "1500", "-3", "a.jpg"}, kSourcesReached, "", low1500, true},
            {"quiet mode clamps silently", {"-z", "-wb", "1500", "-3", "a.jpg"}, kSourcesReached, "", "", true},
            {"1 means automatic, no message", {"-wb", "1", "-3", "a.jpg"}, kSourcesReached, "", "", true},
            {"negative other than -1", {"-wbn", "-5", "-3", "a.jpg"}, kSourcesReached, "", lowMinus5, true},
            {"order -wb, -wbo, -wbn, -wbu",
             {"-wbu", "1500", "-wbo", "60000", "-3", "a.jpg"},
             kSourcesReached,
             "",
             high60000 + low1500,
             true},
            {"-wb with another fourth character takes no value",
             {"-wbx", "1500", "a.jpg"},
             153,
             "",
             "Extension not supported for 1500" + kExtensionsList},
            {"alignment shift negative",
             {"-am", "-3", "-3", "a.jpg"},
             kSourcesReached,
             "",
             "The alignment maximum shift must be greater than 0. VizivivazeZE will use 1 instead of -3\n",
             true},
            {"alignment shift above 40",
             {"-am", "55", "-3", "a.jpg"},
             kSourcesReached,
             "",
             "The alignment maximum shift can not be greater than 40. VizivivazeZE will use 40 instead of "
             "55\n",
             true},
            {"alignment shift clamped silently in quiet mode",
             {"-z", "-am", "55", "-3", "a.jpg"},
             kSourcesReached,
             "",
             "",
             true},
            {"alignment shift not a number",
             {"-am", "nan", "-3", "a.jpg"},
             kBadOption,
             "",
             "Invalid number \"nan\" after option -am.\n"},
            {"-o with -n 2",
             {"-o", "out", "-n", "2", "-q", "1", "-3", "a.jpg"},
             kSourcesReached,
             "",
             "Warning: -o option ignored as -n 2 specified\n",
             true},
            {"-o with -n 9 is no conflict", {"-o", "out", "-n", "9", "-3", "a.jpg"}, kSourcesReached, "", "", true},
            {"unknown -if type",
             {"-if", "xyz", "-3", "a.jpg"},
             kSourcesReached,
             "",
             "Unknown input file format xyz\n",
             true},
            {"-dbg", {"-dbg", "-3", "a.jpg"}, kSourcesReached, kAnyOutput, "DEBUG ON\n", true},
    });
}

// A value that is not wholly a number, or an output name that names no file,
// is refused before any source is read, in quiet mode too.
TEST(CommandLine, ValuesTakenForWhatTheyAre) {
    // The bad values "9O" and "6OO" contain the letter O, not zero. A parser that stopped at the
    // first strange character would take them for 9 and 6, so the whole argument has to be a
    // number. The same rule catches a forgotten value: in "-cu a.jpg b.jpg" the first source lands
    // where the number belongs. For output names only the part after the folder counts, which is
    // why "out/" is refused just like an empty string. Rows with -z expect the same messages.
    runCases({
            {"typo in a quality",
             {"-j", "9O", "-3", "a.jpg"},
             kBadOption,
             "",
             "Invalid number \"9O\" after option -j.\n"},
            {"word for a position",
             {"-z", "-watermarkX", "abc", "-3", "a.jpg"},
             kBadOption,
             "",
             "Invalid number \"abc\" after option -watermarkX.\n"},
            {"second resize limit",
             {"-rs", "800", "6OO", "1", "-3", "a.jpg"},
             kBadOption,
             "",
             "Invalid number \"6OO\" after option -rs.\n"},
            {"a source where a number goes",
             {"-cu", "a.jpg", "b.jpg"},
             kBadOption,
             "",
             "Invalid number \"a.jpg\" after option -cu.\n"},
            {"numbers as before",
             {"-j", "90", "-sa", "2.5", "-rs", "800", "600", "1", "-3", "a.jpg"},
             kSourcesReached,
             "",
             "",
             true},
            {"empty output name",
             {"-o", "", "-3", "a.jpg"},
             kBadOption,
             "",
             "Invalid name \"\" after option -o: the results' name, after any folder, must not be empty or begin "
             "with \".\".\n"},
            {"folder alone",
             {"-z", "-oo", "out/", "-3", "a.jpg"},
             kBadOption,
             "",
             "Invalid name \"out/\" after option -oo: the results' name, after any folder, must not be empty or "
             "begin with \".\".\n"},
    });
}

// The first two rows break one condition each and end the run: a type other than TIFF gives 151, a
// missing -3 gives 150. When both conditions hold, options that do not fit strip mode are switched
// off, each with its own warning, and the run goes on to its sources. The long row fixes the order
// of these warnings: other methods first, then -a, -g, -no and -ca.
TEST(CommandLine, StripModeRules) {
    // The debug diagnostics go to standard output; only the messages matter here.
    runCases({
            {"-mh needs TIFF input",
             {"-mh", "-if", "jpg", "-3", "a.jpg"},
             kStripNotTiff,
             "",
             "-m option currently only available with TIFF images.\n"},
            {"-mh needs the HDR image",
             {"-mh", "-if", "tif", "-1", "a.tif"},
             kStripNotHdr,
             "",
             "-m option currently only available for HDR images (option -3).\n"},
            {"-mh switches the rest off",
             {"-mh", "-if", "tif", "-3", "-0", "-a2", "-gh", "-no1", "-ca", "a.tif", "b.tif"},
             kSourcesReached,
             "",
             "-mh option currently available only for HDR images (option -3).  Other types of processing "
             "will not be run.\n"
             "-a option not available when -m option selected.\n"
             "-g option not available when -m option selected.\n"
             "-no option not available when -m option selected.\n"
             "-ca option not available when -m option selected.\n",
             true},
            {"-no9 has no merged image to work on",
             {"-mh", "-if", "tif", "-3", "-no9", "a.tif"},
             kSourcesReached,
             "",
             "-no9 option not available when -m option selected.\n",
             true},
            {"quiet mode switches -no9 off silently",
             {"-z", "-mh", "-if", "tif", "-3", "-no9", "a.tif"},
             kSourcesReached,
             "",
             "",
             true},
    });
}

// A bad settings file given with -x1 or -x2 does not end the run, unlike a bad preset given with
// -x, which returns 156. The program warns and goes on, so the rows expect 144. The three files
// stand for three separate failures: readable without a settings block, a valid preset for a
// different method, and a file that does not exist.
TEST(CommandLine, SettingsFilesForToneMappers) {
    vztest::ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::string noBlock = dir.file("plain.xmp");
    ASSERT_TRUE(vztest::writeFileText(noBlock, vztest::xmpWithoutSettings()));
    std::string fusion = dir.file("fusion.xmp");
    ASSERT_TRUE(vztest::writePresetFile(fusion, "Fusion/Natural"));
    // Only the name is made here. The file must never be written, because the "unreadable" row
    // depends on its absence.
    std::string missing = dir.file("missing.xmp");
    runCases({
            {"-x1 without a settings block",
             {"-t1", "-x1", noBlock, "a.jpg", "b.jpg"},
             kSourcesReached,
             "",
             "The XMP file " + noBlock + " does not contain a Zudizozide preset.\n",
             true},
            {"-x1 for another method",
             {"-t1", "-x1", fusion, "a.jpg", "b.jpg"},
             kSourcesReached,
             "",
             "XMP file " + fusion + " is not for settings of Zivevur Ezudiver.\n",
             true},
            {"-x1 unreadable",
             {"-t1", "-x1", missing, "a.jpg", "b.jpg"},
             kSourcesReached,
             "",
             "Error found when reading XMP file.\n",
             true},
            {"-x1 must end in .xmp",
             {"-t1", "-x1", dir.file("x.txt"), "a.jpg", "b.jpg"},
             kSourcesReached,
             "",
             "",
             true},
            {"-x2 without a settings block",
             {"-t2", "-x2", noBlock, "a.jpg", "b.jpg"},
             kSourcesReached,
             "",
             "XMP file does not contain Zudizozide HDR settings.\n",
             true},
            {"-x2 for another method",
             {"-t2", "-x2", fusion, "a.jpg", "b.jpg"},
             kSourcesReached,
             "",
             "XMP file " + fusion + " is not for settings of Zezi Revezavaro.\n",
             true},
            {"quiet mode", {"-z", "-t2", "-x2", fusion, "a.jpg", "b.jpg"}, kSourcesReached, "", "", true},
    });
}

// A copy of the executable in a folder of its own, so that its
// "BuiltinPresets" folder is the test's.
class Installed {
public:
    // The member dir is already constructed when this body runs, so program() has a folder to
    // point into. A failed copy throws and thereby fails the test. The chmod makes the copy
    // executable whatever mode it arrived with.
    Installed() {
        std::filesystem::copy_file(exe(), program());
        chmod(program().c_str(), 0755);
    }
    std::string program() const { return dir.file("VizivivazeZE"); }
    // Gives the path only. The folder does not exist until a test creates it, and the test for
    // missing presets depends on that.
    std::string presets() const { return dir.file("BuiltinPresets"); }
    ProgramResult run(const std::vector<std::string> &args) const { return runProgram(program(), args); }
    vztest::ScratchDir dir;
};

// Covers both the listing and the lookup by name, using one small preset folder. The files are
// chosen so that each shows one rule of the listing: the extension may be in capitals, other
// extensions are skipped, the contents do not matter, and a file called just ".xmp" has no name to
// show and is left out.
TEST(CommandLine, ListsBuiltinPresets) {
    Installed inst;
    std::filesystem::create_directory(inst.presets());
    ASSERT_TRUE(vztest::writePresetFile(inst.presets() + "/Natural.xmp", "Fusion/Natural"));
    ASSERT_TRUE(vztest::writePresetFile(inst.presets() + "/detailed.XMP", "Zivevur Ezudiver"));
    ASSERT_TRUE(vztest::writeFileText(inst.presets() + "/notes.txt", "not a preset"));
    ASSERT_TRUE(vztest::writeFileText(inst.presets() + "/Ab.xmp", "contents are not examined"));
    ASSERT_TRUE(vztest::writeFileText(inst.presets() + "/.xmp", ""));
    std::string pad(20, ' ');
    // Names stand in columns 20 characters wide: "Ab" and 18 spaces, "Natural" and 13, "detailed"
    // and 12. The last pad is an empty fourth column, which makes the row 80 characters long
    // before its newline. Names are sorted by character code, so the capital N of "Natural" comes
    // before the small d of "detailed".
    std::string row = "Ab" + pad.substr(2) + "Natural" + pad.substr(7) + "detailed" + pad.substr(8) + pad + "\n";
    for (const char *word : {"list", "LIST", "List"}) {
        // The -u at the end would give 156 if it were read. Status 0 therefore shows that the
        // listing ends the run at once.
        ProgramResult r = inst.run({"-x", word, "-u"});
        EXPECT_EQ(0, r.exitStatus) << word;
        EXPECT_EQ("Available built-in presets:\n" + row, r.out);
        EXPECT_EQ("", r.err);
    }

    // The answer is split over two streams: the sentence about the wrong name goes to standard
    // error, and the row of valid names to standard output without the heading that "list" prints.
    ProgramResult bad = inst.run({"-x", "NoSuch", "a.jpg"});
    EXPECT_EQ(kBadOption, bad.exitStatus);
    EXPECT_EQ("NoSuch is not a builtin preset.  Valid builtin presets are:\n", bad.err);
    EXPECT_EQ(row, bad.out);

    // Names are compared as the file system does: case matters.
    ProgramResult wrongCase = inst.run({"-x", "natural", "a.jpg"});
    EXPECT_EQ(kBadOption, wrongCase.exitStatus);
    EXPECT_EQ("natural is not a builtin preset.  Valid builtin presets are:\n", wrongCase.err);

    // A listed file that is not a readable preset is refused the same way.
    ProgramResult unreadable = inst.run({"-x", "Ab", "a.jpg"});
    EXPECT_EQ(kBadOption, unreadable.exitStatus);

    // The built-in path is formed next to the executable as it really lies.
    std::string folder = std::filesystem::canonical(inst.presets()).string();
    // With -dbg the place searched is printed too, and it shows that ".xmp" is added to the name
    // given. The expected folder is in canonical form because the scratch folder may be reached
    // through a symbolic link.
    ProgramResult dbg = inst.run({"-dbg", "-x", "NoSuch", "a.jpg"});
    EXPECT_EQ(kBadOption, dbg.exitStatus);
    EXPECT_EQ("DEBUG ON\nLooking in default dir for " + folder +
                      "/NoSuch.xmp\nNoSuch is not a builtin preset.  Valid builtin presets are:\n",
              dbg.err);

    // The counterpart of the refusals above: a listed name with a readable preset takes the run as
    // far as its missing sources.
    ProgramResult good = inst.run({"-x", "Natural", "a.jpg", "b.jpg"});
    EXPECT_EQ(kSourcesReached, good.exitStatus);
    EXPECT_NE(std::string::npos, good.err.find(kStagesPending)) << good.err;
}

// Uses the presets that lie beside the built executable instead of a folder made for the test, so
// a preset added there is covered without a change here. A missing folder makes the iterator
// throw, which fails the test.
TEST(CommandLine, EveryInstalledPresetIsAccepted) {
    std::filesystem::path folder = std::filesystem::path(vztest::binDir()) / "BuiltinPresets";
    int seen = 0;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".xmp") continue;
        // The name goes in without its extension, because -x with a name ending in .xmp is read as
        // a path and would not look in this folder.
        std::string name = entry.path().stem().string();
        SCOPED_TRACE(name);
        ProgramResult r = runProgram(exe(), {"-x", name, "a.jpg", "b.jpg"});
        EXPECT_EQ(kSourcesReached, r.exitStatus);
        EXPECT_NE(std::string::npos, r.err.find(kStagesPending)) << r.err;
        ++seen;
    }
    // Without this an empty folder would pass, since the loop would have checked nothing.
    EXPECT_GT(seen, 0);
}

// Asking for the list when there is no folder is not an error: the heading is printed alone and
// the status is 0. Asking for a preset by name is refused with 156 and a message of two lines.
TEST(CommandLine, NoBuiltinPresetsInstalled) {
    Installed inst;
    ProgramResult list = inst.run({"-x", "list"});
    EXPECT_EQ(0, list.exitStatus);
    EXPECT_EQ("Available built-in presets:\n", list.out);

    ProgramResult r = inst.run({"-x", "NoSuch", "a.jpg"});
    EXPECT_EQ(kBadOption, r.exitStatus);
    EXPECT_EQ("", r.out);
    const std::string first =
            "There are no built-in presets installed.  The presets should be in a 'BuiltinPresets' "
            "subfolder in the same folder as VizivivazeZE.\n";
    ASSERT_GT(r.err.size(), first.size());
    EXPECT_EQ(first, r.err.substr(0, first.size()));
    // Safe to cut here because the check above has shown that more text follows. Only the shape of
    // this second line is checked: one newline in all.
    std::string second = r.err.substr(first.size());
    EXPECT_EQ(1, std::count(second.begin(), second.end(), '\n'));

    // An empty folder counts as no presets too.
    std::filesystem::create_directory(inst.presets());
    ProgramResult empty = inst.run({"-x", "NoSuch", "a.jpg"});
    // Compares the whole text with that of the run without a folder, so the second line, whose
    // wording is not fixed above, has to agree as well.
    EXPECT_EQ(r.err, empty.err);
}

// An argument of -x counts as a path if it ends in .xmp, in capitals too, or contains a slash;
// otherwise it is looked up among the built-in names. That is why "gone.XMP" is reported as an
// unreadable file and not as an unknown built-in preset. A missing file, one without settings and
// one with an unknown method all get the same message and status 156, and quiet mode does not
// suppress it.
TEST(CommandLine, PresetFilesByPath) {
    vztest::ScratchDir dir;
    std::string noBlock = dir.file("plain.xmp");
    ASSERT_TRUE(vztest::writeFileText(noBlock, vztest::xmpWithoutSettings()));
    // This file does have a settings block, but its method "Auto" is not one the program accepts,
    // so it has to fail just as the file without a block does.
    std::string unknownMethod = dir.file("auto.xmp");
    ASSERT_TRUE(vztest::writePresetFile(unknownMethod, "Auto"));
    std::string good = dir.file("natural.XMP");
    ASSERT_TRUE(vztest::writePresetFile(good, "Fusion/Natural"));
    // The full path contains slashes, and that alone must be enough for it to be read as a file
    // although the name has no extension.
    std::string noExtension = dir.file("natural");
    ASSERT_TRUE(vztest::writePresetFile(noExtension, "Fusion/Natural"));
    runCases({
            {"missing file",
             {"-x", "/no/such/preset.xmp", "a.jpg"},
             kBadOption,
             "",
             "Unable to read XMP file /no/such/preset.xmp\n"},
            {"a name ending in .xmp is a path",
             {"-x", "gone.XMP", "a.jpg"},
             kBadOption,
             "",
             "Unable to read XMP file gone.XMP\n"},
            {"no settings block",
             {"-x", noBlock, "a.jpg"},
             kBadOption,
             "",
             "Unable to read XMP file " + noBlock + "\n"},
            {"method not known",
             {"-x", unknownMethod, "a.jpg"},
             kBadOption,
             "",
             "Unable to read XMP file " + unknownMethod + "\n"},
            {"quiet mode still reports it",
             {"-z", "-x", noBlock, "a.jpg"},
             kBadOption,
             "",
             "Unable to read XMP file " + noBlock + "\n"},
            {"readable preset", {"-x", good, "a.jpg", "b.jpg"}, kSourcesReached, "", "", true},
            {"a path with a slash needs no extension",
             {"-x", noExtension, "a.jpg", "b.jpg"},
             kSourcesReached,
             "",
             "",
             true},
    });
}

}  // namespace
