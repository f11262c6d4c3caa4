// Reading of camera metadata (EXIF, GPS, IPTC, Photoshop resources) from
// JPEG, TIFF and PSD sources, without an image library.
//
// The files come from outside, so every position taken from them is checked
// against the file's length before it is used: an entry whose data lie
// outside the file is simply not used, counts never drive an allocation
// larger than the file, and every walk is bounded. The rest of the program
// only ever sees zeroed fields for what could not be read.
#include "imageio/metadata_read.h"
#include "base/base.h"
#include "imageio/text_numbers.h"
#include "imageio/xmp.h"

#include <sys/stat.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr int kOrderII = 0x4949;  // "II", little-endian
constexpr int kOrderMM = 0x4D4D;  // "MM", big-endian

// A damaged file may point many directory entries at the same sub-directory
// or at different Photoshop blocks; real files have one of each. Capping the
// number of sub-directories followed per file keeps the work proportional to
// the file size without changing what a sound file yields.
constexpr int kMaxSubdirectories = 16;

// The XMP namespace identifier that leads an XMP APP1 segment: 28 characters
// and a zero byte.
constexpr char kXmpIdentifier[29] = "http://ns.adobe.com/xap/1.0/";

struct FileCloser {
    void operator()(FILE *f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

int64_t tellPos(FILE *f) {
    return static_cast<int64_t>(ftello(f));
}

bool seekTo(FILE *f, int64_t pos) {
    return pos >= 0 && fseeko(f, static_cast<off_t>(pos), SEEK_SET) == 0;
}

// Length of the file behind f, or -1 when it cannot be told.
int64_t fileLength(FILE *f) {
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode)) return static_cast<int64_t>(st.st_size);
    const int64_t here = tellPos(f);
    if (here < 0 || fseeko(f, 0, SEEK_END) != 0) return -1;
    const int64_t end = tellPos(f);
    seekTo(f, here);
    return end;
}

// One byte; bytes past the end of the file read as 0.
unsigned byteOrZero(FILE *f) {
    const int c = std::getc(f);
    return c == EOF ? 0u : static_cast<unsigned>(c);
}

uint32_t readU16(FILE *f, int order) {
    const uint32_t a = byteOrZero(f);
    const uint32_t b = byteOrZero(f);
    return order == kOrderII ? (b << 8) | a : (a << 8) | b;
}

uint32_t readU32(FILE *f, int order) {
    uint32_t b[4];
    for (auto &v : b) v = byteOrZero(f);
    if (order == kOrderII) return (b[3] << 24) | (b[2] << 16) | (b[1] << 8) | b[0];
    return (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
}

// True when the len bytes at pos lie inside a file of flen bytes.
bool inFile(int64_t pos, int64_t len, int64_t flen) {
    return pos >= 0 && len >= 0 && flen >= 0 && pos <= flen && len <= flen - pos;
}

bool fitsInt(int64_t v) {
    return v >= INT_MIN && v <= INT_MAX;
}

// A double kept as a float; values beyond the float range (from absurd APEX
// values) become the largest float instead of an undefined conversion.
float toFloat(double v) {
    if (v > FLT_MAX) return FLT_MAX;
    if (v < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(v);
}

// One 12-byte directory entry.
struct IfdEntry {
    uint32_t tag = 0;
    uint32_t type = 0;
    uint32_t count = 0;
    uint32_t value = 0;                   // the value field as a number
    unsigned char raw[4] = {0, 0, 0, 0};  // the value field in file order
};

// Reads an entry at the current position. With shortValues the value field
// of a SHORT entry of at most two values is read as one 16-bit number (its
// first two bytes); otherwise it is read as a 32-bit number.
IfdEntry readEntry(FILE *f, int order, bool shortValues) {
    IfdEntry e;
    e.tag = readU16(f, order);
    e.type = readU16(f, order);
    e.count = readU32(f, order);
    for (auto &b : e.raw) b = static_cast<unsigned char>(byteOrZero(f));
    const bool little = order == kOrderII;
    if (shortValues && e.type == 3 && e.count <= 2) {
        e.value = little ? (uint32_t(e.raw[1]) << 8) | e.raw[0] : (uint32_t(e.raw[0]) << 8) | e.raw[1];
    } else if (little) {
        e.value = (uint32_t(e.raw[3]) << 24) | (uint32_t(e.raw[2]) << 16) | (uint32_t(e.raw[1]) << 8) | e.raw[0];
    } else {
        e.value = (uint32_t(e.raw[0]) << 24) | (uint32_t(e.raw[1]) << 16) | (uint32_t(e.raw[2]) << 8) | e.raw[3];
    }
    return e;
}

// Reads entry i of the directory at dir; false when the entry does not lie
// inside the file (the walk of that directory then stops).
bool readEntryAt(FILE *f, int order, int64_t dir, uint32_t i, int64_t flen, bool shortValues, IfdEntry &e) {
    const int64_t entryPos = dir + 2 + int64_t(i) * 12;
    if (!inFile(entryPos, 12, flen) || !seekTo(f, entryPos)) return false;
    e = readEntry(f, order, shortValues);
    return true;
}

// Signed rational (numerator, denominator) at pos; false when it does not lie
// inside the file.
bool readRational(FILE *f, int order, int64_t pos, int64_t flen, int32_t &num, int32_t &den) {
    if (!inFile(pos, 8, flen) || !seekTo(f, pos)) return false;
    num = static_cast<int32_t>(readU32(f, order));
    den = static_cast<int32_t>(readU32(f, order));
    return true;
}

// Rational as a single-precision float, only for a positive denominator.
void rationalToFloat(FILE *f, int order, int64_t pos, int64_t flen, float &out) {
    int32_t num = 0, den = 0;
    if (readRational(f, order, pos, flen, num, den) && den > 0) out = static_cast<float>(num) / static_cast<float>(den);
}

// Up to n - 1 characters of one line at pos into dst (stopping after a
// newline), NUL-terminated, when pos lies inside the file.
void readLineAt(FILE *f, int64_t pos, int64_t flen, char *dst, int n) {
    if (n < 2 || pos < 0 || pos >= flen || !seekTo(f, pos)) return;
    std::fgets(dst, n, f);
}

// Byte size of one value of a TIFF type; 0 for unknown types (the count then
// stands for the size).
int64_t dataSize(uint32_t type, uint32_t count) {
    static const int sizes[14] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 8};
    if (type < 14) return static_cast<int64_t>(count) * sizes[type];
    return count;
}

// Walk state of one file.
struct Walk {
    int64_t flen = 0;
    int subdirectories = 0;
    bool mayFollow() { return subdirectories++ < kMaxSubdirectories; }
};

int parseExifDirectory(FILE *f, int order, int64_t base, int64_t flen, exifInfo *info) {
    const int64_t dir = tellPos(f);
    if (dir < 0 || !inFile(dir, 2, flen)) return 1;
    const uint32_t n = readU16(f, order);
    float shutterCandidate = 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
        IfdEntry e;
        if (!readEntryAt(f, order, dir, i, flen, true, e)) break;
        const int64_t at = base + e.value;
        switch (e.tag) {
            case 0x829A:
                rationalToFloat(f, order, at, flen, info->exposureTime);
                break;
            case 0x829D:
                rationalToFloat(f, order, at, flen, info->fNumber);
                break;
            case 0x8827:
                info->iso = static_cast<int>(e.value);
                break;
            case 0x9003:
                readLineAt(f, at, flen, info->captureDate, 20);
                break;
            case 0x9201: {
                int32_t num = 0, den = 0;
                if (readRational(f, order, at, flen, num, den)) {
                    const double v = den != 0 ? double(num) / double(den) : double(num);
                    if (v != 0.0) shutterCandidate = toFloat(std::exp(-v * std::log(2.0)));
                }
                break;
            }
            case 0x9202:
            case 0x9205:
                if (info->fNumber == 0.0f) {
                    int32_t num = 0, den = 0;
                    if (readRational(f, order, at, flen, num, den) && den > 0)
                        info->fNumber = toFloat(std::pow(2.0, double(num) / double(den) / 2.0));
                }
                break;
            case 0x920A:
                rationalToFloat(f, order, at, flen, info->focalLength);
                break;
            case 0xA20E:
                rationalToFloat(f, order, at, flen, info->focalPlaneXResolution);
                break;
            case 0xA210:
                info->focalPlaneResolutionUnit = static_cast<int>(e.value);
                break;
            case 0xA405:
                info->focalLength35mm = static_cast<int>(e.value);
                break;
            case 0xA215:
                if (info->iso == 0) {
                    int32_t num = 0, den = 0;
                    if (readRational(f, order, at, flen, num, den)) info->iso = den > 0 ? num / den : num;
                }
                break;
            default:
                break;
        }
    }
    if (info->exposureTime == 0.0f && shutterCandidate > 0.0f) info->exposureTime = shutterCandidate;
    return 1;
}

// Up to three rationals into dst (six ints).
void readRationals(FILE *f, int order, int64_t pos, int64_t flen, uint32_t count, int *dst) {
    const int32_t signedCount = static_cast<int32_t>(count);
    if (signedCount <= 0) return;
    const int k = std::min<int32_t>(signedCount, 3);
    for (int r = 0; r < k; ++r) {
        int32_t num = 0, den = 0;
        if (!readRational(f, order, pos + int64_t(r) * 8, flen, num, den)) return;
        dst[2 * r] = num;
        dst[2 * r + 1] = den;
    }
}

int parseGpsDirectory(FILE *f, int order, int64_t base, int64_t flen, exifInfo *info) {
    const int64_t dir = tellPos(f);
    if (dir < 0 || !inFile(dir, 2, flen)) return 1;
    const uint32_t n = readU16(f, order);
    for (uint32_t i = 0; i < n; ++i) {
        IfdEntry e;
        if (!readEntryAt(f, order, dir, i, flen, false, e)) break;
        const int64_t at = base + e.value;
        switch (e.tag) {
            case 1:
                info->latitudeRef = static_cast<char>(e.raw[0]);
                break;
            case 2:
                readRationals(f, order, at, flen, e.count, info->latitude);
                break;
            case 3:
                info->longitudeRef = static_cast<char>(e.raw[0]);
                break;
            case 4:
                readRationals(f, order, at, flen, e.count, info->longitude);
                break;
            case 5:
                info->altitudeRef = static_cast<char>(e.raw[0]);
                break;
            case 6:
                readRationals(f, order, at, flen, 1, info->altitude);
                break;
            case 7:
                readRationals(f, order, at, flen, e.count, info->timeStamp);
                break;
            case 29: {
                const int32_t c = static_cast<int32_t>(e.count);
                if (c > 5) readLineAt(f, at, flen, info->dateStamp, std::min<int32_t>(c, 11));
                break;
            }
            default:
                break;
        }
    }
    return 1;
}

int parsePhotoshop(FILE *f, int64_t length, int64_t flen, exifInfo *info) {
    const int64_t p = tellPos(f);
    if (p < 0 || length <= 0) return 1;
    // Only what the file holds can match; the rest of a zero-filled buffer
    // never forms a resource signature.
    const int64_t avail = std::min<int64_t>(length, flen - p);
    if (avail < 8) return 1;
    std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[static_cast<size_t>(avail)]);
    if (!buf) return -4;
    const size_t got = std::fread(buf.get(), 1, static_cast<size_t>(avail), f);
    std::memset(buf.get() + got, 0, static_cast<size_t>(avail) - got);
    int result = 1;
    for (int64_t i = 0; i + 7 < avail; ++i) {
        const unsigned char *r = buf.get() + i;
        if (r[0] != '8' || r[1] != 'B' || r[2] != 'I' || r[3] != 'M' || r[4] != 0x04) continue;
        if (r[5] == 0x04 && r[6] == 0 && r[7] == 0) {
            if (!seekTo(f, p + i + 8) || !inFile(p + i + 8, 4, flen)) continue;
            const uint32_t size = readU32(f, kOrderMM);
            const int64_t offset = p + i + 12;
            if (inFile(offset, size, flen) && fitsInt(offset) && size <= INT_MAX) {
                info->iptcLength = static_cast<int>(size);
                info->iptcOffset = static_cast<int>(offset);
            } else {
                info->iptcLength = 0;
                info->iptcOffset = 0;
            }
        } else if (r[5] == 0x0C) {
            if (!seekTo(f, p + i + 16) || !inFile(p + i + 16, 24, flen)) continue;
            info->thumbnailWidth = static_cast<int>(readU32(f, kOrderMM));
            info->thumbnailHeight = static_cast<int>(readU32(f, kOrderMM));
            info->thumbnailRowBytes = static_cast<int>(readU32(f, kOrderMM));
            readU32(f, kOrderMM);  // total size
            const uint32_t thumbLen = readU32(f, kOrderMM);
            readU32(f, kOrderMM);  // bits per pixel and planes
            const int64_t offset = p + i + 40;
            if (inFile(offset, thumbLen, flen) && fitsInt(offset) && thumbLen <= INT_MAX) {
                info->thumbnailLength = static_cast<int>(thumbLen);
                info->thumbnailOffset = static_cast<int>(offset);
            } else {
                info->thumbnailLength = 0;
                info->thumbnailOffset = 0;
            }
            result = info->thumbnailLength;
        }
    }
    return result;
}

// The TIFF structure whose header is at headerPos and whose offsets are
// relative to base.
int walkTiff(FILE *f, int kind, int64_t headerPos, int64_t base, Walk &walk, exifInfo *info) {
    const int64_t flen = walk.flen;
    if (!seekTo(f, headerPos)) return -2;
    const int order = static_cast<int>(readU16(f, kOrderMM));
    if (order != kOrderII && order != kOrderMM) return -2;
    if (readU16(f, order) != 42) return -3;
    uint32_t next = readU32(f, order);
    for (int ifd = 0; ifd < 3 && next != 0; ++ifd) {
        const int64_t dir = base + next;
        if (!inFile(dir, 2, flen) || !seekTo(f, dir)) break;
        const uint32_t n = readU16(f, order);
        for (uint32_t i = 0; i < n; ++i) {
            IfdEntry e;
            if (!readEntryAt(f, order, dir, i, flen, true, e)) break;
            const int64_t at = base + e.value;
            switch (e.tag) {
                case 0x0110: {  // Model
                    const int64_t size = dataSize(e.type, e.count);
                    if (size <= 4) {
                        std::memcpy(info->model, e.raw, 4);
                        if (e.count == 4) {
                            info->model[3] = ' ';
                            info->model[4] = 0;
                        } else if (e.count == 3) {
                            info->model[2] = ' ';
                            info->model[3] = ' ';
                            info->model[4] = 0;
                        }
                    } else if (e.count > 2) {
                        readLineAt(f, at, flen, info->model, static_cast<int>(std::min<uint32_t>(e.count, 64)));
                    }
                    break;
                }
                case 0x0112:
                    if (e.type == 3) info->orientation = static_cast<int>(e.value);
                    break;
                case 0x0201:
                    if (ifd > 0) info->thumbnailOffset = fitsInt(at) && at <= flen ? static_cast<int>(at) : 0;
                    break;
                case 0x0202:
                    if (ifd > 0) info->thumbnailLength = e.value <= INT_MAX ? static_cast<int>(e.value) : 0;
                    break;
                case 0x02BC:
                    if (inFile(at, e.count, flen) && e.count <= INT_MAX && e.value <= INT_MAX) {
                        info->xmpLength = static_cast<int>(e.count);
                        info->xmpOffset = static_cast<int>(e.value);
                    } else {
                        info->xmpLength = 0;
                        info->xmpOffset = 0;
                    }
                    break;
                case 0x83BB: {
                    int64_t len = info->iptcLength;
                    if (e.type == 4)
                        len = int64_t(4) * e.count;
                    else if (e.type == 7)
                        len = e.count;
                    if (inFile(at, len, flen) && len <= INT_MAX && e.value <= INT_MAX) {
                        info->iptcLength = static_cast<int>(len);
                        info->iptcOffset = static_cast<int>(e.value);
                    } else {
                        info->iptcLength = 0;
                        info->iptcOffset = 0;
                    }
                    break;
                }
                case 0x8649:
                    if (kind == 0 && at < flen && walk.mayFollow() && seekTo(f, at))
                        parsePhotoshop(f, e.count, flen, info);
                    break;
                case 0x8769:
                    if (at < flen && walk.mayFollow() && seekTo(f, at)) parseExifDirectory(f, order, base, flen, info);
                    break;
                case 0x8825:
                    if (at < flen && walk.mayFollow() && seekTo(f, at)) parseGpsDirectory(f, order, base, flen, info);
                    break;
                default:
                    break;
            }
        }
        // An IFD of exactly 255 entries ends the walk.
        if (n == 255) break;
        const int64_t nextPos = dir + 2 + int64_t(n) * 12;
        if (!inFile(nextPos, 4, flen) || !seekTo(f, nextPos)) break;
        next = readU32(f, order);
    }
    return 1;
}

// Reads up to four 0xFF bytes and the marker code after them. Returns the
// code, -1 for a fifth 0xFF, -2 at the end of the file.
int readMarkerCode(FILE *f) {
    int ff = 0;
    int c;
    while ((c = std::getc(f)) == 0xFF) {
        if (++ff == 5) return -1;
    }
    return c == EOF ? -2 : c;
}

// Looks for this program's XMP packet in the segments that follow the EXIF
// segment. Returns -1 when a broken segment ends the whole read, else 0.
int findXmpPacket(FILE *f, int64_t from, exifInfo *info) {
    if (!seekTo(f, from)) return 0;
    int skipped = 0;
    for (;;) {
        const int code = readMarkerCode(f);
        if (code < 0 || code == 0xD9 || code == 0xDA) return 0;
        const int len = fgetm2(f);
        if (code != 0xE1) {
            if (len < 2) {
                std::fputs("invalid marker\n", stderr);
                return -1;
            }
            if (!seekTo(f, tellPos(f) + len - 2)) return 0;
            if (++skipped >= 10) return 0;
            continue;
        }
        if (len < 2) return 0;
        char id[29];
        if (std::fread(id, 1, 29, f) != 29 || std::memcmp(id, kXmpIdentifier, 29) != 0) return 0;
        const int64_t offset = tellPos(f);
        if (!fitsInt(offset)) return 0;
        info->xmpLength = len;
        info->xmpOffset = static_cast<int>(offset);
        std::vector<char> packet;
        bool ok = true;
        try {
            packet.assign(static_cast<size_t>(len) + 1, 0);
        } catch (const std::bad_alloc &) {
            ok = false;
        }
        if (ok) ok = std::fread(packet.data(), 1, static_cast<size_t>(len), f) == static_cast<size_t>(len);
        if (!ok) {
            info->xmpLength = 0;
            info->xmpOffset = 0;
            return 0;
        }
        get_settings_from_xmp(XMP_MODE_LENS_QUERY, len + 1, packet.data(), info->lensName, nullptr);
        const int method = get_settings_from_xmp(XMP_MODE_METHOD_QUERY, len + 1, packet.data(), nullptr, nullptr);
        switch (method) {
            case 1:
            case 2:
            case 3:
            case 4:
            case 10:
            case 11:
            case 12:
            case 15:
                break;
            default:
                info->xmpLength = 0;
                info->xmpOffset = 0;
                break;
        }
        return 0;
    }
}

// First marker scan of a JPEG: finds the EXIF segment and the TIFF header in
// it. Returns 1 with headerPos and base set, or a negative status.
int locateJpegExif(FILE *f, exifInfo *info, int64_t &headerPos, int64_t &base) {
    if (std::getc(f) != 0xFF || std::getc(f) != 0xD8) return -1;
    for (;;) {
        const int code = readMarkerCode(f);
        if (code == -1) {
            std::fputs("too many padding bytes\n", stderr);
            return -1;
        }
        if (code == -2) return -1;  // the file ended before any EXIF segment
        if (code == 0xD9 || code == 0xDA) return -2;
        const int len = fgetm2(f);
        if (len < 2) {
            std::fputs("invalid marker\n", stderr);
            return -1;
        }
        if (code != 0xE1) {
            if (!seekTo(f, tellPos(f) + len - 2)) return -1;
            continue;
        }
        unsigned char sig[6] = {0, 0, 0, 0, 0, 0};
        const size_t got = std::fread(sig, 1, 6, f);
        if (got == 6 && std::memcmp(sig, "Exif\0\0", 6) == 0) {
            base = tellPos(f);
            if (findXmpPacket(f, base + len - 8, info) < 0) return -1;
            headerPos = base;
        } else {
            base = 0;
            headerPos = tellPos(f);
        }
        return 1;
    }
}

// Second pass over a JPEG: the IPTC data of the first Photoshop APP13 segment.
int findJpegIptc(FILE *f, int64_t flen, exifInfo *info) {
    if (!seekTo(f, 0)) return -1;
    if (std::getc(f) != 0xFF || std::getc(f) != 0xD8) return -1;
    for (;;) {
        if (std::getc(f) != 0xFF) return -10;
        const int code = std::getc(f);
        if (code == 0xDA || code == 0xD9) return 1;
        if (code == EOF) return -10;
        const int len = fgetm2(f);
        if (len < 2) {
            std::fputs("invalid marker\n", stderr);
            return -1;
        }
        if (code == 0xED) {
            char sig[14];
            if (std::fread(sig, 1, 14, f) == 14 && std::memcmp(sig, "Photoshop 3.0\0", 14) == 0)
                parsePhotoshop(f, len, flen, info);
            return 1;
        }
        if (!seekTo(f, tellPos(f) + len - 2)) return -1;
    }
}

// Finds the EXIF resource of a PSD file. Returns 1 with base set, or a
// negative status.
int locatePsdExif(FILE *f, int64_t &base) {
    char sig[4];
    if (std::fread(sig, 1, 4, f) != 4) return -1;
    if (std::memcmp(sig, "8BPS", 4) != 0) return -2;
    fgetm2(f);  // version
    for (int i = 0; i < 6; ++i) byteOrZero(f);
    if (fgetm2(f) < 3) return -3;   // channels
    fgetm4(f);                      // height
    fgetm4(f);                      // width
    fgetm2(f);                      // depth
    if (fgetm2(f) != 3) return -3;  // colour mode: RGB only
    const uint32_t modeDataLength = readU32(f, kOrderMM);
    if (!seekTo(f, tellPos(f) + modeDataLength)) return -1;
    const int64_t sectionLength = readU32(f, kOrderMM);
    int64_t pos = tellPos(f);
    int64_t skipped = 0;
    for (;;) {
        if (!seekTo(f, pos)) return -1;
        if (std::fread(sig, 1, 4, f) != 4 || std::memcmp(sig, "8BIM", 4) != 0) return -1;
        const int id = fgetm2(f);
        fgetm2(f);  // name field, assumed empty
        const int64_t size = readU32(f, kOrderMM);
        if (id == 1058) {
            base = tellPos(f);
            return base > 0 ? 1 : -1;
        }
        const int64_t step = size + (size % 2) + 12;
        pos += step;
        skipped += step;
        if (skipped >= sectionLength) return -1;
    }
}

// A positive float as a rational; 0 or less leaves the pair alone.
void floatToRational(float v, int *pair) {
    if (!(v > 0.0f)) return;
    double num, den;
    if (v >= 1.0f) {
        num = std::trunc(double(v) * 100.0);
        den = 100.0;
    } else {
        num = 100.0;
        den = std::trunc(100.0 / double(v));
    }
    // Values beyond an int (absurd exposures) are clamped rather than
    // overflowing the conversion.
    pair[0] = static_cast<int>(std::min(num, double(INT_MAX)));
    pair[1] = static_cast<int>(std::min(den, double(INT_MAX)));
}

}  // namespace

int fgetm2(FILE *file) {
    return static_cast<int>(readU16(file, kOrderMM));
}

int fgetm4(FILE *file) {
    return static_cast<int>(readU32(file, kOrderMM));
}

int fgetmi2(FILE *file, int order) {
    return static_cast<int>(readU16(file, order));
}

int fgetmi4(FILE *file, int order) {
    return static_cast<int>(readU32(file, order));
}

void init_exifInfo(exifInfo *info) {
    std::memset(info, 0, sizeof(*info));
}

void init_exifInfoExt(exifInfoExt *info) {
    std::memset(info, 0, sizeof(*info));
}

int parse_exif_data(FILE *file, int count, int order, int base, exifInfo *info) {
    return parseExifDirectory(file, order, base, fileLength(file), info);
}

int parse_gps_data(FILE *file, int count, int order, int base, exifInfo *info) {
    return parseGpsDirectory(file, order, base, fileLength(file), info);
}

int parse_photoshop_data(FILE *file, int length, exifInfo *info) {
    return parsePhotoshop(file, length, fileLength(file), info);
}

int getExifData(const char *path, int kind, exifInfo *info) {
    init_exifInfo(info);
    FilePtr f(std::fopen(path, "rb"));
    if (!f) return -1;
    Walk walk;
    walk.flen = fileLength(f.get());
    if (walk.flen < 0) return -1;

    int64_t headerPos = 0, base = 0;
    int status = 1;
    if (kind == 1)
        status = locateJpegExif(f.get(), info, headerPos, base);
    else if (kind == 2) {
        status = locatePsdExif(f.get(), base);
        headerPos = base;
    }
    if (status >= 0) {
        status = walkTiff(f.get(), kind, headerPos, base, walk, info);
        // Directory entries give the thumbnail's position and length
        // separately; keep them only as a pair that lies inside the file.
        if (!inFile(info->thumbnailOffset, info->thumbnailLength, walk.flen)) {
            info->thumbnailOffset = 0;
            info->thumbnailLength = 0;
        }
    }
    if (kind != 1) return status;
    // The IPTC block has a segment of its own: a JPEG without EXIF, or with
    // EXIF that cannot be read, still carries its captions and copyright to
    // the results. The status stays that of the EXIF.
    const int iptc = findJpegIptc(f.get(), walk.flen, info);
    return status < 0 ? status : iptc;
}

int metadataBufFromExifInfo(const exifInfo *info, int *metadataBuf, int *gpsBuf) {
    floatToRational(info->exposureTime, metadataBuf + metadata_field::exposureTime);
    floatToRational(info->fNumber, metadataBuf + metadata_field::fNumber);
    metadataBuf[metadata_field::iso] = info->iso;
    metadataBuf[metadata_field::descriptionFlag] = info->descriptionFlag;
    floatToRational(info->focalLength, metadataBuf + metadata_field::focalLength);
    metadataBuf[metadata_field::focalLength35] = info->focalLength35mm;
    floatToRational(info->focalPlaneXResolution, metadataBuf + metadata_field::focalPlaneXRes);
    metadataBuf[metadata_field::focalPlaneUnit] = info->focalPlaneResolutionUnit;
    metadataBuf[metadata_field::thumbnailOffset] = info->thumbnailOffset;
    metadataBuf[metadata_field::thumbnailLength] = info->thumbnailLength;
    metadataBuf[metadata_field::iptcOffset] = info->iptcOffset;
    metadataBuf[metadata_field::iptcLength] = info->iptcLength;
    metadataBuf[metadata_field::orientation] = info->orientation;
    metadataBuf[metadata_field::xmpOffset] = info->xmpOffset;
    metadataBuf[metadata_field::xmpLength] = info->xmpLength;
    auto *bytes = reinterpret_cast<unsigned char *>(metadataBuf);
    std::memcpy(bytes + METADATA_CAMERA_OFFSET, info->model, 64);
    std::memcpy(bytes + METADATA_DATE_OFFSET, info->captureDate, 20);
    std::memcpy(bytes + METADATA_LENS_OFFSET, info->lensName, 64);

    std::memcpy(gpsBuf + gps_field::latitude, info->latitude, 6 * sizeof(int));
    std::memcpy(gpsBuf + gps_field::longitude, info->longitude, 6 * sizeof(int));
    std::memcpy(gpsBuf + gps_field::altitude, info->altitude, 2 * sizeof(int));
    std::memcpy(gpsBuf + gps_field::timeStamp, info->timeStamp, 6 * sizeof(int));
    auto *gps = reinterpret_cast<unsigned char *>(gpsBuf);
    gps[gps_field::latitudeRefByte] = static_cast<unsigned char>(info->latitudeRef);
    gps[gps_field::longitudeRefByte] = static_cast<unsigned char>(info->longitudeRef);
    gps[gps_field::altitudeRefByte] = static_cast<unsigned char>(info->altitudeRef);
    std::memcpy(gps + gps_field::dateByte, info->dateStamp, 11);
    return metadataBuf[metadata_field::exposureTime];
}

int metadataBufFromExifInfoExt(const exifInfoExt *info, int *metadataBuf, int *gpsBuf) {
    return metadataBufFromExifInfo(&info->info, metadataBuf, gpsBuf);
}

int get_exif_data(const char *path, int kind, int *metadataBuf, int *gpsBuf) {
    exifInfo info;
    getExifData(path, kind, &info);  // whatever was read is converted all the same
    return metadataBufFromExifInfo(&info, metadataBuf, gpsBuf);
}

int constant_exif(int *merged, const int *other) {
    if (merged[0] != other[0] || merged[1] != other[1]) merged[0] = merged[1] = 0;
    if (merged[2] != other[2] || merged[3] != other[3]) merged[2] = merged[3] = 0;
    if (merged[5] != other[5]) merged[5] = 0;
    return 1;
}

int read_iptc(const char *path, int length, int offset, unsigned char *buffer) {
    FilePtr f(std::fopen(path, "rb"));
    if (!f) return -1;
    if (fseeko(f.get(), 0, SEEK_END) != 0) return -1;
    const int64_t size = tellPos(f.get());
    if (size <= 0) return -1;
    // A negative length or offset cannot describe a block of the file.
    if (length <= 0 || offset < 0) return 0;
    if (int64_t(offset) + length >= size || !seekTo(f.get(), offset)) return 0;
    const size_t got = std::fread(buffer, 1, static_cast<size_t>(length), f.get());
    if (buffer[0] != 0x1C) return -2;
    return got == static_cast<size_t>(length) ? length : -1;
}

int get_profile_name(int length, const unsigned char *profile, char *name) {
    std::memset(name, 0, 32);
    if (length <= 48 || !profile) return -1;
    if (iccProfileIsV4(length, profile)) {
        const int v4 = v4ProfileName(length, profile, name);
        if (v4 != kV4ProfileUnreadable) return v4;
    }
    static const unsigned char descTag[11] = {'d', 'e', 's', 'c', 0, 0, 0, 0, 0, 0, 0};
    auto at = [&](int64_t s, const char *text) {
        const size_t n = std::strlen(text);
        return s >= 0 && s + int64_t(n) <= length && std::memcmp(profile + s, text, n) == 0;
    };
    auto isDescBlock = [&](int64_t k) {
        return k >= 32 && k <= int64_t(length) - 17 && std::memcmp(profile + k, descTag, 11) == 0;
    };
    auto nameFrom = [&](int k) {
        const int count = profile[k + 11];
        for (int s = k + 12; s <= k + 11 + count; ++s) {
            if (at(s, "sRGB")) {
                std::memcpy(name, "sRGB", 4);
                return 4;
            }
            if (at(s, "Adobe RGB")) {
                std::memcpy(name, "Adobe RGB", 9);
                return 9;
            }
            if (at(s, "ProPhoto RGB")) {
                std::memcpy(name, "ProPhoto RGB", 12);
                return 12;
            }
        }
        const int textStart = k + 12;
        std::memcpy(name, profile + textStart, static_cast<size_t>(std::min(32, length - textStart)));
        return 32;
    };

    // The profile description proper is the 'desc' entry of the tag table.
    // Other tags use the same text type (the device maker's and model's
    // descriptions often come first in the file), so a plain scan for the
    // first text block would name the maker instead of the colour space.
    if (length >= 132) {
        const uint32_t tags = (uint32_t(profile[128]) << 24) | (uint32_t(profile[129]) << 16) |
                              (uint32_t(profile[130]) << 8) | profile[131];
        for (uint32_t i = 0; i < tags && 132 + 12 * (int64_t(i) + 1) <= length; ++i) {
            const unsigned char *e = profile + 132 + 12 * size_t(i);
            if (std::memcmp(e, "desc", 4) != 0) continue;
            const int64_t off = (int64_t(e[4]) << 24) | (int64_t(e[5]) << 16) | (int64_t(e[6]) << 8) | e[7];
            if (isDescBlock(off)) return nameFrom(int(off));
            break;
        }
    }
    // Without a usable tag table entry, the first text description block.
    for (int k = 32; k <= length - 17; ++k) {
        if (isDescBlock(k)) return nameFrom(k);
    }
    return -1;
}

int parse_image_description(FILE *file, int length, exifInfo *info) {
    if (length < 1) return 0;
    std::vector<char> text;
    try {
        text.assign(static_cast<size_t>(length), 0);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    if (std::fread(text.data(), 1, text.size(), file) != text.size()) return -1;
    const size_t end = std::find(text.begin(), text.end(), '\0') - text.begin();

    bool stop = false, separatorSeen = false;
    long numerator = 0, denominator = 0, lastValue = 0;
    long rgb[3] = {0, 0, 0};
    bool found[3] = {false, false, false};

    // A number of at most six characters ending at one of the terminators;
    // only the digits after its last point count.
    auto number = [&](size_t &i, size_t fieldEnd, const char *terminators, long &value) {
        value = 0;
        int chars = 0;
        while (i < fieldEnd && !std::strchr(terminators, text[i])) {
            if (++chars > 6) {
                stop = true;
                return;
            }
            const char c = text[i];
            if (c == '.')
                value = 0;
            else if (c >= '0' && c <= '9')
                value = value * 10 + (c - '0');
            ++i;
        }
    };

    size_t pos = 0;
    for (int field = 1; field <= 11 && !stop; ++field) {
        size_t fieldEnd = pos;
        while (fieldEnd < end && !(text[fieldEnd] == ',' && fieldEnd + 1 < end && text[fieldEnd + 1] == ' '))
            ++fieldEnd;
        if (field == 8) {
            size_t i = pos;
            number(i, fieldEnd, " /s", numerator);
            if (!stop && i < fieldEnd && text[i] == '/') {
                ++i;
                number(i, fieldEnd, " s", denominator);
            }
        } else if (field >= 9) {
            for (size_t i = pos; i < fieldEnd && !stop; ++i) {
                const char c = text[i];
                const int which = c == 'R' ? 0 : c == 'G' ? 1 : c == 'B' ? 2 : -1;
                if (which < 0) continue;
                size_t j = i + 1;
                long value = 0;
                int digits = 0;
                while (j < fieldEnd && text[j] != ',' && text[j] != '.' && text[j] != ' ') {
                    if (++digits > 6) break;
                    if (text[j] >= '0' && text[j] <= '9') value = value * 10 + (text[j] - '0');
                    ++j;
                }
                if (digits > 6) {
                    value = 0;
                    stop = true;
                }
                rgb[which] = value;
                found[which] = true;
                lastValue = value;
                if (which == 2) stop = true;
                i = j > i ? j - 1 : i;
            }
        }
        if (fieldEnd >= end) break;
        separatorSeen = true;
        pos = fieldEnd + 2;
    }

    if (separatorSeen && found[0] && found[1] && found[2]) {
        if (denominator > 0) info->exposureTime = float(numerator) / float(denominator);
        const long hi = std::max({rgb[0], rgb[1], rgb[2]});
        const long lo = std::min({rgb[0], rgb[1], rgb[2]});
        const long m = (hi + lo) / 2;
        // m has at most six digits, so the power is clamped before the int conversion.
        const double power = std::floor(std::pow(2.0, double(m) / 30.0));
        info->iso = 200 * static_cast<int>(std::min(power, double(INT_MAX / 200)));
        if (numerator >= 1 && numerator <= 99998 && denominator > 0 && lastValue >= 1 && lastValue <= 99998)
            info->descriptionFlag = 2;
    }
    return static_cast<int>(lastValue);
}

int get_tif_tag(FILE *file, int tag, int *count, int *value) {
    const int64_t flen = fileLength(file);
    if (!seekTo(file, 0)) return -3;
    if (readU16(file, kOrderII) != 0x4949 || readU16(file, kOrderII) != 42) return -2;
    uint32_t offset = readU32(file, kOrderII);
    std::vector<uint32_t> visited;
    for (;;) {
        if (offset == 0) return -1;
        // A chain that comes back to a directory already seen would never end.
        if (std::find(visited.begin(), visited.end(), offset) != visited.end()) return -1;
        visited.push_back(offset);
        if (!inFile(offset, 2, flen) || !seekTo(file, offset)) return -3;
        const uint32_t n = readU16(file, kOrderII);
        if (n == 0) return -2;
        for (uint32_t i = 0; i < n; ++i) {
            const int64_t entryPos = int64_t(offset) + 2 + int64_t(i) * 12;
            if (!inFile(entryPos, 12, flen) || !seekTo(file, entryPos)) return -3;
            if (readU16(file, kOrderII) != static_cast<uint32_t>(tag)) continue;
            const uint32_t type = readU16(file, kOrderII);
            const uint32_t c = readU32(file, kOrderII);
            *count = static_cast<int>(c);
            *value = static_cast<int>(type == 3 && c <= 2 ? readU16(file, kOrderII) : readU32(file, kOrderII));
            return static_cast<int>(entryPos);
        }
        const int64_t nextPos = int64_t(offset) + 2 + int64_t(n) * 12;
        if (!inFile(nextPos, 4, flen) || !seekTo(file, nextPos)) return -3;
        offset = readU32(file, kOrderII);
    }
}

int update_tif_profile(int length, const unsigned char *profile, const char *path) {
    constexpr int kIccTag = 34675;
    if (length < 0 || (length > 0 && !profile)) return -2;
    int count = 0, value = 0;
    int64_t entryPos, size;
    {
        FilePtr in(std::fopen(path, "rb"));
        if (!in) {
            std::fputs("Can not open input file for reading\n", stderr);
            return -1;
        }
        entryPos = get_tif_tag(in.get(), kIccTag, &count, &value);
        if (entryPos <= 0) return 0;
        if (fseeko(in.get(), 0, SEEK_END) != 0) return -2;
        size = tellPos(in.get());
    }
    // The profile goes at the old end of the file, whose position must fit
    // the entry's 32-bit offset.
    if (size < 0 || size > int64_t(UINT32_MAX)) return -2;
    {
        FilePtr upd(std::fopen(path, "rb+"));
        if (!upd) {
            std::fputs("Can not open input file for update\n", stderr);
            return -1;
        }
        if (!seekTo(upd.get(), entryPos)) return -2;
        if (readU16(upd.get(), kOrderII) != static_cast<uint32_t>(kIccTag)) return -1;
        if (!seekTo(upd.get(), entryPos + 4)) return -2;
        unsigned char fields[8];
        const uint32_t words[2] = {static_cast<uint32_t>(length), static_cast<uint32_t>(size)};
        for (int w = 0; w < 2; ++w)
            for (int b = 0; b < 4; ++b) fields[w * 4 + b] = static_cast<unsigned char>(words[w] >> (8 * b));
        if (std::fwrite(fields, 1, 8, upd.get()) != 8) return -2;
        if (std::fflush(upd.get()) != 0) return -2;
    }
    FilePtr app(std::fopen(path, "ab"));
    if (!app) {
        std::fputs("Can not open input file for appending\n", stderr);
        return -1;
    }
    if (length > 0 && std::fwrite(profile, 1, static_cast<size_t>(length), app.get()) != static_cast<size_t>(length))
        return -2;
    if (std::fflush(app.get()) != 0) return -2;
    return length;
}

int time_from_datetime(const char *text, time_t reference, float *seconds) {
    int v[6];
    if (!text || readBoundedInts(text, ":: ::", v, 6) < 6) return -1;
    const int year = v[0], month = v[1], day = v[2], hour = v[3], minute = v[4], second = v[5];
    // Numbers far outside a calendar would overflow the broken-down time;
    // they count as a date that cannot be converted.
    auto within = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
    if (!within(year, 1, 100000) || !within(month, -1200, 1200) || !within(day, -40000, 40000) ||
        !within(hour, -100000, 100000) || !within(minute, -100000, 100000) || !within(second, -100000, 100000)) {
        *seconds = 0.0f;
        return 1;
    }
    struct tm t;
    std::memset(&t, 0, sizeof(t));
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    const time_t when = std::mktime(&t);
    // A date the calendar cannot convert gives no difference at all.
    *seconds = when == static_cast<time_t>(-1) ? 0.0f : static_cast<float>(std::difftime(reference, when));
    return 1;
}
