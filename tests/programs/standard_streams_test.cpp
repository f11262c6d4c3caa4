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

// In quiet mode standard output carries the codes, and between them some
// failure lines; the others come on standard error. A program that runs
// VizivivazeZE relies on which stream each comes on: each line here is on
// its stream and not on the other.
TEST(StandardStreams, QuietFailureLinesComeOnTheirOwnStream) {
    vztest::ScratchDir dir;
    ASSERT_EQ(3u, vztest::writeBracket(dir.path(), "s", vztest::threeShots(), 64, 48).size());
    ASSERT_EQ(1u, vztest::writeBracket(dir.path(), "small", {{"1/100", 1.0f}}, 32, 24).size());
    ASSERT_TRUE(vztest::writeSceneTiff(dir.file("zip1.tif"), 64, 48, 3, 8, 1.0f, 8));
    ASSERT_TRUE(vztest::writeSceneTiff(dir.file("zip2.tif"), 64, 48, 3, 8, 4.0f, 8));
    ASSERT_TRUE(vztest::writeFileText(dir.file("short.wm"), "abc"));
    const std::vector<std::string> bracket = {"s1.jpg", "s2.jpg", "s3.jpg"};
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> sources;
        bool onOutput;
        std::string line;  // its beginning
    };
    const std::vector<Case> cases = {
            {{"-x", "Natural", "-ofdf", "missing/list.txt"}, bracket, true, "Error saving the list of saved files "},
            {{"-x", "Natural", "-s", "dng"}, bracket, true, "VizivivazeZE doesn't support saving as DNG on a Linux OS."},
            {{"-x", "Natural"}, {"s1.jpg", "s2.jpg", "small1.jpg"}, true, "Source images do not have the same pixel sizes"},
            {{"-x", "Natural", "-e", "12"}, bracket, true, "EV value after -e option must be between 0.0 and 10.0"},
            {{"-x", "Natural"}, {"zip1.tif", "zip2.tif"}, true, "Zip compressed TIFF files are not supported."},
            {{"-x", "Natural", "-watermarkFile", "short.wm"}, bracket, true, "Error applying custom watermark file "},
            {{"-3", "-h", "dng16"}, bracket, false, "VizivivazeZE doesn't support saving as DNG on a Linux OS."},
            {{"-mh", "-3"}, bracket, false, "-m option currently only available with TIFF images."},
            {{"-x", "Natural"}, {"s1.jpg", "s2.jpg", "missing.jpg"}, false, "Could not open missing.jpg"},
            {{"-x", "Natural", "-d", "missing/"}, bracket, false, "Cannot save the results in missing/: "},
            {{"-x", "Natural", "-sa", "nan"}, bracket, false, "Invalid number \"nan\" after option -sa."},
            {{"-t1", "-md", "-sd", "missing/"}, bracket, false, "Could not create a temporary file in missing/: "},
    };
    auto hasLine = [](const std::string &text, const std::string &start) {
        return text.rfind(start, 0) == 0 || text.find("\n" + start) != std::string::npos;
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"-z", "-o", "r"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), c.sources.begin(), c.sources.end());
        std::string shown;
        for (const std::string &a : args) shown += a + " ";
        SCOPED_TRACE(shown);
        const vztest::ProgramResult r = vztest::runProgram(vztest::mainProgram(), args, dir.path());
        EXPECT_TRUE(hasLine(c.onOutput ? r.out : r.err, c.line)) << "out:\n" << r.out << "err:\n" << r.err;
        EXPECT_FALSE(hasLine(c.onOutput ? r.err : r.out, c.line)) << "out:\n" << r.out << "err:\n" << r.err;
        for (const auto &e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().rfind("r", 0) == 0) fs::remove(e.path());
    }
}

}  // namespace
