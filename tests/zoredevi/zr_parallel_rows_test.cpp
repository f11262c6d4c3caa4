// The row split of the engine's pixel loops: every row once, whatever the
// worker count, and a loop inside a loop on its caller alone.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "zoredevi/zr_internal.h"

using ZoRedevi::detail::ParallelRows;
using ZoRedevi::detail::RunRowPieces;

namespace {

// Restores the runtime's worker count at the end of a test.
struct WorkerCount {
    // Initialised before the constructor body runs, so it holds the count from before
    // omp_set_num_threads changes it.
    int before = omp_get_max_threads();
    explicit WorkerCount(int n) { omp_set_num_threads(n); }
    ~WorkerCount() { omp_set_num_threads(before); }
};

TEST(ParallelRows, VisitsEveryRowOnceForAnyWorkerCount) {
    for (int workers : {1, 2, 3, 8, 40}) {
        WorkerCount count(workers);
        for (int rows : {1, 2, 7, 31, 1000}) {
            // Atomics can be neither copied nor moved, so the vector gets its full size at
            // construction.
            std::vector<std::atomic<int>> seen(static_cast<size_t>(rows));
            std::mutex lock;
            std::set<std::thread::id> threads;
            ParallelRows(rows, [&](int y) {
                seen[static_cast<size_t>(y)].fetch_add(1);
                std::lock_guard<std::mutex> g(lock);
                threads.insert(std::this_thread::get_id());
            });
            for (int y = 0; y < rows; ++y)
                ASSERT_EQ(1, seen[static_cast<size_t>(y)].load()) << workers << " workers, " << rows << " rows, row " << y;
            // An upper bound, since a worker may get no row: 40 workers on 7 rows may show at most
            // 7 threads, 3 workers on 1000 rows at most 3.
            EXPECT_LE(threads.size(), static_cast<size_t>(std::min(workers, rows)));
        }
    }
}

TEST(ParallelRows, PiecesAreAscendingRunsThatCoverTheRange) {
    WorkerCount count(4);
    std::mutex lock;
    std::vector<std::pair<int, int>> pieces;
    RunRowPieces(103, [&](int a, int b) {
        std::lock_guard<std::mutex> g(lock);
        pieces.emplace_back(a, b);
    });
    // Pieces are recorded in whichever order the threads reach the lock. Once sorted by start,
    // each half-open run must begin where the one before ended, so a gap or an overlap fails the
    // first check in the loop.
    std::sort(pieces.begin(), pieces.end());
    int next = 0;
    for (const auto &p : pieces) {
        EXPECT_EQ(next, p.first);
        EXPECT_LT(p.first, p.second);
        next = p.second;
    }
    EXPECT_EQ(103, next);
    // A single piece from 0 to 103 would pass the checks above as well; this one demands a real
    // split.
    EXPECT_GT(pieces.size(), 1u);
}

TEST(ParallelRows, ALoopInsideALoopRunsOnItsCaller) {
    WorkerCount count(4);
    std::atomic<int> inner{0}, elsewhere{0};
    ParallelRows(8, [&](int) {
        const std::thread::id outer = std::this_thread::get_id();
        ParallelRows(50, [&](int) {
            inner.fetch_add(1);
            if (std::this_thread::get_id() != outer) elsewhere.fetch_add(1);
        });
    });
    EXPECT_EQ(8 * 50, inner.load());
    EXPECT_EQ(0, elsewhere.load());
    // Inside an OpenMP region too.
    std::atomic<int> inRegion{0};
#pragma omp parallel num_threads(2)
    {
        // Each thread of the region runs its own loop of 20 rows and counts only the rows that
        // stay on it, so two threads must reach 2 * 20 = 40.
        const std::thread::id self = std::this_thread::get_id();
        ParallelRows(20, [&](int) {
            if (std::this_thread::get_id() == self) inRegion.fetch_add(1);
        });
    }
    EXPECT_EQ(40, inRegion.load());
}

TEST(ParallelRows, NoRowsCallsNothing) {
    bool called = false;
    ParallelRows(0, [&](int) { called = true; });
    ParallelRows(-3, [&](int) { called = true; });
    EXPECT_FALSE(called);
}

}  // namespace
