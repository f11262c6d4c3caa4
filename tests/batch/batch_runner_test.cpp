// The batch runner run as a program: its options and messages, how it groups
// a directory into sets, and how it hands each set to the command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bracket_fixture.h"
#include "run_program.h"
#include "scratch_dir.h"
#include "test_support.h"

namespace {

using vztest::ProgramResult;
using Words = std::vector<std::string>;

const char kUsage[] =
        "Usage: ZudizozideBatch -s <directory> -n <numInSet> [-m <patternToMatch>] VizivivazeZE command line\n";

std::string exe() {
    return vztest::binDir() + "/ZudizozideBatch";
}

ProgramResult runBatch(const Words &args, const std::string &workDir = std::string()) {
    return vztest::runProgram(exe(), args, workDir, "ZudizozideBatch");
}

std::string readText(const std::string &path) {
    std::vector<unsigned char> b = vztest::readFileBytes(path);
    return std::string(b.begin(), b.end());
}

// A directory of empty files and a recording command: a shell script that
// appends each argument it gets on its own line, then "END", to a log.
class BatchRun : public ::testing::Test {
protected:
    vztest::ScratchDir scratch;
    std::string photos;
    std::string script;
    std::string log;

    void SetUp() override {
        photos = scratch.file("photos");
        ASSERT_TRUE(std::filesystem::create_directory(photos));
        script = scratch.file("record.sh");
        log = scratch.file("calls.log");
        ASSERT_TRUE(vztest::writeFileText(
                script,
                "#!/bin/sh\nlog=\"$1\"\nshift\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$log\"; done\n"
                "echo END >> \"$log\"\n"));
        ASSERT_EQ(0, chmod(script.c_str(), 0755));
    }
    void touch(const std::vector<std::string> &names) {
        for (const std::string &n : names) ASSERT_TRUE(vztest::writeFileText(photos + "/" + n, ""));
    }
    // The runner with options `opts` and the recording command, started in
    // workDir when given.
    ProgramResult run(const Words &opts, const std::string &workDir = std::string()) {
        Words args = opts;
        args.push_back(script);
        args.push_back(log);
        return runBatch(args, workDir);
    }
    // The calls the command received: the file arguments of each one.
    std::vector<Words> calls() const {
        std::vector<Words> out;
        Words cur;
        std::string text = readText(log);
        size_t pos = 0;
        while (pos < text.size()) {
            size_t nl = text.find('\n', pos);
            if (nl == std::string::npos) nl = text.size();
            std::string line = text.substr(pos, nl - pos);
            pos = nl + 1;
            if (line == "END") {
                out.push_back(cur);
                cur.clear();
            } else {
                cur.push_back(line);
            }
        }
        return out;
    }
    Words inPhotos(const Words &names) const {
        Words out;
        for (const std::string &n : names) out.push_back(photos + "/" + n);
        return out;
    }
};

// The runner started with SIGCHLD ignored (as some services start their
// jobs), its streams into files of folder.
ProgramResult runBatchIgnoringChildSignal(const Words &args, const std::string &folder) {
    const std::string outPath = folder + "/out.txt", errPath = folder + "/err.txt";
    vztest::ExecArgs argv("ZudizozideBatch", args);
    const std::string program = exe();
    ProgramResult r;
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        signal(SIGCHLD, SIG_IGN);
        execv(program.c_str(), argv.argv());
        _exit(127);
    }
    if (pid < 0) return r;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) r.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    r.out = readText(outPath);
    r.err = readText(errPath);
    return r;
}

}  // namespace

TEST(BatchOptions, ErrorsUsageAndStatuses) {
    struct Case {
        Words args;
        std::string err;
    };
    const std::string needCommand = "Command-line for VizivivazeZE must follow options\n";
    const std::string needDir = "-s option must be supplied\n";
    const std::string nError = "Error: -n option must be followed by number of images in each set\n";
    // A count below 1 is refused with the number as it was read; a word
    // with anything after its number (a typo, a hexadecimal number) is no
    // count at all.
    auto notCount = [](const std::string &word, int read) {
        return "Error: -n " + word + " is read as " + std::to_string(read) +
               " images in each set: give a decimal number of 1 or more\n";
    };
    auto notNumber = [](const std::string &word) {
        return "Error: -n " + word + " is not a decimal number: give a decimal number of 1 or more\n";
    };
    const std::vector<Case> cases = {
            {{}, needCommand},
            {{"dir"}, needDir},
            {{"-s", "dir", "-n", "3"}, needCommand},
            {{"-s", "dir"}, needCommand},
            {{"-n", "3", "cmd"}, needDir},
            {{"-s", "dir", "cmd"}, "-n option must be supplied\n"},
            {{"-s", "dir", "-n", "0", "cmd"}, notCount("0", 0)},
            {{"-s", "dir", "-n", "-3", "cmd"}, notCount("-3", -3)},
            {{"-s", "dir", "-n", "3", "-n", " -1", "cmd"}, notCount(" -1", -1)},
            {{"-s", "dir", "-n", "0x10", "cmd"}, notNumber("0x10")},
            {{"-s", "dir", "-n", "3abc", "cmd"}, notNumber("3abc")},
            {{"-s", "dir", "-n", "2x", "cmd"}, notNumber("2x")},
            {{"-s", "dir", "-n", "3 ", "cmd"}, notNumber("3 ")},
            {{"-s", "dir", "-n", "-3x", "cmd"}, notNumber("-3x")},
            // The last count given is the one checked.
            {{"-s", "dir", "-n", "3", "-n", "3.5", "cmd"}, notNumber("3.5")},
            {{"-s", "dir", "-n", "abc", "cmd"}, nError},
            {{"-s", "dir", "-n", "99999999999", "cmd"}, nError},
            {{"-s", "dir", "-n"}, nError},
            {{"-s"}, "Error: -s option must be followed by directory to search\n"},
            {{"-s", "dir", "-n", "2", "-m"}, "Error: -m option must be followed by a pattern to match\n"},
            {{"-h"}, kUsage},
            {{"-h", "x", "cmd"}, kUsage},
            {{"-s", "dir", "-h", "x", "cmd"}, kUsage},
            {{"-x", "val", "cmd"}, std::string("Unknown option -x\n") + kUsage},
            {{"-", "val", "cmd"}, std::string("Unknown option -\n") + kUsage},
            {{"--s", "val", "cmd"}, std::string("Unknown option --s\n") + kUsage},
    };
    for (const Case &c : cases) {
        std::string shown;
        for (const std::string &a : c.args) shown += "[" + a + "] ";
        ProgramResult r = runBatch(c.args);
        EXPECT_EQ(1, r.exitStatus) << shown;
        EXPECT_EQ(c.err, r.err) << shown;
        EXPECT_EQ("", r.out) << shown;
    }
}

TEST_F(BatchRun, SetsInNameOrderAndShortLastSetDropped) {
    touch({"g.tif", "c.tif", "a.tif", "e.tif", "b.tif", "f.tif", "d.tif", "notes.txt"});
    ProgramResult r = run({"-s", photos, "-n", "3", "-m", "*.tif"});
    EXPECT_EQ(0, r.exitStatus) << r.err;
    EXPECT_EQ("Not run (not a complete set of 3): " + photos + "/g.tif\n", r.err);
    std::vector<Words> expected = {inPhotos({"a.tif", "b.tif", "c.tif"}), inPhotos({"d.tif", "e.tif", "f.tif"})};
    EXPECT_EQ(expected, calls());
    // Each run is announced with every argument followed by one space, and
    // followed by a blank line.
    std::string want;
    for (const Words &set : expected) {
        want += "Running: " + script + " " + log + " ";
        for (const std::string &p : set) want += p + " ";
        want += "\n\n";
    }
    EXPECT_EQ(want, r.out);
}

TEST_F(BatchRun, CountsPatternsAndDirectoryForms) {
    touch({"a.jpg", "b.jpg", "c.jpg", "d.jpg", "x.tif"});
    struct Case {
        Words opts;
        std::vector<Words> sets;
    };
    const std::vector<Case> cases = {
            // Leading white space and a sign are taken.
            {{"-s", photos, "-n", " +2", "-m", "*.jpg"}, {inPhotos({"a.jpg", "b.jpg"}), inPhotos({"c.jpg", "d.jpg"})}},
            // A word refused earlier is overwritten by a count after it.
            {{"-s", photos, "-n", "2x", "-n", "2", "-m", "*.jpg"},
             {inPhotos({"a.jpg", "b.jpg"}), inPhotos({"c.jpg", "d.jpg"})}},
            // The default pattern takes every entry.
            {{"-s", photos, "-n", "5"}, {inPhotos({"a.jpg", "b.jpg", "c.jpg", "d.jpg", "x.tif"})}},
            // The last count given is the one used.
            {{"-s", photos, "-n", "0", "-n", "1", "-m", "[ab].jpg"}, {inPhotos({"a.jpg"}), inPhotos({"b.jpg"})}},
            // Only the second character of an option word counts; later values win.
            {{"-sother", photos, "-n", "9", "-nope", "1", "-m", "x*"}, {inPhotos({"x.tif"})}},
            // A directory already ending in "/" gets no second one.
            {{"-s", photos + "/", "-n", "1", "-m", "?.tif"}, {{photos + "/x.tif"}}},
    };
    for (const Case &c : cases) {
        std::string shown;
        for (const std::string &a : c.opts) shown += "[" + a + "] ";
        std::filesystem::remove(log);
        ProgramResult r = run(c.opts);
        EXPECT_EQ(0, r.exitStatus) << shown << r.err;
        EXPECT_EQ(c.sets, calls()) << shown;
    }
}

TEST_F(BatchRun, NoCompleteSetIsNoMatchingFiles) {
    touch({"a.tif", "b.tif"});
    struct Case {
        Words opts;
        std::string err;
    };
    const std::string notRun = "Not run (not a complete set of 3): ";
    const std::vector<Case> cases = {
            // Files that match but make no complete set are named.
            {{"-s", photos, "-n", "3"}, notRun + photos + "/a.tif\n" + notRun + photos + "/b.tif\n"},
            {{"-s", photos, "-n", "1", "-m", "*.png"}, ""},
    };
    for (const Case &c : cases) {
        ProgramResult r = run(c.opts);
        EXPECT_EQ(0, r.exitStatus);
        EXPECT_EQ("No matching files.\n", r.out);
        EXPECT_EQ(c.err, r.err);
        EXPECT_FALSE(std::filesystem::exists(log));
    }
}

// A folder that cannot be searched is not a folder without matches: it is
// named with the reason, nothing runs and the runner ends with 3.
TEST_F(BatchRun, UnreadableFolderIsNamed) {
    touch({"a.tif"});
    const std::string loop = scratch.file("loop");
    std::filesystem::create_symlink(loop, loop);
    struct Case {
        std::string folder, reason;
    };
    std::vector<Case> cases = {
            {scratch.file("missing"), "No such file or directory"},
            {scratch.file("missing") + "/", "No such file or directory"},
            {photos + "/a.tif", "Not a directory"},
            {loop, "Too many levels of symbolic links"},
    };
    // Permissions do not hold back the superuser.
    const std::string locked = scratch.file("locked");
    if (geteuid() != 0) {
        ASSERT_TRUE(std::filesystem::create_directory(locked));
        ASSERT_TRUE(vztest::writeFileText(locked + "/a.tif", ""));
        ASSERT_EQ(0, chmod(locked.c_str(), 0));
        cases.push_back({locked, "Permission denied"});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder);
        ProgramResult r = run({"-s", c.folder, "-n", "1"});
        EXPECT_EQ(3, r.exitStatus);
        EXPECT_EQ("Cannot read the folder " + c.folder + ": " + c.reason + "\n", r.err);
        EXPECT_EQ("", r.out);
        EXPECT_FALSE(std::filesystem::exists(log));
    }
    if (geteuid() != 0) chmod(locked.c_str(), 0755);
}

// A path that would begin with "-" is read by the command as an option: it
// goes out with "./" in front, whether the name of the file (the current
// folder, -s "") or of the folder makes it so. Other paths go out as found.
TEST_F(BatchRun, PathsThatWouldBeginWithADashGoOutWithDotSlash) {
    touch({"-0.jpg", "b.jpg", "c.jpg"});
    const std::string dashDir = scratch.file("-0dir");
    ASSERT_TRUE(std::filesystem::create_directory(dashDir));
    for (const char *n : {"-a.jpg", "b.jpg", "c.jpg"}) ASSERT_TRUE(vztest::writeFileText(dashDir + "/" + n, ""));
    struct Case {
        std::string folder, workDir;
        Words set;
    };
    const std::vector<Case> cases = {
            {"", photos, {"./-0.jpg", "b.jpg", "c.jpg"}},
            {"-0dir", scratch.path(), {"./-0dir/-a.jpg", "./-0dir/b.jpg", "./-0dir/c.jpg"}},
            {"-0dir/", scratch.path(), {"./-0dir/-a.jpg", "./-0dir/b.jpg", "./-0dir/c.jpg"}},
            {photos, "", inPhotos({"-0.jpg", "b.jpg", "c.jpg"})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("-s \"" + c.folder + "\"");
        std::filesystem::remove(log);
        ProgramResult r = run({"-s", c.folder, "-n", "3", "-m", "*.jpg"}, c.workDir);
        EXPECT_EQ(0, r.exitStatus) << r.err;
        EXPECT_EQ(std::vector<Words>{c.set}, calls());
        // The line that announces the run shows what the command gets.
        EXPECT_EQ("Running: " + script + " " + log + " " + c.set[0] + " " + c.set[1] + " " + c.set[2] + " \n\n", r.out);
    }
    // A file that no set takes is named as it would have gone out.
    ProgramResult r = run({"-s", "", "-n", "2", "-m", "-*"}, photos);
    EXPECT_EQ(0, r.exitStatus);
    EXPECT_EQ("No matching files.\n", r.out);
    EXPECT_EQ("Not run (not a complete set of 2): ./-0.jpg\n", r.err);
}

// Started with SIGCHLD ignored, the runner still holds each run until it
// has its status: the system would otherwise collect the run the moment it
// ends, and the runner would find no run to wait for ("wait: No child
// processes", every set counted failed) while its number is free for
// another process. The command is given SIGCHLD as the runner was.
TEST_F(BatchRun, RunsAreHeldWhenStartedWithChildSignalIgnored) {
    touch({"a.tif", "b.tif"});
    // grep, run directly, reports its own ignored signals (a shell would
    // put SIGCHLD back to the default): one line per set.
    const ProgramResult r = runBatchIgnoringChildSignal(
            {"-s", photos, "-n", "1", "/bin/grep", "-h", "^SigIgn:", "/proc/self/status"}, scratch.path());
    EXPECT_EQ(0, r.exitStatus) << r.err;
    EXPECT_EQ("", r.err);
    size_t sets = 0;
    const std::string field = "\nSigIgn:\t";
    for (size_t at = 0; (at = r.out.find(field, at)) != std::string::npos; ++at, ++sets) {
        const unsigned long long mask = std::stoull(r.out.substr(at + field.size()), nullptr, 16);
        EXPECT_NE(0u, mask & (1ull << (SIGCHLD - 1))) << r.out;
    }
    EXPECT_EQ(2u, sets) << r.out;
}

TEST_F(BatchRun, MatchingSubdirectoryKeepsTrailingSlash) {
    touch({"shot1.tif"});
    ASSERT_TRUE(std::filesystem::create_directory(photos + "/shot2"));
    ProgramResult r = run({"-s", photos, "-n", "2", "-m", "shot*"});
    EXPECT_EQ(0, r.exitStatus) << r.err;
    EXPECT_EQ((std::vector<Words>{{photos + "/shot1.tif", photos + "/shot2/"}}), calls());
}

// The folder is taken as it is named: its wildcard characters match
// nothing else. "Trip [2]" is that folder, not "Trip 2" beside it, and "a*"
// is not every folder that begins with "a".
TEST_F(BatchRun, FolderNameWithWildcardCharactersIsThatFolder) {
    struct Case {
        std::string folder, decoy;
    } cases[] = {{"Trip [2]", "Trip 2"}, {"a*", "ab"}, {"q?", "qx"}, {"back\\slash", "backslash"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder);
        std::filesystem::remove(log);
        const std::string folder = scratch.file(c.folder), decoy = scratch.file(c.decoy);
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        ASSERT_TRUE(std::filesystem::create_directory(decoy));
        for (const std::string &d : {folder, decoy})
            for (const char *n : {"x1.jpg", "x2.jpg"}) ASSERT_TRUE(vztest::writeFileText(d + "/" + n, ""));
        ProgramResult r = run({"-s", folder, "-n", "2", "-m", "*.jpg"});
        EXPECT_EQ(0, r.exitStatus) << r.err;
        EXPECT_EQ((std::vector<Words>{{folder + "/x1.jpg", folder + "/x2.jpg"}}), calls()) << r.out;
    }
}

TEST_F(BatchRun, NamesWithSpacesAndShellCharactersPassUnchanged) {
    const Words names = {"a b.tif", "b$(touch pwned).tif", "c;echo x&.tif", "d'q\"`x`.tif", "e*|<>.tif", "f\\n.tif"};
    touch(names);
    ProgramResult r = run({"-s", photos, "-n", "6", "-m", "*.tif"});
    EXPECT_EQ(0, r.exitStatus) << r.err;
    EXPECT_EQ(std::vector<Words>{inPhotos(names)}, calls());
    EXPECT_FALSE(std::filesystem::exists(photos + "/pwned"));
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

// Every set runs whatever became of the ones before; each run that did not
// end with 0 gets a line on standard error naming the command that the
// runner started, the failed sets are counted at the end and the runner
// then ends with 2. A command that cannot be started is named in the
// child's "exec:" line too. Matching files that make no complete set are
// named.
TEST_F(BatchRun, FailedRunsAreReportedCountedAndEndNonZero) {
    touch({"a.tif", "b.tif", "c.tif", "d.tif", "e.tif"});
    const std::string script = scratch.file("cmd.sh");
    const std::string missing = scratch.file("no-such-command-zz");
    // Not a path: searched on the search path, where it is not either.
    const std::string misspelt = "VizivivazeZE_typo";
    struct Case {
        std::string name;
        std::string command;
        std::string tail;  // the script's last lines after it logged its arguments
        int status;
        std::string err;
    };
    const std::string notRun = "Not run (not a complete set of 2): " + photos + "/e.tif\n";
    auto notStarted = [](const std::string &command) {
        return "exec: " + command + ": No such file or directory\n" + command + " exited with status 254\n";
    };
    const std::vector<Case> cases = {
            {"all succeed", script, "exit 0\n", 0, notRun},
            {"one fails", script, "case \"$*\" in *c.tif*) exit 3;; esac\n", 2,
             script + " exited with status 3\n" + notRun + "1 of 2 sets failed.\n"},
            {"the first fails", script, "case \"$*\" in *a.tif*) exit 255;; esac\n", 2,
             script + " exited with status 255\n" + notRun + "1 of 2 sets failed.\n"},
            {"killed by a signal", script, "kill -KILL $$\n", 2,
             script + " was killed by signal 9 (Killed)\n" + script + " was killed by signal 9 (Killed)\n" + notRun +
                     "2 of 2 sets failed.\n"},
            {"program missing", missing, "", 2,
             notStarted(missing) + notStarted(missing) + notRun + "2 of 2 sets failed.\n"},
            {"program misspelt", misspelt, "", 2,
             notStarted(misspelt) + notStarted(misspelt) + notRun + "2 of 2 sets failed.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(log);
        if (!c.tail.empty()) {
            ASSERT_TRUE(vztest::writeFileText(script,
                                              "#!/bin/sh\nprintf '%s\\n' \"$@\" END >> \"" + log + "\"\n" + c.tail));
            ASSERT_EQ(0, chmod(script.c_str(), 0755));
        }
        ProgramResult r = runBatch({"-s", photos, "-n", "2", c.command, "-x"});
        EXPECT_EQ(c.status, r.exitStatus);
        const std::string run = "Running: " + c.command + " -x ";
        EXPECT_EQ(run + photos + "/a.tif " + photos + "/b.tif \n\n" + run + photos + "/c.tif " + photos + "/d.tif \n\n",
                  r.out);
        EXPECT_EQ(c.err, r.err);
        if (!c.tail.empty()) {
            const std::vector<Words> both = {{"-x", photos + "/a.tif", photos + "/b.tif"},
                                             {"-x", photos + "/c.tif", photos + "/d.tif"}};
            EXPECT_EQ(both, calls());
        }
    }
}

TEST(BatchWithVizivivazeZE, OneResultPerBracket) {
    vztest::ScratchDir dir;
    vztest::ScratchDir work;
    ASSERT_EQ(2u, vztest::writeBracket(dir.path(), "a", {{"1/400", 0.25f}, {"1/25", 4.0f}}, 48, 32).size());
    ASSERT_EQ(2u, vztest::writeBracket(dir.path(), "b", {{"1/400", 0.25f}, {"1/25", 4.0f}}, 48, 32).size());
    const std::string viz = vztest::binDir() + "/VizivivazeZE";
    ProgramResult r = vztest::runProgram(exe(), {"-s", dir.path(), "-n", "2", "-m", "*.jpg", viz, "-3"}, work.path(),
                                         "ZudizozideBatch");
    EXPECT_EQ(0, r.exitStatus) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ("Running: " + viz + " -3 " + dir.file("a1.jpg") + " " + dir.file("a2.jpg") +
                      " \nMerging 2 image files to HDR...\nSaved 32-bit HDR image file a1_2.hdr\n\n"
                      "Running: " +
                      viz + " -3 " + dir.file("b1.jpg") + " " + dir.file("b2.jpg") +
                      " \nMerging 2 image files to HDR...\nSaved 32-bit HDR image file b1_2.hdr\n\n",
              r.out);
    // Each bracket gives its own merged result, in the folder the runner was started in.
    std::vector<std::string> made;
    for (const auto &e : std::filesystem::directory_iterator(work.path())) made.push_back(e.path().filename());
    std::sort(made.begin(), made.end());
    EXPECT_EQ((std::vector<std::string>{"a1_2.hdr", "b1_2.hdr"}), made);
    for (const std::string &name : made) EXPECT_GT(std::filesystem::file_size(work.file(name)), 100u) << name;

    // A destination folder that does not exist fails every run: each one is
    // reported, and so is the runner's end.
    const std::string missing = work.file("missing") + "/";
    r = vztest::runProgram(exe(), {"-s", dir.path(), "-n", "2", "-m", "*.jpg", viz, "-x", "Natural", "-d", missing},
                           work.path(), "ZudizozideBatch");
    EXPECT_EQ(2, r.exitStatus) << r.err;
    const std::string failed = viz + " exited with status 255\n";
    EXPECT_NE(std::string::npos, r.err.find(failed)) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(failed + "2 of 2 sets failed.\n")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(missing));
}

// A bracket whose first file begins with "-", found by name in the current
// folder, and one in a folder whose name begins with "-": the program gets
// every file as a source. Read as an option, "-0.jpg" would be Average: a
// blend and a fusion of the other two files, and status 0; the "-0dir/…"
// paths would all be options, and the set would fail.
TEST(BatchWithVizivivazeZE, SourcesBeginningWithADashAreSources) {
    vztest::ScratchDir work;
    const std::string dashDir = work.file("-0dir");
    ASSERT_TRUE(std::filesystem::create_directory(dashDir));
    const std::vector<std::string> shots = vztest::writeBracket(work.path(), "s", vztest::threeShots(), 48, 32);
    ASSERT_EQ(3u, shots.size());
    const char *names[] = {"-0.jpg", "b.jpg", "c.jpg"};
    for (size_t k = 0; k < 3; ++k) std::filesystem::rename(shots[k], work.file(names[k]));
    ASSERT_EQ(3u, vztest::writeBracket(dashDir, "s", vztest::threeShots(), 48, 32).size());
    const std::string viz = vztest::binDir() + "/VizivivazeZE";
    struct Case {
        std::string folder, result;
    };
    for (const Case &c : {Case{"", "-0And2more.jpg"}, Case{"-0dir", "s1_2_3.jpg"}}) {
        SCOPED_TRACE("-s \"" + c.folder + "\"");
        const std::string out = work.file("out");
        std::filesystem::remove_all(out);
        ASSERT_TRUE(std::filesystem::create_directory(out));
        ProgramResult r = vztest::runProgram(
                exe(), {"-s", c.folder, "-n", "3", "-m", "*.jpg", viz, "-x", "Natural", "-d", "out/"}, work.path(),
                "ZudizozideBatch");
        EXPECT_EQ(0, r.exitStatus) << r.out << r.err;
        EXPECT_EQ("", r.err);
        std::vector<std::string> made;
        for (const auto &e : std::filesystem::directory_iterator(out)) made.push_back(e.path().filename());
        std::sort(made.begin(), made.end());
        EXPECT_EQ(std::vector<std::string>{c.result}, made) << r.out;
    }
}

// A run that outlasts its time is ended with everything it started: here
// the runner's command, which would otherwise go on writing into the
// test's folder after the test has moved on (and make its removal fail).
TEST_F(BatchRun, ATimedOutRunEndsWithTheCommandItStarted) {
    touch({"a1"});
    const std::string written = scratch.file("written.txt");
    // About 4 s of writing unless it is ended.
    const std::string loop = "i=0; while [ $i -lt 400 ]; do echo x >> \"$1\"; i=$((i+1)); sleep 0.01; done";
    const ProgramResult r = vztest::runProgram(exe(), {"-s", photos, "-n", "1", "/bin/sh", "-c", loop, "sh", written},
                                               "", "ZudizozideBatch", 1);
    EXPECT_TRUE(r.timedOut);
    ASSERT_TRUE(std::filesystem::exists(written));
    const auto size = std::filesystem::file_size(written);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(size, std::filesystem::file_size(written)) << "the command still writes";
}

namespace {

// The runner signalled while a set's command runs: the command gets the
// signal, no further set starts, and the runner ends with 128 + its number.
TEST_F(BatchRun, SignalGoesToTheRunningCommandAndEndsTheRunner) {
    touch({"a1", "a2", "a3"});
    const std::string slow = scratch.file("slow.sh");
    const std::string started = scratch.file("started.log");
    ASSERT_TRUE(vztest::writeFileText(slow, "#!/bin/sh\necho $$ >> \"$1\"\nexec sleep 30\n"));
    ASSERT_EQ(0, chmod(slow.c_str(), 0755));
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        std::filesystem::remove(started);
        const std::string program = exe();
        vztest::ExecArgs argv("ZudizozideBatch", {"-s", photos, "-n", "1", slow, started});
        const auto begin = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execv(program.c_str(), argv.argv());
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        // Until the first command has started.
        for (int i = 0; i < 200 && readText(started).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_FALSE(readText(started).empty());
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(128 + sig, WEXITSTATUS(status));
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
        const std::string pids = readText(started);
        EXPECT_EQ(1, std::count(pids.begin(), pids.end(), '\n')) << pids;
        const pid_t child = static_cast<pid_t>(std::stol(pids));
        EXPECT_NE(0, kill(child, 0)) << "the command still runs";
    }
}

}  // namespace
