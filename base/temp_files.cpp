#include "base/temp_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/platform.h"
#include "base/run_cleanup.h"

std::vector<std::string> tempFiles;

namespace {

constexpr size_t kMaxPath = VZ_PATH_BUFFER - 1;  // characters of a path, NUL excluded

// Copies at most kMaxPath characters of src[0, n) into out and terminates it.
void copyCapped(char *out, const char *src, size_t n) {
    if (n > kMaxPath) n = kMaxPath;
    std::memcpy(out, src, n);
    out[n] = '\0';
}

// Buffer of the streams that results are written through.
constexpr size_t kStreamBuffer = size_t(1) << 20;

}  // namespace

int openFromStart(const char *path, int flags, int mode) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    const int fd = ::open(path, (flags & ~(O_ACCMODE | O_TRUNC)) | O_WRONLY, mode);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && st.st_size > 0 && ::ftruncate(fd, 0) != 0)) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

FILE *fopenFromStart(const char *path) {
    const int fd = openFromStart(path, O_CREAT | O_CLOEXEC);
    if (fd < 0) return nullptr;
    FILE *f = ::fdopen(fd, "wb");
    if (!f) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return nullptr;
    }
    // The writers hand over a few kilobytes at a time (the JPEG library
    // four), each of which would otherwise be a system call of its own:
    // a quarter of the time of a large JPEG result. Without the memory for
    // it the stream keeps its own buffer.
    std::setvbuf(f, nullptr, _IOFBF, kStreamBuffer);
    return f;
}

int GetTempPath(int size, char *buf) {
    if (!buf || size <= 0) return 0;
    static const char kTmp[] = "/tmp";
    size_t n = sizeof kTmp - 1;
    if (n > static_cast<size_t>(size) - 1) n = static_cast<size_t>(size) - 1;
    std::memcpy(buf, kTmp, n);
    buf[n] = '\0';
    return static_cast<int>(n);
}

int GetTempFileName(const char *folder, const char *prefix, int fixedNumber, char *out) {
    if (!folder || !prefix || !out) return 0;
    if (std::strlen(folder) >= kMaxPath) return 0;
    const std::string base = std::string(folder) + "/" + prefix;
    char path[kMaxPath + 1];
    auto build = [&](int number) {
        const int len = std::snprintf(path, sizeof path, "%s%d", base.c_str(), number);
        return len >= 0 && static_cast<size_t>(len) <= kMaxPath;
    };
    if (fixedNumber != 0) {
        if (!build(fixedNumber)) return 0;
        std::memcpy(out, path, std::strlen(path) + 1);
        return 1;
    }
    int number = static_cast<int>(std::time(nullptr));
    for (;;) {
        if (!build(number)) return 0;
        // Exclusive creation: a name that exists, even as a link planted by
        // someone else, is never reused. Owner-only access, since the files
        // hold the user's images and metadata.
        // The file is the run's until it is removed: an interrupted run
        // takes it away.
        if (run_cleanup::createFile(path, 0600)) {
            std::memcpy(out, path, std::strlen(path) + 1);
            return 1;
        }
        if (errno != EEXIST || number == INT_MAX) return 0;
        ++number;
    }
}

int getTempPathsArray(const char *folder, int count, const char *prefix, char *packed, char **paths) {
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
    // A set that cannot be made whole leaves none of its files behind.
    auto fail = [&](int made) {
        const int err = errno;
        removeTempPaths(made, packed);
        errno = err;
        return -2;
    };
    for (int i = 0; i < count; ++i) {
        const int len = std::snprintf(indexed, sizeof indexed, "%s%d", prefix, i);
        if (len < 0 || static_cast<size_t>(len) >= sizeof indexed) return fail(i);
        if (!GetTempFileName(folder, indexed, 0, path)) return fail(i);
        const size_t plen = std::strlen(path) + 1;
        if (plen > static_cast<size_t>(INT_MAX - used)) {
            run_cleanup::removeFile(path);
            return fail(i);
        }
        std::memcpy(packed + used, path, plen);
        if (paths) paths[i] = packed + used;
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
        result = run_cleanup::removeFile(path);
        p += len + 1;
    }
    return result;
}
