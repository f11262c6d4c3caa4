// ZudizozideBatch: runs a command line once per bracketed set of a directory.
#pragma once
#include <string>
#include <vector>

// One bracketed set: the paths of its files in name order.
using BracketSet = std::vector<std::string>;

// Writes the one-line usage summary to standard error.
void Usage(const std::string &programName);

// The entries of `directory` matching `pattern` (shell wildcards), in name
// order, grouped into consecutive sets of n; a short last set is dropped.
// Matching directories come back with a trailing "/", and a path that would
// begin with "-" with "./" in front, so that no command reads it as an option.
std::vector<BracketSet> GetFixedBracketedSets(int n, const std::string &directory, const std::string &pattern);

// The same, also handing back the matching paths of the short last set that
// no set takes (empty when every match is in a set).
std::vector<BracketSet> GetFixedBracketedSets(int n, const std::string &directory, const std::string &pattern,
                                              std::vector<std::string> *leftOver);

// Exit statuses of the runner besides 0 (every set ran and succeeded, or no
// complete set was found), 1 (an option error, -h, or a run that could not
// be created) and 128 + N (stopped by signal N, passed on to the run in
// progress).
enum BatchStatus {
    kBatchSetFailed = 2,     // every set ran, and at least one run failed or could not start
    kBatchFolderUnread = 3,  // the folder to search cannot be read: nothing ran
};

// The whole program: parses the options, then runs the command once per set.
// Returns the exit status: 0, 1, a BatchStatus, or 128 + a signal.
int batchMain(int argc, char **argv);
