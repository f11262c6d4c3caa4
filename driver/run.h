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

struct ResultSaving;
class BackgroundCopies;

// The stages that follow the option checks (inputs, merge, results); every
// result is saved through `saving`.
int runStages(RunOptions &opts, ProcessingMethodList &methods, const ResultSaving &saving);

// Keeps a duplicate of standard error for the driver's own messages and
// puts standard error itself on /dev/null. Returns the duplicate (stderr
// when it cannot be made), kept in order behind the copies when given.
FILE *redirectStandardError(BackgroundCopies *copies);
