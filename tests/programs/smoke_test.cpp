#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include "test_support.h"

TEST(Programs, BothExecutablesRun) {
    EXPECT_EQ(0, std::system((vztest::binDir() + "/VizivivazeZE >/dev/null").c_str()));
    EXPECT_EQ(0, std::system((vztest::binDir() + "/ZudizozideBatch >/dev/null").c_str()));
}
