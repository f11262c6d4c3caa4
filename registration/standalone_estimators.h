// Estimator building blocks that no alignment run uses: a simplex
// refinement of the perspective form with its L1 error, a rigid transform
// through two point pairs, an affine residual function for lmmin, and
// printing of a transform.
#pragma once
#include <cstdint>

// Integer part of the L1 fit error of the perspective transform at
// params[offset .. offset + 7] over count pairs.
int calc_diff8trans(int count, const float *params, int offset, const int32_t *x1, const int32_t *y1, const int32_t *x2,
                    const int32_t *y2);

// Downhill simplex over n parameters of calc_diff8trans (at most 150000
// iterations). 1 with the result in out, -4 when memory runs out.
int find_transform(int n, int count, const int32_t *x1, const int32_t *y1, const int32_t *x2, const int32_t *y2,
                   const float *simplex, float *out);

// Rotation (no scaling) that maps p1 onto q1 and turns p1->p2 towards
// q1->q2. 1 with six floats in out; -1 (out untouched) when p1 and p2 share
// a row or a column, or the angle is undefined.
int trRot(float *out, const float *p1, const float *p2, const float *q1, const float *q2);

// Point record of the lmmin residual functions: four int32 arrays.
struct pointRecord {
    const int32_t *x1, *y1, *x2, *y2;
};

// lmmin residuals of the affine form over the pairs of a pointRecord:
// 0.001 times the L1 error of each pair.
void evaluate_transform6(const double *par, int m, const void *data, double *fvec, int *userbreak);

// Writes a transform to standard error: the perspective form for n = 8,
// else the affine form. Returns what the print call returned.
int print_transform(const float *t, int n);
int print_transform_dbl(const double *t, int n);
