// Hands fuzz input to readers that take a path: the bytes go into an
// in-memory file reachable through /proc/self/fd. Nothing touches the disk
// and nothing is left behind when a run stops. An empty one (no data) serves
// as a path for writers to fill.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

class FuzzInputFile {
public:
    FuzzInputFile(const uint8_t *data, size_t size) {
        fd_ = memfd_create("vzfuzz", 0);
        if (fd_ < 0) return;
        size_t done = 0;
        while (done < size) {
            const ssize_t n = write(fd_, data + done, size - done);
            if (n <= 0) {
                // A short file would hand the readers other bytes than the input.
                close(fd_);
                fd_ = -1;
                return;
            }
            done += static_cast<size_t>(n);
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~FuzzInputFile() {
        if (fd_ >= 0) close(fd_);
    }
    FuzzInputFile(const FuzzInputFile &) = delete;
    FuzzInputFile &operator=(const FuzzInputFile &) = delete;
    bool ok() const { return fd_ >= 0; }
    const char *path() const { return path_.c_str(); }

private:
    int fd_ = -1;
    std::string path_;
};
