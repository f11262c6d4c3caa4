/*
 * Evaluates perspective transforms at rectangle corners and solves for the transform that carries
 * four points onto four others. The solver builds one matrix per point set from a common
 * projective basis, then chains one with the adjugate of the other, so no matrix is divided by its
 * determinant. Inversion reuses both halves: it maps a square forward, then fits the way back.
 */
#include "registration/transform.h"

#include <cmath>

int MAX_MATCHES_OPTIMIZED = 60;

void make_identity(float *t, int n) {
    t[0] = 1.0f;
    t[1] = 0.0f;
    t[2] = 0.0f;
    t[3] = 0.0f;
    t[4] = 1.0f;
    t[5] = 0.0f;
    // Any other n leaves t[6] and t[7] untouched, so a six-float array is not overrun.
    if (n == 8) {
        t[6] = 0.0f;
        t[7] = 0.0f;
    }
}

// Catches the infinite or NaN coefficients of a degenerate fit, which calc_transform4 does not
// report through its return value.
bool transformIsFinite(const float *t, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(t[i])) return false;
    return true;
}

void transformRectPerspectF(const float *t, float *x0, float *y0, float *x1, float *y1, float *x2, float *y2, float *x3,
                            float *y3, float left, float top, float right, float bottom) {
    applyPerspectF(t, left, top, x0, y0);
    applyPerspectF(t, right, top, x1, y1);
    applyPerspectF(t, left, bottom, x2, y2);
    applyPerspectF(t, right, bottom, x3, y3);
}

namespace {
void applyPerspectD(const double *t, double x, double y, float *ox, float *oy) {
    // With t[6] = 10, t[7] = 0 and x = 1000 the denominator is 1.1. Unlike applyPerspectF, the
    // numerators are computed in double too.
    const double den = (t[6] * x + t[7] * y) * 0.00001 + 1.0;
    *ox = static_cast<float>((t[0] * x + t[1] * y + t[2]) / den);
    *oy = static_cast<float>((t[3] * x + t[4] * y + t[5]) / den);
}
}  // namespace

void transformRectPerspectD(const double *t, float *x0, float *y0, float *x1, float *y1, float *x2, float *y2,
                            float *x3, float *y3, float left, float top, float right, float bottom) {
    applyPerspectD(t, left, top, x0, y0);
    applyPerspectD(t, right, top, x1, y1);
    applyPerspectD(t, left, bottom, x2, y2);
    applyPerspectD(t, right, bottom, x3, y3);
}

// A must not overlap M, whose entries are still read after A[0] is written. A singular M gives
// finite cofactors here, as nothing is divided.
void calcAdj(const double *M, double *A) {
    // A = transposed cofactor matrix, so that M A = det(M) I.
    A[0] = M[4] * M[8] - M[5] * M[7];
    A[1] = M[2] * M[7] - M[1] * M[8];
    A[2] = M[1] * M[5] - M[2] * M[4];
    A[3] = M[5] * M[6] - M[3] * M[8];
    A[4] = M[0] * M[8] - M[2] * M[6];
    A[5] = M[2] * M[3] - M[0] * M[5];
    A[6] = M[3] * M[7] - M[4] * M[6];
    A[7] = M[1] * M[6] - M[0] * M[7];
    A[8] = M[0] * M[4] - M[1] * M[3];
}

void MultMatrixVector(const double *M, const double *v, double *r) {
    for (int i = 0; i < 3; ++i) r[i] = M[3 * i] * v[0] + M[3 * i + 1] * v[1] + M[3 * i + 2] * v[2];
}

void MultMatrixMatrix(const double *A, const double *B, double *C) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) C[3 * i + j] = A[3 * i] * B[j] + A[3 * i + 1] * B[3 + j] + A[3 * i + 2] * B[6 + j];
}

namespace {
// The matrix that carries the projective basis (1,0,0), (0,1,0), (0,0,1),
// (1,1,1) onto the four points: their columns scaled so that the fourth is
// their sum.
void basisToPoints(const float *p1, const float *p2, const float *p3, const float *p4, double *out) {
    const double P[9] = {p1[0], p2[0], p3[0], p1[1], p2[1], p3[1], 1.0, 1.0, 1.0};
    double adj[9];
    calcAdj(P, adj);
    const double v[3] = {p4[0], p4[1], 1.0};
    double lambda[3];
    // These weights carry an extra factor det(P). For (0,0), (1,0), (0,1), (1,1) the determinant
    // is 1 and lambda is (-1, 1, 1).
    MultMatrixVector(adj, v, lambda);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[3 * r + c] = P[3 * r + c] * lambda[c];
}
}  // namespace

int calc_transform4(float *out, const float *p1, const float *q1, const float *p2, const float *q2, const float *p3,
                    const float *q3, const float *p4, const float *q4) {
    double Pp[9], Qp[9], adjP[9], C[9];
    basisToPoints(p1, p2, p3, p4, Pp);
    basisToPoints(q1, q2, q3, q4, Qp);
    calcAdj(Pp, adjP);
    // Read right to left: p points back to the basis, then basis to q points.
    MultMatrixMatrix(Qp, adjP, C);
    // Dividing by C[8] cancels the determinant factors and makes the denominator's constant term
    // 1.
    const double c22 = C[8];
    out[0] = static_cast<float>(C[0] / c22);
    out[1] = static_cast<float>(C[1] / c22);
    out[2] = static_cast<float>(C[2] / c22);
    out[3] = static_cast<float>(C[3] / c22);
    out[4] = static_cast<float>(C[4] / c22);
    out[5] = static_cast<float>(C[5] / c22);
    out[6] = static_cast<float>(100000.0 * C[6] / c22);
    out[7] = static_cast<float>(100000.0 * C[7] / c22);
    return 1;
}

void inverse_transform_perspect(const float *t, float *out) {
    float x[4], y[4];
    transformRectPerspectF(t, &x[0], &y[0], &x[1], &y[1], &x[2], &y[2], &x[3], &y[3], 0.0f, 0.0f, 1000.0f, 1000.0f);
    const float p1[2] = {x[0], y[0]}, p2[2] = {x[1], y[1]}, p3[2] = {x[2], y[2]}, p4[2] = {x[3], y[3]};
    const float q1[2] = {0.0f, 0.0f}, q2[2] = {1000.0f, 0.0f}, q3[2] = {0.0f, 1000.0f}, q4[2] = {1000.0f, 1000.0f};
    // Images go in as sources and square corners as targets, which reverses t. As t is read before
    // out is written, both may be the same array.
    calc_transform4(out, p1, q1, p2, q2, p3, q3, p4, q4);
}
