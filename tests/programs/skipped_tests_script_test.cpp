// The lines scripts/run-tests.sh ends with: after ctest's summary, how many
// tests were skipped, and why; and ctest's status as its own. They are read
// from what ctest itself writes, so the tests run ctest on small projects of
// their own whose tests skip in the ways ctest knows, beside tests that print
// what a skip prints but pass, fail or do not run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"
#include "scratch_dir.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

struct ScriptTest {
    const char *name;
    const char *output;  // what it prints, in printf's format
    int status;
    const char *property;  // a CMake test property, or none
};

// What a GoogleTest skip prints, with the message `why`.
std::string googleTestSkip(const std::string &why) {
    return "[ RUN      ] Suite.Case\\n/src/a_test.cpp:12: Skipped\\n" + why + "\\n[  SKIPPED ] Suite.Case (0 ms)\\n";
}

// The property that makes ctest call a GoogleTest skip skipped.
const std::string kGoogleTestSkips = "SKIP_REGULAR_EXPRESSION \"\\\\[  SKIPPED \\\\]\"";

bool writeProject(const vztest::ScratchDir &dir, const std::vector<ScriptTest> &tests) {
    std::string lists =
            "cmake_minimum_required(VERSION 3.16)\n"
            "project(skips NONE)\n"
            "enable_testing()\n";
    for (const ScriptTest &t : tests) {
        const std::string script = std::string(t.name) + ".sh";
        if (!vztest::writeFileText(dir.file(script),
                                   "printf '" + std::string(t.output) + "'\nexit " + std::to_string(t.status) + "\n"))
            return false;
        lists += "add_test(NAME " + std::string(t.name) + " COMMAND sh ${CMAKE_SOURCE_DIR}/" + script + ")\n";
        if (t.property[0]) lists += "set_tests_properties(" + std::string(t.name) + " PROPERTIES " + t.property + ")\n";
    }
    return vztest::writeFileText(dir.file("CMakeLists.txt"), lists);
}

// The folder of the ctest that goes with the cmake the project is built with.
std::string ctestDir() {
    return fs::path(VZ_CMAKE_COMMAND).parent_path().string();
}

// Writes the project into `dir` and configures its build folder, dir/build.
vztest::ProgramResult configureProject(const vztest::ScratchDir &dir, const std::vector<ScriptTest> &tests) {
    if (!writeProject(dir, tests)) {
        vztest::ProgramResult failed;
        failed.err = "cannot write the project into " + dir.path();
        return failed;
    }
    return vztest::runProgram(VZ_CMAKE_COMMAND, {"-S", dir.path(), "-B", dir.file("build")});
}

TEST(SkippedTestsScript, CountsTheSkippedTestsOfEachReason) {
    const std::string &regex = kGoogleTestSkips;
    const std::string absent = googleTestSkip("needs the files of /data, which is absent");
    const std::string traced =
            "[ RUN      ] Suite.Case\\n/src/a_test.cpp:12: Skipped\\n"
            "needs the files of /data, which is absent\\nGoogle Test trace:\\n"
            "/src/a_test.cpp:9: second case\\n[  SKIPPED ] Suite.Case (0 ms)\\n";
    const std::string tool = googleTestSkip("no exiftool");
    const std::string notSkipped = googleTestSkip("printed by a test that was not skipped");
    // Neighbouring skips give different reasons, and the tests that were not
    // skipped one no skip gives, so that a reason taken from the wrong test
    // changes the counts.
    const std::vector<ScriptTest> tests = {
            {"absent1", absent.c_str(), 0, regex.c_str()},
            {"tool", tool.c_str(), 0, regex.c_str()},
            {"absent2", absent.c_str(), 0, regex.c_str()},
            // Skipped by its status: the log calls it passed, and it printed
            // no message.
            {"byStatus", "nothing to say\\n", 77, "SKIP_RETURN_CODE 77"},
            // The message ends where a SCOPED_TRACE's trace begins.
            {"traced", traced.c_str(), 0, regex.c_str()},
            // A skip's lines in a test that passes, one that fails and one
            // that is disabled: none of them was skipped.
            {"passes", notSkipped.c_str(), 0, ""},
            {"absent3", absent.c_str(), 0, regex.c_str()},
            {"fails", notSkipped.c_str(), 1, ""},
            {"disabled", notSkipped.c_str(), 0, "DISABLED TRUE"},
    };
    vztest::ScratchDir dir;
    const vztest::ProgramResult configured = configureProject(dir, tests);
    ASSERT_EQ(0, configured.exitStatus) << configured.out << configured.err;
    const std::string ctest = ctestDir() + "/ctest";
    const std::string build = dir.file("build");
    const std::string script = vztest::sourceDir() + "/scripts/skipped-tests.sh";
    const std::string console = build + "/console.log", log = build + "/Testing/Temporary/LastTest.log";

    struct Case {
        const char *what;
        std::vector<std::string> ctestArgs;
        bool withLog;
        int ctestStatus;
        std::string summary;
    } cases[] = {
            {"every test",
             {},
             true,
             8,
             "4 tests skipped: needs the files of /data, which is absent\n"
             "1 test skipped: no exiftool\n"
             "1 test skipped: no reason given in its output\n"},
            // Without the log the skips are still counted, without reasons.
            {"no log", {}, false, 8, "6 tests skipped: no reason given in its output\n"},
            // No skip, no line.
            {"no test skipped", {"-R", "passes"}, true, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"--output-log", console};
        args.insert(args.end(), c.ctestArgs.begin(), c.ctestArgs.end());
        const vztest::ProgramResult ran = vztest::runProgram(ctest, args, build);
        ASSERT_EQ(c.ctestStatus, ran.exitStatus) << ran.out << ran.err;
        const vztest::ProgramResult r =
                vztest::runProgram("/bin/bash", {script, console, c.withLog ? log : build + "/none.log"});
        EXPECT_EQ(0, r.exitStatus) << r.err;
        EXPECT_EQ(c.summary, r.out);
        EXPECT_EQ("", r.err);
    }
}

// What run-tests.sh does once everything is built: ctest's status is the
// script's, so that a failing test fails CI, and the skip lines, from the logs
// of this very run, come last, below ctest's summary.
TEST(RunCtestScript, EndsWithCtestsStatusAndTheSkipsBelowItsSummary) {
    const std::string tool = googleTestSkip("no exiftool");
    const std::string skipLine = "1 test skipped: no exiftool\n";
    struct Case {
        const char *what;
        std::vector<ScriptTest> tests;
        int status;
        const char *summary;
        const char *failureOutput;  // what the failing test printed, shown by ctest; or none
    } cases[] = {
            {"a test fails",
             {{"fails", "wrong answer\\n", 1, ""}, {"tool", tool.c_str(), 0, kGoogleTestSkips.c_str()}},
             8,
             "50% tests passed, 1 tests failed out of 2\n",
             "wrong answer\n"},
            {"every test passes",
             {{"passes", "right answer\\n", 0, ""}, {"tool", tool.c_str(), 0, kGoogleTestSkips.c_str()}},
             0,
             "100% tests passed, 0 tests failed out of 2\n",
             ""},
    };
    const std::string script = vztest::sourceDir() + "/scripts/run-ctest.sh";
    const char *path = std::getenv("PATH");
    // The script runs the ctest it finds on PATH.
    const std::string searched = "PATH=" + ctestDir() + ":" + (path ? path : "/usr/bin:/bin");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vztest::ScratchDir dir;
        const vztest::ProgramResult configured = configureProject(dir, c.tests);
        ASSERT_EQ(0, configured.exitStatus) << configured.out << configured.err;
        const vztest::ProgramResult r =
                vztest::runProgram("/usr/bin/env", {searched, "/bin/bash", script, dir.file("build")});
        EXPECT_EQ(c.status, r.exitStatus) << r.out << r.err;
        const size_t summary = r.out.find(c.summary);
        ASSERT_NE(std::string::npos, summary) << r.out;
        const size_t skips = r.out.find(skipLine);
        ASSERT_NE(std::string::npos, skips) << r.out;
        EXPECT_GT(skips, summary) << r.out;
        EXPECT_EQ(r.out.size(), skips + skipLine.size()) << "the skip line is not the last:\n" << r.out;
        if (c.failureOutput[0]) {
            EXPECT_NE(std::string::npos, r.out.find(c.failureOutput)) << r.out;
        }
    }
}

}  // namespace
