// Buffer dumps, folder wrappers, BMP sizes and the small value helpers.
#include <gtest/gtest.h>

#include <unistd.h>
#include <climits>
#include <string>
#include <vector>

#include "imageio/imageio.h"
#include "imageio/imageio_library.h"
#include "scratch_dir.h"

using vztest::readFileBytes;
using vztest::ScratchDir;
using vztest::writeFileBytes;

namespace {
using Bytes = std::vector<unsigned char>;
}

TEST(BufferDump, SaveAndLoad) {
    ScratchDir dir;
    const std::string path = dir.file("ad101");
    Bytes data(100000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 13);
    EXPECT_EQ(100000, save_buffer(path.c_str(), data.data(), data.size()));
    EXPECT_EQ(data, readFileBytes(path));

    Bytes back(data.size(), 0);
    size_t count = 0;
    EXPECT_EQ(1, load_buffer(path.c_str(), back.data(), back.size(), &count));
    EXPECT_EQ(data.size(), count);
    EXPECT_EQ(data, back);

    // A longer file gives its first bytes; a shorter one fails, count left.
    Bytes head(10, 0);
    EXPECT_EQ(1, load_buffer(path.c_str(), head.data(), head.size(), &count));
    EXPECT_EQ(10u, count);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 10), head);
    Bytes more(data.size() + 1, 0);
    count = 77;
    EXPECT_EQ(-1, load_buffer(path.c_str(), more.data(), more.size(), &count));
    EXPECT_EQ(77u, count);
    EXPECT_EQ(-1, load_buffer(dir.file("none").c_str(), head.data(), head.size(), &count));
    EXPECT_EQ(77u, count);

    // Zero bytes make an empty file, which also truncates an older one.
    EXPECT_EQ(0, save_buffer(path.c_str(), data.data(), 0));
    EXPECT_TRUE(readFileBytes(path).empty());
    EXPECT_EQ(-1, save_buffer(dir.file("no/such/file").c_str(), data.data(), 4));
}

TEST(FileWrappers, FoldersAndDeletion) {
    ScratchDir dir;
    char before[4096];
    ASSERT_NE(nullptr, getcwd(before, sizeof before));
    EXPECT_EQ(-1, bm_checkfolder(dir.file("made").c_str()));
    EXPECT_EQ(0, bm_makefolder(dir.path().c_str(), "made"));
    char now[4096];
    ASSERT_NE(nullptr, getcwd(now, sizeof now));
    ASSERT_EQ(0, chdir(before));
    EXPECT_EQ(dir.path(), std::string(now));  // the change of folder stays
    EXPECT_EQ(0, bm_checkfolder(dir.file("made").c_str()));
    EXPECT_EQ(-1, bm_makefolder(dir.path().c_str(), "made"));  // exists already
    ASSERT_EQ(0, chdir(before));
    EXPECT_EQ(-1, bm_makefolder(dir.file("missing").c_str(), "x"));
    EXPECT_EQ(0, chdir(before));

    const std::string f = dir.file("f");
    ASSERT_TRUE(writeFileBytes(f, {1}));
    EXPECT_EQ(0, bm_deletef(f.c_str()));
    EXPECT_EQ(-1, bm_checkfolder(f.c_str()));
    EXPECT_EQ(-1, bm_deletef(f.c_str()));
}

TEST(BmpSize, HeaderFields) {
    ScratchDir dir;
    const std::string path = dir.file("x.bmp");
    auto bmp = [](int bits, int w, int h) {
        Bytes b(54, 0);
        b[0] = 'B';
        b[1] = 'M';
        for (int k = 0; k < 4; ++k) {
            b[18 + k] = static_cast<unsigned char>(static_cast<unsigned>(w) >> (8 * k));
            b[22 + k] = static_cast<unsigned char>(static_cast<unsigned>(h) >> (8 * k));
        }
        b[26] = 1;
        b[28] = static_cast<unsigned char>(bits);
        return b;
    };
    struct Case {
        Bytes file;
        int result, w, h, spp;
    };
    Bytes notBmp = bmp(24, 3, 4);
    Bytes shortBmp = bmp(24, 2, 2);
    shortBmp.resize(29);
    notBmp[1] = 'A';
    const Case cases[] = {
            {bmp(24, 640, 480), 8, 640, 480, 3},
            {bmp(8, 70000, -5), 8, 70000, -5, 1},
            {bmp(32, 2, 2), -3, 0, 0, 0},
            {bmp(16, 2, 2), -3, 0, 0, 0},
            {notBmp, -2, 0, 0, 0},
            {shortBmp, -1, 0, 0, 0},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(writeFileBytes(path, c.file));
        int size[3] = {0, 0, 0};
        EXPECT_EQ(c.result, bmbmp_dim(path.c_str(), size));
        EXPECT_EQ(c.w, size[0]);
        EXPECT_EQ(c.h, size[1]);
        EXPECT_EQ(c.spp, size[2]);
    }
    int size[3];
    EXPECT_EQ(-1, bmbmp_dim(dir.file("none.bmp").c_str(), size));
}

TEST(ValueHelpers, Clipvar) {
    struct Case {
        int percent;
        double exponent;
        int expected;
    };
    const Case cases[] = {
            {50, 1.0, 500}, {100, 2.2, 1000}, {100, 0.3, 1000},
            {0, 2.0, 0},    {50, 2.0, 250},   {30, 0.5, 548},  // sqrt(0.3) = 0.5477..
            {1, 1.5, 1},                                       // 0.001 * 1000 = 1
            {-50, 0.5, 0},                                     // no real power
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, clipvar(c.percent, c.exponent)) << c.percent << " " << c.exponent;
        EXPECT_EQ(c.expected, fclipvar(static_cast<float>(c.percent), c.exponent));
    }
    // Exactly half a thousandth stays down, more goes up.
    EXPECT_EQ(2, fclipvar(0.25f, 1.0));  // 2.5
    EXPECT_EQ(3, fclipvar(0.26f, 1.0));  // 2.6
}

TEST(ValueHelpers, VerifPercentile) {
    std::vector<int> hist(3 * 256, 0);
    // Histogram 0: everything at 100: any target below the total is fine.
    hist[100] = 1000;
    EXPECT_EQ(500, verifPercentile(hist.data(), 0, 500));
    // Histogram 1: 1000 pixels at 5, 1000 at 200: a target of 900 ends at
    // bin 5 and is raised by 5 % steps until it passes 1000.
    hist[256 + 5] = 1000;
    hist[256 + 200] = 1000;
    const int raised = verifPercentile(hist.data(), 1, 900);
    EXPECT_GE(raised, 1000);
    EXPECT_LT(raised, 1100);
    // Target beyond the total: lowered until reached, here at bin 200.
    const int lowered = verifPercentile(hist.data(), 1, 5000);
    EXPECT_GE(lowered, 1000);
    EXPECT_LT(lowered, 2000);
    // Histogram 2 is empty, and small targets cannot grow by 5 %: both end.
    const int empty = verifPercentile(hist.data(), 2, 1000);
    EXPECT_LT(empty, 1000);
    hist[2 * 256 + 0] = 50;
    hist[2 * 256 + 240] = 50;
    EXPECT_EQ(10, verifPercentile(hist.data(), 2, 10));
}
