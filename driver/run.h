// The driver's run-wide entry points and flags, shared by its stage files.
#pragma once
#include <cstdio>

#include "base/base.h"
#include "driver/driver.h"
#include "driver/method_list.h"
#include "driver/options.h"

// Diagnostic output switched on by -dbg.
extern int debug;
extern int debug2;

// The stages that follow the option checks (inputs, merge, results).
int runStages(RunOptions &opts, ProcessingMethodList &methods);

// Keeps a duplicate of standard error for the driver's own messages and
// puts standard error itself on /dev/null. Returns the duplicate (stderr
// when it cannot be made).
FILE *redirectStandardError();
