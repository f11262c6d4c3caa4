// Levenberg-Marquardt least-squares minimisation with the lmmin interface:
// a control record, a status record and an evaluation callback, carried out
// by cminpack's lmdif (forward-difference Jacobian).
#pragma once

// Settings of one minimisation.
struct lm_control_struct {
    double ftol;       // relative error desired in the sum of squares
    double xtol;       // relative error between the last two approximations
    double gtol;       // orthogonality desired between fvec and the Jacobian's columns
    double epsilon;    // step used for the forward-difference Jacobian
    double stepbound;  // initial bound on the steps of the outer loop
    int patience;      // at most patience * (n_par + 1) evaluations
    int scale_diag;    // 1: variables scaled by the Jacobian's column norms, 0: unscaled
    int printflags;    // 0: the print routine is never called
};

// Result of one minimisation.
struct lm_status_struct {
    double fnorm;   // Euclidean norm of the residual vector at the returned parameters
    int nfev;       // number of evaluations of the residual function
    int outcome;    // index into lm_infmsg (below)
    int userbreak;  // 1 when the evaluation callback asked to stop
};

// Defaults for double precision: every tolerance and the step at 30 times
// the machine epsilon, stepbound 100, patience 100, scaling on, no printing.
extern const lm_control_struct lm_control_double;

// Texts of the outcomes 0 .. 12:
//  0 sum of squares below the underflow limit, 1 converged by ftol,
//  2 converged by xtol, 3 converged by both, 4 trapped (gtol), 5 patience
//  exhausted, 6..8 ftol, xtol or gtol too small for any further progress,
//  9 out of memory, 10 improper input (fewer residuals than parameters or a
//  non-positive setting), 11 stopped by the callback, 12 a residual that is
//  not finite.
extern const char *lm_infmsg[];

typedef void (*lm_evaluate_fn)(const double *par, int m_dat, const void *data, double *fvec, int *userbreak);
typedef void (*lm_printout_fn)(int n_par, const double *par, int m_dat, const void *data, const double *fvec,
                               int printflags, int iflag, int iter, int nfev);

// Minimises the sum of the squares of the m_dat residuals that evaluate
// writes for the n_par parameters in par, starting from par and leaving the
// best parameters found there. With m_dat < n_par, or n_par < 1, par is left
// unchanged (outcome 10). printout is called when control->printflags is
// non-zero (it may be null).
void lmmin(int n_par, double *par, int m_dat, const void *data, lm_evaluate_fn evaluate,
           const lm_control_struct *control, lm_status_struct *status, lm_printout_fn printout);

// Prints the parameters (printflags bit 0) and the residuals (bit 1) of an
// evaluation on standard output.
void lm_printout_std(int n_par, const double *par, int m_dat, const void *data, const double *fvec, int printflags,
                     int iflag, int iter, int nfev);
