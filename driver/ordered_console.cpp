#include "driver/ordered_console.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

namespace ordered_console {

namespace {

constexpr int kStdout = kStandardOutput;

// Bytes for a descriptor, and what to say when writing them fails (none
// for the console's own lines, whose loss nobody is told of).
struct Chunk {
    int fd;
    std::string bytes;
    std::function<std::string(int)> failed;
    bool ownLines = false;  // begins a line of its own on the console
};

// 0, or the error number of the write that failed; a console that is gone
// loses the rest, as a plain write would.
int writeAll(int fd, const char *data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return w < 0 ? errno : EIO;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

// Whether the two descriptors write into one file (a pipe, a terminal).
bool sameFile(int a, int b) {
    struct stat sa, sb;
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

struct Slot {
    bool done = false;
    std::string message;       // for standard output
    std::vector<Chunk> ahead;  // written in this slot's place (Here), before its message
    std::vector<Chunk> after;  // written behind the slot
};

namespace {

thread_local Slot *here = nullptr;

class Order {
public:
    void capture(int pipeIn, int stdoutFd) {
        std::lock_guard<std::mutex> lock(mutex_);
        pipeIn_ = pipeIn;
        stdoutFd_ = stdoutFd;
        lineOpen_ = false;
    }

    void endCapture() {
        std::lock_guard<std::mutex> lock(mutex_);
        drainLocked();
        pipeIn_ = -1;
        stdoutFd_ = STDOUT_FILENO;
    }

    bool drain() {
        std::lock_guard<std::mutex> lock(mutex_);
        return drainLocked();
    }

    void write(int fd, const char *data, size_t n) {
        std::lock_guard<std::mutex> lock(mutex_);
        drainLocked();
        put({fd, std::string(data, n), nullptr});
    }

    Slot *hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        drainLocked();
        slots_.emplace_back();
        return &slots_.back();
    }

    void release(Slot *slot, const std::string &message, bool dropHeld) {
        std::lock_guard<std::mutex> lock(mutex_);
        drainLocked();
        slot->done = true;
        slot->message = message;
        if (dropHeld) slot->after.clear();
        while (!slots_.empty() && slots_.front().done) {
            Slot &s = slots_.front();
            std::string failures;
            for (Chunk &chunk : s.ahead) failures += send(chunk);
            emit(kStdout, s.message, false);
            emit(kStdout, failures, false);
            for (Chunk &chunk : s.after) emit(kStdout, send(chunk), false);
            slots_.pop_front();
        }
    }

    int writeHere(int fd, const std::string &text, std::function<std::string(int)> failed, bool ownLines) {
        std::lock_guard<std::mutex> lock(mutex_);
        drainLocked();
        Chunk chunk{fd, text, std::move(failed), ownLines};
        if (here) {
            here->ahead.push_back(std::move(chunk));
            return 0;
        }
        if (slots_.empty()) return emit(fd, text, ownLines);
        slots_.back().after.push_back(std::move(chunk));
        return 0;
    }

private:
    // Writes text on fd (standard output's when kStdout) now, keeping track
    // of whether the console's last line is finished; 0 or the error number.
    int emit(int fd, const std::string &text, bool ownLines) {
        if (text.empty()) return 0;
        const int to = fd == kStdout ? stdoutFd_ : fd;
        const bool endLine = ownLines && lineOpen_ && (to == stdoutFd_ || sameFile(to, stdoutFd_));
        int err = endLine ? writeAll(to, "\n", 1) : 0;
        if (err == 0) err = writeAll(to, text.data(), text.size());
        if (to == stdoutFd_ || endLine) lineOpen_ = text.back() != '\n';
        return err;
    }

    // Writes a chunk that waited; what its failure says, if anything.
    std::string send(Chunk &chunk) {
        const int err = emit(chunk.fd, chunk.bytes, chunk.ownLines);
        return err != 0 && chunk.failed ? chunk.failed(err) : std::string();
    }

    void put(Chunk chunk) {
        if (slots_.empty())
            emit(chunk.fd, chunk.bytes, chunk.ownLines);
        else
            slots_.back().after.push_back(std::move(chunk));
    }

    bool drainLocked() {
        if (pipeIn_ < 0) return true;
        // The run's own error number is not the console's business.
        const int saved = errno;
        bool open = true;
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(pipeIn_, buffer, sizeof buffer);
            if (n > 0) {
                put({kStdout, std::string(buffer, static_cast<size_t>(n)), nullptr});
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            open = n < 0;  // 0: every writer is gone
            break;
        }
        errno = saved;
        return open;
    }

    std::mutex mutex_;
    std::list<Slot> slots_;  // pending places, oldest first
    int pipeIn_ = -1;
    int stdoutFd_ = STDOUT_FILENO;
    // What standard output has received through the order ends in an
    // unfinished line.
    bool lineOpen_ = false;
};

// One for the process: the streams made on it may outlive a run (the run's
// error stream is never closed), so it is never destroyed.
Order &order() {
    static Order *o = new Order;
    return *o;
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
    const int saved = errno;
    order().write(sinkDescriptor(cookie), data, n);
    errno = saved;
    return static_cast<ssize_t>(n);
}

}  // namespace

void capture(int pipeIn, int stdoutFd) {
    order().capture(pipeIn, stdoutFd);
}

void endCapture() {
    order().endCapture();
}

bool drain() {
    return order().drain();
}

void write(int fd, const char *data, size_t n) {
    order().write(fd, data, n);
}

FILE *stream(int fd) {
    cookie_io_functions_t io = {nullptr, sinkWrite, nullptr, nullptr};
    FILE *f = fopencookie(sinkCookie(fd), "w", io);
    if (!f) return nullptr;
    std::setvbuf(f, nullptr, _IOLBF, BUFSIZ);
    return f;
}

Slot *hold() {
    return order().hold();
}

void release(Slot *slot, const std::string &message, bool dropHeld) {
    order().release(slot, message, dropHeld);
}

Here::Here(void *slot) : previous_(here) {
    here = static_cast<Slot *>(slot);
}

Here::~Here() {
    here = previous_;
}

int writeHere(int fd, const std::string &text, std::function<std::string(int)> failed, bool ownLines) {
    if (text.empty()) return 0;
    // What this thread printed so far comes first; in a slot's place it is
    // out already or waits behind an earlier place.
    if (!here) std::fflush(stdout);
    const int saved = errno;
    const int err = order().writeHere(fd, text, std::move(failed), ownLines);
    errno = saved;
    return err;
}

}  // namespace ordered_console
