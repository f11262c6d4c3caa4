// Runs interrupted by SIGINT, SIGTERM and SIGHUP at several moments: the
// status, the files left in the destination, the swap folder and /tmp, and
// the helper processes; a prior file of a result's name; a destination that
// cannot take the results.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <tiffio.h>

#include "bracket_fixture.h"
#include "imageio/imageio.h"
#include "imageio/radiance.h"
#include "processes.h"
#include "result_checks.h"
#include "run_program.h"
#include "scratch_dir.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

std::string readText(const std::string &path) {
    const std::vector<unsigned char> b = vztest::readFileBytes(path);
    return std::string(b.begin(), b.end());
}

struct Outcome {
    int exitStatus = -1;
    int killedBy = 0;      // a signal that ended the program itself
    bool reached = false;  // the watched temporary appeared
    // Stopped with that temporary still there and signalled: the run had
    // work left, so it cannot have ended as a whole run.
    bool heldWithWorkLeft = false;
    std::string err;
    pid_t session = -1;
};

bool isPartOf(const std::string &name, const std::string &suffix) {
    return name.rfind(".vzpart", 0) == 0 && name.size() >= suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The run's temporaries in folder whose names end with suffix.
std::vector<std::string> partsIn(const std::string &folder, const std::string &suffix) {
    std::vector<std::string> parts;
    for (const auto &e : fs::directory_iterator(folder))
        if (isPartOf(e.path().filename().string(), suffix)) parts.push_back(e.path().filename().string());
    return parts;
}

std::set<std::string> namesIn(const std::string &folder) {
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// Reads what the watch (non-blocking) has queued: true when a temporary
// ending with suffix was created.
bool partReported(int watch, const std::string &suffix) {
    bool seen = false;
    alignas(inotify_event) char buf[16384];
    for (;;) {
        const ssize_t got = ::read(watch, buf, sizeof buf);
        if (got <= 0) return seen;
        for (const char *p = buf; p < buf + got;) {
            const auto *ev = reinterpret_cast<const inotify_event *>(p);
            if (ev->len > 0 && isPartOf(ev->name, suffix)) seen = true;
            p += sizeof(inotify_event) + ev->len;
        }
    }
}

// Waits until the watch reports a temporary ending with suffix (true) or the
// run has ended without one (false; the run is left to be collected). Such
// a temporary can live for less than a millisecond, so its creation is
// taken from the watch's queue, which keeps it even when the run has ended
// since, rather than from looking at the folder.
bool waitForPart(pid_t pid, int watch, const std::string &suffix) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (std::chrono::steady_clock::now() < giveUp) {
        pollfd p = {watch, POLLIN, 0};
        if (poll(&p, 1, 10) > 0 && partReported(watch, suffix)) return true;
        siginfo_t info = {};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            return partReported(watch, suffix);
    }
    ADD_FAILURE() << "the run neither made a temporary ending with " << suffix << " nor ended";
    kill(pid, SIGKILL);
    return false;
}

// The program in a session of its own (so that whatever it starts can be
// found afterwards), in workDir, its error stream into errPath, its
// standard output into outFd (/dev/null when < 0).
pid_t startRun(const std::vector<std::string> &args, const std::string &workDir, const std::string &errPath,
               int outFd = -1) {
    vztest::ExecArgs argv(vztest::mainProgram(), args);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        if (chdir(workDir.c_str()) != 0) _exit(127);
        const int out = outFd >= 0 ? outFd : open("/dev/null", O_WRONLY);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0) _exit(127);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(argv.argv()[0], argv.argv());
        _exit(127);
    }
    return pid;
}

void recordEnd(int status, Outcome *o) {
    if (WIFEXITED(status)) o->exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) o->killedBy = WTERMSIG(status);
}

void collect(pid_t pid, Outcome *o) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    recordEnd(status, o);
}

// The program signalled after delayMs (never when < 0).
Outcome runAndSignal(const std::vector<std::string> &args, const std::string &workDir, int delayMs, int sig) {
    const std::string errPath = workDir + "/stderr.txt";
    Outcome o;
    const pid_t pid = startRun(args, workDir, errPath);
    if (pid < 0) return o;
    o.session = pid;
    if (delayMs >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        kill(pid, sig);
    }
    collect(pid, &o);
    o.err = readText(errPath);
    return o;
}

// Stops the program and its helpers (the session's process group), calls
// whileStopped, and sends the signal before they go on, so that what the
// stop caught is what the signal meets. False, with the end recorded, when
// the program had ended before it could be stopped.
bool signalWhileStopped(pid_t pid, int sig, const std::function<void()> &whileStopped, Outcome *o) {
    kill(-pid, SIGSTOP);
    int status = 0;
    while (waitpid(pid, &status, WUNTRACED) < 0 && errno == EINTR) {
    }
    const bool stopped = WIFSTOPPED(status);
    if (stopped) {
        if (whileStopped) whileStopped();
        kill(pid, sig);
    } else {
        recordEnd(status, o);
    }
    // Also when the program had ended: a helper it left must not stay
    // stopped.
    kill(-pid, SIGCONT);
    return stopped;
}

// The program signalled once its standard output has said "Saved output
// file" `saves` times, so once its last result is in place: after delayUs,
// or (when < 0) at once, with the program stopped there.
Outcome runAndSignalAfterSaves(const std::vector<std::string> &args, const std::string &workDir, int saves, int delayUs,
                               int sig) {
    const std::string errPath = workDir + "/stderr.txt";
    Outcome o;
    int console[2];
    if (pipe2(console, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe: " << std::strerror(errno);
        return o;
    }
    const pid_t pid = startRun(args, workDir, errPath, console[1]);
    close(console[1]);
    if (pid < 0) {
        close(console[0]);
        return o;
    }
    o.session = pid;
    bool ended = false;
    std::string said;
    char buf[4096];
    for (ssize_t got; (got = read(console[0], buf, sizeof buf)) != 0;) {
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        said.append(buf, static_cast<size_t>(got));
        if (o.reached) continue;
        int count = 0;
        for (size_t at = said.find("Saved output file "); at != std::string::npos;
             at = said.find("Saved output file ", at + 1))
            if (said.find('\n', at) != std::string::npos) ++count;
        if (count < saves) continue;
        o.reached = true;
        if (delayUs < 0) {
            ended = !signalWhileStopped(pid, sig, nullptr, &o);
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
            kill(pid, sig);
        }
    }
    close(console[0]);
    if (!ended) collect(pid, &o);
    o.err = readText(errPath);
    return o;
}

// The moment to interrupt a run at: a temporary of the run whose name ends
// with suffix has appeared in folder.
struct Moment {
    std::string folder, suffix;
    // Looks at the files while the run is stopped there.
    std::function<void()> whileHeld;
};

// The program signalled at the moment: as soon as the temporary appears the
// run and its helpers are stopped, the moment is looked at, and the signal
// is sent before they go on, so that what the stop caught is what the
// signal meets. The stop may come too late (the run has ended, or ends on
// its way out): the run is then collected as it ended.
Outcome runAndSignalAt(const std::vector<std::string> &args, const std::string &workDir, int sig, const Moment &at) {
    const std::string errPath = workDir + "/stderr.txt";
    Outcome o;
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, at.folder.c_str(), IN_CREATE) < 0) {
        ADD_FAILURE() << "cannot watch " << at.folder << ": " << std::strerror(errno);
        if (watch >= 0) close(watch);
        return o;
    }
    const pid_t pid = startRun(args, workDir, errPath);
    if (pid < 0) {
        close(watch);
        return o;
    }
    o.session = pid;
    o.reached = waitForPart(pid, watch, at.suffix);
    close(watch);
    bool ended = false;
    if (o.reached) {
        ended = !signalWhileStopped(
                pid, sig,
                [&] {
                    o.heldWithWorkLeft = !partsIn(at.folder, at.suffix).empty();
                    if (at.whileHeld) at.whileHeld();
                },
                &o);
    }
    if (!ended) collect(pid, &o);
    o.err = readText(errPath);
    return o;
}

// An interrupted run says which of its results it kept: exactly the files
// of the folder that it made (files that were there before and were left
// as they were, unchanged, aside).
void expectKeptAndNamed(const std::string &err, const std::string &folder, const std::set<std::string> &unchanged) {
    const size_t at = err.find("Interrupted: ");
    ASSERT_NE(std::string::npos, at) << err;
    const std::string line = err.substr(at, err.find('\n', at) - at);
    std::set<std::string> made;
    for (const std::string &n : namesIn(folder))
        if (!unchanged.count(n)) made.insert(folder + "/" + n);
    if (made.empty()) {
        EXPECT_EQ("Interrupted: no result of this run was kept.", line);
        return;
    }
    const std::string head = "Interrupted: the results already complete were kept:";
    ASSERT_TRUE(line.rfind(head, 0) == 0) << "results are there, yet: " << line;
    std::set<std::string> named;
    std::istringstream words(line.substr(head.size()));
    for (std::string w; words >> w;) named.insert(w);
    EXPECT_EQ(made, named) << line;
}

// How a signalled run ended. The status and the error stream always agree:
// the run was interrupted (128 + the signal, and the line naming exactly
// the results it made in folder), or the signal changed nothing (0 and no
// such line: it came once the run had finished), or it came before the
// program took signals (ended by it, nothing said). Each is told by the
// line, and the status is checked against it.
enum class End { BeforeStart, Interrupted, Finished };

End expectOneConsistentEnd(const Outcome &o, int sig, const std::string &folder,
                           const std::set<std::string> &unchanged = {}) {
    const bool line = o.err.find("Interrupted: ") != std::string::npos;
    if (o.killedBy != 0) {
        EXPECT_EQ(sig, o.killedBy);
        EXPECT_FALSE(line) << o.err;
        return End::BeforeStart;
    }
    if (line) {
        EXPECT_EQ(128 + sig, o.exitStatus) << "interrupted, yet: " << o.err;
        expectKeptAndNamed(o.err, folder, unchanged);
        return End::Interrupted;
    }
    EXPECT_EQ(0, o.exitStatus) << "not said to be interrupted, yet: " << o.err;
    return End::Finished;
}

// Processes of a session still there (the program's helpers).
std::vector<std::string> sessionMembers(pid_t session) {
    std::vector<std::string> found;
    for (const vztest::ProcessEntry &p : vztest::listProcesses())
        if (p.session == session) found.push_back(std::to_string(p.pid) + " (" + p.name + ")");
    return found;
}

// The program's own temporaries in /tmp: names it uses, present now and not
// before. Other programs on the machine use the same names for a few
// seconds each, so a name only counts when it is still there well after the
// interrupted program has ended.
std::set<std::string> tmpNames() {
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator("/tmp")) {
        const std::string n = e.path().filename().string();
        if (n.rfind("cl1", 0) == 0 || n.rfind("cl2", 0) == 0 || n.rfind("vzxmp", 0) == 0 || n.rfind("clUrl", 0) == 0)
            names.insert(n);
    }
    return names;
}

std::vector<std::string> lastingNewTmpNames(const std::set<std::string> &before) {
    std::vector<std::string> fresh;
    for (const std::string &n : tmpNames())
        if (!before.count(n)) fresh.push_back(n);
    std::vector<std::string> lasting = fresh;
    for (int i = 0; i < 60 && !lasting.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        std::vector<std::string> still;
        for (const std::string &n : lasting)
            if (fs::exists("/tmp/" + n)) still.push_back(n);
        lasting.swap(still);
    }
    return lasting;
}

bool endsWithEoi(const std::string &path) {
    const std::vector<unsigned char> b = vztest::readFileBytes(path);
    return b.size() > 4 && b[b.size() - 2] == 0xFF && b[b.size() - 1] == 0xD9;
}

// A whole result of the given size, read through to its end.
void expectWholeResult(const fs::path &file, int w, int h) {
    const std::string path = file.string();
    const std::string ext = file.extension().string();
    if (ext == ".jpg") {
        int rw = 0, rh = 0;
        EXPECT_FALSE(vztest::jpegPixels(path, &rw, &rh).empty());
        EXPECT_EQ(w, rw);
        EXPECT_EQ(h, rh);
        EXPECT_TRUE(endsWithEoi(path));
    } else if (ext == ".hdr") {
        int ii[72] = {};
        float prim[12] = {};
        ASSERT_GE(rgbe_dim(path.c_str(), prim, ii), 0);
        ASSERT_EQ(w, ii[0]);
        ASSERT_EQ(h, ii[1]);
        std::vector<unsigned char> px(static_cast<size_t>(w) * h * 4);
        EXPECT_EQ(h, bm_io_read_rgbe(w, h, path.c_str(), px.data()));
    } else if (ext == ".exr") {
        int size[2] = {};
        ASSERT_GE(bmexr_dim(path.c_str(), size), 0);
        ASSERT_EQ(w, size[0]);
        ASSERT_EQ(h, size[1]);
        std::vector<unsigned char> px(static_cast<size_t>(w) * h * 12);
        float stats[3] = {};
        EXPECT_GE(bmexr_read(path.c_str(), stats, px.data()), 0);
    } else if (ext == ".tif") {
        // The merged image as a float TIFF: every scanline must read.
        TIFF *t = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(nullptr, t);
        uint32_t tw = 0, th = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &tw);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &th);
        EXPECT_EQ(static_cast<uint32_t>(w), tw);
        EXPECT_EQ(static_cast<uint32_t>(h), th);
        std::vector<unsigned char> row(static_cast<size_t>(TIFFScanlineSize(t)));
        for (uint32_t y = 0; y < th; ++y) EXPECT_EQ(1, TIFFReadScanline(t, row.data(), y)) << "row " << y;
        TIFFClose(t);
    } else {
        ADD_FAILURE() << "unexpected file";
    }
}

// Every file of the folder is a whole result of the given size (or one of
// the files that were there before, unchanged).
void expectOnlyWholeResults(const std::string &folder, int w, int h, const std::set<std::string> &prior) {
    for (const auto &e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        SCOPED_TRACE(e.path().string());
        if (prior.count(name)) continue;
        EXPECT_NE('.', name[0]) << "a temporary of the run is left";
        expectWholeResult(e.path(), w, h);
    }
}

constexpr int kW = 1200, kH = 800;

class InterruptTest : public ::testing::Test {
protected:
    vztest::ScratchDir dir;
    std::vector<std::string> sources;
    void SetUp() override {
        sources = vztest::writeBracket(dir.path(), "s", vztest::threeShots(), kW, kH);
        ASSERT_EQ(3u, sources.size());
    }
    // A fresh destination and swap folder for one run.
    std::string fresh(const std::string &name) {
        const std::string p = dir.file(name);
        fs::remove_all(p);
        fs::create_directories(p);
        return p;
    }
};

TEST_F(InterruptTest, AnyMomentLeavesOnlyWholeResultsNoTemporaryAndNoHelper) {
    struct Case {
        std::vector<std::string> methods;
        int sig;
        std::set<std::string> results;  // of the whole run
    };
    const std::vector<Case> cases = {
            {{"-0", "-1", "-2", "-t2", "-3"},
             SIGTERM,
             {"s1_2_3.hdr", "s1_2_3Auto.jpg", "s1_2_3Average.jpg", "s1_2_3Compressor.jpg", "s1_2_3Natural.jpg"}},
            {{"-x", "Natural", "-t1", "-md", "-h", "exr"},
             SIGINT,
             {"s1_2_3.exr", "s1_2_3Natural.jpg", "s1_2_3Enhancer.jpg"}},
            {{"-4s", "5", "-t2", "-h", "tif32"}, SIGHUP, {"s1_2_3.tif", "s1_2_3Compressor.jpg", "s1_2_3Intensive.jpg"}},
    };
    const int delays[] = {50, 300, 700, 1200, 2000};
    for (const Case &c : cases) {
        for (int delay : delays) {
            SCOPED_TRACE(c.methods[0] + " " + c.methods[1] + " after " + std::to_string(delay) + " ms");
            const std::string out = fresh("out"), swap = fresh("swap");
            std::vector<std::string> args = {"-d", out + "/", "-sd", swap};
            args.insert(args.end(), c.methods.begin(), c.methods.end());
            args.insert(args.end(), sources.begin(), sources.end());
            const std::set<std::string> tmpBefore = tmpNames();
            const Outcome o = runAndSignal(args, dir.path(), delay, c.sig);
            // Whichever the signal met: the program before it had started
            // (ended by the signal with nothing made), the run (interrupted,
            // with what it kept named), or a run that had already ended
            // (every result there).
            switch (expectOneConsistentEnd(o, c.sig, out)) {
                case End::BeforeStart:
                    EXPECT_TRUE(fs::is_empty(out));
                    break;
                case End::Interrupted:
                    for (const std::string &n : namesIn(out)) EXPECT_TRUE(c.results.count(n)) << n;
                    break;
                case End::Finished:
                    EXPECT_EQ(c.results, namesIn(out));
                    break;
            }
            EXPECT_TRUE(sessionMembers(o.session).empty());
            expectOnlyWholeResults(out, kW, kH, {});
            EXPECT_TRUE(fs::is_empty(swap));
            const std::vector<std::string> lasting = lastingNewTmpNames(tmpBefore);
            EXPECT_TRUE(lasting.empty()) << lasting.front();
        }
    }
}

TEST_F(InterruptTest, PriorFileOfTheNameIsKeptUntilReplaced) {
    // With -oo the HDR file replaces one of its name; the earlier file
    // stays whole until the new one is complete. A result never replaces a
    // file: it takes the next free name.
    const std::string out = dir.file("out");
    const std::string hdr = out + "/s1_2_3.hdr", jpg = out + "/s1_2_3.jpg";
    const auto withEarlierFiles = [&] {
        fresh("out");
        ASSERT_TRUE(vztest::writeFileText(hdr, "an earlier file"));
        ASSERT_TRUE(vztest::writeFileText(jpg, "an earlier result"));
    };
    std::vector<std::string> args = {"-d", out + "/", "-oo", "s1_2_3", "-t2"};
    args.insert(args.end(), sources.begin(), sources.end());
    const auto expectWholeRun = [&](const Outcome &o) {
        ASSERT_EQ(0, o.exitStatus) << o.err;
        EXPECT_EQ((std::set<std::string>{"s1_2_3.hdr", "s1_2_3.jpg", "s1_2_3_1.jpg"}), namesIn(out));
        EXPECT_NE("an earlier file", readText(hdr));
        EXPECT_EQ("an earlier result", readText(jpg));
        expectOnlyWholeResults(out, kW, kH, {"s1_2_3.jpg"});
    };

    // Held while the new HDR file is being written (or, held later, once
    // it is in place), and signalled there.
    const auto whileHeld = [&] {
        ASSERT_TRUE(fs::exists(hdr)) << "the name is left without a file";
        const bool earlier = readText(hdr) == "an earlier file";
        if (!partsIn(out, ".hdr").empty()) {
            EXPECT_TRUE(earlier) << "replaced before the new file was whole";
        }
        if (!earlier) expectWholeResult(hdr, kW, kH);
        EXPECT_EQ("an earlier result", readText(jpg));
    };
    ASSERT_NO_FATAL_FAILURE(withEarlierFiles());
    const Outcome o = runAndSignalAt(args, dir.path(), SIGTERM, {out, ".hdr", whileHeld});
    EXPECT_TRUE(o.reached) << "the new HDR file was not written apart from the earlier one";
    // The new file, when it was whole before the signal took effect, is a
    // result kept like any other.
    std::set<std::string> unchanged = {"s1_2_3.jpg"};
    if (readText(hdr) == "an earlier file") unchanged.insert("s1_2_3.hdr");
    const End end = expectOneConsistentEnd(o, SIGTERM, out, unchanged);
    ASSERT_NE(End::BeforeStart, end);
    if (end == End::Finished) {
        // It had ended, or was on its way out, when held.
        EXPECT_FALSE(o.heldWithWorkLeft) << "the signal was not acted on";
        expectWholeRun(o);
    } else {
        EXPECT_EQ("an earlier result", readText(jpg));
        expectOnlyWholeResults(out, kW, kH, unchanged);
    }

    ASSERT_NO_FATAL_FAILURE(withEarlierFiles());
    expectWholeRun(runAndSignal(args, dir.path(), -1, 0));
}

TEST_F(InterruptTest, CompleteResultsAreKeptAndNamed) {
    const std::string out = fresh("out");
    std::vector<std::string> args = {"-d", out + "/", "-0", "-1", "-t2", "-3"};
    args.insert(args.end(), sources.begin(), sources.end());
    // Held while a JPEG result is being written: whatever was complete by
    // then is before the signal, so it stays.
    std::set<std::string> completeWhenHeld;
    const auto whileHeld = [&] {
        for (const std::string &n : namesIn(out))
            if (n[0] != '.') completeWhenHeld.insert(n);
    };
    const Outcome o = runAndSignalAt(args, dir.path(), SIGINT, {out, ".jpg", whileHeld});
    EXPECT_TRUE(o.reached);
    const End end = expectOneConsistentEnd(o, SIGINT, out);
    ASSERT_NE(End::BeforeStart, end);
    if (end == End::Finished) {
        // It had ended, or was on its way out, when held.
        EXPECT_FALSE(o.heldWithWorkLeft) << "the signal was not acted on";
        EXPECT_EQ((std::set<std::string>{"s1_2_3.hdr", "s1_2_3Auto.jpg", "s1_2_3Average.jpg", "s1_2_3Compressor.jpg"}),
                  namesIn(out));
    } else {
        const std::set<std::string> kept = namesIn(out);
        for (const std::string &n : completeWhenHeld) EXPECT_TRUE(kept.count(n)) << n << " was complete but is gone";
    }
    expectOnlyWholeResults(out, kW, kH, {});
}

// What the run said on its error stream before the signal reaches the
// console in its place, ahead of the interruption line, not lost with it.
TEST_F(InterruptTest, EarlierErrorLinesAreNotLost) {
    const std::string out = fresh("out");
    std::vector<std::string> args = {"-d", out + "/", "-gh", "-gmf", dir.file("no-such-mask.bin"), "-t2", "-3"};
    args.insert(args.end(), sources.begin(), sources.end());
    // Held while the HDR file is being written, after the mask was refused.
    const Outcome o = runAndSignalAt(args, dir.path(), SIGINT, {out, ".hdr", nullptr});
    EXPECT_TRUE(o.reached);
    const std::string said = "Error loading ghost mask file.  Deghosting will not be done\n";
    const size_t at = o.err.find(said);
    ASSERT_NE(std::string::npos, at) << o.err;
    const End end = expectOneConsistentEnd(o, SIGINT, out);
    ASSERT_NE(End::BeforeStart, end);
    if (end == End::Finished) {
        // It had ended, or was on its way out, when held.
        EXPECT_FALSE(o.heldWithWorkLeft) << "the signal was not acted on";
        EXPECT_EQ((std::set<std::string>{"s1_2_3.hdr", "s1_2_3.jpg"}), namesIn(out));
    } else {
        EXPECT_LT(at, o.err.find("Interrupted: ")) << o.err;
    }
}

// A signal at the very end of a run, once its last result is in place,
// while it ends its metadata tool, gives the console back and exits: the
// run was either interrupted, with the line naming every result, or it had
// finished and the signal changed nothing. The results stay whole and no
// helper is left either way.
TEST_F(InterruptTest, SignalAtTheEndOfTheRunGetsOneAnswer) {
    const std::set<std::string> results = {"s1_2_3Average.jpg", "s1_2_3Natural.jpg"};
    // Microseconds after the last result's line (< 0: held there), from
    // before the end of the run to well into the program's exit, also in a
    // sanitizer build.
    const int delays[] = {-1, 0, 200, 500, 1000, 1500, 2000, 3000, 4000, 6000, 9000, 15000, 25000, 100000, 300000};
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    int tried = 0;
    for (const int delay : delays) {
        const int sig = signals[tried++ % 3];
        SCOPED_TRACE(std::to_string(delay) + " us after the last result, signal " + std::to_string(sig));
        const std::string out = fresh("out");
        std::vector<std::string> args = {"-d", out + "/", "-0", "-x", "Natural"};
        args.insert(args.end(), sources.begin(), sources.end());
        const Outcome o = runAndSignalAfterSaves(args, dir.path(), 2, delay, sig);
        ASSERT_TRUE(o.reached) << o.err;
        EXPECT_NE(End::BeforeStart, expectOneConsistentEnd(o, sig, out));
        EXPECT_EQ(results, namesIn(out));
        expectOnlyWholeResults(out, kW, kH, {});
        EXPECT_TRUE(sessionMembers(o.session).empty());
    }
}

// A console reader that goes away early, and a file-size limit that a
// result's write meets, must not end the run on the spot with its
// temporaries left: the first is a lost console line (the run completes),
// the second a failed save.
TEST_F(InterruptTest, ClosedConsolePipeAndFileSizeLimitLeaveNoTemporary) {
    struct Case {
        const char *name;
        bool closedPipe;
        rlim_t sizeLimit;  // bytes, 0: none
    } cases[] = {{"pipe", true, 0}, {"limit", false, 1 << 20}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = fresh(c.name);
        std::vector<std::string> args = {"-d", out + "/", "-3", "-0", "-t2", "-x", "Natural"};
        args.insert(args.end(), sources.begin(), sources.end());
        vztest::ExecArgs argv(vztest::mainProgram(), args);
        int console[2];
        ASSERT_EQ(0, pipe(console));
        const pid_t pid = fork();
        if (pid == 0) {
            close(console[0]);
            dup2(console[1], STDOUT_FILENO);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
            if (c.sizeLimit) {
                struct rlimit limit = {c.sizeLimit, c.sizeLimit};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execv(argv.argv()[0], argv.argv());
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        close(console[1]);
        if (c.closedPipe) {
            // The first line read, then the reader is gone.
            char first[64];
            EXPECT_GT(read(console[0], first, sizeof first), 0);
            close(console[0]);
        } else {
            char buffer[4096];
            while (read(console[0], buffer, sizeof buffer) > 0) {
            }
            close(console[0]);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        if (c.closedPipe) {
            EXPECT_EQ(0, WEXITSTATUS(status));
            EXPECT_EQ(4, std::distance(fs::directory_iterator(out), fs::directory_iterator()));
        } else {
            EXPECT_NE(0, WEXITSTATUS(status));  // the HDR file cannot be written whole
        }
        expectOnlyWholeResults(out, kW, kH, {});
    }
}

TEST_F(InterruptTest, UnusableDestinationFailsBeforeTheWork) {
    struct Case {
        std::string destination, folder;
    };
    const std::string file = dir.file("plain");
    ASSERT_TRUE(vztest::writeFileText(file, "x"));
    const std::vector<Case> cases = {
            {dir.file("missing") + "/", dir.file("missing") + "/"},
            {file + "/", file + "/"},
            {"/proc/vz/", "/proc/vz/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.destination);
        std::vector<std::string> args = {"-d", c.destination, "-0", "-t2", "-3"};
        args.insert(args.end(), sources.begin(), sources.end());
        const vztest::ProgramResult r = vztest::runProgram(vztest::mainProgram(), args, dir.path());
        EXPECT_EQ(255, r.exitStatus);
        EXPECT_NE(std::string::npos, r.err.find("Cannot save the results in " + c.folder + ": ")) << r.err;
        EXPECT_EQ(std::string::npos, r.out.find("Merging")) << r.out;
    }
}

}  // namespace
