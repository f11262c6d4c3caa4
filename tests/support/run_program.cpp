#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "processes.h"

namespace vztest {

ExecArgs::ExecArgs(const std::string &argv0, const std::vector<std::string> &args) : words_{argv0} {
    words_.insert(words_.end(), args.begin(), args.end());
    for (std::string &w : words_) pointers_.push_back(&w[0]);
    pointers_.push_back(nullptr);
}

namespace {

void closeFd(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Whether a process of group `group` still runs (a defunct one, which can
// no longer write anything, does not count).
bool groupRuns(pid_t group) {
    if (kill(-group, 0) != 0) return false;
    for (const ProcessEntry &p : listProcesses())
        if (p.group == group && p.state != 'Z') return true;
    return false;
}

// Ends every process of the group, the program's children included (a batch
// runner's command, a metadata tool), and waits until none runs, so that
// nothing writes into the test's folder after this returns.
void endGroup(pid_t group) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (groupRuns(group) && std::chrono::steady_clock::now() < giveUp) {
        kill(-group, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

namespace {

ProgramResult run(const std::string &program, const std::vector<std::string> &args, const std::string &workDir,
                  const std::string &argv0, int timeoutSeconds, int closedFd, const ChildSetup &setup) {
    ProgramResult result;
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if (pipe2(outPipe, O_CLOEXEC) != 0) return result;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        closeFd(outPipe[0]);
        closeFd(outPipe[1]);
        return result;
    }

    ExecArgs argv(argv0.empty() ? program : argv0, args);

    std::fflush(nullptr);
    // The program leads a process group of its own, so that on a time-out
    // whatever it started ends with it. The signals a test sends to the
    // program still reach it, by its own number.
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0) dup2(devNull, STDIN_FILENO);
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
        if (!setup.stdoutFile.empty()) {
            const int out = open(setup.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(126);
            close(out);
        }
        if (setup.beforeExec && !setup.beforeExec()) _exit(kChildSetupRefused);
        if (closedFd >= STDIN_FILENO && closedFd <= STDERR_FILENO) close(closedFd);
        execv(program.c_str(), argv.argv());
        _exit(127);
    }
    closeFd(outPipe[1]);
    closeFd(errPipe[1]);
    if (pid < 0) {
        closeFd(outPipe[0]);
        closeFd(errPipe[0]);
        return result;
    }
    // Also here: a time-out may come before the child has run at all.
    setpgid(pid, pid);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int fds[2] = {outPipe[0], errPipe[0]};
    std::string *sinks[2] = {&result.out, &result.err};
    while (fds[0] >= 0 || fds[1] >= 0) {
        struct pollfd pfd[2];
        int n = 0;
        int which[2];
        for (int k = 0; k < 2; ++k)
            if (fds[k] >= 0) {
                pfd[n].fd = fds[k];
                pfd[n].events = POLLIN;
                pfd[n].revents = 0;
                which[n++] = k;
            }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                            .count();
        if (left <= 0) {
            kill(-pid, SIGKILL);
            result.timedOut = true;
            break;
        }
        int ready = poll(pfd, static_cast<nfds_t>(n), static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        for (int k = 0; k < n; ++k) {
            if (pfd[k].revents == 0) continue;
            char buf[4096];
            ssize_t got = read(pfd[k].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[which[k]]->append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                closeFd(fds[which[k]]);
            }
        }
    }
    closeFd(fds[0]);
    closeFd(fds[1]);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (result.timedOut) endGroup(pid);
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace

ProgramResult runProgram(const std::string &program, const std::vector<std::string> &args, const std::string &workDir,
                         const std::string &argv0, int timeoutSeconds, int closedFd) {
    return run(program, args, workDir, argv0, timeoutSeconds, closedFd, ChildSetup{});
}

ProgramResult runProgram(const std::string &program, const std::vector<std::string> &args, const std::string &workDir,
                         const ChildSetup &setup, int timeoutSeconds) {
    return run(program, args, workDir, std::string(), timeoutSeconds, -1, setup);
}

}  // namespace vztest
