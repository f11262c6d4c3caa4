// Checked sizes and zero-filled allocation of image buffers. Image buffers
// come from calloc and go back with free; their sizes are products of image
// dimensions, computed in 64 bits and refused when they do not fit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <new>

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
using ByteBuffer = std::unique_ptr<unsigned char[], FreeDeleter>;

// Product of the factors as a byte count; false when a factor is negative or
// the product does not fit in size_t (and in int64_t).
bool checkedSize(std::initializer_list<int64_t> factors, size_t &bytes);

// calloc of the product of the factors; null on overflow or failure.
ByteBuffer allocZeroed(std::initializer_list<int64_t> factors);

// An array of n zeros from calloc: a large one is fresh from the system and
// untouched until written, so its pages are faulted in by the threads that
// fill it rather than cleared up front by the one that allocates it.
// Move-only; assign throws std::bad_alloc when there is no memory.
template <class T>
class ZeroedArray {
public:
    void assign(size_t n) {
        size_t bytes = 0;
        if (!checkedSize({static_cast<int64_t>(n), static_cast<int64_t>(sizeof(T))}, bytes)) throw std::bad_alloc();
        ByteBuffer block = allocZeroed({static_cast<int64_t>(bytes)});
        if (!block) throw std::bad_alloc();
        block_ = std::move(block);
        size_ = n;
    }
    T *data() { return reinterpret_cast<T *>(block_.get()); }
    const T *data() const { return reinterpret_cast<const T *>(block_.get()); }
    size_t size() const { return size_; }
    T &operator[](size_t i) { return data()[i]; }
    const T &operator[](size_t i) const { return data()[i]; }

private:
    ByteBuffer block_;
    size_t size_ = 0;
};
