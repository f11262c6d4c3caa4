// Names of the results of a run: a beginning and an end chosen by the naming
// option, and per result the method word or display name between them. The
// finishing chain adds the extension and picks a free name.
#pragma once
#include <string>
#include <vector>

#include "driver/options.h"

class ProcessingMethodList;

struct ResultNames {
    std::string beginning;
    std::string end;
    // Beginning plus end: the HDR file's name, and every result's name when
    // perResult is 0.
    std::string finalName;
    // 1 when each result forms its own name (naming option afterwards 1 with
    // more than one method), else 0.
    int perResult = 0;
    int methodCount = 0;
};

// The run's base name, from the sources as given (paths or URLs): their
// bare names joined when two to seven share a beginning and differ in at
// most eight characters after it ("IMG_1_2_3"), else the first one's with
// "And<n>more", or the only one's.
std::string resultBaseName(const std::vector<std::string> &sources);

// Sets the beginning and end from the (normalised) naming option, the -o
// name, the set number (-q), the -ns suffix and the -d destination.
// baseName is the run's base name, firstSource the first source's path,
// sourceCount the number of sources. Option 1 without a set number names
// the results as option 0 does. Returns the naming option afterwards.
int setupResultNames(const RunOptions &opts, const std::string &baseName, const std::string &firstSource,
                     int sourceCount, int methodCount, ResultNames *names);

// Name of one result. code is the method code, displayName its -xn name
// (empty: none), intensiveNumber its 1-based number among the Intensive
// methods and intensiveCount their number.
std::string resultName(const ResultNames &names, int code, const std::string &displayName, int intensiveNumber = 1,
                       int intensiveCount = 1);

// Whether a file of the run would take a name whose file part, after any
// folder, is empty or begins with ".": a hidden file, or one named by its
// extension alone. Looks at the HDR file's name when hdrFile is set and at
// every method's result name; *name receives the first such name.
bool namesAHiddenFile(const ResultNames &names, const ProcessingMethodList &methods, bool hdrFile, std::string *name);
