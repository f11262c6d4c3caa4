// The VizivivazeZE driver: one invocation over one bracketed set.
#pragma once
#include "base/base.h"
#include "driver/method_list.h"
#include "driver/options.h"
#include "driver/presets.h"

// Diagnostic output switched on by -dbg.
extern int debug;
extern int debug2;

// The whole program: returns the run's status (the process exit code is it
// modulo 256).
int VizivivazeZE_run(int argc, char **argv);

// The stages that follow the option checks (inputs, merge, results).
int runStages(RunOptions &opts, ProcessingMethodList &methods);

// Keeps a duplicate of standard error for the driver's own messages and
// puts standard error itself on /dev/null. Returns the duplicate (stderr
// when it cannot be made).
FILE *redirectStandardError();
