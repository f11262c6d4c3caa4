#include "base/run_cleanup.h"

#include "base/run_cleanup_detail.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace run_cleanup {

namespace {

struct Registry {
    std::mutex mutex;
    std::condition_variable idle;
    std::vector<std::string> files;
    std::vector<std::string> results;
    std::vector<pid_t> children;
    int writing = 0;
    // How the process ends is decided once, under the lock: by the first
    // signal the watcher takes (interrupted) or by the run's end (finished),
    // whichever comes first.
    bool interrupted = false;
    bool finished = false;
};

Registry &registry() {
    // Never destroyed: the watcher may use it while the process exits.
    static Registry *r = new Registry;
    return *r;
}

// Called with the lock held: once the run is being interrupted the caller
// never goes on; the watcher ends the process.
void stopIfInterrupted(std::unique_lock<std::mutex> &lock) {
    if (!registry().interrupted) return;
    lock.unlock();
    for (;;) pause();
}

bool eraseOne(std::vector<std::string> &v, const std::string &s) {
    auto it = std::find(v.begin(), v.end(), s);
    if (it == v.end()) return false;
    v.erase(it);
    return true;
}

void writeAll(int fd, const std::string &text) {
    const char *p = text.data();
    size_t n = text.size();
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// Takes the signal as the run's interruption, unless the run has finished:
// the process is then on its way out with the run's own status.
bool claimInterruption(std::vector<pid_t> *children) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.finished) return false;
    r.interrupted = true;
    *children = r.children;
    return true;
}

void cleanUpAndExit(int sig, int reportFd, const std::vector<pid_t> &children) {
    Registry &r = registry();
    // The helpers first: a metadata tool rewriting a file must be gone
    // before its files are removed.
    for (pid_t pid : children) kill(pid, SIGKILL);
    for (pid_t pid : children) {
        siginfo_t info;
        while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        // Collected here, so that no defunct entry outlives the program
        // (its owner's own wait then simply finds nothing).
        waitpid(pid, nullptr, WNOHANG);
    }
    std::vector<std::string> files, results;
    {
        std::unique_lock<std::mutex> lock(r.mutex);
        // A writer that opens its file by name finishes first (it cannot
        // take long), so that it does not create the file again.
        r.idle.wait_for(lock, std::chrono::seconds(3), [&r] { return r.writing == 0; });
        files = r.files;
        results = r.results;
    }
    for (const std::string &f : files) {
        ::unlink(f.c_str());
        ::unlink((f + "_exiftool_tmp").c_str());
    }
    if (reportFd >= 0) writeAll(reportFd, interruptLine(results));
    _exit(128 + sig);
}

}  // namespace

void addFile(const std::string &path) {
    Registry &r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    stopIfInterrupted(lock);
    r.files.push_back(path);
}

void dropFile(const std::string &path) {
    Registry &r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    stopIfInterrupted(lock);
    eraseOne(r.files, path);
}

int removeFile(const std::string &path) {
    Registry &r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    stopIfInterrupted(lock);
    const int result = std::remove(path.c_str());
    const int err = errno;
    // A metadata tool ended while it wrote into a file of the run (killed
    // by a file-size limit, say) leaves its work file beside it.
    if (eraseOne(r.files, path)) ::unlink((path + "_exiftool_tmp").c_str());
    errno = err;
    return result;
}

bool createFile(const std::string &path, int mode) {
    Registry &r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    stopIfInterrupted(lock);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return false;
    ::close(fd);
    r.files.push_back(path);
    return true;
}

pid_t startChild(const std::function<pid_t()> &spawn) {
    Registry &r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    stopIfInterrupted(lock);
    const pid_t pid = spawn();
    if (pid > 0) r.children.push_back(pid);
    return pid;
}

bool signalChild(pid_t pid, int sig) {
    if (pid <= 0) return false;
    Registry &r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    stopIfInterrupted(lock);
    if (std::find(r.children.begin(), r.children.end(), pid) == r.children.end()) return false;
    return ::kill(pid, sig) == 0;
}

int reapChild(pid_t pid) {
    if (pid <= 0) return -1;
    // Wait for its end without collecting it: until it is collected its
    // number cannot be given to another process.
    siginfo_t info;
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
        if (errno != EINTR) break;
    }
    {
        Registry &r = registry();
        std::unique_lock<std::mutex> lock(r.mutex);
        stopIfInterrupted(lock);
        auto it = std::find(r.children.begin(), r.children.end(), pid);
        if (it != r.children.end()) r.children.erase(it);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

bool commit(const std::string &temp, const std::function<bool(std::string *)> &move) {
    Registry &r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    stopIfInterrupted(lock);
    std::string finalPath;
    if (!move(&finalPath)) return false;
    eraseOne(r.files, temp);
    r.results.push_back(finalPath);
    return true;
}

bool replaceWith(const std::string &temp, const std::string &path) {
    Registry &r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    stopIfInterrupted(lock);
    if (std::rename(temp.c_str(), path.c_str()) != 0) return false;
    eraseOne(r.files, temp);
    return true;
}

void commitAsTemporary(const std::string &temp, const std::string &finalPath) {
    Registry &r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    stopIfInterrupted(lock);
    eraseOne(r.files, temp);
    eraseOne(r.results, finalPath);
    r.files.push_back(finalPath);
}

void dropResult(const std::string &path) {
    Registry &r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    stopIfInterrupted(lock);
    eraseOne(r.results, path);
}

std::FILE *openFile(const char *path, const char *mode) {
    if (!path || !mode) return nullptr;
    if (mode[0] == 'r') return std::fopen(path, mode);
    Registry &r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    stopIfInterrupted(lock);
    return std::fopen(path, mode);
}

Writing::Writing() {
    Registry &r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    stopIfInterrupted(lock);
    ++r.writing;
}

Writing::~Writing() {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    --r.writing;
    r.idle.notify_all();
}

void interruptSignals(sigset_t *set) {
    sigemptyset(set);
    sigaddset(set, SIGINT);
    sigaddset(set, SIGTERM);
    sigaddset(set, SIGHUP);
}

void installInterruptHandling(int reportFd) {
    sigset_t set;
    interruptSignals(&set);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // An exit that does not pass through the end of main (std::exit) is the
    // run's end as well.
    std::atexit(finishRun);
    std::thread([set, reportFd] {
        for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) != 0) continue;
            std::vector<pid_t> children;
            if (claimInterruption(&children)) cleanUpAndExit(sig, reportFd, children);
            // Otherwise the run has finished and the process is ending as
            // it decided; the signal changes nothing.
        }
    }).detach();
}

void finishRun() {
    Registry &r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    stopIfInterrupted(lock);
    r.finished = true;
}

std::string interruptLine(const std::vector<std::string> &results) {
    if (results.empty()) return "Interrupted: no result of this run was kept.\n";
    std::string line = "Interrupted: the results already complete were kept:";
    for (const std::string &p : results) line += " " + p;
    return line + "\n";
}

std::vector<std::string> registeredFiles() {
    std::lock_guard<std::mutex> lock(registry().mutex);
    return registry().files;
}

std::vector<std::string> completedResults() {
    std::lock_guard<std::mutex> lock(registry().mutex);
    return registry().results;
}

void forgetAll() {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.files.clear();
    r.results.clear();
    r.children.clear();
    r.finished = false;
}

}  // namespace run_cleanup
