// Runs a program with an argument vector (fork and exec, no shell) and
// captures its exit status, standard output and standard error.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace vztest {

// The argument vector of an exec or of a main: argv0, the arguments, and
// the closing null. It owns its words, so it is made before a fork and
// stays put.
class ExecArgs {
public:
    ExecArgs(const std::string &argv0, const std::vector<std::string> &args);
    ExecArgs(const ExecArgs &) = delete;
    ExecArgs &operator=(const ExecArgs &) = delete;
    char **argv() { return pointers_.data(); }
    int argc() const { return static_cast<int>(words_.size()); }

private:
    std::vector<std::string> words_;
    std::vector<char *> pointers_;
};

struct ProgramResult {
    int exitStatus = -1;  // 0..255 when the program exited, else -1
    int signal = 0;       // the signal that ended it, else 0
    bool timedOut = false;
    std::string out;
    std::string err;
};

// `args` are the arguments after argv[0]; argv[0] is `argv0` when given,
// else `program`. The child runs in `workDir` when given. closedFd 0, 1 or
// 2: the child starts with that standard descriptor closed (its stream is
// then not captured).
ProgramResult runProgram(const std::string &program, const std::vector<std::string> &args,
                         const std::string &workDir = std::string(), const std::string &argv0 = std::string(),
                         int timeoutSeconds = 120, int closedFd = -1);

// What a child is given besides runProgram's: its standard output into a
// file (created or emptied) instead of captured, and a step of its own
// before it executes the program (in a private mount namespace, say). A
// step that answers false ends the child with kChildSetupRefused.
struct ChildSetup {
    std::string stdoutFile;
    std::function<bool()> beforeExec;
};
constexpr int kChildSetupRefused = 200;
ProgramResult runProgram(const std::string &program, const std::vector<std::string> &args, const std::string &workDir,
                         const ChildSetup &setup, int timeoutSeconds = 120);

}  // namespace vztest
