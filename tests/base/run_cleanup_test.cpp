// The registry of what a run has on disk and as child processes, and the
// interruption that takes it away.
#include "base/run_cleanup.h"
#include "base/run_cleanup_detail.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(RunCleanup, InterruptLine) {
    EXPECT_EQ("Interrupted: no result of this run was kept.\n", run_cleanup::interruptLine({}));
    EXPECT_EQ("Interrupted: the results already complete were kept: out/a.hdr out/aAuto.jpg\n",
              run_cleanup::interruptLine({"out/a.hdr", "out/aAuto.jpg"}));
}

TEST(RunCleanup, FilesAreRegisteredUntilRemovedOrPlaced) {
    vztest::ScratchDir dir;
    run_cleanup::forgetAll();
    const std::string a = dir.file("a"), b = dir.file("b");
    ASSERT_TRUE(run_cleanup::createFile(a));
    EXPECT_FALSE(run_cleanup::createFile(a));
    EXPECT_EQ(EEXIST, errno);
    ASSERT_TRUE(run_cleanup::createFile(b));
    EXPECT_EQ((std::vector<std::string>{a, b}), run_cleanup::registeredFiles());
    EXPECT_EQ(0, run_cleanup::removeFile(a));
    EXPECT_FALSE(fs::exists(a));
    const std::string placed = dir.file("placed");
    EXPECT_TRUE(run_cleanup::commit(b, [&](std::string *final) {
        *final = placed;
        return std::rename(b.c_str(), placed.c_str()) == 0;
    }));
    EXPECT_TRUE(run_cleanup::registeredFiles().empty());
    EXPECT_EQ(std::vector<std::string>{placed}, run_cleanup::completedResults());
    // A failed placing keeps the temporary registered.
    ASSERT_TRUE(run_cleanup::createFile(a));
    EXPECT_FALSE(run_cleanup::commit(a, [](std::string *) { return false; }));
    EXPECT_EQ(std::vector<std::string>{a}, run_cleanup::registeredFiles());
    run_cleanup::forgetAll();
}

// A file the run keeps up to date (its list of saved files) replaces the
// one under its name whole; it is no temporary once renamed, nor a result.
TEST(RunCleanup, AReplacingFileIsForgottenOnceInPlace) {
    vztest::ScratchDir dir;
    run_cleanup::forgetAll();
    const std::string temp = dir.file(".list"), list = dir.file("list.txt");
    ASSERT_TRUE(vztest::writeFileText(list, "old\n"));
    ASSERT_TRUE(run_cleanup::createFile(temp));
    ASSERT_TRUE(vztest::writeFileText(temp, "new\n"));
    EXPECT_TRUE(run_cleanup::replaceWith(temp, list));
    EXPECT_FALSE(fs::exists(temp));
    const std::vector<unsigned char> bytes = vztest::readFileBytes(list);
    EXPECT_EQ("new\n", std::string(bytes.begin(), bytes.end()));
    EXPECT_TRUE(run_cleanup::registeredFiles().empty());
    EXPECT_TRUE(run_cleanup::completedResults().empty());
    // A rename that fails keeps the temporary the run's, with its errno.
    ASSERT_TRUE(run_cleanup::createFile(temp));
    errno = 0;
    EXPECT_FALSE(run_cleanup::replaceWith(temp, dir.file("missing/list.txt")));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(std::vector<std::string>{temp}, run_cleanup::registeredFiles());
    run_cleanup::forgetAll();
}

// A metadata tool killed while it wrote into a file of the run leaves its
// work file beside it: removing the file takes that too. A file that is not
// the run's keeps whatever lies beside it.
TEST(RunCleanup, RemovingAFileOfTheRunTakesTheToolsWorkFile) {
    vztest::ScratchDir dir;
    run_cleanup::forgetAll();
    const std::string ours = dir.file("ours.jpg"), other = dir.file("other.jpg");
    ASSERT_TRUE(run_cleanup::createFile(ours));
    for (const std::string &f : {ours + "_exiftool_tmp", other, other + "_exiftool_tmp"})
        ASSERT_TRUE(vztest::writeFileText(f, "x"));
    EXPECT_EQ(0, run_cleanup::removeFile(ours));
    EXPECT_FALSE(fs::exists(ours + "_exiftool_tmp"));
    EXPECT_EQ(0, run_cleanup::removeFile(other));
    EXPECT_TRUE(fs::exists(other + "_exiftool_tmp"));
    // The result and errno are the removal's own.
    errno = 0;
    EXPECT_NE(0, run_cleanup::removeFile(ours));
    EXPECT_EQ(ENOENT, errno);
    run_cleanup::forgetAll();
}

// Only a child the registry holds is signalled: once collected, its number
// may belong to another process.
TEST(RunCleanup, OnlyARegisteredChildIsSignalled) {
    run_cleanup::forgetAll();
    const pid_t child = run_cleanup::startChild([] {
        const pid_t pid = fork();
        if (pid == 0) {
            pause();
            _exit(0);
        }
        return pid;
    });
    ASSERT_GT(child, 0);
    EXPECT_TRUE(run_cleanup::signalChild(child, SIGTERM));
    const int status = run_cleanup::reapChild(child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_FALSE(run_cleanup::signalChild(child, 0));
    EXPECT_FALSE(run_cleanup::signalChild(getpid(), 0));
    EXPECT_FALSE(run_cleanup::signalChild(-1, 0));
}

// A process that registers a temporary, a complete result and a child, then
// gets the signal: the temporary and the child are gone, the result stays and
// is named, and the status is 128 + the signal's number.
TEST(RunCleanup, SignalRemovesTemporariesEndsChildrenAndKeepsResults) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        vztest::ScratchDir dir;
        const std::string temp = dir.file("temp"), result = dir.file("result"), pidFile = dir.file("pid");
        const std::string list = dir.file("list");
        int report[2];
        ASSERT_EQ(0, pipe(report));
        const pid_t pid = fork();
        if (pid == 0) {
            close(report[0]);
            run_cleanup::forgetAll();
            run_cleanup::installInterruptHandling(report[1]);
            if (!run_cleanup::createFile(temp) || !run_cleanup::createFile(result + ".part")) _exit(2);
            run_cleanup::commit(result + ".part", [&](std::string *final) {
                *final = result;
                return std::rename((result + ".part").c_str(), result.c_str()) == 0;
            });
            // The list of saved files: kept whole, and not named.
            if (!run_cleanup::createFile(list + ".part") || !run_cleanup::replaceWith(list + ".part", list)) _exit(3);
            if (!run_cleanup::createFile(list + ".next")) _exit(4);
            const pid_t child = run_cleanup::startChild([] {
                const pid_t p = fork();
                if (p == 0) {
                    sigset_t none;
                    sigemptyset(&none);
                    sigprocmask(SIG_SETMASK, &none, nullptr);
                    execl("/bin/sleep", "sleep", "30", static_cast<char *>(nullptr));
                    _exit(127);
                }
                return p;
            });
            FILE *f = std::fopen(pidFile.c_str(), "w");
            std::fprintf(f, "%d\n", static_cast<int>(child));
            std::fclose(f);
            kill(getpid(), sig);
            for (;;) pause();
        }
        ASSERT_GT(pid, 0);
        close(report[1]);
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(128 + sig, WEXITSTATUS(status));
        std::string line;
        char buf[512];
        ssize_t n;
        while ((n = read(report[0], buf, sizeof buf)) > 0) line.append(buf, static_cast<size_t>(n));
        close(report[0]);
        EXPECT_EQ("Interrupted: the results already complete were kept: " + result + "\n", line);
        EXPECT_FALSE(fs::exists(temp));
        EXPECT_TRUE(fs::exists(result));
        EXPECT_TRUE(fs::exists(list));
        EXPECT_FALSE(fs::exists(list + ".next"));
        const std::vector<unsigned char> text = vztest::readFileBytes(pidFile);
        ASSERT_FALSE(text.empty());
        const pid_t child = static_cast<pid_t>(std::stol(std::string(text.begin(), text.end())));
        EXPECT_NE(0, kill(child, 0)) << "the child still runs";
    }
}

// A writer that opens a registered temporary by its name again and again
// (as the out-of-core tone mapper does) must not bring it back once the
// cleanup has removed it. The report pipe is kept full until the parent has
// waited, so the cleanup's end lingers long after its removals.
TEST(RunCleanup, ReopeningWriterCannotBringBackARemovedTemporary) {
    vztest::ScratchDir dir;
    const std::string temp = dir.file("temp");
    int report[2];
    ASSERT_EQ(0, pipe(report));
    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        run_cleanup::forgetAll();
        run_cleanup::installInterruptHandling(report[1]);
        const int flags = fcntl(report[1], F_GETFL);
        fcntl(report[1], F_SETFL, flags | O_NONBLOCK);
        char fill[4096] = {};
        while (write(report[1], fill, sizeof fill) > 0) {
        }
        fcntl(report[1], F_SETFL, flags);
        if (!run_cleanup::createFile(temp)) _exit(2);
        std::thread([&temp] {
            for (;;) {
                std::FILE *f = run_cleanup::openFile(temp.c_str(), "wb");
                if (f) {
                    std::fputs("level", f);
                    std::fclose(f);
                }
            }
        }).detach();
        kill(getpid(), SIGTERM);
        for (;;) pause();
    }
    ASSERT_GT(pid, 0);
    close(report[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    char buf[4096];
    while (read(report[0], buf, sizeof buf) > 0) {
    }
    close(report[0]);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(128 + SIGTERM, WEXITSTATUS(status));
    EXPECT_FALSE(fs::exists(temp));
}

// Waits until the watcher has taken the signal sent to the process.
void waitUntilTaken(int sig) {
    for (int i = 0; i < 5000; ++i) {
        sigset_t pending;
        sigpending(&pending);
        if (!sigismember(&pending, sig)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::string readAll(int fd) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    return text;
}

// A signal the watcher has taken before the run's end makes the run an
// interrupted one, however soon the process goes on to exit: the status
// and the line agree. The report pipe has room for the line's first page
// only, so the watcher is still writing the line when the run reaches its
// end (by the end of main, or by exit).
TEST(RunCleanup, SignalTakenBeforeTheRunsEndInterruptsIt) {
    const long page = sysconf(_SC_PAGESIZE);
    for (const bool throughExit : {false, true}) {
        SCOPED_TRACE(throughExit ? "exit" : "end of main");
        vztest::ScratchDir dir;
        const std::string temp = dir.file("temp");
        // A line longer than the pipe's free page.
        std::vector<std::string> results;
        for (size_t total = 0; total < 2 * static_cast<size_t>(page); total += results.back().size() + 1)
            results.push_back(dir.file("result" + std::to_string(results.size()) + std::string(100, 'r')));
        int report[2];
        ASSERT_EQ(0, pipe(report));
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            close(report[0]);
            run_cleanup::forgetAll();
            run_cleanup::installInterruptHandling(report[1]);
            if (fcntl(report[1], F_SETPIPE_SZ, static_cast<int>(2 * page)) != 2 * page) _exit(2);
            const std::string fill(static_cast<size_t>(page), '.');
            if (write(report[1], fill.data(), fill.size()) != static_cast<ssize_t>(fill.size())) _exit(2);
            if (!run_cleanup::createFile(temp)) _exit(2);
            for (const std::string &r : results) {
                if (!run_cleanup::createFile(r + ".part")) _exit(2);
                run_cleanup::commit(r + ".part", [&r](std::string *final) {
                    *final = r;
                    return std::rename((r + ".part").c_str(), r.c_str()) == 0;
                });
            }
            kill(getpid(), SIGINT);
            waitUntilTaken(SIGINT);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (throughExit) std::exit(0);
            run_cleanup::finishRun();
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        close(report[1]);
        // The pipe is read once the process has had time to end.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const std::string said = readAll(report[0]);
        close(report[0]);
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(128 + SIGINT, WEXITSTATUS(status));
        // The whole line after the fill (compared without printing pages of
        // it).
        const std::string whole = std::string(static_cast<size_t>(page), '.') + run_cleanup::interruptLine(results);
        EXPECT_EQ(whole.size(), said.size());
        EXPECT_TRUE(whole == said) << said.substr(static_cast<size_t>(page), 80);
        EXPECT_FALSE(fs::exists(temp));
        for (const std::string &r : results) EXPECT_TRUE(fs::exists(r)) << r;
    }
}

std::string g_exitTemp;

// A signal after the run's end changes nothing: the process ends with the
// run's own status, prints no line, and its exit handlers (the removal of
// temporary files) run.
TEST(RunCleanup, SignalAfterTheRunsEndChangesNothing) {
    vztest::ScratchDir dir;
    g_exitTemp = dir.file("temp");
    const std::string result = dir.file("result");
    int report[2];
    ASSERT_EQ(0, pipe(report));
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        run_cleanup::forgetAll();
        run_cleanup::installInterruptHandling(report[1]);
        if (!run_cleanup::createFile(g_exitTemp) || !run_cleanup::createFile(result + ".part")) _exit(2);
        std::atexit([] { run_cleanup::removeFile(g_exitTemp); });
        run_cleanup::commit(result + ".part", [&result](std::string *final) {
            *final = result;
            return std::rename((result + ".part").c_str(), result.c_str()) == 0;
        });
        run_cleanup::finishRun();
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            kill(getpid(), sig);
            waitUntilTaken(sig);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::exit(3);
    }
    ASSERT_GT(pid, 0);
    close(report[1]);
    const std::string said = readAll(report[0]);
    close(report[0]);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(3, WEXITSTATUS(status));
    EXPECT_EQ("", said);
    EXPECT_TRUE(fs::exists(result));
    EXPECT_FALSE(fs::exists(g_exitTemp));
}

}  // namespace
