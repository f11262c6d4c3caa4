// Helpers shared by the tests: paths of the build tree and of the test data.
#pragma once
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
inline std::string testDataDir() {
    return VZ_TEST_DATA_DIR;
}
}  // namespace vztest
