// Writer and readers of the ghosting-mask text file.
#include "hdrmerge/hdrmerge_library.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

struct FileCloser {
    void operator()(FILE *f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// The fewest bytes a selection head (" S0 E0 P0 C" without blanks: "S0E0P0C")
// and a point ("0,0" followed directly by the next one's sign) can take: a
// file cannot hold more of them than its size allows, whatever its header
// claims.
constexpr int64_t kMinHeadBytes = 7;
constexpr int64_t kMinPointBytes = 3;

// Scans the text the way the format's readers always have (as sscanf would
// with " S%d E%d P%d C" and the like): a blank in a pattern matches any run
// of white space, "%d" skips white space and reads an optionally signed
// decimal number. Numbers beyond the int range do not scan.
class Scanner {
public:
    Scanner(const char *text, size_t length) : p_(text), end_(text + length) {
        // Text ends at the first NUL, as for a C string.
        // An empty file has no buffer at all: nothing to search.
        if (length == 0) return;
        if (const void *nul = std::memchr(text, 0, length)) end_ = static_cast<const char *>(nul);
    }

    void blanks() {
        while (p_ < end_ && std::isspace(static_cast<unsigned char>(*p_))) ++p_;
    }
    bool literal(const char *s) {
        const size_t n = std::strlen(s);
        if (static_cast<size_t>(end_ - p_) < n || std::memcmp(p_, s, n) != 0) return false;
        p_ += n;
        return true;
    }
    bool number(int &value) {
        blanks();
        const char *q = p_;
        bool negative = false;
        if (q < end_ && (*q == '-' || *q == '+')) negative = *q++ == '-';
        if (q >= end_ || !std::isdigit(static_cast<unsigned char>(*q))) return false;
        int64_t v = 0;
        for (; q < end_ && std::isdigit(static_cast<unsigned char>(*q)); ++q) {
            v = v * 10 + (*q - '0');
            if (v > int64_t(INT_MAX) + 1) return false;
        }
        v = negative ? -v : v;
        if (v > INT_MAX || v < INT_MIN) return false;
        value = static_cast<int>(v);
        p_ = q;
        return true;
    }
    // "ZudizozideGhostingMask W%d H%d N%d T%d"
    bool header(int &w, int &h, int &n, int &t) {
        return literal("ZudizozideGhostingMask") && field("W", w) && field("H", h) && field("N", n) && field("T", t);
    }
    // " S%d E%d P%d C"
    bool selectionHead(int &s, int &e, int &p) {
        if (!(field("S", s) && field("E", e) && field("P", p))) return false;
        blanks();
        return literal("C");
    }
    // "%d,%d"
    bool point(int &x, int &y) { return number(x) && literal(",") && number(y); }

private:
    bool field(const char *tag, int &value) {
        blanks();
        return literal(tag) && number(value);
    }

    const char *p_;
    const char *end_;
};

// Whole file, at most GHOSTING_MASK_MAX_BYTES. Returns 1, or the failure
// with its message printed: -1 open, size or read; -2 too short (when
// minimum > 0) or too long; -4 no memory.
int readMaskFile(const char *path, const char *who, int64_t minimum, std::vector<char> &text) {
    FilePtr f(std::fopen(path, "rb"));
    if (!f) {
        std::fprintf(stderr, "%s - could not open input file\n", who);
        return -1;
    }
    if (fseeko(f.get(), 0, SEEK_END) != 0) return -1;
    const int64_t size = ftello(f.get());
    if (size < 0 || fseeko(f.get(), 0, SEEK_SET) != 0) return -1;
    if (size < minimum) {
        std::fprintf(stderr, "%s - %s is too short to be a valid Zudizozide Ghosting Mask file (%d vs %d)\n", who, path,
                     static_cast<int>(minimum - 1), static_cast<int>(size));
        return -2;
    }
    if (size > GHOSTING_MASK_MAX_BYTES) {
        std::fprintf(stderr, "%s - %s size %d more than %d Kb\n", who, path,
                     static_cast<int>(std::min<int64_t>(size, INT_MAX)), GHOSTING_MASK_MAX_BYTES / 1000);
        return -2;
    }
    try {
        text.assign(static_cast<size_t>(size), 0);
    } catch (const std::bad_alloc &) {
        return -4;
    }
    if (size > 0 && std::fread(text.data(), 1, text.size(), f.get()) != text.size()) {
        std::fprintf(stderr, "%s - could not read file\n", who);
        return -1;
    }
    return 1;
}

// Whether the header's counts can describe the file: no negative size or
// count, no more selections and points than its bytes can hold.
bool plausible(int w, int h, int n, int t, size_t bytes) {
    const int64_t size = static_cast<int64_t>(bytes);
    return w >= 0 && h >= 0 && n >= 0 && t >= 0 && n <= size / kMinHeadBytes && t <= size / kMinPointBytes;
}

}  // namespace

int write_ghost_mask(const char *path, int width, int height, int n, const int *exposure, const int *points,
                     const int *coords) {
    if (!path) return -1;
    int64_t total = 0;
    if (n > 0) {
        if (!exposure || !points) return -1;
        for (int i = 0; i < n; ++i) total += std::max(points[i], 0);
        if (total > INT_MAX || (total > 0 && !coords)) return -1;
    }
    FILE *f = std::fopen(path, "wb");
    if (!f) return -1;
    bool ok = std::fprintf(f, "ZudizozideGhostingMask W%d H%d N%d", width, height, n) >= 0 &&
              std::fprintf(f, " T%d", static_cast<int>(total)) >= 0;
    const int *c = coords;
    for (int i = 0; ok && i < n; ++i) {
        ok = std::fprintf(f, " S%d E%d P%d C", i, exposure[i], points[i]) >= 0;
        for (int k = 0; ok && k < points[i]; ++k, c += 2) ok = std::fprintf(f, "%d,%d ", c[0], c[1]) >= 0;
    }
    // A write that only fails when the buffer is flushed shows at the close.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) return -1;
    return n > 0 ? static_cast<int>(total) : 0;
}

int get_mask_info(const char *path, int *width, int *height, int *n) {
    std::vector<char> text;
    const int status = readMaskFile(path, "get_mask_info", GHOSTING_MASK_MIN_BYTES, text);
    if (status < 0) return status;
    Scanner scan(text.data(), text.size());
    int w = 0, h = 0, count = 0, total = 0;
    if (!scan.header(w, h, count, total)) {
        std::fprintf(stderr, "get_mask_info - %s isn't a Zudizozide Ghosting Mask file", path);
        return -2;
    }
    if (!plausible(w, h, count, total, text.size())) {
        std::fprintf(stderr, "get_mask_info - %s holds counts that do not fit its size\n", path);
        return -2;
    }
    *width = w;
    *height = h;
    *n = count;
    return total;
}

namespace {

int readMaskData(const char *path, int *exposure, int *points, int *coords) {
    std::vector<char> text;
    const int status = readMaskFile(path, "get_mask_data", 0, text);
    if (status < 0) return status == -4 ? -1 : status;
    Scanner scan(text.data(), text.size());
    int w = 0, h = 0, n = 0, total = 0;
    if (!scan.header(w, h, n, total)) {
        std::fprintf(stderr, "get_mask_data - %s isn't a Zudizozide Ghosting Mask file", path);
        return -2;
    }
    if (!plausible(w, h, n, total, text.size())) {
        std::fprintf(stderr, "get_mask_data - %s holds counts that do not fit its size\n", path);
        return -2;
    }
    if (n <= 0) return 0;

    // Everything is read into local arrays first: a bad file stores nothing.
    std::vector<int> exp(static_cast<size_t>(n)), pts(static_cast<size_t>(n)), xy;
    xy.reserve(2 * static_cast<size_t>(total));
    int64_t read = 0;
    for (int i = 0; i < n; ++i) {
        int s = 0, e = 0, p = 0;
        if (!scan.selectionHead(s, e, p) || p < 0) {
            std::fprintf(stderr, "get_mask_data - could not find path header info for path: %d", i);
            return -2;
        }
        if (s != i) std::fprintf(stderr, "get_mask_data - selection read is %d but expected %d", s, i);
        if (read + p > total) {
            std::fprintf(stderr, "get_mask_data path %d - nbPoints is %d  but total is %d (read already %d)", i, p,
                         total, static_cast<int>(read));
            return -3;
        }
        for (int k = 0; k < p; ++k) {
            int x = 0, y = 0;
            if (!scan.point(x, y)) {
                std::fprintf(stderr, "get_mask_data - could not find coords at path %d  for point %d\n", i,
                             static_cast<int>(read));
                return -1;
            }
            xy.push_back(x);
            xy.push_back(y);
            ++read;
        }
        exp[static_cast<size_t>(i)] = e;
        pts[static_cast<size_t>(i)] = p;
    }
    std::copy(exp.begin(), exp.end(), exposure);
    std::copy(pts.begin(), pts.end(), points);
    std::copy(xy.begin(), xy.end(), coords);
    return static_cast<int>(read);
}

}  // namespace

int get_mask_data(const char *path, int *exposure, int *points, int *coords) {
    try {
        return readMaskData(path, exposure, points, coords);
    } catch (const std::bad_alloc &) {
        return -1;
    }
}
