#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "base/base.h"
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
