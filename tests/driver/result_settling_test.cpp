// Placing a finished result under the first free one of its names on a
// file system without the rename that never replaces: a hard link takes
// the name instead, and the temporary's own name must go, or the save
// fails with nothing of it left.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/run_cleanup.h"
#include "base/run_cleanup_detail.h"
#include "driver/result_files.h"
#include "driver/result_settling.h"
#include "scratch_dir.h"
#include "test_support.h"

namespace {

// The rename that never replaces answers as on a file system without it
// while this lives, and the removal of the temporary's name after the link
// fails with `unlinkError` when it is not 0.
class NoExclusiveRename {
public:
    explicit NoExclusiveRename(int unlinkError) {
        using namespace result_settling_detail;
        failWith = unlinkError;
        renameat2Call = [](int, const char *, int, const char *, unsigned int) {
            errno = EINVAL;
            return -1;
        };
        if (unlinkError != 0)
            unlinkCall = [](const char *) {
                errno = failWith;
                return -1;
            };
    }
    ~NoExclusiveRename() {
        result_settling_detail::renameat2Call = keptRename_;
        result_settling_detail::unlinkCall = keptUnlink_;
    }
    static int failWith;

private:
    decltype(result_settling_detail::renameat2Call) keptRename_ = result_settling_detail::renameat2Call;
    decltype(result_settling_detail::unlinkCall) keptUnlink_ = result_settling_detail::unlinkCall;
};
int NoExclusiveRename::failWith = 0;

std::string readText(const std::string &path) {
    const std::vector<unsigned char> bytes = vztest::readFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

std::string finishedTemp(const vztest::ScratchDir &dir, const std::string &content) {
    const std::string temp = makeResultTemp(dir.file("r"), ".tif");
    EXPECT_FALSE(temp.empty());
    EXPECT_TRUE(vztest::writeFileText(temp, content));
    return temp;
}

TEST(PlaceResult, WithoutTheExclusiveRenameALinkTakesTheFirstFreeName) {
    vztest::ScratchDir dir;
    NoExclusiveRename fallback(0);
    const std::string first = finishedTemp(dir, "first");
    EXPECT_EQ(dir.file("r.tif"), placeResult(first, dir.file("r"), ".tif", false));
    const std::string second = finishedTemp(dir, "second");
    EXPECT_EQ(dir.file("r_1.tif"), placeResult(second, dir.file("r"), ".tif", false));
    EXPECT_EQ((std::vector<std::string>{"r.tif", "r_1.tif"}), vztest::namesIn(dir.path()));
    EXPECT_EQ("first", readText(dir.file("r.tif")));
    EXPECT_EQ("second", readText(dir.file("r_1.tif")));
    EXPECT_TRUE(run_cleanup::registeredFiles().empty());
    run_cleanup::forgetAll();
}

// The temporary's name cannot go after the link: the result would stand
// under two names. The save fails with the system's reason, and neither the
// result's name nor the temporary is left.
TEST(PlaceResult, ATemporaryThatCannotLeaveFailsThePlacing) {
    vztest::ScratchDir dir;
    ASSERT_TRUE(vztest::writeFileText(dir.file("r.tif"), "before"));
    std::string temp = finishedTemp(dir, "result");
    std::string placed;
    int err = 0;
    {
        NoExclusiveRename fallback(EIO);
        errno = 0;
        placed = placeResult(temp, dir.file("r"), ".tif", false);
        err = errno;
    }
    EXPECT_EQ("", placed);
    EXPECT_EQ(EIO, err);
    EXPECT_EQ((std::vector<std::string>{"r.tif"}), vztest::namesIn(dir.path()));
    EXPECT_EQ("before", readText(dir.file("r.tif")));
    EXPECT_TRUE(run_cleanup::registeredFiles().empty());
    run_cleanup::forgetAll();
}

}  // namespace
