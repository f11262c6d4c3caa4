// Reader of settings packets: a byte-pattern scanner over XMP text, not an XML
// parser. It looks for the fixed texts that our writer produces (and that
// older presets used) and converts the characters that follow them.
#include "imageio/imageio_library.h"
#include "imageio/xmp.h"

#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Values are copied into a bounded, zero-terminated window before they are
// scanned, so a scan never depends on what lies past the block.
constexpr std::size_t kValueWindow = 1024;

std::string valueWindow(const char *block, std::size_t blockLength, std::size_t start) {
    if (start >= blockLength) return std::string();
    std::size_t n = blockLength - start;
    if (n > kValueWindow) n = kValueWindow;
    std::string v(block + start, n);
    // Stop at an embedded zero as the scan of a C string would.
    std::size_t z = v.find('\0');
    if (z != std::string::npos) v.resize(z);
    return v;
}

bool startsWith(std::string_view text, std::size_t pos, std::string_view lit) {
    return pos <= text.size() && text.size() - pos >= lit.size() && text.compare(pos, lit.size(), lit) == 0;
}

// A number as the "%f" scan reads it; a failed scan is retried one byte later
// (an attribute value whose quote was not skipped, a stray sign, ...).
bool scanNumber(const std::string &v, float *out) {
    float f = 0.0f;
    if (std::sscanf(v.c_str(), "%f", &f) == 1) {
        *out = f;
        return true;
    }
    if (!v.empty() && std::sscanf(v.c_str() + 1, "%f", &f) == 1) {
        *out = f;
        return true;
    }
    return false;
}

// How a found number becomes the stored value.
enum class Conv { None, ColorSaturation, Gamma, ClipCurve };

constexpr double kClipExponent = 3.063922574380088;
constexpr double kGammaAbove1 = -14.426950408889635;
constexpr double kGammaBelow1 = -9.617966939259757;

// Applies a conversion; false when the value has no sensible image and the
// entry should keep its default.
bool convert(Conv conv, float v, float *out) {
    switch (conv) {
        case Conv::None:
            *out = v;
            return true;
        case Conv::ColorSaturation:
            *out = 0.2f * v - 10.0f;
            return true;
        case Conv::Gamma: {
            // A gamma of zero, below zero or not finite has no brightness;
            // the entry keeps its default.
            if (!std::isfinite(v) || !(v > 0.0f)) return false;
            double g = v;
            double r = std::log(g) * (g > 1.0 ? kGammaAbove1 : kGammaBelow1);
            *out = static_cast<float>(r) + 0.0f;  // no negative zero for gamma 1
            return true;
        }
        case Conv::ClipCurve: {
            if (!std::isfinite(v)) return false;
            // Clip amounts are never negative; treat one as no clipping.
            if (v < 0.0f) {
                *out = 0.0f;
                return true;
            }
            *out = static_cast<float>(10.0 * std::pow(0.1 * static_cast<double>(v), kClipExponent));
            return true;
        }
    }
    return false;
}

// The lookup behind searchForTag, with an optional conversion of numbers.
// Brings a value into [lo, hi] and notes it in `outside` when it was not
// there. A value that is not a number takes `fallback`.
float intoRange(const char *name, float v, float lo, float hi, float fallback, std::vector<XmpOutOfRange> *outside) {
    if (lo > hi) return v;
    float used = v;
    if (std::isnan(v))
        used = fallback;
    else if (v < lo)
        used = lo;
    else if (v > hi)
        used = hi;
    else
        return v;
    if (outside) {
        const char *key = std::strncmp(name, "bmtm:", 5) == 0 ? name + 5 : name;
        outside->push_back(XmpOutOfRange{key, v, lo, hi, used});
    }
    return used;
}

int lookupTag(int index, const char *name, int kind, Conv conv, const char *block, int form, int blockLength,
              int *found, tmParam *settings, float lo = 1.0f, float hi = 0.0f,
              std::vector<XmpOutOfRange> *outside = nullptr) {
    if (!name || !block || !found || blockLength < 0) return 0;
    if (index < 0 || index >= TMPARAM_COUNT) return 0;
    if (kind == XMP_KIND_LIST8 && index + 8 > TMPARAM_COUNT) return 0;
    if (found[index]) return 0;
    const std::size_t nameLen = std::strlen(name);
    const std::size_t len = static_cast<std::size_t>(blockLength);
    if (len <= nameLen + 1) return 0;

    std::string pattern(name);
    pattern += (form == XMP_FORM_ATTRIBUTE) ? '=' : '>';
    std::string_view text(block, len);
    const std::size_t pos = text.find(pattern);
    if (pos == npos) return static_cast<int>(len - pattern.size() + 1);

    found[index] = 1;
    std::size_t valueStart = pos + pattern.size() + (form == XMP_FORM_ATTRIBUTE ? 1 : 0);
    std::string value = valueWindow(block, len, valueStart);
    if (!settings) return static_cast<int>(pos);

    switch (kind) {
        case XMP_KIND_YESNO:
            (*settings)[index] = (value.compare(0, 3, "Yes") == 0) ? 1.0f : 0.0f;
            break;
        case XMP_KIND_LIST8: {
            float v[8];
            if (std::sscanf(value.c_str(), "%f,%f,%f,%f,%f,%f,%f,%f", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                            &v[7]) == 8) {
                // One note per list, however many of its values lie outside.
                std::vector<XmpOutOfRange> notes;
                for (int i = 0; i < 8; ++i) v[i] = intoRange(name, v[i], lo, hi, 0.0f, &notes);
                if (outside && !notes.empty()) outside->push_back(notes.front());
                for (int i = 0; i < 8; ++i) (*settings)[index + i] = v[i];
            }
            break;
        }
        default: {
            float v = 0.0f, stored = 0.0f;
            if (scanNumber(value, &v)) {
                // The default, in the packet's own units, stands in for a
                // value that is not a number.
                float fallback = (*settings)[index];
                if (conv == Conv::ClipCurve)
                    fallback = static_cast<float>(10.0 * std::pow(0.1 * fallback, 1.0 / kClipExponent));
                v = intoRange(name, v, lo, hi, fallback, outside);
                if (convert(conv, v, &stored)) (*settings)[index] = stored;
            }
            break;
        }
    }
    return static_cast<int>(pos);
}

struct Tag {
    const char *name;
    int index;
    int kind;
    Conv conv;
    // Range of the value as written in the packet (before any conversion);
    // lo > hi: any value is taken.
    float lo = 1.0f;
    float hi = 0.0f;
};

constexpr int N = XMP_KIND_NUMBER;
constexpr int YN = XMP_KIND_YESNO;
constexpr int L8 = XMP_KIND_LIST8;

// Tables in lookup order: where older and newer names feed one entry, the
// first name present wins.
//
// Each number carries the range its method can take, in the units of the
// packet. Outside it a method's formula leaves its domain: weights that
// overflow to infinity, exponents or factors that turn negative, clip points
// that cross, colour temperatures at or below 0 K; the result is then black,
// white, grey or not a number. Most settings are sliders of -10..10 or
// 0..100 around a neutral 0; where a default lies outside the slider (the
// Zivevur Ezudiver's brightness 50 switches its gamma off) the range
// includes it. The clip curve of the Deriduri Zererariv and the Doze
// Dozozara maps 0..10 in the packet onto 0..10 percent of the pixels.
const Tag kCode1Head[] = {
        {"bmtm:Luminosity", 0, N, Conv::None, -10, 10},
        {"bmtm:ToneCompression", 0, N, Conv::None, -10, 10},
        {"bmtm:Strength", 1, N, Conv::None, 0, 100},
        // 0.2 c - 10 covers the same -10..100 as Saturation.
        {"bmtm:ColorSaturation", 2, N, Conv::ColorSaturation, 0, 550},
        {"bmtm:Saturation", 2, N, Conv::None, -10, 100},
        {"bmtm:WhiteClip", 3, N, Conv::None, 0, 10},
        {"bmtm:BlackClip", 4, N, Conv::None, 0, 10},
};
const Tag kCode1Tail[] = {
        {"bmtm:Microcontrast", 6, N, Conv::None, -10, 10},
        {"bmtm:DetailContrast", 6, N, Conv::None, -10, 10},
        {"bmtm:NoiseSmoothing", 7, N, Conv::None, 0, 30},
        {"bmtm:Microsmoothing", 7, N, Conv::None, 0, 30},
        // Any gamma above 0 has a brightness; beyond about +-10 the
        // brightness gamma is off, so every value of this range is sound.
        {"bmtm:Gamma", 8, N, Conv::Gamma},
        {"bmtm:Brightness", 8, N, Conv::None, -100, 100},
        {"bmtm:HighlightsSmoothing", 9, N, Conv::None, 0, 100},
        {"bmtm:ShadowsSmoothing", 10, N, Conv::None, 0, 100},
        {"bmtm:ShadowsClipping", 11, N, Conv::None, 0, 100},
        {"bmtm:SaturationHighlights", 13, N, Conv::None, -10, 10},
        {"bmtm:SaturationShadows", 14, N, Conv::None, -10, 10},
        {"bmtm:IsPano360", 15, YN, Conv::None},
        {"bmtm:ColorTemperature", 12, N, Conv::None, -10, 10},
};
// The slider value of the Zivevur Ezudiver's smoothing (its iteration count).
constexpr float kSmoothingLo = -10, kSmoothingHi = 20;
const Tag kCode2[] = {
        {"bmtm:Compression", 1, N, Conv::None, -10, 10}, {"bmtm:Contrast", 2, N, Conv::None, -10, 10},
        {"bmtm:WhiteClip", 3, N, Conv::None, 0, 10},     {"bmtm:BlackClip", 4, N, Conv::None, 0, 10},
        {"bmtm:Saturation", 13, N, Conv::None, -10, 10}, {"bmtm:ColorTemperature", 12, N, Conv::None, -10, 10},
        {"bmtm:Brightness", 0, N, Conv::None, -10, 10},
};
const Tag kCode3[] = {
        {"bmtm:Strength", 0, N, Conv::None, 0, 100},          {"bmtm:ToneCompression", 1, N, Conv::None, -10, 10},
        {"bmtm:LightingEffect", 2, N, Conv::None, -100, 100}, {"bmtm:WhiteClip", 3, N, Conv::ClipCurve, 0, 10},
        {"bmtm:BlackClip", 4, N, Conv::ClipCurve, 0, 10},     {"bmtm:IsPano360", 15, YN, Conv::None},
        {"bmtm:Saturation", 13, N, Conv::None, -10, 10},      {"bmtm:ColorTemperature", 12, N, Conv::None, -10, 10},
        {"bmtm:Midtone", 8, N, Conv::None, -10, 10},          {"bmtm:Brightness", 8, N, Conv::None, -10, 10},
        {"bmtm:Luminance", 9, N, Conv::None, -10, 10},
};
const Tag kCode4[] = {
        {"bmtm:Strength", 0, N, Conv::None, -100, 100},
        {"bmtm:Lighting", 1, N, Conv::None, -10, 10},
        {"bmtm:Boost", 2, N, Conv::None, 0, 100},
        {"bmtm:WhiteClip", 3, N, Conv::ClipCurve, 0, 10},
        {"bmtm:BlackClip", 4, N, Conv::ClipCurve, 0, 10},
        {"bmtm:Microcontrast", 5, N, Conv::None, -10, 10},
        {"bmtm:IsPano360", 15, YN, Conv::None},
        {"bmtm:Saturation", 13, N, Conv::None, -10, 10},
        {"bmtm:ColorTemperature", 12, N, Conv::None, -10, 10},
        {"bmtm:Brightness", 8, N, Conv::None, -10, 10},
};
const Tag kCode10[] = {
        {"bmtm:Accentuation", 0, N, Conv::None, -10, 10},
        {"bmtm:Strength", 0, N, Conv::None, -10, 10},
        {"bmtm:BlendingPoint", 1, N, Conv::None, -10, 10},
        {"bmtm:ExposureBalance", 1, N, Conv::None, -10, 10},
        {"bmtm:ShadowsContrast", 2, N, Conv::None, -10, 10},
        {"bmtm:Shadows", 2, N, Conv::None, -10, 10},
        {"bmtm:WhiteClip", 4, N, Conv::None, 0, 10},
        {"bmtm:BlackClip", 5, N, Conv::None, 0, 10},
        {"bmtm:IsPano360", 7, YN, Conv::None},
        {"bmtm:Sharpness", 8, N, Conv::None, 0, 10},
        {"bmtm:Saturation", 3, N, Conv::None, -10, 10},
        {"bmtm:ColorTemperature", 12, N, Conv::None, -10, 10},
        {"bmtm:MidtonesAdjustment", 6, N, Conv::None, -10, 10},
        {"bmtm:Brightness", 6, N, Conv::None, -10, 10},
};
// The Intensive takes the command line's strength and saturation (-4s,
// -4c) as they are; a saturation above 20 acts as 20.
const Tag kCode11[] = {
        {"bmtm:Strength", 0, N, Conv::None, -10, 100},   {"bmtm:Radius", 2, N, Conv::None, 1, 200},
        {"bmtm:Saturation", 1, N, Conv::None, -10, 100}, {"bmtm:ColorTemperature", 12, N, Conv::None, -10, 10},
        {"bmtm:Brightness", 6, N, Conv::None, -10, 10},
};
const Tag kCode13And14[] = {
        {"bmtm:Saturation", 13, N, Conv::None, -10, 10},
        {"bmtm:ColorTemperature", 12, N, Conv::None, -10, 10},
        {"bmtm:Brightness", 6, N, Conv::None, -10, 10},
};
const Tag kCode15[] = {
        {"bmtm:DepthHighlights", 0, N, Conv::None, -10, 10},
        {"bmtm:Highlights", 1, N, Conv::None, -10, 10},
        {"bmtm:Shadows", 2, N, Conv::None, -10, 10},
        {"bmtm:LocalContrast", 8, N, Conv::None, 0, 10},
        {"bmtm:IsPano360", 7, YN, Conv::None},
        {"bmtm:Saturation", 3, N, Conv::None, -10, 10},
        {"bmtm:ColorTemperature", 12, N, Conv::None, -10, 10},
        {"bmtm:Brightness", 6, N, Conv::None, -10, 10},
};
const Tag kCommon[] = {
        {"bmtm:SaturationIndividualColors", 21, L8, Conv::None, -10, 10},
        {"bmtm:TemperatureIndividualColors", 31, L8, Conv::None, -10, 10},
        {"bmtm:BrightnessIndividualColors", 41, L8, Conv::None, -10, 10},
        {"bmtm:BlendingOpacity", 51, N, Conv::None, 0, 100},
        {"bmtm:BlendWithEV", 52, N, Conv::None, -10, 10},
};

// Method names in matching order; a name is compared as a prefix.
struct MethodName {
    const char *name;
    int code;
};
const MethodName kMethodNames[] = {
        {"Contrast Enhancer", 1},  {"Smooth Adaptation", 2}, {"Zivevur Ezudiver", 1},    {"Zezi Revezavaro", 2},
        {"Deriduri Zererariv", 3}, {"Doze Dozozara", 4},     {"Fusion/Adjust", 10},      {"Fusion/Natural", 10},
        {"Fusion/Intensive", 11},  {"Fusion/Realistic", 15}, {"Fusion/Real-Estate", 15}, {"Fusion/Interior", 15},
        {"Average", 14},           {"Fusion/2 images", 13},
};

int methodCodeAt(std::string_view text, std::size_t pos) {
    for (const MethodName &m : kMethodNames)
        if (startsWith(text, pos, m.name)) return m.code;
    return 0;
}

// Finds the first "xmlns:<prefix>=" followed by a quote of either kind and the
// namespace text; returns the end of the match or npos.
std::size_t findDeclaration(std::string_view text, std::size_t from, std::string_view prefixEq, std::string_view ns,
                            std::size_t *start = nullptr) {
    std::size_t pos = from;
    while ((pos = text.find(prefixEq, pos)) != npos) {
        std::size_t q = pos + prefixEq.size();
        if (q < text.size() && (text[q] == '\'' || text[q] == '"') && startsWith(text, q + 1, ns)) {
            if (start) *start = pos;
            return q + 1 + ns.size();
        }
        ++pos;
    }
    return npos;
}

std::size_t findSettingsDeclaration(std::string_view text, std::size_t from, std::size_t *start = nullptr) {
    return findDeclaration(text, from, "xmlns:bmtm=", XMP_SETTINGS_NS_BASE, start);
}

// The lens name of the aux namespace, copied without a terminator.
int lensQuery(std::string_view text, char *lens) {
    std::size_t declEnd = findDeclaration(text, 0, "xmlns:aux=", XMP_AUX_NS);
    if (declEnd == npos) return 0;
    constexpr std::string_view kName = "aux:Lens";
    std::size_t pos = declEnd;
    char terminator = 0;
    for (;;) {
        pos = text.find(kName, pos);
        if (pos == npos) return 0;
        std::size_t t = pos + kName.size();
        if (t < text.size() && (text[t] == '=' || text[t] == '>')) {
            terminator = text[t];
            break;
        }
        ++pos;
    }
    constexpr std::size_t kMaxLens = 63;
    const std::size_t afterName = pos + kName.size();
    std::size_t valueStart = 0, valueLen = 0;
    if (terminator == '=') {
        // The value closes with the quote that opened it.
        if (afterName + 1 >= text.size()) return 0;
        const char quote = text[afterName + 1] == '\'' ? '\'' : '"';
        valueStart = afterName + 2;
        if (valueStart >= text.size() || text[valueStart] == quote) return 0;
        for (std::size_t j = 1; j <= kMaxLens && valueStart + j < text.size(); ++j) {
            if (text[valueStart + j] == quote) {
                valueLen = j;
                break;
            }
        }
    } else {
        valueStart = afterName + 1;
        std::size_t close = text.find("</aux:Lens", valueStart);
        if (close != npos && close - valueStart <= kMaxLens) valueLen = close - valueStart;
    }
    if (valueLen == 0 || !lens) return 0;
    std::memcpy(lens, text.data() + valueStart, valueLen);
    return static_cast<int>(valueStart + valueLen);
}

struct BlockScan {
    const char *block;
    int length;
    int form;
    int found[TMPARAM_COUNT];
    tmParam *settings;
    std::vector<XmpOutOfRange> *outside;

    void run(const Tag *tags, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            lookupTag(tags[i].index, tags[i].name, tags[i].kind, tags[i].conv, block, form, length, found, settings,
                      tags[i].lo, tags[i].hi, outside);
    }
    template <std::size_t K>
    void run(const Tag (&tags)[K]) {
        run(tags, K);
    }

    // Smoothing of the Zivevur Ezudiver: a mode word, then either a slider
    // number or a word of the light scale.
    void smoothing() {
        std::string_view text(block, static_cast<std::size_t>(length));
        const std::size_t valueSkip = (form == XMP_FORM_ATTRIBUTE) ? 2 : 1;
        constexpr std::string_view kMode = "bmtm:SmoothingMode";
        std::size_t m = text.find(kMode);
        if (m != npos) {
            std::size_t v = m + kMode.size() + valueSkip;
            if (startsWith(text, v, "Light"))
                (*settings)[16] = 0.0f;
            else if (startsWith(text, v, "Slider"))
                (*settings)[16] = 1.0f;
        }
        if ((*settings)[16] == 1.0f) {
            lookupTag(17, "bmtm:Smoothing", XMP_KIND_NUMBER, Conv::None, block, form, length, found, settings,
                      kSmoothingLo, kSmoothingHi, outside);
        } else if ((*settings)[16] == 0.0f) {
            const char *pattern = (form == XMP_FORM_ATTRIBUTE) ? "bmtm:Smoothing=" : "bmtm:Smoothing>";
            std::size_t s = text.find(pattern);
            if (s == npos) return;
            std::size_t v = s + std::strlen(pattern) + valueSkip - 1;
            static const struct {
                const char *word;
                float level;
            } kWords[] = {{"Very High", 0.0f}, {"High", 1.0f}, {"Medium", 2.0f}, {"Low", 3.0f}, {"Very Low", 4.0f}};
            for (const auto &w : kWords) {
                if (startsWith(text, v, w.word)) {
                    (*settings)[5] = w.level;
                    break;
                }
            }
        }
    }
};

}  // namespace

int def_param(int code, tmParam *settings) {
    if (!settings) return 0;
    for (float &v : settings->v) v = 0.0f;
    tmParam &p = *settings;
    switch (code) {
        case 1:
            p[1] = 70.0f;
            p[3] = 0.25f;
            p[5] = 1.0f;
            p[7] = 2.0f;
            p[16] = 1.0f;
            break;
        case 3:
            p[0] = 50.0f;
            p[2] = 20.0f;
            p[3] = 0.6f;
            p[4] = 0.25f;
            break;
        case 4:
            p[0] = 50.0f;
            p[3] = 0.60359085f;
            break;
        case 10:
            p[8] = 2.0f;
            break;
        case 11:
            p[2] = 70.0f;
            break;
        case 12:
        case 15:
            p[8] = 2.0f;
            p[9] = 1.0f;
            break;
        default:
            break;
    }
    return 0;
}

int flash_def_param(tmParam *settings, int on) {
    if (!settings) return 0;
    (*settings)[53] = on ? 50.0f : 0.0f;
    (*settings)[54] = on ? 0.25f : 0.0f;
    return 0;
}

int searchForTag(int index, const char *name, int kind, const char *block, int form, int blockLength, int *found,
                 tmParam *settings) {
    return lookupTag(index, name, kind, Conv::None, block, form, blockLength, found, settings);
}

int get_settings_from_xmp(int mode, int size, const char *text, char *lens, tmParam *settings,
                          std::vector<XmpOutOfRange> *outside) {
    if (!text || size < 1 || text[size - 1] != 0) return -3;
    const std::string_view all(text, static_cast<std::size_t>(size - 1));

    if (mode == XMP_MODE_LENS_QUERY) return lensQuery(all, lens);

    const std::size_t declEnd = findSettingsDeclaration(all, 0);
    if (declEnd == npos) return 0;

    // The packet's bmtm:Version changes nothing in what is read (older
    // Microcontrast words are not accepted, so that entry keeps its
    // default), so it is not parsed.

    constexpr std::string_view kMethod = "bmtm:Method";
    const std::size_t mpos = all.find(kMethod, declEnd);
    if (mpos == npos) {
        if (mode != 0) return -5;
        if (settings)
            for (float &v : settings->v) v = 0.0f;
        return static_cast<int>(declEnd);
    }

    const std::size_t after = mpos + kMethod.size();
    int form = 0;
    int code = 0;
    if (after < all.size() && all[after] == '>') {
        form = XMP_FORM_ELEMENT;
        code = methodCodeAt(all, after + 1);
    } else if (after < all.size() && all[after] == '=') {
        form = XMP_FORM_ATTRIBUTE;
        code = methodCodeAt(all, after + 2);
    }
    if (mode == XMP_MODE_METHOD_QUERY) return code;
    if (mode != code) return -5;
    if (!settings) return static_cast<int>(mpos);

    def_param(code, settings);
    BlockScan scan{};
    scan.block = text + mpos;
    scan.length = static_cast<int>(all.size() - mpos);
    scan.form = (form == XMP_FORM_ATTRIBUTE) ? XMP_FORM_ATTRIBUTE : XMP_FORM_ELEMENT;
    scan.settings = settings;
    scan.outside = outside;
    switch (code) {
        case 1:
            scan.run(kCode1Head);
            scan.smoothing();
            scan.run(kCode1Tail);
            break;
        case 2:
            scan.run(kCode2);
            break;
        case 3:
            scan.run(kCode3);
            break;
        case 4:
            scan.run(kCode4);
            break;
        case 10:
            scan.run(kCode10);
            break;
        case 11:
            scan.run(kCode11);
            break;
        case 13:
        case 14:
            scan.run(kCode13And14);
            break;
        case 15:
            scan.run(kCode15);
            break;
        default:
            break;
    }
    scan.run(kCommon);
    return static_cast<int>(mpos);
}

int read_xmp(const char *path, int mode, tmParam *settings, std::vector<XmpOutOfRange> *outside) {
    if (!path) return -1;
    FILE *f = std::fopen(path, "rb");
    if (!f) return -1;
    std::unique_ptr<FILE, int (*)(FILE *)> guard(f, std::fclose);
    // A folder opens on Linux but is no settings file.
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    if (std::fseek(f, 0, SEEK_END) != 0) return -1;
    const long length = std::ftell(f);
    if (length < 0 || std::fseek(f, 0, SEEK_SET) != 0) return -1;
    // The parser takes an int size (length plus one).
    if (length >= INT_MAX) return -4;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<std::size_t>(length) + 1]());
    if (!buffer) return -4;
    if (std::fread(buffer.get(), 1, static_cast<std::size_t>(length), f) < static_cast<std::size_t>(length)) return -2;
    return get_settings_from_xmp(mode, static_cast<int>(length) + 1, buffer.get(), nullptr, settings, outside);
}

int extract_xmp(const char *path, int length, int offset, char *buffer) {
    if (!path) return -1;
    FILE *f = std::fopen(path, "rb");
    if (!f) return -1;
    std::unique_ptr<FILE, int (*)(FILE *)> guard(f, std::fclose);
    if (std::fseek(f, 0, SEEK_END) != 0) return -1;
    const long fileLength = std::ftell(f);
    if (fileLength <= 0) return -1;
    if (!buffer || length < 0 || length == INT_MAX || offset < 0) return 0;
    if (fileLength <= length || offset > fileLength || std::fseek(f, offset, SEEK_SET) != 0) return 0;
    // A short read leaves the rest of the buffer as the caller filled it.
    (void)std::fread(buffer, 1, static_cast<std::size_t>(length), f);
    return get_settings_from_xmp(XMP_MODE_METHOD_QUERY, length + 1, buffer, nullptr, nullptr);
}

int bmsettings_occurences_in_xmp(int length, const char *text) {
    if (!text || length < 1 || text[length - 1] != 0) return -3;
    const std::string_view all(text, static_cast<std::size_t>(length - 1));
    int count = 0;
    std::size_t pos = 0;
    while ((pos = findSettingsDeclaration(all, pos)) != npos) ++count;
    return count;
}

std::vector<XmpSettingRange> xmp_setting_ranges(int code) {
    std::vector<XmpSettingRange> out;
    auto add = [&out](const Tag *tags, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            if (tags[i].lo <= tags[i].hi) out.push_back({tags[i].name + 5, tags[i].index, tags[i].lo, tags[i].hi});
    };
    auto addAll = [&add](const auto &tags) { add(tags, sizeof(tags) / sizeof(tags[0])); };
    switch (code) {
        case 1:
            addAll(kCode1Head);
            out.push_back({"Smoothing", 17, kSmoothingLo, kSmoothingHi});
            addAll(kCode1Tail);
            break;
        case 2:
            addAll(kCode2);
            break;
        case 3:
            addAll(kCode3);
            break;
        case 4:
            addAll(kCode4);
            break;
        case 10:
            addAll(kCode10);
            break;
        case 11:
            addAll(kCode11);
            break;
        case 13:
        case 14:
            addAll(kCode13And14);
            break;
        case 15:
            addAll(kCode15);
            break;
        default:
            break;
    }
    addAll(kCommon);
    return out;
}

std::string xmp_out_of_range_message(const XmpOutOfRange &note) {
    char line[256];
    std::snprintf(line, sizeof line, "%s %g is outside %g..%g; %g is used.", note.key.c_str(),
                  static_cast<double>(note.value), static_cast<double>(note.lo), static_cast<double>(note.hi),
                  static_cast<double>(note.used));
    return line;
}
