// Helpers shared by the tests: paths of the build tree and of the test data.
#pragma once
#include <sys/stat.h>

#include <string>

namespace vztest {
inline std::string binDir() {
    return VZ_BIN_DIR;
}
inline std::string sourceDir() {
    return VZ_SOURCE_DIR;
}
inline std::string sharedTestData() {
    return VZ_TESTDATA_DIR;
}
// The real files of ../shared/testdata are not part of a clone: tests that
// read them skip, with a message naming the folder, when it is absent.
inline bool haveSharedTestData() {
    struct stat st;
    return stat(VZ_TESTDATA_DIR, &st) == 0 && S_ISDIR(st.st_mode);
}
inline std::string testDataDir() {
    return VZ_TEST_DATA_DIR;
}
}  // namespace vztest

#define VZ_REQUIRE_SHARED_TESTDATA()                                                                          \
    if (!vztest::haveSharedTestData())                                                                       \
    GTEST_SKIP() << "needs the real test files of " << vztest::sharedTestData() << ", which is absent"
