#include "driver/options.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "driver/file_names.h"
#include "driver/method_list.h"
#include "driver/presets.h"
#include "driver/run.h"
#include "imageio/imageio.h"
#include "tonemap/tonemap.h"

namespace {

constexpr int kMaxWorkers = 32;  // engines keep thread tables of 32 entries

// Character k of s, or 0 when s ends before it.
char charAt(const char *s, std::size_t k) {
    for (std::size_t i = 0; i < k; ++i)
        if (s[i] == 0) return 0;
    return s[k];
}

// A value counts as a number only when all of its text is one: optional
// sign, decimal digits and a decimal fraction, and for the options that take
// a decimal number also an exponent. A whole-number option keeps taking the
// whole part of a decimal ("-j 90.5" is quality 90, as it always was), but an
// exponent there would read as its leading digits ("1e2" as 1), so it is
// refused. Leading blanks, trailing letters ("9O" for 90), hex forms, "inf"
// and "nan" are not numbers.
bool isNumberText(const char *s, bool whole) {
    const char *p = s;
    if (*p == '+' || *p == '-') ++p;
    int digits = 0;
    while (*p >= '0' && *p <= '9') ++p, ++digits;
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9') ++p, ++digits;
    }
    if (digits == 0) return false;
    if (!whole && (*p == 'e' || *p == 'E')) {
        ++p;
        if (*p == '+' || *p == '-') ++p;
        if (!(*p >= '0' && *p <= '9')) return false;
        while (*p >= '0' && *p <= '9') ++p;
    }
    return *p == 0;
}

// A whole number's text as an int (the whole part of a decimal); values
// beyond the int range clamp.
int toInt(const char *s) {
    errno = 0;
    long long v = std::strtoll(s, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

bool endsWith(const std::string &s, const char *tail) {
    std::size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Walks the arguments; positions past the end read as an empty text.
class ArgScanner {
public:
    ArgScanner(int argc, char **argv) : argc_(argc), argv_(argv) {}
    const char *at(int k) const { return k < argc_ ? argv_[k] : ""; }
    int argc() const { return argc_; }

private:
    int argc_;
    char **argv_;
};

struct Parser {
    RunOptions &o;
    ProcessingMethodList &methods;
    ArgScanner args;
    int i = 1;  // current argument
    int status = 0;
    bool finished = false;

    const char *opt() const { return args.at(i); }
    const char *val(int k = 1) const { return args.at(i + k); }

    void end(int s) {
        status = s;
        finished = true;
    }

    // Every numeric value goes through here. A value that is not wholly a
    // number ("9O", "abc", "") ends the run: taking its leading digits, or 0,
    // would quietly run with a value nobody asked for. A value missing at the
    // very end of the command line reads 0, and the run then ends for lack of
    // sources. text is the value (the argument k places on, or the digits
    // glued to the option), option the option named in the message.
    bool numberValue(double &dest, bool whole, int k, const char *text, const char *option) {
        if (i + k >= args.argc()) {
            dest = 0;
            return true;
        }
        if (!isNumberText(text, whole)) return invalidNumber(text, option);
        dest = whole ? toInt(text) : std::strtod(text, nullptr);
        return true;
    }
    bool invalidNumber(const char *text, const char *option) {
        std::fprintf(stderr, "Invalid number \"%s\" after option %s.\n", text, option);
        end(-100);
        return false;
    }
    // Floats too large to be finite would poison every later comparison.
    bool floatValue(float &dest, int k = 1) {
        double v = 0;
        if (!numberValue(v, false, k, val(k), opt())) return false;
        if (!std::isfinite(static_cast<float>(v))) return invalidNumber(val(k), opt());
        dest = static_cast<float>(v);
        return true;
    }
    bool intValue(int &dest, int k = 1) {
        double v = 0;
        if (!numberValue(v, true, k, val(k), opt())) return false;
        dest = static_cast<int>(v);
        return true;
    }

    void unknown() {
        // A lone "-" has no second character: the message must not print
        // a NUL byte in its place.
        const char second = charAt(opt(), 1);
        if (isCL) {
            if (second)
                std::fprintf(stderr, "Unknown option \"-%c\".\n", second);
            else
                std::fprintf(stderr, "Unknown option \"-\".\n");
        }
        end(-100);
    }

    // Returns the number of arguments consumed (option included).
    int scanOne();
    int presetOption();
    // One parser per leading letter, named by what its options set.
    int methodOptions(char c1);                 // -0 .. -4: methods, fusion and Intensive settings
    int alignOptions();                         // -a1/-a2/-a3, -am, -af
    int colourAndContrastOptions();             // -co, -ch/-cl/-cs/-cd, -cu, -ca
    int debugOrDestinationOptions();            // -dbg, -d
    int evSpacingOptions();                     // -e, -ef
    int flashAndMoireOptions();                 // -flash*, -fixmoire
    int ghostOptions();                         // -g*, -gm*
    int hdrFileOptions();                       // -h (format), -hn, -hr
    int inputTypeOptions();                     // -if
    int lensOptions();                          // -lenslist, -lclens
    int workerAndMemoryOptions();               // -mp, -mh, -md, -mk
    int noiseAndNamingOptions();                // -no*, -nr, -n, -ns
    int outputNameOptions();                    // -o, -oo, -ofdf
    int resizeAndRawBrightnessOptions();        // -rs, -rb, -r
    int sharpenFormatAndSharedMemoryOptions();  // -sm*, -sa/-sr/-st, -sd, -s
    int toneMapAndRawTiffOptions();             // -t1, -t2, -tr
    int watermarkAndWhiteBalanceOptions();      // -watermark*, -wb*
    int presetAndToneMapFileOptions();          // -x, -xn, -x1, -x2
};

int Parser::methodOptions(char c1) {
    char c2 = charAt(opt(), 2);
    switch (c1) {
        case '0':
            if (!o.averageRequested) {
                methods.AddMethod(eAverage);
                o.averageRequested = 1;
            }
            return 1;
        case '1':
            if (!o.autoRequested) {
                methods.AddMethod(eAuto);
                o.autoRequested = 1;
            }
            return 1;
        case '2': {
            o.fusionRequested = 1;
            int index = -1;
            switch (c2) {
                case 'c': {
                    int saturation = 0;
                    if (!intValue(saturation)) return 0;
                    o.fusionSettings[3] = static_cast<float>(saturation);
                    o.fusionSettingOptions[3] = opt();
                    return 2;
                }
                case 'a':
                case 'r':
                    index = 0;
                    break;
                case 'b':
                    index = 1;
                    break;
                case 's':
                    index = 2;
                    break;
                case 'w':
                    index = 4;
                    break;
                case 'k':
                    index = 5;
                    break;
                case 'm':
                    index = 6;
                    break;
                case 'h':
                    index = 8;
                    break;
                default:
                    return 1;
            }
            if (!floatValue(o.fusionSettings[index])) return 0;
            o.fusionSettingOptions[index] = opt();
            return 2;
        }
        case '3':
            o.hdrMerge = 1;
            return 1;
        case '4':
            o.intensiveRequested = 1;
            switch (c2) {
                case 's':
                    return floatValue(o.intensiveStrength) ? 2 : 0;
                case 'c':
                    return floatValue(o.intensiveSaturation) ? 2 : 0;
                case 'r':
                    return intValue(o.intensiveRadius) ? 2 : 0;
                default:
                    return 1;
            }
        default:
            unknown();
            return 0;
    }
}

int Parser::alignOptions() {
    char c2 = charAt(opt(), 2), c3 = charAt(opt(), 3), c4 = charAt(opt(), 4);
    if (c2 == 'm') return floatValue(o.alignMaxShift) ? 2 : 0;
    if (c2 == 'f') {
        o.fakeExposures = 1;
        return 1;
    }
    if (c2 == '1' || c2 == '2' || c2 == '3') {
        o.alignMode = c2 == '1' ? 1 : 2;
        o.alignPerspective = c2 == '2' ? 1 : 0;
        if (c3 == 'n') o.alignNoCrop = 1;
        if (c3 == 's' || (c3 == 'n' && c4 == 's')) o.alignSave = 1;
    }
    return 1;
}

int Parser::colourAndContrastOptions() {
    char c2 = charAt(opt(), 2);
    float v = 0;
    switch (c2) {
        case 'o':
            return intValue(o.rawColorSpace) ? 2 : 0;
        case 'h':
        case 'l':
            if (!floatValue(v)) return 0;
            o.contrastParams[c2 == 'h' ? 0 : 1] = v >= 1 ? v / 100.0f : 0.0f;
            return 2;
        case 's':
        case 'd':
            if (!floatValue(v)) return 0;
            o.contrastParams[c2 == 's' ? 2 : 3] = v <= -1 ? -v / 100.0f : 0.0f;
            return 2;
        case 'u':
            return intValue(o.curveMode) ? 2 : 0;
        case 'a':
            o.keepSources = 1;
            return 1;
        default:
            return 1;
    }
}

int Parser::debugOrDestinationOptions() {
    if (std::strcmp(opt(), "-dbg") == 0) {
        std::fprintf(stderr, "DEBUG ON\n");
        debug = 1;
        debug2 = 1;
        return 1;
    }
    if (std::strcmp(opt(), "-dbgWait") == 0) return 1;
    o.destination = val();
    return 2;
}

int Parser::evSpacingOptions() {
    // The range check comes later, after the check for sources; a number
    // too large for a float is a spacing outside 0..10 and fails it.
    double spacing = 0;
    if (!numberValue(spacing, false, 1, val(), opt())) return 0;
    o.evSpacing = static_cast<float>(spacing);
    if (charAt(opt(), 2) == 'f') o.forceEvSpacing = 1;
    return 2;
}

int Parser::flashAndMoireOptions() {
    const char *a = opt();
    if (std::strcmp(a, "-flash") == 0) {
        o.flash = 1;
        o.flashStrength = getDefaultFlashStrength();
        o.flashBoost = getDefaultFlashBoost();
        return 1;
    }
    if (std::strcmp(a, "-flashStrength") == 0) {
        o.flash = 1;
        if (!intValue(o.flashStrength)) return 0;
        o.flashStrengthGiven = 1;
        if (o.flashBoost == -1) o.flashBoost = getDefaultFlashBoost();
        return 2;
    }
    if (std::strcmp(a, "-flashBoost") == 0) {
        o.flash = 1;
        if (!intValue(o.flashBoost)) return 0;
        if (o.flashBoost > 50) o.flashBoost = 50;
        // A strength given before, 0 as well, stays.
        if (!o.flashStrengthGiven) o.flashStrength = getDefaultFlashStrength();
        return 2;
    }
    if (std::strncmp(a, "-fixmoire", 9) == 0) {
        // The number is glued to the option; text that begins with a digit
        // must be all of it ("-fixmoire3x" is no moire fix 3).
        const char *digits = a + 9;
        o.fixMoire = 1;
        if (*digits >= '0' && *digits <= '9') {
            double n = 0;
            if (!numberValue(n, true, 0, digits, "-fixmoire")) return 0;
            o.fixMoire = static_cast<int>(n);
        }
        return 1;
    }
    return 1;
}

int Parser::ghostOptions() {
    char c2 = charAt(opt(), 2), c3 = charAt(opt(), 3);
    switch (c2) {
        case 'h':
            o.ghostRemoval = 1;
            o.ghostStrength = 90;
            return 1;
        case 'n':
            o.ghostRemoval = 1;
            o.ghostStrength = 50;
            return 1;
        case 'o':
            if (!floatValue(o.ghostReferenceEV)) return 0;
            o.ghostRemoval = 1;
            o.ghostReferenceGiven = 1;
            return 2;
        case 'm':
            switch (c3) {
                case 'w':
                    return intValue(o.ghostMaskWidth) ? 2 : 0;
                case 'h':
                    return intValue(o.ghostMaskHeight) ? 2 : 0;
                case 'n':
                    return intValue(o.ghostMaskCount) ? 2 : 0;
                case 'f':
                    o.ghostMaskFile = val();
                    return 2;
                default:
                    o.ghostRemoval = 1;
                    return 1;
            }
        default:
            o.ghostRemoval = 1;
            return intValue(o.ghostStrength) ? 2 : 0;
    }
}

int Parser::hdrFileOptions() {
    char c2 = charAt(opt(), 2);
    if (c2 == 'n') {
        o.hdrNormalize = 1;
        return 1;
    }
    if (c2 == 'r') {
        o.rawHighlight = 1;
        return 1;
    }
    const char *w = val();
    auto setFormat = [this](int &flag) {
        o.hdrExr = o.hdrTif16 = o.hdrTif32 = o.hdrDng16 = o.hdrDng32 = 0;
        flag = 1;
    };
    if (std::strncmp(w, "exr", 3) == 0 || std::strncmp(w, "EXR", 3) == 0)
        setFormat(o.hdrExr);
    else if (std::strncmp(w, "tif16", 5) == 0 || std::strncmp(w, "TIF16", 5) == 0)
        setFormat(o.hdrTif16);
    else if (std::strncmp(w, "tif32", 5) == 0 || std::strncmp(w, "TIF32", 5) == 0)
        setFormat(o.hdrTif32);
    else if (std::strncmp(w, "dng16", 5) == 0 || std::strncmp(w, "DNG16", 5) == 0)
        setFormat(o.hdrDng16);
    else if (std::strncmp(w, "dng32", 5) == 0 || std::strncmp(w, "DNG32", 5) == 0)
        setFormat(o.hdrDng32);
    else if (std::strncmp(w, "remove", 6) == 0 || std::strncmp(w, "REMOVE", 6) == 0)
        o.hdrRemove = 1;
    return 2;
}

int Parser::inputTypeOptions() {
    if (charAt(opt(), 2) != 'f') return 1;
    // A type missing at the very end: the run ends for lack of sources.
    if (i + 1 >= args.argc()) return 2;
    std::string probe = std::string("x.") + val();
    o.inputType = DetermineTypeFichier(probe.c_str());
    if (o.inputType < 1) std::fprintf(stderr, "Unknown input file format %s\n", val());
    return 2;
}

int Parser::lensOptions() {
    if (std::strcmp(opt(), "-lenslist") == 0) {
        o.lensList = 1;
        return 1;
    }
    if (std::strcmp(opt(), "-lclens") == 0) return 2;
    return 1;
}

int Parser::workerAndMemoryOptions() {
    switch (charAt(opt(), 2)) {
        case 'p': {
            int n = 0;
            if (!intValue(n)) return 0;
            o.workerCount = n < 1 ? 1 : (n > kMaxWorkers ? kMaxWorkers : n);
            return 2;
        }
        case 'h':
            o.stripMode = 1;
            return 1;
        case 'd':
            o.outOfCore = 1;
            return 1;
        case 'k':
            o.keepMerged = 1;
            return 1;
        default:
            return 1;
    }
}

int Parser::noiseAndNamingOptions() {
    char c2 = charAt(opt(), 2);
    if (c2 == 'o') {
        char c3 = charAt(opt(), 3);
        o.noiseLevel = c3 == '1' ? 1 : c3 == '2' ? 2 : c3 == '9' ? 10 : 0;
        return 1;
    }
    if (c2 == 'r') return intValue(o.noiseStrength) ? 2 : 0;
    if (!intValue(o.naming)) return 0;
    if (c2 == 's') {
        o.suffix = val(2);
        o.suffixGiven = 1;
        return 3;
    }
    return 2;
}

int Parser::outputNameOptions() {
    if (std::strcmp(opt(), "-ofdf") == 0) {
        o.listFile = val();
        return 2;
    }
    if (charAt(opt(), 2) == 'o') o.overwrite = 1;
    // The name is that of every result and of the HDR file, extension
    // aside: an empty one, a folder alone ("out/") or one beginning with "."
    // would give hidden files such as ".jpg". A name missing at the very end
    // of the command line reads empty, and the run ends for lack of sources.
    const char *name = val();
    const char *slash = std::strrchr(name, '/');
    const char *file = slash ? slash + 1 : name;
    if (i + 1 < args.argc() && (*file == 0 || *file == '.')) {
        std::fprintf(stderr,
                     "Invalid name \"%s\" after option %s: the results' name, after any folder, must not be "
                     "empty or begin with \".\".\n",
                     name, opt());
        end(-100);
        return 0;
    }
    o.outputName = name;
    o.outputNameGiven = 1;
    return 2;
}

int Parser::resizeAndRawBrightnessOptions() {
    char c2 = charAt(opt(), 2);
    if (c2 == 's') {
        if (!intValue(o.resizeLong, 1) || !intValue(o.resizeShort, 2) || !intValue(o.resizeKeepRatio, 3)) return 0;
        return 4;
    }
    if (c2 == 'b') {
        // A word missing at the very end: the run ends for lack of sources.
        if (i + 1 >= args.argc()) return 2;
        if (std::strcmp(val(), "fixed") == 0)
            o.rawBrightnessMode = 30;
        else if (std::strcmp(val(), "auto") == 0)
            o.rawBrightnessMode = 0;
        else {
            if (!isCL) return 1;  // quiet mode: the word is read as what follows
            std::fprintf(stderr,
                         "Valid options for the -rb argument are 'fixed' (load the image without any "
                         "brightness adjustments) and 'auto' (automatically adjust the brightness of "
                         "the image when loading).\n");
            end(-100);
            return 0;
        }
        return 2;
    }
    if (!intValue(o.rawBrightnessMode)) return 0;
    // Mode 2 is the raw reader's 8-bit preview, which no run can take: it
    // stands for the half size it shows, the 16-bit development of -r 22.
    if (o.rawBrightnessMode == 2) o.rawBrightnessMode = 22;
    return 2;
}

int Parser::sharpenFormatAndSharedMemoryOptions() {
    char c2 = charAt(opt(), 2);
    float v = 0;
    switch (c2) {
        case 'm':
            switch (charAt(opt(), 3)) {
                case 'w':
                    return intValue(o.smWidth) ? 2 : 0;
                case 'h':
                    return intValue(o.smHeight) ? 2 : 0;
                case 's':
                    return intValue(o.smSamples) ? 2 : 0;
                case 'b':
                    return intValue(o.smBits) ? 2 : 0;
                default:
                    o.sharedMemory = 1;
                    o.keepMerged = 1;
                    return 1;
            }
        case 'a':
            if (!floatValue(v)) return 0;
            if (v > 0) o.sharpenParams[0] = 1.0f + v / 100.0f;
            return 2;
        case 'r':
            return floatValue(o.sharpenParams[1]) ? 2 : 0;
        case 't':
            return floatValue(o.sharpenParams[2]) ? 2 : 0;
        case 'd':
            o.swapFolder = val();
            return 2;
        default:
            o.outputFormat = val();
            o.outputFormatGiven = 1;
            return 2;
    }
}

int Parser::toneMapAndRawTiffOptions() {
    switch (charAt(opt(), 2)) {
        case '1':
            o.toneMap1 = 1;
            break;
        case '2':
            o.toneMap2 = 1;
            break;
        case 'r':
            o.rawTiff = 1;
            break;
        default:
            break;
    }
    return 1;
}

int Parser::watermarkAndWhiteBalanceOptions() {
    const char *a = opt();
    if (std::strcmp(a, "-watermarkFile") == 0) {
        o.watermarkFile = val();
        return 2;
    }
    if (std::strcmp(a, "-watermarkX") == 0) {
        return intValue(o.watermarkX) ? 2 : 0;
    }
    if (std::strcmp(a, "-watermarkY") == 0) {
        return intValue(o.watermarkY) ? 2 : 0;
    }
    if (std::strcmp(a, "-watermarkOpacity") == 0) {
        return intValue(o.watermarkOpacity) ? 2 : 0;
    }
    if (charAt(a, 2) != 'b') return 1;
    switch (charAt(a, 3)) {
        case 0:
            return intValue(o.whiteBalance) ? 2 : 0;
        case 'u':
            return intValue(o.whiteBalanceUnder) ? 2 : 0;
        case 'n':
            return intValue(o.whiteBalanceNormal) ? 2 : 0;
        case 'o':
            return intValue(o.whiteBalanceOver) ? 2 : 0;
        default:
            return 1;
    }
}

int Parser::presetOption() {
    // A name missing at the very end of the command line is no preset
    // asked for: the run ends for lack of sources, as with any other
    // option whose value is missing there.
    if (i + 1 >= args.argc()) return 2;
    std::string value = val();
    if (strcasecmp(value.c_str(), "list") == 0) {
        std::printf("Available built-in presets:\n");
        printBuiltinPresetNames();
        std::fflush(stdout);
        std::exit(0);
    }
    bool isPath = (value.size() >= 5 && strcasecmp(value.c_str() + value.size() - 4, ".xmp") == 0) ||
                  value.find('/') != std::string::npos;
    std::string path = value;
    if (!isPath) {
        path = std::string(getExePath()) + "/BuiltinPresets/" + value + ".xmp";
        if (debug) std::fprintf(stderr, "Looking in default dir for %s\n", path.c_str());
    }
    try {
        methods.AddMethod(path);
    } catch (const std::runtime_error &) {
        if (isPath) {
            std::fprintf(stderr, "Unable to read XMP file %s\n", value.c_str());
        } else if (getBuiltinPresetNames().empty()) {
            std::fprintf(stderr,
                         "There are no built-in presets installed.  The presets should be in a "
                         "'BuiltinPresets' subfolder in the same folder as VizivivazeZE.\n");
            std::fprintf(stderr,
                         "Please reinstall VizivivazeZE from its distribution, which includes the "
                         "presets, or ask your system administrator for them.\n");
        } else {
            std::fprintf(stderr, "%s is not a builtin preset.  Valid builtin presets are:\n", value.c_str());
            std::fflush(stderr);
            printBuiltinPresetNames();
        }
        end(-100);
        return 0;
    }
    return 2;
}

int Parser::presetAndToneMapFileOptions() {
    char c2 = charAt(opt(), 2);
    if (c2 == 'n') {
        if (methods.methods.empty()) {
            std::fprintf(stderr, "Ignoring -xn option: no previous -x option supplied.\n");
            return 1;
        }
        methods.methods.back().name = val();
        return 2;
    }
    if (c2 == '1') {
        o.toneMapFile1 = val();
        return 2;
    }
    if (c2 == '2') {
        o.toneMapFile2 = val();
        return 2;
    }
    return presetOption();
}

int Parser::scanOne() {
    const char *a = opt();
    char c1 = charAt(a, 1);
    switch (c1) {
        case '-':
            if (std::strcmp(a, "--help") == 0) {
                printUsage(o.programPath.c_str());
                end(0);
                return 0;
            }
            if (isCL) std::fprintf(stderr, "Unknown option \"%s\".\n", a);
            end(-100);
            return 0;
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
            return methodOptions(c1);
        case 'V':
            printVersion();
            end(0);
            return 0;
        case 'a':
            return alignOptions();
        case 'b':
            switch (charAt(a, 2)) {
                case 'l':
                    if (!floatValue(o.fusionSettings[fusion_setting::brightnessGain])) return 0;
                    o.fusionSettingOptions[fusion_setting::brightnessGain] = opt();
                    return 2;
                case 'i':
                    return intValue(o.outputBits) ? 2 : 0;
                default:
                    return 1;
            }
        case 'c':
            return colourAndContrastOptions();
        case 'd':
            return debugOrDestinationOptions();
        case 'e':
            return evSpacingOptions();
        case 'f':
            return flashAndMoireOptions();
        case 'g':
            return ghostOptions();
        case 'h':
            return hdrFileOptions();
        case 'i':
            return inputTypeOptions();
        case 'j':
            return intValue(o.jpegQuality) ? 2 : 0;
        case 'k':
            o.iptcKeyword = val();
            return 2;
        case 'l':
            return lensOptions();
        case 'm':
            return workerAndMemoryOptions();
        case 'n':
            return noiseAndNamingOptions();
        case 'o':
            return outputNameOptions();
        case 'p':
            o.fusionSettings[fusion_setting::pano360] = 1.0f;
            return 1;
        case 'q':
            return intValue(o.setNumber) ? 2 : 0;
        case 'r':
            return resizeAndRawBrightnessOptions();
        case 's':
            return sharpenFormatAndSharedMemoryOptions();
        case 't':
            return toneMapAndRawTiffOptions();
        case 'w':
            return watermarkAndWhiteBalanceOptions();
        case 'x':
            return presetAndToneMapFileOptions();
        case 'z':
            isCL = 0;
            return 1;
        default:
            unknown();
            return 0;
    }
}

}  // namespace

void printUsage(const char *programPath) {
    static const char *const lines[] = {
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
            "Natural), or the path to an XMP file containing a custom Zudizozide preset (e.g. 'My custom "
            "preset.xmp').  If the -x option isn't specified, the Detailed built-in preset is used.",
            "",
            "-d          Destination path for the resulting image, including the last / character.  "
            "E.g. -d /home/user/images/",
            "-n          Naming options for the resulting images. Options are:",
            "    -n 0 for resulting name starting with name of first image in the set (default)",
            "    -n 1 for name starting with set number",
            "    -n 2 for shortened version starting with set number",
            "    -n 3 for name ending with set number",
            "    -n 4 for shortened version starting with set number, and method name if more than one "
            "method used",
            "-o <output> Save the resulting image as <output> if the -n option is not specified. <output> "
            "must be provided without a file extension",
            "-s <format> Save the resulting in a format different from the one of the source images. "
            "Options are: -s tif or -s jpg",
            "",
            "See the VizivivazeZE documentation for the complete list of arguments.",
    };
    std::printf("VizivivazeZE Command Line Inteface, version %s\n\n", VZ_VERSION_TEXT);
    std::printf("Usage: %s [arguments] source-images\n\n", programPath);
    for (const char *line : lines) std::printf("%s\n", line);
    std::fflush(stdout);
}

void printVersion() {
    std::fprintf(stderr, "VizivivazeZE version %s\n", VZ_VERSION_TEXT);
}

int parseCommandLine(int argc, char **argv, RunOptions &opts, ProcessingMethodList &methods, bool &finished) {
    opts.programPath = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    Parser p{opts, methods, ArgScanner(argc, argv)};
    while (p.i < argc && argv[p.i][0] == '-') {
        int consumed = p.scanOne();
        if (p.finished) {
            finished = true;
            return p.status;
        }
        p.i += consumed;
    }
    for (int k = p.i; k < argc; ++k) opts.sources.emplace_back(argv[k]);
    finished = false;
    return 0;
}

namespace {

void clampWhiteBalance(int &wb) {
    if (wb == 1) {
        wb = -1;
    } else if (wb == 0 || wb == -1) {
        // as shot / automatic
    } else if (wb < 2000) {
        if (isCL)
            std::fprintf(stderr,
                         "The white Balance can not be lower than 2000. BrightmerCL will use 2000 "
                         "instead of %d \n",
                         wb);
        wb = 2000;
    } else if (wb > 50000) {
        if (isCL)
            std::fprintf(stderr,
                         "The white Balance can not be higher than 50000. BrightmerCL will use 50000 "
                         "instead of %d \n",
                         wb);
        wb = 50000;
    }
}

}  // namespace

int validateOptions(RunOptions &o) {
    if (o.sources.empty()) {
        std::fprintf(stderr,
                     "Please provide at least one image file as input.  The input image(s) are "
                     "supplied at the end of the command line and are not preceded by an option.\n");
        return -102;
    }
    // Settings files for -t1 / -t2 count only with the ".xmp" ending.
    if (!endsWith(o.toneMapFile1, ".xmp")) o.toneMapFile1.clear();
    if (!endsWith(o.toneMapFile2, ".xmp")) o.toneMapFile2.clear();

    if (o.outputBits != 8 && o.outputBits != 16) o.outputBits = 8;

    // Written so that a value that is not a number fails too.
    if (o.evSpacing != 0.0f && !(o.evSpacing >= 0.0f && o.evSpacing <= 10.0f)) {
        std::printf("EV value after -e option must be between 0.0 and 10.0\n");
        std::fflush(stdout);
        return -101;
    }

    clampWhiteBalance(o.whiteBalance);
    clampWhiteBalance(o.whiteBalanceOver);
    clampWhiteBalance(o.whiteBalanceNormal);
    clampWhiteBalance(o.whiteBalanceUnder);

    if (o.alignMaxShift == 0.0f) {
        o.alignMaxShift = 15.0f;
    } else if (o.alignMaxShift < 0.0f) {
        if (isCL)
            std::fprintf(stderr,
                         "The alignment maximum shift must be greater than 0. VizivivazeZE will use 1 "
                         "instead of %.0f\n",
                         o.alignMaxShift);
        o.alignMaxShift = 1.0f;
    } else if (o.alignMaxShift > 40.0f) {
        if (isCL)
            std::fprintf(stderr,
                         "The alignment maximum shift can not be greater than 40. VizivivazeZE will "
                         "use 40 instead of %.0f\n",
                         o.alignMaxShift);
        o.alignMaxShift = 40.0f;
    }

    if (o.outputNameGiven && o.naming != 9 && o.naming != -1 && isCL)
        std::fprintf(stderr, "Warning: -o option ignored as -n %d specified\n", o.naming);
    bool dropName = false;
    if ((o.naming == 1 || o.naming == 2 || o.naming == 4) && o.setNumber < 1) {
        o.naming = 0;
        dropName = true;
    } else if (o.naming != -1 && o.naming != 3 && o.naming != 9) {
        // Naming option 9 is "use the output name": keeping the name there
        // avoids results named by their suffix alone.
        dropName = true;
    }
    if (dropName) {
        o.outputName.clear();
        o.outputNameGiven = 0;
    }
    if (o.naming == -1 && !o.outputNameGiven) o.naming = 1;

    // Ghost removal switched on by -go or -gm without a strength option
    // works at the normal strength of -gn.
    if (o.ghostRemoval && o.ghostStrength == -1) o.ghostStrength = 50;
    return 0;
}

namespace {

// The blends' settings given on the command line take the ranges of the same
// settings in a preset, and the same note when brought into them: beyond
// those ranges the engines overflow (a huge Intensive radius) or weigh every
// pixel to nothing (a Fusion Natural strength past 10 gives a black result).
// names: the option of each of the first nine settings, or null.
void bringIntoRange(int code, float *settings, const char *const (&names)[9], FILE *stream) {
    std::vector<XmpOutOfRange> outside;
    for (const XmpSettingRange &r : xmp_setting_ranges(code)) {
        if (r.index < 0 || r.index >= 9 || !names[r.index]) continue;
        const float v = settings[r.index];
        if (v >= r.lo && v <= r.hi) continue;
        settings[r.index] = v < r.lo ? r.lo : r.hi;
        outside.push_back({names[r.index], v, r.lo, r.hi, settings[r.index]});
    }
    reportOutOfRange(outside, stream);
}

}  // namespace

void appendCommandLineMethods(RunOptions &o, ProcessingMethodList &methods) {
    if (o.fusionRequested) {
        float s[PROCESSING_METHOD_SETTINGS] = {};
        for (int k = 0; k < 9; ++k) s[k] = o.fusionSettings[k];
        const char *names[9] = {};
        for (int k = 0; k < 9; ++k)
            if (!o.fusionSettingOptions[k].empty()) names[k] = o.fusionSettingOptions[k].c_str();
        bringIntoRange(eFusionNatural, s, names, o.errStream);
        methods.AddMethod(eFusionNatural, s);
    }
    if (o.intensiveRequested) {
        float s[PROCESSING_METHOD_SETTINGS] = {};
        s[intensive_setting::strength] = o.intensiveStrength;
        s[intensive_setting::saturation] = o.intensiveSaturation;
        s[intensive_setting::radius] = static_cast<float>(o.intensiveRadius);
        const char *kNames[9] = {};
        kNames[intensive_setting::strength] = "-4s";
        kNames[intensive_setting::saturation] = "-4c";
        kNames[intensive_setting::radius] = "-4r";
        bringIntoRange(eIntensive, s, kNames, o.errStream);
        methods.AddMethod(eIntensive, s);
        // The progress line shows the values the blend takes.
        o.intensiveStrength = s[intensive_setting::strength];
        o.intensiveSaturation = s[intensive_setting::saturation];
        o.intensiveRadius = static_cast<int>(s[intensive_setting::radius]);
    }
    if (o.toneMap1) {
        tmParam s{};
        int r = -1;
        bool readable = !o.toneMapFile1.empty();
        if (readable) {
            std::vector<XmpOutOfRange> outside;
            r = read_xmp(o.toneMapFile1.c_str(), 1, &s, &outside);
            if (r > 0) reportOutOfRange(outside, o.errStream);
            if (r == 0) r = -10;  // no settings block: not a preset at all
            if (r < 0 && isCL) {
                if (r == -10)
                    std::fprintf(o.errStream, "The XMP file %s does not contain a Zudizozide preset.\n",
                                 o.toneMapFile1.c_str());
                else if (r == -5)
                    std::fprintf(o.errStream, "XMP file %s is not for settings of Zivevur Ezudiver.\n",
                                 o.toneMapFile1.c_str());
                else
                    std::fprintf(o.errStream, "Error found when reading XMP file.\n");
            }
        }
        if (r < 0) tmparam_default(1, 0, &s);
        methods.AddMethod(eZivevurEzudiver, s.v);
    }
    if (o.toneMap2) {
        tmParam s{};
        int r = -1;
        if (!o.toneMapFile2.empty()) {
            std::vector<XmpOutOfRange> outside;
            r = read_xmp(o.toneMapFile2.c_str(), 2, &s, &outside);
            if (r > 0) reportOutOfRange(outside, o.errStream);
            if (r == 0) r = -10;
            if (r < 0 && isCL) {
                if (r == -10)
                    std::fprintf(o.errStream, "XMP file does not contain Zudizozide HDR settings.\n");
                else if (r == -5)
                    std::fprintf(o.errStream, "XMP file %s is not for settings of Zezi Revezavaro.\n",
                                 o.toneMapFile2.c_str());
                else
                    std::fprintf(o.errStream, "Error found when reading XMP file.\n");
            }
        }
        if (r < 0) defSettings(2, s.v);
        methods.AddMethod(eZeziRevezavaro, s.v);
    }
}

void settleHdrRequest(RunOptions &o, const ProcessingMethodList &methods) {
    bool fusionListed =
            !methods.GetListOf(eFusionNatural).methods.empty() || !methods.GetListOf(eFusionInterior).methods.empty();
    // The bracket's images count here: a flash image beside one image
    // leaves a one-image run, whose tone mappers map the image itself.
    const size_t bracket = o.sources.size() - (o.flash != 0 && !o.sources.empty() ? 1 : 0);
    o.hdrWanted = o.hdrMerge || (bracket >= 2 && methods.HasToneMappingMethod()) ||
                  (!o.ghostMaskFile.empty() && fusionListed);
    o.methodCount = static_cast<int>(methods.methods.size());
    if (o.methodCount == 0 && o.hdrWanted) o.methodCount = 1;
    if (o.hdrTif16 || o.hdrTif32 || o.hdrDng16 || o.hdrDng32) o.keepMerged = 1;
}

int applyStripModeRules(RunOptions &o, ProcessingMethodList &methods, int inputType) {
    if (!o.stripMode) return 0;
    if (inputType != 1) {
        std::fprintf(o.errStream, "-m option currently only available with TIFF images.\n");
        return -105;
    }
    if (!o.hdrWanted) {
        std::fprintf(o.errStream, "-m option currently only available for HDR images (option -3).\n");
        return -106;
    }
    if (methods.HasBlendingMethod()) {
        methods.RemoveBlendingMethods();
        if (isCL)
            std::fprintf(o.errStream,
                         "-mh option currently available only for HDR images (option -3).  Other "
                         "types of processing will not be run.\n");
    }
    if (o.alignMode != 0) {
        o.alignMode = 0;
        if (isCL) std::fprintf(o.errStream, "-a option not available when -m option selected.\n");
    }
    if (o.ghostRemoval) {
        o.ghostRemoval = 0;
        if (isCL) std::fprintf(o.errStream, "-g option not available when -m option selected.\n");
    }
    if (o.noiseLevel >= 0 && o.noiseLevel <= 2) {
        o.noiseLevel = -1;
        if (isCL) std::fprintf(o.errStream, "-no option not available when -m option selected.\n");
    }
    // The merged image is never whole in memory in strip mode: -no9 has
    // nothing to work on, and says so like the others.
    if (o.noiseLevel == 10) {
        o.noiseLevel = -1;
        if (isCL) std::fprintf(o.errStream, "-no9 option not available when -m option selected.\n");
    }
    if (o.keepSources) {
        o.keepSources = 0;
        if (isCL) std::fprintf(o.errStream, "-ca option not available when -m option selected.\n");
    }
    if (!methods.GetListOf(eZivevurEzudiver).methods.empty()) o.outOfCore = 1;
    return 0;
}

const char kAutoSkippedWarning[] =
        "Warning: Method 'Auto' is not currently supported with a single RAW image.  Skipping processing with "
        "'Auto'.\n";

int checkSomethingToDo(const RunOptions &o, const ProcessingMethodList &methods) {
    // Methods that are read but never run: the two-image fusion of a
    // preset, which has nothing to run it, and Auto on the pseudo-exposures
    // of one raw file (-af). Each is said as the reason the run ends when
    // nothing else was asked; beside other work the two-image fusion is a
    // warning of verbose mode, and Auto's line comes where Auto would run.
    const size_t twoImages = methods.GetListOf(eFusionTwoImages).methods.size();
    const size_t skippedAuto = o.fakeExposures ? methods.GetListOf(eAuto).methods.size() : 0;
    const bool otherWork = methods.methods.size() > twoImages + skippedAuto || o.hdrWanted || o.lensList;
    if (twoImages > 0 && (isCL || !otherWork))
        std::fprintf(o.errStream, "Fusion/2 images method not available.\n");
    if (otherWork) return 0;
    if (skippedAuto > 0) std::fputs(kAutoSkippedWarning, o.errStream);
    if (twoImages > 0 || skippedAuto > 0) return -102;
    std::fprintf(o.errStream,
                 "VizivivazeZE requires processing options. Please specify an HDR preset using the -x "
                 "option, or use the -32 option to only merge into a 32-bit HDR image.\n");
    std::fprintf(o.errStream,
                 "If you want to see the names of built-in presets you can specify with the -x "
                 "option, use the '-x list' option.\n");
    return -102;
}

void printOptionDiagnostics(const RunOptions &o, const ProcessingMethodList &methods) {
    std::printf("Options: workers %d, output bits %d, JPEG quality %d, input type %d\n", o.workerCount, o.outputBits,
                o.jpegQuality, o.inputType);
    std::printf(
            "Options: EV spacing %g (forced %d), alignment %d (perspective %d, no crop %d, "
            "save %d, max shift %g)\n",
            o.evSpacing, o.forceEvSpacing, o.alignMode, o.alignPerspective, o.alignNoCrop, o.alignSave,
            o.alignMaxShift);
    std::printf("Options: ghost removal %d (strength %d), noise level %d (strength %d)\n", o.ghostRemoval,
                o.ghostStrength, o.noiseLevel, o.noiseStrength);
    std::printf("Options: naming %d, output name '%s', set %d, destination '%s'\n", o.naming, o.outputName.c_str(),
                o.setNumber, o.destination.c_str());
    for (const ProcessingMethod &m : methods.methods)
        std::printf("Method %d: code %d, name '%s'\n", m.position, m.code, m.name.c_str());
    for (const std::string &s : o.sources) std::printf("Source: %s\n", s.c_str());
    std::fflush(stdout);
}
