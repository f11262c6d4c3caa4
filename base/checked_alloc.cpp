#include "base/checked_alloc.h"

#include "base/platform.h"

bool checkedSize(std::initializer_list<int64_t> factors, size_t &bytes) {
    uint64_t total = 1;
    for (int64_t f : factors) {
        if (f < 0) return false;
        uint64_t u = static_cast<uint64_t>(f);
        if (u != 0 && total > static_cast<uint64_t>(INT64_MAX) / u) return false;
        total *= u;
    }
    if (total > SIZE_MAX) return false;
    bytes = static_cast<size_t>(total);
    return true;
}

ByteBuffer allocZeroed(std::initializer_list<int64_t> factors) {
    size_t bytes = 0;
    if (!checkedSize(factors, bytes)) return ByteBuffer();
    ByteBuffer block(static_cast<unsigned char *>(std::calloc(bytes == 0 ? 1 : bytes, 1)));
    // A large block fresh from the system is still untouched here: its
    // first writes then fault in large pages.
    if (block && bytes >= kLargePageThreshold) preferLargePages(block.get(), bytes);
    return block;
}
