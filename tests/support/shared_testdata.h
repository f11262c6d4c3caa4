// Where the real test files are, and the one message with which whatever
// needs them (tests and benchmarks) skips when they are absent. Needs only
// VZ_TESTDATA_DIR, so that the benchmarks can use it without the rest of the
// tests' support.
#pragma once
#include <sys/stat.h>

#include <string>

namespace vztest {
inline std::string sharedTestData() {
    return VZ_TESTDATA_DIR;
}
// The real files of ../shared/testdata are not part of a clone: what reads
// them skips, with a message naming the folder, when it is absent. When the
// folder is there it holds every file, so a file missing from it is a
// failure, not a skip.
inline bool haveSharedTestData() {
    struct stat st;
    return stat(VZ_TESTDATA_DIR, &st) == 0 && S_ISDIR(st.st_mode);
}
inline std::string sharedTestDataAbsent() {
    return "needs the real test files of " + sharedTestData() + ", which is absent";
}
}  // namespace vztest
