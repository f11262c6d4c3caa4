// Records that travel with every image operation of the tone-mapping
// operators and their neighbours. Both descriptors are passed by value.
#pragma once
#include <cstddef>

// Image descriptor: ten 32-bit ints, in this order.
struct dimParam {
    int width;      // pixels
    int height;     // rows
    int spp;        // samples per pixel of interleaved images
    int bitsIn;     // 8 or 16 interleaved, 32 for planar RGBE rows
    int bitsOut;    // 8 or 16
    int rowIn;      // input row length in samples
    int rowOut;     // output row length in samples
    int bgr;        // 0: red first; otherwise blue first
    int outLayout;  // 3: three colour planes; otherwise interleaved
    int inKind;     // 0: as bitsIn says; 10: interleaved floats; >0 prepared input
};
static_assert(sizeof(dimParam) == 10 * sizeof(int), "dimParam is ten ints");

// Engine run options: three ints followed by seven path pointers.
struct optimParam {
    int threads;
    int outOfCore;
    int passMode;
    const char *sourceFile;
    const char *tempPath0;
    const char *tempPath1;
    const char *tempPath2;
    const char *tempPath3;
    const char *tempPath4;
    const char *tempPath5;
};

// The 60-float settings record of one processing method; index meanings are
// the method's own.
constexpr int TMPARAM_COUNT = 60;
struct tmParam {
    float v[TMPARAM_COUNT];
    float &operator[](std::size_t i) { return v[i]; }
    const float &operator[](std::size_t i) const { return v[i]; }
};
static_assert(sizeof(tmParam) == TMPARAM_COUNT * sizeof(float), "tmParam is 60 floats");
