// Progress reporting shared by every long engine operation.
#pragma once

// Verbose console flag: 1 by default, 0 in quiet mode (-z), where progress
// texts give way to numeric codes.
extern int isCL;

// Kind-1 callback: fraction done (0 to 1) and the cancel flag, which the
// callback sets non-zero to ask the operation to stop. Engines carry their
// callback in this type whatever its kind.
typedef void (*progressCb)(float fraction, int *cancel);

// Kind-2 callback: cancel flag, the caller's context and the fraction done.
// It travels cast to progressCb and is cast back by progress().
typedef void (*progressCb2)(int *cancel, void *context, float fraction);

// Reports the fraction done through callback (kind 1 or 2; any other kind,
// or a null callback, calls nothing). Returns 1 to go on, 0 when the
// callback asked to stop.
int progress(int kind, progressCb callback, void *context, float fraction);

// The driver's kind-1 callback: in verbose mode prints the percentage over
// the previous one; always flushes standard output; never asks to stop.
void progressMade(float fraction, int *cancel);

// Timing-log hook: accepts a printf-style format and prints nothing.
void ProfileLog(const char *format, ...);
