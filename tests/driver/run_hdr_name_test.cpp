// Quiet mode's "5000" for the merged HDR file: said once the file has its
// final name, in every format and on every path that saves it, and not for
// the file that "-h remove" deletes at the end of the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bracket_fixture.h"
#include "result_checks.h"
#include "scratch_dir.h"

namespace {

using vztest::ProgramResult;

class RunHdrName : public vztest::RunInScratch {
protected:
    // Every name in the folder that is not one of the sources.
    std::vector<std::string> leftOver() const {
        std::vector<std::string> names;
        for (const std::string &name : vztest::namesIn(dir.path()))
            if (name.rfind("s", 0) != 0 && name.rfind("t", 0) != 0) names.push_back(name);
        return names;
    }
};

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// An HDR file written whole whose name is one byte too long for the folder
// cannot take it: the run ends with the failed save's line and status,
// nothing is left, and no "5000" was said for it.
TEST_F(RunHdrName, AnHdrFileThatCannotTakeItsNameIsNotAnnounced) {
    threeJpegs();
    ASSERT_EQ(3u, vztest::writeBracket(dir.path(), "t", vztest::threeShots(), 48, 32, true).size());
    const std::string name(252, 'a');
    const std::vector<std::string> jpegs = {"s1.jpg", "s2.jpg", "s3.jpg"};
    const std::vector<std::string> tiffs = {"t1.tif", "t2.tif", "t3.tif"};
    struct Case {
        const char *what;
        std::vector<std::string> args;
        const char *ext;
        bool strips;
    } cases[] = {
            {"Radiance", {"-3"}, ".hdr", false},
            {"OpenEXR", {"-3", "-h", "exr"}, ".exr", false},
            {"float TIFF", {"-3", "-h", "tif32"}, ".tif", false},
            // Written beside the tone mapper, which then never starts.
            {"beside the tone mapper", {"-t2", "-mp", "4"}, ".hdr", false},
            {"strip by strip", {"-3", "-mh"}, ".hdr", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"-z", "-o", name};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::vector<std::string> &sources = c.strips ? tiffs : jpegs;
        args.insert(args.end(), sources.begin(), sources.end());
        ProgramResult r = run(args);
        EXPECT_EQ(254, r.exitStatus) << r.out << r.err;
        EXPECT_EQ(0u, count(r.out, "5000")) << r.out;
        EXPECT_EQ(1u, count(r.out, "Error saving " + name + c.ext + ": File name too long\n")) << r.out;
        EXPECT_EQ(std::string::npos, r.out.find("1202")) << r.out;
        EXPECT_TRUE(leftOver().empty()) << leftOver().front();
        // One character shorter, the same run saves it and says so once.
        args[2] = name.substr(1);
        r = run(args);
        EXPECT_EQ(0, r.exitStatus) << r.out << r.err;
        EXPECT_EQ(c.args[0] == "-t2" ? 3u : 1u, count(r.out, "5000\n")) << r.out;
        EXPECT_TRUE(std::filesystem::exists(p(name.substr(1) + c.ext)));
        for (const std::string &left : leftOver()) std::filesystem::remove(p(left));
    }
}

// The HDR file of "-h remove" is only a step towards the results: quiet
// mode says "5000" for the results alone, as the -ofdf list names them
// alone, whether the file was written beside the tone mapper or before it.
TEST_F(RunHdrName, TheRemovedHdrFileIsNotAnnounced) {
    threeJpegs();
    for (const char *workers : {"1", "4"}) {
        SCOPED_TRACE(workers);
        ProgramResult r = run({"-z", "-mp", workers, "-h", "remove", "-t2", "-ofdf", "list.txt", "-o", "gone", "s1.jpg",
                               "s2.jpg", "s3.jpg"});
        ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
        EXPECT_EQ("1103\n1202 0\n5000\n5000\n", r.out);
        EXPECT_FALSE(std::filesystem::exists(p("gone.hdr")));
        EXPECT_TRUE(std::filesystem::exists(p("gone.jpg")));
        std::filesystem::remove(p("gone.jpg"));
    }
}

}  // namespace
