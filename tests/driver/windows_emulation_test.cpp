/*
 * Exercises the Windows-style calls declared in driver.h as they behave on a POSIX system:
 * temporary paths, temporary file names and dynamic libraries. The path and name calls fill a
 * caller's buffer and report through their return value, with 0 standing for failure or an empty
 * result. The tests share no state, and those that create files do so in a scratch folder of their
 * own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "scratch_dir.h"

TEST(WindowsEmulation, TempPathIsTmpCutToBuffer) {
    char buf[VZ_PATH_BUFFER];
    EXPECT_EQ(4, GetTempPath(sizeof buf, buf));
    EXPECT_STREQ("/tmp", buf);
    // Filled with non-zero bytes, so the string comparisons below pass only if the call wrote the
    // terminator itself.
    char small[3] = {'x', 'x', 'x'};
    // The size includes the terminator but the result does not: 3 bytes hold "/t" plus the
    // terminator, giving 2, and 1 byte holds the terminator alone, giving 0.
    EXPECT_EQ(2, GetTempPath(3, small));
    EXPECT_STREQ("/t", small);
    EXPECT_EQ(0, GetTempPath(1, small));
    EXPECT_STREQ("", small);
    EXPECT_EQ(0, GetTempPath(0, small));
}

TEST(WindowsEmulation, TempFileNameCountsUpPastExistingNames) {
    vztest::ScratchDir scratch;
    const std::string &dir = scratch.path();
    const long t = static_cast<long>(std::time(nullptr));
    // Occupy the next few seconds' names so the clock cannot move past them.
    std::vector<std::string> taken;
    for (long n = t; n < t + 5; ++n) {
        taken.push_back(dir + "/cl1" + std::to_string(n));
        std::ofstream(taken.back()) << "keep";
    }
    char out[VZ_PATH_BUFFER];
    ASSERT_EQ(1, GetTempFileName(dir.c_str(), "cl1", 0, out));
    // With t = 1000, cl11000 to cl11004 are taken, so a search starting at any second from 1000 to
    // 1005 ends at cl11005.
    EXPECT_EQ(dir + "/cl1" + std::to_string(t + 5), out);

    struct stat st;
    ASSERT_EQ(0, stat(out, &st));
    EXPECT_EQ(0, st.st_size);
    EXPECT_EQ(0600u, st.st_mode & 0777u) << "temporary files are private to their owner";
    // Files that already existed are left alone.
    for (const std::string &p : taken) {
        std::ifstream in(p);
        std::string text;
        in >> text;
        EXPECT_EQ("keep", text);
    }

    // A second call never hands out the same name.
    char second[VZ_PATH_BUFFER];
    ASSERT_EQ(1, GetTempFileName(dir.c_str(), "cl1", 0, second));
    EXPECT_STRNE(out, second);
}

TEST(WindowsEmulation, TempFileNameDoesNotFollowPlantedLinks) {
    vztest::ScratchDir scratch;
    const std::string &dir = scratch.path();
    const std::string target = dir + "/target";
    std::ofstream(target) << "precious";
    const long t = static_cast<long>(std::time(nullptr));
    std::vector<std::string> links;
    for (long n = t; n < t + 5; ++n) {
        links.push_back(dir + "/cl2" + std::to_string(n));
        ASSERT_EQ(0, symlink(target.c_str(), links.back().c_str()));
    }
    char out[VZ_PATH_BUFFER];
    ASSERT_EQ(1, GetTempFileName(dir.c_str(), "cl2", 0, out));
    struct stat st;
    // lstat looks at the name itself; stat would follow a link to the regular target and hide the
    // error.
    ASSERT_EQ(0, lstat(out, &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    std::ifstream in(target);
    std::string text;
    in >> text;
    EXPECT_EQ("precious", text);
}

TEST(WindowsEmulation, TempFileNameWithFixedNumberCreatesNothing) {
    char out[VZ_PATH_BUFFER];
    ASSERT_EQ(1, GetTempFileName("/tmp", "cl1", 5, out));
    EXPECT_STREQ("/tmp/cl15", out);
    vztest::ScratchDir scratch;
    const std::string &dir = scratch.path();
    // The fresh folder cannot already hold tm112, so the failing stat below shows that a non-zero
    // number only builds the name.
    ASSERT_EQ(1, GetTempFileName(dir.c_str(), "tm1", 12, out));
    EXPECT_EQ(dir + "/tm112", out);
    struct stat st;
    EXPECT_NE(0, stat(out, &st));
}

TEST(WindowsEmulation, TempFileNameFailures) {
    char out[VZ_PATH_BUFFER];
    EXPECT_EQ(0, GetTempFileName("/nonexistent/vz/folder", "cl1", 0, out));
    const std::string longFolder(4095, 'd');
    EXPECT_EQ(0, GetTempFileName(longFolder.c_str(), "x", 7, out));
    // Folder that fits alone but not with the prefix and the number.
    const std::string nearlyFull = "/" + std::string(4091, 'd');
    // 4092 characters of folder, then "/", "cl1" and "5", make 4097, over the 4095 limit.
    EXPECT_EQ(0, GetTempFileName(nearlyFull.c_str(), "cl1", 5, out));
    EXPECT_EQ(0, GetTempFileName(nearlyFull.c_str(), "cl1", 0, out));
    // Exactly 4095 characters still fits.
    const std::string exact = "/" + std::string(4090, 'd');  // + "/" + "cl" + "5" = 4095
    // The folder does not exist, yet the call succeeds, because a fixed number needs no file
    // created.
    ASSERT_EQ(1, GetTempFileName(exact.c_str(), "cl", 5, out));
    EXPECT_EQ(4095u, std::string(out).size());
}

TEST(WindowsEmulation, DynamicLibraries) {
    void *zlib = LoadLibrary("libz");
    ASSERT_NE(nullptr, zlib);
    EXPECT_NE(nullptr, GetProcAddress(zlib, "zlibVersion"));
    EXPECT_EQ(nullptr, GetProcAddress(zlib, "no_such_symbol_vz"));
    FreeLibrary(zlib);
    EXPECT_EQ(nullptr, LoadLibrary("libno_such_library_vz"));
    // A null handle must be tolerated; reaching the end of the test is the check.
    FreeLibrary(nullptr);
}
