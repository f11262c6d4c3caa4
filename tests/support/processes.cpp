#include "processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vztest {

namespace {

// The whole file, read with plain system calls: a process that ends between
// the open and the read makes the read fail (ESRCH), which a stream would
// throw as an exception. Empty when it cannot be read.
std::string readProcFile(const std::string &path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0) {
            text.clear();
            break;
        }
        if (got == 0) break;
        text.append(buf, static_cast<size_t>(got));
    }
    ::close(fd);
    return text;
}

struct DirCloser {
    void operator()(DIR *d) const { closedir(d); }
};

}  // namespace

bool readProcessEntry(pid_t pid, ProcessEntry &entry) {
    const std::string stat = readProcFile("/proc/" + std::to_string(pid) + "/stat");
    // "pid (name) state ppid pgrp session ...": the name may hold spaces
    // and parentheses, so it ends at the last ')'.
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    char state = 0;
    int parent = 0, group = 0, session = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d %d %d", &state, &parent, &group, &session) != 4) return false;
    entry.pid = pid;
    entry.name = stat.substr(open + 1, close - open - 1);
    entry.state = state;
    entry.parent = static_cast<pid_t>(parent);
    entry.group = static_cast<pid_t>(group);
    entry.session = static_cast<pid_t>(session);
    return true;
}

std::vector<ProcessEntry> listProcesses() {
    std::vector<ProcessEntry> found;
    const std::unique_ptr<DIR, DirCloser> d(opendir("/proc"));
    if (!d) return found;
    while (const dirent *e = readdir(d.get())) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        ProcessEntry entry;
        if (readProcessEntry(static_cast<pid_t>(std::atoi(e->d_name)), entry)) found.push_back(entry);
    }
    return found;
}

}  // namespace vztest
