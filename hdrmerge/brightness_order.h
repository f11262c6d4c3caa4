// The brightness order of a bracket, shared by the exposure estimator and the
// brightness ranking of the auxiliary routines (internal to hdrmerge).
#pragma once
#include <vector>

namespace hdrmerge_internal {

// Source indices by descending key; the first of equal keys wins, negative
// keys are never picked (the previous pick then repeats), and repeated entries
// are replaced by the missing indices in ascending order. trace prints the
// tracing variant's messages on standard output.
std::vector<int> descendingKeyOrder(int count, const int *keys, bool trace);

}  // namespace hdrmerge_internal
