#include "driver/background_copies.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/base.h"
#include "base/run_cleanup.h"
#include "driver/ordered_console.h"
#include "driver/result_files.h"
#include "driver/version.h"
#include "imageio/imageio.h"

namespace {

std::string softwareText() {
    char software[200];
    std::snprintf(software, sizeof(software), "%s (%d-bit)", getVizivivazeZEApplicationNameWithFullVersion(), 64);
    return software;
}

}  // namespace

BackgroundCopies::BackgroundCopies(const char *toolPath)
    : toolPath_(toolPath ? toolPath : ""), software_(softwareText()) {
    startConsole();
}

BackgroundCopies::~BackgroundCopies() {
    finish();
}

void BackgroundCopies::startConsole() {
    std::fflush(stdout);
    const int realOut = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (realOut < 0) return;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(realOut);
        return;
    }
    if (pipe2(stopConsole_, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        close(realOut);
        stopConsole_[0] = stopConsole_[1] = -1;
        return;
    }
    fcntl(out[0], F_SETFL, fcntl(out[0], F_GETFL) | O_NONBLOCK);
    consolePipe_ = out[0];
    stdoutCopy_ = realOut;
    ordered_console::capture(consolePipe_, stdoutCopy_);
    const int pipeIn = consolePipe_, stop = stopConsole_[0];
    const bool reading = consoleReader_.start([pipeIn, stop] {
        for (;;) {
            struct pollfd fds[2] = {{pipeIn, POLLIN, 0}, {stop, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[0].revents && !ordered_console::drain()) return;
            if (fds[1].revents) return;
        }
    });
    // A terminal keeps seeing each line as it is printed, as it would
    // without the pipe.
    if (reading && isatty(stdoutCopy_)) std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    if (!reading || dup2(out[1], STDOUT_FILENO) < 0) {
        close(out[1]);
        stopConsole();
        return;
    }
    close(out[1]);
    ordered_ = true;
}

void BackgroundCopies::stopConsole() {
    if (consolePipe_ < 0) return;
    std::fflush(stdout);
    if (ordered_) dup2(stdoutCopy_, STDOUT_FILENO);
    ordered_ = false;
    if (consoleReader_.size() > 0) {
        while (::write(stopConsole_[1], "x", 1) < 0 && errno == EINTR) {
        }
        consoleReader_.join();
    }
    ordered_console::endCapture();
    close(consolePipe_);
    close(stopConsole_[0]);
    close(stopConsole_[1]);
    close(stdoutCopy_);
    consolePipe_ = stdoutCopy_ = -1;
    stopConsole_[0] = stopConsole_[1] = -1;
}

FILE *BackgroundCopies::orderedStream(int fd) {
    // An error line reaches the console when it is printed, as on standard
    // error, and is not lost when the run is interrupted later.
    return ordered_console::stream(fd);
}

void *BackgroundCopies::holdOutput() {
    std::fflush(stdout);
    return ordered_console::hold();
}

void BackgroundCopies::releaseOutput(void *slot, const std::string &message, bool dropHeld) {
    if (!slot) return;
    // What the run printed so far belongs behind the slot.
    std::fflush(stdout);
    ordered_console::release(static_cast<ordered_console::Slot *>(slot), message, dropHeld);
}

bool BackgroundCopies::push(Job &job) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (worker_.size() == 0 && !worker_.start([this] { work(); })) return false;
    jobs_.push_back(std::move(job));
    wake_.notify_one();
    return true;
}

namespace {

// The caller of prepareTool waits on this until the tool's process exists.
struct ToolSpawned {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    void signal() {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        cv.notify_all();
    }
};

}  // namespace

void BackgroundCopies::prepareTool(const char *sampleSource) {
    if (finished_ || !ordered_ || !sampleSource) return;
    // The tool's process is made before the run's loading starts: its
    // start-up bounds the quick jobs, so it must not wait behind the
    // loaders for a core.
    ToolSpawned spawned;
    Job job;
    job.kind = 0;
    job.source = sampleSource;
    job.slot = &spawned;
    if (!push(job)) return;
    std::unique_lock<std::mutex> lock(spawned.mutex);
    spawned.cv.wait(lock, [&] { return spawned.done; });
}

void BackgroundCopies::copy(const char *source, const char *output, bool dropWhiteBalance, bool verbose) {
    Job job;
    job.kind = 1;
    job.source = source;
    job.output = output;
    job.dropWhiteBalance = dropWhiteBalance;
    job.verbose = verbose;
    // Without the run's raw colour space, output's own profile alone states
    // the space of a development.
    job.result.developed = developedSource(source, 0, false);
    submit(job);
}

void BackgroundCopies::submit(Job &job) {
    if (finished_ || !ordered_) {
        // After the run, or without a console kept in order: on the spot.
        std::fputs(runJob(nullptr, job).c_str(), stdout);
        return;
    }
    // What the chain printed so far goes out before the job's place.
    job.slot = holdOutput();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        copied_ = copied_ || !job.source.empty();
    }
    void *slot = job.slot;
    if (!push(job)) {
        std::string message;
        {
            ordered_console::Here here(slot);
            message = runJob(nullptr, job);
        }
        releaseOutput(slot, message, false);
    }
}

void BackgroundCopies::afterQueuedSaves(std::function<std::string()> message) {
    Job job;
    job.kind = 4;
    job.message = std::move(message);
    submit(job);
}

void BackgroundCopies::copyAndPlace(const WrittenResult &result, SaveOutcomes *outcomes) {
    Job job;
    job.kind = 1;
    job.source = result.metaSource;
    job.output = result.temp;
    job.verbose = result.verbose;
    job.place = true;
    job.result = result;
    job.outcomes = outcomes;
    submit(job);
}

struct CopyBegunAhead {
    // What the copy was begun for (its temp is not used).
    WrittenResult result;
    std::vector<unsigned char> header;
    // The hand-over.
    std::mutex mutex;
    std::condition_variable cv;
    bool handed = false;
    std::string temp;      // empty: the encoding failed
    void *slot = nullptr;  // the result's place in the console order
};

std::shared_ptr<CopyBegunAhead> BackgroundCopies::copyBeforeEncoding(std::vector<unsigned char> header,
                                                                     const WrittenResult &result,
                                                                     SaveOutcomes *outcomes) {
    if (finished_ || !ordered_ || result.metaSource.empty() || header.empty()) return nullptr;
    const std::string standIn = makeResultTemp(result.base, result.ext.c_str());
    if (standIn.empty()) return nullptr;
    if (writeJpegStandIn(header, standIn.c_str()) != 0) {
        run_cleanup::removeFile(standIn);
        return nullptr;
    }
    auto pending = std::make_shared<CopyBegunAhead>();
    pending->result = result;
    pending->result.temp.clear();
    pending->header = std::move(header);
    Job job;
    job.kind = 3;
    job.source = result.metaSource;
    job.output = standIn;
    job.verbose = result.verbose;
    job.place = true;
    job.result = pending->result;
    job.outcomes = outcomes;
    job.encoded = pending;
    // The copy takes its place in the console order when the result is
    // handed over: what the run prints until then comes before it.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        copied_ = true;
    }
    if (!push(job)) {
        run_cleanup::removeFile(standIn);
        return nullptr;
    }
    return pending;
}

bool BackgroundCopies::begunFor(const std::shared_ptr<CopyBegunAhead> &pending, const char *source,
                                const std::vector<unsigned char> &header, const char *base, const char *listFile,
                                bool verbose) {
    const WrittenResult &e = pending->result;
    return source && base && e.metaSource == source && e.base == base && e.withList == (listFile != nullptr) &&
           (!listFile || e.listFile == listFile) && e.verbose == verbose && pending->header == header;
}

void BackgroundCopies::encodedResult(const std::shared_ptr<CopyBegunAhead> &pending, const std::string &temp) {
    if (!pending) return;
    void *slot = temp.empty() ? nullptr : holdOutput();
    std::lock_guard<std::mutex> lock(pending->mutex);
    pending->handed = true;
    pending->temp = temp;
    pending->slot = slot;
    pending->cv.notify_all();
}

void BackgroundCopies::finish() {
    if (finished_) return;
    finished_ = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Nothing to copy: a warm-up still running is not worth waiting for.
        if (!copied_ && toolPid_ > 0) run_cleanup::signalChild(toolPid_, SIGTERM);
    }
    if (worker_.size() > 0) {
        Job stop;
        stop.kind = 2;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(stop));
            wake_.notify_one();
        }
        worker_.join();
    }
    stopConsole();
}

void BackgroundCopies::forgetDeadTool(const MetadataToolSession &session) {
    // A tool that broke has been reaped: its number must not be signalled.
    if (session.running()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    toolPid_ = -1;
}

// The copy of saveMeta, with the tool already running (or, without a
// session, started for this copy).
int BackgroundCopies::copyInSession(MetadataToolSession *session, const std::string &source, const std::string &output,
                                    bool dropWhiteBalance, int developed) {
    char folder[VZ_PATH_BUFFER];
    GetTempPath(VZ_PATH_BUFFER, folder);
    char cl1[VZ_PATH_BUFFER], cl2[VZ_PATH_BUFFER];
    int r = METADATA_NO_TEMPORARY_FILE;
    if (GetTempFileName(folder, "cl1", 0, cl1)) {
        if (GetTempFileName(folder, "cl2", 0, cl2)) {
            r = copyMetadataInSession(session, source.c_str(), output.c_str(), toolPath_.c_str(), cl1, cl2,
                                      software_.c_str(), 0, dropWhiteBalance ? 1 : 0, developed);
            const int err = errno;
            run_cleanup::removeFile(cl2);
            errno = err;
        }
        const int err = errno;
        run_cleanup::removeFile(cl1);
        errno = err;
    }
    return r;
}

// A copy begun before the encoding: the copy into the stand-in, then,
// with the encoded result, the copied markers in front of its data and the
// result put in place. Returns what to print in the copy's place.
std::string BackgroundCopies::copyBeforeEncodingDone(MetadataToolSession *session, Job &job) {
    const std::string &standIn = job.output;
    const int r = copyInSession(session, job.source, standIn, false, job.result.developed);
    std::string encoded;
    {
        CopyBegunAhead &e = *job.encoded;
        std::unique_lock<std::mutex> lock(e.mutex);
        e.cv.wait(lock, [&] { return e.handed; });
        encoded = e.temp;
        job.slot = e.slot;
    }
    // The result's list line goes in its place, now that it has one.
    ordered_console::Here here(job.slot);
    if (encoded.empty()) {
        // The save failed before its result was written; its caller says so.
        run_cleanup::removeFile(standIn);
        return std::string();
    }
    WrittenResult result = job.result;
    if (r == 0) {
        const std::string spliced = makeResultTemp(result.base, result.ext.c_str());
        const int s = spliced.empty() ? -1
                                      : spliceCopiedJpegHeader(job.encoded->header, standIn.c_str(), encoded.c_str(),
                                                               spliced.c_str());
        run_cleanup::removeFile(standIn);
        if (s == 0) {
            run_cleanup::removeFile(encoded);
            result.temp = spliced;
            return settleResult(result, MetadataCopy::done, job.outcomes);
        }
        if (!spliced.empty()) run_cleanup::removeFile(spliced);
    } else {
        run_cleanup::removeFile(standIn);
    }
    // The stand-in's copy failed, or its splice is not shown to give the
    // same file (or could not be written): the copy is made again, into the
    // result itself, and that copy decides.
    const int again = copyInSession(session, job.source, encoded, false, job.result.developed);
    result.temp = encoded;
    return settleCopiedResult(result, again, errno, toolPath_.c_str(), session, job.outcomes);
}

std::string BackgroundCopies::runJob(MetadataToolSession *session, Job &job) {
    if (job.kind == 3) return copyBeforeEncodingDone(session, job);
    if (job.kind == 4) return job.message ? job.message() : std::string();
    const int r = job.source.empty()
                          ? 0
                          : copyInSession(session, job.source, job.output, job.dropWhiteBalance, job.result.developed);
    if (job.place) return settleCopiedResult(job.result, r, errno, toolPath_.c_str(), session, job.outcomes);
    if (r != 0 && job.verbose)
        return "Warning: could not copy the metadata of " + job.source + " into " + job.output + "\n";
    return std::string();
}

void BackgroundCopies::work() {
    MetadataToolSession session;
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return !jobs_.empty(); });
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        if (job.kind == 2) break;
        if (job.kind == 0) {
            ToolSpawned *spawned = static_cast<ToolSpawned *>(job.slot);
            if (!session.running() && session.start(toolPath_.c_str())) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    toolPid_ = session.pid();
                }
                spawned->signal();
                // In two steps: a quick job's result is often ready by the
                // end of the first, and its copy then loads the rest itself
                // instead of waiting for a read of the source that it would
                // only repeat.
                warmUpMetadataWriter(&session, software_.c_str());
                bool waiting;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    waiting = !jobs_.empty();
                }
                if (!waiting && session.running()) warmUpMetadataTool(&session, job.source.c_str(), software_.c_str());
            } else {
                spawned->signal();
            }
            forgetDeadTool(session);
            continue;
        }
        std::string message;
        {
            ordered_console::Here here(job.slot);
            message = runJob(&session, job);
        }
        forgetDeadTool(session);
        // A result that was never encoded has no place to print in.
        if (job.slot) ordered_console::release(static_cast<ordered_console::Slot *>(job.slot), message);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        toolPid_ = -1;
    }
    // Every command has been answered, so the tool holds nothing of ours:
    // it is ended rather than asked to, as its own orderly exit (tearing
    // down the script's tables) would only hold up the end of the run.
    session.stop(false);
}
