#include "base/threading.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <new>
#include <thread>

namespace threading_detail {
threadStarter startThread = pthread_create;
}  // namespace threading_detail

namespace {

// The count of threads at work (threading_detail::busyThreads) and the most
// it has been. The process's first thread counts from the start.
std::atomic<int> busyNow{1};
std::atomic<int> busyMost{1};
// The calling thread is in a Waiting scope and does not count.
thread_local bool waitingHere = false;

void addBusy(int delta) {
    const int now = busyNow.fetch_add(delta, std::memory_order_relaxed) + delta;
    int most = busyMost.load(std::memory_order_relaxed);
    while (now > most && !busyMost.compare_exchange_weak(most, now, std::memory_order_relaxed)) {
    }
}

// A thread running work handed out here counts for the scope.
class AtWork {
public:
    explicit AtWork(bool counts = true) : counts(counts) {
        if (counts) addBusy(1);
    }
    ~AtWork() {
        if (counts) addBusy(-1);
    }
    AtWork(const AtWork &) = delete;
    AtWork &operator=(const AtWork &) = delete;

private:
    bool counts;
};

// Work that a waiting thread runs itself (a chunk whose thread could not
// start) counts again for the scope.
class RunsHere {
public:
    RunsHere() : resumed(waitingHere) {
        if (!resumed) return;
        waitingHere = false;
        addBusy(1);
    }
    ~RunsHere() {
        if (!resumed) return;
        addBusy(-1);
        waitingHere = true;
    }
    RunsHere(const RunsHere &) = delete;
    RunsHere &operator=(const RunsHere &) = delete;

private:
    bool resumed;
};

// A chunk of DivideWork handed to a thread: the worker and its record.
struct ChunkCall {
    workerFn worker;
    void *rec;
};

void *chunkMain(void *p) {
    const ChunkCall *call = static_cast<const ChunkCall *>(p);
    AtWork atWork;
    call->worker(call->rec);
    return nullptr;
}

constexpr size_t kHeaderBytes = sizeof(workRange);

void fillRecord(unsigned char *rec, const void *tmpl, size_t size, size_t recSize, int index, int first, int end) {
    if (tmpl && size > 0) std::memcpy(rec, tmpl, size);
    if (recSize > size) std::memset(rec + size, 0, recSize - size);
    workRange header{index, 0, first, end};
    std::memcpy(rec, &header, kHeaderBytes);
}

void setOwnThread(unsigned char *rec, int flag) {
    std::memcpy(rec + offsetof(workRange, ownThread), &flag, sizeof flag);
}

// Runs [first, last) as one chunk on the calling thread.
void runInline(int first, int last, workerFn worker, const void *tmpl, size_t size, size_t recSize) {
    void *block = std::malloc(recSize);
    // Small records still run when the heap is exhausted.
    alignas(std::max_align_t) unsigned char local[1024];
    unsigned char *rec = block ? static_cast<unsigned char *>(block) : (recSize <= sizeof local ? local : nullptr);
    if (rec) {
        fillRecord(rec, tmpl, size, recSize, 0, first, last);
        worker(rec);
    }
    std::free(block);
}

// Threads kept for chunk after chunk. On some machines starting a thread
// and joining it costs far more than the work of a small step (over a
// millisecond for eight of them), and a run goes through hundreds of steps:
// a thread whose chunk is done waits for the next one instead. Each chunk
// runs with the signal mask of the thread that handed it over, as a thread
// started for it would, and the thread keeps that mask while it waits.
struct Parked {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    workerFn fn = nullptr;
    void *arg = nullptr;
    sigset_t mask;
    bool task = false;  // a chunk waits to run
    bool done = false;  // the chunk has run
    bool ready = false;  // the thread has its own heap and waits
};

// What a kept thread takes from the heap before its first chunk and gives
// back at once (see parkedMain).
constexpr size_t kThreadHeapBytes = size_t(1) << 20;

// Whether two signal masks block the same signals. A sigset_t has room for
// far more signals than the system has, and pthread_sigmask fills in only
// the system's part: the rest of the bytes are never compared.
bool sameSignals(const sigset_t &a, const sigset_t &b) {
    for (int sig = 1; sig < NSIG; ++sig)
        if (sigismember(&a, sig) != sigismember(&b, sig)) return false;
    return true;
}

void *parkedMain(void *p) {
    Parked *t = static_cast<Parked *>(p);
    // Started with every signal blocked; a mask is set only when a chunk
    // asks for another one than the last.
    sigset_t current;
    sigemptyset(&current);
    pthread_sigmask(SIG_SETMASK, nullptr, &current);
    // A thread's first allocations make its own heap and grow it, and
    // each step waits until no other thread is taking in pages: the
    // decoders of the sources stalled for milliseconds at a time there,
    // while the bracket's pages were being taken in beside them. Done
    // here, before the pool is handed its first chunk, and kept, as freed
    // memory is. (Through a volatile pointer, which the compiler cannot
    // drop as unused.)
    void *volatile heap = std::malloc(kThreadHeapBytes);
    std::free(heap);
    pthread_mutex_lock(&t->lock);
    t->ready = true;
    pthread_cond_broadcast(&t->cond);
    for (;;) {
        while (!t->task) pthread_cond_wait(&t->cond, &t->lock);
        t->task = false;
        const workerFn fn = t->fn;
        void *const arg = t->arg;
        const sigset_t mask = t->mask;
        pthread_mutex_unlock(&t->lock);
        if (!sameSignals(mask, current)) {
            pthread_sigmask(SIG_SETMASK, &mask, nullptr);
            current = mask;
        }
        fn(arg);
        pthread_mutex_lock(&t->lock);
        t->done = true;
        pthread_cond_broadcast(&t->cond);
    }
    return nullptr;
}

class ParkedThreads {
public:
    // Hands fn(arg) to a waiting thread, or to a new one when none waits,
    // to run with the signal mask `mask`. Null when no thread can be had.
    Parked *start(workerFn fn, void *arg, const sigset_t &mask) {
        Parked *t = nullptr;
        pthread_mutex_lock(&lock);
        if (!idle.empty()) {
            t = idle.back();
            idle.pop_back();
        }
        pthread_mutex_unlock(&lock);
        if (!t && !(t = startOne())) return nullptr;
        pthread_mutex_lock(&t->lock);
        t->fn = fn;
        t->arg = arg;
        t->mask = mask;
        t->done = false;
        t->task = true;
        pthread_cond_broadcast(&t->cond);
        pthread_mutex_unlock(&t->lock);
        return t;
    }
    // Waits until t has run its chunk, and lets it wait for the next.
    void wait(Parked *t) {
        pthread_mutex_lock(&t->lock);
        while (!t->done) pthread_cond_wait(&t->cond, &t->lock);
        t->done = false;
        pthread_mutex_unlock(&t->lock);
        pthread_mutex_lock(&lock);
        try {
            idle.push_back(t);
        } catch (const std::bad_alloc &) {
            // Left out of the list, it only waits.
        }
        pthread_mutex_unlock(&lock);
    }

    // Starts threads until `count` wait for a chunk.
    void reserve(int count) {
        pthread_mutex_lock(&lock);
        int missing = count - static_cast<int>(idle.size());
        pthread_mutex_unlock(&lock);
        std::vector<Parked *> started;
        for (; missing > 0; --missing) {
            Parked *t = startOne();
            if (!t) break;
            try {
                started.push_back(t);
            } catch (const std::bad_alloc &) {
            }
            pthread_mutex_lock(&lock);
            try {
                idle.push_back(t);
            } catch (const std::bad_alloc &) {
                missing = 0;  // the thread only waits
            }
            pthread_mutex_unlock(&lock);
        }
        // Returns once the new threads are ready for work.
        for (Parked *t : started) {
            pthread_mutex_lock(&t->lock);
            while (!t->ready) pthread_cond_wait(&t->cond, &t->lock);
            pthread_mutex_unlock(&t->lock);
        }
    }

private:
    static Parked *startOne() {
        Parked *t = new (std::nothrow) Parked;
        if (!t) return nullptr;
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0) {
            delete t;
            return nullptr;
        }
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        // The new thread starts with every signal blocked.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        pthread_t id;
        const int e = pthread_create(&id, &attr, parkedMain, t);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        pthread_attr_destroy(&attr);
        if (e != 0) {
            delete t;
            return nullptr;
        }
        return t;
    }
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    std::vector<Parked *> idle;
};

// One for the process, never destroyed: its threads wait until the end.
ParkedThreads &parkedThreads() {
    static ParkedThreads *threads = new ParkedThreads;
    return *threads;
}

// Waits for a chunk handed out: on its kept thread when it has one, else
// by joining the thread started for it.
void finishChunk(pthread_t id, void *kept) {
    if (kept)
        parkedThreads().wait(static_cast<Parked *>(kept));
    else
        pthread_join(id, nullptr);
}

// Kept threads unless the tests have replaced the thread starter (to make
// starts fail): then every thread is started through it.
bool keptThreads() {
    return threading_detail::startThread == pthread_create;
}

}  // namespace

void DivideWork(int first, int last, int workers, workerFn worker, const void *tmpl, size_t size) {
    if (!worker) return;
    const int count = workers < 1 ? 1 : workers;
    // A record always has room for its header, whatever size the caller gave.
    const size_t recSize = size < kHeaderBytes ? kHeaderBytes : size;

    if (count == 1) {
        runInline(first, last, worker, tmpl, size, recSize);
        return;
    }

    const int64_t rows = static_cast<int64_t>(last) - first;
    if (rows <= 0) return;
    int64_t chunk = rows / count;
    int64_t chunks = count;
    if (chunk == 0) {  // fewer rows than workers: one row per chunk
        chunk = 1;
        chunks = rows;
    }
    if (chunks == 1) {  // a single chunk is not worth a thread
        runInline(first, last, worker, tmpl, size, recSize);
        return;
    }

    const size_t n = static_cast<size_t>(chunks);
    unsigned char *records = nullptr;
    if (recSize <= SIZE_MAX / n) records = static_cast<unsigned char *>(std::malloc(n * recSize));
    if (!records) {
        // No room for the private copies: the whole range as one chunk.
        runInline(first, last, worker, tmpl, size, recSize);
        return;
    }
    pthread_t *handles = static_cast<pthread_t *>(std::calloc(n, sizeof(pthread_t)));
    Parked **kept = static_cast<Parked **>(std::calloc(n, sizeof(Parked *)));
    unsigned char *started = static_cast<unsigned char *>(std::calloc(n, 1));
    ChunkCall *calls = static_cast<ChunkCall *>(std::calloc(n, sizeof(ChunkCall)));
    const bool keep = keptThreads();
    sigset_t mask;
    if (keep) pthread_sigmask(SIG_SETMASK, nullptr, &mask);

    pthread_attr_t attr;
    const bool haveAttr = pthread_attr_init(&attr) == 0;
    if (haveAttr) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);

    // The chunks' threads do the work; this one hands it out and waits.
    row_bands::Waiting waiting;
    for (size_t k = 0; k < n; ++k) {
        const int64_t begin = first + static_cast<int64_t>(k) * chunk;
        const int64_t end = k + 1 == n ? last : begin + chunk;
        unsigned char *rec = records + k * recSize;
        fillRecord(rec, tmpl, size, recSize, static_cast<int>(k), static_cast<int>(begin), static_cast<int>(end));
        bool threaded = false;
        if (handles && kept && started && calls) {
            setOwnThread(rec, 1);
            calls[k] = ChunkCall{worker, rec};
            if (keep)
                threaded = (kept[k] = parkedThreads().start(chunkMain, &calls[k], mask)) != nullptr;
            else
                threaded = threading_detail::startThread(&handles[k], haveAttr ? &attr : nullptr, chunkMain,
                                                         &calls[k]) == 0;
        }
        if (threaded) {
            started[k] = 1;
        } else {
            // No thread for this chunk: it runs here before the next one starts.
            setOwnThread(rec, 0);
            RunsHere here;
            worker(rec);
        }
    }

    for (size_t k = 0; k < n; ++k) {
        if (started && started[k]) finishChunk(handles[k], kept[k]);
    }
    if (haveAttr) pthread_attr_destroy(&attr);
    std::free(calls);
    std::free(started);
    std::free(kept);
    std::free(handles);
    std::free(records);
}

namespace row_bands {
namespace {

struct BandRecord {
    workRange range;
    const std::function<void(int, int)> *fn;
};

void *bandWorker(void *p) {
    const BandRecord *rec = static_cast<const BandRecord *>(p);
    if (rec->range.end > rec->range.first) (*rec->fn)(rec->range.first, rec->range.end);
    return nullptr;
}

}  // namespace

void run(int workers, int first, int last, const std::function<void(int, int)> &fn) {
    if (last <= first) return;
    int count = workers < 1 ? 1 : workers;
    if (count > last - first) count = last - first;
    BandRecord tmpl{{0, 0, 0, 0}, &fn};
    DivideWork(first, last, count, bandWorker, &tmpl, sizeof tmpl);
}

void clearBytes(void *p, size_t bytes, int workers) {
    if (!p || bytes == 0) return;
    constexpr size_t kPiece = size_t(1) << 20;
    const size_t pieces = (bytes + kPiece - 1) / kPiece;
    if (workers < 2 || pieces < 2 || pieces > static_cast<size_t>(INT_MAX)) {
        std::memset(p, 0, bytes);
        return;
    }
    unsigned char *base = static_cast<unsigned char *>(p);
    run(std::min(workers, kMaxBands), 0, static_cast<int>(pieces), [&](int k0, int k1) {
        const size_t first = static_cast<size_t>(k0) * kPiece;
        const size_t end = std::min(bytes, static_cast<size_t>(k1) * kPiece);
        std::memset(base + first, 0, end - first);
    });
}

bool runBandThreads(int count, const std::function<void(int)> &band) {
    if (count > kMaxBands) count = kMaxBands;
    return runOnThreads(count, band, Unstarted::Skip) == (count > 0 ? count : 0);
}

void keepThreadsReady(int count) {
    if (count > 0 && keptThreads()) parkedThreads().reserve(std::min(count, 4 * kMaxBands));
}

}  // namespace row_bands

namespace threading_detail {

int busyThreads() {
    return busyNow.load();
}

int busyPeak() {
    return busyMost.load();
}

void resetBusyPeak() {
    busyMost.store(busyNow.load());
}

}  // namespace threading_detail

namespace row_bands {

int hardwareThreads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

Waiting::Waiting() : entered(!waitingHere) {
    if (!entered) return;
    waitingHere = true;
    addBusy(-1);
}

Waiting::~Waiting() {
    if (!entered) return;
    addBusy(1);
    waitingHere = false;
}

void *ThreadGroup::memberMain(void *member) {
    Member *m = static_cast<Member *>(member);
    AtWork atWork(m->counted);
    m->fn();
    return nullptr;
}

bool ThreadGroup::start(std::function<void()> fn) {
    std::unique_ptr<Member> m;
    try {
        m.reset(new Member{pthread_t(), std::move(fn), counted});
        members.reserve(members.size() + 1);
    } catch (const std::bad_alloc &) {
        lastError = ENOMEM;
        return false;
    }
    if (useKept && keptThreads()) {
        sigset_t mask;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        m->kept = parkedThreads().start(memberMain, m.get(), mask);
        if (!m->kept) {
            lastError = EAGAIN;
            return false;
        }
        members.push_back(std::move(m));
        return true;
    }
    pthread_attr_t attr;
    const bool haveAttr = pthread_attr_init(&attr) == 0;
    if (haveAttr) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
    const int e = threading_detail::startThread(&m->id, haveAttr ? &attr : nullptr, memberMain, m.get());
    if (haveAttr) pthread_attr_destroy(&attr);
    if (e != 0) {
        lastError = e;
        return false;
    }
    members.push_back(std::move(m));
    return true;
}

void ThreadGroup::join() {
    Waiting waiting;
    for (const std::unique_ptr<Member> &m : members) finishChunk(m->id, m->kept);
    members.clear();
}

int runOnThreads(int count, const std::function<void(int)> &band, Unstarted unstarted, int *error) {
    if (error) *error = 0;
    if (count > kMaxBands) count = kMaxBands;
    if (count <= 0) return 0;
    // The bands' threads do the work; this one starts them and waits, but
    // for the bands it runs itself.
    Waiting waiting;
    ThreadGroup group(true);
    if (unstarted == Unstarted::AllOrNone) {
        // Every band waits at a gate until all threads have started; when
        // one cannot start, the others leave without running their band.
        pthread_mutex_t gateLock = PTHREAD_MUTEX_INITIALIZER;
        pthread_cond_t gateOpen = PTHREAD_COND_INITIALIZER;
        int state = 0;  // 0 waiting, 1 go, -1 give up
        for (int k = 0; k < count; ++k) {
            const bool ok = group.start([&, k] {
                pthread_mutex_lock(&gateLock);
                while (state == 0) pthread_cond_wait(&gateOpen, &gateLock);
                const bool go = state > 0;
                pthread_mutex_unlock(&gateLock);
                if (go) band(k);
            });
            if (!ok) break;
        }
        const bool all = group.size() == count;
        pthread_mutex_lock(&gateLock);
        state = all ? 1 : -1;
        pthread_cond_broadcast(&gateOpen);
        pthread_mutex_unlock(&gateLock);
        group.join();
        pthread_cond_destroy(&gateOpen);
        pthread_mutex_destroy(&gateLock);
        if (error) *error = all ? 0 : group.error();
        return all ? count : 0;
    }
    int onThreads = 0, firstLeft = count;
    for (int k = 0; k < count; ++k) {
        if (group.start([&band, k] { band(k); })) {
            ++onThreads;
            continue;
        }
        if (error && *error == 0) *error = group.error();
        if (unstarted == Unstarted::RunAtOnce) {
            RunsHere here;
            band(k);
            continue;
        }
        firstLeft = k;
        break;
    }
    group.join();
    if (unstarted == Unstarted::RunAfter) {
        RunsHere here;
        for (int k = firstLeft; k < count; ++k) band(k);
    }
    return onThreads;
}

BandBarrier::BandBarrier(int count_) : count(count_) {
    pthread_mutex_init(&lock, nullptr);
    pthread_cond_init(&open, nullptr);
}

BandBarrier::~BandBarrier() {
    pthread_cond_destroy(&open);
    pthread_mutex_destroy(&lock);
}

void BandBarrier::wait() {
    pthread_mutex_lock(&lock);
    const unsigned gen = generation;
    if (++arrived == count) {
        arrived = 0;
        ++generation;
        pthread_cond_broadcast(&open);
    } else {
        while (generation == gen) pthread_cond_wait(&open, &lock);
    }
    pthread_mutex_unlock(&lock);
}

WorkerTeam::WorkerTeam(int workers) {
    pthread_mutex_init(&lock, nullptr);
    pthread_cond_init(&wake, nullptr);
    pthread_cond_init(&done, nullptr);
    const int want = std::min(std::max(workers, 1), kMaxBands) - 1;
    const bool keep = keptThreads();
    sigset_t mask;
    if (keep) pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    for (int k = 0; k < want; ++k) {
        if (keep) {
            if (!(kept[threadCount] = parkedThreads().start(memberMain, this, mask))) break;
        } else if (threading_detail::startThread(&threads[threadCount], nullptr, memberMain, this) != 0) {
            break;
        }
        ++threadCount;
    }
}

WorkerTeam::~WorkerTeam() {
    pthread_mutex_lock(&lock);
    stopping = true;
    pthread_cond_broadcast(&wake);
    pthread_mutex_unlock(&lock);
    for (unsigned k = 0; k < threadCount; ++k) finishChunk(threads[k], kept[k]);
    pthread_cond_destroy(&done);
    pthread_cond_destroy(&wake);
    pthread_mutex_destroy(&lock);
}

void *WorkerTeam::memberMain(void *self) {
    static_cast<WorkerTeam *>(self)->work();
    return nullptr;
}

void WorkerTeam::work() {
    unsigned long seen = 0;
    pthread_mutex_lock(&lock);
    for (;;) {
        while (!stopping && !(open && generation != seen && joined < allowed)) pthread_cond_wait(&wake, &lock);
        if (stopping) break;
        seen = generation;
        ++joined;
        ++busy;
        const std::function<void(int, int)> *f = fn;
        const int64_t end = last, g = grain;
        pthread_mutex_unlock(&lock);
        {
            AtWork atWork;
            for (;;) {
                const int64_t a = next.fetch_add(g);
                if (a >= end) break;
                (*f)(static_cast<int>(a), static_cast<int>(std::min(a + g, end)));
            }
        }
        pthread_mutex_lock(&lock);
        if (--busy == 0) pthread_cond_signal(&done);
    }
    pthread_mutex_unlock(&lock);
}

void WorkerTeam::run(int workers, int first_, int last_, int grain_, const std::function<void(int, int)> &fn_) {
    if (last_ <= first_) return;
    const int64_t g = std::max(grain_, 1);
    const int64_t pieces = (static_cast<int64_t>(last_) - first_ + g - 1) / g;
    const int64_t helpers =
            std::min<int64_t>({static_cast<int64_t>(std::max(workers, 1)) - 1, threadCount, pieces - 1});
    if (helpers <= 0) {
        for (int64_t a = first_; a < last_; a += g)
            fn_(static_cast<int>(a), static_cast<int>(std::min(a + g, static_cast<int64_t>(last_))));
        return;
    }
    pthread_mutex_lock(&lock);
    fn = &fn_;
    first = first_;
    last = last_;
    grain = static_cast<int>(g);
    next.store(first_);
    allowed = static_cast<int>(helpers);
    joined = 0;
    open = true;
    ++generation;
    pthread_cond_broadcast(&wake);
    pthread_mutex_unlock(&lock);
    for (;;) {
        const int64_t a = next.fetch_add(g);
        if (a >= last_) break;
        fn_(static_cast<int>(a), static_cast<int>(std::min(a + g, static_cast<int64_t>(last_))));
    }
    // Every piece is handed out: members that have not joined yet stay out,
    // and the step ends when those inside have finished theirs.
    Waiting waiting;
    pthread_mutex_lock(&lock);
    open = false;
    while (busy > 0) pthread_cond_wait(&done, &lock);
    fn = nullptr;
    pthread_mutex_unlock(&lock);
}

}  // namespace row_bands
