#include "driver/file_names.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kMaxPath = VZ_PATH_BUFFER - 1;  // characters, NUL excluded

struct ExtensionKind {
    const char *ext;  // lower-case form; the upper-case form matches too
    EFileType code;
};

const ExtensionKind kExtensions[] = {
        {"tif", 1},  {"jpg", 2},  {"jpe", 2},  {"psd", 3},  {"hdr", 5},  {"exr", 6},  {"dng", 10}, {"crw", 11},
        {"cr2", 11}, {"nef", 12}, {"nrw", 12}, {"raf", 13}, {"orf", 14}, {"pef", 15}, {"srf", 16}, {"sr2", 16},
        {"arw", 16}, {"raw", 17}, {"rw2", 17}, {"mrw", 18}, {"dcr", 19}, {"kdc", 19}, {"mos", 21}, {"x3f", 22},
        {"srw", 23}, {"rwl", 24}, {"fff", 25}, {"3fr", 26}, {"cr3", 27},
};

bool matchesCase(const char *ext, const char *lower, bool upper) {
    for (int i = 0; i < 3; ++i) {
        char want = lower[i];
        if (upper && want >= 'a' && want <= 'z') want = static_cast<char>(want - 'a' + 'A');
        if (ext[i] != want) return false;
    }
    return true;
}

// Copies at most kMaxPath characters of src[0, n) into out and terminates it.
void copyCapped(char *out, const char *src, size_t n) {
    if (n > kMaxPath) n = kMaxPath;
    std::memcpy(out, src, n);
    out[n] = '\0';
}

// The name of one path segment into out: at most limit characters of it,
// then without extension, without a leading backslash and without leading dots,
// so that no result named after it is a hidden file. Empty when nothing is
// left (".jpg", ".."). Returns 1 when an extension was removed, else 0.
int segmentName(const char *segment, size_t length, size_t limit, char *out) {
    copyCapped(out, segment, std::min(length, limit));
    int removed = 0;
    if (char *dot = std::strrchr(out, '.')) {
        *dot = '\0';
        removed = 1;
    }
    if (out[0] == '\\') std::memmove(out, out + 1, std::strlen(out + 1) + 1);
    const size_t dots = std::strspn(out, ".");
    if (dots > 0) std::memmove(out, out + dots, std::strlen(out + dots) + 1);
    return removed;
}

}  // namespace

EFileType DetermineTypeFichier(const char *path) {
    if (!path) return 0;
    const char *dot = std::strrchr(path, '.');
    if (!dot) return 0;
    const char *ext = dot + 1;
    if (std::strlen(ext) < 3) return -1;
    for (const ExtensionKind &k : kExtensions) {
        if (matchesCase(ext, k.ext, false) || matchesCase(ext, k.ext, true)) return k.code;
    }
    return 0;
}

int FicherSeulEtSansExt(const char *path, char *out) {
    if (!out) return 0;
    out[0] = '\0';
    if (!path) return 0;
    const bool isUrl = std::strncmp(path, "http://", 7) == 0 || std::strncmp(path, "https://", 8) == 0 ||
                       std::strncmp(path, "ftp://", 6) == 0;
    if (!isUrl) {
        const char *slash = std::strrchr(path, '/');
        const char *name = slash ? slash + 1 : path;
        return segmentName(name, std::strlen(name), kMaxPath, out);
    }
    // The user name, password, host and port run up to the path; the path
    // up to the query or the fragment. A "/" inside either of those is no
    // segment of the path.
    const char *authority = std::strstr(path, "://") + 3;
    const char *authorityEnd = authority + std::strcspn(authority, "/?#");
    const char *pathEnd = authorityEnd + std::strcspn(authorityEnd, "?#");
    // The last segment that names something: "http://host/dir/" and
    // "http://host/dir/?q=1" are named by "dir", as a file is by its name.
    for (const char *end = pathEnd; end > authorityEnd;) {
        const char *start = end;
        while (start[-1] != '/') --start;  // the path begins with "/"
        const int removed = segmentName(start, static_cast<size_t>(end - start), 128, out);
        if (out[0]) return removed;
        end = start - 1;
    }
    // No segment names it: the host alone does; a password must never end
    // up in a file name. A host has no extension to remove.
    const char *host = authority;
    for (const char *p = authority; p < authorityEnd; ++p)
        if (*p == '@') host = p + 1;
    const char *hostEnd = static_cast<const char *>(
            std::memchr(host, *host == '[' ? ']' : ':', static_cast<size_t>(authorityEnd - host)));
    if (!hostEnd)
        hostEnd = authorityEnd;
    else if (*host == '[')
        ++hostEnd;  // an IPv6 address keeps its brackets, not its port
    copyCapped(out, host, std::min<size_t>(static_cast<size_t>(hostEnd - host), 128));
    return 0;
}

std::string bareName(const std::string &path) {
    char out[VZ_PATH_BUFFER];
    FicherSeulEtSansExt(path.c_str(), out);
    return out;
}

int DebutCommun(const char *a, const char *b, int minLen, char *out) {
    if (!out) return 0;
    out[0] = '\0';
    if (!a || !b) return 0;
    size_t n = std::strlen(a);
    const size_t lb = std::strlen(b);
    if (lb < n) n = lb;
    if (n > kMaxPath) n = kMaxPath;
    size_t i = 0;
    while (i < n && a[i] == b[i]) {
        out[i] = a[i];
        ++i;
    }
    out[i] = '\0';
    const int count = static_cast<int>(i);
    if (count < minLen) out[0] = '\0';
    return count;
}
