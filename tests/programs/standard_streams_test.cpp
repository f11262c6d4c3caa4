// Both programs started with one of the standard descriptors closed, as a
// script's "2>&-" or ">&-" leaves them: the run must not take that number
// for a descriptor of its own. With more console output than a pipe holds,
// the run ends as with all three open: status 0, the same result bytes
// and, on each stream still there, the same lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bracket_fixture.h"
#include "result_checks.h"
#include "run_program.h"
#include "scratch_dir.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Every file of the folder with its bytes.
std::map<std::string, std::vector<unsigned char>> filesIn(const std::string &folder) {
    std::map<std::string, std::vector<unsigned char>> files;
    for (const auto &e : fs::directory_iterator(folder))
        files[e.path().filename().string()] = vztest::readFileBytes(e.path().string());
    return files;
}

TEST(StandardStreams, AClosedDescriptorChangesNothingButTheStreamItHeld) {
    vztest::ScratchDir dir;
    const std::string sources = dir.file("bracket");
    fs::create_directories(sources);
    const std::vector<std::string> shots = vztest::writeBracket(sources, "s", vztest::threeShots(), 48, 32);
    ASSERT_EQ(3u, shots.size());
    // Each method's diagnostic lines: more than a pipe's 64 KB in all, on
    // standard output, with the error stream's lines beside them.
    std::vector<std::string> methods = {"-dbg", "-mp", "2"};
    for (int k = 0; k < 160; ++k) methods.insert(methods.end(), {"-x", "Natural"});

    struct Case {
        const char *name;
        bool batch;
    };
    for (const Case &c : {Case{"program", false}, Case{"batch runner", true}}) {
        SCOPED_TRACE(c.name);
        auto runWith = [&](int closedFd) {
            // One folder for every run: the lines name the results.
            const std::string out = dir.file("out");
            fs::remove_all(out);
            fs::create_directories(out);
            std::vector<std::string> args;
            std::string program = vztest::mainProgram();
            if (c.batch) {
                args = {"-s", sources + "/", "-n", "3", "-m", "*.jpg", program};
                program = vztest::binDir() + "/ZudizozideBatch";
            }
            args.insert(args.end(), {"-d", out + "/"});
            args.insert(args.end(), methods.begin(), methods.end());
            if (!c.batch) args.insert(args.end(), shots.begin(), shots.end());
            const vztest::ProgramResult r = vztest::runProgram(program, args, dir.path(), std::string(), 90, closedFd);
            return std::make_pair(r, filesIn(out));
        };
        const auto open = runWith(-1);
        ASSERT_EQ(0, open.first.exitStatus) << open.first.err;
        ASSERT_GT(open.first.out.size(), 65536u);
        ASSERT_EQ(160u, open.second.size());
        for (int closedFd : {0, 1, 2}) {
            SCOPED_TRACE("descriptor " + std::to_string(closedFd) + " closed");
            const auto closed = runWith(closedFd);
            EXPECT_FALSE(closed.first.timedOut);
            EXPECT_EQ(0, closed.first.exitStatus) << closed.first.err;
            EXPECT_TRUE(closed.second == open.second) << closed.second.size() << " files";
            if (closedFd != 1) {
                EXPECT_EQ(open.first.out, closed.first.out);
            }
            if (closedFd != 2) {
                EXPECT_EQ(open.first.err, closed.first.err);
            }
        }
    }
}

}  // namespace
