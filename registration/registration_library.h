// Library-only entry points of the image registration subsystem: what the
// module offers beside rt_align and tr_align (registration/registration.h)
// that no run of the program calls. Transforms are alignTransform floats:
// six a .. f for the affine form x' = a x + b y + c, y' = d x + e y + f, eight
// a .. h for the perspective form x' = (a x + b y + c) / D,
// y' = (d x + e y + f) / D with D = (g x + h y) 0.00001 + 1.
#pragma once
#include <cstdint>

#include "base/progress.h"

// ---- Feature alignment with a kind-2 progress callback ----

// rt_align (registration/registration.h) with a kind-2 callback and its
// context.
int rt_align2(int threads, int maxShiftX, int maxShiftY, int perspective, int count, int width, int height,
              int samplesPerPixel, int bitsPerSample, int32_t *sizePair, unsigned char *bracket, progressCb callback,
              void *context);

// ---- Further estimator building blocks ----
//
// A simplex refinement of the perspective form with its L1 error, a rigid
// transform through two point pairs, an affine residual function for lmmin,
// and printing of a transform.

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

// ---- A second four-point estimator of the perspective transform ----
//
// Affine start through three pairs, refined by lmmin through all four, with
// its helpers. The run uses calc_transform4 instead.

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
