// Helpers shared by the units of the engine library: the throw macro that
// records where an error was raised, the row split of the pixel loops, and
// the padding rule of the bitmaps. Not part of the public interface.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>

#include "zoredevi/cException.h"

// Every unit defines ZR_UNIT (its own name) before using ZR_THROW, so that
// an exception names the unit, its build timestamp, the enclosing function
// and the line of the throw site.
#define ZR_THROW(Kind, message) \
    throw ZoRedevi::Kind((message), __LINE__, ZR_UNIT, __TIMESTAMP__, __PRETTY_FUNCTION__)

// The argument checks every public function opens with; the messages name
// the parameters as the caller wrote them.
#define ZR_REQUIRE_ARGUMENT(p)                                                         \
    do {                                                                               \
        if (!(p)) ZR_THROW(cArgumentNullException, "Argument " #p " cannot be null."); \
    } while (0)

#define ZR_REQUIRE_SAME_SIZE(a, b)                                                                      \
    do {                                                                                                \
        if ((a)->fWidth != (b)->fWidth)                                                                 \
            ZR_THROW(cArgumentException, "Argument " #a "->fWidth must be equal to " #b "->fWidth.");   \
        if ((a)->fHeight != (b)->fHeight)                                                               \
            ZR_THROW(cArgumentException, "Argument " #a "->fHeight must be equal to " #b "->fHeight."); \
    } while (0)

namespace ZoRedevi {
namespace detail {

// n rounded up to a multiple of 4, in 64 bits so that no size overflows.
inline int64_t Pad4(int64_t n) { return (n + 3) & ~int64_t(3); }

// Calls piece(a, b) for pieces of consecutive rows covering [0, rows), each
// row exactly once, on as many workers as the OpenMP runtime would give a
// parallel region here (one inside a region or inside another call): free
// workers take the next piece, so a worker that shares its core with another
// process does not hold up the step, and idle workers sleep instead of
// spinning into the next step. piece must not throw.
void RunRowPieces(int rows, const std::function<void(int, int)> &piece);

// Runs fn(y) for every row y in [0, rows) through RunRowPieces; within a
// piece the rows go in ascending order. fn must not throw.
template <class F>
void ParallelRows(int rows, const F &fn) {
    if (rows <= 0) return;
    RunRowPieces(rows, [&fn](int a, int b) {
        for (int y = a; y < b; ++y) fn(y);
    });
}

}  // namespace detail
}  // namespace ZoRedevi

namespace ZoRedevi {
namespace detail {

// Cancel flags are plain bools in the interface, but several worker chunks
// may read and set them at once: every access is atomic.
inline bool CancelRequested(const bool *pFlag) { return pFlag && __atomic_load_n(pFlag, __ATOMIC_RELAXED); }
inline void SetCancelled(bool *pFlag) {
    if (pFlag) __atomic_store_n(pFlag, true, __ATOMIC_RELAXED);
}
inline bool IsCancelled(const bool *pFlag) { return pFlag && __atomic_load_n(pFlag, __ATOMIC_RELAXED); }

// Replaces each held curve by a copy of the given one where the two differ;
// true when any changed.
template <class Curve>
bool ReplaceChangedCurves(const Curve *const given[], Curve **const held[], int count) {
    bool changed = false;
    for (int i = 0; i < count; ++i) {
        if (*given[i] == **held[i]) continue;
        Curve *copy = new Curve(*given[i]);
        delete *held[i];
        *held[i] = copy;
        changed = true;
    }
    return changed;
}

// Worker counts handed to DivideWork stay within its tables.
inline int ClampWorkers(int n) { return n < 1 ? 1 : (n > 32 ? 32 : n); }

}  // namespace detail
}  // namespace ZoRedevi

namespace ZoRedevi {
class cHermiteSpline;
class cTransfer;
namespace detail {

// A hue curve that changes nothing: flat at 0.5 with flat ends. Owned by
// the caller.
cHermiteSpline *NewNeutralHueCurve();

// The output encoding table of the renderers: the from-linear transfer at
// i / 65535, times 65535, truncated into 0..65535.
void BuildEncodingTable(cTransfer *pEncode, uint16_t *pTable);

}  // namespace detail
}  // namespace ZoRedevi
