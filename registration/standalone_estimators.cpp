/*
 * Offers separate estimator helpers: a perspective fit scored by summed absolute error, a rotation
 * from two point pairs, affine residuals for lmmin, and printing. find_transform passes
 * calc_diff8trans to the simplex search as its cost; no state is kept between calls.
 */
#include "registration/registration_library.h"

#include <cmath>
#include <cstdio>

#include "registration/affine_model.h"

int calc_diff8trans(int count, const float *params, int offset, const int32_t *x1, const int32_t *y1, const int32_t *x2,
                    const int32_t *y2) {
    const float *t = params + offset;
    float sum = 0.0f;
    for (int i = 0; i < count; ++i) {
        const float fx = static_cast<float>(x1[i]), fy = static_cast<float>(y1[i]);
        // t[6] and t[7] are stored 100000 times too large for direct use: t[6] = 2 and t[7] = 0 at
        // x = 1000 give 2000 * 0.00001 + 1 = 1.02.
        const double den = (static_cast<double>(t[6]) * fx + static_cast<double>(t[7]) * fy) * 0.00001 + 1.0;
        const float qx = static_cast<float>((t[0] * fx + t[1] * fy + t[2]) / den);
        const float qy = static_cast<float>((t[3] * fx + t[4] * fy + t[5]) / den);
        sum += std::fabs(static_cast<float>(x2[i]) - qx) + std::fabs(static_cast<float>(y2[i]) - qy);
    }
    // Truncation turns the cost into steps: sums of 12.1 and 12.9 both count as 12.
    return static_cast<int>(sum);
}

int find_transform(int n, int count, const int32_t *x1, const int32_t *y1, const int32_t *x2, const int32_t *y2,
                   const float *simplex, float *out) {
    return affine_detail::simplexSearch(n, count, x1, y1, x2, y2, simplex, out, calc_diff8trans, 150000);
}

int trRot(float *out, const float *p1, const float *p2, const float *q1, const float *q2) {
    if (p1[0] == p2[0] || p1[1] == p2[1]) return -1;
    const float dx = p1[0] - p2[0], dy = p1[1] - p2[1];
    const float dxp = q1[0] - q2[0], dyp = q1[1] - q2[1];
    const float L = dx * dx + dy * dy;
    // Dividing by the squared length of p1-p2 leaves the length ratio in s and c. With ratio 1.1
    // and a 10 degree turn, s is 0.191 and c is 1.083, so the cosine is passed over.
    const float s = (dx * dyp - dy * dxp) / L;
    // The negated form also refuses a NaN.
    if (!(s >= -1.0f && s <= 1.0f)) return -1;
    float angle = std::asin(s);
    const float c = (dx * dxp + dy * dyp) / L;
    if (c >= -1.0f && c <= 1.0f) {
        // The cosine gives the magnitude only: the turn keeps the sign the
        // sine gave it, or a clockwise turn would come out anticlockwise.
        const float ac = std::acos(c);
        if (!(ac > std::fabs(angle))) angle = std::copysign(ac, angle);
    }
    const float sinA = std::sin(angle), cosA = std::cos(angle);
    out[0] = cosA;
    out[1] = -sinA;
    // The shift is solved from p1, which therefore lands on q1 up to rounding; p2 and q2 affect
    // the angle only.
    out[2] = q1[0] - cosA * p1[0] + sinA * p1[1];
    out[3] = sinA;
    out[4] = cosA;
    out[5] = q1[1] - sinA * p1[0] - cosA * p1[1];
    return 1;
}

void evaluate_transform6(const double *par, int m, const void *data, double *fvec, int * /*userbreak*/) {
    const pointRecord *pr = static_cast<const pointRecord *>(data);
    for (int i = 0; i < m; ++i) {
        const double x = pr->x1[i], y = pr->y1[i];
        // One residual per pair, so m is the pair count: misses of 3 and 4 give 0.007.
        fvec[i] = (std::fabs(pr->x2[i] - par[2] - (par[0] * x + par[1] * y)) +
                   std::fabs(pr->y2[i] - par[5] - (par[3] * x + par[4] * y))) *
                  0.001;
    }
}

int print_transform(const float *t, int n) {
    if (n == 8)
        return std::fprintf(stderr,
                            "x'=(%1.6fx + %1.6fy + %1.2f) / (%1.6fx + %1.6fy + 1)\n"
                            "y'=(%1.6fx + %1.6fy + %1.2f) / (%1.6fx + %1.6fy + 1)\n",
                            t[0], t[1], t[2], t[6], t[7], t[3], t[4], t[5], t[6], t[7]);
    return std::fprintf(stderr, "x'=%1.6fx + %1.6fy + %1.2f\ny'=%1.6fx + %1.6fy + %1.2f\n", t[0], t[1], t[2], t[3],
                        t[4], t[5]);
}

int print_transform_dbl(const double *t, int n) {
    float f[8] = {0};
    // Values past n stay 0.
    for (int i = 0; i < n && i < 8; ++i) f[i] = static_cast<float>(t[i]);
    return print_transform(f, n);
}
