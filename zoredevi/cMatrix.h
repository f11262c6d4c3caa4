// 3x3 matrices, row-major, applied to column vectors: (M v)[i] =
// M[i][0] v[0] + M[i][1] v[1] + M[i][2] v[2]. cMatrixD33 is the double
// form used while building colour-space matrices.
#pragma once

namespace ZoRedevi {

struct cMatrixD33;

struct cMatrix33 {
    float m[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};

    static cMatrix33 Identity();
    static cMatrix33 FromDouble(const cMatrixD33 &pD);

    float *operator[](int pRow) { return m[pRow]; }
    const float *operator[](int pRow) const { return m[pRow]; }

    // Product in single precision.
    cMatrix33 operator*(const cMatrix33 &pOther) const;
    // Applies the matrix to (a, b, c), writing the three results.
    void Apply(float pA, float pB, float pC, float &pR0, float &pR1, float &pR2) const {
        pR0 = m[0][0] * pA + m[0][1] * pB + m[0][2] * pC;
        pR1 = m[1][0] * pA + m[1][1] * pB + m[1][2] * pC;
        pR2 = m[2][0] * pA + m[2][1] * pB + m[2][2] * pC;
    }
    // Inverse into pInverse; false (pInverse untouched) when the
    // determinant is zero or not a number.
    bool GetInverse(cMatrix33 &pInverse) const;
};

struct cMatrixD33 {
    double m[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};

    static cMatrixD33 Identity();
    static cMatrixD33 Diagonal(double pA, double pB, double pC);

    double *operator[](int pRow) { return m[pRow]; }
    const double *operator[](int pRow) const { return m[pRow]; }

    cMatrixD33 operator*(const cMatrixD33 &pOther) const;
    void Apply(const double pIn[3], double pOut[3]) const;
    bool GetInverse(cMatrixD33 &pInverse) const;
};

}  // namespace ZoRedevi
