// Inside of the run's cleanup registry (base/run_cleanup.cpp), for its own
// file and its tests: not for other folders.
#pragma once
#include <signal.h>

#include <string>
#include <vector>

namespace run_cleanup {

// Registers a file that already exists as one the run must remove on an
// interruption. The exiftool work file beside it ("<path>_exiftool_tmp")
// goes with it.
void addFile(const std::string &path);

// The set that installInterruptHandling blocks; a child process must
// unblock it before it executes another program.
void interruptSignals(sigset_t *set);

// The line an interruption prints, given the results kept.
std::string interruptLine(const std::vector<std::string> &results);

// Registered state, for tests.
std::vector<std::string> registeredFiles();
std::vector<std::string> completedResults();

}  // namespace run_cleanup
