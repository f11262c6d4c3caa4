// The -ofdf list of a run's saved files: the size line and the HDR file's
// path that the run starts it with, then one line per result put in place,
// from whichever thread places it. The list's name only ever holds a whole
// list: each change writes the list anew under a temporary name in its
// folder and renames it over the old one.
#pragma once
#include <mutex>
#include <string>

class ResultList {
public:
    // Starts the list at path anew with `lines` (each ending in a newline).
    // Returns what the console is to show: "" when written, else the
    // failure line, on the list's first failure only.
    std::string start(const std::string &path, const std::string &lines);
    // Adds `line` (without its newline) to the list started at path. A path
    // this list was not started with (a caller of the chain outside a run)
    // has the line appended in place. Returns as start.
    std::string add(const std::string &path, const std::string &line);
    // Whether a write of the list failed: the run then ends with a failure
    // status, its results saved.
    bool failed() const;

private:
    // The failure line of a write that ended with error number err (0:
    // none), said once.
    std::string failure(const std::string &path, int err);
    mutable std::mutex mutex_;
    std::string path_, content_;
    bool started_ = false;
    // A device or a pipe takes each line once, as written.
    bool inPlace_ = false;
    bool failed_ = false, told_ = false;
};
