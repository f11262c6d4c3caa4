// Helpers the fusion tests of average_auto.cpp, intensive.cpp, two_image_blend.cpp share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "fusion/fusion.h"
#include "plane_fixture.h"
#include "tonemap/tonemap.h"

namespace fusionfix {

using vztest::makeDims;

// Deterministic pseudo-random bytes (a small LCG) for planes and brackets.
inline std::vector<uint8_t> noise(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        v[i] = static_cast<uint8_t>(seed >> 24);
    }
    return v;
}

}  // namespace fusionfix
