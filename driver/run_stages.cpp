#include <cstdio>

#include "driver/ProcessingMethodList.h"
#include "driver/VizivivazeZE.h"

// Status of a run that reaches the processing stages, which this build does
// not provide yet (the "nothing to do" status).
constexpr int kStagesUnavailable = -102;

int runStages(RunOptions &opts, ProcessingMethodList &methods) {
    // The inputs stage (sources, URL downloads, input type) belongs here;
    // until it exists the input type is known only from -sm and -if.
    int inputType = opts.sharedMemory ? -1000 : opts.inputType;

    appendCommandLineMethods(opts, methods);
    settleHdrRequest(opts, methods);

    int status = 0;
    if (inputType != -1) {
        status = applyStripModeRules(opts, methods, inputType);
        if (status < 0) return status;
    }

    opts.errStream = redirectStandardError();

    status = checkSomethingToDo(opts, methods);
    if (status < 0) return status;

    if (debug) printOptionDiagnostics(opts, methods);

    std::fprintf(opts.errStream,
                 "Reading and processing the source images is not yet available in this version of "
                 "VizivivazeZE.\n");
    return kStagesUnavailable;
}
