// Both programs started with one of the standard descriptors closed, as a
// script's "2>&-", ">&-" or "<&-" leaves them: the run must not take that
// number for a descriptor of its own. With more console output than a pipe
// holds, the run ends as with all three open: status 0, the same result
// bytes and, on each stream still there, the same lines.
//
// Standard input closed:
// - The batch runner hands its descriptors to every run. Its command here
//   reads its standard input to the end before it becomes the program, as
//   a script's "read" or a "cat" would: it must find an open one (at its
//   end), not a closed descriptor, or the set fails.
// - The program reads nothing from standard input, nor do the helpers it
//   starts (the metadata tool reads its requests from a pipe of its own),
//   so a closed one changes nothing that a run shows: without the
//   program's reopening its console pipe takes number 0 and works as well
//   there. That case cannot tell whether the reopening is done; it guards
//   the run itself, whose results and lines must stay as with the stream
//   open when a change reads it or starts a helper that does.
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
                // The command reads its standard input, then becomes the program.
                const std::string readFirst = "cat >/dev/null && exec \"$0\" \"$@\"";
                args = {"-s", sources + "/", "-n", "3", "-m", "*.jpg", "/bin/sh", "-c", readFirst, program};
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
