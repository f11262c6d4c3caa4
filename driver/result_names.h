// Names of the results of a run: a beginning and an end chosen by the naming
// option, and per result the method word or display name between them. The
// finishing chain adds the extension and picks a free name.
#pragma once
#include <string>
#include <vector>

#include "driver/options.h"

class ProcessingMethodList;

// What a part of a result's name was taken from.
enum class NamePart { fixed, destination, outputName, sources, displayName, suffix };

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
    // Where the parts of the names come from, to say what makes one
    // unusable: the -d prefix at the start of beginning (its length), what
    // the rest of beginning was taken from, and the -ns suffix at the end
    // of end (its length).
    size_t destinationLength = 0;
    NamePart beginningFrom = NamePart::fixed;
    size_t suffixLength = 0;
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

// A name of the run that would hide its file, and what makes it so.
struct HiddenName {
    std::string name;  // the whole name, folder included
    // The part whose text begins the file part with "." or, for an empty
    // file part, was to name it (the sources or -o after a -d folder; the
    // -xn name or -ns suffix that ends in "/"), and its text.
    NamePart cause = NamePart::sources;
    std::string causeText;
    bool empty = false;  // the file part is empty
};

// Whether a file of the run would take a name whose file part, after any
// folder, is empty or begins with ".": a hidden file, or one named by its
// extension alone. Looks at the HDR file's name when hdrFile is set and at
// every method's result name; *hidden receives the first such name.
bool namesAHiddenFile(const ResultNames &names, const ProcessingMethodList &methods, bool hdrFile, HiddenName *hidden);

// The line that refuses such a name: the name, the rule, what made the name
// and what to change.
std::string hiddenNameRefusal(const HiddenName &hidden);
