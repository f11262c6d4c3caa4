// The metadata copies of a run, done on a thread of their own while the run
// goes on with its next method, and the console order that keeps this
// invisible: whatever the run prints after a copy has started reaches the
// console only after that copy has ended (and after its own warning), so
// standard output and the error stream carry the same lines in the same
// order as when every copy is waited for on the spot.
#pragma once
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/threading.h"

class MetadataToolSession;

class BackgroundCopies {
   public:
    // Takes over standard output for the console order. toolPath: the
    // metadata tool.
    explicit BackgroundCopies(const char *toolPath);
    ~BackgroundCopies();  // finish()
    BackgroundCopies(const BackgroundCopies &) = delete;
    BackgroundCopies &operator=(const BackgroundCopies &) = delete;

    // Starts the metadata tool now, beside the run, and has it load what
    // writing takes, then read sampleSource's metadata the way the copies
    // will unless a copy is already waiting by then.
    void prepareTool(const char *sampleSource);
    // Queues the copy of source's metadata into output (the finishing
    // chain's metadata step). With verbose, a copy that fails prints the
    // chain's warning line in its place on standard output.
    void copy(const char *source, const char *output, bool dropWhiteBalance, bool verbose);
    // Queues the end of a result's save: the copy of source's metadata into
    // temp (none when source is null), then temp put in place under the
    // first free name of base + ext, listed in listFile and announced on
    // standard output in its place (placeFinishedResult).
    void copyAndPlace(const char *source, const std::string &temp, const std::string &base, const char *ext,
                      const char *listFile, bool verbose);
    // The same end of a JPEG result's save, begun before its pixels are
    // encoded (or made): the copy runs on a stand-in made of the result's
    // header (header, from BMjpgHeader) while the caller works, and the
    // copied markers then go in front of the encoded data. Returns null
    // when it cannot begin (the caller then goes on as with copyAndPlace);
    // otherwise the caller must hand over the encoded result with
    // encodedResult, even when there is none. The copy's place in the
    // console order is taken at the hand-over.
    struct EncodedResult;
    std::shared_ptr<EncodedResult> copyBeforeEncoding(const char *source, std::vector<unsigned char> header,
                                                      const std::string &base, const char *ext, const char *listFile,
                                                      bool verbose);
    // Whether a copy begun before the encoding was begun for this source,
    // header, name (base), list and verbosity.
    static bool begunFor(const std::shared_ptr<EncodedResult> &pending, const char *source,
                         const std::vector<unsigned char> &header, const char *base, const char *listFile,
                         bool verbose);
    // temp: the encoded result under its temporary name, or empty when it
    // could not be written (nothing is then put in place or printed).
    void encodedResult(const std::shared_ptr<EncodedResult> &pending, const std::string &temp);
    // Waits for every queued copy, ends the tool and gives standard output
    // back. Further calls do nothing.
    void finish();
    // A write stream on fd (the run's error stream) whose output keeps its
    // place behind pending copies. Buffered by lines.
    FILE *orderedStream(int fd);
    // A place in the console order for text that is known only later: what
    // the run prints from now on waits behind it. releaseOutput prints the
    // slot's message there and then what waited, or with dropHeld throws
    // away what waited (the run's streams are flushed into the wait first;
    // the caller flushes any other ordered stream it wrote to).
    void *holdOutput();
    void releaseOutput(void *slot, const std::string &message, bool dropHeld);

   private:
    struct Job {
        int kind;  // 0 warm-up, 1 copy, 2 stop, 3 copy before encoding
        std::string source, output;
        std::shared_ptr<EncodedResult> encoded;  // kind 3: output is the stand-in of encoded->header
        bool dropWhiteBalance = false, verbose = false;
        bool place = false, withCopy = true;
        std::string base, ext, listFile;
        bool withList = false;
        void *slot = nullptr;
    };
    void push(Job job);
    // Queues a job that ends with the result put in place, taking its
    // place in the console order now (a copy begun before the encoding:
    // at the hand-over).
    void queuePlacing(Job job, const std::string &base, const char *ext, const char *listFile, bool verbose);
    void work();
    int copyInSession(MetadataToolSession &session, const std::string &source, const std::string &output,
                      bool dropWhiteBalance);
    std::string copyBeforeEncodingDone(MetadataToolSession &session, Job &job);
    void forgetDeadTool(const MetadataToolSession &session);

    std::string toolPath_;
    std::string software_;  // the Software tag the copies write
    FILE *savedStdout_ = nullptr;
    FILE *orderedStdout_ = nullptr;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    // The one background thread, once started; it forms no pixels.
    row_bands::ThreadGroup worker_{false, row_bands::ThreadGroup::Role::Help};
    int toolPid_ = -1;  // the running tool, for finish() to cut a warm-up short
    bool copied_ = false;
    bool finished_ = false;
};
