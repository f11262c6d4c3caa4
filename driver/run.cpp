#include "driver/run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "base/run_cleanup.h"
#include "driver/background_copies.h"
#include "driver/file_names.h"
#include "driver/finishing.h"
#include "driver/method_list.h"
#include "driver/url_sources.h"

int debug = 0;
int debug2 = 0;

FILE *redirectStandardError(BackgroundCopies *copies) {
    std::fflush(stderr);
    int copy = dup(STDERR_FILENO);
    if (copy < 0) return stderr;
    // During a run the stream keeps its place behind metadata copies that
    // are still running.
    FILE *dup_stream = copies ? copies->orderedStream(copy) : fdopen(copy, "w");
    if (dup_stream == nullptr) {
        close(copy);
        return stderr;
    }
    if (!copies) std::setvbuf(dup_stream, nullptr, _IOLBF, BUFSIZ);
    // Libraries and engines print their own diagnostics on standard error;
    // the user sees only ours.
    if (std::freopen("/dev/null", "w", stderr) == nullptr) {
        // stderr is unusable now; the duplicate still reaches the user.
    }
    return dup_stream;
}

namespace {

int runInvocation(int argc, char **argv) {
    ProcessingMethodList methods;
    // What an interruption would remove or keep belongs to this run only.
    run_cleanup::forgetAll();
    // Downloaded sources live in temporary files that must go whatever way
    // the process ends.
    std::atexit(cleanupTempFiles);
    isCL = 1;
    getExePath();

    if (argc < 2) {
        printUsage(argc > 0 && argv[0] != nullptr ? argv[0] : "VizivivazeZE");
        return 0;
    }

    RunOptions opts;
    bool finished = false;
    int status = parseCommandLine(argc, argv, opts, methods, finished);
    if (finished) return status;

    status = validateOptions(opts);
    if (status < 0) return status;

    SaveOutcomes saves;
    // A list named as one of the program's streams (/dev/stdout) is the
    // stream the program was given: kept before the run takes standard
    // output and standard error over. Any other list is opened only once
    // the run's checks have passed (openListFile): a named pipe without its
    // reader must not hold up a run that fails them.
    if (!opts.listFile.empty()) saves.list().keepGivenStream(opts.listFile);
    {
        // Metadata copies run beside the run; all have ended, and what the
        // run printed has reached the console, before it returns.
        BackgroundCopies copies(finishing_detail::metadataToolPath);
        status = runStages(opts, methods, ResultSaving{&copies, &saves});
        if (opts.errStream != stderr) std::fflush(opts.errStream);
        copies.finish();
    }
    if (opts.errStream != stderr) std::fflush(opts.errStream);
    // A result that was written but could not receive its metadata or its
    // name is a failed save, whichever thread ended it.
    if (status >= 0 && saves.firstFailure() < 0) status = saves.firstFailure();
    return status > 0 ? 0 : status;
}

}  // namespace

int VizivivazeZE_run(int argc, char **argv) {
    // The method list and the option texts grow with the command line; a
    // failed allocation there ends the run like any other lack of memory.
    try {
        return runInvocation(argc, argv);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "Insufficient memory to process the command line.\n");
        return -4;
    }
}
