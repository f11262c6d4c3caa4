// Public interface of the command-line driver: one invocation of
// VizivivazeZE over one bracketed set, from the command line to the results
// on disk. The driver reads the sources, hands them to the engines of the
// lower folders (merge, registration, tone mapping, fusion), finishes and
// saves every result, and answers with a status.
//
// Conventions of the driver:
// - A status of 0 or more is success; a negative status is the failing
//   step's own code (-4 out of memory). The process exit code is the status
//   modulo 256.
// - The driver's messages go to standard output and to a duplicate of the
//   standard error it was started with; while a run works, standard error
//   itself is on /dev/null, so the libraries' and engines' own diagnostics
//   stay hidden.
// - A result name only ever holds a whole file: results are written under a
//   temporary name and renamed into place once complete; temporary files and
//   helper processes of a failed or interrupted run are taken away.
#pragma once

// The whole program: parses argv, runs the stages and returns the run's
// status (the process exit code is it modulo 256). Without arguments it
// prints the usage and returns 0.
int VizivivazeZE_run(int argc, char **argv);
