// The end of every save whose result was written whole, in one place,
// whichever thread ends it (the run's own, or the metadata copies' beside
// it): how its metadata copy ended, the result put under the first free
// one of its names, its line in the -ofdf list, and the run's record of
// what became of each save. It calls down only: the files' own operations
// and the console's order.
#pragma once
#include <atomic>
#include <mutex>
#include <string>

class MetadataToolSession;

// The -ofdf list of a run's saved files: the size line and the HDR file's
// path that the run starts it with, then one line per result put in place,
// from whichever thread places it. A list that is a regular file (reached
// through links or not) only ever holds a whole list under its name: each
// change writes it anew under a temporary name in its folder and renames it
// over the old one. Any other list (a device, a pipe, a named pipe, or a
// stream the program was given: /dev/stdout, /dev/stderr, /dev/fd/N) is
// opened once and receives each line once, in order, in its place among
// what the run prints.
class ResultList {
public:
    ResultList() = default;
    ~ResultList();
    ResultList(const ResultList &) = delete;
    ResultList &operator=(const ResultList &) = delete;
    // Called before anything else of the run, while the standard
    // descriptors are still the ones the program was given: a list at path
    // that names one of the program's descriptors (/dev/stdout,
    // /dev/stderr, /dev/fd/N, /proc/self/fd/N, or a link to one) keeps that
    // stream now, whatever the run does with its descriptors later. A
    // descriptor the program was not started with is a list that cannot be
    // written (EBADF). Any other list is left for open: a named pipe would
    // wait here for its reader.
    void keepGivenStream(const std::string &path);
    // Called once the run's checks have passed, just before its first work:
    // a list at path that is no regular file is opened now (a named pipe
    // waits here for its reader). A list started without it is opened when
    // it starts.
    void open(const std::string &path);
    // Starts the list at path with `lines` (each ending in a newline): a
    // regular file anew; a stream, which cannot take back what it was
    // given, receives what these lines add to it. Returns what the console
    // is to show: "" when written, else the failure line, on the list's
    // first failure only.
    std::string start(const std::string &path, const std::string &lines);
    // Adds `line` (without its newline) to the list started at path. A path
    // this list was not started with (a caller of the chain outside a run)
    // has the line appended in place. Returns as start.
    std::string add(const std::string &path, const std::string &line);
    // Whether a write of the list failed: the run then ends with a failure
    // status, its results saved.
    bool failed() const { return failed_; }

private:
    // Looks at path anew: the stream it names among the program's own, if
    // any, is kept; nothing is opened.
    void resolveLocked(const std::string &path);
    void openLocked(const std::string &path);
    // Gives text to the stream in its place.
    std::string send(const std::string &text);
    // The failure line of a write that ended with error number err (0:
    // none), said once. Takes no lock: a stream's write that had to wait
    // tells its failure from under the console's.
    std::string failure(const std::string &path, int err);
    std::mutex mutex_;
    std::string path_, content_;
    bool started_ = false;
    bool resolved_ = false;  // path_ has been looked at
    bool opened_ = false;    // and opened when it is to be
    int stream_ = -1;        // the list is a stream, open on this descriptor
    int openError_ = 0;      // the stream that could not be opened
    std::string sent_;       // what the stream has been given
    std::atomic<bool> failed_{false}, told_{false};
};

// What became of the results that a run handed over for saving, told by
// whichever thread ends each save and read once every save has ended.
class SaveOutcomes {
public:
    void placed();
    // A save that failed with `status` (negative); the first one is kept.
    void failed(int status);
    int placedCount() const;
    // The first failed save's status; 0 when none failed. A list of saved
    // files that could not be written fails the run as a save does (-1).
    int firstFailure() const;
    // Whether the save that ended last put its result in place.
    bool lastPlaced() const;
    // The run's -ofdf list, which each save names its result in.
    ResultList &list() { return list_; }

private:
    ResultList list_;
    mutable std::mutex mutex_;
    int placed_ = 0;
    int firstFailure_ = 0;
    bool lastPlaced_ = false;
};

// A result written whole under a temporary name in its folder, still to
// receive its metadata and its name.
struct WrittenResult {
    std::string temp;       // the file as written
    std::string base, ext;  // it takes the first free name of base + ext
    std::string listFile;   // the -ofdf list, when withList
    bool withList = false;
    bool verbose = false;
    std::string metaSource;  // whose metadata it receives; empty: none
    int developed = 0;       // how it was made from metaSource (developedSource); 0: not developed
};

// What the copy into a result that takes source's metadata is told of how
// the result was made (copyMetadataInSession's developedSource). A result
// that takes a camera raw file's metadata was developed from it, so the
// source's colour tags do not describe it: it is in rawColourSpace (-co:
// 0 sRGB, 1 Adobe RGB, 2 ProPhoto RGB; another value develops into sRGB),
// or in that space's linear form for an HDR file (linear).
int developedSource(const char *source, int rawColourSpace, bool linear);

// How a result's metadata copy ended: done (or none to make), not made
// for want of the tool (a system without it saves its results as written)
// or because the tool cannot read the source (the result stays as
// written too), or failed.
enum class MetadataCopy { done, notMade, failed };
// copyStatus: what the copy of source's metadata returned (wrapMetadata).
// A copy the tool ended with an error is asked about its source, through
// session when one is running. A copy that failed on its temporary files
// or on putting the result's settings back has failed, whatever the source.
MetadataCopy metadataCopyEnd(int copyStatus, const char *toolPath, const char *source,
                             MetadataToolSession *session = nullptr);

// What failed, in words, for the save of temp whose metadata copy from
// source failed with copyStatus, err being errno at the copy's end: a
// temporary file that the temporary folder did not take, or the result's
// folder that no longer holds the result or takes no file, with the
// system's reason; otherwise the copy itself ("could not copy the metadata
// of <source> into it"). Asked before the result is removed.
std::string failedCopyCause(int copyStatus, int err, const std::string &temp, const std::string &source);

// Moves a finished temporary to base + ext, replacing a file of that name
// when `replace`, else to the first name of base + ext, base_1 + ext, ...
// that is free at that very moment (two runs never take the same name).
// On success the final path counts as a complete result of the run and is
// returned; on failure the temporary is removed, errno is kept and an empty
// text is returned.
std::string placeResult(const std::string &temp, const std::string &base, const char *ext, bool replace);

// The end of every save whose result was written whole, and the one place
// that decides its fate: a result whose metadata copy failed (other than
// for want of the tool or for a source it cannot read), or that cannot take
// a name, is a failed save: its temporary goes, no name receives anything
// and outcomes is told -1. Otherwise it takes the first free name, is
// listed (in outcomes' list) and counted. Returns what the console is to
// show in its place: in verbose mode "Saved output file" (and the warning
// of a copy not made) or the failure, in quiet mode "5000" for a result
// placed; then, in both modes, the failure of a list that cannot take it.
// The line of a failed copy says what failed: copyFailure
// (failedCopyCause), or the copy when it is empty.
std::string settleResult(const WrittenResult &result, MetadataCopy copy, SaveOutcomes *outcomes,
                         const std::string &copyFailure = std::string());

// The end of a save through settleResult once its copy has returned
// copyStatus, err being errno at that return.
std::string settleCopiedResult(const WrittenResult &result, int copyStatus, int err, const char *toolPath,
                               MetadataToolSession *session, SaveOutcomes *outcomes);

namespace result_settling_detail {
// The system calls of the rename that never replaces (the tests make them
// fail as a file system without it, or a failing disk, would).
extern int (*renameat2Call)(int, const char *, int, const char *, unsigned int);
extern int (*unlinkCall)(const char *);
}  // namespace result_settling_detail
