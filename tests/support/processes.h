// The processes of the machine as /proc shows them, for tests that follow
// what a run started. Any of them may end while it is being looked at: one
// that has gone is simply absent, never an error.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace vztest {

// The head of /proc/<pid>/stat.
struct ProcessEntry {
    pid_t pid = 0;
    std::string name;  // the command name, which may hold any character
    char state = 0;    // 'R', 'S', ... 'Z' for one that has ended and is not yet collected
    pid_t parent = 0;
    pid_t group = 0;
    pid_t session = 0;
};

// The process `pid` as it is now; false when it has gone.
bool readProcessEntry(pid_t pid, ProcessEntry &entry);

// Every process listed in /proc now, without those that end between the
// listing and the read of their entry.
std::vector<ProcessEntry> listProcesses();

}  // namespace vztest
