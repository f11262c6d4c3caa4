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
// Matching directories come back with a trailing "/".
std::vector<BracketSet> GetFixedBracketedSets(int n, const std::string &directory, const std::string &pattern);

// The whole program: parses the options, then runs the command once per set.
// Returns the exit status (0, or 1 for option errors and a failed fork).
int batchMain(int argc, char **argv);
