// The -ofdf list of saved files: whole under its name whenever it is there,
// and a list that cannot be written is said and fails the run, its results
// saved.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bracket_fixture.h"
#include "driver/result_settling.h"
#include "result_checks.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using vztest::ProgramResult;

std::string readText(const std::string &path) {
    const std::vector<unsigned char> bytes = vztest::readFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The run's temporaries left in a folder.
std::vector<std::string> partsIn(const std::string &folder) {
    std::vector<std::string> parts;
    for (const auto &e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.find(".vzpart") != std::string::npos) parts.push_back(name);
    }
    return parts;
}

// Each change replaces the list whole: a list that was there, a symbolic
// link (which stays one, the file it names replaced) and the permissions
// of the file replaced; nothing else is left in the folder.
TEST(ResultList, EachChangeReplacesTheListWhole) {
    vztest::ScratchDir dir;
    const std::string list = dir.file("list.txt");
    ASSERT_TRUE(vztest::writeFileText(list, "an earlier run's list\nold.jpg\n"));
    ASSERT_EQ(0, chmod(list.c_str(), 0640));
    ResultList kept;
    EXPECT_EQ("", kept.start(list, "48 32 48 32\nrun.hdr\n"));
    EXPECT_EQ("48 32 48 32\nrun.hdr\n", readText(list));
    EXPECT_EQ("", kept.add(list, "a.jpg"));
    EXPECT_EQ("", kept.add(list, "b.jpg"));
    EXPECT_EQ("48 32 48 32\nrun.hdr\na.jpg\nb.jpg\n", readText(list));
    struct stat sb;
    ASSERT_EQ(0, stat(list.c_str(), &sb));
    EXPECT_EQ(0640u, sb.st_mode & 07777);
    // Starting again drops the results of the list before.
    EXPECT_EQ("", kept.start(list, "1 2 1 2\n"));
    EXPECT_EQ("1 2 1 2\n", readText(list));
    EXPECT_FALSE(kept.failed());

    fs::create_directory(dir.file("real"));
    fs::create_symlink("real/target.txt", dir.file("link.txt"));
    ResultList linked;
    EXPECT_EQ("", linked.start(dir.file("link.txt"), "1 1 1 1\n"));
    EXPECT_EQ("", linked.add(dir.file("link.txt"), "c.jpg"));
    EXPECT_TRUE(fs::is_symlink(dir.file("link.txt")));
    EXPECT_EQ("1 1 1 1\nc.jpg\n", readText(dir.file("real/target.txt")));
    EXPECT_TRUE(partsIn(dir.path()).empty()) << partsIn(dir.path()).front();
    EXPECT_TRUE(partsIn(dir.file("real")).empty()) << partsIn(dir.file("real")).front();

    // A device takes what is written, in place: nothing is made beside it.
    ResultList device;
    EXPECT_EQ("", device.start("/dev/null", "1 1 1 1\n"));
    EXPECT_EQ("", device.add("/dev/null", "d.jpg"));
    EXPECT_FALSE(device.failed());
    EXPECT_TRUE(partsIn("/dev").empty()) << partsIn("/dev").front();
}

// A list on a pipe, named as one of the program's descriptors, gets each
// line once: started again with the same lines (as each strip of a
// strip-mode run starts it) it gets nothing, started with more it gets what
// is new.
TEST(ResultList, AStreamGetsEachLineOnce) {
    int ends[2];
    ASSERT_EQ(0, pipe2(ends, O_CLOEXEC | O_NONBLOCK));
    const std::string path = "/dev/fd/" + std::to_string(ends[1]);
    {
        ResultList list;
        list.open(path);
        // The list keeps a descriptor of its own.
        close(ends[1]);
        EXPECT_EQ("", list.start(path, "1 1 1 1\n"));
        EXPECT_EQ("", list.start(path, "1 1 1 1\n"));
        EXPECT_EQ("", list.start(path, "1 1 1 1\nrun.hdr\n"));
        EXPECT_EQ("", list.add(path, "a.jpg"));
        EXPECT_EQ("", list.add(path, "b.jpg"));
        EXPECT_FALSE(list.failed());
    }
    std::string got;
    char buffer[256];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
    close(ends[0]);
    EXPECT_EQ("1 1 1 1\nrun.hdr\na.jpg\nb.jpg\n", got);
}

// A list that cannot be written is named with the system's reason, once.
TEST(ResultList, AListThatCannotBeWrittenIsSaidOnce) {
    vztest::ScratchDir dir;
    fs::create_directory(dir.file("folder"));
    struct Case {
        std::string path, reason;
    } cases[] = {
            {"/dev/full", "No space left on device"},
            {dir.file("missing/folder/list.txt"), "No such file or directory"},
            {dir.file("folder"), "Is a directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        if (!fs::exists("/dev/full") && c.path == "/dev/full") continue;
        ResultList list;
        EXPECT_EQ("Error saving the list of saved files " + c.path + ": " + c.reason + "\n",
                  list.start(c.path, "1 1 1 1\n"));
        EXPECT_TRUE(list.failed());
        EXPECT_EQ("", list.add(c.path, "a.jpg"));
        // A list started elsewhere is appended to in place, and fails alike.
        ResultList other;
        EXPECT_EQ("Error saving the list of saved files " + c.path + ": " + c.reason + "\n",
                  other.add(c.path, "a.jpg"));
        EXPECT_TRUE(other.failed());
    }
    EXPECT_TRUE(fs::is_empty(dir.file("folder")));
    EXPECT_TRUE(partsIn(dir.path()).empty()) << partsIn(dir.path()).front();
}

class RunListFile : public vztest::RunInScratch {};

// A whole run whose list cannot be written: the run says so in both modes,
// saves every result and ends with 255. The line comes where the list first
// fails: before the first blend, or once the HDR file, saved before its
// lines are written, has been announced.
TEST_F(RunListFile, AListThatCannotBeWrittenFailsTheRunAndKeepsTheResults) {
    threeJpegs();
    fs::create_directory(p("folder"));
    for (const std::string &list :
         {std::string("/dev/full"), std::string("missing/folder/list.txt"), std::string("folder")}) {
        if (list == "/dev/full" && !fs::exists(list)) continue;
        const std::string reason = list == "/dev/full" ? "No space left on device"
                                   : list == "folder"  ? "Is a directory"
                                                       : "No such file or directory";
        const std::string said = "Error saving the list of saved files " + list + ": " + reason + "\n";
        const struct {
            std::vector<std::string> methods;
            std::string verbose, quiet;
            std::vector<std::string> results;
        } runs[] = {
                {{"-0", "-1"},
                 said + "Fusing images...\nSaved output file q.jpg\nFusing images...\nSaved output file q_1.jpg\n",
                 said + "1100 0\n5000\n1101 1\n5000\n",
                 {"q.jpg", "q_1.jpg"}},
                {{"-3", "-t2"},
                 "Merging 2 image files to HDR...\nSaved 32-bit HDR image file q.hdr\n" + said +
                         "Tone Mapping with Zezi Revezavaro...\nSaved output file q.jpg\n",
                 "1103\n5000\n" + said + "1202 0\n5000\n5000\n",
                 {"q.hdr", "q.jpg"}},
        };
        for (const auto &c : runs) {
            for (const bool quiet : {false, true}) {
                SCOPED_TRACE(list + " " + c.methods[0] + (quiet ? " quiet" : ""));
                std::vector<std::string> args = c.methods;
                args.insert(args.end(), {"-o", "q", "-ofdf", list, "s1.jpg", "s2.jpg"});
                if (quiet) args.insert(args.begin(), "-z");
                ProgramResult r = run(args);
                EXPECT_EQ(255, r.exitStatus) << r.out << r.err;
                EXPECT_EQ(quiet ? c.quiet : c.verbose, r.out);
                for (const std::string &result : c.results) {
                    EXPECT_GT(fs::exists(p(result)) ? fs::file_size(p(result)) : 0u, 0u) << result;
                    fs::remove(p(result));
                }
            }
        }
    }
    EXPECT_TRUE(fs::is_empty(p("folder")));
    EXPECT_TRUE(partsIn(dir.path()).empty()) << partsIn(dir.path()).front();
}

// Under a file-size limit that every result fits and the whole list does
// not: the results are saved, and the list's name holds the last list that
// fitted, whole, with the failure said and the run ended with 255. A long
// destination prefix makes each line of the list longer than a result.
TEST_F(RunListFile, AListCutByAFileSizeLimitStaysWhole) {
    threeJpegs();
    std::string prefix;
    for (int k = 0; k < 8; ++k) {
        prefix += std::string(200, static_cast<char>('a' + k)) + "/";
        fs::create_directory(p(prefix));
    }
    std::vector<std::string> args = {"-0", "-1", "-4", "-d", prefix, "-o", "q", "-ofdf", "list.txt"};
    for (const char *source : {"s1.jpg", "s2.jpg", "s3.jpg"}) args.push_back(source);
    ProgramResult r = run(args);
    ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
    const std::string whole = readText(p("list.txt"));
    const std::vector<std::string> results = {prefix + "q.jpg", prefix + "q_1.jpg", prefix + "q_2.jpg"};
    EXPECT_EQ("48 32 48 32\n" + results[0] + "\n" + results[1] + "\n" + results[2] + "\n", whole);
    uintmax_t largest = 0;
    for (const std::string &result : results) {
        largest = std::max(largest, fs::file_size(p(result)));
        fs::remove(p(result));
    }
    // Two lines fit, three do not.
    const uintmax_t limit = whole.size() - 1;
    ASSERT_LT(largest, limit);
    ASSERT_GT(whole.size() - results[2].size(), largest);
    ASSERT_TRUE(vztest::writeFileText(p("list.txt"), "the list before the run\n"));
    struct rlimit before;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &before));
    struct rlimit limited = before;
    limited.rlim_cur = limit;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));
    r = run(args);
    setrlimit(RLIMIT_FSIZE, &before);
    EXPECT_EQ(255, r.exitStatus) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Error saving the list of saved files list.txt: File too large\n"))
            << r.out;
    for (const std::string &result : results) EXPECT_FALSE(vztest::jpegPixels(p(result)).empty()) << result;
    EXPECT_EQ(whole.substr(0, whole.size() - results[2].size() - 1), readText(p("list.txt")));
    EXPECT_TRUE(partsIn(dir.path()).empty()) << partsIn(dir.path()).front();
}

// A list that its folder will not let be renamed over (a file mounted on
// it: EBUSY) cannot be written: said once, in both modes, the run ends with
// 255, its results saved, and no temporary list is left beside it.
TEST_F(RunListFile, AListThatCannotBeRenamedOverLeavesNoTemporary) {
    threeJpegs();
    ASSERT_TRUE(vztest::writeFileText(p("list.txt"), "the list before the run\n"));
    ASSERT_TRUE(vztest::writeFileText(p("mounted.txt"), "mounted on the list\n"));
    vztest::ChildSetup mounted;
    const std::string list = p("list.txt"), over = p("mounted.txt");
    mounted.beforeExec = [&list, &over] {
        return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount(over.c_str(), list.c_str(), nullptr, MS_BIND, nullptr) == 0;
    };
    const std::string said = "Error saving the list of saved files list.txt: Device or resource busy\n";
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "verbose");
        std::vector<std::string> args = {"-0", "-1", "-o", "q", "-ofdf", "list.txt", "s1.jpg", "s2.jpg"};
        if (quiet) args.insert(args.begin(), "-z");
        const ProgramResult r = vztest::runProgram(vztest::mainProgram(), args, dir.path(), mounted, 120);
        if (r.exitStatus == vztest::kChildSetupRefused) GTEST_SKIP() << "no mount namespace can be made here";
        EXPECT_EQ(255, r.exitStatus) << r.out << r.err;
        EXPECT_EQ(quiet ? said + "1100 0\n5000\n1101 1\n5000\n"
                        : said + "Fusing images...\nSaved output file q.jpg\nFusing images...\nSaved output file q_1.jpg\n",
                  r.out);
        EXPECT_FALSE(vztest::jpegPixels(p("q.jpg")).empty());
        EXPECT_FALSE(vztest::jpegPixels(p("q_1.jpg")).empty());
        fs::remove(p("q.jpg"));
        fs::remove(p("q_1.jpg"));
        EXPECT_TRUE(partsIn(dir.path()).empty()) << partsIn(dir.path()).front();
        EXPECT_EQ("the list before the run\n", readText(p("list.txt")));
        EXPECT_EQ("mounted on the list\n", readText(p("mounted.txt")));
    }
}

// A list that is no regular file gets, through the run, exactly the lines
// a list file would hold, once each, in order: on standard output (a pipe,
// or a file behind it) in their place among the run's own lines, on
// standard error, and on a named pipe with one reader that reads to its
// end. An HDR file saved beside the tone mappers (with two workers) and
// blends saved as they are made both have their lines in place, in both
// modes: a file's lines come before its "Saved" line or its "5000", the
// HDR file's too, and a TIFF result's (written on another path than a
// JPEG's) before the next method's first line. A list line begins a line
// of its own on the console even where the console's line is not finished
// ("Final processing HDR image... " in strip mode); elsewhere the console
// keeps its lines as they are.
TEST_F(RunListFile, AListOnAStreamGetsEachLineOnceInItsPlace) {
    threeJpegs();
    ASSERT_EQ(3u, vztest::writeBracket(dir.path(), "t", vztest::threeShots(), 48, 32, true).size());
    ASSERT_EQ(0, mkfifo(p("fifo").c_str(), 0600));
    const std::vector<std::string> jpegs = {"s1.jpg", "s2.jpg", "s3.jpg"};
    const std::vector<std::string> tiffs = {"t1.tif", "t2.tif", "t3.tif"};
    const std::vector<std::string> jpegResults = {"q.hdr", "q.jpg", "q_1.jpg"};
    const struct {
        const char *name;
        std::vector<std::string> options;
        const std::vector<std::string> &sources;
        std::vector<std::string> results;  // in the list's order
        std::string onStdout;              // the console and the list together
    } cases[] = {
            {"blends",
             {"-3", "-0", "-1"},
             jpegs,
             jpegResults,
             "Merging 3 image files to HDR...\n48 32 48 32\nq.hdr\nSaved 32-bit HDR image file q.hdr\n"
             "Fusing images...\nq.jpg\nSaved output file q.jpg\n"
             "Fusing images...\nq_1.jpg\nSaved output file q_1.jpg\n"},
            {"quiet blends",
             {"-z", "-3", "-0", "-1"},
             jpegs,
             jpegResults,
             "1103\n48 32 48 32\nq.hdr\n5000\n1100 0\nq.jpg\n5000\n1101 1\nq_1.jpg\n5000\n"},
            {"TIFF blends",
             {"-s", "tif", "-3", "-0", "-1"},
             jpegs,
             {"q.hdr", "q.tif", "q_1.tif"},
             "Merging 3 image files to HDR...\n48 32 48 32\nq.hdr\nSaved 32-bit HDR image file q.hdr\n"
             "Fusing images...\nq.tif\nSaved output file q.tif\n"
             "Fusing images...\nq_1.tif\nSaved output file q_1.tif\n"},
            {"tone mappers",
             {"-mp", "2", "-3", "-t2", "-t1"},
             jpegs,
             jpegResults,
             "Merging 3 image files to HDR...\n48 32 48 32\nq.hdr\nSaved 32-bit HDR image file q.hdr\n"
             "Tone Mapping with Zivevur Ezudiver...\nq.jpg\nSaved output file q.jpg\n"
             "Tone Mapping with Zezi Revezavaro...\nq_1.jpg\nSaved output file q_1.jpg\n"},
            {"quiet tone mappers",
             {"-z", "-mp", "2", "-3", "-t2", "-t1"},
             jpegs,
             jpegResults,
             "1103\n48 32 48 32\nq.hdr\n5000\n1201 0\nq.jpg\n5000\n5000\n1202 1\nq_1.jpg\n5000\n5000\n"},
            {"strips",
             {"-mh", "-3", "-t2"},
             tiffs,
             {"q.hdr", "q.tif"},
             "Merging 3 image files to HDR - processing 1 strips, one at at time...\nStrip # 1 processed (32 lines)\n"
             "Final processing HDR image... \n48 32 48 32\nq.hdr\nSaved 32-bit HDR image file q.hdr\n"
             "Tone Mapping with Zezi Revezavaro...\nq.tif\nSaved output file q.tif\n"},
            {"quiet strips",
             {"-z", "-mh", "-3", "-t2"},
             tiffs,
             {"q.hdr", "q.tif"},
             "1110\n1501\n48 32 48 32\nq.hdr\n5000\n1202 0\nq.tif\n5000\n5000\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto argsWith = [&c](const std::string &list) {
            std::vector<std::string> args = c.options;
            for (const char *a : {"-o", "q", "-ofdf"}) args.push_back(a);
            args.push_back(list);
            args.insert(args.end(), c.sources.begin(), c.sources.end());
            return args;
        };
        auto clear = [&] {
            for (const std::string &result : c.results) {
                EXPECT_TRUE(fs::exists(p(result))) << result;
                fs::remove(p(result));
            }
            EXPECT_TRUE(partsIn(dir.path()).empty()) << partsIn(dir.path()).front();
        };
        // What the console and a list file say.
        ProgramResult r = run(argsWith("list.txt"));
        ASSERT_EQ(0, r.exitStatus) << r.out << r.err;
        const std::string console = r.out, list = readText(p("list.txt"));
        std::string expected = "48 32 48 32\n";
        for (const std::string &result : c.results) expected += result + "\n";
        ASSERT_EQ(expected, list);
        clear();

        r = run(argsWith("/dev/stdout"));
        EXPECT_EQ(0, r.exitStatus) << r.out << r.err;
        EXPECT_EQ(c.onStdout, r.out);
        EXPECT_EQ("", r.err);
        clear();

        vztest::ChildSetup intoFile;
        intoFile.stdoutFile = p("stdout.txt");
        r = vztest::runProgram(vztest::mainProgram(), argsWith("/dev/stdout"), dir.path(), intoFile, 120);
        EXPECT_EQ(0, r.exitStatus) << r.err;
        EXPECT_EQ(c.onStdout, readText(p("stdout.txt")));
        clear();

        r = run(argsWith("/dev/stderr"));
        EXPECT_EQ(0, r.exitStatus) << r.out << r.err;
        EXPECT_EQ(console, r.out);
        EXPECT_EQ(list, r.err);
        clear();

        // One reader, from the pipe's opening to its end; a run that never
        // opens the pipe, or keeps waiting on it, ends in the time-out.
        std::string read;
        std::atomic<bool> done{false};
        std::thread reader([&] {
            const int fd = ::open(p("fifo").c_str(), O_RDONLY | O_CLOEXEC);
            char buffer[4096];
            for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                read.append(buffer, static_cast<size_t>(n));
            if (fd >= 0) ::close(fd);
            done = true;
        });
        r = vztest::runProgram(vztest::mainProgram(), argsWith("fifo"), dir.path(), std::string(), 60);
        // A reader still waiting for a writer is let go.
        for (int k = 0; !done && k < 500; ++k) {
            const int fd = ::open(p("fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        reader.join();
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(0, r.exitStatus) << r.out << r.err;
        EXPECT_EQ(console, r.out);
        EXPECT_EQ(list, read);
        clear();
    }
}

// A named pipe is opened only once the run's checks have passed: a run that
// fails one ends at once, with its own status and line, whether a reader
// ever comes or not, as it would without the list.
TEST_F(RunListFile, ARunThatFailsItsChecksDoesNotWaitForTheReaderOfANamedPipe) {
    threeJpegs();
    ASSERT_EQ(0, mkfifo(p("fifo").c_str(), 0600));
    fs::create_directory(p("out"));
    const struct {
        std::vector<std::string> args;
        int exit;
        std::string err;  // its beginning
    } cases[] = {
            {{"-t2", "s1.jpg", "s2.jpg", "missing.jpg"}, 144, "Could not open missing.jpg"},
            {{"-t2", "-d", "missing/", "s1.jpg", "s2.jpg"}, 255, "Cannot save the results in missing/: "},
            {{"-t2", "-d", "out/.", "s1.jpg", "s2.jpg"}, 156, "Cannot name a result \"out/.s1_2\""},
            {{"-3", "-h", "dng16", "s1.jpg", "s2.jpg"}, 154, "VizivivazeZE doesn't support saving as DNG"},
            {{"s1.jpg", "s2.jpg"}, 154, "VizivivazeZE requires processing options."},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"-ofdf", "fifo"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.err);
        const ProgramResult r = vztest::runProgram(vztest::mainProgram(), args, dir.path(), std::string(), 20);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(c.exit, r.exitStatus) << r.out << r.err;
        EXPECT_EQ(0u, r.err.rfind(c.err, 0)) << r.err;
        EXPECT_TRUE(vztest::namesIn(p("out")).empty());
        EXPECT_TRUE(partsIn(dir.path()).empty()) << partsIn(dir.path()).front();
    }
    for (const std::string &name : vztest::namesIn(dir.path()))
        EXPECT_TRUE(name == "fifo" || name == "out" || name.rfind("s", 0) == 0) << name;
}

// /dev/fd/N and /proc/self/fd/N name the streams the program was started
// with. A number the caller left closed names none, whatever the program
// opened on it since (its own copy of standard error takes the first free
// number): that list cannot be written, is said so, and fails the run with
// its results saved. Passed, the same number takes the list.
TEST_F(RunListFile, ADescriptorTheCallerDidNotPassIsNoList) {
    threeJpegs();
    const std::string given = p("given.txt");
    for (const std::string list : {"/dev/fd/3", "/proc/self/fd/3"}) {
        for (const bool passed : {false, true}) {
            SCOPED_TRACE(list + (passed ? " passed" : " closed"));
            vztest::ChildSetup setup;
            setup.beforeExec = [passed, &given] {
                if (!passed) return close(3) == 0 || errno == EBADF;
                const int fd = ::open(given.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                return fd >= 0 && (fd == 3 || (dup2(fd, 3) == 3 && close(fd) == 0));
            };
            const ProgramResult r =
                    vztest::runProgram(vztest::mainProgram(), {"-0", "-o", "q", "-ofdf", list, "s1.jpg", "s2.jpg"},
                                       dir.path(), setup, 120);
            const std::string said = "Error saving the list of saved files " + list + ": Bad file descriptor\n";
            EXPECT_EQ(passed ? 0 : 255, r.exitStatus) << r.out << r.err;
            EXPECT_EQ((passed ? "" : said) + "Fusing images...\nSaved output file q.jpg\n", r.out);
            EXPECT_EQ("", r.err);
            EXPECT_EQ(passed ? "48 32 48 32\nq.jpg\n" : "", readText(given)) << list;
            EXPECT_FALSE(vztest::jpegPixels(p("q.jpg")).empty());
            fs::remove(p("q.jpg"));
            fs::remove(given);
        }
    }
}

}  // namespace
