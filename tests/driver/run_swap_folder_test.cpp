// The folder of an out-of-core Zivevur Ezudiver's temporary files failing
// while the operator works (filled up, removed): the run says which folder
// and why, rather than the operator's code, and ends with one status
// whichever of the operator's file steps met the failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bracket_fixture.h"
#include "preset_fixture.h"
#include "result_checks.h"

namespace {

using vztest::ProgramResult;

// The status of the folder failing the operator: its own code for a
// temporary file it could not write (-2), in the operator's range.
constexpr int kFolderFailed = (-2000 - 2) & 255;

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
        EXPECT_EQ(kFolderFailed, r.exitStatus) << r.out << r.err;
        EXPECT_EQ("Could not use the folder for temporary files " + swap + "/: No space left on device\n", r.err);
        EXPECT_EQ(std::string::npos, r.out.find("Error processing image")) << r.out;
        EXPECT_FALSE(std::filesystem::exists(p("full.jpg")));
        EXPECT_TRUE(std::filesystem::is_empty(swap));
    }
}

// Holds every opening of a file in a folder until the test lets it go on,
// so that the folder can be removed at an exact step of a run: while the
// n-th opening waits, the files opened so far and the folder are removed;
// that opening then goes on with its file, and the run meets the missing
// folder at its next step.
class OpeningGate {
public:
    explicit OpeningGate(const std::string &folder) : folder_(folder) {
        fd_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC | O_LARGEFILE);
        if (fd_ >= 0 && fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD,
                                      folder.c_str()) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~OpeningGate() {
        // Openings still held are let go with the descriptor.
        if (fd_ >= 0) close(fd_);
    }
    OpeningGate(const OpeningGate &) = delete;
    OpeningGate &operator=(const OpeningGate &) = delete;
    bool ok() const { return fd_ >= 0; }

    // Runs args in the fixture's folder while it serves the openings,
    // removing the folder at opening removeAt (from 1; 0: never). *openings
    // receives how many openings the run made.
    ProgramResult run(const std::string &workDir, const std::vector<std::string> &args, int removeAt,
                      int *openings) {
        std::atomic<bool> done{false};
        ProgramResult r;
        std::thread runner([&] {
            r = vztest::runProgram(vztest::mainProgram(), args, workDir);
            done = true;
        });
        int count = 0;
        std::set<std::string> opened;
        while (!done) {
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            alignas(fanotify_event_metadata) char buf[4096];
            const ssize_t got = read(fd_, buf, sizeof buf);
            if (got <= 0) continue;
            auto *m = reinterpret_cast<fanotify_event_metadata *>(buf);
            for (ssize_t left = got; FAN_EVENT_OK(m, left); m = FAN_EVENT_NEXT(m, left)) {
                if (m->fd < 0) continue;
                ++count;
                char path[PATH_MAX];
                const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(m->fd)).c_str(), path, sizeof path - 1);
                if (n > 0) opened.insert(std::string(path, static_cast<size_t>(n)));
                if (count == removeAt) {
                    // By name: opening the folder to list it would wait on
                    // this very gate.
                    for (const std::string &f : opened) unlink(f.c_str());
                    EXPECT_EQ(0, rmdir(folder_.c_str())) << std::strerror(errno);
                }
                const fanotify_response allow = {m->fd, FAN_ALLOW};
                EXPECT_EQ(static_cast<ssize_t>(sizeof allow), write(fd_, &allow, sizeof allow));
                close(m->fd);
            }
        }
        runner.join();
        *openings = count;
        return r;
    }

private:
    std::string folder_;
    int fd_ = -1;
};

// The folder removed at each step of the run where it is opened, in both
// smoothing modes (their file steps differ): before the operator has its
// six files the run cannot make them; from the operator's first opening on
// it says it could not use the folder, with the one status, whichever step
// met the missing folder; removed as the operator opens its last file,
// nothing is missing any more and the result is saved.
TEST_F(RunSwapFolder, ARemovedSwapFolderIsNamedWithOneStatusAtEveryStep) {
    ASSERT_EQ(3u, vztest::writeBracket(dir.path(), "s", vztest::threeShots(), 160, 120).size());
    ASSERT_TRUE(vztest::writePresetFile(p("light.xmp"), "Zivevur Ezudiver",
                                        "<bmtm:SmoothingMode>Light</bmtm:SmoothingMode>\n"));
    const std::string swap = p("swap");
    ASSERT_TRUE(std::filesystem::create_directory(swap));
    if (!OpeningGate(swap).ok()) GTEST_SKIP() << "openings cannot be held here (fanotify)";
    constexpr int kOwnFiles = 6;
    const std::string created = "Could not create a temporary file in " + swap + "/: No such file or directory\n";
    const std::string unusable =
            "Could not use the folder for temporary files " + swap + "/: No such file or directory\n";
    // No result and an empty folder before each run.
    auto fresh = [&] {
        std::filesystem::remove(p("r.jpg"));
        std::filesystem::remove(p("r.hdr"));
        std::filesystem::create_directory(swap);
    };
    for (const char *method : {"-t1", "light.xmp"}) {
        SCOPED_TRACE(method);
        std::vector<std::string> args = {"-md", "-sd", swap + "/", "-o", "r", "s1.jpg", "s2.jpg", "s3.jpg"};
        args.insert(args.begin(), method);
        if (std::string(method) != "-t1") args.insert(args.begin(), "-x");
        int openings = 0;
        fresh();
        {
            OpeningGate gate(swap);
            const ProgramResult whole = gate.run(dir.path(), args, 0, &openings);
            ASSERT_EQ(0, whole.exitStatus) << whole.out << whole.err;
        }
        ASSERT_GT(openings, kOwnFiles + 1);
        for (int at = 1; at <= openings; ++at) {
            // The solves of the light mode open their files level after
            // level in the same few steps: its first ones, its last ones
            // and a spread between are enough.
            if (at > kOwnFiles + 12 && at < openings - 3 && at % 8 != 0) continue;
            SCOPED_TRACE("removed at opening " + std::to_string(at) + " of " + std::to_string(openings));
            fresh();
            std::vector<std::string> runArgs = args;
            if (at % 2 == 0) runArgs.insert(runArgs.begin(), "-z");
            OpeningGate gate(swap);
            ASSERT_TRUE(gate.ok());
            int seen = 0;
            const ProgramResult r = gate.run(dir.path(), runArgs, at, &seen);
            EXPECT_EQ(std::string::npos, r.out.find("Error processing image")) << r.out;
            if (at == openings) {
                EXPECT_EQ(0, r.exitStatus) << r.out << r.err;
                EXPECT_EQ("", r.err);
                EXPECT_TRUE(std::filesystem::exists(p("r.jpg")));
                continue;
            }
            EXPECT_EQ(at < kOwnFiles ? 254 : kFolderFailed, r.exitStatus) << r.out << r.err;
            EXPECT_EQ(at < kOwnFiles ? created : unusable, r.err);
            EXPECT_FALSE(std::filesystem::exists(p("r.jpg")));
            EXPECT_FALSE(std::filesystem::exists(swap));
        }
    }
}

}  // namespace
