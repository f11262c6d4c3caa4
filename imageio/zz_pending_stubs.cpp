// Temporary stand-ins for the EXIF block writer and the XMP settings module
// until they land; the lead removes this file on merge.
#include "imageio/exif_write.h"
#include "imageio/records.h"
#include "imageio/xmp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
// Works out the sizes an EXIF block needs from raw metadata and GPS records, finds the method code
// in XMP text, and builds a small XMP packet. The functions keep no state between calls and write
// only into memory the caller supplies. Text lengths here count the terminating zero, so an empty
// field gives 0 and a field with no terminator gives a fixed full length. The packet is made in
// two calls, the first for its size and the second for its bytes.
int textLength(const char *p, int max, int full) {
    if (p[0] == 0) return 0;
    for (int i = 0; i < max; ++i)
        if (p[i] == 0) return i + 1;
    return full;
}
}  // namespace

// The model, lens and make lengths are handed back separately; of the text fields, only the two
// date lengths enter the returned sizes. The result is the EXIF and GPS entry counts added
// together.
int get_exif_count(const int *md, int *exifCount, int *exifDataSize, const int *gps,
                   int *gpsCount, int *gpsDataSize, int *modelLength, int *makeLength,
                   int *dateLength, int *gpsDateLength, int *lensLength, char *make) {
    const char *mb = reinterpret_cast<const char *>(md);
    const char *gb = reinterpret_cast<const char *>(gps);
    // The caller's buffer must hold 64 bytes; it stays all zero when no prefix matches the model.
    std::memset(make, 0, 64);
    *modelLength = textLength(mb + METADATA_CAMERA_OFFSET, 64, 63);
    *lensLength = textLength(mb + METADATA_LENS_OFFSET, 64, 63);
    *dateLength = textLength(mb + METADATA_DATE_OFFSET, 20, 21);
    static const char *const table[][2] = {
        {"Canon", "Canon"},   {"NIKON", "NIKON CORPORATION"}, {"SLT-A", "SONY"},
        {"SONY", "SONY"},     {"DMC-", "Panasonic"},          {"NEX-", "SONY"},
        {"X10 ", "FUJIFILM"}, {"PENTAX", "PENTAX"},           {"DSLR-A", "SONY"},
        {"E-1", "OLYMPUS"},   {"E-2", "OLYMPUS"},             {"E-3", "OLYMPUS"},
        {"E-4", "OLYMPUS"},   {"E-5", "OLYMPUS"},             {"E-6", "OLYMPUS"},
        {"E-7", "OLYMPUS"},   {"E-P", "OLYMPUS"},             {"E-M", "OLYMPUS"},
        {"SP3", "OLYMPUS"},   {"SP5", "OLYMPUS"},             {"OLYMPUS", "OLYMPUS"},
        {"FinePix", "FUJIFILM"}, {"FUJIFILM", "FUJIFILM"},    {"Panasonic", "Panasonic"}};
    // The camera field may fill its 64 bytes without a terminator, so the copy is bounded.
    std::string model(mb + METADATA_CAMERA_OFFSET, strnlen(mb + METADATA_CAMERA_OFFSET, 64));
    const char *found = nullptr;
    for (const auto &row : table)
        if (model.compare(0, std::strlen(row[0]), row[0]) == 0) found = row[1];
    *makeLength = 0;
    if (found) {
        std::strcpy(make, found);
        *makeLength = static_cast<int>(std::strlen(found)) + 1;
    }
    int ec = 0, es = 0;
    // A pair of positive numbers costs 8 data bytes, while a single value adds an entry but no
    // data bytes.
    if (md[0] > 0 && md[1] > 0) ++ec, es += 8;
    if (md[2] > 0 && md[3] > 0) ++ec, es += 8;
    if (md[5] > 0) ++ec;
    if (*dateLength > 0) ++ec, es += *dateLength;
    if (md[10] > 0 && md[11] > 0) ++ec, es += 8;
    int gc = 0, gs = 0;
    // Read as signed, so a byte of 0x80 or above counts as absent just as 0 does.
    if (static_cast<signed char>(gb[80]) > 0) ++gc;
    if (gps[0] > 0 && gps[1] > 0) ++gc, gs += 24;
    if (static_cast<signed char>(gb[81]) > 0) ++gc;
    if (gps[6] > 0 && gps[7] > 0) ++gc, gs += 24;
    if (static_cast<signed char>(gb[82]) > 0) ++gc;
    if (gps[12] > 0 && gps[13] > 0) ++gc, gs += 8;
    if (gps[14] > 0 && gps[15] > 0) ++gc, gs += 24;
    *gpsDateLength = 0;
    if (gb[84] != 0) ++gc, gs += 11, *gpsDateLength = 11;
    // One more entry is needed as soon as any GPS entry exists; with none, the GPS count stays 0.
    if (gc > 0) ++gc;
    *exifCount = ec;
    *exifDataSize = es;
    *gpsCount = gc;
    *gpsDataSize = gs;
    return ec + gc;
}

int get_settings_from_xmp(int mode, int size, const char *text, char *, tmParam *) {
    // The size includes the terminator. Requiring it at the end keeps the string searches below
    // inside the text.
    if (size < 1 || text[size - 1] != 0) return -3;
    if (mode != -1) return 0;
    if (!std::strstr(text, "xmlns:bmtm=")) return 0;
    const char *m = std::strstr(text, "<bmtm:Method>");
    if (!m) return -5;
    m += 13;
    static const char *const names[][2] = {
        {"Zivevur Ezudiver", "1"}, {"Zezi Revezavaro", "2"}, {"Deriduri Zererariv", "3"},
        {"Doze Dozozara", "4"},    {"Fusion/Natural", "10"}, {"Fusion/Intensive", "11"},
        {"Fusion/Interior", "15"}};
    // Names match as prefixes of the text after the tag, so the closing tag need not be located.
    // An unlisted name gives 0, the same result as text without the namespace.
    for (const auto &n : names)
        if (std::strncmp(m, n[0], std::strlen(n[0])) == 0) return std::atoi(n[1]);
    return 0;
}

int embed_xmp(int n, int code, const tmParam *, int lensLen, const char *lens, char *out) {
    std::string s = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n";
    if (lensLen > 0) s += "<aux:Lens>" + std::string(lens, strnlen(lens, 64)) + "</aux:Lens>\n";
    if (code > 0) s += "<bmtm:Method>" + std::to_string(code) + "</bmtm:Method>\n";
    s += "</x:xmpmeta>\n";
    // With n of 0 only the size is returned. The writing call must pass the same lens and code,
    // and a buffer of at least that size; no terminator is copied.
    if (n == 0) return static_cast<int>(s.size());
    if (!out) return -1;
    std::memcpy(out, s.data(), s.size());
    return static_cast<int>(s.size());
}
