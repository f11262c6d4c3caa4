// Small image descriptors and pixel buffers for the engine tests.
#pragma once
#include <cstddef>
#include <random>
#include <vector>

#include "base/records.h"
#include "tonemap/tonemap.h"

namespace vztest {

// Descriptor of a packed interleaved image: rows of w * spp samples.
inline dimParam makeDims(int w, int h, int spp, int bitsIn, int bitsOut, int bgr = 0) {
    dimParam d = packedDimParam(w, h, spp, bitsIn, bitsOut);
    d.bgr = bgr;
    return d;
}

// n samples of full-range noise, the same for the same seed.
template <typename T>
std::vector<T> randomImage(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<T> v(n);
    for (auto &x : v) x = static_cast<T>(rng());
    return v;
}

}  // namespace vztest
