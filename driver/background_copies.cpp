#include "driver/background_copies.h"

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cerrno>
#include <cstring>
#include <list>
#include <system_error>
#include <vector>

#include "base/base.h"
#include "base/run_cleanup.h"
#include "driver/finishing.h"
#include "driver/result_files.h"
#include "driver/version.h"
#include "imageio/imageio.h"

namespace {

void writeAll(int fd, const char *data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;  // a console that is gone loses the rest, as a plain write would
        data += w;
        n -= static_cast<size_t>(w);
    }
}

// The order keeper behind the console streams. Output written while no
// copy is pending goes straight to its descriptor; from the start of a copy
// on it is held, in the order written, until that copy (and every copy
// before it) has ended and said what it had to say.
class OrderedConsole {
   public:
    struct Slot {
        bool done = false;
        std::string message;                             // for standard output, first
        std::vector<std::pair<int, std::string>> after;  // (descriptor, bytes) written behind the copy
    };

    void write(int fd, const char *data, size_t n) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (slots_.empty())
            writeAll(fd, data, n);
        else
            slots_.back().after.emplace_back(fd, std::string(data, n));
    }

    // Everything written from now on waits for the returned slot.
    Slot *hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        slots_.emplace_back();
        return &slots_.back();
    }

    // dropHeld: what waited behind this slot (and no later one) is thrown
    // away instead of printed.
    void release(Slot *slot, const std::string &message, int stdoutFd, bool dropHeld = false) {
        std::lock_guard<std::mutex> lock(mutex_);
        slot->done = true;
        slot->message = message;
        if (dropHeld) slot->after.clear();
        while (!slots_.empty() && slots_.front().done) {
            Slot &s = slots_.front();
            if (!s.message.empty()) writeAll(stdoutFd, s.message.data(), s.message.size());
            for (const auto &chunk : s.after) writeAll(chunk.first, chunk.second.data(), chunk.second.size());
            slots_.pop_front();
        }
    }

   private:
    std::mutex mutex_;
    std::list<Slot> slots_;  // pending copies, oldest first
};

// One for the process: the streams made on it may outlive a run (the run's
// error stream is never closed), so it is never destroyed.
OrderedConsole &console() {
    static OrderedConsole *c = new OrderedConsole;
    return *c;
}

// The descriptor travels in the cookie itself: the run's error stream is
// never closed, so nothing may be allocated for it.
void *sinkCookie(int fd) {
    return reinterpret_cast<void *>(static_cast<intptr_t>(fd));
}

int sinkDescriptor(void *cookie) {
    return static_cast<int>(reinterpret_cast<intptr_t>(cookie));
}

ssize_t sinkWrite(void *cookie, const char *data, size_t n) {
    console().write(sinkDescriptor(cookie), data, n);
    return static_cast<ssize_t>(n);
}

// A stream on fd through the console, buffered as stdio buffers fd, or by
// lines whatever fd is.
FILE *consoleStream(int fd, bool byLines) {
    cookie_io_functions_t io = {nullptr, sinkWrite, nullptr, nullptr};
    FILE *f = fopencookie(sinkCookie(fd), "w", io);
    if (!f) return nullptr;
    std::setvbuf(f, nullptr, byLines || isatty(fd) ? _IOLBF : _IOFBF, BUFSIZ);
    return f;
}

std::string softwareText() {
    char software[200];
    std::snprintf(software, sizeof(software), "%s (%d-bit)", getVizivivazeZEApplicationNameWithFullVersion(), 64);
    return software;
}

}  // namespace

BackgroundCopies::BackgroundCopies(const char *toolPath)
    : toolPath_(toolPath ? toolPath : ""), software_(softwareText()) {
    std::fflush(stdout);
    const int fd = fileno(stdout);
    if (fd < 0) return;
    orderedStdout_ = consoleStream(fd, false);
    if (!orderedStdout_) return;
    savedStdout_ = stdout;
    stdout = orderedStdout_;
}

BackgroundCopies::~BackgroundCopies() {
    finish();
}

FILE *BackgroundCopies::orderedStream(int fd) {
    // An error line reaches the console when it is printed, as on standard
    // error, and is not lost when the run is interrupted later.
    return consoleStream(fd, true);
}

void *BackgroundCopies::holdOutput() {
    std::fflush(stdout);
    return console().hold();
}

void BackgroundCopies::releaseOutput(void *slot, const std::string &message, bool dropHeld) {
    if (!slot) return;
    // What the run printed so far belongs behind the slot.
    std::fflush(stdout);
    console().release(static_cast<OrderedConsole::Slot *>(slot), message,
                      savedStdout_ ? fileno(savedStdout_) : STDOUT_FILENO, dropHeld);
}

void BackgroundCopies::push(Job job) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (worker_.size() == 0 && !worker_.start([this] { work(); }))
        throw std::system_error(worker_.error(), std::generic_category(), "background metadata copies");
    jobs_.push_back(std::move(job));
    wake_.notify_one();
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
    if (finished_ || !sampleSource) return;
    // The tool's process is made before the run's loading starts: its
    // start-up bounds the quick jobs, so it must not wait behind the
    // loaders for a core.
    ToolSpawned spawned;
    Job job;
    job.kind = 0;
    job.source = sampleSource;
    job.slot = &spawned;
    push(std::move(job));
    std::unique_lock<std::mutex> lock(spawned.mutex);
    spawned.cv.wait(lock, [&] { return spawned.done; });
}

void BackgroundCopies::copy(const char *source, const char *output, bool dropWhiteBalance, bool verbose) {
    if (finished_) {
        // After the run: as the chain does without a background.
        const int m = saveMeta(source, output, dropWhiteBalance);
        if (m != 0 && verbose)
            std::printf("Warning: could not copy the metadata of %s into %s\n", source, output);
        return;
    }
    Job job;
    job.kind = 1;
    job.source = source;
    job.output = output;
    job.dropWhiteBalance = dropWhiteBalance;
    job.verbose = verbose;
    // What the chain printed so far goes out before the copy's place.
    job.slot = holdOutput();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        copied_ = true;
    }
    push(std::move(job));
}

void BackgroundCopies::copyAndPlace(const char *source, const std::string &temp, const std::string &base,
                                    const char *ext, const char *listFile, bool verbose) {
    if (finished_) {
        const int m = source ? saveMeta(source, temp.c_str(), false) : 0;
        std::fputs(placeFinishedResult(temp, base, ext, listFile, verbose, source, m).c_str(), stdout);
        return;
    }
    Job job;
    job.kind = 1;
    job.withCopy = source != nullptr;
    job.source = source ? source : "";
    job.output = temp;
    queuePlacing(std::move(job), base, ext, listFile, verbose);
}

void BackgroundCopies::queuePlacing(Job job, const std::string &base, const char *ext, const char *listFile,
                                    bool verbose) {
    job.place = true;
    job.base = base;
    job.ext = ext;
    job.withList = listFile != nullptr;
    if (listFile) job.listFile = listFile;
    job.verbose = verbose;
    // A copy begun before the encoding takes its place in the console order
    // when the result is handed over: what the run prints until then comes
    // before it.
    if (!job.encoded) job.slot = holdOutput();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        copied_ = copied_ || job.withCopy;
    }
    push(std::move(job));
}

struct BackgroundCopies::EncodedResult {
    // What the copy was begun for.
    std::string source, base, listFile;
    bool withList = false, verbose = false;
    std::vector<unsigned char> header;
    // The hand-over.
    std::mutex mutex;
    std::condition_variable cv;
    bool handed = false;
    std::string temp;      // empty: the encoding failed
    void *slot = nullptr;  // the result's place in the console order
};

std::shared_ptr<BackgroundCopies::EncodedResult> BackgroundCopies::copyBeforeEncoding(
        const char *source, std::vector<unsigned char> header, const std::string &base, const char *ext,
        const char *listFile, bool verbose) {
    if (finished_ || !source || header.empty()) return nullptr;
    const std::string standIn = makeResultTemp(base, ext);
    if (standIn.empty()) return nullptr;
    if (writeJpegStandIn(header, standIn.c_str()) != 0) {
        run_cleanup::removeFile(standIn);
        return nullptr;
    }
    auto pending = std::make_shared<EncodedResult>();
    pending->source = source;
    pending->base = base;
    pending->withList = listFile != nullptr;
    if (listFile) pending->listFile = listFile;
    pending->verbose = verbose;
    pending->header = std::move(header);
    Job job;
    job.kind = 3;
    job.source = source;
    job.output = standIn;
    job.encoded = pending;
    queuePlacing(std::move(job), base, ext, listFile, verbose);
    return pending;
}

bool BackgroundCopies::begunFor(const std::shared_ptr<EncodedResult> &pending, const char *source,
                                const std::vector<unsigned char> &header, const char *base, const char *listFile,
                                bool verbose) {
    const EncodedResult &e = *pending;
    return source && base && e.source == source && e.base == base && e.withList == (listFile != nullptr) &&
           (!listFile || e.listFile == listFile) && e.verbose == verbose && e.header == header;
}

void BackgroundCopies::encodedResult(const std::shared_ptr<EncodedResult> &pending, const std::string &temp) {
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
        if (!copied_ && toolPid_ > 0) kill(toolPid_, SIGTERM);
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
    if (orderedStdout_) {
        std::fflush(orderedStdout_);
        stdout = savedStdout_;
        std::fclose(orderedStdout_);
        orderedStdout_ = nullptr;
    }
}

void BackgroundCopies::forgetDeadTool(const MetadataToolSession &session) {
    // A tool that broke has been reaped: its number must not be signalled.
    if (session.running()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    toolPid_ = -1;
}

// The copy of saveMeta, with the tool already running.
int BackgroundCopies::copyInSession(MetadataToolSession &session, const std::string &source, const std::string &output,
                                    bool dropWhiteBalance) {
    char folder[VZ_PATH_BUFFER];
    GetTempPath(VZ_PATH_BUFFER, folder);
    char cl1[VZ_PATH_BUFFER], cl2[VZ_PATH_BUFFER];
    int r = -1;
    if (GetTempFileName(folder, "cl1", 0, cl1)) {
        if (GetTempFileName(folder, "cl2", 0, cl2)) {
            r = copyMetadataInSession(&session, source.c_str(), output.c_str(), toolPath_.c_str(), cl1, cl2,
                                      software_.c_str(), 0, dropWhiteBalance ? 1 : 0,
                                      developedFromRaw(source.c_str()) ? 1 : 0);
            run_cleanup::removeFile(cl2);
        }
        run_cleanup::removeFile(cl1);
    }
    return r;
}

// A copy begun before the encoding: the copy into the stand-in, then,
// with the encoded result, the copied markers in front of its data and the
// result put in place. Returns what to print in the copy's place.
std::string BackgroundCopies::copyBeforeEncodingDone(MetadataToolSession &session, Job &job) {
    const std::string &standIn = job.output;
    const int r = copyInSession(session, job.source, standIn, false);
    std::string encoded;
    {
        EncodedResult &e = *job.encoded;
        std::unique_lock<std::mutex> lock(e.mutex);
        e.cv.wait(lock, [&] { return e.handed; });
        encoded = e.temp;
        job.slot = e.slot;
    }
    const char *listFile = job.withList ? job.listFile.c_str() : nullptr;
    if (encoded.empty()) {
        run_cleanup::removeFile(standIn);
        return std::string();
    }
    if (r != 0) {
        // The copy failed as it would have on the result, which stays as
        // encoded.
        run_cleanup::removeFile(standIn);
        return placeFinishedResult(encoded, job.base, job.ext.c_str(), listFile, job.verbose, job.source.c_str(), r);
    }
    const std::string spliced = makeResultTemp(job.base, job.ext.c_str());
    const int s = spliced.empty()
                          ? -1
                          : spliceCopiedJpegHeader(job.encoded->header, standIn.c_str(), encoded.c_str(),
                                                   spliced.c_str());
    run_cleanup::removeFile(standIn);
    if (s == 0) {
        run_cleanup::removeFile(encoded);
        return placeFinishedResult(spliced, job.base, job.ext.c_str(), listFile, job.verbose, job.source.c_str(), 0);
    }
    // Not shown to give the same file: the copy is made again, into the
    // result itself.
    if (!spliced.empty()) run_cleanup::removeFile(spliced);
    const int again = copyInSession(session, job.source, encoded, false);
    return placeFinishedResult(encoded, job.base, job.ext.c_str(), listFile, job.verbose, job.source.c_str(), again);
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
                if (!waiting && session.running())
                    warmUpMetadataTool(&session, job.source.c_str(), software_.c_str());
            } else {
                spawned->signal();
            }
            forgetDeadTool(session);
            continue;
        }
        std::string message;
        if (job.kind == 3) {
            message = copyBeforeEncodingDone(session, job);
        } else {
            const int r = job.withCopy ? copyInSession(session, job.source, job.output, job.dropWhiteBalance) : 0;
            if (job.place)
                message = placeFinishedResult(job.output, job.base, job.ext.c_str(),
                                              job.withList ? job.listFile.c_str() : nullptr, job.verbose,
                                              job.source.c_str(), r);
            else if (r != 0 && job.verbose)
                message = "Warning: could not copy the metadata of " + job.source + " into " + job.output + "\n";
        }
        forgetDeadTool(session);
        // A result that was never encoded has no place to print in.
        if (job.slot)
            console().release(static_cast<OrderedConsole::Slot *>(job.slot), message,
                              savedStdout_ ? fileno(savedStdout_) : STDOUT_FILENO);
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
