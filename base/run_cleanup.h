// What a run has on disk and as child processes while it works, so that an
// interrupted run (SIGINT, SIGTERM, SIGHUP) can take it all away: its
// temporary files and half-written results are removed, its helper
// processes are ended, and the results already complete are kept and named.
//
// The signals are taken by a watcher thread, never by a handler that runs
// inside the interrupted code: the other threads keep them blocked. Once the
// watcher has begun, every thread that tries to create a file, start a
// child or put a result in place through this registry waits there until
// the process ends, so nothing new appears behind the cleanup.
#pragma once
#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace run_cleanup {

// Files of the run that must not outlive an interruption (temporaries,
// results being written) are registered by createFile. The exiftool work
// file beside each ("<path>_exiftool_tmp") goes with it.

// The file is no longer the run's to remove (removed, or renamed away).
void dropFile(const std::string &path);
// Removes the file and forgets it, with the exiftool work file beside it
// when it was registered; the result (and errno) of std::remove.
int removeFile(const std::string &path);

// Creates the file exclusively (O_CREAT | O_EXCL, mode 0666 less the umask)
// and registers it, as one step with respect to an interruption. Returns
// false with errno set when it cannot be created.
bool createFile(const std::string &path, int mode = 0666);

// Starts a child through `spawn` (which returns its pid, or -1) and
// registers it, as one step with respect to an interruption. The owner
// calls reapChild when it waits for it.
pid_t startChild(const std::function<pid_t()> &spawn);
// Sends sig to a child that startChild registered and nobody has collected
// yet; false, sending nothing, for any other number (one an interruption's
// cleanup has already collected may belong to another process by now).
bool signalChild(pid_t pid, int sig);
// Waits for the child to end and collects its wait status (-1 when it
// cannot be waited for), forgetting it in between so that its number is
// never signalled once it may belong to another process.
int reapChild(pid_t pid);

// Puts a registered temporary in place: `move` renames it (and may pick
// the final name); on success the temporary is forgotten and the final
// path, which `move` stores in *finalPath, counts as a complete result of
// the run. Returns what `move` returned.
bool commit(const std::string &temp, const std::function<bool(std::string *finalPath)> &move);
// Renames a registered temporary over `path` as one step with respect to
// an interruption and forgets it, without counting `path` as a result (a
// file that the run keeps up to date beside its results, such as the list
// of saved files). False, with errno set and the temporary still
// registered, when the rename fails.
bool replaceWith(const std::string &temp, const std::string &path);
// A complete file of the run that an interruption removes anyway (the HDR
// file of "-h remove").
void commitAsTemporary(const std::string &temp, const std::string &finalPath);
// Forgets a complete result (deleted by the run itself).
void dropResult(const std::string &path);

// Opens a file by its path like fopen. A mode that may create the file
// (any but the "r" modes) waits, like createFile, once an interruption has
// begun, so that a writer that reopens a registered temporary again and
// again cannot bring it back after its removal.
std::FILE *openFile(const char *path, const char *mode);

// An operation that fills a registered file by its path (a writer that
// opens it itself). The cleanup waits a little for such operations, so
// that a writer cannot create the file again after its removal.
class Writing {
public:
    Writing();
    ~Writing();
    Writing(const Writing &) = delete;
    Writing &operator=(const Writing &) = delete;
};

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread, so in every
// thread and child started after it, and starts the watcher. Until
// finishRun, the watcher reports on reportFd and ends the process with 128 +
// the signal's number.
// Call once, from main, before any other thread exists.
void installInterruptHandling(int reportFd);
// The end of the run, the one point where the run and an interruption
// settle how the process ends. When a signal has already begun the run's
// interruption, this does not return: the watcher ends the process with
// 128 + the signal's number and its line. Otherwise the run is finished
// from here on: a signal that comes while the process exits changes
// nothing, so the process ends with the run's own status, its exit handlers
// done, and no interruption line. installInterruptHandling also makes every
// call of exit pass through it.
void finishRun();
// Forgets everything (between runs in one process).
void forgetAll();

}  // namespace run_cleanup
