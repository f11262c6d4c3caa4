// Row-band threads of the finishing adjustments: one joinable POSIX thread
// per band, at most kMaxBands of them, joined before returning.
#pragma once
#include <cstddef>

namespace vzadjust {

constexpr int kMaxBands = 32;

// Runs body on each of count records (recordSize bytes apart), one joinable
// thread per record. Returns true when every thread ran; false when a thread
// could not be created, in which case the threads already started have been
// joined and the remaining bands did not run.
bool runBandThreads(int count, void *(*body)(void *), void *records, std::size_t recordSize);

// Bytes per sample of an 8- or 16-bit interleaved image (1 for anything else).
inline std::size_t bytesPerSample(int bits) { return bits == 16 ? 2 : 1; }

}  // namespace vzadjust
