// Records that travel between the subsystems: the image descriptor and run
// options every engine takes by value, a method's settings record, and the
// sizes of the int records the readers fill and the writers consume.
#pragma once
#include <cstddef>

#include "base/record_fields.h"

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

// Writes the descriptor defaults {0, 0, 3, 8, 8, 0, 0, 0, 0, 0}.
void init_dim_param(dimParam *d);

// The descriptor of a packed interleaved image as the driver hands it to
// the engines: the defaults, then the size, depths and rows of
// width * spp samples.
dimParam packedDimParam(int width, int height, int spp, int bitsIn, int bitsOut);

// Clears the three run options and leaves every path unset (null).
void init_optim_param(optimParam *o);

// A source reader reports one image in 72 ints, zero-filled before each call.
constexpr int IMAGEINFOS_INTS = 72;

// Per-image metadata: 60 ints; ints 0..22 are numbers, then the camera model
// (64 bytes), the capture date (20 bytes) and the lens name (64 bytes).
constexpr int METADATA_INTS = 60;
constexpr int METADATA_CAMERA_OFFSET = 23 * 4;  // byte offset of the model text
constexpr int METADATA_DATE_OFFSET = METADATA_CAMERA_OFFSET + 64;
constexpr int METADATA_LENS_OFFSET = METADATA_DATE_OFFSET + 20;
static_assert(METADATA_LENS_OFFSET + 64 == METADATA_INTS * 4, "metadataBuf layout");

// GPS position, altitude, time and date beside metadataBuf.
constexpr int GPSBUF_INTS = 24;

// A result image's description; the writers receive its first 14 ints.
constexpr int SAVEINFOS_INTS = 16;
