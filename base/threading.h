// The program's ways of spreading row work over threads: DivideWork over
// chunks of rows with a private parameter record each, bands of rows run
// through a function object, a kept worker team, and threads of their own
// for function objects (bands whose split the caller chooses, or work that
// runs beside the calling thread). Every thread of the program is started
// here, through threading_detail::startThread.
#pragma once
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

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
// Starts every thread of this file that is not kept (kept threads are
// started by pthread_create itself): pthread_create unless replaced. The
// tests replace it to exercise a thread that cannot start; while it is
// replaced no thread is kept, so every thread started here goes through it.
typedef int (*threadStarter)(pthread_t *, const pthread_attr_t *, workerFn, void *);
extern threadStarter startThread;

// Threads at work at this moment, which -mp bounds: a thread counts while it
// runs work handed out here (a chunk, a band, a group's function, its part
// of a team's step), and so does every thread that hands work out, except
// while it waits for that work (row_bands::Waiting); the process's first
// thread counts from the start. Threads of a helper group do not count.
// Kept for the tests, which compare the most seen at once with the count.
int busyThreads();
// The most busyThreads() has been since the last resetBusyPeak().
int busyPeak();
void resetBusyPeak();
}  // namespace threading_detail

namespace row_bands {

// Most records runBandThreads starts threads for.
constexpr int kMaxBands = 32;

// Calls fn(first, end) for chunks covering [first, last) on `workers`
// threads (at least 1). Every row is visited exactly once; the callers make
// each row's result independent of the division.
void run(int workers, int first, int last, const std::function<void(int, int)> &fn);

// The same for a callable of any type: a pass that runs on one worker calls
// it at once, without wrapping it in a std::function or a chunk record (both
// take memory from the heap, which a step that runs a small pass per pixel
// would pay millions of times).
template <typename Fn, typename = std::enable_if_t<!std::is_same_v<std::decay_t<Fn>, std::function<void(int, int)>>>>
void run(int workers, int first, int last, Fn &&fn) {
    if (last <= first) return;
    if (workers <= 1 || last - first == 1) {
        fn(first, last);
        return;
    }
    run(workers, first, last, std::function<void(int, int)>(std::forward<Fn>(fn)));
}

// Threads for a pass over `values` values: one for a small pass (below
// 65536 values), where starting the others costs more than they save, else
// `workers` up to kMaxBands.
inline int workersFor(int workers, int64_t values) {
    if (values < 65536 || workers < 2) return 1;
    return workers > kMaxBands ? kMaxBands : workers;
}

// Sets `bytes` bytes at p to zero in pieces on up to `workers` threads: a
// large block not yet written is mostly page faults to clear, which the
// threads take in side by side.
void clearBytes(void *p, size_t bytes, int workers);

// A set of threads kept for a sequence of row steps: each step hands its
// rows out in pieces to whichever thread is free, the calling thread taking
// its share. Starting threads once instead of once per step saves their
// start-up on every step, and free threads taking the next piece keep a
// step from waiting on one slow band. Every row is visited exactly once, by
// one call of fn; callers make each row's result independent of who runs it.
class WorkerTeam {
public:
    // workers is clamped to 1..kMaxBands; threads that cannot be started
    // leave the team smaller (with one member, steps run on the caller).
    explicit WorkerTeam(int workers);
    ~WorkerTeam();
    WorkerTeam(const WorkerTeam &) = delete;
    WorkerTeam &operator=(const WorkerTeam &) = delete;

    // Members, the calling thread included.
    int size() const { return 1 + static_cast<int>(threadCount); }

    // Calls fn(a, b) over [first, last) in pieces of at most `grain` rows
    // (at least 1), on at most `workers` members. Returns when every piece
    // has finished. Not reentrant: fn must not run steps of the same team.
    void run(int workers, int first, int last, int grain, const std::function<void(int, int)> &fn);

private:
    static void *memberMain(void *self);
    void work();

    pthread_mutex_t lock;
    pthread_cond_t wake;
    pthread_cond_t done;
    pthread_t threads[kMaxBands];
    void *kept[kMaxBands] = {};  // the kept thread serving as member k, or null
    unsigned threadCount = 0;
    // The step in progress, published under lock.
    const std::function<void(int, int)> *fn = nullptr;
    int first = 0, last = 0, grain = 1;
    int allowed = 0;  // members besides the caller that may join the step
    int joined = 0;   // members that joined it
    int busy = 0;     // members still inside it
    unsigned long generation = 0;
    bool stopping = false;
    bool open = false;             // members may still join the step
    std::atomic<int64_t> next{0};  // first row not handed out yet
};

// For its scope, the calling thread only waits for work handed out to
// others, or passes on what they made (writes it to a file): it does not
// count as a thread at work. Work it runs itself through this file meanwhile
// counts again.
class Waiting {
public:
    Waiting();
    ~Waiting();
    Waiting(const Waiting &) = delete;
    Waiting &operator=(const Waiting &) = delete;

private:
    bool entered;
};

// Joinable threads started one at a time, each running a function object;
// the group waits for all of them when joined or destroyed.
class ThreadGroup {
public:
    // What the threads do: the run's work, which counts against its worker
    // count, or help beside it that forms no pixels (talking to another
    // process, moving bytes made already), which does not.
    enum class Role { Work, Help };
    // keptThreads: the functions run on threads that the process keeps for
    // the next work once they return, instead of threads started for them.
    // A thread that must end with its function (a child process is tied to
    // it) is started on its own.
    explicit ThreadGroup(bool keptThreads = false, Role role = Role::Work)
        : useKept(keptThreads), counted(role == Role::Work) {}
    ~ThreadGroup() { join(); }
    ThreadGroup(const ThreadGroup &) = delete;
    ThreadGroup &operator=(const ThreadGroup &) = delete;

    // Starts fn on a thread of its own. Returns false, fn not run, when the
    // thread cannot be started; error() then gives the error number.
    bool start(std::function<void()> fn);
    // Threads started and not joined yet.
    int size() const { return static_cast<int>(members.size()); }
    // Error number of the last start that failed, 0 when none did.
    int error() const { return lastError; }
    // Waits for every started thread.
    void join();

private:
    struct Member {
        pthread_t id;
        std::function<void()> fn;
        bool counted = true;   // a thread at work while fn runs
        void *kept = nullptr;  // the kept thread running fn, or null
    };
    static void *memberMain(void *member);
    std::vector<std::unique_ptr<Member>> members;
    int lastError = 0;
    bool useKept = false;
    bool counted = true;
};

// What becomes of a band whose thread cannot be started.
enum class Unstarted {
    Skip,       // no further thread is started; that band and the later ones do not run
    RunAfter,   // no further thread is started; those bands run on the caller, in
                // order, once the started ones have finished
    RunAtOnce,  // the band runs at once on the caller; the next band's thread is tried
    AllOrNone,  // bands that wait for each other: none runs unless every thread started
};

// Runs band(k) for k in [0, count) (count at most kMaxBands), each on a
// joinable thread of its own started in band order, and returns when all
// have finished. The caller chooses the bands, so their split is its own.
// Returns how many bands ran on a thread of their own (0 with AllOrNone
// when a start failed); *error, when given, receives the error number of
// the failed start (0 if none).
int runOnThreads(int count, const std::function<void(int)> &band, Unstarted unstarted, int *error = nullptr);

// Waits until all count members of a band set have arrived, then lets them
// go on together; reusable for step after step.
class BandBarrier {
public:
    explicit BandBarrier(int count);
    ~BandBarrier();
    BandBarrier(const BandBarrier &) = delete;
    BandBarrier &operator=(const BandBarrier &) = delete;
    void wait();

private:
    pthread_mutex_t lock;
    pthread_cond_t open;
    int count, arrived = 0;
    unsigned generation = 0;
};

// Runs band(k) for k in [0, count) (at most kMaxBands), one thread each.
// Returns true when every band ran; false when a thread could not be
// started, in which case the started bands have finished and the remaining
// ones did not run.
bool runBandThreads(int count, const std::function<void(int)> &band);

// Threads the machine runs at once (at least 1).
int hardwareThreads();

// Starts kept threads until `count` of them wait for work. Starting a thread
// maps its stack, which waits for every page fault in flight in the process:
// a step that is about to fill fresh memory on many threads starts them
// first, while nothing else is faulting.
void keepThreadsReady(int count);

}  // namespace row_bands
