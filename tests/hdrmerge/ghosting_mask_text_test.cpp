// The ghosting-mask text file: a small file byte for byte, round
// trips, and bad and hostile files, which must give an error and store
// nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hdrmerge/hdrmerge_library.h"
#include "jpeg_write_fixture.h"
#include "scratch_dir.h"

using vztest::ScratchDir;

namespace {

// Building the string from the byte range keeps NUL bytes and line ends as they are in the file,
// so comparisons and size() in the tests count real file bytes.
std::string readText(const std::string &path) {
    const std::vector<unsigned char> b = vztest::readFileBytes(path);
    return std::string(b.begin(), b.end());
}

// The -1 start values double as markers: get_mask_info must leave them alone when it refuses a
// file, and the bad-file test looks at w for that. The arrays stay empty until the header has been
// accepted.
struct Mask {
    int w = -1, h = -1, n = -1, total = 0;
    std::vector<int> exposure, points, coords;
};

// Reads a file the way a caller does: the header, then arrays sized from it.
// Returns the data reader's result (or the header reader's on failure) and
// what each reader printed on standard error.
int readBack(const std::string &path, Mask &m, std::string &infoSaid, std::string &dataSaid) {
    // Each capture is closed before the next one opens, which keeps the messages of the two
    // readers apart.
    testing::internal::CaptureStderr();
    m.total = get_mask_info(path.c_str(), &m.w, &m.h, &m.n);
    infoSaid = testing::internal::GetCapturedStderr();
    // Leaving here is needed before the arrays are sized, since a negative total cast to size_t
    // would become an enormous length. dataSaid keeps whatever the caller had in it.
    if (m.total < 0) return m.total;
    // -7 occurs in none of the files used here, so an element still holding it was never written.
    // The max guards the cast against a negative selection count.
    m.exposure.assign(static_cast<size_t>(std::max(m.n, 0)), -7);
    m.points.assign(static_cast<size_t>(std::max(m.n, 0)), -7);
    // Coordinates are stored flat, two ints to a point, so a total of 3 needs 6 elements.
    m.coords.assign(2 * static_cast<size_t>(m.total), -7);
    testing::internal::CaptureStderr();
    const int r = get_mask_data(path.c_str(), m.exposure.data(), m.points.data(), m.coords.data());
    dataSaid = testing::internal::GetCapturedStderr();
    return r;
}

}  // namespace

TEST(GhostingMaskText, WorkedExample) {
    ScratchDir dir;
    const std::string path = dir.file("mask.txt");
    const int exposure[1] = {2}, points[1] = {2}, coords[4] = {1, 2, 3, 4};
    // The result is the number of points over all selections, the same figure that follows T in
    // the file, and not the number of selections.
    EXPECT_EQ(write_ghost_mask(path.c_str(), 640, 480, 1, exposure, points, coords), 2);
    const std::string text = readText(path);
    EXPECT_EQ(text, "ZudizozideGhostingMask W640 H480 N1 T2 S0 E2 P2 C1,2 3,4 ");
    // The 57 bytes include the blank after the last point. The length matters below, where it
    // falls just short of what the header reader accepts.
    EXPECT_EQ(text.size(), 57u);

    // Too short for the header reader (59 bytes or fewer)...
    int w = -1, h = -1, n = -1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_mask_info(path.c_str(), &w, &h, &n), -2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "get_mask_info - " + path + " is too short to be a valid Zudizozide Ghosting Mask file (59 vs 57)\n");
    EXPECT_EQ(w, -1) << "nothing stored";
    // ...while the data reader takes a file of any length.
    int e[1] = {0}, p[1] = {0}, c[4] = {0};
    EXPECT_EQ(get_mask_data(path.c_str(), e, p, c), 2);
    EXPECT_EQ(e[0], 2);
    EXPECT_EQ(p[0], 2);
    EXPECT_EQ(std::vector<int>(c, c + 4), (std::vector<int>{1, 2, 3, 4}));

    // No selections: the header and " T0".
    EXPECT_EQ(write_ghost_mask(path.c_str(), 10, 20, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(readText(path), "ZudizozideGhostingMask W10 H20 N0 T0");
    // A negative count is written as given but handled like zero: no selection follows, the total
    // is 0 and the null arrays do no harm.
    EXPECT_EQ(write_ghost_mask(path.c_str(), 10, 20, -3, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(readText(path), "ZudizozideGhostingMask W10 H20 N-3 T0");
}

TEST(GhostingMaskText, WrittenAndReadBack) {
    ScratchDir dir;
    const std::string path = dir.file("mask.txt");
    // Three selections, one of them empty, with negative coordinates.
    const int exposure[3] = {0, 4, 1}, points[3] = {3, 0, 4};
    // One flat list serves all selections in turn: the first takes 3 pairs, the empty one none,
    // and the third starts at element 6 with its 4 pairs. That makes 7 points, or 14 ints.
    const int coords[14] = {10, 20, 30, 40, 50, 60, -1, -2, 7000, 8000, 9, 9, 0, 0};
    EXPECT_EQ(write_ghost_mask(path.c_str(), 3000, 2000, 3, exposure, points, coords), 7);
    Mask m;
    std::string infoSaid, dataSaid;
    EXPECT_EQ(readBack(path, m, infoSaid, dataSaid), 7);
    EXPECT_EQ(infoSaid, "");
    EXPECT_EQ(dataSaid, "");
    EXPECT_EQ(m.total, 7);
    EXPECT_EQ(m.w, 3000);
    EXPECT_EQ(m.h, 2000);
    EXPECT_EQ(m.n, 3);
    EXPECT_EQ(m.exposure, (std::vector<int>{0, 4, 1}));
    EXPECT_EQ(m.points, (std::vector<int>{3, 0, 4}));
    EXPECT_EQ(m.coords, std::vector<int>(coords, coords + 14));

    // Other white space between the fields reads the same.
    vztest::writeFileText(path,
                          "ZudizozideGhostingMask\tW5\nH6 N2    T3\n S0\tE1 P1\r\nC 1,2\n S1 E3 P2 C3,4 5,6\n"
                          "                    ");
    // The same Mask can be used again because readBack assigns every array afresh, so nothing of
    // the three earlier selections remains.
    EXPECT_EQ(readBack(path, m, infoSaid, dataSaid), 3);
    EXPECT_EQ(m.exposure, (std::vector<int>{1, 3}));
    EXPECT_EQ(m.points, (std::vector<int>{1, 2}));
    EXPECT_EQ(m.coords, (std::vector<int>{1, 2, 3, 4, 5, 6}));

    // A selection read under another index is reported and stored at its place.
    vztest::writeFileText(path, "ZudizozideGhostingMask W5 H6 N2 T2 S0 E1 P1 C1,2 S7 E3 P1 C3,4                    ");
    EXPECT_EQ(readBack(path, m, infoSaid, dataSaid), 2);
    // The mismatch is only a warning, as the result is still 2 points. The slot follows the order
    // in the file: the selection marked 7 lands at index 1, while index 7 would lie outside the
    // two-element arrays.
    EXPECT_EQ(dataSaid, "get_mask_data - selection read is 7 but expected 1");
    EXPECT_EQ(m.exposure, (std::vector<int>{1, 3}));
}

TEST(GhostingMaskText, BadFilesGiveAnErrorAndNoPartialResult) {
    ScratchDir dir;
    const std::string path = dir.file("bad.txt");
    // The padding lifts even the shortest text, 31 bytes, to 71. Without it the header reader
    // would refuse the file for its length and never reach the check that the case is about.
    const std::string pad(40, ' ');
    struct Case {
        const char *name;
        // A std::string and not a char pointer, because the NUL case is built with an explicit
        // length and must keep the text behind the NUL.
        std::string text;
        int info;  // get_mask_info's result
        int data;  // get_mask_data's result (when info succeeded; else called directly)
        // Message of whichever reader refuses the file, compared whole, so double blanks and a
        // present or absent line end count too.
        std::string said;
    } cases[] = {
            {"not a mask", "ZudizozideGhostMask W1 H1 N1 T1 S0 E0 P1 C1,1" + pad, -2, -2,
             "get_mask_info - " + path + " isn't a Zudizozide Ghosting Mask file"},
            {"header cut short", "ZudizozideGhostingMask W1 H1 N1" + pad, -2, -2,
             "get_mask_info - " + path + " isn't a Zudizozide Ghosting Mask file"},
            {"number past int", "ZudizozideGhostingMask W99999999999 H1 N1 T1 S0 E0 P1 C1,1" + pad, -2, -2,
             "get_mask_info - " + path + " isn't a Zudizozide Ghosting Mask file"},
            {"more selections than bytes", "ZudizozideGhostingMask W1 H1 N100000 T1 S0 E0 P1 C1,1" + pad, -2, -2,
             "get_mask_info - " + path + " holds counts that do not fit its size\n"},
            {"more points than bytes", "ZudizozideGhostingMask W1 H1 N1 T2000000000 S0 E0 P1 C1,1" + pad, -2, -2,
             "get_mask_info - " + path + " holds counts that do not fit its size\n"},
            {"negative count", "ZudizozideGhostingMask W1 H1 N-1 T1 S0 E0 P1 C1,1" + pad, -2, -2,
             "get_mask_info - " + path + " holds counts that do not fit its size\n"},
            {"selection head missing", "ZudizozideGhostingMask W1 H1 N2 T2 S0 E0 P1 C1,1 X1 E0 P1 C1,1" + pad, 2, -2,
             "get_mask_data - could not find path header info for path: 1"},
            {"negative point count", "ZudizozideGhostingMask W1 H1 N1 T2 S0 E0 P-1 C" + pad, 2, -2,
             "get_mask_data - could not find path header info for path: 0"},
            {"points beyond the total", "ZudizozideGhostingMask W1 H1 N2 T2 S0 E0 P1 C1,1 S1 E0 P2 C1,1 2,2" + pad, 2,
             -3, "get_mask_data path 1 - nbPoints is 2  but total is 2 (read already 1)"},
            {"point does not scan", "ZudizozideGhostingMask W1 H1 N1 T2 S0 E0 P2 C1,1 2;2" + pad, 2, -1,
             "get_mask_data - could not find coords at path 0  for point 1\n"},
            {"text ends early", "ZudizozideGhostingMask W1 H1 N1 T3 S0 E0 P3 C1,1 2,2" + pad, 3, -1,
             "get_mask_data - could not find coords at path 0  for point 2\n"},
            {"NUL in the text", std::string("ZudizozideGhostingMask W1 H1 N1 T1 S0 E0 P1 C\0", 47) + "1,1" + pad, 1, -1,
             "get_mask_data - could not find coords at path 0  for point 0\n"},
    };
    // Oversized counts have to fail in the header reader, because readBack allocates from them: a
    // total of 2000000000 would ask for 4000000000 ints.
    for (const Case &c : cases) {
        ASSERT_TRUE(vztest::writeFileText(path, c.text));
        // A new Mask for each case, otherwise values from an earlier file could hide or fake a
        // stored result.
        Mask m;
        std::string infoSaid, dataSaid;
        const int r = readBack(path, m, infoSaid, dataSaid);
        EXPECT_EQ(m.total, c.info) << c.name;
        if (c.info < 0) {
            EXPECT_EQ(r, c.info) << c.name;
            EXPECT_EQ(infoSaid, c.said) << c.name;
            EXPECT_EQ(m.w, -1) << c.name << ": nothing stored";
            // The data reader on its own refuses the file too, storing nothing.
            std::vector<int> e(4, -7), p(4, -7), xy(8, -7);
            testing::internal::CaptureStderr();
            // No header was read first, so the arrays have a fixed size. The case with 100000
            // selections would run far past them if the reader stored anything before checking the
            // counts.
            EXPECT_EQ(get_mask_data(path.c_str(), e.data(), p.data(), xy.data()), c.data) << c.name;
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(e, std::vector<int>(4, -7)) << c.name;
            EXPECT_EQ(xy, std::vector<int>(8, -7)) << c.name;
        } else {
            // For the case with points beyond the total, one point is already read when the second
            // selection asks for 2 more; 1 + 2 exceeds the total of 2, which gives -3.
            EXPECT_EQ(r, c.data) << c.name;
            EXPECT_EQ(dataSaid, c.said) << c.name;
            // Several of these files hold valid points ahead of the bad one. Finding -7 everywhere
            // shows that the reader stores nothing until the whole text has been accepted.
            for (int v : m.exposure) EXPECT_EQ(v, -7) << c.name << ": nothing stored";
            for (int v : m.points) EXPECT_EQ(v, -7) << c.name;
            for (int v : m.coords) EXPECT_EQ(v, -7) << c.name;
        }
    }
}

TEST(GhostingMaskText, FileSizesAndFailures) {
    ScratchDir dir;
    const std::string path = dir.file("big.txt");
    // More than 1000000 bytes: refused by both readers.
    std::string big = "ZudizozideGhostingMask W1 H1 N1 T1 S0 E0 P1 C1,1 ";
    // Only trailing blanks are added, so the text stays a valid mask and its size alone decides.
    // Cutting one blank below brings it to the limit.
    big.resize(1000001, ' ');
    ASSERT_TRUE(vztest::writeFileText(path, big));
    int w, h, n;
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_mask_info(path.c_str(), &w, &h, &n), -2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "get_mask_info - " + path + " size 1000001 more than 1000 Kb\n");
    int e[1], p[1], c[2];
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_mask_data(path.c_str(), e, p, c), -2);
    testing::internal::GetCapturedStderr();
    // Exactly 1000000 bytes is accepted.
    big.resize(1000000);
    ASSERT_TRUE(vztest::writeFileText(path, big));
    EXPECT_EQ(get_mask_info(path.c_str(), &w, &h, &n), 1);

    // An empty file: too short for the header reader, no header for the
    // data reader.
    ASSERT_TRUE(vztest::writeFileText(path, ""));
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_mask_info(path.c_str(), &w, &h, &n), -2);
    EXPECT_EQ(get_mask_data(path.c_str(), e, p, c), -2);
    // One capture spans both calls, so the two messages arrive joined in call order.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "get_mask_info - " + path + " is too short to be a valid Zudizozide Ghosting Mask file (59 vs 0)\n" +
                      "get_mask_data - " + path + " isn't a Zudizozide Ghosting Mask file");

    // Files that cannot be opened or written.
    const std::string missing = dir.file("none/mask.txt");
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_mask_info(missing.c_str(), &w, &h, &n), -1);
    EXPECT_EQ(get_mask_data(missing.c_str(), e, p, c), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "get_mask_info - could not open input file\nget_mask_data - could not open input file\n");
    const int ex[1] = {0}, pts[1] = {1}, xy[2] = {1, 1};
    EXPECT_EQ(write_ghost_mask(missing.c_str(), 1, 1, 1, ex, pts, xy), -1);
    // On Linux this device can be opened but every write to it fails for lack of space, which
    // tests the write error and not the open error. The check skips systems that have no such
    // device.
    if (vztest::fileExists("/dev/full")) {
        EXPECT_EQ(write_ghost_mask("/dev/full", 1, 1, 1, ex, pts, xy), -1);
    }
    // Null coordinates were accepted above with no selections; here one point is announced, so
    // they are an error.
    EXPECT_EQ(write_ghost_mask(path.c_str(), 1, 1, 1, ex, pts, nullptr), -1);
    // A total that does not fit an int.
    const int many[2] = {2000000000, 2000000000}, ex2[2] = {0, 0};
    // The sum is 4000000000, above the int limit of 2147483647. xy holds a single point, so the
    // total must be refused before coordinates are read.
    EXPECT_EQ(write_ghost_mask(path.c_str(), 1, 1, 2, ex2, many, xy), -1);
}
