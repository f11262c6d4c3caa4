// EXIF block writing and IPTC keyword insertion.
#include "imageio/exif_write.h"

#include "base/record_fields.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace {

// Byte offsets of the texts inside the two records.
constexpr int MODEL_OFFSET = 92;
constexpr int DATE_OFFSET = 156;
constexpr int LENS_OFFSET = 176;
constexpr int GPS_LATREF_OFFSET = 80;
constexpr int GPS_LONREF_OFFSET = 81;
constexpr int GPS_ALTREF_OFFSET = 82;
constexpr int GPS_DATE_OFFSET = 84;
constexpr int GPS_DATE_LENGTH = 11;

// Camera models carry no make; these prefixes name the maker. Later rows win
// when several match.
struct MakeRule {
    const char *prefix;
    const char *make;
};
const MakeRule kMakeRules[] = {
        {"Canon", "Canon"},       {"NIKON", "NIKON CORPORATION"},
        {"SLT-A", "SONY"},        {"SONY", "SONY"},
        {"DMC-", "Panasonic"},    {"NEX-", "SONY"},
        {"X10 ", "FUJIFILM"},     {"PENTAX", "PENTAX"},
        {"DSLR-A", "SONY"},       {"E-1", "OLYMPUS"},
        {"E-2", "OLYMPUS"},       {"E-3", "OLYMPUS"},
        {"E-4", "OLYMPUS"},       {"E-5", "OLYMPUS"},
        {"E-6", "OLYMPUS"},       {"E-7", "OLYMPUS"},
        {"E-P", "OLYMPUS"},       {"E-M", "OLYMPUS"},
        {"SP3", "OLYMPUS"},       {"SP5", "OLYMPUS"},
        {"OLYMPUS", "OLYMPUS"},   {"FinePix", "FUJIFILM"},
        {"FUJIFILM", "FUJIFILM"}, {"Panasonic", "Panasonic"},
};

const unsigned char *bytesOf(const int *rec) {
    return reinterpret_cast<const unsigned char *>(rec);
}

// Length of a fixed-size text field counting its terminator: 0 when empty;
// characters + 1 when a zero ends it inside the field; `full` when the field
// holds no zero at all.
int textLength(const unsigned char *field, int size, int full) {
    if (field[0] == 0) return 0;
    for (int i = 0; i < size; ++i)
        if (field[i] == 0) return i + 1;
    return full;
}

// Everything get_exif_count reports, computed once so that write_exif_buf
// can check what it is given against the records.
struct ExifSizes {
    int exifCount = 0, exifDataSize = 0, gpsCount = 0, gpsDataSize = 0;
    int modelLength = 0, makeLength = 0, dateLength = 0, gpsDateLength = 0, lensLength = 0;
    char make[64] = {};
};

bool hasRational(const int *rec, int i) {
    return rec[i] > 0 && rec[i + 1] > 0;
}
bool hasRef(const int *gps, int off) {
    return static_cast<signed char>(bytesOf(gps)[off]) > 0;
}

ExifSizes measure(const int *md, const int *gps) {
    ExifSizes s;
    const unsigned char *mb = bytesOf(md);
    s.modelLength = textLength(mb + MODEL_OFFSET, 64, 63);
    s.dateLength = textLength(mb + DATE_OFFSET, 20, 21);
    s.lensLength = textLength(mb + LENS_OFFSET, 64, 63);

    if (s.modelLength > 0) {
        const char *model = reinterpret_cast<const char *>(mb + MODEL_OFFSET);
        const char *found = nullptr;
        for (const MakeRule &r : kMakeRules) {
            size_t n = std::strlen(r.prefix);
            // The model field may lack a terminator; never compare past it.
            if (n <= 64 && std::strncmp(model, r.prefix, n) == 0) found = r.make;
        }
        if (found) {
            std::strcpy(s.make, found);
            s.makeLength = static_cast<int>(std::strlen(found)) + 1;
        }
    }

    if (hasRational(md, metadata_field::exposureTime)) {
        s.exifCount++;
        s.exifDataSize += 8;
    }
    if (hasRational(md, metadata_field::fNumber)) {
        s.exifCount++;
        s.exifDataSize += 8;
    }
    if (md[metadata_field::iso] > 0) s.exifCount++;
    if (s.dateLength > 0) {
        s.exifCount++;
        s.exifDataSize += s.dateLength;
    }
    if (hasRational(md, metadata_field::focalLength)) {
        s.exifCount++;
        s.exifDataSize += 8;
    }

    const unsigned char *gb = bytesOf(gps);
    if (hasRef(gps, GPS_LATREF_OFFSET)) s.gpsCount++;
    if (hasRational(gps, gps_field::latitude)) {
        s.gpsCount++;
        s.gpsDataSize += 24;
    }
    if (hasRef(gps, GPS_LONREF_OFFSET)) s.gpsCount++;
    if (hasRational(gps, gps_field::longitude)) {
        s.gpsCount++;
        s.gpsDataSize += 24;
    }
    if (hasRef(gps, GPS_ALTREF_OFFSET)) s.gpsCount++;
    if (hasRational(gps, gps_field::altitude)) {
        s.gpsCount++;
        s.gpsDataSize += 8;
    }
    if (hasRational(gps, gps_field::timeStamp)) {
        s.gpsCount++;
        s.gpsDataSize += 24;
    }
    if (gb[GPS_DATE_OFFSET] != 0) {
        s.gpsCount++;
        s.gpsDateLength = GPS_DATE_LENGTH;
        s.gpsDataSize += GPS_DATE_LENGTH;
    }
    if (s.gpsCount > 0) s.gpsCount++;  // GPSVersionID
    return s;
}

void put16(unsigned char *p, unsigned v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// One 12-byte directory entry; the value field is left to the caller.
unsigned char *entry(unsigned char *p, unsigned tag, unsigned type, uint32_t count) {
    put16(p, tag);
    put16(p + 2, type);
    put32(p + 4, count);
    return p + 8;
}

// Copies a text of `length` bytes (terminator counted) so that the last byte
// is always the terminator, even when the source field had none.
void putText(unsigned char *dst, const unsigned char *src, int length) {
    if (length <= 0) return;
    std::memcpy(dst, src, static_cast<size_t>(length - 1));
    dst[length - 1] = 0;
}

void putInts(unsigned char *dst, const int *src, int n) {
    for (int i = 0; i < n; ++i) put32(dst + 4 * i, static_cast<uint32_t>(src[i]));
}

enum : unsigned { T_BYTE = 1, T_ASCII = 2, T_SHORT = 3, T_LONG = 4, T_RATIONAL = 5 };

// Entries of one directory, written in order, and the data they point to.
struct DirWriter {
    unsigned char *blk;
    unsigned char *p;  // next entry
    int data;          // block offset of the next data bytes

    DirWriter(unsigned char *block, int at, int count) : blk(block), p(block + at + 2), data(at + 2 + 12 * count + 4) {
        put16(block + at, static_cast<unsigned>(count));
    }
    // n rationals (numerator, denominator pairs) taken from src.
    void rationals(unsigned tag, const int *src, int n) {
        put32(entry(p, tag, T_RATIONAL, static_cast<uint32_t>(n)), static_cast<uint32_t>(data));
        putInts(blk + data, src, 2 * n);
        data += 8 * n;
        p += 12;
    }
    // A text of `length` bytes, terminator counted.
    void text(unsigned tag, const unsigned char *src, int length) {
        put32(entry(p, tag, T_ASCII, static_cast<uint32_t>(length)), static_cast<uint32_t>(data));
        putText(blk + data, src, length);
        data += length;
        p += 12;
    }
    // An entry whose value sits in its own value field.
    unsigned char *inPlace(unsigned tag, unsigned type, uint32_t count) {
        unsigned char *v = entry(p, tag, type, count);
        p += 12;
        return v;
    }
    void end() { put32(p, 0); }
};

// EXIF sub-directory at block offset `at`; returns its size.
int writeExifDir(unsigned char *blk, int at, const ExifSizes &s, const int *md) {
    DirWriter w(blk, at, s.exifCount);
    if (hasRational(md, metadata_field::exposureTime)) w.rationals(0x829A, md + metadata_field::exposureTime, 1);
    if (hasRational(md, metadata_field::fNumber)) w.rationals(0x829D, md + metadata_field::fNumber, 1);
    if (md[metadata_field::iso] > 0)
        put16(w.inPlace(0x8827, T_SHORT, 1), static_cast<unsigned>(md[metadata_field::iso]) & 0xFFFFu);
    if (s.dateLength > 0) w.text(0x9003, bytesOf(md) + DATE_OFFSET, s.dateLength);
    if (hasRational(md, metadata_field::focalLength)) w.rationals(0x920A, md + metadata_field::focalLength, 1);
    w.end();
    return 12 * s.exifCount + 6 + s.exifDataSize;
}

// GPS sub-directory at block offset `at`; returns its size.
int writeGpsDir(unsigned char *blk, int at, const ExifSizes &s, const int *gps) {
    const unsigned char *gb = bytesOf(gps);
    DirWriter w(blk, at, s.gpsCount);
    auto ref = [&](unsigned tag, int off) {
        unsigned char *v = w.inPlace(tag, T_ASCII, 2);
        v[0] = gb[off];
        v[1] = 0;
    };
    unsigned char *v = w.inPlace(0x0000, T_BYTE, 4);
    v[0] = 2;
    v[1] = 2;
    v[2] = 0;
    v[3] = 0;
    if (hasRef(gps, GPS_LATREF_OFFSET)) ref(0x0001, GPS_LATREF_OFFSET);
    if (hasRational(gps, gps_field::latitude)) w.rationals(0x0002, gps + gps_field::latitude, 3);
    if (hasRef(gps, GPS_LONREF_OFFSET)) ref(0x0003, GPS_LONREF_OFFSET);
    if (hasRational(gps, gps_field::longitude)) w.rationals(0x0004, gps + gps_field::longitude, 3);
    if (hasRef(gps, GPS_ALTREF_OFFSET)) ref(0x0005, GPS_ALTREF_OFFSET);
    if (hasRational(gps, gps_field::altitude)) w.rationals(0x0006, gps + gps_field::altitude, 1);
    if (hasRational(gps, gps_field::timeStamp)) w.rationals(0x0007, gps + gps_field::timeStamp, 3);
    if (s.gpsDateLength > 0) w.text(0x001D, gb + GPS_DATE_OFFSET, GPS_DATE_LENGTH);
    w.end();
    return 12 * s.gpsCount + 6 + s.gpsDataSize;
}

}  // namespace

int get_exif_count(const int *metadataBuf, int *exifCount, int *exifDataSize, const int *gpsBuf, int *gpsCount,
                   int *gpsDataSize, int *modelLength, int *makeLength, int *dateLength, int *gpsDateLength,
                   int *lensLength, char *make) {
    if (!metadataBuf || !gpsBuf || !exifCount || !exifDataSize || !gpsCount || !gpsDataSize || !modelLength ||
        !makeLength || !dateLength || !gpsDateLength || !lensLength || !make)
        return -1;
    ExifSizes s = measure(metadataBuf, gpsBuf);
    *exifCount = s.exifCount;
    *exifDataSize = s.exifDataSize;
    *gpsCount = s.gpsCount;
    *gpsDataSize = s.gpsDataSize;
    *modelLength = s.modelLength;
    *makeLength = s.makeLength;
    *dateLength = s.dateLength;
    *gpsDateLength = s.gpsDateLength;
    *lensLength = s.lensLength;
    std::memcpy(make, s.make, sizeof s.make);
    return s.exifCount + s.gpsCount;
}

int write_exif_buf(int exifCount, int exifDataSize, int gpsCount, int gpsDataSize, int modelLength, int makeLength,
                   int dateLength, int gpsDateLength, int orientation, const int *metadataBuf, const int *gpsBuf,
                   const char *make, unsigned char *dest) {
    if (!metadataBuf || !gpsBuf || !make || !dest) return -1;
    // The caller sized dest from these numbers; they must describe exactly
    // what the records hold or the directories would run past its end.
    ExifSizes s = measure(metadataBuf, gpsBuf);
    if (s.exifCount != exifCount || s.exifDataSize != exifDataSize || s.gpsCount != gpsCount ||
        s.gpsDataSize != gpsDataSize || s.modelLength != modelLength || s.dateLength != dateLength ||
        s.gpsDateLength != gpsDateLength)
        return -1;
    // The make comes from the caller's buffer; its length must match its text.
    if (makeLength < 0 || makeLength > 64 ||
        (makeLength > 0 && (make[makeLength - 1] != 0 || std::strlen(make) != static_cast<size_t>(makeLength - 1))))
        return -1;

    const int n = 1 + (makeLength > 0) + (modelLength > 0) + (exifCount > 0) + (gpsCount > 0);
    // Orientation alone is worth a block only when it turns the picture:
    // pixels kept as stored are shown upright by that tag alone.
    if (n == 1 && !exifOrientationTurns(orientation)) return -1;

    const int d = 14 + 12 * n;
    const int e = d + makeLength + modelLength;
    const int exifSize = exifCount > 0 ? 12 * exifCount + 6 + exifDataSize : 0;
    const int g = e + exifSize;
    const int gpsSize = gpsCount > 0 ? 12 * gpsCount + 6 + gpsDataSize : 0;

    dest[0] = 'I';
    dest[1] = 'I';
    put16(dest + 2, 42);
    put32(dest + 4, 8);
    put16(dest + 8, static_cast<unsigned>(n));
    unsigned char *p = dest + 10;
    if (makeLength > 0) {
        put32(entry(p, 0x010F, T_ASCII, static_cast<uint32_t>(makeLength)), static_cast<uint32_t>(d));
        p += 12;
    }
    if (modelLength > 0) {
        put32(entry(p, 0x0110, T_ASCII, static_cast<uint32_t>(modelLength)), static_cast<uint32_t>(d + makeLength));
        p += 12;
    }
    put16(entry(p, 0x0112, T_SHORT, 1), static_cast<unsigned>(orientation >= 1 && orientation <= 8 ? orientation : 1));
    p += 12;
    if (exifCount > 0) {
        put32(entry(p, 0x8769, T_LONG, 1), static_cast<uint32_t>(e));
        p += 12;
    }
    if (gpsCount > 0) {
        put32(entry(p, 0x8825, T_LONG, 1), static_cast<uint32_t>(g));
        p += 12;
    }
    put32(p, 0);

    putText(dest + d, reinterpret_cast<const unsigned char *>(make), makeLength);
    putText(dest + d + makeLength, bytesOf(metadataBuf) + MODEL_OFFSET, modelLength);
    if (exifCount > 0) writeExifDir(dest, e, s, metadataBuf);
    if (gpsCount > 0) writeGpsDir(dest, g, s, gpsBuf);
    return g + gpsSize;
}

int add_iptc_keyword(int iptcLength, const unsigned char *iptc, int keywordLength, const char *keyword,
                     unsigned char *dest) {
    if (iptcLength < 0 || keywordLength < 0) return IPTC_ERR_INCONSISTENT;
    if (static_cast<int64_t>(iptcLength) + keywordLength + 5 > INT_MAX) return IPTC_ERR_INT_RANGE;
    // The dataset length field holds 15 bits; a longer keyword would be cut
    // or read back as an extended dataset, so it is refused.
    if (keywordLength > IPTC_DATASET_MAX) return IPTC_ERR_KEYWORD_TOO_LONG;
    if (!dest || (keywordLength > 0 && !keyword) || (iptcLength > 0 && !iptc)) return IPTC_ERR_INCONSISTENT;

    int p;
    if (iptcLength == 0) {
        static const unsigned char version[7] = {0x1C, 0x02, 0x00, 0x00, 0x02, 0x00, 0x02};
        std::memcpy(dest, version, sizeof version);
        p = 7;
    } else {
        int anyAnchor = -1, keywordAnchor = -1;
        for (int i = 0; i + 6 <= iptcLength; ++i) {
            if (iptc[i] == 0x1C && iptc[i + 1] == 0x02) {
                anyAnchor = i;
                if (iptc[i + 2] == 0x19) keywordAnchor = i;
            }
        }
        int anchor = keywordAnchor >= 0 ? keywordAnchor : (anyAnchor >= 0 ? anyAnchor : 0);
        if (anchor + 5 > iptcLength) return IPTC_ERR_INCONSISTENT;  // no length field to read
        p = anchor + 5 + ((iptc[anchor + 3] << 8) | iptc[anchor + 4]);
        if (p > iptcLength) return IPTC_ERR_INCONSISTENT;
        std::memcpy(dest, iptc, static_cast<size_t>(p));
    }

    unsigned char *k = dest + p;
    k[0] = 0x1C;
    k[1] = 0x02;
    k[2] = 0x19;
    k[3] = static_cast<unsigned char>((keywordLength >> 8) & 0xFF);
    k[4] = static_cast<unsigned char>(keywordLength & 0xFF);
    if (keywordLength > 0) std::memcpy(k + 5, keyword, static_cast<size_t>(keywordLength));
    if (iptcLength > p) std::memcpy(k + 5 + keywordLength, iptc + p, static_cast<size_t>(iptcLength - p));
    return p;
}

namespace {

// Whether the n bytes are well-formed UTF-8 (ASCII included): no stray
// continuation bytes, no overlong forms, surrogates or values beyond
// U+10FFFF.
bool validUtf8(const unsigned char *s, size_t n) {
    size_t i = 0;
    while (i < n) {
        const unsigned c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t more;
        unsigned lo = 0x80, hi = 0xBF;  // range of the first continuation byte
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (n - i <= more) return false;
        if (s[i + 1] < lo || s[i + 1] > hi) return false;
        for (size_t k = 2; k <= more; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
        i += more + 1;
    }
    return true;
}

// What a block's datasets say of its character set.
struct IptcText {
    bool parsed = false;    // a plain sequence of datasets (zero padding at the end allowed)
    bool declared = false;  // it names its character set (1:90), UTF-8 or another
    bool envelope = false;  // it has a record 1 (the envelope) of its own
    bool utf8 = true;       // every text dataset is ASCII or UTF-8
    int markAt = 0;         // where a 1:90 dataset belongs: before any later record or dataset
};

// 1:00 EnvelopeRecordVersion 4, which must lead every record 1, then 1:90
// ESC % G.
const unsigned char kUtf8Mark[IPTC_UTF8_MARK_BYTES] = {0x1C, 0x01, 0x00, 0x00, 0x02, 0x00, 0x04, 0x1C,
                                                       0x01, 0x5A, 0x00, 0x03, 0x1B, 0x25, 0x47};
constexpr int kEnvelopeVersionBytes = 7;

IptcText readIptcText(const unsigned char *b, int n) {
    IptcText t;
    t.markAt = -1;
    int p = 0;
    while (p < n && b[p] == 0x1C) {
        if (n - p < 5) return t;
        const int record = b[p + 1], dataset = b[p + 2];
        const int length = (b[p + 3] << 8) | b[p + 4];
        if (length & 0x8000) return t;  // an extended dataset: not read here
        if (length > n - p - 5) return t;
        if (t.markAt < 0 && (record > 1 || (record == 1 && dataset > 90))) t.markAt = p;
        const unsigned char *data = b + p + 5;
        if (record == 1) t.envelope = true;
        if (record == 1 && dataset == 90) t.declared = true;
        // Preview data (2:200 to 2:202) and the object data records (7 to 9)
        // are binary, not text in the block's character set.
        const bool binary = record >= 7 || (record == 2 && dataset >= 200 && dataset <= 202);
        if (!binary && !validUtf8(data, static_cast<size_t>(length))) t.utf8 = false;
        p += 5 + length;
    }
    for (int i = p; i < n; ++i)
        if (b[i] != 0) return t;
    if (t.markAt < 0) t.markAt = p;
    t.parsed = true;
    return t;
}

}  // namespace

int iptcBlockWithKeyword(int iptcLength, const unsigned char *iptc, int keywordLength, const char *keyword,
                         unsigned char *dest) {
    const int r = add_iptc_keyword(iptcLength, iptc, keywordLength, keyword, dest);
    if (r < 0) return r;
    const int length = iptcLength > 0 ? iptcLength + keywordLength + 5 : keywordLength + 12;
    const unsigned char *kw = reinterpret_cast<const unsigned char *>(keyword);
    bool ascii = true;
    for (int i = 0; i < keywordLength; ++i)
        if (kw[i] >= 0x80) ascii = false;
    // An ASCII keyword reads the same in every character set; one that is
    // not UTF-8 is in an encoding nothing here can name.
    if (ascii || !validUtf8(kw, static_cast<size_t>(keywordLength))) return length;
    if (static_cast<int64_t>(length) + IPTC_UTF8_MARK_BYTES > INT_MAX) return length;
    const IptcText text = readIptcText(dest, length);
    if (!text.parsed || text.declared || !text.utf8) return length;
    // A record 1 made here starts with its version; the source's own record
    // 1 is left as it is, and only gains the 1:90.
    const unsigned char *mark = kUtf8Mark + (text.envelope ? kEnvelopeVersionBytes : 0);
    const int markBytes = IPTC_UTF8_MARK_BYTES - (text.envelope ? kEnvelopeVersionBytes : 0);
    std::memmove(dest + text.markAt + markBytes, dest + text.markAt, static_cast<size_t>(length - text.markAt));
    std::memcpy(dest + text.markAt, mark, static_cast<size_t>(markBytes));
    return length + markBytes;
}
