/*
 * Fits a perspective transform to four point pairs: the affine transform through the first three
 * gives the start, and lmmin then refines all eight parameters over all four. The residual
 * callback reads the pairs from a pointRecord of whole-pixel arrays. The integer comparator takes
 * no part in the fit.
 */
#include "registration/registration_library.h"

#include "registration/affine_model.h"
#include "registration/lmmin.h"

void evaluate_single_transform8(const double *par, int m, const void *data, double *fvec, int * /*userbreak*/) {
    const pointRecord *pr = static_cast<const pointRecord *>(data);
    for (int i = 0; i < m / 2; ++i) {
        const double x = pr->x1[i], y = pr->y1[i];
        // Parameters 6 and 7 are held 100000 times enlarged: par[6] = 2 at x = 1000, y = 0 gives
        // den = 1.02.
        const double den = (par[6] * x + par[7] * y) * 0.00001 + 1.0;
        fvec[2 * i] = pr->x2[i] - (par[0] * x + par[1] * y + par[2]) / den;
        fvec[2 * i + 1] = pr->y2[i] - (par[3] * x + par[4] * y + par[5]) / den;
    }
}

void convert_trans_6to8(const float *src, float *dst) {
    for (int i = 0; i < 6; ++i) dst[i] = src[i];
    dst[6] = 0.0f;
    dst[7] = 0.0f;
}

int compareIntRev(const void *left, const void *right) {
    const int32_t l = *static_cast<const int32_t *>(left);
    const int32_t r = *static_cast<const int32_t *>(right);
    // Comparing instead of subtracting keeps the order right where the difference would overflow
    // int32.
    if (l > r) return -1;
    if (l < r) return 1;
    return 0;
}

int calc_transform4_old(float *out, const float *p1, const float *q1, const float *p2, const float *q2, const float *p3,
                        const float *q3, const float *p4, const float *q4) {
    float affine[6];
    const int r = calc_transform3(affine, p1, q1, p2, q2, p3, q3);
    if (r < 0) return r;
    float t8[8];
    convert_trans_6to8(affine, t8);
    double par[8];
    for (int i = 0; i < 8; ++i) par[i] = t8[i];
    const float *ps[4] = {p1, p2, p3, p4};
    const float *qs[4] = {q1, q2, q3, q4};
    int32_t x1[4], y1[4], x2[4], y2[4];
    for (int i = 0; i < 4; ++i) {
        // The casts drop fractions, 12.9 becoming 12, so the refinement fits whole pixels although
        // the affine start used the full values.
        x1[i] = static_cast<int32_t>(ps[i][0]);
        y1[i] = static_cast<int32_t>(ps[i][1]);
        x2[i] = static_cast<int32_t>(qs[i][0]);
        y2[i] = static_cast<int32_t>(qs[i][1]);
    }
    const pointRecord data{x1, y1, x2, y2};
    lm_control_struct control = lm_control_double;
    control.ftol = control.xtol = control.gtol = control.epsilon = 6.661338147750939e-15;
    control.stepbound = 100.0;
    control.patience = 150;
    control.scale_diag = 1;
    control.printflags = 0;
    lm_status_struct status{};
    lmmin(8, par, 8, &data, evaluate_single_transform8, &control, &status, lm_printout_std);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<float>(par[i]);
    // out is already filled when the fit is refused. Eight residuals of 3.5 have norm 9.9 and
    // pass.
    return status.fnorm <= 10.0 ? 1 : -1;
}
