/*
 * Wraps Linux and C library calls for memory paging, allocator policy, the executable's folder,
 * free memory, inherited descriptors and shared libraries. The paging helpers round a byte range
 * to page boundaries before calling madvise, one inwards and the other outwards. The allocator
 * choice, the descriptor list and the folder text outlive a call and have no lock, so calls that
 * change them must not overlap.
 */
#include "base/platform.h"

#include "base/base_library.h"
#include "base/platform_detail.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

size_t releaseUsedPages(void *p, size_t bytes) {
    if (!p || bytes == 0) return 0;
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pageSize <= 0) return 0;
    const uintptr_t page = static_cast<uintptr_t>(pageSize);
    const uintptr_t begin = reinterpret_cast<uintptr_t>(p);
    if (bytes > UINTPTR_MAX - begin) return 0;
    // Rounds the start up and the end down, because dropping a partly covered page would wipe
    // neighbouring data. With 4096-byte pages, begin 5000 and 10000 bytes give first 8192 and end
    // 12288, so one page goes back.
    const uintptr_t first = (begin + page - 1) / page * page;
    const uintptr_t end = (begin + bytes) / page * page;
    if (end <= first) return 0;
    if (madvise(reinterpret_cast<void *>(first), end - first, MADV_DONTNEED) != 0) return 0;
    return end - first;
}

bool preferLargePages(void *p, size_t bytes) {
#ifdef MADV_HUGEPAGE
    if (!p || bytes == 0) return false;
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pageSize <= 0) return false;
    const uintptr_t page = static_cast<uintptr_t>(pageSize);
    const uintptr_t begin = reinterpret_cast<uintptr_t>(p);
    // The first test keeps the subtraction in the second from wrapping; together they leave room
    // for rounding the end up below.
    if (begin > UINTPTR_MAX - page || bytes > UINTPTR_MAX - page - begin) return false;
    // Whole pages around the block: the page it starts in holds the
    // allocator's header only when the block has its own mapping, and a
    // large page can only back a whole aligned stretch of the mapping.
    const uintptr_t first = begin / page * page;
    const uintptr_t end = (begin + bytes + page - 1) / page * page;
    return madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE) == 0;
#else
    (void)p;
    (void)bytes;
    return false;
#endif
}

void returnFreedMemory() { malloc_trim(0); }

namespace {
bool g_keepFreedMemory = false;
}  // namespace

bool keepFreedMemory(bool keep) {
    const bool previous = g_keepFreedMemory;
    // 65536 mappings is the C library's own default limit.
    mallopt(M_MMAP_MAX, keep ? 0 : 65536);
    // With mappings off, large blocks come from the heap, whose free top would still be trimmed
    // back to the system without this high threshold.
    if (keep) mallopt(M_TRIM_THRESHOLD, INT_MAX);
    g_keepFreedMemory = keep;
    return previous;
}

const char *getExePath() {
    static char exeDir[VZ_PATH_BUFFER + 1];
    // readlink writes no terminator, so the buffer has one spare byte for it even when the path
    // fills the whole length.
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

namespace platform_detail {
int64_t freeMemoryFromFile(const char *path) {
    FILE *f = std::fopen(path, "r");
    if (!f) return -1;
    char line[256];
    int64_t sum = 0;
    int found = 0;
    while (std::fgets(line, sizeof line, f)) {
        const char *value = nullptr;
        // Prefixes are matched at the line's start, so SwapCached: is not taken for Cached:.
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
    // A partial sum would pass for a real figure, so all three lines must be read: 100, 20 and 300
    // give 420, but two of them give -1.
    return found == 3 ? sum : -1;
}
}  // namespace platform_detail

int64_t getFreeMemory() {
    return platform_detail::freeMemoryFromFile("/proc/meminfo");
}

void clearSystemError() {
    errno = 0;
}

namespace {
// Sorted; null until noted.
std::vector<int> *g_startingDescriptors = nullptr;
}  // namespace

void noteStartingDescriptors() {
    // The first list stays for good; a later one would also count descriptors the program opened
    // itself.
    if (g_startingDescriptors) return;
    DIR *folder = opendir("/proc/self/fd");
    if (!folder) return;
    std::vector<int> *found = new std::vector<int>;
    // The listing's own descriptor is the only one opened meanwhile.
    const int own = dirfd(folder);
    while (const dirent *e = readdir(folder)) {
        char *end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end != e->d_name && *end == 0 && fd >= 0 && fd <= INT_MAX && fd != own)
            found->push_back(static_cast<int>(fd));
    }
    closedir(folder);
    std::sort(found->begin(), found->end());
    g_startingDescriptors = found;
}

bool startedWithDescriptor(int fd) {
    if (fd < 0) return false;
    if (!g_startingDescriptors) return fcntl(fd, F_GETFD) != -1;
    return std::binary_search(g_startingDescriptors->begin(), g_startingDescriptors->end(), fd);
}

void *LoadLibrary(const char *name) {
    if (!name) return nullptr;
    // A name without a slash, such as foo, becomes foo.so and is looked up on the loader's search
    // path.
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
