// The transform of one exposure, the per-rank pair record of feature
// alignment, the match budget, and the perspective geometry they share.
#pragma once
#include <cstdint>

// Eight floats a .. h. Perspective form:
//   x' = (a x + b y + c) / ((g x + h y) 1e-5 + 1), y' = (d x + e y + f) / (same),
// g and h being stored multiplied by 100000. Affine form: the first six,
//   x' = a x + b y + c, y' = d x + e y + f,
// read as the 3 x 3 matrix (a b c; d e f; 0 0 1) for products.
struct alignTransform {
    float a, b, c, d, e, f, g, h;
};

// One record per brightness rank (record 0, the reference, stays empty).
struct alignPair {
    int32_t count;    // entries of the kept match list
    int32_t *x1;      // kept matches, earlier exposure (x)
    int32_t *y1;      // kept matches, earlier exposure (y)
    int32_t *x2;      // kept matches, later exposure (x)
    int32_t *y2;      // kept matches, later exposure (y)
    float *distance;  // descriptor distance of each kept match
    alignTransform transform;
    float error;     // -1: no usable estimate
    int32_t source;  // rank whose transform guided the accepted refinement; 0 none, -1 identity
};

// Match budget of one exposure pair; the feature alignment sets it at the
// start of every run from the image size.
extern int MAX_MATCHES_OPTIMIZED;

// n = 8: the perspective identity; any other n: the six affine floats only.
void make_identity(float *t, int n);

// True when the first n coefficients are all finite numbers.
bool transformIsFinite(const float *t, int n);

// Images of (left, top), (right, top), (left, bottom), (right, bottom) under
// a perspective transform (denominator in double).
void transformRectPerspectF(const float *t, float *x0, float *y0, float *x1, float *y1, float *x2, float *y2, float *x3,
                            float *y3, float left, float top, float right, float bottom);
void transformRectPerspectD(const double *t, float *x0, float *y0, float *x1, float *y1, float *x2, float *y2,
                            float *x3, float *y3, float left, float top, float right, float bottom);

// The approximate inverse of a perspective transform, fitted through the
// images of the corners of a 1000-pixel square.
void inverse_transform_perspect(const float *t, float *out);

// The perspective transform that maps p1..p4 onto q1..q4 (each an x, y pair).
// Always returns 1; degenerate points give coefficients that are infinite or
// not a number.
int calc_transform4(float *out, const float *p1, const float *q1, const float *p2, const float *q2, const float *p3,
                    const float *q3, const float *p4, const float *q4);

// 3 x 3 row-major double matrices.
void calcAdj(const double *M, double *A);
void MultMatrixVector(const double *M, const double *v, double *r);
void MultMatrixMatrix(const double *A, const double *B, double *C);

// Perspective form applied to one point: denominator in double, numerators
// in float, quotient rounded to float.
inline void applyPerspectF(const float *t, float x, float y, float *ox, float *oy) {
    const double den = (static_cast<double>(t[6]) * x + static_cast<double>(t[7]) * y) * 0.00001 + 1.0;
    *ox = static_cast<float>((t[0] * x + t[1] * y + t[2]) / den);
    *oy = static_cast<float>((t[3] * x + t[4] * y + t[5]) / den);
}
