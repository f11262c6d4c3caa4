// Band threads of the Zivevur Ezudiver: one joinable POSIX thread per band
// record, at most 32, joined in band order. Also a row-parallel loop for the
// steps whose rows are independent, so they run on the worker count while
// staying byte-identical to one worker.
#pragma once
#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/base.h"

namespace zivevur_ezudiver_detail {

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

// A barrier for band threads that work through several steps together.
class BandBarrier {
public:
    explicit BandBarrier(int count) : count_(count) {}
    void wait() {
        std::unique_lock<std::mutex> lock(m_);
        const unsigned gen = generation_;
        if (++arrived_ == count_) {
            arrived_ = 0;
            ++generation_;
            cv_.notify_all();
            return;
        }
        cv_.wait(lock, [&] { return generation_ != gen; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int count_, arrived_ = 0;
    unsigned generation_ = 0;
};

// Runs body on recs[0 .. count), one joinable thread each, but only when
// every thread could be started: bands that meet at a barrier need all of
// their partners. Returns false (no band has run) otherwise.
template <typename Rec>
bool runAllOrNoBands(Rec *recs, int count, void *(*body)(void *)) {
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        int state = 0;  // 0 waiting, 1 go, -1 give up
    } gate;
    struct Held {
        Rec *rec;
        void *(*body)(void *);
        Gate *gate;
    };
    Held held[kMaxBands];
    if (count > kMaxBands) count = kMaxBands;
    for (int i = 0; i < count; ++i) held[i] = {&recs[i], body, &gate};
    pthread_t handles[kMaxBands];
    int err = 0;
    const int started = startBands(handles, held, count, [](void *p) -> void * {
        Held *h = static_cast<Held *>(p);
        {
            std::unique_lock<std::mutex> lock(h->gate->m);
            h->gate->cv.wait(lock, [&] { return h->gate->state != 0; });
            if (h->gate->state < 0) return nullptr;
        }
        return h->body(h->rec);
    }, &err);
    {
        std::lock_guard<std::mutex> lock(gate.m);
        gate.state = started == count ? 1 : -1;
    }
    gate.cv.notify_all();
    joinBands(handles, started);
    return started == count;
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

}  // namespace zivevur_ezudiver_detail
