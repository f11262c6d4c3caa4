/*
 * Provides products, inverses and simple constructors for 3x3 matrices in single and double
 * precision. Two templates hold the shared arithmetic, and the members of both structs forward to
 * them, so a change there affects both precisions. Results are built in a fresh matrix, whose
 * elements start at zero.
 */
#include "zoredevi/cMatrix.h"

#include <cmath>

namespace ZoRedevi {

namespace {

// Inverse by the adjugate: the cofactors of the first row give the
// determinant, which must be a non-zero number.
template <class M, class T>
bool InvertInto(const M &a, M &out) {
    // For a diagonal of 2, 4 and 5, c00 is 20, d is 40 and k is 0.025, so r.m[0][0] becomes 0.5.
    // Only an exact zero or NaN is refused; a tiny determinant still passes.
    const T c00 = a.m[1][1] * a.m[2][2] - a.m[1][2] * a.m[2][1];
    const T c01 = a.m[1][2] * a.m[2][0] - a.m[1][0] * a.m[2][2];
    const T c02 = a.m[1][0] * a.m[2][1] - a.m[1][1] * a.m[2][0];
    const T d = c00 * a.m[0][0] + c01 * a.m[0][1] + c02 * a.m[0][2];
    if (d == 0 || std::isnan(d)) return false;
    const T k = T(1) / d;
    // Collecting the result in r lets out be the same matrix as a, whose elements are read until
    // the last line.
    M r;
    r.m[0][0] = c00 * k;
    r.m[0][1] = (a.m[0][2] * a.m[2][1] - a.m[0][1] * a.m[2][2]) * k;
    r.m[0][2] = (a.m[0][1] * a.m[1][2] - a.m[0][2] * a.m[1][1]) * k;
    r.m[1][0] = c01 * k;
    r.m[1][1] = (a.m[0][0] * a.m[2][2] - a.m[0][2] * a.m[2][0]) * k;
    r.m[1][2] = (a.m[0][2] * a.m[1][0] - a.m[0][0] * a.m[1][2]) * k;
    r.m[2][0] = c02 * k;
    r.m[2][1] = (a.m[0][1] * a.m[2][0] - a.m[0][0] * a.m[2][1]) * k;
    r.m[2][2] = (a.m[0][0] * a.m[1][1] - a.m[0][1] * a.m[1][0]) * k;
    out = r;
    return true;
}

// With column vectors, the product a * b applies b first and then a.
template <class M>
M Multiply(const M &a, const M &b) {
    M r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
    return r;
}

}  // namespace

cMatrix33 cMatrix33::Identity() {
    cMatrix33 r;
    r.m[0][0] = r.m[1][1] = r.m[2][2] = 1.0f;
    return r;
}

cMatrix33 cMatrix33::FromDouble(const cMatrixD33 &pD) {
    cMatrix33 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = static_cast<float>(pD.m[i][j]);
    return r;
}

cMatrix33 cMatrix33::operator*(const cMatrix33 &pOther) const { return Multiply(*this, pOther); }

bool cMatrix33::GetInverse(cMatrix33 &pInverse) const { return InvertInto<cMatrix33, float>(*this, pInverse); }

cMatrixD33 cMatrixD33::Identity() { return Diagonal(1, 1, 1); }

cMatrixD33 cMatrixD33::Diagonal(double pA, double pB, double pC) {
    cMatrixD33 r;
    r.m[0][0] = pA;
    r.m[1][1] = pB;
    r.m[2][2] = pC;
    return r;
}

cMatrixD33 cMatrixD33::operator*(const cMatrixD33 &pOther) const { return Multiply(*this, pOther); }

void cMatrixD33::Apply(const double pIn[3], double pOut[3]) const {
    // pIn and pOut must be different arrays: pOut[0] is written before the later rows read pIn[0].
    for (int i = 0; i < 3; ++i) pOut[i] = m[i][0] * pIn[0] + m[i][1] * pIn[1] + m[i][2] * pIn[2];
}

bool cMatrixD33::GetInverse(cMatrixD33 &pInverse) const { return InvertInto<cMatrixD33, double>(*this, pInverse); }

}  // namespace ZoRedevi
