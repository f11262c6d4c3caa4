#include <gtest/gtest.h>

#include <string>

#include "run_program.h"
#include "test_support.h"

// Both programs start from the build tree and answer a call without
// arguments with their usage text and status.
TEST(Programs, BothExecutablesRun) {
    const std::string main = vztest::binDir() + "/VizivivazeZE";
    vztest::ProgramResult r = vztest::runProgram(main, {});
    EXPECT_EQ(0, r.exitStatus);
    EXPECT_EQ(0u, r.out.rfind("VizivivazeZE Command Line Inteface, version 8.0.2 (Build 2)\n\nUsage: ", 0)) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("-x <preset>")) << r.out;

    r = vztest::runProgram(main, {"-V"});
    EXPECT_EQ(0, r.exitStatus);
    EXPECT_EQ("VizivivazeZE version 8.0.2 (Build 2)\n", r.err);

    // Without options the batch runner asks for them and ends with status 1.
    r = vztest::runProgram(vztest::binDir() + "/ZudizozideBatch", {});
    EXPECT_EQ(1, r.exitStatus);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_FALSE(r.err.empty());
}
