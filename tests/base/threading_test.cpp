#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/threading.h"

namespace {

struct Seen {
    int index;
    int ownThread;
    int first;
    int end;
    double payload;
    bool mainThread;
};

// Shared log of the chunks that ran; workers append under the lock.
struct Log {
    std::mutex lock;
    std::vector<Seen> seen;
    std::atomic<int> finished{0};
    pthread_t caller;
};

struct Record {
    workRange range;
    Log *log;
    double payload;
    int sleepMs;
};

void *recordChunk(void *arg) {
    Record *r = static_cast<Record *>(arg);
    if (r->sleepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(r->sleepMs));
    {
        std::lock_guard<std::mutex> g(r->log->lock);
        r->log->seen.push_back({r->range.index, r->range.ownThread, r->range.first, r->range.end, r->payload,
                                pthread_equal(pthread_self(), r->log->caller) != 0});
    }
    r->log->finished.fetch_add(1);
    return nullptr;
}

std::vector<Seen> run(int first, int last, int workers, int sleepMs = 0) {
    Log log;
    log.caller = pthread_self();
    Record tmpl{{-9, -9, -9, -9}, &log, 3.5, sleepMs};
    DivideWork(first, last, workers, recordChunk, &tmpl, sizeof tmpl);
    EXPECT_EQ(-9, tmpl.range.index) << "the caller's template stays untouched";
    std::vector<Seen> byIndex(log.seen.size());
    for (const Seen &s : log.seen) {
        EXPECT_GE(s.index, 0);
        EXPECT_LT(s.index, static_cast<int>(byIndex.size()));
        if (s.index >= 0 && s.index < static_cast<int>(byIndex.size())) byIndex[s.index] = s;
        EXPECT_DOUBLE_EQ(3.5, s.payload) << "the rest of the record is copied";
    }
    return byIndex;
}

int failingStart(pthread_t *, const pthread_attr_t *, workerFn, void *) {
    return 11;
}

// Refuses every other thread, starting with the second.
int alternateCount = 0;
int alternatingStart(pthread_t *t, const pthread_attr_t *a, workerFn fn, void *arg) {
    if (alternateCount++ % 2 == 1) return 11;
    return pthread_create(t, a, fn, arg);
}

}  // namespace

TEST(DivideWork, ChunkingTable) {
    struct Case {
        int first, last, workers;
        std::vector<std::pair<int, int>> chunks;
        int ownThread;  // expected flag of every chunk
    };
    const Case cases[] = {
            {0, 10, 3, {{0, 3}, {3, 6}, {6, 10}}, 1},
            {0, 2, 4, {{0, 1}, {1, 2}}, 1},
            {0, 10, 1, {{0, 10}}, 0},
            {5, 5, 1, {{5, 5}}, 0},  // one worker runs even an empty range
            {5, 5, 4, {}, 0},        // several workers and no rows: nothing
            {7, 3, 2, {}, 0},        // reversed range: nothing
            {100, 108, 4, {{100, 102}, {102, 104}, {104, 106}, {106, 108}}, 1},
            {0, 3, 3, {{0, 1}, {1, 2}, {2, 3}}, 1},
            {0, 1, 8, {{0, 1}}, 0},  // a single row is a single chunk on the caller
            {0, 17, 5, {{0, 3}, {3, 6}, {6, 9}, {9, 12}, {12, 17}}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "first " << c.first << " last " << c.last << " workers " << c.workers);
        const std::vector<Seen> seen = run(c.first, c.last, c.workers);
        ASSERT_EQ(c.chunks.size(), seen.size());
        for (size_t k = 0; k < seen.size(); ++k) {
            EXPECT_EQ(static_cast<int>(k), seen[k].index);
            EXPECT_EQ(c.chunks[k].first, seen[k].first);
            EXPECT_EQ(c.chunks[k].second, seen[k].end);
            EXPECT_EQ(c.ownThread, seen[k].ownThread);
            EXPECT_EQ(c.ownThread == 0, seen[k].mainThread);
        }
    }
}

TEST(DivideWork, ReturnsOnlyAfterEveryChunkFinished) {
    Log log;
    log.caller = pthread_self();
    Record tmpl{{0, 0, 0, 0}, &log, 1.0, 60};
    DivideWork(0, 400, 6, recordChunk, &tmpl, sizeof tmpl);
    EXPECT_EQ(6, log.finished.load());
    EXPECT_EQ(6u, log.seen.size());
}

TEST(DivideWork, ChunksRunInlineWhenNoThreadStarts) {
    const auto saved = threading_detail::startThread;
    threading_detail::startThread = failingStart;
    Log log;
    log.caller = pthread_self();
    Record tmpl{{0, 0, 0, 0}, &log, 3.5, 0};
    DivideWork(0, 10, 3, recordChunk, &tmpl, sizeof tmpl);
    threading_detail::startThread = saved;

    ASSERT_EQ(3u, log.seen.size());
    const int ends[3] = {3, 6, 10};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(k, log.seen[k].index) << "serial chunks run in chunk order";
        EXPECT_EQ(0, log.seen[k].ownThread);
        EXPECT_TRUE(log.seen[k].mainThread);
        EXPECT_EQ(ends[k], log.seen[k].end);
    }
}

TEST(DivideWork, MixOfStartedAndRefusedThreads) {
    const auto saved = threading_detail::startThread;
    threading_detail::startThread = alternatingStart;
    alternateCount = 0;
    const std::vector<Seen> seen = run(0, 40, 4, 20);
    threading_detail::startThread = saved;

    ASSERT_EQ(4u, seen.size());
    for (int k = 0; k < 4; ++k) {
        const int expectedOwn = k % 2 == 0 ? 1 : 0;
        EXPECT_EQ(expectedOwn, seen[k].ownThread) << k;
        EXPECT_EQ(expectedOwn == 0, seen[k].mainThread) << k;
        EXPECT_EQ(k * 10, seen[k].first);
        EXPECT_EQ(k * 10 + 10, seen[k].end);
    }
}

TEST(DivideWork, RecordSmallerThanHeaderStillGetsItsHeader) {
    // A caller that gives too small a size still receives a full header
    // rather than a write past its record.
    static std::atomic<int> runs{0};
    static std::atomic<int> rows{0};
    runs = 0;
    rows = 0;
    auto body = [](void *arg) -> void * {
        const workRange *r = static_cast<const workRange *>(arg);
        runs.fetch_add(1);
        rows.fetch_add(r->end - r->first);
        return nullptr;
    };
    const int small = 0;
    DivideWork(0, 9, 2, body, &small, sizeof small);
    EXPECT_EQ(2, runs.load());
    EXPECT_EQ(9, rows.load());
}

namespace {

// Marks every row a team step hands out; counts pieces and the threads
// that ran them.
struct TeamTally {
    std::vector<std::atomic<int>> rows;
    std::atomic<int> badPiece{0};
    std::mutex lock;
    std::vector<pthread_t> threads;
    explicit TeamTally(int n) : rows(static_cast<size_t>(n)) {}
    void piece(int a, int b, int grain) {
        if (b <= a || b - a > grain) ++badPiece;
        for (int y = a; y < b; ++y) ++rows[static_cast<size_t>(y)];
        std::lock_guard<std::mutex> g(lock);
        for (pthread_t t : threads)
            if (pthread_equal(t, pthread_self())) return;
        threads.push_back(pthread_self());
    }
};

}  // namespace

TEST(WorkerTeam, EveryRowOnceForEveryShapeOfStep) {
    row_bands::WorkerTeam team(6);
    EXPECT_EQ(6, team.size());
    struct Case {
        int workers, first, last, grain;
    };
    const Case cases[] = {{6, 0, 1000, 7},  {6, 5, 6, 4}, {3, -20, 33, 1}, {1, 0, 100, 10},
                          {32, 0, 17, 100}, {6, 0, 0, 3}, {0, 2, 9, 0},    {6, 0, 64, 1}};
    for (const Case &c : cases) {
        TeamTally t(std::max(c.last - c.first, 1));
        team.run(c.workers, c.first, c.last, c.grain,
                 [&](int a, int b) { t.piece(a - c.first, b - c.first, std::max(c.grain, 1)); });
        for (int y = 0; y < c.last - c.first; ++y)
            EXPECT_EQ(1, t.rows[static_cast<size_t>(y)].load())
                    << "row " << y << " of [" << c.first << ", " << c.last << ") grain " << c.grain;
        EXPECT_EQ(0, t.badPiece.load());
        EXPECT_LE(static_cast<int>(t.threads.size()), std::max(1, std::min(c.workers, team.size())));
    }
}

TEST(WorkerTeam, ManyStepsInARowEachCompleteOnReturn) {
    // Every step reads what the step before wrote: a step that returned
    // early, or a member still working on an old step, shows up as a
    // wrong sum.
    row_bands::WorkerTeam team(8);
    const int N = 4096;
    std::vector<int64_t> a(N), b(N, 0), ra(N), rb(N, 0);
    for (int y = 0; y < N; ++y) a[static_cast<size_t>(y)] = ra[static_cast<size_t>(y)] = (y * 7919) % 1009;
    auto stepRows = [](const std::vector<int64_t> &from, std::vector<int64_t> &to, int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            to[static_cast<size_t>(y)] =
                    (from[static_cast<size_t>(y)] + 3 * from[static_cast<size_t>((y + 1) % N)]) % 1000003;
    };
    for (int step = 0; step < 300; ++step) {
        team.run(8, 0, N, 64, [&](int y0, int y1) { stepRows(a, b, y0, y1); });
        stepRows(ra, rb, 0, N);
        std::swap(a, b);
        std::swap(ra, rb);
    }
    EXPECT_EQ(ra, a);
}

TEST(WorkerTeam, RunsOnTheCallerWhenNoThreadStarts) {
    const auto saved = threading_detail::startThread;
    threading_detail::startThread = failingStart;
    {
        row_bands::WorkerTeam team(8);
        threading_detail::startThread = saved;
        EXPECT_EQ(1, team.size());
        TeamTally t(50);
        team.run(8, 0, 50, 4, [&](int a, int b) { t.piece(a, b, 4); });
        for (int y = 0; y < 50; ++y) EXPECT_EQ(1, t.rows[static_cast<size_t>(y)].load());
        ASSERT_EQ(1u, t.threads.size());
        EXPECT_TRUE(pthread_equal(pthread_self(), t.threads[0]));
    }
    threading_detail::startThread = saved;
}

namespace {
// Refuses the third thread it is asked for.
int startCalls = 0;
int failThirdStart(pthread_t *t, const pthread_attr_t *a, workerFn fn, void *arg) {
    if (++startCalls == 3) return 11;
    return pthread_create(t, a, fn, arg);
}
}  // namespace

// Five bands, the third thread refused: which bands run, where, and in what
// order, for each way of treating a band whose thread cannot start.
TEST(RunOnThreads, BandWhoseThreadCannotStart) {
    struct Case {
        row_bands::Unstarted unstarted;
        int onThreads;
        std::vector<int> runs;       // times each band ran
        std::vector<bool> onCaller;  // bands run by the calling thread
    };
    using U = row_bands::Unstarted;
    const Case cases[] = {
            {U::Skip, 2, {1, 1, 0, 0, 0}, {false, false, false, false, false}},
            {U::RunAfter, 2, {1, 1, 1, 1, 1}, {false, false, true, true, true}},
            {U::RunAtOnce, 4, {1, 1, 1, 1, 1}, {false, false, true, false, false}},
            {U::AllOrNone, 0, {0, 0, 0, 0, 0}, {false, false, false, false, false}},
    };
    const auto saved = threading_detail::startThread;
    for (const Case &c : cases) {
        std::atomic<int> runs[5] = {};
        std::atomic<bool> onCaller[5] = {};
        const pthread_t caller = pthread_self();
        startCalls = 0;
        threading_detail::startThread = failThirdStart;
        int error = -1;
        const int on = row_bands::runOnThreads(5, [&](int k) {
            ++runs[k];
            if (pthread_equal(pthread_self(), caller)) onCaller[k] = true;
        }, c.unstarted, &error);
        threading_detail::startThread = saved;
        EXPECT_EQ(c.onThreads, on) << static_cast<int>(c.unstarted);
        EXPECT_EQ(11, error);
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(c.runs[static_cast<size_t>(k)], runs[k].load()) << static_cast<int>(c.unstarted) << " band " << k;
            EXPECT_EQ(c.onCaller[static_cast<size_t>(k)], onCaller[k].load())
                    << static_cast<int>(c.unstarted) << " band " << k;
        }
    }
    // Every thread starting: each band once, on a thread of its own.
    for (U u : {U::Skip, U::RunAfter, U::RunAtOnce, U::AllOrNone}) {
        std::atomic<int> runs[row_bands::kMaxBands] = {};
        int error = -1;
        EXPECT_EQ(row_bands::kMaxBands, row_bands::runOnThreads(row_bands::kMaxBands, [&](int k) { ++runs[k]; }, u, &error));
        EXPECT_EQ(0, error);
        for (int k = 0; k < row_bands::kMaxBands; ++k) EXPECT_EQ(1, runs[k].load());
    }
}

// Bands that meet at a barrier step after step see each other's writes.
TEST(RunOnThreads, BarrierBetweenSteps) {
    const int T = 6, steps = 200;
    std::vector<int> value(T, 0);
    row_bands::BandBarrier barrier(T);
    std::atomic<bool> bad{false};
    EXPECT_EQ(T, row_bands::runOnThreads(T, [&](int k) {
        for (int s = 0; s < steps; ++s) {
            value[static_cast<size_t>(k)] = s;
            barrier.wait();
            for (int j = 0; j < T; ++j)
                if (value[static_cast<size_t>(j)] != s) bad = true;
            barrier.wait();
        }
    }, row_bands::Unstarted::AllOrNone));
    EXPECT_FALSE(bad.load());
}

// A group started one thread at a time: a refused start leaves the others
// running, and the error number is kept.
TEST(ThreadGroup, StartsJoinsAndReportsARefusedStart) {
    const auto saved = threading_detail::startThread;
    std::atomic<int> ran{0};
    {
        row_bands::ThreadGroup group;
        startCalls = 0;
        threading_detail::startThread = failThirdStart;
        int started = 0;
        for (int k = 0; k < 5; ++k) started += group.start([&] { ++ran; }) ? 1 : 0;
        threading_detail::startThread = saved;
        EXPECT_EQ(4, started);
        EXPECT_EQ(4, group.size());
        EXPECT_EQ(11, group.error());
        group.join();
        EXPECT_EQ(0, group.size());
        EXPECT_EQ(4, ran.load());
        EXPECT_TRUE(group.start([&] { ++ran; }));
    }  // joined on destruction
    EXPECT_EQ(5, ran.load());
}

namespace {

// What a chunk saw of its thread.
struct ThreadSeen {
    std::mutex lock;
    std::vector<pid_t> ids;  // kernel thread ids: a new thread never gets a recent one back
    std::vector<int> usr1Blocked;
};

struct MaskRecord {
    workRange range;
    ThreadSeen *seen;
};

void *noteThread(void *arg) {
    MaskRecord *r = static_cast<MaskRecord *>(arg);
    sigset_t now;
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    std::lock_guard<std::mutex> g(r->seen->lock);
    r->seen->ids.push_back(static_cast<pid_t>(syscall(SYS_gettid)));
    r->seen->usr1Blocked.push_back(sigismember(&now, SIGUSR1));
    return nullptr;
}

struct NestRecord {
    workRange range;
    std::atomic<int> *rows;
};

// Divides its rows again until they are few, then counts them.
void *nestedChunk(void *arg) {
    const NestRecord *r = static_cast<const NestRecord *>(arg);
    if (r->range.end - r->range.first > 4) {
        NestRecord tmpl{{0, 0, 0, 0}, r->rows};
        DivideWork(r->range.first, r->range.end, 4, nestedChunk, &tmpl, sizeof tmpl);
    } else {
        r->rows->fetch_add(r->range.end - r->range.first);
    }
    return nullptr;
}

}  // namespace

// Threads are kept from one division to the next; a kept thread runs each
// chunk with the signal mask of the thread that divided the work, as a
// thread started for the chunk would have.
TEST(DivideWork, KeptThreadsTakeTheCallersSignalMaskAndAreReused) {
    sigset_t usr1, old;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    for (int blocked : {1, 0, 1}) {
        pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &usr1, &old);
        ThreadSeen seen;
        MaskRecord tmpl{{0, 0, 0, 0}, &seen};
        DivideWork(0, 64, 4, noteThread, &tmpl, sizeof tmpl);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        ASSERT_EQ(4u, seen.usr1Blocked.size());
        for (int b : seen.usr1Blocked) EXPECT_EQ(blocked, b);
    }
    // The threads of one division serve the next.
    ThreadSeen first, second;
    MaskRecord a{{0, 0, 0, 0}, &first}, b{{0, 0, 0, 0}, &second};
    DivideWork(0, 8, 8, noteThread, &a, sizeof a);
    DivideWork(0, 8, 8, noteThread, &b, sizeof b);
    int reused = 0;
    for (pid_t t : second.ids)
        for (pid_t u : first.ids) reused += t == u ? 1 : 0;
    EXPECT_GT(reused, 0);
}

// Chunks that divide their rows again, many levels deep, find threads too.
TEST(DivideWork, NestedDivisionsFinishEveryRow) {
    std::atomic<int> rows{0};
    NestRecord tmpl{{0, 0, 0, 0}, &rows};
    DivideWork(0, 4096, 8, nestedChunk, &tmpl, sizeof tmpl);
    EXPECT_EQ(4096, rows.load());
}

TEST(RowBands, ClearBytesZeroesExactlyTheBlockForAnyWorkerCount) {
    // Sizes below, at and across the 1 MB pieces; the guard bytes around
    // the block must keep their value.
    const size_t mb = size_t(1) << 20;
    for (size_t bytes : {size_t(1), mb - 1, mb, mb + 1, 5 * mb + 12345}) {
        for (int workers : {1, 3, 8}) {
            std::vector<unsigned char> buf(bytes + 2, 0xAB);
            row_bands::clearBytes(buf.data() + 1, bytes, workers);
            ASSERT_EQ(0xAB, buf.front()) << bytes << " " << workers;
            ASSERT_EQ(0xAB, buf.back()) << bytes << " " << workers;
            for (size_t i = 1; i <= bytes; ++i) ASSERT_EQ(0, buf[i]) << bytes << " " << workers << " " << i;
        }
    }
    row_bands::clearBytes(nullptr, 10, 4);  // nothing to clear
}

TEST(RowBands, RunVisitsEveryRowOnceAndOneWorkerStaysOnTheCaller) {
    // A lambda and a std::function take the same road for more than one
    // worker; with one worker (or one row) the lambda runs on the caller.
    const pthread_t caller = pthread_self();
    for (int workers : {0, 1, 3, 8})
        for (int rows : {0, 1, 5, 100}) {
            std::vector<std::atomic<int>> seen(static_cast<size_t>(rows) + 2);
            std::atomic<int> onCaller{0}, calls{0};
            auto visit = [&](int a, int b) {
                ++calls;
                if (pthread_equal(pthread_self(), caller)) ++onCaller;
                for (int r = a; r < b; ++r) ++seen[static_cast<size_t>(r) + 1];
            };
            row_bands::run(workers, 0, rows, visit);
            const std::function<void(int, int)> wrapped = visit;
            row_bands::run(workers, 0, rows, wrapped);
            EXPECT_EQ(0, seen.front().load());
            EXPECT_EQ(0, seen.back().load());
            for (int r = 0; r < rows; ++r) ASSERT_EQ(2, seen[static_cast<size_t>(r) + 1].load()) << workers << " " << r;
            if (rows == 0) {
                EXPECT_EQ(0, calls.load());
            } else if (workers <= 1 || rows == 1) {
                EXPECT_EQ(2, onCaller.load()) << workers << " " << rows;
            }
        }
}

namespace {

// Holds every thread that arrives until `expected` have (or ten seconds have
// passed), so that that many are at work at once.
class Meeting {
public:
    explicit Meeting(int expected) : expected(expected) {}
    void meet() {
        std::unique_lock<std::mutex> g(lock);
        ++arrived;
        all.notify_all();
        all.wait_for(g, std::chrono::seconds(10), [this] { return arrived >= expected; });
    }

private:
    std::mutex lock;
    std::condition_variable all;
    int expected, arrived = 0;
};

struct MeetRecord {
    workRange range;
    Meeting *meeting;
};

void *meetChunk(void *arg) {
    static_cast<MeetRecord *>(arg)->meeting->meet();
    return nullptr;
}

// Two chunks that each divide their rows among two more.
void *divideAgain(void *arg) {
    const MeetRecord *r = static_cast<const MeetRecord *>(arg);
    MeetRecord tmpl{{0, 0, 0, 0}, r->meeting};
    DivideWork(0, 2, 2, meetChunk, &tmpl, sizeof tmpl);
    return nullptr;
}

}  // namespace

// The count of threads at work that -mp bounds: for every way of handing
// out work, the threads that meet inside it are all counted and nothing
// else: not the caller while it waits, not a helper group; the caller
// counts again for the work it runs itself. Afterwards the count is back
// where it was.
TEST(BusyThreads, CountsTheThreadsAtWorkAndNotThoseThatWait) {
    const auto saved = threading_detail::startThread;
    struct Case {
        const char *name;
        int expected;  // the most at work at once
        std::function<void()> work;
    };
    const Case cases[] = {
            {"DivideWork", 5,
             [] {
                 Meeting m(5);
                 MeetRecord tmpl{{0, 0, 0, 0}, &m};
                 DivideWork(0, 5, 5, meetChunk, &tmpl, sizeof tmpl);
             }},
            {"one chunk, on the caller", 1,
             [] {
                 Meeting m(1);
                 MeetRecord tmpl{{0, 0, 0, 0}, &m};
                 DivideWork(0, 7, 1, meetChunk, &tmpl, sizeof tmpl);
             }},
            {"chunks whose threads cannot start", 1,
             [] {
                 Meeting m(1);
                 MeetRecord tmpl{{0, 0, 0, 0}, &m};
                 threading_detail::startThread = failingStart;
                 DivideWork(0, 4, 4, meetChunk, &tmpl, sizeof tmpl);
                 threading_detail::startThread = pthread_create;
             }},
            {"nested divisions", 4,
             [] {
                 Meeting m(4);
                 MeetRecord tmpl{{0, 0, 0, 0}, &m};
                 DivideWork(0, 2, 2, divideAgain, &tmpl, sizeof tmpl);
             }},
            {"row bands", 3,
             [] {
                 Meeting m(3);
                 row_bands::run(3, 0, 3, [&](int, int) { m.meet(); });
             }},
            {"bands on threads", 4,
             [] {
                 Meeting m(4);
                 row_bands::runOnThreads(
                         4, [&](int) { m.meet(); }, row_bands::Unstarted::AllOrNone);
             }},
            {"a band run by the caller", 3,
             [] {
                 Meeting m(3);
                 startCalls = 0;
                 threading_detail::startThread = failThirdStart;
                 row_bands::runOnThreads(
                         3, [&](int) { m.meet(); }, row_bands::Unstarted::RunAtOnce);
                 threading_detail::startThread = pthread_create;
             }},
            {"a team's step, the caller taking part", 4,
             [] {
                 row_bands::WorkerTeam team(4);
                 Meeting m(4);
                 team.run(4, 0, 4, 1, [&](int, int) { m.meet(); });
             }},
            {"a group beside the caller's own work", 3,
             [] {
                 Meeting m(3);
                 row_bands::ThreadGroup group(true);
                 group.start([&] { m.meet(); });
                 group.start([&] { m.meet(); });
                 m.meet();
             }},
            {"a helper group", 1,
             [] {
                 Meeting m(2);
                 row_bands::ThreadGroup helpers(false, row_bands::ThreadGroup::Role::Help);
                 helpers.start([&] { m.meet(); });
                 m.meet();
             }},
            {"a caller that waits while others work", 2,
             [] {
                 Meeting m(2);
                 row_bands::Waiting waiting;
                 row_bands::ThreadGroup group(true);
                 group.start([&] { m.meet(); });
                 group.start([&] { m.meet(); });
             }},
    };
    for (const Case &c : cases) {
        const int before = threading_detail::busyThreads();
        threading_detail::resetBusyPeak();
        c.work();
        threading_detail::startThread = saved;
        EXPECT_EQ(before - 1 + c.expected, threading_detail::busyPeak()) << c.name;
        EXPECT_EQ(before, threading_detail::busyThreads()) << c.name;
    }
}
