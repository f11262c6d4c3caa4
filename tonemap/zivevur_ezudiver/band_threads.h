// Band threads of the Zivevur Ezudiver: one thread per band record, at
// most 32, all finished before a step returns. Also a row-parallel loop for
// the steps whose rows are independent, so they run on the worker count
// while staying byte-identical to one worker.
#pragma once
#include <cstdint>
#include <vector>

#include "base/base.h"

namespace zivevur_ezudiver_detail {

constexpr int kMaxBands = 32;

inline int clampWorkers(int t) { return t < 1 ? 1 : (t > kMaxBands ? kMaxBands : t); }

// Runs body(recs[k]) for every band k < count, each on a thread of its own
// (at most 32), started in band order; the bands whose thread could not be
// started run on the calling thread after the started ones have finished,
// so each band runs exactly once. Returns the error number of the failed
// start (0 if none).
template <typename Rec, typename Body>
int runBands(Rec *recs, int count, Body &&body) {
    if (count > kMaxBands) count = kMaxBands;
    if (count <= 1) {
        if (count == 1) body(recs[0]);
        return 0;
    }
    int err = 0;
    row_bands::runOnThreads(count, [&](int k) { body(recs[k]); }, row_bands::Unstarted::RunAfter, &err);
    return err;
}

// As runBands, but the bands whose thread could not be started do not run:
// returns how many bands ran (the first ones); *err receives the error
// number of the failed start (0 when all started).
template <typename Rec, typename Body>
int runStartedBands(Rec *recs, int count, Body &&body, int *err) {
    if (count > kMaxBands) count = kMaxBands;
    return row_bands::runOnThreads(count, [&](int k) { body(recs[k]); }, row_bands::Unstarted::Skip, err);
}

// A barrier for band threads that work through several steps together.
using row_bands::BandBarrier;

// Runs body(recs[k]) for every band, one thread each, but only when every
// thread could be started: bands that meet at a barrier need all of their
// partners. Returns false (no band has run) otherwise.
template <typename Rec, typename Body>
bool runAllOrNoBands(Rec *recs, int count, Body &&body) {
    if (count > kMaxBands) count = kMaxBands;
    if (count <= 0) return true;
    return row_bands::runOnThreads(count, [&](int k) { body(recs[k]); }, row_bands::Unstarted::AllOrNone) == count;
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
    runBands(parts, workers, [](Part &part) { (*part.fn)(part.begin, part.end); });
}

}  // namespace zivevur_ezudiver_detail
