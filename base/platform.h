// Thin system shims: the executable's folder, free memory and the error
// number. Run-time library loading, which no run uses, is in
// base/base_library.h.
#pragma once
#include <cstddef>
#include <cstdint>

// Set in a build with AddressSanitizer: GCC tells of it with a macro,
// clang only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define VZ_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VZ_ADDRESS_SANITIZER 1
#endif
#endif

// Size of every path buffer handed to the path builders: 4095 characters
// plus the terminating NUL.
constexpr int VZ_PATH_BUFFER = 4096;

// Directory of the running executable ("." when unknown), in a static
// buffer that every call rewrites.
const char *getExePath();

// MemFree + Buffers + Cached of /proc/meminfo in kilobytes, or -1.
int64_t getFreeMemory();

// Hands the whole pages inside [p, p + bytes) back to the system while
// the block stays allocated: they read as zeros afterwards. For data that
// has been used up, so that a large block that is about to be freed stops
// counting while its successor is being filled. Returns the bytes given back.
size_t releaseUsedPages(void *p, size_t bytes);

// Asks for the block [p, p + bytes) to be backed by large pages as it is
// first written. On a machine where a page fault is dear, filling a fresh
// image buffer page by page costs more than the work that fills it; large
// pages take a few hundred faults down to one. Only a hint: nothing changes
// when the system declines. Returns true when the hint was taken.
bool preferLargePages(void *p, size_t bytes);

// Blocks at least this large get preferLargePages from allocZeroed.
constexpr size_t kLargePageThreshold = size_t(4) << 20;

// Returns the memory that the allocator keeps in its free lists (of every
// thread's arena) to the system. Worth a call after many threads have freed
// large working buffers that the allocator would otherwise hold on to.
void returnFreedMemory();

// Chooses what becomes of freed blocks. keep: every block comes from the
// heap and freed memory stays with the process for its next blocks, so a
// fresh image buffer costs neither page faults nor cleared pages (the
// program's choice for its whole run). Otherwise large blocks get mappings
// of their own that go back to the system when freed (the C library's
// default), for a stage whose large short-lived buffers would otherwise
// stay under the next stage's and raise the peak memory. Returns the
// previous choice.
bool keepFreedMemory(bool keep);

// Sets errno to 0 before an operation whose failure is reported with it.
void clearSystemError();

// The descriptors the program was started with. Noted once, first thing in
// main, before anything takes a descriptor (the /dev/null put on a standard
// one that was closed included): a name such as /dev/fd/3 means the stream
// the caller passed as 3, never one the program opened on a number the
// caller left closed.
void noteStartingDescriptors();
// Whether fd is one of them; with none noted (a run called from inside
// another program), whether it is open.
bool startedWithDescriptor(int fd);
