#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "base/platform.h"
#include "base/run_cleanup.h"
#include "base/standard_streams.h"
#include "driver/driver.h"

int main(int argc, char **argv) {
    // The streams the caller passed, which the -ofdf list may name, before
    // the program takes any number of its own.
    noteStartingDescriptors();
    // Before anything takes a descriptor: the console pipe or a result
    // must not land on the number of a standard stream that was closed.
    openStandardStreams();
    // Every block comes from the heap and freed memory stays there for the
    // next block: a fresh mapping costs a page fault and a cleared page for
    // every page first written, which on the images' buffers, allocated and
    // freed step after step, weighs more than much of the work done in them.
    keepFreedMemory(true);
    // SIGINT, SIGTERM and SIGHUP end the run through its cleanup. The run
    // later puts standard error on /dev/null; the line of an interruption
    // goes to the error stream the program was started with.
    run_cleanup::installInterruptHandling(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
    // A console reader that goes away (a pipe into "head") or a file-size
    // limit met by a write would end the run on the spot, its temporaries
    // left behind. Ignored, they are the write errors the run handles: the
    // console line is lost, and a result that cannot be written whole is
    // not saved. The helpers it starts get them back.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    const int status = VizivivazeZE_run(argc, argv);
    // What the run printed goes out while a signal can still interrupt it:
    // a console that does not take it must not hold a finished run.
    std::fflush(nullptr);
    // From here the run is over, whatever signal comes while the process
    // exits; one that came before has made it an interruption, which ends
    // the process from the watcher instead.
    run_cleanup::finishRun();
    return status;
}
