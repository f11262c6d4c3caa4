/*
 * Maps Windows-style calls for temporary names and shared libraries onto POSIX ones. GetTempPath
 * supplies a folder that can be passed to GetTempFileName, which either only formats a name or
 * creates the file to reserve it. A handle from LoadLibrary serves GetProcAddress until
 * FreeLibrary closes it.
 */
#include "driver/WindowsEmulation.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {
constexpr size_t kMaxPath = 4095;  // characters of a path, NUL excluded
}  // namespace

int GetTempPath(int size, char *buf) {
    if (!buf || size <= 0) return 0;
    static const char kTmp[] = "/tmp";
    size_t n = sizeof kTmp - 1;
    // Leaves room for the NUL: a size of 3 gives "/t" and returns 2.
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
    // Reports false when the name would be cut, so a shortened path is never opened or returned.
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
        const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // Only the name is handed back; the empty file stays on disk and keeps it taken.
            close(fd);
            std::memcpy(out, path, std::strlen(path) + 1);
            return 1;
        }
        // Only a name already in use is worth another number. The INT_MAX test stops the increment
        // from overflowing.
        if (errno != EEXIST || number == INT_MAX) return 0;
        ++number;
    }
}

void *LoadLibrary(const char *name) {
    if (!name) return nullptr;
    const std::string file = std::string(name) + ".so";
    return dlopen(file.c_str(), RTLD_LAZY);
}

void *GetProcAddress(void *handle, const char *symbol) {
    if (!handle || !symbol) return nullptr;
    return dlsym(handle, symbol);
}

void FreeLibrary(void *handle) {
    if (handle) dlclose(handle);
}
