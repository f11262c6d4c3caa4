// A JPEG result's copied markers put in front of its encoded data.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/base.h"
#include "imageio/imageio.h"

namespace {

using Bytes = std::vector<unsigned char>;

bool isLeadingMarker(unsigned marker) {
    return (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;  // APPn, COM
}

// Offset of the first segment after the start marker that is not an
// application marker or a comment; 0 when the segments do not parse that
// far inside `limit` bytes.
size_t leadingMarkersEnd(const unsigned char *b, size_t limit) {
    if (limit < 2 || b[0] != 0xFF || b[1] != 0xD8) return 0;
    size_t pos = 2;
    while (pos + 4 <= limit && b[pos] == 0xFF && isLeadingMarker(b[pos + 1])) {
        const size_t length = static_cast<size_t>(b[pos + 2]) << 8 | b[pos + 3];
        if (length < 2) return 0;
        pos += 2 + length;
    }
    return pos <= limit ? pos : 0;
}

bool readWhole(const char *path, Bytes *out) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char buf[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        out->insert(out->end(), buf, buf + n);
    }
    ::close(fd);
    return ok;
}

bool readAt(int fd, unsigned char *buf, size_t n, off_t at) {
    while (n > 0) {
        const ssize_t r = ::pread(fd, buf, n, at);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        buf += r;
        n -= static_cast<size_t>(r);
        at += r;
    }
    return true;
}

bool writeAll(int fd, const unsigned char *data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return false;
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool contains(const unsigned char *b, size_t n, const char *text) {
    const size_t k = std::strlen(text);
    for (size_t i = 0; i + k <= n; ++i)
        if (std::memcmp(b + i, text, k) == 0) return true;
    return false;
}

}  // namespace

int writeJpegStandIn(const std::vector<unsigned char> &header, const char *path) {
    if (header.empty() || !path) {
        errno = EINVAL;
        return -1;
    }
    const int fd = openFromStart(path, O_CLOEXEC);
    if (fd < 0) return -1;
    static const unsigned char kEnd[2] = {0xFF, 0xD9};
    bool ok = writeAll(fd, header.data(), header.size()) && writeAll(fd, kEnd, sizeof kEnd);
    const int err = errno;
    if (::close(fd) != 0 && ok) return -1;
    errno = err;
    return ok ? 0 : -1;
}

int spliceCopiedJpegHeader(const std::vector<unsigned char> &header, const char *copiedStandIn, const char *encodedPath,
                           const char *outPath) {
    if (header.empty() || !copiedStandIn || !encodedPath || !outPath) return -1;
    // The part of the header the copy must leave alone, and the stand-in's
    // end marker after it.
    const size_t keepFrom = leadingMarkersEnd(header.data(), header.size());
    if (keepFrom == 0 || keepFrom >= header.size()) return -1;
    Bytes kept(header.begin() + static_cast<std::ptrdiff_t>(keepFrom), header.end());
    kept.push_back(0xFF);
    kept.push_back(0xD9);

    Bytes copied;
    if (!readWhole(copiedStandIn, &copied) || copied.size() < kept.size()) return -1;
    const size_t markersLength = copied.size() - kept.size();
    if (markersLength < 2) return -1;
    if (std::memcmp(copied.data() + markersLength, kept.data(), kept.size()) != 0) return -1;
    // Only whole application markers and comments before what was kept.
    if (leadingMarkersEnd(copied.data(), markersLength) != markersLength) return -1;

    const int in = ::open(encodedPath, O_RDONLY | O_CLOEXEC);
    if (in < 0) return -1;
    struct stat st;
    bool sound = ::fstat(in, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) >= header.size() + 2;
    if (sound) {
        Bytes start(header.size());
        sound = readAt(in, start.data(), start.size(), 0) && start == header;
    }
    if (sound) {
        // The tool recognises other programs' trailers by a file's last
        // bytes. The stand-in has none; a result always ends with its end
        // marker, which leaves the signatures that could still be read in
        // coded data just before it: such a result takes the ordinary copy.
        unsigned char tail[64];
        const size_t n = static_cast<size_t>(st.st_size) < sizeof tail ? static_cast<size_t>(st.st_size) : sizeof tail;
        sound = readAt(in, tail, n, st.st_size - static_cast<off_t>(n)) && tail[n - 2] == 0xFF && tail[n - 1] == 0xD9 &&
                !contains(tail, n, "AXS") && !contains(tail, n, "CANON OPTIONAL DATA");
    }
    if (!sound) {
        ::close(in);
        return -1;
    }

    const int out = openFromStart(outPath, O_CLOEXEC);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        errno = err;
        return -2;
    }
    bool ok = writeAll(out, copied.data(), markersLength);
    std::vector<unsigned char> buf(1 << 20);
    off_t at = static_cast<off_t>(keepFrom);
    while (ok && at < st.st_size) {
        const size_t n = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(buf.size()), st.st_size - at));
        ok = readAt(in, buf.data(), n, at) && writeAll(out, buf.data(), n);
        at += static_cast<off_t>(n);
    }
    int err = errno;
    if (::close(out) != 0 && ok) {
        ok = false;
        err = errno;
    }
    ::close(in);
    if (!ok) {
        errno = err;
        return -2;
    }
    return 0;
}
