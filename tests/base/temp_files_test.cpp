/*
 * Checks the temporary file helpers against real folders: how names are built from folder, prefix
 * and number, when a file is created, and what is left after a failure. GetTempFileName makes one
 * name, and getTempPathsArray makes a set of files whose paths lie packed in one buffer that
 * removeTempPaths later walks to delete them. The final test covers openFromStart and
 * fopenFromStart, which write a file from its beginning. Several tests read the clock themselves,
 * because generated names end in the time in seconds.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/base.h"
#include "scratch_dir.h"

namespace {

// stat follows links, so a link whose target is gone counts as missing.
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
    // The return value is the length without the terminator: a buffer of 3 holds "/t" and its zero
    // byte, giving 2, and a buffer of 1 holds the zero byte alone, giving 0.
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
    // With t = 1000 the names ending in 1000 to 1004 are taken, so the answer ends in 1005 whether
    // the search starts at 1000 or, after a few ticks of the clock, at 1003.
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
    // The first file is still on disk, so its name counts as taken even within the same second.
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
        // Each link leads to an existing file, so a creation that followed it would open the
        // target and could empty it. The link itself has to count as a taken name.
        ASSERT_EQ(0, symlink(target.c_str(), links.back().c_str()));
    }
    char out[VZ_PATH_BUFFER];
    ASSERT_EQ(1, GetTempFileName(dir.c_str(), "cl2", 0, out));
    struct stat st;
    // lstat is needed here: stat would follow a returned link and report the regular file behind
    // it.
    ASSERT_EQ(0, lstat(out, &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    std::ifstream in(target);
    std::string text;
    in >> text;
    EXPECT_EQ("precious", text);
}

TEST(TempFiles, TempFileNameWithFixedNumberCreatesNothing) {
    char out[VZ_PATH_BUFFER];
    // A nonzero number is appended to the prefix as it is, so "cl1" and 5 give "cl15". The clock
    // is not used and no file is made.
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
    // The folder's 4092 characters, a slash, "cl1" and "5" make 4097, two more than the longest
    // path that fits. With number 0 the digits of the time make it longer still.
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
        // Both sides are char pointers, so this compares addresses, not text: paths[i] must point
        // into the packed buffer, right behind the previous path's zero byte.
        ASSERT_EQ(p, paths[i]);
        const std::string path = p;
        const std::string stem = dir + "/temp" + std::to_string(i);
        EXPECT_EQ(0u, path.rfind(stem, 0)) << path;
        // The name is the prefix, the index in the set and then the generated number, so the first
        // file starts with "temp0".
        EXPECT_GT(path.size(), stem.size()) << "a number follows the prefix";
        EXPECT_TRUE(exists(path));
        sum += path.size() + 1;
        p += path.size() + 1;
    }
    EXPECT_EQ(static_cast<int>(sum), used);

    EXPECT_EQ(0, removeTempPaths(3, packed.data()));
    // The pointers lead into packed, so this relies on the removal leaving the path texts in
    // place.
    for (char *path : paths) EXPECT_FALSE(exists(path));
    // Removing them again fails; the last removal's result is returned.
    EXPECT_EQ(-1, removeTempPaths(3, packed.data()));
}

TEST(TempFiles, PackedTemporaryFilesEdgeCases) {
    std::vector<char> packed(VZ_PATH_BUFFER, 'x');
    // A count of zero or less returns 0 even with neither a folder nor an array for the pointers,
    // while a file that cannot be created gives -2.
    EXPECT_EQ(0, getTempPathsArray(nullptr, 0, "temp", packed.data(), nullptr));
    EXPECT_EQ(0, getTempPathsArray(nullptr, -3, "temp", packed.data(), nullptr));
    EXPECT_EQ(0, removeTempPaths(0, packed.data()));
    EXPECT_EQ(-2, getTempPathsArray("/nonexistent/vz/folder", 2, "temp", packed.data(), nullptr));

    // A set that fails part of the way leaves none of its files: here the
    // eleventh name (index 10) is one character longer than the folder's
    // file system takes, the ten before it fit.
    {
        vztest::ScratchDir scratch;
        const long nameMax = pathconf(scratch.path().c_str(), _PC_NAME_MAX);
        const size_t digits = std::to_string(static_cast<long>(std::time(nullptr))).size();
        // pathconf returns -1 when there is no limit or the query fails, and the unsigned prefix
        // length below would then wrap to a huge value.
        if (nameMax > 0 && nameMax < 1000) {
            // With a limit of 255 and a 10-digit time the prefix is 244 long: indexes 0 to 9 give
            // 244 + 1 + 10 = 255, which fits, and index 10 gives 256.
            const std::string prefix(static_cast<size_t>(nameMax) - 1 - digits, 'p');
            std::vector<char> set(11 * VZ_PATH_BUFFER);
            EXPECT_EQ(-2, getTempPathsArray(scratch.path().c_str(), 11, prefix.c_str(), set.data(), nullptr));
            // errno still has to name the failed creation after the ten earlier files have been
            // removed.
            EXPECT_EQ(ENAMETOOLONG, errno);
            EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
        }
    }

    // Without a folder the files go to the system temporary folder.
    char *path = nullptr;
    const int used = getTempPathsArray(nullptr, 1, "vztest", packed.data(), &path);
    ASSERT_GT(used, 0);
    EXPECT_EQ(0u, std::string(path).rfind("/tmp/vztest0", 0)) << path;
    EXPECT_EQ(0, removeTempPaths(1, packed.data()));
}

namespace {

// A file that cannot be opened reads as an empty string.
std::string contents(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// A writer opened from the start replaces whatever the file held, and a
// file reserved empty is left as it is until written (it is not cut: the
// cut is what some file systems answer by writing the file out at once).
TEST(TempFiles, OpenFromStartWritesFromTheStartAndCutsOnlyWhatHoldsSomething) {
    vztest::ScratchDir scratch;
    const std::string held = scratch.path() + "/held.jpg";
    const std::string reserved = scratch.path() + "/reserved.jpg";
    std::ofstream(held, std::ios::binary) << "an older and much longer result";
    std::ofstream(reserved, std::ios::binary).flush();
    struct stat before;
    ASSERT_EQ(0, stat(reserved.c_str(), &before));
    // Lets the clock move on, so that a cut made by the later open would show as a changed
    // modification time.
    usleep(20000);

    struct Case {
        std::string path;
        bool viaStream;
    };
    for (const Case &c :
         {Case{held, false}, Case{reserved, false}, Case{scratch.path() + "/new.jpg", true}, Case{held, true}}) {
        SCOPED_TRACE(c.path);
        if (c.viaStream) {
            FILE *f = fopenFromStart(c.path.c_str());
            ASSERT_NE(nullptr, f);
            EXPECT_EQ(3u, std::fwrite("new", 1, 3, f));
            EXPECT_EQ(0, std::fclose(f));
        } else {
            const int fd = openFromStart(c.path.c_str(), O_CLOEXEC);
            ASSERT_GE(fd, 0);
            if (c.path == reserved) {
                struct stat now;
                ASSERT_EQ(0, fstat(fd, &now));
                // Opening with O_TRUNC updates the modification time even of an empty file, so an
                // equal time shows that no cut took place. This has to be checked before the
                // write, which changes the time itself.
                EXPECT_EQ(before.st_mtim.tv_sec, now.st_mtim.tv_sec);
                EXPECT_EQ(before.st_mtim.tv_nsec, now.st_mtim.tv_nsec);
            }
            EXPECT_EQ(3, write(fd, "new", 3));
            EXPECT_EQ(0, close(fd));
        }
        // The whole content is compared, so leftovers show: without the cut, the first case would
        // read "newolder and much longer result".
        EXPECT_EQ("new", contents(c.path));
    }

    // Without O_CREAT a missing file is not made; a missing folder fails.
    errno = 0;
    EXPECT_EQ(-1, openFromStart((scratch.path() + "/missing.jpg").c_str(), O_CLOEXEC));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_FALSE(exists(scratch.path() + "/missing.jpg"));
    EXPECT_EQ(nullptr, fopenFromStart((scratch.path() + "/no/folder.jpg").c_str()));
    EXPECT_EQ(nullptr, fopenFromStart(nullptr));
}
