// Radiance RGBE reading and writing over planar RGBE rows.
#include "imageio/radiance.h"
#include "imageio/imageio_library.h"

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "base/base.h"

namespace {

// Chromaticities assumed until a PRIMARIES line says otherwise: red x, y,
// green x, y, blue x, y, white x, y.
constexpr float kDefaultPrimaries[8] = {0.648431f, 0.330856f, 0.321152f, 0.597871f,
                                        0.155886f, 0.066044f, 0.3101f,   0.3162f};
// Run-length scanlines exist for these widths only: above the largest the
// width cannot be stated in the scanline header, and other readers take
// rows narrower than the smallest as flat pixels whatever they hold.
constexpr int kMinRleWidth = 8;
constexpr int kMaxRleWidth = 32767;

bool runLengthWidth(int width) {
    return width >= kMinRleWidth && width <= kMaxRleWidth;
}

struct FileCloser {
    void operator()(FILE *f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Closes the file and reports whether everything buffered reached it.
bool closeWritten(FilePtr &f) {
    FILE *raw = f.release();
    return raw && std::fclose(raw) == 0;
}

const unsigned char *skipSpaces(const unsigned char *s) {
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\v' || *s == '\f') ++s;
    return s;
}

// One "%d" conversion: optional blanks, sign, digits. Values that do not fit
// an int count as not converted.
bool scanInt(const unsigned char *&s, int *out) {
    const unsigned char *p = skipSpaces(s);
    bool neg = false;
    if (*p == '+' || *p == '-') {
        neg = (*p == '-');
        ++p;
    }
    if (*p < '0' || *p > '9') return false;
    long long v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p - '0');
        if (v > static_cast<long long>(INT_MAX) + 1) return false;
        ++p;
    }
    if (neg) v = -v;
    if (v > INT_MAX || v < INT_MIN) return false;
    *out = static_cast<int>(v);
    s = p;
    return true;
}

// The resolution line "-Y %d +X %d" with scanf's rules: returns how many of
// the two numbers were converted.
int scanSizeLine(const char *line, int *y, int *x) {
    const unsigned char *s = reinterpret_cast<const unsigned char *>(line);
    if (s[0] != '-' || s[1] != 'Y') return 0;
    s += 2;
    if (!scanInt(s, y)) return 0;
    s = skipSpaces(s);
    if (s[0] != '+' || s[1] != 'X') return 1;
    s += 2;
    if (!scanInt(s, x)) return 1;
    return 2;
}

bool startsWith(const char *line, const char *key, const char **value) {
    const size_t n = std::strlen(key);
    if (std::strncmp(line, key, n) != 0) return false;
    *value = line + n;
    return true;
}

// Copies a header value up to its line feed, at most cap characters, into a
// text field of cap bytes; an empty value leaves the field as it was.
void copyTextField(const char *value, char *field, size_t cap) {
    size_t n = 0;
    while (n < cap && value[n] != '\0' && value[n] != '\n') ++n;
    if (n == 0) return;
    std::memcpy(field, value, n);
    if (n < cap) std::memset(field + n, 0, cap - n);
}

int clampToInt(double v) {
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}

// Float value stored as a rational: v >= 1 as trunc(v * 100) / 100, a
// fraction as 100 / trunc(100 / v); zero, negative and NaN leave the pair.
void storeFloatRational(const char *value, int *num, int *den) {
    char *end = nullptr;
    const float f = std::strtof(value, &end);
    if (end == value) return;
    const double v = f;
    if (!(v > 0.0)) return;
    if (v >= 1.0) {
        *num = clampToInt(v * 100.0);
        *den = 100;
    } else {
        *num = 100;
        *den = clampToInt(100.0 / v);
    }
}

// Buffered byte reader for the pixel data, following the header lines read
// with fgets from the same stream.
class ByteReader {
public:
    explicit ByteReader(FILE *f) : f_(f), buf_(new (std::nothrow) unsigned char[kSize]) {}
    bool ok() const { return buf_ != nullptr; }

    int get() {
        if (pos_ == len_ && !refill()) return -1;
        return buf_[pos_++];
    }
    // Looks at the next n (<= 4) bytes without consuming them.
    bool peek(unsigned char *dst, size_t n) {
        while (len_ - pos_ < n) {
            if (!refill()) return false;
        }
        std::memcpy(dst, buf_.get() + pos_, n);
        return true;
    }
    bool read(unsigned char *dst, size_t n) {
        while (n > 0) {
            if (pos_ == len_ && !refill()) return false;
            const size_t take = std::min(n, len_ - pos_);
            std::memcpy(dst, buf_.get() + pos_, take);
            pos_ += take;
            dst += take;
            n -= take;
        }
        return true;
    }

private:
    static constexpr size_t kSize = 1 << 16;
    // Keeps unread bytes and appends more; false at end of file.
    bool refill() {
        if (pos_ > 0) {
            std::memmove(buf_.get(), buf_.get() + pos_, len_ - pos_);
            len_ -= pos_;
            pos_ = 0;
        }
        if (len_ == kSize) return true;
        const size_t got = std::fread(buf_.get() + len_, 1, kSize - len_, f_);
        len_ += got;
        return got > 0;
    }
    FILE *f_;
    std::unique_ptr<unsigned char[]> buf_;
    size_t pos_ = 0;
    size_t len_ = 0;
};

// Decodes scanlines into planar RGBE rows of a known width.
class ScanlineDecoder {
public:
    ScanlineDecoder(ByteReader &in, int width) : in_(in), width_(static_cast<size_t>(width)) {}

    // Looks at the first scanline to pick the coding: 2, 2 and a third byte
    // below 128 mean run-length scanlines, anything else flat pixels. Rows
    // narrower than 8 pixels are read as flat unless their first four bytes
    // state exactly their width, as the run-length rows that older versions
    // of this program wrote at every width do (a flat first pixel 2, 2, 0, w
    // would need an exponent that no encoder gives).
    int start() {
        unsigned char head[4];
        if (!in_.peek(head, 4)) return -1;
        rle_ = head[0] == 2 && head[1] == 2 && head[2] < 128;
        if (rle_ && width_ < static_cast<size_t>(kMinRleWidth)) rle_ = head[2] == 0 && head[3] == width_;
        if (!rle_) {
            flat_.reset(new (std::nothrow) unsigned char[4 * width_]);
            if (!flat_) return -4;
        }
        return 0;
    }
    bool runLength() const { return rle_; }

    // One row into row[0 .. 4 * width).
    int decodeRow(unsigned char *row) { return rle_ ? decodeRle(row) : decodeFlat(row); }

private:
    int decodeRle(unsigned char *row) {
        unsigned char head[4];
        if (!in_.read(head, 4)) return -1;
        // A scanline that states another width is malformed data, not a
        // memory failure.
        if (head[2] >= 128) return -201;
        if ((static_cast<size_t>(head[2]) << 8 | head[3]) != width_) return -201;
        for (int c = 0; c < 4; ++c) {
            unsigned char *out = row + c * width_;
            size_t p = 0;
            while (p < width_) {
                const int count = in_.get();
                if (count < 0) return -1;
                if (count > 128) {
                    const int value = in_.get();
                    if (value < 0) return -1;
                    const size_t n = static_cast<size_t>(count - 128);
                    if (n > width_ - p) return -202;
                    std::memset(out + p, value, n);
                    p += n;
                } else {
                    if (count == 0) return -202;
                    const size_t n = static_cast<size_t>(count);
                    if (n > width_ - p) return -202;
                    if (!in_.read(out + p, n)) return -1;
                    p += n;
                }
            }
        }
        return 0;
    }

    int decodeFlat(unsigned char *row) {
        if (!in_.read(flat_.get(), 4 * width_)) return -1;
        const unsigned char *px = flat_.get();
        for (size_t x = 0; x < width_; ++x, px += 4) {
            row[x] = px[0];
            row[width_ + x] = px[1];
            row[2 * width_ + x] = px[2];
            row[3 * width_ + x] = px[3];
        }
        return 0;
    }

    ByteReader &in_;
    size_t width_;
    bool rle_ = false;
    std::unique_ptr<unsigned char[]> flat_;
};

// Reads one whole text line, line feed included, however long it is (the
// file bounds it). false at end of file before any character.
bool readLine(FILE *f, std::string &line) {
    line.clear();
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return !line.empty();
}

// What a header says about the pixel data. A FORMAT line names the format;
// without one, the "#?" magic line that starts every Radiance file makes the
// data RGBE. A header with neither is not a Radiance file at all, and one
// that names another format (XYZE: XYZ values, not RGB) cannot be read as
// RGB pixels.
struct HeaderFormat {
    bool magic = false;
    bool formatLine = false;
    bool rgbe = true;  // every FORMAT line seen named RGBE
    bool readable() const { return formatLine ? rgbe : magic; }
};

void noteFormat(const std::string &line, bool first, HeaderFormat &fmt) {
    if (first && line.compare(0, 2, "#?") == 0) fmt.magic = true;
    static const char kKey[] = "FORMAT=";
    if (line.compare(0, sizeof kKey - 1, kKey) != 0) return;
    fmt.formatLine = true;
    size_t end = line.size();
    while (end > 0 && std::strchr(" \t\r\n", line[end - 1])) --end;
    const std::string value = line.substr(sizeof kKey - 1, end - (sizeof kKey - 1));
    if (value != "32-bit_rle_rgbe") fmt.rgbe = false;
}

// Reads header lines up to and including the one that ends the header, then
// the resolution line into sizeLine (haveSize false when the file ends
// first). onLine sees every header line, whole; fmt (when given) receives
// what the header says of the data format. Returns the number of header
// lines, -1 when the header never ends.
template <class OnLine>
int readHeader(FILE *f, std::string &sizeLine, bool *haveSize, OnLine onLine, HeaderFormat *fmt = nullptr) {
    std::string line;
    int lines = 0;
    *haveSize = false;
    for (;;) {
        if (!readLine(f, line)) return -1;
        if (fmt) noteFormat(line, lines == 0, *fmt);
        if (lines < INT_MAX) ++lines;
        onLine(line.c_str());
        if (rgbe_end_of_header(line.c_str(), static_cast<int>(std::min<size_t>(line.size() + 1, INT_MAX)))) break;
    }
    *haveSize = readLine(f, sizeLine);
    return lines;
}

// First position i in [from, n - 4) where five equal bytes in[i..i + 4]
// begin, or n. Scanning from the start of a stretch, that is where the
// maximal run of five or more begins. Eight positions at a time: a zero
// byte of in[k..] ^ in[k + 1..] marks two equal neighbours.
size_t nextRunOfFive(const unsigned char *in, size_t from, size_t n) {
    size_t k = from;
    if (n >= 9) {
        constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
        for (; k + 9 <= n; k += 5) {
            uint64_t a, b;
            std::memcpy(&a, in + k, 8);
            std::memcpy(&b, in + k + 1, 8);
            const uint64_t d = a ^ b;
            // High bit of each byte: set where the byte of d is zero.
            const uint64_t z = ~(((d & low7) + low7) | d | low7);
            // Four equal neighbours in a row: five equal bytes.
            const uint64_t four = z & (z >> 8) & (z >> 16) & (z >> 24);
            if (four) return k + static_cast<size_t>(__builtin_ctzll(four) >> 3);
        }
    }
    for (; k + 5 <= n; ++k)
        if (in[k] == in[k + 1] && in[k] == in[k + 2] && in[k] == in[k + 3] && in[k] == in[k + 4]) return k;
    return n;
}

// Run-length codes one component block of n bytes into out (room for 2n).
// Runs of 5 to 127 equal bytes become run chunks, everything else literal
// chunks of at most 127 bytes (128 when that takes in the block's last byte).
// The stretches between runs are copied a chunk at a time.
size_t encodeComponent(const unsigned char *in, size_t n, unsigned char *out) {
    size_t o = 0;
    size_t litStart = 0, litLen = 0;
    auto closeLiteral = [&](size_t len) {
        out[o++] = static_cast<unsigned char>(len);
        std::memcpy(out + o, in + litStart, len);
        o += len;
        litLen = 0;
    };
    size_t pos = 0;
    while (pos < n) {
        const size_t runAt = nextRunOfFive(in, pos, n);
        // Literal bytes [pos, runAt).
        while (pos < runAt) {
            if (litLen == 0) litStart = pos;
            const size_t take = std::min(127 - litLen, runAt - pos);
            litLen += take;
            pos += take;
            if (litLen == 127) {
                // A lone last byte that a run could not take anyway joins.
                const size_t p = pos - 1;
                if (p + 2 == n && in[p] != in[p - 1] && in[p] != in[p + 1]) {
                    closeLiteral(128);
                    return o;
                }
                closeLiteral(127);
            }
        }
        if (runAt >= n) break;
        size_t run = 5;
        while (run < 127 && pos + run < n && in[pos + run] == in[pos]) ++run;
        if (litLen > 0) closeLiteral(litLen);
        out[o++] = static_cast<unsigned char>(128 + run);
        out[o++] = in[pos];
        pos += run;
    }
    if (litLen > 0) closeLiteral(litLen);
    return o;
}

// Bytes of one encoded piece: room for the longest coding of its rows, kept
// between pieces and never cleared (only the bytes written are read).
struct PieceBytes {
    std::unique_ptr<unsigned char[]> data;
    size_t room = 0;
    size_t size = 0;
};

// Run-length encodes rows [y0, y1) into out. Throws std::bad_alloc when
// there is no room for them.
void encodePiece(const unsigned char *src, size_t w, int y0, int y1, const unsigned char head[4], PieceBytes &out) {
    const size_t need = static_cast<size_t>(y1 - y0) * (4 + 4 * 2 * w);
    if (out.room < need) {
        out.data.reset(new unsigned char[need]);
        out.room = need;
    }
    size_t at = 0;
    for (int y = y0; y < y1; ++y) {
        const unsigned char *row = src + static_cast<size_t>(y) * 4 * w;
        std::memcpy(out.data.get() + at, head, 4);
        at += 4;
        for (int c = 0; c < 4; ++c) at += encodeComponent(row + c * w, w, out.data.get() + at);
    }
    out.size = at;
}

// The parallel part of writeRows: pieces of kPieceRows rows are encoded by
// `workers` encoder threads into a ring of slots, at most one ring ahead of
// the writer (which bounds the memory), and written in row order by the
// calling thread. Returns 0, -1 write failure, -4 memory.
int writeEncodedPieces(FILE *f, const unsigned char *src, size_t w, int rows, int workers,
                       const unsigned char head[4]) {
    constexpr int kPieceRows = 16;
    const int pieces = (rows + kPieceRows - 1) / kPieceRows;
    const int ring = 4 * workers;
    struct Slot {
        PieceBytes bytes;  // kept between pieces: no new memory for each
        int piece = -1;                    // the piece the bytes hold, once encoded
    };
    std::vector<Slot> slots;
    try {
        slots.resize(static_cast<size_t>(ring));
    } catch (const std::bad_alloc &) {
        return -4;
    }
    std::mutex lock;
    std::condition_variable encodedOne, writtenOne;
    int next = 0;     // next piece to encode
    int written = 0;  // pieces written so far
    bool stop = false;
    int rc = 0;

    auto encoder = [&]() {
        for (;;) {
            int k;
            {
                std::unique_lock<std::mutex> g(lock);
                writtenOne.wait(g, [&] { return stop || next >= pieces || next < written + ring; });
                if (stop || next >= pieces) return;
                k = next++;
            }
            // Slot k % ring is free: its previous piece has been written.
            Slot &slot = slots[static_cast<size_t>(k % ring)];
            const int y0 = k * kPieceRows;
            bool ok = true;
            try {
                encodePiece(src, w, y0, std::min(rows, y0 + kPieceRows), head, slot.bytes);
            } catch (const std::bad_alloc &) {
                ok = false;
            }
            std::lock_guard<std::mutex> g(lock);
            if (ok) {
                slot.piece = k;
            } else {
                if (rc == 0) rc = -4;
                stop = true;
            }
            encodedOne.notify_all();
            if (!ok) {
                writtenOne.notify_all();
                return;
            }
        }
    };

    // Fewer encoders than asked when a thread cannot start: those started
    // do the work, and this thread only waits for their pieces and writes
    // them; with none it encodes every piece itself.
    std::optional<row_bands::Waiting> writesOnly(std::in_place);
    row_bands::ThreadGroup team(true);
    for (int t = 0; t < workers; ++t)
        if (!team.start(encoder)) break;
    if (team.size() == 0) writesOnly.reset();
    for (int k = 0; k < pieces; ++k) {
        Slot &slot = slots[static_cast<size_t>(k % ring)];
        if (team.size() == 0) {
            try {
                encodePiece(src, w, k * kPieceRows, std::min(rows, (k + 1) * kPieceRows), head, slot.bytes);
            } catch (const std::bad_alloc &) {
                rc = -4;
                break;
            }
        } else {
            std::unique_lock<std::mutex> g(lock);
            encodedOne.wait(g, [&] { return stop || slot.piece == k; });
            if (slot.piece != k) break;
        }
        // The slot stays the writer's until `written` moves past it.
        const bool ok = std::fwrite(slot.bytes.data.get(), 1, slot.bytes.size, f) == slot.bytes.size;
        std::lock_guard<std::mutex> g(lock);
        if (ok) {
            ++written;
        } else {
            if (rc == 0) rc = -1;
            stop = true;
        }
        writtenOne.notify_all();
        if (stop) break;
    }
    {
        std::lock_guard<std::mutex> g(lock);
        stop = true;
        writtenOne.notify_all();
    }
    team.join();
    return rc;
}

// Writes rows of planar RGBE data: run-length scanlines for widths 8 to
// 32767, flat pixels for the others. Returns 0, -1 write failure, -2 flat
// row failure, -4 memory.
int writeRows(FILE *f, const unsigned char *src, int width, int rows, int workers = 1) {
    const size_t w = static_cast<size_t>(width);
    const size_t rowBytes = 4 * w;
    if (!runLengthWidth(width)) {
        std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[rowBytes]);
        if (!buf) return -4;
        for (int y = 0; y < rows; ++y) {
            const unsigned char *row = src + static_cast<size_t>(y) * rowBytes;
            unsigned char *px = buf.get();
            for (size_t x = 0; x < w; ++x, px += 4) {
                px[0] = row[x];
                px[1] = row[w + x];
                px[2] = row[2 * w + x];
                px[3] = row[3 * w + x];
            }
            if (std::fwrite(buf.get(), 1, rowBytes, f) != rowBytes) {
                std::printf("bm_io_rgbe_write uncompressed failed on line %d\n", y);
                return -2;
            }
        }
        return 0;
    }
    const unsigned char head[4] = {2, 2, static_cast<unsigned char>(width >> 8),
                                   static_cast<unsigned char>(width & 255)};
    if (workers < 2 || rows < 2 || static_cast<uint64_t>(rows) * w < 65536) {
        std::unique_ptr<unsigned char[]> enc(new (std::nothrow) unsigned char[2 * w]);
        if (!enc) return -4;
        for (int y = 0; y < rows; ++y) {
            const unsigned char *row = src + static_cast<size_t>(y) * rowBytes;
            if (std::fwrite(head, 1, 4, f) != 4) return -1;
            for (int c = 0; c < 4; ++c) {
                const size_t len = encodeComponent(row + c * w, w, enc.get());
                if (std::fwrite(enc.get(), 1, len, f) != len) return -1;
            }
        }
        return 0;
    }
    // Each scanline is encoded on its own, so pieces of rows can be encoded
    // on the workers while the calling thread writes the finished pieces in
    // row order: the same bytes as one by one, and the file grows while the
    // rest is still being encoded.
    if (workers > 32) workers = 32;
    return writeEncodedPieces(f, src, w, rows, workers, head);
}

// Header text up to its terminating 0, at most cap characters. Text that
// comes from outside (EXIF camera name and date, profile description) may hold
// line feeds or other control characters that would end or break the header
// line: they become spaces, so the saved file always reads back.
std::string headerText(const char *text, size_t cap) {
    size_t n = 0;
    while (n < cap && text[n] != '\0') ++n;
    std::string out(text, n);
    for (char &c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = ' ';
    }
    return out;
}

void appendf(std::string &out, const char *fmt, double v) {
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf, fmt, v);
    if (n > 0) out.append(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

void appendi(std::string &out, const char *fmt, int v) {
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, fmt, v);
    if (n > 0) out.append(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

std::string metadataLines(const int *md, const char *profileName) {
    std::string h;
    if (md) {
        const char *text = reinterpret_cast<const char *>(md);
        const char *camera = text + METADATA_CAMERA_OFFSET;
        if (camera[0] != '\0') h += "CAMERA=" + headerText(camera, 64) + "\n";
        const char *date = text + METADATA_DATE_OFFSET;
        if (date[0] != '\0') {
            // A date that already ends with its line feed keeps just that one.
            size_t n = 0;
            while (n < 20 && date[n] != '\0') ++n;
            if (n > 0 && date[n - 1] == '\n') --n;
            const std::string d(date, n);
            h += "CAPDATE=" + headerText(d.c_str(), n) + "\n";
        }
    }
    if (profileName) {
        const unsigned char first = static_cast<unsigned char>(profileName[0]);
        if (first >= 1 && first <= 127) h += "ICC_PROFILE=" + headerText(profileName, 32) + "\n";
    }
    if (md) {
        auto ratio = [md](int i) { return static_cast<float>(md[i]) / static_cast<float>(md[i + 1]); };
        if (md[metadata_field::exposureTime] >= 1 && md[metadata_field::exposureTimeDen] >= 1)
            appendf(h, "SHUTTER=%f\n", ratio(metadata_field::exposureTime));
        if (md[metadata_field::fNumber] >= 1 && md[metadata_field::fNumberDen] >= 1)
            appendf(h, "APERTURE=%1.2f\n", ratio(metadata_field::fNumber));
        if (md[metadata_field::iso] >= 1) appendi(h, "ISO=%d\n", md[metadata_field::iso]);
        if (md[metadata_field::focalLength] >= 1 && md[metadata_field::focalLengthDen] >= 1)
            appendf(h, "FOCAL_LENGTH=%1.2f\n", ratio(metadata_field::focalLength));
        if (md[metadata_field::focalLength35] >= 1) appendi(h, "35MM_EQUIV=%d\n", md[metadata_field::focalLength35]);
        if (md[metadata_field::focalPlaneXRes] >= 1 && md[metadata_field::focalPlaneXResDen] >= 1)
            appendf(h, "FOCAL_PLANE_XRESOLUTION=%1.2f\n", ratio(metadata_field::focalPlaneXRes));
        if (md[metadata_field::focalPlaneUnit] >= 1)
            appendi(h, "FOCAL_PLANE_RESOLUTIONUNIT=%d\n", md[metadata_field::focalPlaneUnit]);
    }
    return h;
}

// The standard header line of a file's primaries: red, green, blue and
// white x, y.
std::string primariesLine(const float *xy) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "PRIMARIES= %.4f %.4f %.4f %.4f %.4f %.4f %.4f %.4f\n", xy[0], xy[1], xy[2], xy[3],
                  xy[4], xy[5], xy[6], xy[7]);
    return buf;
}

std::string sizeLine(int height, int width) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "-Y %d +X %d\n", height, width);
    return buf;
}

// Removes a partly written file; never a device or other special file that
// the path may name.
void removeRegularFile(const char *path) {
    struct stat sb;
    if (stat(path, &sb) == 0 && S_ISREG(sb.st_mode)) std::remove(path);
}

bool writeAll(FILE *f, const std::string &s) {
    return std::fwrite(s.data(), 1, s.size(), f) == s.size();
}

// The fewest bytes a scanline of `width` pixels can take: run-length
// scanlines (widths below 32768) need their 4-byte start and, for each of
// the four components, a 2-byte run for every 127 pixels; flat scanlines 4
// bytes a pixel.
uint64_t minScanlineBytes(int width) {
    const uint64_t w = static_cast<uint64_t>(width);
    const uint64_t flat = 4 * w;
    if (w > static_cast<uint64_t>(kMaxRleWidth)) return flat;
    const uint64_t runs = 4 + 4 * 2 * ((w + 126) / 127);
    return std::min(flat, runs);
}

}  // namespace

int rgbe_end_of_header(const char *line, int bufLen) {
    if (!line || bufLen < 1) return 0;
    if (line[0] == '\0' || line[0] == '\n') return 1;
    if (line[0] != ' ' && line[0] != '\t') return 0;
    for (int i = 1; i < bufLen && line[i] != '\0'; ++i) {
        if (line[i] != ' ' && line[i] != '\t' && line[i] != '\n') return 0;
    }
    return 1;
}

int rgbe_dim(const char *path, float *primaries, int *imageInfos) {
    FilePtr f(std::fopen(path, "rb"));
    if (!f) return -1;
    struct stat st;
    if (fstat(fileno(f.get()), &st) != 0) return -1;
    const long long fileSize = static_cast<long long>(st.st_size);

    float work[8];
    std::memcpy(work, kDefaultPrimaries, sizeof work);
    std::string size;
    bool haveSize = false;
    HeaderFormat fmt;
    const int lines = readHeader(
            f.get(), size, &haveSize,
            [&](const char *line) {
                const int got = std::sscanf(line, "PRIMARIES= %f %f %f %f %f %f %f %f", &work[0], &work[1], &work[2],
                                            &work[3], &work[4], &work[5], &work[6], &work[7]);
                if (got == 8) imageInfos[image_info::profileLength] = 32;
            },
            &fmt);
    if (lines < 0 || !haveSize || !fmt.readable()) return -2;
    int y = 0, x = 0;
    if (scanSizeLine(size.c_str(), &y, &x) < 2 || x <= 0 || y <= 0) return -3;
    // Refuse a size the file cannot hold before anyone allocates for it: a
    // damaged or forged size line can state terabytes in a few bytes.
    const off_t dataStart = ftello(f.get());
    if (S_ISREG(st.st_mode) && dataStart >= 0 &&
        static_cast<uint64_t>(y) * minScanlineBytes(x) > static_cast<uint64_t>(fileSize - dataStart))
        return -5;
    imageInfos[image_info::width] = x;
    imageInfos[image_info::height] = y;
    imageInfos[image_info::radianceFileSize] = fileSize > INT_MAX ? INT_MAX : static_cast<int>(fileSize);
    if (imageInfos[image_info::profileLength] > 0) {
        std::memcpy(primaries, work, sizeof work);
    } else {
        std::memset(primaries, 0, sizeof work);
    }
    return lines;
}

int extract_rgbe_exif(const char *path, int *metadataBuf) {
    FilePtr f(std::fopen(path, "rb"));
    if (!f) return -1;
    int *md = metadataBuf;
    char *text = reinterpret_cast<char *>(md);
    md[metadata_field::colourSpace] = -1;
    std::string size;
    bool haveSize = false;
    const int lines = readHeader(f.get(), size, &haveSize, [&](const char *line) {
        const char *v = nullptr;
        if (startsWith(line, "CAMERA=", &v)) copyTextField(v, text + METADATA_CAMERA_OFFSET, 64);
        if (startsWith(line, "CAPDATE=", &v)) copyTextField(v, text + METADATA_DATE_OFFSET, 20);
        if (startsWith(line, "ICC_PROFILE=", &v)) {
            if (std::strncmp(v, "sRGB", 4) == 0) {
                md[metadata_field::colourSpace] = 0;
            } else if (std::strncmp(v, "Adobe RGB", 9) == 0) {
                md[metadata_field::colourSpace] = 1;
            } else if (std::strncmp(v, "ProPhoto RGB", 12) == 0) {
                md[metadata_field::colourSpace] = 2;
            } else {
                md[metadata_field::colourSpace] = -1;
            }
        }
        if (startsWith(line, "SHUTTER=", &v))
            storeFloatRational(v, &md[metadata_field::exposureTime], &md[metadata_field::exposureTimeDen]);
        if (startsWith(line, "APERTURE=", &v))
            storeFloatRational(v, &md[metadata_field::fNumber], &md[metadata_field::fNumberDen]);
        if (startsWith(line, "ISO=", &v)) {
            const unsigned char *p = reinterpret_cast<const unsigned char *>(v);
            int iso = 0;
            if (scanInt(p, &iso)) md[metadata_field::iso] = iso;
        }
        if (startsWith(line, "FOCAL_LENGTH=", &v))
            storeFloatRational(v, &md[metadata_field::focalLength], &md[metadata_field::focalLengthDen]);
    });
    return lines;
}

int bm_io_read_rgbe(int width, int height, const char *path, unsigned char *dst) {
    FilePtr f(std::fopen(path, "rb"));
    if (!f) {
        std::fprintf(stderr, "bm_io_read_rgbe - could not open input Radiance file\n");
        return -1;
    }
    std::string size;
    bool haveSize = false;
    HeaderFormat fmt;
    if (readHeader(
                f.get(), size, &haveSize, [](const char *) {}, &fmt) < 0 ||
        !haveSize)
        return -1;
    if (!fmt.readable()) return -203;
    int y = 0, x = 0;
    scanSizeLine(size.c_str(), &y, &x);
    if (x != width || y != height) {
        std::fprintf(stderr,
                     "bm_io_read_rgbe - dim found in Radiance file is %d x %d  while should be %d "
                     "x %d\n",
                     x, y, width, height);
        return -200;
    }
    if (height <= 0 || width <= 0) return 0;
    ByteReader in(f.get());
    if (!in.ok()) return -4;
    ScanlineDecoder dec(in, width);
    int rc = dec.start();
    if (rc < 0) return rc;
    const size_t rowBytes = 4 * static_cast<size_t>(width);
    for (int row = 0; row < height; ++row) {
        rc = dec.decodeRow(dst + static_cast<size_t>(row) * rowBytes);
        if (rc < 0) return rc;
    }
    return height;
}

int decomp2(const char *path, int *size, unsigned char *dst) {
    return bm_io_read_rgbe(size[0], size[1], path, dst);
}

int decomp_rle(const char *path, int *size, unsigned char *dst) { return decomp2(path, size, dst); }

int bm_io_rgbe_write(const char *path, int width, int height, const int *metadataBuf, const float *primaries,
                     const char *profileName, const unsigned char *src, int workers) {
    if (width < 1 || height < 0) return -1;
    FilePtr f(fopenFromStart(path));
    if (!f) return -1;
    std::string header = "#?RADIANCE\n";
    header += metadataLines(metadataBuf, profileName);
    if (primaries) header += primariesLine(primaries);
    header += "Generated with Zudizozide Pro 4.1 for Mac OS X\n";
    header += "FORMAT=32-bit_rle_rgbe\n\n";
    header += sizeLine(height, width);
    int rc = writeAll(f.get(), header) ? writeRows(f.get(), src, width, height, workers) : -1;
    if (rc == 0 && !closeWritten(f)) rc = -1;
    if (rc < 0) {
        // A partial file is no image: leave none behind.
        f.reset();
        removeRegularFile(path);
        return rc;
    }
    return height;
}

int bm_write_strip_rgbe(const char *path, int strip, int rowsPerStrip, int width, int totalHeight,
                        const float *primaries, const unsigned char *src, int workers) {
    (void)primaries;
    if (width < 1 || strip < 0 || rowsPerStrip < 0) return -1;
    const long long left = static_cast<long long>(totalHeight) - static_cast<long long>(strip) * rowsPerStrip;
    const int rows = static_cast<int>(std::max(0LL, std::min<long long>(rowsPerStrip, left)));
    FilePtr f(strip == 0 ? fopenFromStart(path) : std::fopen(path, "ab"));
    if (!f) return -1;
    int rc = 0;
    if (strip == 0) {
        std::string header = "#?RADIANCE\n# Generated by Zudizozide Pro v4.0\n";
        header += "FORMAT=32-bit_rle_rgbe\n\n";
        header += sizeLine(totalHeight, width);
        if (!writeAll(f.get(), header)) rc = -1;
    }
    if (rc == 0) rc = writeRows(f.get(), src, width, rows, workers);
    if (rc == 0 && !closeWritten(f)) rc = -1;
    if (rc < 0) {
        // A file missing a strip can never become a whole image.
        f.reset();
        removeRegularFile(path);
        return rc;
    }
    return rows;
}

int bm_io_read_preview_rgbe(int width, int height, int previewWidth, int previewHeight, const char *path,
                            unsigned char *dst) {
    FilePtr f(std::fopen(path, "rb"));
    if (!f) return -1;
    std::string size;
    bool haveSize = false;
    HeaderFormat fmt;
    if (readHeader(
                f.get(), size, &haveSize, [](const char *) {}, &fmt) < 0 ||
        !haveSize)
        return -1;
    if (!fmt.readable()) return -203;
    int y = 0, x = 0;
    scanSizeLine(size.c_str(), &y, &x);
    if (x != width || y != height) return -200;
    if (height < 1 || width < 1) return 0;
    ByteReader in(f.get());
    if (!in.ok()) return -4;
    ScanlineDecoder dec(in, width);
    int rc = dec.start();
    if (rc < 0) return rc;

    const size_t w = static_cast<size_t>(width);
    std::unique_ptr<unsigned char[]> row(new (std::nothrow) unsigned char[4 * w]);
    if (!row) return -4;
    const size_t pw = previewWidth > 0 ? static_cast<size_t>(previewWidth) : 0;
    std::vector<size_t> columns;
    try {
        columns.resize(pw);
    } catch (const std::bad_alloc &) {
        return -4;
    }
    const float xRatio = previewWidth > 0 ? static_cast<float>(width) / previewWidth : 0.0f;
    const float yRatio = previewHeight > 0 ? static_cast<float>(height) / previewHeight : 0.0f;
    for (size_t i = 0; i < pw; ++i) {
        // Clamped: float rounding must never pick a column past the row.
        const long long c = static_cast<long long>(static_cast<float>(i) * xRatio);
        columns[i] = static_cast<size_t>(std::min<long long>(std::max(0LL, c), width - 1));
    }
    auto sourceRow = [yRatio](int j) { return static_cast<long long>(static_cast<float>(j) * yRatio); };

    int j = 0;
    for (int r = 0; r < height; ++r) {
        if (j >= previewHeight) return height + 1;
        rc = dec.decodeRow(row.get());
        if (rc < 0) return rc;
        while (j < previewHeight && sourceRow(j) == r) {
            unsigned char *out = dst + static_cast<size_t>(j) * 4 * pw;
            for (int c = 0; c < 4; ++c) {
                const unsigned char *in = row.get() + c * w;
                unsigned char *o = out + c * pw;
                for (size_t i = 0; i < pw; ++i) o[i] = in[columns[i]];
            }
            ++j;
        }
    }
    return j >= previewHeight ? height + 1 : height;
}
