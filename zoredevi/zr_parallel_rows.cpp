#include <omp.h>

#include <algorithm>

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
    // About four pieces per worker, taken by whichever worker is free.
    const int grain = std::max(1, rows / (4 * workers));
    row_bands::WorkerTeam team(workers);
    team.run(workers, 0, rows, grain, [&piece](int a, int b) {
        const bool outer = tInPiece;
        tInPiece = true;
        piece(a, b);
        tInPiece = outer;
    });
}

}  // namespace detail
}  // namespace ZoRedevi
