// The three standard descriptors of a program started with one of them
// closed ("2>&-" in a script). Left closed, the first descriptor the
// program opens takes that number: a pipe or a result file would then
// receive what is printed to the stream, or be replaced when the stream is
// reopened. Header-only, for the batch runner links none of the layers.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

// Opens "/dev/null" on each of descriptors 0, 1 and 2 that is closed. Call
// first thing in main, before anything else opens a descriptor.
inline void openStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lower ones are open by now, so the lowest free number is fd.
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}
