#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "base/threading.h"
#include "zoredevi/zr_internal.h"

namespace ZoRedevi {
namespace detail {

namespace {
// Set while this thread runs a piece: a call from inside one runs on the
// caller alone, as a nested OpenMP region would.
thread_local bool tInPiece = false;
}  // namespace

void RunRowPieces(int rows, const std::function<void(int, int)> &piece) {
    if (rows <= 0) return;
    int workers = tInPiece || omp_in_parallel() ? 1 : omp_get_max_threads();
    workers = std::min({workers, rows, row_bands::kMaxBands});
    if (workers <= 1) {
        piece(0, rows);
        return;
    }
    // About four pieces per worker.
    const int grain = std::max(1, rows / (4 * workers));
    std::atomic<int64_t> next{0};  // may pass rows by a piece per worker
    row_bands::run(workers, 0, workers, [&](int, int) {
        const bool outer = tInPiece;
        tInPiece = true;
        for (;;) {
            const int64_t a = next.fetch_add(grain);
            if (a >= rows) break;
            piece(static_cast<int>(a), static_cast<int>(std::min<int64_t>(rows, a + grain)));
        }
        tInPiece = outer;
    });
}

}  // namespace detail
}  // namespace ZoRedevi
