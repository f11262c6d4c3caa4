/*
 * Calls the driver's helper functions directly, in the test process, and compares return values
 * together with what they write into the caller's buffers. Path and name helpers get literal
 * strings, while the file and memory helpers work on a scratch folder or, in a few checks, on the
 * real system. The temporary-file helpers form a pair: the creating call packs NUL-terminated
 * paths one after another into a buffer, and the removing call walks that same buffer with the
 * same count, so it must stay unchanged between the two.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "scratch_dir.h"
#include "test_support.h"

namespace {

// A path that stat cannot examine for whatever reason counts as absent, and so does a dangling
// symbolic link, since stat follows links.
bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A failed write marks the test as failed but does not stop it; the path is returned either way.
std::string writeFile(const std::string &dir, const std::string &name, const std::string &text) {
    const std::string path = dir + "/" + name;
    EXPECT_TRUE(vztest::writeFileText(path, text));
    return path;
}

}  // namespace

TEST(CLUtils, FileTypeFromExtension) {
    struct Case {
        const char *path;
        int code;
    };
    // Only the text after the last dot of the last path segment counts, so "photos.old/file" has
    // no extension and gives 0. An unknown or empty extension such as ".tf" or "a/b." gives -1,
    // but ".png" gives 0. Case matters beyond all-lower and all-upper: ".tif" and ".TIF" give 1,
    // ".Tif" gives 0.
    const Case cases[] = {
        {"a/b.TIF", 1},        {"a/b.tif", 1},          {"a/b.tiff", 1},    {"a/b.Tif", 0},
        {"a/b.jpeg", 2},       {"a/b.JPG", 2},          {"x.jpe", 2},       {"a/b.tf", -1},
        {"a/b.", -1},          {"a/b", 0},              {"x.dng", 10},      {"x.DNG", 10},
        {"x.3fr", 26},         {"x.3FR", 26},           {"x.psd", 3},       {"x.hdr", 5},
        {"x.EXR", 6},          {"x.cr2", 11},           {"x.CRW", 11},      {"x.nrw", 12},
        {"x.raf", 13},         {"x.ORF", 14},           {"x.pef", 15},      {"x.sr2", 16},
        {"x.arw", 16},         {"x.RW2", 17},           {"x.raw", 17},      {"x.mrw", 18},
        {"x.kdc", 19},         {"x.DCR", 19},           {"x.mos", 21},      {"x.x3f", 22},
        {"x.X3F", 22},         {"x.srw", 23},           {"x.rwl", 24},      {"x.fff", 25},
        {"x.cr3", 27},         {"x.png", 0},            {"photos.old/file", 0},
        {"dir.v2/img.jpg", 2}, {"noext", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(c.code, DetermineTypeFichier(c.path)) << c.path;
}

TEST(CLUtils, BareNameOfPathsAndUrls) {
    struct Case {
        std::string path;
        std::string name;
        int result;
    };
    const std::string longSegment(200, 'a');
    // The result is 1 when an extension was removed and 0 when there was none left to remove. Only
    // the last one goes, so "archive.tar.gz" becomes "archive.tar". With 120 letters plus ".jpg" a
    // URL segment has 124 characters, fits the limit of 128 and keeps its extension long enough
    // for it to be recognised.
    const Case cases[] = {
        {"/photos/set1/IMG_01.CR2", "IMG_01", 1},
        {"/photos/noext", "noext", 0},
        {"archive.tar.gz", "archive.tar", 1},
        {"https://example.com/pics/img.jpg?size=large", "img", 1},
        {"http://example.com/a.b/photo", "photo", 0},
        // A URL's last segment is cut to 128 characters before the extension
        // goes, so a long name loses its extension with the cut.
        {"ftp://host/" + longSegment + ".jpg", std::string(128, 'a'), 0},
        {"ftp://host/" + std::string(120, 'b') + ".jpg", std::string(120, 'b'), 1},
        // Paths keep "?" and are not cut.
        {"/dir/" + longSegment + "?x.jpg", longSegment + "?x", 1},
        {"\\name.tif", "name", 1},
        {"HTTP://host/x?y.jpg", "x?y", 1},  // not a URL: the scheme is case-sensitive
    };
    for (const Case &c : cases) {
        char out[VZ_PATH_BUFFER];
        EXPECT_EQ(c.result, FicherSeulEtSansExt(c.path.c_str(), out)) << c.path;
        EXPECT_EQ(c.name, out) << c.path;
    }
}

TEST(CLUtils, BareNameOfOverlongPathStaysInBuffer) {
    const std::string path(10000, 'z');
    // The 16 extra bytes filled with '#' are a guard zone. A full result takes VZ_PATH_BUFFER - 1
    // characters and a NUL, so the byte at index VZ_PATH_BUFFER must still be '#'.
    std::vector<char> out(VZ_PATH_BUFFER + 16, '#');
    EXPECT_EQ(0, FicherSeulEtSansExt(path.c_str(), out.data()));
    EXPECT_EQ(std::string(VZ_PATH_BUFFER - 1, 'z'), out.data());
    EXPECT_EQ('#', out[VZ_PATH_BUFFER]);
}

TEST(CLUtils, CommonBeginning) {
    char out[VZ_PATH_BUFFER];
    EXPECT_EQ(7, DebutCommun("IMG_0101", "IMG_0105", 0, out));
    EXPECT_STREQ("IMG_010", out);
    // The third argument is the least length worth writing. Seven characters match here, which is
    // below 8, so the buffer becomes empty although the return value is still 7. A match exactly
    // as long as the minimum is written, as the next call shows.
    EXPECT_EQ(7, DebutCommun("IMG_0101", "IMG_0105", 8, out));
    EXPECT_STREQ("", out);
    EXPECT_EQ(3, DebutCommun("abc", "abcdef", 3, out));
    EXPECT_STREQ("abc", out);
    EXPECT_EQ(0, DebutCommun("xyz", "abc", 0, out));
    EXPECT_STREQ("", out);
    EXPECT_EQ(0, DebutCommun("", "abc", 0, out));
    EXPECT_STREQ("", out);
}

TEST(CLUtils, ExecutableDirectory) {
    char real[PATH_MAX];
    // The expected folder is resolved with realpath because getExePath is expected to return a
    // path free of symbolic links.
    ASSERT_NE(nullptr, realpath(vztest::binDir().c_str(), real));
    const char *dir = getExePath();
    EXPECT_STREQ(real, dir);
    EXPECT_EQ(dir, getExePath());  // one static buffer
}

TEST(CLUtils, PackedTemporaryFilesAreCreatedAndRemoved) {
    vztest::ScratchDir scratch;
    const std::string &dir = scratch.path();
    std::vector<char> packed(3 * VZ_PATH_BUFFER);
    char *paths[3] = {nullptr, nullptr, nullptr};
    const int used = getTempPathsArray(dir.c_str(), 3, "temp", packed.data(), paths);

    size_t sum = 0;
    const char *p = packed.data();
    for (int i = 0; i < 3; ++i) {
        // Each returned pointer must be the start of the next packed string. The check is fatal
        // because the rest of the loop steps through the buffer by these lengths.
        ASSERT_EQ(p, paths[i]);
        const std::string path = p;
        const std::string stem = dir + "/temp" + std::to_string(i);
        EXPECT_EQ(0u, path.rfind(stem, 0)) << path;
        EXPECT_GT(path.size(), stem.size()) << "a number follows the prefix";
        EXPECT_TRUE(exists(path));
        sum += path.size() + 1;
        p += path.size() + 1;
    }
    // The returned size counts each terminating NUL: paths of 20, 21 and 20 characters would give
    // 64.
    EXPECT_EQ(static_cast<int>(sum), used);

    EXPECT_EQ(0, removeTempPaths(3, packed.data()));
    // The pointers lead into the packed buffer, so this relies on removal leaving the strings
    // intact.
    for (char *path : paths) EXPECT_FALSE(exists(path));
    // Removing them again fails; the last removal's result is returned.
    EXPECT_EQ(-1, removeTempPaths(3, packed.data()));
}

TEST(CLUtils, PackedTemporaryFilesEdgeCases) {
    std::vector<char> packed(VZ_PATH_BUFFER, 'x');
    // A count of zero or less creates nothing and returns 0, even with no folder and no pointer
    // array. A folder in which the files cannot be created gives -2.
    EXPECT_EQ(0, getTempPathsArray(nullptr, 0, "temp", packed.data(), nullptr));
    EXPECT_EQ(0, getTempPathsArray(nullptr, -3, "temp", packed.data(), nullptr));
    EXPECT_EQ(0, removeTempPaths(0, packed.data()));
    EXPECT_EQ(-2, getTempPathsArray("/nonexistent/vz/folder", 2, "temp", packed.data(), nullptr));

    // Without a folder the files go to the system temporary folder.
    char *path = nullptr;
    const int used = getTempPathsArray(nullptr, 1, "vztest", packed.data(), &path);
    // Fatal, because the pointer read next would still be null if nothing had been created.
    ASSERT_GT(used, 0);
    EXPECT_EQ(0u, std::string(path).rfind("/tmp/vztest0", 0)) << path;
    EXPECT_EQ(0, removeTempPaths(1, packed.data()));
}

TEST(CLUtils, FreeMemoryFromMeminfo) {
    vztest::ScratchDir scratch;
    const std::string &dir = scratch.path();
    const std::string full = writeFile(dir, "full",
                                       "MemTotal:       16000000 kB\n"
                                       "MemFree:         1000 kB\n"
                                       "MemAvailable:    9999 kB\n"
                                       "Buffers:          200 kB\n"
                                       "Cached:            30 kB\n"
                                       "SwapCached:         4 kB\n");
    // MemFree, Buffers and Cached are added: 1000 + 200 + 30 = 1230. MemAvailable does not count,
    // and SwapCached must not be taken for Cached although its name ends the same way.
    EXPECT_EQ(1230, clutils_detail::freeMemoryFromFile(full.c_str()));

    const std::string noBuffers = writeFile(dir, "nobuffers",
                                            "MemFree:         1000 kB\n"
                                            "Cached:            30 kB\n");
    EXPECT_EQ(-1, clutils_detail::freeMemoryFromFile(noBuffers.c_str()));

    const std::string twice = writeFile(dir, "twice",
                                        "MemFree: 1 kB\nBuffers: 2 kB\nCached: 3 kB\nCached: 4 kB\n");
    // A label that appears twice makes the file unusable, just as a missing one does; neither
    // value is preferred.
    EXPECT_EQ(-1, clutils_detail::freeMemoryFromFile(twice.c_str()));

    // Values beyond 32 bits are summed in 64 bits.
    const std::string big = writeFile(dir, "big",
                                      "MemFree: 4294967296 kB\nBuffers: 1 kB\nCached: 1 kB\n");
    // The first value is 2 to the power 32, so a 32-bit sum would wrap round to 2.
    EXPECT_EQ(4294967298LL, clutils_detail::freeMemoryFromFile(big.c_str()));

    EXPECT_EQ(-1, clutils_detail::freeMemoryFromFile((dir + "/missing").c_str()));
    EXPECT_GT(getFreeMemory(), 0);
}

TEST(CLUtils, SmallShims) {
    EXPECT_STREQ("VizivivazeZE 8.0.2 (Build 2)", getVizivivazeZEApplicationNameWithFullVersion());
    // Starting from a nonzero errno makes the zero below proof of the clearing.
    errno = ENOENT;
    clearSystemError();
    EXPECT_EQ(0, errno);

    unsigned char image[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const std::vector<unsigned char> before(image, image + 12);
    EXPECT_EQ(1, rebrighten(2, 2, 3, 8, image));
    // The call reports 1 yet must leave all 12 bytes as they were.
    EXPECT_EQ(before, std::vector<unsigned char>(image, image + 12));
    EXPECT_EQ(-1, readSharedMemory("source", 2, 2, 3, 8, image));
    EXPECT_EQ(1, useNewRawLib("Canon EOS 5D"));
    EXPECT_TRUE(tempFiles.empty());
}
