// Inside of base/platform.cpp, for its tests: not for other folders.
#pragma once
#include <cstdint>

namespace platform_detail {
// getFreeMemory over any file in the /proc/meminfo format.
int64_t freeMemoryFromFile(const char *path);
}  // namespace platform_detail
