#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "base/base.h"
#include "scratch_dir.h"

namespace {

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(TempFiles, TempPathIsTmpCutToBuffer) {
    char buf[VZ_PATH_BUFFER];
    EXPECT_EQ(4, GetTempPath(sizeof buf, buf));
    EXPECT_STREQ("/tmp", buf);
    char small[3] = {'x', 'x', 'x'};
    EXPECT_EQ(2, GetTempPath(3, small));
    EXPECT_STREQ("/t", small);
    EXPECT_EQ(0, GetTempPath(1, small));
    EXPECT_STREQ("", small);
    EXPECT_EQ(0, GetTempPath(0, small));
}

TEST(TempFiles, TempFileNameCountsUpPastExistingNames) {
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

TEST(TempFiles, TempFileNameDoesNotFollowPlantedLinks) {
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
    ASSERT_EQ(0, lstat(out, &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    std::ifstream in(target);
    std::string text;
    in >> text;
    EXPECT_EQ("precious", text);
}

TEST(TempFiles, TempFileNameWithFixedNumberCreatesNothing) {
    char out[VZ_PATH_BUFFER];
    ASSERT_EQ(1, GetTempFileName("/tmp", "cl1", 5, out));
    EXPECT_STREQ("/tmp/cl15", out);
    vztest::ScratchDir scratch;
    const std::string &dir = scratch.path();
    ASSERT_EQ(1, GetTempFileName(dir.c_str(), "tm1", 12, out));
    EXPECT_EQ(dir + "/tm112", out);
    struct stat st;
    EXPECT_NE(0, stat(out, &st));
}

TEST(TempFiles, TempFileNameFailures) {
    char out[VZ_PATH_BUFFER];
    EXPECT_EQ(0, GetTempFileName("/nonexistent/vz/folder", "cl1", 0, out));
    const std::string longFolder(4095, 'd');
    EXPECT_EQ(0, GetTempFileName(longFolder.c_str(), "x", 7, out));
    // Folder that fits alone but not with the prefix and the number.
    const std::string nearlyFull = "/" + std::string(4091, 'd');
    EXPECT_EQ(0, GetTempFileName(nearlyFull.c_str(), "cl1", 5, out));
    EXPECT_EQ(0, GetTempFileName(nearlyFull.c_str(), "cl1", 0, out));
    // Exactly 4095 characters still fits.
    const std::string exact = "/" + std::string(4090, 'd');  // + "/" + "cl" + "5" = 4095
    ASSERT_EQ(1, GetTempFileName(exact.c_str(), "cl", 5, out));
    EXPECT_EQ(4095u, std::string(out).size());
}

TEST(TempFiles, PackedTemporaryFilesAreCreatedAndRemoved) {
    vztest::ScratchDir scratch;
    const std::string &dir = scratch.path();
    std::vector<char> packed(3 * VZ_PATH_BUFFER);
    char *paths[3] = {nullptr, nullptr, nullptr};
    const int used = getTempPathsArray(dir.c_str(), 3, "temp", packed.data(), paths);

    size_t sum = 0;
    const char *p = packed.data();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(p, paths[i]);
        const std::string path = p;
        const std::string stem = dir + "/temp" + std::to_string(i);
        EXPECT_EQ(0u, path.rfind(stem, 0)) << path;
        EXPECT_GT(path.size(), stem.size()) << "a number follows the prefix";
        EXPECT_TRUE(exists(path));
        sum += path.size() + 1;
        p += path.size() + 1;
    }
    EXPECT_EQ(static_cast<int>(sum), used);

    EXPECT_EQ(0, removeTempPaths(3, packed.data()));
    for (char *path : paths) EXPECT_FALSE(exists(path));
    // Removing them again fails; the last removal's result is returned.
    EXPECT_EQ(-1, removeTempPaths(3, packed.data()));
}

TEST(TempFiles, PackedTemporaryFilesEdgeCases) {
    std::vector<char> packed(VZ_PATH_BUFFER, 'x');
    EXPECT_EQ(0, getTempPathsArray(nullptr, 0, "temp", packed.data(), nullptr));
    EXPECT_EQ(0, getTempPathsArray(nullptr, -3, "temp", packed.data(), nullptr));
    EXPECT_EQ(0, removeTempPaths(0, packed.data()));
    EXPECT_EQ(-2, getTempPathsArray("/nonexistent/vz/folder", 2, "temp", packed.data(), nullptr));

    // Without a folder the files go to the system temporary folder.
    char *path = nullptr;
    const int used = getTempPathsArray(nullptr, 1, "vztest", packed.data(), &path);
    ASSERT_GT(used, 0);
    EXPECT_EQ(0u, std::string(path).rfind("/tmp/vztest0", 0)) << path;
    EXPECT_EQ(0, removeTempPaths(1, packed.data()));
}
