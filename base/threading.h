// The program's ways of spreading row work over threads: DivideWork over
// chunks of rows with a private parameter record each, bands of rows run
// through a function object, and one joinable thread per prepared record.
#pragma once
#include <pthread.h>

#include <cstddef>
#include <functional>

// Header that every per-chunk record of DivideWork begins with: make it the
// first member of the worker's parameter record.
struct workRange {
    int index;      // chunk index, from 0
    int ownThread;  // 1 when the chunk runs on a thread of its own, else 0
    int first;      // first row of the chunk
    int end;        // one past the last row of the chunk
};

// Thread start function of a chunk; receives its private record. Its result
// is ignored.
typedef void *(*workerFn)(void *);

// Runs worker once per chunk of the rows [first, last), each on a private
// copy of the size-byte record tmpl whose leading workRange is filled in.
// One worker: one chunk [first, last). Otherwise rows / workers rows per
// chunk (the last chunk takes the remainder), or one row per chunk when
// there are fewer rows than workers, and nothing at all for an empty range.
// Several chunks each get a joinable thread; a chunk whose thread cannot be
// started runs at once on the calling thread. Returns when every chunk has
// finished.
void DivideWork(int first, int last, int workers, workerFn worker, const void *tmpl, size_t size);

namespace threading_detail {
// Thread creation used by DivideWork, pthread_create unless replaced (the
// tests replace it to exercise a failure to start threads).
typedef int (*threadStarter)(pthread_t *, const pthread_attr_t *, workerFn, void *);
extern threadStarter startThread;
}  // namespace threading_detail

namespace row_bands {

// Calls fn(first, end) for chunks covering [first, last) on `workers`
// threads (at least 1). Every row is visited exactly once; the callers make
// each row's result independent of the division.
void run(int workers, int first, int last, const std::function<void(int, int)> &fn);

// Most records runBandThreads starts threads for.
constexpr int kMaxBands = 32;

// Runs body on each of count records (recordSize bytes apart), one joinable
// thread per record. Returns true when every thread ran; false when a thread
// could not be created, in which case the threads already started have been
// joined and the remaining bands did not run.
bool runBandThreads(int count, void *(*body)(void *), void *records, std::size_t recordSize);

}  // namespace row_bands
