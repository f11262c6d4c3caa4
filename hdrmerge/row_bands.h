// Runs a function over bands of rows through DivideWork, the program's one
// way of spreading row work over threads.
#pragma once
#include <functional>

namespace row_bands {

// Calls fn(first, end) for chunks covering [first, last) on `workers`
// threads (at least 1). Every row is visited exactly once; the callers make
// each row's result independent of the division.
void run(int workers, int first, int last, const std::function<void(int, int)> &fn);

}  // namespace row_bands
