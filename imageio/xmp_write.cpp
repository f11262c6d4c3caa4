// Writer of settings packets: the XMP text that results carry and that
// preset files hold. It writes exactly what the reader in xmp_read.cpp looks
// for, so any result's packet can serve as a preset.
#include "imageio/imageio_library.h"
#include "imageio/xmp.h"

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

namespace {

// The reciprocal of the reader's kClipExponent, 1 / 3.063922574380088. The two must change
// together, or a clip amount would differ after being written and read back.
constexpr double kClipInverseExponent = 0.3263790046007694;

// printf-style append.
void appendf(std::string &s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Formats into the stack buffer first. vsnprintf returns the full length needed even when it had
// to cut the text, so a longer result is formatted a second time into a string of exactly that
// size.
void appendf(std::string &s, const char *fmt, ...) {
    char small[256];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    // A formatting error appends nothing, and the caller is not told.
    if (n < 0) return;
    // The returned length leaves out the terminating zero: 255 characters fit into the 256 bytes,
    // while 256 would have lost the last one and take the second pass.
    if (static_cast<std::size_t>(n) < sizeof small) {
        s.append(small, static_cast<std::size_t>(n));
        return;
    }
    // One byte more than the text, because vsnprintf also writes a terminating zero; the append
    // below leaves that byte out.
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    // The first vsnprintf used up the argument list, so it has to be started again before a second
    // pass.
    va_start(ap, fmt);
    std::vsnprintf(&big[0], big.size(), fmt, ap);
    va_end(ap);
    s.append(big.data(), static_cast<std::size_t>(n));
}

// The value goes in unescaped, so it must already be valid XML text; callers pass formatted
// numbers and fixed words. The reader searches for the name plus '>', which the closing tag
// contains too, so it relies on the opening tag coming first.
void element(std::string &s, const char *name, const char *value) {
    appendf(s, "<%s>%s</%s>\n", name, value, name);
}

// The default format keeps one decimal, so finer differences are lost on the way through a packet.
// Entries that need more, such as a clip of 0.25, are written with "%f".
void number(std::string &s, const char *name, float v, const char *fmt = "%1.1f") {
    // Even the largest float has 39 digits before the point, so "%f" needs at most 47 characters
    // with a sign.
    char text[128];
    // The formats here are "%1.1f", "%f" and "%1.3f" of one value.
    int n = std::snprintf(text, sizeof text, fmt, static_cast<double>(v));
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof text) {
        element(s, name, text);
    } else {
        std::string big;
        appendf(big, fmt, static_cast<double>(v));  // only a format we pass in
        element(s, name, big.c_str());
    }
}

// "No " is padded to the length of "Yes", so the packet length does not depend on the value. The
// reader compares three characters with "Yes" and takes anything else as 0.
void yesNo(std::string &s, const char *name, float v) {
    element(s, name, v > 0.0f ? "Yes" : "No ");
}

// Clip amounts of the Deriduri Zererariv and the Doze Dozozara go through the
// inverse of the reader's clip curve; a negative amount is written as none.
void clipCurve(std::string &s, const char *name, float v) {
    double x = static_cast<double>(v);
    // pow of a negative base with a fractional exponent is not a number, so the amount is raised
    // to zero first.
    if (x < 0.0) x = 0.0;
    // Example: a stored 0.25 gives 10 * 0.025^0.32638 = 3.000 in the packet, and the reader's 10 *
    // 0.3^3.0639 turns that back into 0.25.
    double w = 10.0 * std::pow(0.1 * x, kClipInverseExponent);
    char text[64];
    std::snprintf(text, sizeof text, "%1.3f", w);
    element(s, name, text);
}

// Writes the eight entries from `first` on, so first + 7 must still be a valid index. The reader's
// scan expects eight numbers joined by bare commas and stores none of them if one is missing.
void list8(std::string &s, const char *name, const tmParam &p, int first) {
    appendf(s, "<%s>%1.1f,%1.1f,%1.1f,%1.1f,%1.1f,%1.1f,%1.1f,%1.1f</%s>\n", name, static_cast<double>(p[first]),
            static_cast<double>(p[first + 1]), static_cast<double>(p[first + 2]), static_cast<double>(p[first + 3]),
            static_cast<double>(p[first + 4]), static_cast<double>(p[first + 5]), static_cast<double>(p[first + 6]),
            static_cast<double>(p[first + 7]), name);
}

// Integer part of a float entry, NaN and huge values made harmless.
int integerPart(float v) {
    // Converting NaN or a value beyond the int range to int is undefined in C++. NaN needs its own
    // test because it fails both comparisons below.
    if (std::isnan(v)) return 0;
    if (v >= 1e6f) return 1000000;
    if (v <= -1e6f) return -1000000;
    // Cuts towards zero: 1.9 gives 1 and -0.5 gives 0.
    return static_cast<int>(v);
}

// Each name must begin with an entry of the reader's kMethodNames that has the same code, or the
// packet would be read as another method. Where the reader knows several names for a code, one is
// written: 15 is always "Fusion/Interior".
const char *methodName(int code) {
    switch (code) {
        case 1:
            return "Zivevur Ezudiver";
        case 2:
            return "Zezi Revezavaro";
        case 3:
            return "Deriduri Zererariv";
        case 4:
            return "Doze Dozozara";
        case 10:
            return "Fusion/Natural";
        case 11:
            return "Fusion/Intensive";
        case 13:
            return "Fusion/2 images";
        case 14:
            return "Average";
        case 15:
            return "Fusion/Interior";
        default:
            return nullptr;
    }
}

// The index beside each name must equal the one in the reader's table for the same code. One name
// can mean different entries: bmtm:Saturation is p[2] for code 1, p[13] for code 3 and p[1] for
// code 11. Where the reader accepts two names for one entry, only one is written, so its
// first-name-wins order does not matter here.
void methodLines(std::string &s, int code, const tmParam &p) {
    switch (code) {
        case 1: {
            number(s, "bmtm:Strength", p[1]);
            number(s, "bmtm:ToneCompression", p[0]);
            number(s, "bmtm:DetailContrast", p[6]);
            number(s, "bmtm:WhiteClip", p[3], "%f");
            number(s, "bmtm:BlackClip", p[4], "%f");
            // The smoothing value follows the mode word actually written, so
            // the reader always finds the value that belongs to it.
            const bool slider = integerPart(p[16]) == 1;
            element(s, "bmtm:SmoothingMode", slider ? "Slider" : "Light");
            if (slider) {
                number(s, "bmtm:Smoothing", p[17]);
            } else {
                // The position in this list is the level. The reader compares only the beginning
                // of the value, so the padding does no harm: level 2 writes "Medium  " and is read
                // back as 2.
                static const char *const kWords[] = {"Very High", "High    ", "Medium  ", "Low     ", "Very Low"};
                int level = integerPart(p[5]);
                // Keeps the index inside the five words; a level of 7 is written as "Very Low".
                if (level < 0) level = 0;
                if (level > 4) level = 4;
                element(s, "bmtm:Smoothing", kWords[level]);
            }
            number(s, "bmtm:Microsmoothing", p[7]);
            number(s, "bmtm:HighlightsSmoothing", p[9]);
            number(s, "bmtm:ShadowsSmoothing", p[10]);
            number(s, "bmtm:ShadowsClipping", p[11]);
            number(s, "bmtm:SaturationHighlights", p[13]);
            number(s, "bmtm:SaturationShadows", p[14]);
            yesNo(s, "bmtm:IsPano360", p[15]);
            number(s, "bmtm:Saturation", p[2]);
            number(s, "bmtm:ColorTemperature", p[12]);
            number(s, "bmtm:Brightness", p[8]);
            break;
        }
        case 2:
            number(s, "bmtm:Compression", p[1]);
            number(s, "bmtm:Contrast", p[2]);
            number(s, "bmtm:WhiteClip", p[3], "%f");
            number(s, "bmtm:BlackClip", p[4], "%f");
            number(s, "bmtm:Saturation", p[13]);
            number(s, "bmtm:ColorTemperature", p[12]);
            number(s, "bmtm:Brightness", p[0]);
            break;
        case 3:
            number(s, "bmtm:Strength", p[0]);
            number(s, "bmtm:ToneCompression", p[1]);
            number(s, "bmtm:LightingEffect", p[2]);
            // For this method and code 4 the record holds the result of the clip curve while the
            // packet holds the value before it, so number() would be wrong here. Codes 1, 2 and 10
            // store the packet value directly.
            clipCurve(s, "bmtm:WhiteClip", p[3]);
            clipCurve(s, "bmtm:BlackClip", p[4]);
            number(s, "bmtm:Luminance", p[9]);
            yesNo(s, "bmtm:IsPano360", p[15]);
            number(s, "bmtm:Saturation", p[13]);
            number(s, "bmtm:ColorTemperature", p[12]);
            number(s, "bmtm:Brightness", p[8]);
            break;
        case 4:
            number(s, "bmtm:Strength", p[0]);
            number(s, "bmtm:Lighting", p[1]);
            number(s, "bmtm:Boost", p[2]);
            number(s, "bmtm:Microcontrast", p[5]);
            clipCurve(s, "bmtm:WhiteClip", p[3]);
            clipCurve(s, "bmtm:BlackClip", p[4]);
            yesNo(s, "bmtm:IsPano360", p[15]);
            number(s, "bmtm:Saturation", p[13]);
            number(s, "bmtm:ColorTemperature", p[12]);
            number(s, "bmtm:Brightness", p[8]);
            break;
        case 10:
            number(s, "bmtm:Strength", p[0]);
            number(s, "bmtm:ExposureBalance", p[1]);
            number(s, "bmtm:ShadowsContrast", p[2]);
            // The clips sit one entry higher than in codes 1 to 4, since p[3] holds the saturation
            // here.
            number(s, "bmtm:WhiteClip", p[4], "%f");
            number(s, "bmtm:BlackClip", p[5], "%f");
            yesNo(s, "bmtm:IsPano360", p[7]);
            number(s, "bmtm:Sharpness", p[8]);
            number(s, "bmtm:Saturation", p[3]);
            number(s, "bmtm:ColorTemperature", p[12]);
            number(s, "bmtm:Brightness", p[6]);
            break;
        case 11:
            number(s, "bmtm:Strength", p[0]);
            number(s, "bmtm:Radius", p[2]);
            number(s, "bmtm:Saturation", p[1]);
            number(s, "bmtm:ColorTemperature", p[12]);
            number(s, "bmtm:Brightness", p[6]);
            break;
        case 13:
        case 14:
            number(s, "bmtm:Saturation", p[13]);
            number(s, "bmtm:ColorTemperature", p[12]);
            number(s, "bmtm:Brightness", p[6]);
            break;
        case 15:
            number(s, "bmtm:Highlights", p[1]);
            number(s, "bmtm:Shadows", p[2]);
            number(s, "bmtm:LocalContrast", p[8]);
            number(s, "bmtm:DepthHighlights", p[0]);
            yesNo(s, "bmtm:IsPano360", p[7]);
            number(s, "bmtm:Saturation", p[3]);
            number(s, "bmtm:ColorTemperature", p[12]);
            number(s, "bmtm:Brightness", p[6]);
            break;
        default:
            break;
    }
}

// Lens names come from the sources' EXIF: characters with a meaning in XML
// are written as entities so the packet stays well-formed.
void appendEscaped(std::string &s, const char *text, std::size_t len) {
    // Quotes can stay as they are because the text becomes element content, not an attribute
    // value. Escaping makes the text longer ('&' becomes five bytes), so the packet length cannot
    // be worked out from the lens length alone.
    for (std::size_t i = 0; i < len; ++i) {
        switch (text[i]) {
            case '&':
                s += "&amp;";
                break;
            case '<':
                s += "&lt;";
                break;
            case '>':
                s += "&gt;";
                break;
            default:
                s += text[i];
                break;
        }
    }
}

// The whole packet (or, for codes above 200, the bare blocks) as text.
std::string buildPacket(int record, int code, const tmParam &p, int lensLen, const char *lens) {
    std::string s;
    const bool wrapper = code <= 200;
    // Code 203 means method 3 without the wrapper, the form insert_xmp places into an existing
    // packet.
    const int method = wrapper ? code : code - 200;
    if (wrapper) {
        s += "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n";
        // insert_xmp searches for this tag and steps over the two line feeds after it, so a change
        // to this text must be matched there.
        appendf(s, "<rdf:RDF xmlns:rdf='%s'>\n\n", XMP_RDF_NS);
    }
    if (lensLen > 0) {
        s += "<rdf:Description rdf:about=''\n";
        appendf(s, "xmlns:aux='%s'>\n", XMP_AUX_NS);
        s += "<aux:Lens>";
        // strnlen stops at a zero or at lensLen, whichever comes first, so `lens` needs no
        // terminator if it holds lensLen bytes.
        if (lens) appendEscaped(s, lens, strnlen(lens, static_cast<std::size_t>(lensLen)));
        s += "</aux:Lens>\n";
        s += "</rdf:Description>\n\n";
    }
    if (method > 0) {
        s += "<rdf:Description rdf:about=''\n";
        // Two digits for every record from 1 to 99 keep the length the same whatever the number,
        // which the separate length pass depends on.
        appendf(s, "xmlns:bmtm='%s%s%02d'>\n", XMP_SETTINGS_NS_BASE, XMP_SETTINGS_NS_NAME, record);
        s += "<bmtm:Version>6.0</bmtm:Version>\n";
        // A code without a name gets neither a Method line nor lines of its own; the common
        // entries below are still written.
        if (const char *name = methodName(method)) {
            appendf(s, "<bmtm:Method>%s</bmtm:Method>\n", name);
            methodLines(s, method, p);
        }
        list8(s, "bmtm:SaturationIndividualColors", p, 21);
        list8(s, "bmtm:TemperatureIndividualColors", p, 31);
        list8(s, "bmtm:BrightnessIndividualColors", p, 41);
        number(s, "bmtm:BlendingOpacity", p[51]);
        number(s, "bmtm:BlendWithEV", p[52]);
        s += "</rdf:Description>\n\n";
    }
    if (wrapper) s += "</rdf:RDF>\n</x:xmpmeta>\n";
    return s;
}

// Finds `opening` + quote + `uri` (+ the same quote + `closing` when given),
// with the quote of either kind, at or after `from`; returns its start and
// stores its end.
std::size_t findQuoted(std::string_view text, std::size_t from, std::string_view opening, std::string_view uri,
                       std::string_view closing, std::size_t *end) {
    std::size_t pos = from;
    while ((pos = text.find(opening, pos)) != std::string_view::npos) {
        std::size_t q = pos + opening.size();
        if (q < text.size() && (text[q] == '\'' || text[q] == '"') && text.substr(q + 1, uri.size()) == uri) {
            std::size_t e = q + 1 + uri.size();
            // Without `closing` the match ends right after the URI, before its closing quote, so
            // whatever follows in the tag is accepted.
            if (closing.empty()) {
                *end = e;
                return pos;
            }
            // The quote after the URI must be the same kind as the one that opened it.
            if (e < text.size() && text[e] == text[q] && text.substr(e + 1, closing.size()) == closing) {
                *end = e + 1 + closing.size();
                return pos;
            }
        }
        // A failed candidate moves the search on by one byte, so a later occurrence can still
        // match.
        ++pos;
    }
    return std::string_view::npos;
}

}  // namespace

int embed_xmp(int n, int code, const tmParam *settings, int lensLen, const char *lens, char *out) {
    // Record numbers are printed with two digits; the length pass counts two.
    if (n < 0 || n > 99) return -1;
    if (n > 0 && !out) return -1;
    try {
        const tmParam zero{};
        // The length pass builds the full text as record 1, so it gives the exact size for any
        // record number with the same other arguments. Null settings are written as a record of
        // zeros.
        const std::string packet = buildPacket(n == 0 ? 1 : n, code, settings ? *settings : zero, lensLen, lens);
        if (packet.size() > static_cast<std::size_t>(INT_MAX)) return -4;
        // No terminating zero is copied; the reader needs one, so it has to come from the caller's
        // zero-filled extra byte.
        if (n > 0) std::memcpy(out, packet.data(), packet.size());
        return static_cast<int>(packet.size());
    } catch (const std::bad_alloc &) {
        return -4;
    }
}

int write_xmp(const char *path, int code, const tmParam *settings) {
    if (code < 1 || code > 15) return -2;
    if (!path) return -1;
    std::string packet;
    // The text is complete before the file is opened, because "wb" empties an existing file;
    // running out of memory here leaves that file as it was.
    try {
        const tmParam zero{};
        packet = buildPacket(1, code, settings ? *settings : zero, 0, nullptr);
    } catch (const std::bad_alloc &) {
        return -3;
    }
    FILE *f = std::fopen(path, "wb");
    if (!f) return -1;
    const bool written = std::fwrite(packet.data(), 1, packet.size(), f) == packet.size();
    // Buffered data may reach the disk only on closing, so a full disk can show up here first. The
    // file is closed even after a short write.
    const bool closed = std::fclose(f) == 0;
    return (written && closed) ? 1 : -3;
}

// Used in two passes: n = 0 returns the block length, then a call with n = 1..99 and that length
// as blockLen inserts the block. `packet` needs room for packetLen + blockLen bytes. The new block
// lands ahead of those already there, so the reader, which takes the first declaration, finds it
// first.
int insert_xmp(int n, int code, const tmParam *settings, int packetLen, int blockLen, char *packet) {
    if (code < 1 || code > 15) return -2;
    if (n == 0) return embed_xmp(0, code + 200, settings, 0, nullptr, nullptr);
    if (n < 0 || n > 99) return -2;
    if (packetLen <= 34) return -34;
    if (packetLen <= 130) return -130;
    if (!packet) return -packetLen;
    const std::string_view text(packet, static_cast<std::size_t>(packetLen));

    std::size_t metaEnd = 0, at = 0;
    if (findQuoted(text, 0, "<x:xmpmeta xmlns:x=", "adobe:ns:meta/", "", &metaEnd) == std::string_view::npos)
        return -packetLen;
    // The rdf:RDF opening tag as our wrapper writes it, searched after the
    // x:xmpmeta text so that the packets of this module are found too.
    if (findQuoted(text, metaEnd, "<rdf:RDF xmlns:rdf=", XMP_RDF_NS, ">", &at) == std::string_view::npos)
        return -packetLen;
    // Insert after the line feeds that follow the tag, before the first block.
    for (int i = 0; i < 2 && at < text.size() && text[at] == '\n'; ++i) ++at;
    if (text.size() - at < 3) return -1;

    const int measured = embed_xmp(0, code + 200, settings, 0, nullptr, nullptr);
    if (measured < 0) return measured == -4 ? -4 : -2;
    // The caller sized the buffer with blockLen, so a block of any other length is refused before
    // the packet is touched.
    if (measured != blockLen) return -2;

    const std::size_t tailLen = text.size() - at;
    // The block is written over the bytes from `at` on, so they are kept aside first.
    std::unique_ptr<char[]> tail(new (std::nothrow) char[tailLen]);
    if (!tail) return -4;
    std::memcpy(tail.get(), packet + at, tailLen);
    const int written = embed_xmp(n, code + 200, settings, 0, nullptr, packet + at);
    if (written != blockLen) {
        // Puts the overwritten bytes back, so a failed insertion leaves the first packetLen bytes
        // unchanged.
        std::memcpy(packet + at, tail.get(), tailLen);
        return written < 0 ? written : -2;
    }
    // Example: with packetLen 1000, at 160 and blockLen 900, the 840 tail bytes move from 160 to
    // 1060 and the packet ends at 1900. A terminating zero moves along only if packetLen counted
    // it.
    std::memcpy(packet + at + blockLen, tail.get(), tailLen);
    return blockLen;
}
