// The metadata copies of a run, done on a thread of their own while the run
// goes on with its next method, and the console order that keeps this
// invisible (held by ordered_console, standard output led to it through a
// pipe): whatever the run prints after a copy has started reaches the
// console only after that copy has ended (and after its own lines), so
// standard output and the error stream carry the same lines in the same
// order as when every copy is waited for on the spot. Each save queued here
// ends in result_settling.
#pragma once
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/threading.h"
#include "driver/result_settling.h"

class MetadataToolSession;

// A JPEG result's copy begun before its pixels are encoded, between its
// start and the hand-over of the encoded file.
struct CopyBegunAhead;

class BackgroundCopies {
public:
    // Keeps the console in order from now on: standard output's descriptor
    // goes through a pipe that a thread of its own reads, so that what the
    // run prints can wait behind a copy. When that cannot be set up, every
    // copy is made on the spot instead (keepsOrder is false). toolPath: the
    // metadata tool.
    explicit BackgroundCopies(const char *toolPath);
    ~BackgroundCopies();  // finish()
    BackgroundCopies(const BackgroundCopies &) = delete;
    BackgroundCopies &operator=(const BackgroundCopies &) = delete;

    // Whether what the run prints keeps its place behind the copies (and
    // behind holdOutput's places).
    bool keepsOrder() const { return ordered_; }

    // Starts the metadata tool now, beside the run, and has it load what
    // writing takes, then read sampleSource's metadata the way the copies
    // will unless a copy is already waiting by then.
    void prepareTool(const char *sampleSource);
    // Queues the copy of source's metadata into output. With verbose, a
    // copy that fails prints the warning line in its place on standard
    // output.
    void copy(const char *source, const char *output, bool dropWhiteBalance, bool verbose);
    // Prints what `message` gives once every save queued before has ended
    // (placed or failed), in its place in the console order; on the spot
    // when nothing runs beside the run.
    void afterQueuedSaves(std::function<std::string()> message);
    // Queues the end of a result's save: the copy of result.metaSource's
    // metadata into result.temp (none when it is empty), then settleResult,
    // whose lines come in their place and whose fate is told to outcomes.
    void copyAndPlace(const WrittenResult &result, SaveOutcomes *outcomes);
    // The same end of a JPEG result's save, begun before its pixels are
    // encoded (or made): the copy runs on a stand-in made of the result's
    // header (header, from BMjpgHeader) while the caller works, and the
    // copied markers then go in front of the encoded data. result.temp is
    // not used. Returns null when it cannot begin (the caller then goes on
    // as with copyAndPlace); otherwise the caller must hand over the
    // encoded result with encodedResult, even when there is none. The
    // copy's place in the console order is taken at the hand-over.
    std::shared_ptr<CopyBegunAhead> copyBeforeEncoding(std::vector<unsigned char> header, const WrittenResult &result,
                                                       SaveOutcomes *outcomes);
    // Whether a copy begun before the encoding was begun for this source,
    // header, name (base), list and verbosity.
    static bool begunFor(const std::shared_ptr<CopyBegunAhead> &pending, const char *source,
                         const std::vector<unsigned char> &header, const char *base, const char *listFile,
                         bool verbose);
    // temp: the encoded result under its temporary name, or empty when it
    // could not be written (nothing is then put in place or printed).
    void encodedResult(const std::shared_ptr<CopyBegunAhead> &pending, const std::string &temp);
    // Waits for every queued copy, ends the tool and gives standard output
    // its descriptor back. Further calls do nothing.
    void finish();
    // A write stream on fd (the run's error stream) whose output keeps its
    // place behind pending copies. Buffered by lines.
    FILE *orderedStream(int fd);
    // A place in the console order for text that is known only later: what
    // the run prints from now on waits behind it. releaseOutput prints the
    // slot's message there and then what waited, or with dropHeld throws
    // away what waited (the run's standard output is flushed into the wait
    // first; the caller flushes any other ordered stream it wrote to).
    void *holdOutput();
    void releaseOutput(void *slot, const std::string &message, bool dropHeld);

private:
    struct Job {
        int kind;                    // 0 warm-up, 1 copy, 2 stop, 3 copy before encoding, 4 message
        std::string source, output;  // the copy: source's metadata into output
        bool dropWhiteBalance = false, verbose = false;
        // A result's save, ended once the copy is done.
        bool place = false;
        WrittenResult result;
        SaveOutcomes *outcomes = nullptr;
        std::shared_ptr<CopyBegunAhead> encoded;  // kind 3: output is the stand-in of encoded->header
        std::function<std::string()> message;     // kind 4: what it prints
        void *slot = nullptr;
    };
    // Queues a job for the copies' thread; false when that thread cannot
    // be started (the job is not queued).
    bool push(Job &job);
    // Runs the job beside the run in its place in the console order, or on
    // the spot when no copies' thread keeps that order.
    void submit(Job &job);
    void work();
    // What a job prints in its place; session null: the tool is started for
    // each copy of its own.
    std::string runJob(MetadataToolSession *session, Job &job);
    // developed: how output was made from source (developedSource).
    int copyInSession(MetadataToolSession *session, const std::string &source, const std::string &output,
                      bool dropWhiteBalance, int developed);
    std::string copyBeforeEncodingDone(MetadataToolSession *session, Job &job);
    void forgetDeadTool(const MetadataToolSession &session);
    void startConsole();
    void stopConsole();

    std::string toolPath_;
    std::string software_;  // the Software tag the copies write
    bool ordered_ = false;
    int consolePipe_ = -1;  // read end of standard output's pipe
    int stdoutCopy_ = -1;   // standard output's own descriptor meanwhile
    int stopConsole_[2] = {-1, -1};
    // Passes the console's bytes on; it forms no pixels.
    row_bands::ThreadGroup consoleReader_{false, row_bands::ThreadGroup::Role::Help};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    // The one background thread, once started; it forms no pixels.
    row_bands::ThreadGroup worker_{false, row_bands::ThreadGroup::Role::Help};
    int toolPid_ = -1;  // the running tool, for finish() to cut a warm-up short
    bool copied_ = false;
    bool finished_ = false;
};
