// Helpers shared by the tests: paths of the build tree and of the test data.
#pragma once
#include <sys/stat.h>

#include <string>

#include "shared_testdata.h"

namespace vztest {
inline std::string binDir() {
    return VZ_BIN_DIR;
}
inline std::string sourceDir() {
    return VZ_SOURCE_DIR;
}
inline std::string testDataDir() {
    return VZ_TEST_DATA_DIR;
}
}  // namespace vztest

// Skips the test, with the one message, when the real test files are absent.
#define VZ_REQUIRE_SHARED_TESTDATA() \
    if (!vztest::haveSharedTestData()) GTEST_SKIP() << vztest::sharedTestDataAbsent()
