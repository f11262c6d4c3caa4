// Band threads of the Zivevur Ezudiver: one joinable POSIX thread per band
// record, at most 32, joined in band order. Also a row-parallel loop for the
// steps whose rows are independent, so they run on the worker count while
// staying byte-identical to one worker.
#pragma once
#include <pthread.h>

#include <cstdint>
#include <vector>

#include "base/base.h"

namespace enhancer_detail {

constexpr int kMaxBands = 32;

inline int clampWorkers(int t) { return t < 1 ? 1 : (t > kMaxBands ? kMaxBands : t); }

// Starts body on recs[0 .. count) in band order with explicitly joinable
// threads and stops at the first thread that cannot be started. Returns the
// number started; *err receives that failure's error number (0 when all
// started).
template <typename Rec>
int startBands(pthread_t *handles, Rec *recs, int count, void *(*body)(void *), int *err) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
    int started = 0;
    *err = 0;
    for (int i = 0; i < count; ++i) {
        const int e = threading_detail::startThread(&handles[i], &attr, body, &recs[i]);
        if (e != 0) {
            *err = e;
            break;
        }
        ++started;
    }
    pthread_attr_destroy(&attr);
    return started;
}

inline void joinBands(pthread_t *handles, int started) {
    for (int i = 0; i < started; ++i) pthread_join(handles[i], nullptr);
}

// Runs every band; the bands whose thread could not be started run on the
// calling thread after the started ones are joined, so each band runs
// exactly once. Returns the error number of the failed start (0 if none).
template <typename Rec>
int runBands(Rec *recs, int count, void *(*body)(void *)) {
    pthread_t handles[kMaxBands];
    if (count > kMaxBands) count = kMaxBands;
    if (count <= 1) {
        if (count == 1) body(&recs[0]);
        return 0;
    }
    int err = 0;
    const int started = startBands(handles, recs, count, body, &err);
    joinBands(handles, started);
    for (int i = started; i < count; ++i) body(&recs[i]);
    return err;
}

// Calls fn(begin, end) on workers contiguous parts of [0, n) (n / workers
// items each, the last part taking the rest). With one worker, or fewer
// items than minPerBand per worker, the whole range runs on the calling
// thread. fn must write disjoint data per range.
template <typename F>
void forRanges(int workers, int64_t n, int64_t minPerBand, F &&fn) {
    workers = clampWorkers(workers);
    if (n <= 0) return;
    if (workers < 2 || n / workers < minPerBand) {
        fn(static_cast<int64_t>(0), n);
        return;
    }
    struct Part {
        F *fn;
        int64_t begin, end;
    };
    Part parts[kMaxBands];
    const int64_t q = n / workers;
    for (int i = 0; i < workers; ++i) {
        parts[i].fn = &fn;
        parts[i].begin = q * i;
        parts[i].end = i == workers - 1 ? n : q * (i + 1);
    }
    runBands(parts, workers, [](void *p) -> void * {
        Part *part = static_cast<Part *>(p);
        (*part->fn)(part->begin, part->end);
        return nullptr;
    });
}

}  // namespace enhancer_detail
