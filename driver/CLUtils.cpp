/*
 * Turns path text into file kinds and bare names, finds the executable's folder, makes and removes
 * sets of temporary files, and adds up free memory. The functions work independently except for
 * the temporary sets: getTempPathsArray lays NUL-terminated paths back to back, and
 * removeTempPaths walks that same layout, so its count must not exceed the number of paths packed.
 * Callers own the output buffers, while getExePath hands out a static one. A few entry points at
 * the end just return constants.
 */
#include "driver/CLUtils.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "driver/WindowsEmulation.h"

std::vector<std::string> tempFiles;

namespace {

constexpr size_t kMaxPath = VZ_PATH_BUFFER - 1;  // characters, NUL excluded

struct ExtensionKind {
    const char *ext;  // lower-case form; the upper-case form matches too
    EFileType code;
};

// Each key has exactly three characters, the number matchesCase reads. Longer extensions match by
// their beginning: "tiff" is found as "tif" and "jpeg" as "jpe".
const ExtensionKind kExtensions[] = {
    {"tif", 1},  {"jpg", 2},  {"jpe", 2},  {"psd", 3},  {"hdr", 5},  {"exr", 6},
    {"dng", 10}, {"crw", 11}, {"cr2", 11}, {"nef", 12}, {"nrw", 12}, {"raf", 13},
    {"orf", 14}, {"pef", 15}, {"srf", 16}, {"sr2", 16}, {"arw", 16}, {"raw", 17},
    {"rw2", 17}, {"mrw", 18}, {"dcr", 19}, {"kdc", 19}, {"mos", 21}, {"x3f", 22},
    {"srw", 23}, {"rwl", 24}, {"fff", 25}, {"3fr", 26}, {"cr3", 27},
};

// ext must have at least three characters. Digits are the same in both forms, so "CR2" matches
// "cr2", but a mixed "Cr2" matches neither form.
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

}  // namespace

EFileType DetermineTypeFichier(const char *path) {
    if (!path) return 0;
    const char *dot = std::strrchr(path, '.');
    if (!dot) return 0;
    const char *ext = dot + 1;
    // This check comes before the table search because matchesCase reads three characters without
    // looking for the NUL.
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
    const bool isUrl = std::strncmp(path, "http://", 7) == 0 ||
                       std::strncmp(path, "https://", 8) == 0 ||
                       std::strncmp(path, "ftp://", 6) == 0;
    const char *slash = std::strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    copyCapped(out, name, std::strlen(name));
    if (isUrl) {
        // The query goes before the extension is looked for, so a dot inside it is not taken for
        // one: "a.jpg?v=1.2" becomes "a.jpg", then "a".
        if (char *q = std::strchr(out, '?')) *q = '\0';
        if (std::strlen(out) > 128) out[128] = '\0';
    }
    int removed = 0;
    if (char *dot = std::strrchr(out, '.')) {
        *dot = '\0';
        removed = 1;
    }
    // The regions overlap, hence memmove; the extra 1 moves the NUL too.
    if (out[0] == '\\') std::memmove(out, out + 1, std::strlen(out + 1) + 1);
    return removed;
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
    // Only the text is dropped, not the count: "IMG_01" and "IMG_02" with minLen 6 leave out empty
    // and still return 5.
    if (count < minLen) out[0] = '\0';
    return count;
}

const char *getExePath() {
    static char exeDir[VZ_PATH_BUFFER + 1];
    // readlink writes no NUL. The buffer has one byte more than the size passed, so the terminator
    // fits even when n equals VZ_PATH_BUFFER.
    ssize_t n = readlink("/proc/self/exe", exeDir, VZ_PATH_BUFFER);
    if (n < 0) n = 0;
    exeDir[n] = '\0';
    char *slash = n > 0 ? std::strrchr(exeDir, '/') : nullptr;
    if (slash) {
        *slash = '\0';
    } else {
        std::strcpy(exeDir, ".");
    }
    return exeDir;
}

int getTempPathsArray(const char *folder, int count, const char *prefix, char *packed,
                      char **paths) {
    if (count <= 0) return 0;
    if (!packed || !prefix) return -2;
    char tempDir[VZ_PATH_BUFFER];
    if (!folder) {
        GetTempPath(VZ_PATH_BUFFER, tempDir);
        folder = tempDir;
    }
    char indexed[VZ_PATH_BUFFER];
    char path[VZ_PATH_BUFFER];
    int used = 0;
    for (int i = 0; i < count; ++i) {
        // The index becomes part of the prefix, and GetTempFileName appends its own number after
        // it.
        const int len = std::snprintf(indexed, sizeof indexed, "%s%d", prefix, i);
        if (len < 0 || static_cast<size_t>(len) >= sizeof indexed) return -2;
        if (!GetTempFileName(folder, indexed, 0, path)) return -2;
        const size_t plen = std::strlen(path) + 1;
        // used is an int and is also the return value, so the total is kept within INT_MAX.
        if (plen > static_cast<size_t>(INT_MAX - used)) return -2;
        std::memcpy(packed + used, path, plen);
        if (paths) paths[i] = packed + used;
        // plen counts the NUL, so used is the offset where the next path starts.
        used += static_cast<int>(plen);
    }
    return used;
}

int removeTempPaths(int count, const char *packed) {
    if (count <= 0 || !packed) return 0;
    char path[VZ_PATH_BUFFER + 1];
    int result = 0;
    const char *p = packed;
    for (int i = 0; i < count; ++i) {
        const size_t len = std::strlen(p);
        copyCapped(path, p, len);
        result = std::remove(path);
        // Advances by the full stored length, not by the capped copy, to stay on the start of the
        // next path.
        p += len + 1;
    }
    return result;
}

namespace clutils_detail {
int64_t freeMemoryFromFile(const char *path) {
    FILE *f = std::fopen(path, "r");
    if (!f) return -1;
    char line[256];
    int64_t sum = 0;
    int found = 0;
    while (std::fgets(line, sizeof line, f)) {
        const char *value = nullptr;
        // Matching at the start of the line keeps "SwapCached:" from being counted as "Cached:".
        if (std::strncmp(line, "MemFree:", 8) == 0 || std::strncmp(line, "Buffers:", 8) == 0) {
            value = line + 8;
        } else if (std::strncmp(line, "Cached:", 7) == 0) {
            value = line + 7;
        }
        unsigned long long kb = 0;
        if (value && std::sscanf(value, "%llu", &kb) == 1) {
            sum += static_cast<int64_t>(kb);
            ++found;
        }
    }
    std::fclose(f);
    // A partial sum is not reported: 100, 20 and 300 kB give 420, but if one of the three lines is
    // missing the result is -1.
    return found == 3 ? sum : -1;
}
}  // namespace clutils_detail

int64_t getFreeMemory() { return clutils_detail::freeMemoryFromFile("/proc/meminfo"); }

const char *getVizivivazeZEApplicationNameWithFullVersion() {
    return "VizivivazeZE 8.0.2 (Build 2)";
}

void clearSystemError() { errno = 0; }

int readSharedMemory(const char *, int, int, int, int, void *) { return -1; }

int rebrighten(int, int, int, int, void *) { return 1; }

int useNewRawLib(const char *) { return 1; }
