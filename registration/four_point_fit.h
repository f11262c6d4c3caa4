// A second four-point estimator of the perspective transform (affine start
// through three pairs, refined by lmmin through all four) with its helpers.
// No alignment run uses them.
#pragma once
#include <cstdint>

// Writes a transform that maps p1..p4 approximately onto q1..q4. 1 when the
// fit's residual norm is at most 10, -1 otherwise, or the negative result of
// calc_transform3 (out untouched) when p1..p3 are collinear or repeated.
int calc_transform4_old(float *out, const float *p1, const float *q1, const float *p2, const float *q2, const float *p3,
                        const float *q3, const float *p4, const float *q4);

// lmmin residuals of the perspective form over a pointRecord: the plain x
// and y differences of each pair.
void evaluate_single_transform8(const double *par, int m, const void *data, double *fvec, int *userbreak);

// Affine six floats into an eight-float transform with g = h = 0.
void convert_trans_6to8(const float *src, float *dst);

// qsort comparator of int32 values, larger first.
int compareIntRev(const void *left, const void *right);
