#include <fcntl.h>
#include <unistd.h>

#include "base/run_cleanup.h"
#include "driver/driver.h"

int main(int argc, char **argv) {
    // SIGINT, SIGTERM and SIGHUP end the run through its cleanup. The run
    // later puts standard error on /dev/null; the line of an interruption
    // goes to the error stream the program was started with.
    run_cleanup::installInterruptHandling(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
    return VizivivazeZE_run(argc, argv);
}
