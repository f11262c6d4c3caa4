// Perspective transform between two neighbouring exposures from their match
// list: random four-pair samples scored by support (with an affine second
// attempt), a consensus point set, a Levenberg-Marquardt fit with penalties
// for bent frames and for straying from a starting transform, and the
// removal of weakly supported points.
#pragma once
#include <cstdint>

#include "registration/transform.h"

// Record handed to lmmin and evaluate_transform.
struct perspectFitRecord {
    const int32_t *x1, *y1, *x2, *y2;  // the current point set
    const float *reference;            // starting transform of the call, or null
    int32_t width, height;
    float angleLimit;
};

// Match index and residual, for sorting.
struct errorRec {
    int32_t index;
    float residual;
};

// Estimates the pair transform into out (eight floats). Returns the fit
// error (>= 0), -1 when no transform was found, -4 when memory runs out;
// *doubt is set when the estimate is questionable. start, when given, is the
// transform the fit must stay near (the match arrays are then filtered on
// private copies). workers 0 takes the OpenMP default team.
float find_at9(int width, int height, int count, const int32_t *x1, const int32_t *y1, const int32_t *x2,
               const int32_t *y2, const float *distance, float luminance, float *out, int workers, alignPair *pairs,
               int rank, int exposures, int finalPass, const float *start, int32_t *doubt);

// The rank of the settled pair (error not -1, match copy released) whose
// transform gives the given matches the smallest mean of their five smallest
// residuals; -1 when there is none.
int mostSuitableTransform(int exposures, const alignPair *pairs, int rank, int count, const int32_t *x1,
                          const int32_t *y1, const int32_t *x2, const int32_t *y2);

// qsort comparator of errorRec: larger residual first.
int compareErrorRec(const void *left, const void *right);

// Smallest and largest x and y over the first n points of the record's
// earlier positions; all 0 when n is 0.
void getCurPointsBoundingRect(const perspectFitRecord *rec, int n, int32_t *minX, int32_t *minY, int32_t *maxX,
                              int32_t *maxY);

// lmmin residual function of the perspective fit: 0.001 times the x and y
// differences of every point, scaled up when the transform strays from the
// reference or bends the frame beyond the angle limit.
void evaluate_transform(const double *par, int m, const void *data, double *fvec, int *userbreak);

// Squared distance between (x2, y2) and the float transform applied to
// (x1, y1): denominator in double, numerators and the rest in float.
inline float perspectResidual(const float *t, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    float qx, qy;
    applyPerspectF(t, static_cast<float>(x1), static_cast<float>(y1), &qx, &qy);
    const float dx = static_cast<float>(x2) - qx, dy = static_cast<float>(y2) - qy;
    return dx * dx + dy * dy;
}
