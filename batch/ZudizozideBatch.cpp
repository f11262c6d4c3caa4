#include "batch/ZudizozideBatch.h"

#include <dirent.h>
#include <glob.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iostream>

namespace {

// SIGINT, SIGTERM and SIGHUP are passed on to the run in progress; the
// runner then starts no further set and ends with 128 + the signal's number
// once that run has ended (and cleaned up after itself).
volatile sig_atomic_t interruptSignal = 0;
// The run's process number while the runner still holds it: set before the
// signals are let in after the fork, and cleared while the ended run is
// still uncollected (see waitForRun), so the handler never signals a number
// that the system may have given to another process.
volatile sig_atomic_t runningChild = 0;

extern "C" void forwardInterrupt(int sig) {
    const int savedErrno = errno;
    interruptSignal = sig;
    const pid_t child = static_cast<pid_t>(runningChild);
    if (child > 0) kill(child, sig);
    errno = savedErrno;
}

constexpr int kForwarded[] = {SIGINT, SIGTERM, SIGHUP};

// The forwarding for the time of one batchMain call.
class InterruptForwarding {
public:
    InterruptForwarding() {
        interruptSignal = 0;
        runningChild = 0;
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = forwardInterrupt;
        sigemptyset(&sa.sa_mask);
        for (int s : kForwarded) sigaddset(&sa.sa_mask, s);
        for (size_t i = 0; i < 3; ++i) {
            sigaction(kForwarded[i], &sa, &saved_[i]);
            // A signal the runner was started to ignore (nohup) stays ignored,
            // for the runs too.
            ignored[i] = saved_[i].sa_handler == SIG_IGN;
            if (ignored[i]) sigaction(kForwarded[i], &saved_[i], nullptr);
        }
        // Started with SIGCHLD ignored, the runner would have each run
        // collected by the system the moment it ends: its number free for
        // another process while the handler may still signal it, and its
        // status lost. The runner takes the default for itself; the
        // command gets back what the runner was given (childSetup).
        struct sigaction dflt;
        std::memset(&dflt, 0, sizeof dflt);
        dflt.sa_handler = SIG_DFL;
        sigemptyset(&dflt.sa_mask);
        sigaction(SIGCHLD, &dflt, &savedChild_);
    }
    bool ignored[3] = {};
    ~InterruptForwarding() {
        for (size_t i = 0; i < 3; ++i) sigaction(kForwarded[i], &saved_[i], nullptr);
        sigaction(SIGCHLD, &savedChild_, nullptr);
        runningChild = 0;
    }
    // In the child, before the exec: the dispositions the runner was given.
    void childSetup() const {
        for (size_t k = 0; k < 3; ++k)
            if (!ignored[k]) signal(kForwarded[k], SIG_DFL);
        if (savedChild_.sa_handler == SIG_IGN) signal(SIGCHLD, SIG_IGN);
    }
    InterruptForwarding(const InterruptForwarding &) = delete;
    InterruptForwarding &operator=(const InterruptForwarding &) = delete;

private:
    struct sigaction saved_[3];
    struct sigaction savedChild_;
};

// Waits for the run `pid` to end and collects it; true with its wait status
// in *status, false (errno set) when it cannot be waited for. The end is
// first waited for without collecting the run: until it is collected its
// number cannot be given to another process, so a signal forwarded up to
// the moment runningChild is cleared reaches this run (or, once it has
// ended, its defunct entry, which ignores it) and nothing else. Only after
// the clearing is the run collected, and from then on the handler signals
// no one. The handler reads runningChild once, and a sig_atomic_t is
// stored whole, so it sees either this run's number or 0: there is no
// moment at which it could take a number that is no longer held.
bool waitForRun(pid_t pid, int *status) {
    siginfo_t info;
    int ended;
    do {
        std::memset(&info, 0, sizeof info);
        ended = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    } while (ended < 0 && errno == EINTR);
    runningChild = 0;
    pid_t done;
    do {
        done = waitpid(pid, status, 0);
    } while (done < 0 && errno == EINTR);
    return done == pid;
}

// Argument words are multibyte text of the user's locale; bytes that do not
// decode are carried over one by one so a message never stops half-way.
std::wstring widen(const std::string &s) {
    std::wstring out;
    std::mbstate_t state{};
    const char *p = s.c_str();
    size_t left = s.size();
    while (left > 0) {
        wchar_t wc = 0;
        size_t used = std::mbrtowc(&wc, p, left, &state);
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
            out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
            state = std::mbstate_t{};
            used = 1;
        } else if (used == 0) {
            break;
        } else {
            out.push_back(wc);
        }
        p += used;
        left -= used;
    }
    return out;
}

void errorLine(const std::wstring &text) {
    std::wcerr << text << std::endl;
    // An unencodable character must not silence the messages that follow.
    std::wcerr.clear();
}

void outLine(const std::string &text) {
    std::cout << text << std::endl;
}

// Decimal int with leading white space and a sign. False when there are no
// digits or the value is outside int; *whole tells whether the number is
// the whole word (a typo such as "3abc" or "0x10" leaves characters after it).
bool parseCount(const char *text, int &value, bool *whole) {
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    *whole = *end == '\0';
    return true;
}

// The folder to search, opened once before the search: a folder that is
// missing, is no folder or may not be read would otherwise look like one
// without matching files. Names it and says why on standard error.
bool folderReadable(const std::string &directory) {
    const std::string folder = directory.empty() ? "." : directory;
    DIR *d = opendir(folder.c_str());
    if (!d) {
        const int err = errno;
        errorLine(L"Cannot read the folder " + widen(folder) + L": " + widen(std::strerror(err)));
        return false;
    }
    closedir(d);
    return true;
}

// The line for a run that did not end with status 0, naming the command
// as it was given: whatever program the runner started.
void reportFailedRun(const std::string &command, int status) {
    if (WIFEXITED(status)) {
        errorLine(widen(command) + L" exited with status " + std::to_wstring(WEXITSTATUS(status)));
    } else if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char *name = strsignal(sig);
        errorLine(widen(command) + L" was killed by signal " + std::to_wstring(sig) +
                  (name ? L" (" + widen(name) + L")" : std::wstring()));
    }
}

// In the child whose command could not be started: "exec: <command>:
// <reason>" straight to the descriptor, since the error stream may be
// oriented for wide characters and only this one line is left to write.
void reportExecFailure(const std::string &prefix) {
    const int err = errno;
    std::string line = prefix;
    line += std::strerror(err);
    line += '\n';
    const char *p = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t wrote = ::write(STDERR_FILENO, p, left);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        p += wrote;
        left -= static_cast<size_t>(wrote);
    }
}

// Matching files that make no complete set are not run; each is named.
void reportLeftOver(const std::vector<std::string> &leftOver, int n) {
    for (const std::string &path : leftOver)
        errorLine(L"Not run (not a complete set of " + std::to_wstring(n) + L"): " + widen(path));
}

const wchar_t kNeedCommand[] = L"Command-line for VizivivazeZE must follow options";
const wchar_t kNeedDirectory[] = L"-s option must be supplied";

}  // namespace

void Usage(const std::string &programName) {
    std::wcerr << L"Usage: " << widen(programName)
               << L" -s <directory> -n <numInSet> [-m <patternToMatch>] VizivivazeZE command line" << std::endl;
    std::wcerr.clear();
}

std::vector<BracketSet> GetFixedBracketedSets(int n, const std::string &directory, const std::string &pattern) {
    return GetFixedBracketedSets(n, directory, pattern, nullptr);
}

std::vector<BracketSet> GetFixedBracketedSets(int n, const std::string &directory, const std::string &pattern,
                                              std::vector<std::string> *leftOver) {
    if (leftOver) leftOver->clear();
    // Only the pattern is a pattern: a folder named "Trip [2]" or "a*b" is
    // that folder, not a match for others ("Trip 2"), so its wildcard
    // characters are taken literally.
    std::string search;
    for (char c : directory) {
        if (c == '\\' || c == '*' || c == '?' || c == '[') search += '\\';
        search += c;
    }
    if (!directory.empty() && directory.back() != '/') search += '/';
    search += pattern;

    std::vector<BracketSet> sets;
    glob_t found;
    std::memset(&found, 0, sizeof found);
    if (glob(search.c_str(), GLOB_MARK, nullptr, &found) != 0) {
        globfree(&found);
        return sets;
    }
    BracketSet current;
    for (size_t i = 0; i < found.gl_pathc; ++i) {
        // A path that begins with "-" (a file "-0.jpg" of the current
        // folder, any file of a folder "-0dir") would be read by the command
        // as an option: it goes out as "./-0.jpg", the same file.
        const char *path = found.gl_pathv[i];
        current.push_back(path[0] == '-' ? std::string("./") + path : std::string(path));
        // A negative count closes a set after every file.
        if (static_cast<int64_t>(current.size()) >= static_cast<int64_t>(n)) {
            sets.push_back(std::move(current));
            current.clear();
        }
    }
    globfree(&found);
    if (leftOver) *leftOver = std::move(current);
    return sets;
}

int batchMain(int argc, char **argv) {
    // Names in messages are decoded with the user's character set.
    std::setlocale(LC_CTYPE, "");
    const std::string programName = (argc > 0 && argv[0]) ? argv[0] : "ZudizozideBatch";

    if (argc < 2) {
        errorLine(kNeedCommand);
        return 1;
    }
    if (argv[1][0] != '-') {
        errorLine(kNeedDirectory);
        return 1;
    }

    std::string directory;
    bool haveDirectory = false;
    int n = 0;
    const char *countWord = nullptr;  // the value of the last -n
    bool countWhole = false;          // that value is a number and nothing else
    std::string pattern = "*";

    int i = 1;
    for (;;) {
        const char *option = argv[i];
        const bool haveValue = i + 1 < argc;
        switch (option[1]) {
            case 'm':
                if (!haveValue) {
                    errorLine(L"Error: -m option must be followed by a pattern to match");
                    return 1;
                }
                pattern = argv[i + 1];
                break;
            case 'n':
                if (!haveValue || !parseCount(argv[i + 1], n, &countWhole)) {
                    errorLine(L"Error: -n option must be followed by number of images in each set");
                    return 1;
                }
                countWord = argv[i + 1];
                break;
            case 's':
                if (!haveValue) {
                    errorLine(L"Error: -s option must be followed by directory to search");
                    return 1;
                }
                directory = argv[i + 1];
                haveDirectory = true;
                break;
            case 'h':
                Usage(programName);
                return 1;
            default:
                errorLine(L"Unknown option " + widen(option));
                Usage(programName);
                return 1;
        }
        i += 2;
        if (i >= argc) {
            errorLine(kNeedCommand);
            return 1;
        }
        if (argv[i][0] != '-') break;
    }
    if (!haveDirectory) {
        errorLine(kNeedDirectory);
        return 1;
    }
    if (!countWord) {
        errorLine(L"-n option must be supplied");
        return 1;
    }
    // A count is a decimal number and nothing else: "3abc" or "0x10" is a
    // typo, not 3 or 0. One below 1 is shown as it was read.
    if (!countWhole) {
        errorLine(L"Error: -n " + widen(countWord) +
                  L" is not a decimal number: give a decimal number of 1 or more");
        return 1;
    }
    if (n < 1) {
        errorLine(L"Error: -n " + widen(countWord) + L" is read as " + std::to_wstring(n) +
                  L" images in each set: give a decimal number of 1 or more");
        return 1;
    }

    const std::vector<std::string> command(argv + i, argv + argc);
    if (!folderReadable(directory)) return kBatchFolderUnread;
    std::vector<std::string> leftOver;
    const std::vector<BracketSet> sets = GetFixedBracketedSets(n, directory, pattern, &leftOver);
    if (sets.empty()) {
        outLine("No matching files.");
        reportLeftOver(leftOver, n);
        return 0;
    }

    InterruptForwarding forwarding;
    sigset_t forwarded, unblocked;
    sigemptyset(&forwarded);
    for (int s : kForwarded) sigaddset(&forwarded, s);
    // Every set runs whatever became of the ones before; the runner's own
    // status tells a script whether any of them failed.
    int failedSets = 0;
    for (const BracketSet &set : sets) {
        if (interruptSignal) return 128 + interruptSignal;
        std::vector<std::string> args = command;
        args.insert(args.end(), set.begin(), set.end());

        std::string line = "Running: ";
        for (const std::string &a : args) line += a + " ";
        outLine(line);

        // Built before the fork so the child only calls exec-safe services.
        std::vector<char *> childArgv;
        childArgv.reserve(args.size() + 1);
        for (std::string &a : args) childArgv.push_back(&a[0]);
        childArgv.push_back(nullptr);
        const std::string execFailed = "exec: " + command[0] + ": ";

        std::fflush(nullptr);
        // No signal may fall between the child's start and the moment the
        // runner knows it.
        sigprocmask(SIG_BLOCK, &forwarded, &unblocked);
        // A signal taken since the top of the loop (while the line above
        // waited on a full pipe, say) starts no further set either.
        if (interruptSignal) {
            sigprocmask(SIG_SETMASK, &unblocked, nullptr);
            return 128 + interruptSignal;
        }
        const pid_t pid = fork();
        if (pid < 0) {
            sigprocmask(SIG_SETMASK, &unblocked, nullptr);
            std::perror("fork");
            return 1;
        }
        if (pid == 0) {
            // The command takes the signals its own way.
            forwarding.childSetup();
            sigprocmask(SIG_SETMASK, &unblocked, nullptr);
            execvp(childArgv[0], childArgv.data());
            reportExecFailure(execFailed);
            _exit(-2);
        }

        runningChild = pid;
        sigprocmask(SIG_SETMASK, &unblocked, nullptr);
        int status = 0;
        if (!waitForRun(pid, &status)) {
            // Its outcome is unknown: not counted as a success.
            std::perror("wait");
            ++failedSets;
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            reportFailedRun(command[0], status);
            ++failedSets;
        }
        outLine("");
        if (interruptSignal) return 128 + interruptSignal;
    }
    reportLeftOver(leftOver, n);
    if (failedSets == 0) return 0;
    errorLine(std::to_wstring(failedSets) + L" of " + std::to_wstring(sets.size()) +
              (sets.size() == 1 ? L" set failed." : L" sets failed."));
    return kBatchSetFailed;
}
