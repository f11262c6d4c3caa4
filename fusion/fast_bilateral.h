// Edge-preserving smoothing of 8- and 16-bit interleaved images with a
// sparse spatial kernel: the Gaussian window is sampled on a grid whose step
// grows from pass to pass, the grid points are jittered inside their cell,
// and the window is cut where the Gaussian becomes negligible. Each output
// pixel is the range-weighted, normalised sum of the samples under the
// kernel; a per-pixel mask can choose a coarse or a fine kernel, skip the
// pixel, or thin the fine kernel to a lattice. Every pass ends with a 3x3
// box smoothing. Rows run on an OpenMP team of the worker count; the result
// does not depend on the number of workers.
#pragma once
#include <cstdint>

// One sampled grid point: offsets from the kernel's top-left sample and the
// spatial Gaussian weight.
struct SpatialKernelEntry {
    int32_t xpos;
    int32_t ypos;
    float weight;
};

// The view through which the per-pixel routines read an image: either a
// padded copy with borderWidth pixels on every side (mainImageHasBorders 1,
// rows of (width + 2 borderWidth) pixels), or the plain image with the
// border in four strips (mainImageHasBorders 0): top and bottom strips of
// borderWidth rows of (width + 2 borderWidth) pixels, left and right strips
// of height rows of borderWidth pixels.
struct BorderedImage {
    const void *sourceImage;
    const void *mainImage;
    int32_t borderWidth;
    int32_t mainImageHasBorders;
    const void *topBorder;
    const void *bottomBorder;
    const void *leftBorder;
    const void *rightBorder;
};

// Coarse radii of the fusion's filters: 6 grid steps on both passes.
extern const int SPATIAL_KERNEL_APPROX_COEFF[2];

// Statuses besides the success values.
constexpr int FASTBF_ERR_ARGUMENT = -2;  // a size, pointer, radius, step base or layout the filter cannot use
constexpr int FASTBF_ERR_MEMORY = -4;    // an allocation failed
constexpr int FASTBF_ERR_DEPTH = -5;     // bits per sample other than 8 and 16

// The kernel jitter comes from a generator of this thread, the same additive
// feedback algorithm as the C library's rand() and with the same seeding, so
// that a seed gives the same kernels as before without touching the
// process-wide generator. Seed 0 is taken as 1, as the C library does.
void kernelJitterSeed(unsigned int seed);
// The next number, 0 .. 2^31 - 1.
int kernelJitterNext();

// mainImage of a record without borders; null for a padded record.
const void *imageData(const BorderedImage *img);

// Builds the kernel of pass `pass` for a window of `size` pixels into
// entries (room for fastSpatialKernelNumEntries of the same arguments).
// sigma is in grid units. Returns the entry count, FASTBF_ERR_ARGUMENT when
// size, radius or step base is below 1.
int makeFastSpatialKernel(int size, int pass, const int *radii, SpatialKernelEntry *entries, float sigma,
                          float base);
// The entry count makeFastSpatialKernel gives for the same arguments, or
// FASTBF_ERR_ARGUMENT.
int fastSpatialKernelNumEntries(int size, int pass, const int *radii, float sigma, float base);

// Runs `passes` chained passes over a width x height image of spp samples
// per pixel (rows packed). Pass k reads the source (k = 0) or outputs[k - 1]
// and writes outputs[k] (caller-allocated, one per pass); detailOutputs[k],
// when given, receives input - output + half scale; finalOutput, when given,
// a copy of the last pass (of the source when passes < 1). mask (one byte
// per pixel, 8-bit images, from the second pass on): 0 copies the pixel,
// 1..9 coarse kernel, 10..200 fine kernel on a lattice, 201..255 fine
// kernel. Missing radii mean 6 (coarse) and 13 (fine) on every pass.
// spatialOnly: plain normalised Gaussian of the coarse kernel.
// Returns passes + 1 (1 when passes < 1), or a negative status.
int bilateralFilter(int workers, int passes, int spatialOnly, int width, int height, int spp, float stepBase,
                    float spatialSigma, float rangeSigma, int bits, const void *source, const uint8_t *mask,
                    const int *coarseRadii, const int *fineRadii, void *const *detailOutputs, void *const *outputs,
                    void *finalOutput);

// Copies kernel into scratch with the normalised range-times-spatial
// weights of output pixel (x, y): rowStride is the row length of mainImage
// in samples, rangeTable holds one weight per sample difference. Returns 0,
// or FASTBF_ERR_ARGUMENT when half the window exceeds the border or an entry
// would read outside the bordered image.
int fusion2f(int width, int height, int spp, int bits, int rowStride, const BorderedImage *img,
             const float *rangeTable, int x, int y, int windowSize, int count, const SpatialKernelEntry *kernel,
             SpatialKernelEntry *scratch);

// Weighted sums of the samples under the kernel for output pixel (x, y) of a
// strip-layout record, written as one 8- or 16-bit sample per channel into
// outPixel. Returns 0, or FASTBF_ERR_ARGUMENT for a padded record or an
// entry beyond the strips.
int convolveFastIncludingEdges(const BorderedImage *img, void *outPixel, int width, int height, int spp, int bits,
                               int rowStride, int x, int y, int count, const SpatialKernelEntry *kernel,
                               int windowSize);

// One filter pass, as pass `pass` of bilateralFilter, over a strip-layout
// record (mainImageHasBorders 0: the plain width x height image in
// mainImage, rowStride samples per row, and its border in the four strips),
// writing the packed image `output` after the pass's 3x3 smoothing. The
// kernels come from the jitter generator of this thread as that pass draws
// them, so chaining passes 0, 1, ... from one seed repeats bilateralFilter;
// radii arrays, when given, need pass + 1 entries. The strips must hold the
// border the padded pass would build, at least as wide as the pass reads.
// The interior, where the kernels stay inside the image, runs row by row
// from the image itself; the margins pixel by pixel through fusion2f and
// convolveFastIncludingEdges. Returns 0, FASTBF_ERR_DEPTH, FASTBF_ERR_MEMORY,
// or FASTBF_ERR_ARGUMENT for bad sizes, a padded record, a missing strip, a
// border narrower than the pass reads, or an output that is the image.
int bilateralFilterStripPass(int workers, int pass, int spatialOnly, int width, int height, int spp, float stepBase,
                             float spatialSigma, float rangeSigma, int bits, const BorderedImage *img, int rowStride,
                             const uint8_t *mask, const int *coarseRadii, const int *fineRadii, void *output);

// Debug hooks: they write nothing.
void saveTestImage(const char *fileName, int width, int height, int channels, int bits, const void *image);
void dbgSaveTestImage(const char *fileName, int width, int height, int channels, int bits, const void *image);
