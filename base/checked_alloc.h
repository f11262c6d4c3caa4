// Checked sizes and zero-filled allocation of image buffers. Image buffers
// come from calloc and go back with free; their sizes are products of image
// dimensions, computed in 64 bits and refused when they do not fit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
using ByteBuffer = std::unique_ptr<unsigned char[], FreeDeleter>;

// Product of the factors as a byte count; false when a factor is negative or
// the product does not fit in size_t (and in int64_t).
bool checkedSize(std::initializer_list<int64_t> factors, size_t &bytes);

// calloc of the product of the factors; null on overflow or failure.
ByteBuffer allocZeroed(std::initializer_list<int64_t> factors);
