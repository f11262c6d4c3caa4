/*
 * Runs a least-squares fit through cminpack's lmdif while giving callers a control record, a
 * status record and their own callback types. lmmin checks the settings, allocates the work arrays
 * and hands lmdif a Bridge as its opaque pointer. bridgeEvaluate then turns lmdif's requests into
 * calls of the caller's evaluation or print routine and counts them. A negative return from it
 * ends lmdif early and comes back as a negative info, which lmmin turns into an outcome with the
 * bridge's flag. Default settings, outcome texts and a print routine complete the interface.
 */
#include "registration/lmmin.h"

#include <cminpack.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

namespace {

// About 6.7e-15. As the epsilon setting it reaches lmdif squared, so to speak: lmdif takes the
// square root, giving a relative difference step of about 8.2e-8 of a parameter.
constexpr double kUserTol = 30 * DBL_EPSILON;

// What lmdif's callback needs to reach the caller's evaluation.
struct Bridge {
    lm_evaluate_fn evaluate;
    lm_printout_fn printout;
    const void *data;
    int printflags;
    int userbreak;
    int nonFinite;
    // Counts print requests, so it stays 0 when printflags is 0, because lmdif is then told not to
    // ask.
    int iter;
    int nfev;
};

int bridgeEvaluate(void *p, int m, int n, const double *x, double *fvec, int iflag) {
    Bridge *b = static_cast<Bridge *>(p);
    if (iflag == 0) {
        // lmdif asks for a print at the start of an iteration.
        ++b->iter;
        if (b->printout != nullptr && b->printflags != 0)
            b->printout(n, x, m, b->data, fvec, b->printflags, 0, b->iter, b->nfev);
        // A print request is not an evaluation: fvec already holds the residuals of x and nfev
        // must not move.
        return 0;
    }
    int brk = 0;
    b->evaluate(x, m, b->data, fvec, &brk);
    ++b->nfev;
    if (b->printout != nullptr && b->printflags != 0)
        b->printout(n, x, m, b->data, fvec, b->printflags, iflag, b->iter, b->nfev);
    // Tested before the scan below, so a requested break is reported as outcome 11 even if the
    // callback left fvec half written or not finite.
    if (brk != 0) {
        b->userbreak = 1;
        return -1;
    }
    // A residual that is not finite would make every later step meaningless.
    for (int i = 0; i < m; ++i) {
        if (!std::isfinite(fvec[i])) {
            b->nonFinite = 1;
            return -2;
        }
    }
    return 0;
}

double euclidNorm(int m, const double *v) {
    double s = 0.0;
    for (int i = 0; i < m; ++i) s += v[i] * v[i];
    return std::sqrt(s);
}

}  // namespace

const lm_control_struct lm_control_double = {kUserTol, kUserTol, kUserTol, kUserTol, 100.0, 100, 1, 0};

// The position of a text is its outcome number, so entries must not be reordered without changing
// lmmin.
const char *lm_infmsg[] = {
        "found zero (sum of squares below underflow limit)",
        "converged  (the relative error in the sum of squares is at most tol)",
        "converged  (the relative error of the parameter vector is at most tol)",
        "converged  (both errors are at most tol)",
        "trapped    (by degeneracy; increasing epsilon might help)",
        "exhausted  (number of function calls exceeding preset patience)",
        "failed     (ftol<tol: cannot reduce sum of squares any further)",
        "failed     (xtol<tol: cannot improve approximate solution any further)",
        "failed     (gtol<tol: cannot improve approximate solution any further)",
        "crashed    (not enough memory)",
        "exploded   (improper input parameters)",
        "stopped    (break requested within function evaluation)",
        "found nan or inf",
};

void lmmin(int n_par, double *par, int m_dat, const void *data, lm_evaluate_fn evaluate,
           const lm_control_struct *control, lm_status_struct *status, lm_printout_fn printout) {
    // Stands in for a null status, so the rest of the function can write results without testing
    // for null.
    lm_status_struct local{};
    lm_status_struct *S = status != nullptr ? status : &local;
    S->fnorm = 0.0;
    S->nfev = 0;
    S->outcome = 0;
    S->userbreak = 0;
    const lm_control_struct *C = control != nullptr ? control : &lm_control_double;
    // Must come before lmdif runs, since this exit promises that par is untouched.
    if (n_par < 1 || m_dat < n_par || C->ftol < 0 || C->xtol < 0 || C->gtol < 0 || C->stepbound <= 0 ||
        C->patience < 1) {
        S->outcome = 10;
        return;
    }
    // lmdif's work arrays: fvec and wa4 of m, fjac of m x n, diag, qtf, wa1..3
    // of n, ipvt of n ints. Counts stay well inside size_t for int sizes.
    const size_t m = static_cast<size_t>(m_dat), n = static_cast<size_t>(n_par);
    std::vector<double> fvec, fjac, work;
    std::vector<int> ipvt;
    std::vector<double> start;
    try {
        fvec.assign(m, 0.0);
        fjac.assign(m * n, 0.0);
        // Five blocks of n followed by one of m. With n = 8 and m = 20 that is 60 doubles, and wa4
        // starts at 40.
        work.assign(5 * n + m, 0.0);
        ipvt.assign(n, 0);
        start.assign(par, par + n);
    } catch (const std::bad_alloc &) {
        S->outcome = 9;
        return;
    }
    double *diag = work.data();
    double *qtf = diag + n;
    double *wa1 = qtf + n;
    double *wa2 = wa1 + n;
    double *wa3 = wa2 + n;
    double *wa4 = wa3 + n;
    // Unscaled runs use lmdif's mode 2, which reads diag and requires positive entries. In mode 1
    // lmdif fills diag itself.
    if (C->scale_diag == 0)
        for (size_t j = 0; j < n; ++j) diag[j] = 1.0;

    Bridge bridge{evaluate, printout, data, C->printflags, 0, 0, 0, 0};
    // patience * (n + 1) evaluations at most, kept inside the int range.
    const long long maxfevL = static_cast<long long>(C->patience) * (n_par + 1);
    // The product is formed in 64 bits: patience 2000000000 with n_par 8 gives 18000000000, which
    // is passed on as 2000000000.
    const int maxfev = maxfevL > 2000000000LL ? 2000000000 : static_cast<int>(maxfevL);
    int nfev = 0;
    const int info = lmdif(bridgeEvaluate, &bridge, m_dat, n_par, par, fvec.data(), C->ftol, C->xtol, C->gtol, maxfev,
                           C->epsilon, diag, C->scale_diag != 0 ? 1 : 2, C->stepbound, C->printflags != 0 ? 1 : 0,
                           &nfev, fjac.data(), m_dat, ipvt.data(), qtf, wa1, wa2, wa3, wa4);
    // The bridge's own count includes the evaluation that stopped the run.
    S->nfev = bridge.nfev;
    if (info < 0) {
        // Stopped from inside an evaluation; the parameters are those of the
        // last evaluation lmdif asked for, fvec possibly incomplete.
        S->userbreak = bridge.userbreak;
        S->outcome = bridge.userbreak ? 11 : 12;
        S->fnorm = euclidNorm(m_dat, fvec.data());
        return;
    }
    // Values 1 to 8 keep their number. lmdif's 0 means improper input and has to move to 10,
    // because text 0 announces a zero residual.
    switch (info) {
        case 0:
            S->outcome = 10;
            break;
        case 1:
            S->outcome = 1;
            break;
        case 2:
            S->outcome = 2;
            break;
        case 3:
            S->outcome = 3;
            break;
        case 4:
            S->outcome = 4;
            break;
        case 5:
            S->outcome = 5;
            break;
        case 6:
            S->outcome = 6;
            break;
        case 7:
            S->outcome = 7;
            break;
        case 8:
            S->outcome = 8;
            break;
        default:
            S->outcome = 10;
            break;
    }
    S->fnorm = euclidNorm(m_dat, fvec.data());
    // Only a run that converged by ftol can be promoted to "found zero"; other outcomes keep their
    // number however small the norm is.
    if (S->outcome == 1 && S->fnorm <= DBL_MIN) S->outcome = 0;
}

void lm_printout_std(int n_par, const double *par, int m_dat, const void * /*data*/, const double *fvec, int printflags,
                     int iflag, int iter, int nfev) {
    if (printflags == 0) return;
    if (iflag == 2)
        std::printf("trying step in gradient direction  ");
    else if (iflag == 1)
        std::printf("determining gradient (iteration %2d)", iter);
    else if (iflag == 0)
        std::printf("starting minimisation              ");
    else if (iflag == -1)
        std::printf("terminated after %3d evaluations   ", nfev);
    // The bits are independent: printflags 2 alone prints the phase text on this line without
    // parameters or norm.
    if (printflags & 1) {
        std::printf("  par: ");
        for (int i = 0; i < n_par; ++i) std::printf(" %18.11g", par[i]);
        std::printf(" => norm: %18.11g", euclidNorm(m_dat, fvec));
    }
    std::printf("\n");
    if ((printflags & 2) && iflag == -1) {
        std::printf("  residuals:\n");
        for (int i = 0; i < m_dat; ++i) std::printf("    fvec[%2d]=%12g\n", i, fvec[i]);
    }
}
