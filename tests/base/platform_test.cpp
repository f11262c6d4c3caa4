#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

#include "base/base.h"
#include "base/base_library.h"
#include "base/platform_detail.h"
#include "scratch_dir.h"
#include "test_support.h"

namespace {

std::string writeFile(const std::string &dir, const std::string &name, const std::string &text) {
    const std::string path = dir + "/" + name;
    EXPECT_TRUE(vztest::writeFileText(path, text));
    return path;
}

}  // namespace

TEST(Platform, ExecutableDirectory) {
    char real[PATH_MAX];
    ASSERT_NE(nullptr, realpath(vztest::binDir().c_str(), real));
    const char *dir = getExePath();
    EXPECT_STREQ(real, dir);
    EXPECT_EQ(dir, getExePath());  // one static buffer
}

TEST(Platform, FreeMemoryFromMeminfo) {
    vztest::ScratchDir scratch;
    const std::string &dir = scratch.path();
    const std::string full = writeFile(dir, "full",
                                       "MemTotal:       16000000 kB\n"
                                       "MemFree:         1000 kB\n"
                                       "MemAvailable:    9999 kB\n"
                                       "Buffers:          200 kB\n"
                                       "Cached:            30 kB\n"
                                       "SwapCached:         4 kB\n");
    EXPECT_EQ(1230, platform_detail::freeMemoryFromFile(full.c_str()));

    const std::string noBuffers = writeFile(dir, "nobuffers",
                                            "MemFree:         1000 kB\n"
                                            "Cached:            30 kB\n");
    EXPECT_EQ(-1, platform_detail::freeMemoryFromFile(noBuffers.c_str()));

    const std::string twice = writeFile(dir, "twice", "MemFree: 1 kB\nBuffers: 2 kB\nCached: 3 kB\nCached: 4 kB\n");
    EXPECT_EQ(-1, platform_detail::freeMemoryFromFile(twice.c_str()));

    // Values beyond 32 bits are summed in 64 bits.
    const std::string big = writeFile(dir, "big", "MemFree: 4294967296 kB\nBuffers: 1 kB\nCached: 1 kB\n");
    EXPECT_EQ(4294967298LL, platform_detail::freeMemoryFromFile(big.c_str()));

    EXPECT_EQ(-1, platform_detail::freeMemoryFromFile((dir + "/missing").c_str()));
    EXPECT_GT(getFreeMemory(), 0);
}

TEST(Platform, ClearSystemErrorResetsErrno) {
    errno = ENOENT;
    clearSystemError();
    EXPECT_EQ(0, errno);
}

TEST(Platform, DynamicLibraries) {
    void *zlib = LoadLibrary("libz");
    ASSERT_NE(nullptr, zlib);
    EXPECT_NE(nullptr, GetProcAddress(zlib, "zlibVersion"));
    EXPECT_EQ(nullptr, GetProcAddress(zlib, "no_such_symbol_vz"));
    FreeLibrary(zlib);
    EXPECT_EQ(nullptr, LoadLibrary("libno_such_library_vz"));
    FreeLibrary(nullptr);
}

// Only whole pages inside the range are given back: they read as zeros,
// everything around them keeps its bytes.
TEST(Platform, ReleaseUsedPages) {
    const long page = sysconf(_SC_PAGESIZE);
    ASSERT_GT(page, 0);
    const size_t block = 64 * static_cast<size_t>(page);
    std::vector<unsigned char> buf(block, 7);
    EXPECT_EQ(releaseUsedPages(nullptr, block), 0u);
    EXPECT_EQ(releaseUsedPages(buf.data(), 0), 0u);
    // A range shorter than a page from a page boundary holds no whole page.
    const uintptr_t at = reinterpret_cast<uintptr_t>(buf.data());
    const size_t firstBoundary = (page - at % page) % page;
    EXPECT_EQ(releaseUsedPages(buf.data() + firstBoundary + 1, page - 1), 0u);
    EXPECT_EQ(buf[firstBoundary + 1], 7);

    // From 3 bytes past a boundary to 5 bytes short of another.
    const size_t from = firstBoundary + 3, to = firstBoundary + 40 * page - 5;
    const size_t released = releaseUsedPages(buf.data() + from, to - from);
    EXPECT_EQ(released, 38u * page);
    for (size_t i = 0; i < block; ++i) {
        const bool inside = i >= firstBoundary + page && i < firstBoundary + 39 * page;
        ASSERT_EQ(buf[i], inside ? 0 : 7) << i;
    }
    // The pages stay usable.
    buf[firstBoundary + 2 * page] = 9;
    EXPECT_EQ(buf[firstBoundary + 2 * page], 9);
}

TEST(Platform, LargePageHintKeepsContents) {
    EXPECT_FALSE(preferLargePages(nullptr, 1 << 20));
    // A large block from allocZeroed reads as zeros and takes writes all
    // through; the hint given to a block already filled changes nothing in
    // it (it must never give pages back the way releaseUsedPages does).
    const size_t bytes = kLargePageThreshold + 12345;
    ByteBuffer block = allocZeroed({static_cast<int64_t>(bytes)});
    ASSERT_TRUE(block);
    for (size_t i = 0; i < bytes; i += 4096) ASSERT_EQ(block[i], 0) << i;
    ASSERT_EQ(block[bytes - 1], 0);
    for (size_t i = 0; i < bytes; ++i) block[i] = static_cast<unsigned char>(i * 7 + 1);
    preferLargePages(block.get() + 3, bytes - 3);
    for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(block[i], static_cast<unsigned char>(i * 7 + 1)) << i;
}

TEST(Platform, ZeroedArrayIsZeroAfterEveryAssignAndRefusesSizesThatDoNotFit) {
    // Reused buffers (a workspace sized for the next window) must read as
    // zeros again, as a refilled vector would.
    ZeroedArray<uint32_t> a;
    EXPECT_EQ(0u, a.size());
    for (size_t n : {size_t(5), kLargePageThreshold / 4 + 3, size_t(7)}) {
        a.assign(n);
        ASSERT_EQ(n, a.size());
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(0u, a[i]) << n << " " << i;
        for (size_t i = 0; i < n; ++i) a[i] = static_cast<uint32_t>(i + 1);
        EXPECT_EQ(n, a.data()[n - 1]);
    }
    ZeroedArray<double> b;
    EXPECT_THROW(b.assign(SIZE_MAX / 4), std::bad_alloc);
    EXPECT_EQ(0u, b.size());
}
