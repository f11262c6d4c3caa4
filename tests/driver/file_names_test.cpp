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

#include "driver/file_names.h"
#include "scratch_dir.h"
#include "test_support.h"

TEST(FileNames, FileTypeFromExtension) {
    struct Case {
        const char *path;
        int code;
    };
    const Case cases[] = {
            {"a/b.TIF", 1}, {"a/b.tif", 1}, {"a/b.tiff", 1}, {"a/b.Tif", 0},         {"a/b.jpeg", 2},
            {"a/b.JPG", 2}, {"x.jpe", 2},   {"a/b.tf", -1},  {"a/b.", -1},           {"a/b", 0},
            {"x.dng", 10},  {"x.DNG", 10},  {"x.3fr", 26},   {"x.3FR", 26},          {"x.psd", 3},
            {"x.hdr", 5},   {"x.EXR", 6},   {"x.cr2", 11},   {"x.CRW", 11},          {"x.nrw", 12},
            {"x.raf", 13},  {"x.ORF", 14},  {"x.pef", 15},   {"x.sr2", 16},          {"x.arw", 16},
            {"x.RW2", 17},  {"x.raw", 17},  {"x.mrw", 18},   {"x.kdc", 19},          {"x.DCR", 19},
            {"x.mos", 21},  {"x.x3f", 22},  {"x.X3F", 22},   {"x.srw", 23},          {"x.rwl", 24},
            {"x.fff", 25},  {"x.cr3", 27},  {"x.png", 0},    {"photos.old/file", 0}, {"dir.v2/img.jpg", 2},
            {"noext", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(c.code, DetermineTypeFichier(c.path)) << c.path;
}

TEST(FileNames, BareNameOfPathsAndUrls) {
    struct Case {
        std::string path;
        std::string name;
        int result;
    };
    const std::string longSegment(200, 'a');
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
            // Credentials never reach a name: a URL with a path is named by
            // its last segment as any other, one without by its host alone.
            {"http://user:s3cret@127.0.0.1:8080/pics/tower_1.jpg", "tower_1", 1},
            {"http://user:s3cret@127.0.0.1:8080", "127.0.0.1", 0},
            {"https://user:p@ss@example.com", "example.com", 0},
            {"ftp://user@example.com:21?x.jpg", "example.com", 0},
            {"http://[::1]:8080#top", "[::1]", 0},
            {"http://example.com", "example.com", 0},
            // A URL whose last segment is empty is named by the last one that
            // names something, else by its host; "/" in a query or a
            // fragment is no segment.
            {"http://example.com/?q=1", "example.com", 0},
            {"http://example.com/dir/", "dir", 0},
            {"http://example.com/dir/img.jpg/", "img", 1},
            {"http://example.com/a/b//?x=/y.jpg", "b", 0},
            {"http://example.com/a.jpg?next=/b.jpg", "a", 1},
            {"http://example.com/a.jpg#/b.jpg", "a", 1},
            {"http://u:pw@example.com:80/", "example.com", 0},
            {"http://example.com/dir/.jpg", "dir", 0},
            {"http://example.com/..", "example.com", 0},
            // No name begins with ".": leading dots go, and a name that is
            // an extension alone is empty.
            {"http://example.com/.hidden.jpg", "hidden", 1},
            {"photos/.hidden.jpg", "hidden", 1},
            {"..double.tif", "double", 1},
            {"\\.x.tif", "x", 1},
            {"photos/.jpg", "", 1},
            {"photos/..jpg", "", 1},
            {"photos/", "", 0},
            {"http://", "", 0},
    };
    for (const Case &c : cases) {
        char out[VZ_PATH_BUFFER];
        EXPECT_EQ(c.result, FicherSeulEtSansExt(c.path.c_str(), out)) << c.path;
        EXPECT_EQ(c.name, out) << c.path;
    }
}

TEST(FileNames, BareNameOfOverlongPathStaysInBuffer) {
    const std::string path(10000, 'z');
    std::vector<char> out(VZ_PATH_BUFFER + 16, '#');
    EXPECT_EQ(0, FicherSeulEtSansExt(path.c_str(), out.data()));
    EXPECT_EQ(std::string(VZ_PATH_BUFFER - 1, 'z'), out.data());
    EXPECT_EQ('#', out[VZ_PATH_BUFFER]);
}

TEST(FileNames, CommonBeginning) {
    char out[VZ_PATH_BUFFER];
    EXPECT_EQ(7, DebutCommun("IMG_0101", "IMG_0105", 0, out));
    EXPECT_STREQ("IMG_010", out);
    EXPECT_EQ(7, DebutCommun("IMG_0101", "IMG_0105", 8, out));
    EXPECT_STREQ("", out);
    EXPECT_EQ(3, DebutCommun("abc", "abcdef", 3, out));
    EXPECT_STREQ("abc", out);
    EXPECT_EQ(0, DebutCommun("xyz", "abc", 0, out));
    EXPECT_STREQ("", out);
    EXPECT_EQ(0, DebutCommun("", "abc", 0, out));
    EXPECT_STREQ("", out);
}
