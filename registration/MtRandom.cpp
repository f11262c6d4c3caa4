#include "registration/MtRandom.h"

namespace {
constexpr uint32_t kN = 624;
constexpr uint32_t kM = 397;
constexpr uint32_t kMatrix = 0x9908b0dfu;
constexpr uint32_t kUpper = 0x80000000u;
constexpr uint32_t kLower = 0x7fffffffu;
constexpr uint32_t kUsedUp = kN * 4;
}  // namespace

void mt_init(uint32_t *state) {
    for (uint32_t k = 0; k < kN; ++k) state[1 + k] = k;
    state[0] = kUsedUp;
}

uint32_t mt_random(uint32_t *state) {
    uint32_t *mt = state + 1;
    if (state[0] != kUsedUp) {
        const uint32_t word = mt[state[0] / 4];
        state[0] += 4;
        return word;
    }
    // Twist in place in ascending order; indices past the end wrap to the
    // words already regenerated at the front.
    for (uint32_t k = 0; k < kN - 1; ++k) {
        const uint32_t y = (mt[k] & kUpper) | (mt[k + 1] & kLower);
        mt[k] = mt[(k + kM) % kN] ^ (y >> 1) ^ ((y & 1u) ? kMatrix : 0u);
    }
    const uint32_t y = (mt[kN - 1] & kUpper) | (mt[0] & kLower);
    mt[kN - 1] = mt[kM - 1] ^ (y >> 1) ^ ((y & 1u) ? kMatrix : 0u);
    state[0] = 4;
    return mt[0];
}
