#include <gtest/gtest.h>
#include <sys/wait.h>
#include <cstdlib>
#include <string>
#include "test_support.h"

TEST(Programs, BothExecutablesRun) {
    EXPECT_EQ(0, std::system((vztest::binDir() + "/VizivivazeZE >/dev/null").c_str()));
    // Without options the batch runner asks for them and ends with status 1.
    int st = std::system((vztest::binDir() + "/ZudizozideBatch >/dev/null 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(1, WEXITSTATUS(st));
}
