// File value readers and error exits of the raw module.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "raw/raw_readers.h"

using namespace vzraw;

namespace {

// Makes a block of bytes the module's open file for one test.
class OnBytes {
  public:
    explicit OnBytes(std::vector<uint8_t> bytes, uint16_t order = 0x4949) {
        reset_state();
        stream_ = RawStream::owning(std::move(bytes));
        state.ifp = stream_.get();
        state.order = order;
    }
    ~OnBytes() { state.ifp = nullptr; }

  private:
    std::unique_ptr<RawStream> stream_;
};

} // namespace

TEST(RawReaders, TwoAndFourByteValuesFollowTheByteOrder) {
    const uint8_t b[4] = {0x01, 0x02, 0x03, 0x04};
    struct Case {
        uint16_t order;
        uint16_t v2;
        uint32_t v4;
    } cases[] = {{0x4949, 0x0201, 0x04030201u}, {0x4D4D, 0x0102, 0x01020304u}, {0, 0x0102, 0x01020304u}};
    for (const Case &c : cases) {
        state.order = c.order;
        EXPECT_EQ(sget2(b), c.v2) << std::hex << c.order;
        EXPECT_EQ(sget4(b), c.v4) << std::hex << c.order;
    }
}

TEST(RawReaders, ReadsPastTheEndGiveAllOnes) {
    for (uint16_t order : {uint16_t(0x4949), uint16_t(0x4D4D)}) {
        {
            OnBytes f({}, order);
            EXPECT_EQ(get2(), 0xFFFF);
            EXPECT_EQ(get4(), 0xFFFFFFFFu);
        }
        {
            OnBytes f({0x12}, order);
            EXPECT_EQ(get2(), order == 0x4949 ? 0xFF12 : 0x12FF);
        }
        {
            OnBytes f({0x12, 0x34, 0x56}, order);
            EXPECT_EQ(get4(), order == 0x4949 ? 0xFF563412u : 0x123456FFu);
        }
    }
}

TEST(RawReaders, GetrealByType) {
    struct Case {
        int type;
        std::vector<uint8_t> bytes; // little-endian file
        double want;
    } cases[] = {
        {3, {0xFE, 0xFF}, 65534},
        {8, {0xFE, 0xFF}, -2},
        {4, {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295.0},
        {9, {0xFF, 0xFF, 0xFF, 0xFF}, -1},
        {5, {3, 0, 0, 0, 4, 0, 0, 0}, 0.75},
        {10, {0xFD, 0xFF, 0xFF, 0xFF, 4, 0, 0, 0}, -0.75},
        {11, {0, 0, 0xC0, 0x3F}, 1.5},
        {1, {0xC8, 0x01}, 200},
        {2, {0xC8, 0x01}, 200},
        {6, {0xC8, 0x01}, 200},
        {7, {0xC8, 0x01}, 200},
        {0, {0x07}, 7},
        {13, {0x09}, 9},
    };
    for (const Case &c : cases) {
        OnBytes f(c.bytes);
        EXPECT_DOUBLE_EQ(getreal(c.type), c.want) << "type " << c.type;
    }
    {
        OnBytes f({});
        EXPECT_EQ(getreal(7), -1) << "one byte at the end";
    }
}

TEST(RawReaders, RationalsWithZeroDenominatorsFollowIeee) {
    {
        OnBytes f({1, 0, 0, 0, 0, 0, 0, 0});
        const double v = getreal(5);
        EXPECT_TRUE(std::isinf(v) && v > 0);
    }
    {
        OnBytes f({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
        const double v = getreal(10);
        EXPECT_TRUE(std::isinf(v) && v < 0);
    }
    {
        OnBytes f({0, 0, 0, 0, 0, 0, 0, 0});
        EXPECT_TRUE(std::isnan(getreal(5)));
    }
}

TEST(RawReaders, DoublesInBothByteOrders) {
    const double one = 1.0;
    uint8_t le[8];
    std::memcpy(le, &one, 8);
    std::vector<uint8_t> little(le, le + 8), big(little.rbegin(), little.rend());
    {
        OnBytes f(big, 0x4D4D);
        EXPECT_EQ(getreal(12), 1.0);
    }
    {
        OnBytes f(little, 0x4949);
        EXPECT_EQ(getreal(12), 1.0);
    }
}

TEST(RawReaders, IntToFloatKeepsTheBits) {
    EXPECT_EQ(int_to_float(0x3F800000), 1.0f);
    EXPECT_EQ(int_to_float(static_cast<int>(0xC0000000u)), -2.0f);
}

TEST(RawReaders, ReadShortsSwapsForBigEndianAndReportsShortReadsOnce) {
    {
        OnBytes f({0x01, 0x02, 0x03, 0x04}, 0x4D4D);
        uint16_t v[2];
        read_shorts(v, 2);
        EXPECT_EQ(v[0], 0x0102);
        EXPECT_EQ(v[1], 0x0304);
    }
    {
        OnBytes f({0x01, 0x02, 0x03}, 0x4949);
        uint16_t v[4] = {0, 0, 0, 0};
        testing::internal::CaptureStderr();
        read_shorts(v, 4);
        read_shorts(v, 4);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unexpected end of file\n");
        EXPECT_EQ(v[0], 0x0201);
        EXPECT_EQ(state.data_error, 1);
    }
}

TEST(RawReaders, DerrorPrintsOnlyTheFirstErrorOfAFile) {
    OnBytes f({1, 2, 3, 4});
    testing::internal::CaptureStderr();
    derror(); // not at the end: corrupt data
    fseek_raw(0, SEEK_END);
    get2(); // now at the end
    derror();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Corrupt data\n");
}

TEST(RawReaders, MerrorThrowsOnlyForNull) {
    int x = 0;
    EXPECT_NO_THROW(merror(&x, "here()"));
    try {
        merror(nullptr, "ljpeg_start()");
        FAIL() << "no exception";
    } catch (const RawFailure &e) {
        EXPECT_EQ(e.kind(), RawFailure::kMemory);
        EXPECT_STREQ(e.what(), "ljpeg_start()");
    }
}

TEST(RawStreamTest, SeeksReadsLinesAndNumbers) {
    std::vector<uint8_t> text = {'a', 'b', '\n', ' ', '4', '2', ' ', '-', '1', '.', '5', 'x'};
    OnBytes f(text);
    RawStream &s = *state.ifp;
    EXPECT_EQ(s.seek(-1, SEEK_SET), -1);
    EXPECT_EQ(s.tell(), 0);
    char line[8];
    ASSERT_NE(s.gets(line, sizeof line), nullptr);
    EXPECT_STREQ(line, "ab\n");
    int i = 0;
    float v = 0;
    EXPECT_TRUE(s.scan_int(&i));
    EXPECT_EQ(i, 42);
    EXPECT_TRUE(s.scan_float(&v));
    EXPECT_FLOAT_EQ(v, -1.5f);
    EXPECT_FALSE(s.scan_int(&i));
    EXPECT_EQ(s.getc(), 'x');
    EXPECT_EQ(s.getc(), -1);
    EXPECT_TRUE(s.at_end());
    EXPECT_EQ(s.seek(100, SEEK_SET), 0) << "past the end is allowed";
    uint8_t b;
    EXPECT_EQ(s.read(&b, 1), 0u);
    EXPECT_EQ(s.remaining(), 0);
}

TEST(RawStreamTest, FileAndMissingFile) {
    EXPECT_EQ(RawStream::open_file("/nonexistent/file.cr2"), nullptr);
    EXPECT_EQ(RawStream::open_file("/tmp"), nullptr) << "a folder is not a file";
}

TEST(RawReaders, DepthGuardStopsAtTheSharedLimit) {
    reset_state();
    std::vector<std::unique_ptr<DepthGuard>> guards;
    for (int i = 0; i < kMaxParseDepth; i++) {
        guards.emplace_back(new DepthGuard());
        EXPECT_TRUE(guards.back()->ok());
    }
    DepthGuard over;
    EXPECT_FALSE(over.ok());
    guards.clear();
    EXPECT_EQ(state.parse_depth, 0);
}
