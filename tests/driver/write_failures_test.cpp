// A failure injected at every write into every kind of result: a file-size
// limit at each boundary between the writes (the pixels, the metadata copy,
// the settings packet put back, the splice of a JPEG's copied header), and
// the metadata tool killed at each of its writes. Each result of a run must
// come out whole, byte for byte as in a run without the failure, or not at
// all; the run ends 0 only when all came out, names each one that did not,
// and leaves no temporary behind.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bracket_fixture.h"
#include "jpeg_write_fixture.h"
#include "processes.h"
#include "result_checks.h"
#include "run_program.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

const char kToolWork[] = "_exiftool_tmp";

bool endsWith(const std::string &s, const std::string &end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

std::string readText(const std::string &path) {
    const std::vector<unsigned char> b = vztest::readFileBytes(path);
    return std::string(b.begin(), b.end());
}

// One write of the metadata tool: the file it rewrote, and that file's size
// before and after.
struct ToolWrite {
    std::string target;
    long long before = -1, after = -1;
};

// What to do to a run: a file-size limit (0: none), and the tool's write
// at which the tool is killed (0: none).
struct Injection {
    rlim_t sizeLimit = 0;
    int killAt = 0;
};

// The status of a run whose metadata tool could not be hidden: this test
// may not make a mount namespace here.
constexpr int kNoNamespace = 200;

struct RunEnd {
    int status = -1;
    std::string out;
    std::vector<ToolWrite> writes;  // in the order they began
};

long long sizeOf(const std::string &path) {
    struct stat sb;
    return ::stat(path.c_str(), &sb) == 0 ? static_cast<long long>(sb.st_size) : -1;
}

// The processes of the run's session other than the run itself: its
// metadata tools.
std::vector<pid_t> toolsOf(pid_t session) {
    std::vector<pid_t> found;
    for (const vztest::ProcessEntry &p : vztest::listProcesses())
        if (p.pid != session && p.session == session) found.push_back(p.pid);
    return found;
}

// Runs the program in a session of its own on args with the injection,
// its standard output into a file, and follows the tool's writes into the
// folder `watched` (their work files appear there). hideTool: the run sees
// no metadata tool (an empty folder over /usr/bin, in a mount namespace of
// its own).
RunEnd runWith(const std::vector<std::string> &args, const std::string &watched, const std::string &outPath,
               const Injection &inject, bool hideTool) {
    RunEnd end;
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, watched.c_str(), IN_CREATE | IN_MOVED_FROM) < 0) {
        ADD_FAILURE() << "cannot watch " << watched << ": " << std::strerror(errno);
        if (watch >= 0) close(watch);
        return end;
    }
    vztest::ExecArgs argv(vztest::mainProgram(), args);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = open("/dev/null", O_RDWR);
        if (out < 0 || null < 0) _exit(127);
        dup2(null, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        if (hideTool && (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                         mount("tmpfs", "/usr/bin", "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV, "size=4k") != 0))
            _exit(kNoNamespace);
        if (inject.sizeLimit > 0) {
            const struct rlimit limit = {inject.sizeLimit, inject.sizeLimit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(argv.argv()[0], argv.argv());
        _exit(127);
    }
    if (pid < 0) {
        close(watch);
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return end;
    }
    auto readEvents = [&] {
        alignas(inotify_event) char buf[16384];
        for (;;) {
            const ssize_t got = ::read(watch, buf, sizeof buf);
            if (got <= 0) return;
            for (const char *p = buf; p < buf + got;) {
                const auto *ev = reinterpret_cast<const inotify_event *>(p);
                p += sizeof(inotify_event) + ev->len;
                const std::string name = ev->len > 0 ? ev->name : "";
                if (!endsWith(name, kToolWork)) continue;
                const std::string target = watched + "/" + name.substr(0, name.size() - (sizeof kToolWork - 1));
                if (ev->mask & IN_CREATE) {
                    // The target as it was before this write, unless the
                    // tool has already put its work file in its place.
                    long long before = sizeOf(target);
                    if (sizeOf(watched + "/" + name) < 0) before = -1;
                    end.writes.push_back({target, before, -1});
                    if (inject.killAt == static_cast<int>(end.writes.size())) {
                        // Frozen at once with everything it started, then
                        // the tools are killed while they write.
                        kill(-pid, SIGSTOP);
                        for (pid_t tool : toolsOf(pid)) kill(tool, SIGKILL);
                        kill(-pid, SIGCONT);
                    }
                } else {
                    // Renamed over its target: the write is done (-1 when the
                    // target has already taken its final name).
                    for (auto w = end.writes.rbegin(); w != end.writes.rend(); ++w)
                        if (w->target == target && w->after < 0) {
                            w->after = sizeOf(target);
                            break;
                        }
                }
            }
        }
    };
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    int status = 0;
    for (;;) {
        pollfd p = {watch, POLLIN, 0};
        if (poll(&p, 1, 5) > 0) readEvents();
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > giveUp) {
            ADD_FAILURE() << "the run did not end";
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
    }
    readEvents();
    close(watch);
    end.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    end.out = readText(outPath);
    return end;
}

std::map<std::string, std::vector<unsigned char>> filesIn(const std::string &folder) {
    std::map<std::string, std::vector<unsigned char>> files;
    for (const auto &e : fs::directory_iterator(folder))
        files[e.path().filename().string()] = vztest::readFileBytes(e.path().string());
    return files;
}

// The results a run announced, in order: the names after "Saved ..." lines.
std::vector<std::string> savedNames(const std::string &out) {
    std::vector<std::string> names;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        for (const char *head : {"Saved output file ", "Saved 32-bit HDR image file "})
            if (line.rfind(head, 0) == 0) names.push_back(fs::path(line.substr(std::strlen(head))).filename());
    }
    return names;
}

// Whether a line the run printed begins with `head` and names path.
bool saysOf(const std::string &out, const std::string &head, const std::string &path) {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(head, 0) == 0 && line.find(path) != std::string::npos) return true;
    return false;
}

// What a run printed, with its folder's name taken out.
std::string inFolder(std::string out, const std::string &folder) {
    for (size_t at; (at = out.find(folder)) != std::string::npos;) out.replace(at, folder.size(), "@");
    return out;
}

struct Kind {
    const char *name;
    std::vector<std::string> options;
    int sources;       // how many of the bracket, from the first
    bool tiffSources;  // 8-bit TIFF sources instead of JPEG ones
    int writesEach;    // the tool's writes into each result that gets a copy
    bool quiet;        // quiet mode: only the codes are printed
};

void PrintTo(const Kind &kind, std::ostream *os) {
    *os << kind.name;
}

class WriteFailures : public ::testing::TestWithParam<Kind> {};

}  // namespace

namespace {

// The table's check for one kind of result. toolAbsent: the runs see no
// metadata tool, and every result is saved as written.
void everyResultIsWholeOrAbsent(const Kind &kind, bool toolAbsent) {
    const bool haveTool = vztest::haveExiftool();
    if (!toolAbsent && !haveTool) GTEST_SKIP() << "no exiftool";
    vztest::ScratchDir dir;
    const std::vector<std::string> sources =
            vztest::writeBracket(dir.path(), "s", vztest::threeShots(), 240, 180, kind.tiffSources);
    ASSERT_EQ(3u, sources.size());
    // Camera XMP besides the EXIF: the tool then rewrites the results' XMP,
    // and a Zivevur Ezudiver result needs its settings put back.
    if (haveTool) {
        std::vector<std::string> tagging = {"-q", "-overwrite_original", "-XMP:Subject=bracket", "-XMP:Rating=3"};
        tagging.insert(tagging.end(), sources.begin(), sources.end());
        ASSERT_EQ(0, vztest::runProgram("/usr/bin/exiftool", tagging).exitStatus);
    }
    // Without the tool no write but the writer's goes into a result.
    const int writesEach = toolAbsent ? 0 : kind.writesEach;
    int runs = 0;
    auto runCase = [&](const Injection &inject) {
        const std::string out = dir.file("out" + std::to_string(++runs));
        fs::create_directory(out);
        std::vector<std::string> args = {"-d", out + "/"};
        args.insert(args.end(), kind.options.begin(), kind.options.end());
        args.insert(args.end(), sources.begin(), sources.begin() + kind.sources);
        RunEnd end = runWith(args, out, dir.file("stdout" + std::to_string(runs)), inject, toolAbsent && haveTool);
        return std::make_pair(end, out);
    };

    // A run without a failure: what each result must be, and where the
    // boundaries between the writes lie. A size is taken while the run goes
    // on, and may come too late: the run is then made again.
    auto measured = [](const RunEnd &end) {
        for (const ToolWrite &w : end.writes)
            if (w.before < 0 || w.after < 0) return false;
        return true;
    };
    auto normal = runCase({});
    if (normal.first.status == kNoNamespace) GTEST_SKIP() << "no mount namespace can be made here";
    for (int again = 0; again < 5 && normal.first.status == 0 && !measured(normal.first); ++again) normal = runCase({});
    const RunEnd &ref = normal.first;
    ASSERT_EQ(0, ref.status) << ref.out;
    ASSERT_TRUE(measured(ref));
    const auto whole = filesIn(normal.second);
    ASSERT_FALSE(whole.empty());
    std::vector<std::string> copied;  // the results with a copy, in the order of their copies
    if (!kind.quiet) {
        const std::vector<std::string> saved = savedNames(ref.out);
        ASSERT_EQ(whole.size(), saved.size()) << ref.out;
        for (const std::string &n : saved)
            if (!endsWith(n, ".hdr") && !endsWith(n, ".exr")) copied.push_back(n);
    } else {
        for (const auto &f : whole) copied.push_back(f.first);
    }
    if (writesEach == 0) copied.clear();
    ASSERT_EQ(copied.size() * static_cast<size_t>(writesEach), ref.writes.size()) << ref.out;
    std::set<rlim_t> limits;
    if (copied.empty()) {
        // Results written once (the HDR file, or any without the tool):
        // the last byte of each.
        for (const auto &f : whole) limits.insert(f.second.size() - 1);
    } else {
        // The boundaries between the writes into the first result with a
        // copy (those into the others of a run are of the same kinds): its
        // last byte, its size after each of its writes but the last, counted
        // back from its final size by each write's growth, and the first is
        // the size of its pixels as written.
        long long size = static_cast<long long>(whole.at(copied[0]).size());
        limits.insert(static_cast<rlim_t>(size - 1));
        for (int w = writesEach - 1; w >= 0; --w) {
            const ToolWrite &tw = ref.writes[static_cast<size_t>(w)];
            size -= tw.after - tw.before;
            limits.insert(static_cast<rlim_t>(size));
        }
        limits.insert(static_cast<rlim_t>(size - 1));
    }

    std::vector<Injection> injections;
    for (rlim_t limit : limits) injections.push_back({limit, 0});
    for (int k = 1; k <= static_cast<int>(ref.writes.size()); ++k) injections.push_back({0, k});
    for (const Injection &inject : injections) {
        SCOPED_TRACE(inject.sizeLimit ? "file-size limit " + std::to_string(inject.sizeLimit)
                                      : "tool killed at its write " + std::to_string(inject.killAt));
        const auto ran = runCase(inject);
        const RunEnd &end = ran.first;
        const auto files = filesIn(ran.second);
        bool all = true;
        for (const auto &f : whole) {
            const auto found = files.find(f.first);
            if (found == files.end()) {
                all = false;
                // A result that is not there is named as not saved, and
                // never as saved.
                const std::string path = ran.second + "/" + f.first;
                EXPECT_EQ(!kind.quiet, saysOf(end.out, "Error saving", path)) << end.out;
                EXPECT_FALSE(saysOf(end.out, "Saved", path)) << end.out;
                continue;
            }
            EXPECT_TRUE(found->second == f.second)
                    << f.first << " is not the whole result: " << found->second.size() << " bytes, not "
                    << f.second.size() << "; status " << end.status << "\n"
                    << end.out;
        }
        for (const auto &f : files) EXPECT_TRUE(whole.count(f.first)) << f.first << " left in the folder";
        if (all) {
            EXPECT_EQ(0, end.status) << end.out;
            EXPECT_EQ(inFolder(ref.out, normal.second), inFolder(end.out, ran.second));
        } else {
            EXPECT_NE(0, end.status) << end.out;
            // Quiet mode announces no result that was not saved.
            if (kind.quiet) {
                EXPECT_EQ(std::string::npos, end.out.find("5000")) << end.out;
            }
        }
    }
}

}  // namespace

TEST_P(WriteFailures, EveryResultIsWholeOrAbsentAndTheStatusSaysWhich) {
    everyResultIsWholeOrAbsent(GetParam(), false);
}

// The same without the metadata tool: a result saved as written must be
// whole too, and a writer that loses its last byte must not be taken for
// one that saved.
TEST_P(WriteFailures, WithoutTheToolEveryResultIsWholeOrAbsent) {
    everyResultIsWholeOrAbsent(GetParam(), true);
}

// A tone mapper that needs its settings packet put back after every copy
// (Zivevur Ezudiver) and one that does not, as JPEG (whose copy runs on a
// stand-in header, then spliced in front of the pixels) and as TIFF; a
// blend; the HDR file in each format (only the float TIFF gets a copy);
// aligned images, each with its own source's metadata.
INSTANTIATE_TEST_SUITE_P(
        Results, WriteFailures,
        ::testing::Values(Kind{"ToneMapperJpeg", {"-s", "jpg", "-t1"}, 1, false, 2, false},
                          Kind{"ToneMapperTiff", {"-s", "tif", "-t1"}, 1, false, 2, false},
                          Kind{"QuietToneMapperTiff", {"-z", "-s", "tif", "-t1"}, 1, false, 2, true},
                          Kind{"PlainToneMapperJpeg", {"-s", "jpg", "-t2"}, 1, false, 1, false},
                          Kind{"PlainToneMapperTiff", {"-s", "tif", "-t2"}, 1, false, 1, false},
                          Kind{"Blend", {"-x", "Natural"}, 3, false, 1, false},
                          Kind{"Radiance", {"-3"}, 3, false, 1, false},
                          Kind{"OpenExr", {"-3", "-h", "exr"}, 3, false, 1, false},
                          Kind{"FloatTiff", {"-3", "-h", "tif32"}, 3, false, 1, false},
                          Kind{"AlignedImages", {"-a1s", "-x", "Natural", "-s", "jpg"}, 2, true, 1, false}),
        [](const ::testing::TestParamInfo<Kind> &info) { return std::string(info.param.name); });

namespace {

// The program run in `folder` with a read-only file system over /tmp (in a
// mount namespace of its own), its standard output captured. skipped: this
// test may not make such a namespace here.
vztest::ProgramResult runWithReadOnlyTmp(const std::string &folder, const std::vector<std::string> &args,
                                         bool *skipped) {
    vztest::ProgramResult result;
    vztest::ExecArgs argv(vztest::mainProgram(), args);
    int console[2];
    if (pipe(console) != 0) return result;
    const pid_t pid = fork();
    if (pid == 0) {
        close(console[0]);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(console[1], STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        // The folder is entered first: /tmp, where it may lie, turns
        // read-only next, and the folder entered stays on the writable mount
        // below. /tmp stays readable, as the program itself may lie there.
        if (chdir(folder.c_str()) != 0) _exit(127);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("/tmp", "/tmp", nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
            mount(nullptr, "/tmp", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            _exit(200);
        execv(argv.argv()[0], argv.argv());
        _exit(127);
    }
    close(console[1]);
    char buffer[4096];
    for (ssize_t got; (got = read(console[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        result.out.append(buffer, static_cast<size_t>(got));
    }
    close(console[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    *skipped = result.exitStatus == 200;
    return result;
}

}  // namespace

// A temporary folder that takes no file fails each save that needs one
// there (the metadata copy keeps its work files there), and the line of the
// failed save says so rather than blaming the copy; nothing is left.
TEST(WriteFailuresReported, ATemporaryFolderThatTakesNoFileIsNamed) {
    if (!vztest::haveExiftool()) GTEST_SKIP() << "no exiftool";
    vztest::ScratchDir dir;
    ASSERT_EQ(3u, vztest::writeBracket(dir.path(), "s", vztest::threeShots(), 48, 32).size());
    const std::string cause = ": could not make a temporary file in /tmp: Read-only file system\n";
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
            {"TIFF",
             {"-s", "tif", "-t2", "-o", "r", "s1.jpg"},
             "Tone Mapping with Zezi Revezavaro...\nError saving image r.tif" + cause},
            {"JPEG",
             {"-s", "jpg", "-t1", "-o", "r", "s1.jpg"},
             "Tone Mapping with Zivevur Ezudiver...\nError saving image r.jpg" + cause},
            {"float TIFF HDR file",
             {"-3", "-h", "tif32", "-o", "r", "s1.jpg", "s2.jpg", "s3.jpg"},
             "Merging 3 image files to HDR...\nError saving r.tif" + cause},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bool skipped = false;
        const vztest::ProgramResult r = runWithReadOnlyTmp(dir.path(), c.args, &skipped);
        if (skipped) GTEST_SKIP() << "no mount namespace can be made here";
        EXPECT_EQ(255, r.exitStatus) << r.out;
        EXPECT_EQ(c.said, r.out);
        EXPECT_EQ((std::vector<std::string>{"s1.jpg", "s2.jpg", "s3.jpg"}), vztest::namesIn(dir.path()));
    }
}
