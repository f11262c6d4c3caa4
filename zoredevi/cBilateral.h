// Edge-preserving smoothing of a float image: the bilateral filter on a
// down-sampled grid (two image axes and the value axis), the exact
// brute-force filter as a reference, and a three-pass box approximation of
// a Gaussian blur. Row work goes through DivideWork with the caller's
// worker count.
#pragma once
#include <cstddef>

namespace ZoRedevi {

// Owns an array made with new[]; releases it when an error passes through.
template <class T>
class ArrayHolder {
public:
    explicit ArrayHolder(size_t pCount) : fData(new T[pCount]()) {}
    ~ArrayHolder() { delete[] fData; }
    ArrayHolder(const ArrayHolder &) = delete;
    ArrayHolder &operator=(const ArrayHolder &) = delete;
    T *Get() const { return fData; }

private:
    T *fData;
};

class cBilateral {
public:
    // Largest pair of grids Filter_Fast accepts, in bytes; a larger one is
    // refused with cOutOfMemoryException.
    static const size_t kMaxGridBytes = size_t(1) << 30;

    // Input values must lie in [pMinimum, pMaximum].
    static void Filter_Fast(const bool *pCancelRequest, bool *pCancelled, int pWorkers, const float *pInput,
                            float *pOutput, int pWidth, int pHeight, float pSigmaS, float pSigmaR, float pMinimum,
                            float pMaximum, float pBlurAmount, bool pWrapAround);
    static void Filter_Ref(const bool *pCancelRequest, bool *pCancelled, int pWorkers, const float *pInput,
                           float *pOutput, int pWidth, int pHeight, float pSigmaS, float pSigmaR, float pUnused1,
                           float pUnused2);
    // pSource and pDestination may be the same array.
    static void FastGaussianBlur(int pWorkers, const float *pSource, float *pDestination, int pWidth, int pHeight,
                                 float pSigma);

    // Grid dimensions of Filter_Fast for an image and its value range.
    static void GridSize(int pWidth, int pHeight, float pSigmaS, float pSigmaR, float pMinimum, float pMaximum,
                         size_t &pWg, size_t &pHg, size_t &pDg);

    // The per-chunk workers and their DivideWork wrappers.
    static void Filter_Fast_Interpolate_tile(int pFirst, int pEnd, int pWidth, float pSigmaS, float pSigmaR,
                                             float pMinimum, int pMargin, size_t pWg, size_t pHg, size_t pDg,
                                             const float *pGrid, const float *pInput, float *pOutput);
    static void *Filter_Fast_Interpolate_tile_threaded(void *pRecord);
    static void Filter_Ref_Process_tile(int pFirst, int pEnd, int pWidth, int pHeight, int pKernel, float pCut,
                                        float pCutScale, const float *pInput, const float *pRange,
                                        const float *pSpatial, float *pOutput);
    static void *Filter_Ref_Process_tile_threaded(void *pRecord);
    static void FastGaussianBlur_Filter1_tile(int pFirst, int pEnd, int pWidth, int pHeight, int pRadius, float pPhi,
                                              const float *pNorm, const float *pSource, float *pDestination);
    static void *FastGaussianBlur_Filter1_tile_threaded(void *pRecord);
    static void FastGaussianBlur_Filter2_tile(int pFirst, int pEnd, int pWidth, int pHeight, int pRadius, float pPhi,
                                              const float *pNorm, const float *pSource, float *pDestination);
    static void *FastGaussianBlur_Filter2_tile_threaded(void *pRecord);
};

}  // namespace ZoRedevi
