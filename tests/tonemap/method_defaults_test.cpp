/*
 * Checks the functions that put the parameter records into a known state before a tone mapping
 * call. Each record is first filled with values that differ from the defaults, so a field the
 * initialiser skips shows up as a mismatch. The method defaults are compared over the whole
 * record, and null records are covered too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "tonemap/tonemap.h"

namespace {

// Fills a record with a non-zero pattern so that untouched entries show.
tmParam dirtyRecord() {
    tmParam s;
    for (int i = 0; i < TMPARAM_COUNT; ++i) s[i] = -123.0f + i;
    return s;
}

// Slots missing from the map must be zero, so the defaults call has to clear the record as well as
// set its own values.
void expectOnly(const tmParam &s, const std::map<int, float> &want, int code, int flag) {
    for (int i = 0; i < TMPARAM_COUNT; ++i) {
        auto it = want.find(i);
        float expected = it == want.end() ? 0.0f : it->second;
        EXPECT_FLOAT_EQ(expected, s[i]) << "method " << code << " flag " << flag << " index " << i;
    }
}

}  // namespace

TEST(TmParams, InitDimParamWritesDefaults) {
    dimParam d;
    std::memset(&d, 0x5a, sizeof d);
    init_dim_param(&d);
    // Comparing raw memory also pins the layout: the record must begin with these ten ints in this
    // order.
    const int want[10] = {0, 0, 3, 8, 8, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(want, &d, sizeof want));
    EXPECT_EQ(3, d.spp);
    EXPECT_EQ(8, d.bitsIn);
    EXPECT_EQ(8, d.bitsOut);
    EXPECT_EQ(0, d.inKind);
}

TEST(TmParams, InitOptimParamLeavesNoPath) {
    static const char path[] = "/tmp/x.hdr";
    optimParam o{7, 1, 9, path, path, path, path, path, path, path};
    init_optim_param(&o);
    EXPECT_EQ(0, o.threads);
    EXPECT_EQ(0, o.outOfCore);
    EXPECT_EQ(0, o.passMode);
    const char *paths[7] = {o.sourceFile, o.tempPath0, o.tempPath1, o.tempPath2, o.tempPath3, o.tempPath4, o.tempPath5};
    for (const char *p : paths) EXPECT_EQ(nullptr, p);
}

TEST(TmParams, MethodDefaultsTable) {
    struct Case {
        int code;
        int flag;
        std::map<int, float> want;
    };
    // For method 1 the flag changes slot 1 only: 0 and -1 give 70, while 1 and 5 give 40. Unknown
    // codes such as 99 still return 0 and leave a zeroed record.
    const Case cases[] = {
            {1, 0, {{1, 70}, {2, 46}, {3, 0.25f}, {5, 1}, {7, 2}, {8, 50}, {16, 1}}},
            {1, 1, {{1, 40}, {2, 46}, {3, 0.25f}, {5, 1}, {7, 2}, {8, 50}, {16, 1}}},
            {1, 5, {{1, 40}, {2, 46}, {3, 0.25f}, {5, 1}, {7, 2}, {8, 50}, {16, 1}}},
            {1, -1, {{1, 70}, {2, 46}, {3, 0.25f}, {5, 1}, {7, 2}, {8, 50}, {16, 1}}},
            {3, 0, {{0, 50}, {2, 20}, {3, 0.6f}, {4, 0.25f}}},
            // The flag matters only for method 1.
            {3, 1, {{0, 50}, {2, 20}, {3, 0.6f}, {4, 0.25f}}},
            {10, 0, {{8, 2}}},
            {11, 0, {{2, 70}}},
            {12, 0, {{8, 2}, {9, 1}}},
            {15, 1, {{8, 2}, {9, 1}}},
            // Methods without defaults of their own, and unknown codes.
            {0, 0, {}},
            {2, 0, {}},
            {4, 1, {}},
            {5, 0, {}},
            {9, 0, {}},
            {13, 0, {}},
            {14, 0, {}},
            {99, 0, {}},
            {-1, 0, {}},
    };
    for (const Case &c : cases) {
        tmParam s = dirtyRecord();
        EXPECT_EQ(0, tmparam_default(c.code, c.flag, &s)) << "method " << c.code;
        expectOnly(s, c.want, c.code, c.flag);
    }
}

TEST(TmParams, NullRecordIsRefused) {
    EXPECT_EQ(-1, tmparam_default(1, 0, nullptr));
    init_dim_param(nullptr);    // must not crash
    init_optim_param(nullptr);  // must not crash
}

TEST(TmParams, PackedDescriptorKeepsTheDefaultsAndPacksTheRows) {
    const dimParam d = packedDimParam(7, 5, 3, 16, 8);
    // Both row pitches count samples, not bytes: 7 pixels * 3 samples = 21, although a 16-bit
    // input row takes 42 bytes.
    const int want[10] = {7, 5, 3, 16, 8, 21, 21, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(want, &d, sizeof want));
}
