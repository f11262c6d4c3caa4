// Bytes per sample of the interleaved images the finishing adjustments take.
#pragma once
#include <cstddef>

namespace vzadjust {

// Bytes per sample of an 8- or 16-bit interleaved image (1 for anything else).
inline std::size_t bytesPerSample(int bits) {
    return bits == 16 ? 2 : 1;
}

}  // namespace vzadjust
