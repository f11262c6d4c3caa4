// Runs a program with an argument vector (fork and exec, no shell) and
// captures its exit status, standard output and standard error.
#pragma once
#include <string>
#include <vector>

namespace vztest {

struct ProgramResult {
    int exitStatus = -1;  // 0..255 when the program exited, else -1
    int signal = 0;       // the signal that ended it, else 0
    bool timedOut = false;
    std::string out;
    std::string err;
};

// `args` are the arguments after argv[0]; argv[0] is `argv0` when given,
// else `program`. The child runs in `workDir` when given.
ProgramResult runProgram(const std::string &program, const std::vector<std::string> &args,
                         const std::string &workDir = std::string(),
                         const std::string &argv0 = std::string(), int timeoutSeconds = 120);

// A fresh directory under the system's temporary folder, removed with its
// contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Writes `contents` to `path` (replacing it); returns false on failure.
bool writeFile(const std::string &path, const std::string &contents);

}  // namespace vztest
