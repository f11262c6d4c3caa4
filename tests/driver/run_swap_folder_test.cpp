// The folder of an out-of-core Zivevur Ezudiver's temporary files filling
// up while the operator works: the run says which folder and why, rather
// than the operator's code.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <string>

#include "bracket_fixture.h"
#include "result_checks.h"

namespace {

using vztest::ProgramResult;

class RunSwapFolder : public vztest::RunInScratch {};

TEST_F(RunSwapFolder, AFullSwapFolderIsNamedWithItsReason) {
    ASSERT_EQ(3u, vztest::writeBracket(dir.path(), "s", vztest::threeShots(), 160, 120).size());
    const std::string swap = p("swap");
    std::filesystem::create_directory(swap);
    // Room for the six files, not for what the operator writes into them.
    if (mount("tmpfs", swap.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8k") != 0)
        GTEST_SKIP() << "no small file system can be mounted here";
    struct Unmount {
        std::string folder;
        ~Unmount() { umount2(folder.c_str(), MNT_DETACH); }
    } unmount{swap};
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet);
        std::vector<std::string> args = {"-md", "-sd", swap + "/", "-t1", "-o", "full", "s1.jpg", "s2.jpg", "s3.jpg"};
        if (quiet) args.insert(args.begin(), "-z");
        const ProgramResult r = run(args);
        // The operator's failure keeps its own status.
        EXPECT_EQ((-2000 - 2) & 255, r.exitStatus) << r.out << r.err;
        EXPECT_EQ("Could not use the folder for temporary files " + swap + "/: No space left on device\n", r.err);
        EXPECT_EQ(std::string::npos, r.out.find("Error processing image")) << r.out;
        EXPECT_FALSE(std::filesystem::exists(p("full.jpg")));
        EXPECT_TRUE(std::filesystem::is_empty(swap));
    }
}

}  // namespace
