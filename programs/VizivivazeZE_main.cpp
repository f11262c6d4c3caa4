#include <fcntl.h>
#include <unistd.h>

#include "base/platform.h"
#include "base/run_cleanup.h"
#include "driver/driver.h"

int main(int argc, char **argv) {
    // Every block comes from the heap and freed memory stays there for the
    // next block: a fresh mapping costs a page fault and a cleared page for
    // every page first written, which on the images' buffers, allocated and
    // freed step after step, weighs more than much of the work done in them.
    keepFreedMemory(true);
    // SIGINT, SIGTERM and SIGHUP end the run through its cleanup. The run
    // later puts standard error on /dev/null; the line of an interruption
    // goes to the error stream the program was started with.
    run_cleanup::installInterruptHandling(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
    return VizivivazeZE_run(argc, argv);
}
