// Temporary stand-in for the XMP settings reader until it lands: only the
// lens query (mode 100) and the method query (mode -1) that the metadata
// reader uses. Delete on merge.
#include "tonemap/records.h"

#include <cstring>

namespace {
const char *findText(const char *hay, const char *end, const char *needle) {
    const size_t n = std::strlen(needle);
    for (const char *p = hay; p + n <= end; ++p)
        if (std::memcmp(p, needle, n) == 0) return p;
    return nullptr;
}
}  // namespace

int get_settings_from_xmp(int mode, int size, const char *text, char *lens, tmParam *settings) {
    if (size < 1 || text[size - 1] != 0) return -3;
    const char *end = text + size - 1;
    if (mode == 100) {
        const char *ns = findText(text, end, "xmlns:aux=");
        if (!ns || ns + 11 > end || (ns[10] != '"' && ns[10] != '\'')) return 0;
        if (std::strncmp(ns + 11, "http://ns.adobe.com/exif/1.0/aux/", 33) != 0) return 0;
        for (const char *p = ns; (p = findText(p, end, "aux:Lens")) != nullptr; p += 8) {
            if (p + 8 >= end) return 0;
            const char form = p[8];
            if (form != '=' && form != '>') continue;
            const char *v = form == '=' ? p + 10 : p + 9;
            if (v >= end) return 0;
            const char *close = nullptr;
            if (form == '=') {
                if (*v == '"') return 0;
                for (const char *q = v; q < end && q < v + 64; ++q)
                    if (*q == '"') { close = q; break; }
            } else {
                const char *q = findText(v, end, "</aux:Lens");
                if (q && q - v <= 63) close = q;
            }
            if (!close || close == v || close - v > 63) return 0;
            if (lens) std::memcpy(lens, v, static_cast<size_t>(close - v));
            return static_cast<int>(close - text);
        }
        return 0;
    }
    const char *ns = findText(text, end, "xmlns:bmtm=");
    if (!ns) return 0;
    const char *m = findText(ns, end, "bmtm:Method");
    if (!m || m + 12 >= end) return -5;
    const char *name = m[11] == '>' ? m + 12 : m + 13;
    static const struct { const char *name; int code; } methods[] = {
        {"Contrast Enhancer", 1}, {"Smooth Adaptation", 2}, {"Zivevur Ezudiver", 1},
        {"Zezi Revezavaro", 2}, {"Deriduri Zererariv", 3}, {"Doze Dozozara", 4},
        {"Fusion/Adjust", 10}, {"Fusion/Natural", 10}, {"Fusion/Intensive", 11},
        {"Fusion/Realistic", 15}, {"Fusion/Real-Estate", 15}, {"Fusion/Interior", 15},
        {"Average", 14}, {"Fusion/2 images", 13}};
    int code = 0;
    for (const auto &e : methods) {
        const size_t n = std::strlen(e.name);
        if (name + n <= end && std::memcmp(name, e.name, n) == 0) {
            code = e.code;
            break;
        }
    }
    if (mode == -1) return code;
    (void)settings;
    return -5;
}
