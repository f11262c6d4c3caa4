// The least-squares adapter on problems whose minima are known.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "registration/lmmin.h"

namespace {

// Rosenbrock's valley as two residuals: minimum 0 at (1, 1).
void rosenbrock(const double *p, int, const void *, double *f, int *) {
    // From the start used below, (-1.2, 1), the residuals are 10 * (1 - 1.44) = -4.4 and 2.2.
    f[0] = 10.0 * (p[1] - p[0] * p[0]);
    f[1] = 1.0 - p[0];
}

// The solver hands this to the models as an untyped const pointer. Both vectors need at least m
// entries, since the models index them without a check.
struct Samples {
    std::vector<double> t, y;
};

// y = a exp(-b t) + c, sampled without noise.
void expModel(const double *p, int m, const void *data, double *f, int *) {
    const Samples *s = static_cast<const Samples *>(data);
    for (int i = 0; i < m; ++i) f[i] = s->y[i] - (p[0] * std::exp(-p[1] * s->t[i]) + p[2]);
}

// An over-determined line fit with noise: the least-squares line is known
// in closed form.
void lineModel(const double *p, int m, const void *data, double *f, int *) {
    const Samples *s = static_cast<const Samples *>(data);
    for (int i = 0; i < m; ++i) f[i] = s->y[i] - (p[0] + p[1] * s->t[i]);
}

// The data pointer of a residual function is const, so the call count lives in a global. A test
// has to set it to 0 before it starts the solver.
int gCalls = 0;
// The residuals are filled in on the breaking call as well. Without the break the minimum would be
// 0 at (3, -2).
void breaksOnThird(const double *p, int, const void *, double *f, int *userbreak) {
    f[0] = p[0] - 3.0;
    f[1] = p[1] + 2.0;
    if (++gCalls == 3) *userbreak = 1;
}

// The minimum is 0 at (1, 1, 5). The cubic valley makes progress slow, and the factor 0.01 makes
// the third parameter weigh little, which is why its tolerance below is looser.
void slowValley(const double *p, int, const void *, double *f, int *) {
    f[0] = 100.0 * (p[1] - p[0] * p[0] * p[0]);
    f[1] = 1.0 - p[0];
    f[2] = 0.01 * (p[2] - 5.0);
}

}  // namespace

TEST(LmminTest, DefaultsAreTheDoublePrecisionOnes) {
    // 2.22e-16 is the machine epsilon of double, so the four tolerances are about 6.7e-15. The
    // tests below count on such tight limits when they ask for 1e-8 or 1e-9.
    EXPECT_DOUBLE_EQ(lm_control_double.ftol, 30 * 2.220446049250313e-16);
    EXPECT_DOUBLE_EQ(lm_control_double.xtol, lm_control_double.ftol);
    EXPECT_DOUBLE_EQ(lm_control_double.gtol, lm_control_double.ftol);
    EXPECT_DOUBLE_EQ(lm_control_double.epsilon, lm_control_double.ftol);
    EXPECT_DOUBLE_EQ(lm_control_double.stepbound, 100.0);
    EXPECT_EQ(lm_control_double.patience, 100);
    EXPECT_EQ(lm_control_double.scale_diag, 1);
    EXPECT_EQ(lm_control_double.printflags, 0);
}

TEST(LmminTest, FindsKnownMinima) {
    // Rosenbrock from the classic start, with and without scaling.
    for (int scale : {1, 0}) {
        double p[2] = {-1.2, 1.0};
        // A copy is changed, because lm_control_double is the shared default that the other tests
        // pass on directly.
        lm_control_struct c = lm_control_double;
        c.scale_diag = scale;
        lm_status_struct s{};
        lmmin(2, p, 2, nullptr, rosenbrock, &c, &s, nullptr);
        EXPECT_NEAR(p[0], 1.0, 1e-9) << "scale " << scale;
        EXPECT_NEAR(p[1], 1.0, 1e-9);
        EXPECT_LT(s.fnorm, 1e-9);
        // Outcomes up to 4 count as converged here; the later tests meet 5 for exhausted patience,
        // 10 for bad input and 11 for a user break. The outcome also serves as the index into the
        // message table.
        EXPECT_LE(s.outcome, 4) << lm_infmsg[s.outcome];
        EXPECT_GT(s.nfev, 0);
    }
    // Exponential decay, exact data.
    Samples e;
    for (int i = 0; i < 40; ++i) {
        e.t.push_back(0.1 * i);
        e.y.push_back(3.0 * std::exp(-1.5 * 0.1 * i) + 0.5);
    }
    double q[3] = {1.0, 0.5, 0.0};
    lm_status_struct s{};
    // A print function is passed, but the default printflags are 0. The start (1, 0.5, 0) is well
    // away from the true (3, 1.5, 0.5).
    lmmin(3, q, 40, &e, expModel, &lm_control_double, &s, lm_printout_std);
    EXPECT_NEAR(q[0], 3.0, 1e-8);
    EXPECT_NEAR(q[1], 1.5, 1e-8);
    EXPECT_NEAR(q[2], 0.5, 1e-8);
    EXPECT_LT(s.fnorm, 1e-8);
}

TEST(LmminTest, LineFitReachesTheClosedFormSolution) {
    Samples l;
    // The noise keeps the residuals from vanishing, so the solver has to stop at a minimum whose
    // norm is not 0.
    const double noise[8] = {0.3, -0.2, 0.1, -0.4, 0.25, 0.0, -0.15, 0.2};
    for (int i = 0; i < 8; ++i) {
        l.t.push_back(i);
        l.y.push_back(2.0 + 0.7 * i + noise[i]);
    }
    double st = 0, sy = 0, stt = 0, sty = 0;
    for (int i = 0; i < 8; ++i) {
        st += l.t[i];
        sy += l.y[i];
        stt += l.t[i] * l.t[i];
        sty += l.t[i] * l.y[i];
    }
    // These are the normal equations of a straight line. For t = 0 to 7 the denominator is 8 * 140
    // - 28 * 28 = 336, so the division is well defined.
    const double slope = (8 * sty - st * sy) / (8 * stt - st * st);
    const double icpt = (sy - slope * st) / 8;
    double p[2] = {0.0, 0.0};
    lm_status_struct s{};
    lmmin(2, p, 8, &l, lineModel, &lm_control_double, &s, nullptr);
    EXPECT_NEAR(p[0], icpt, 1e-8);
    EXPECT_NEAR(p[1], slope, 1e-8);
    double expected = 0;
    for (int i = 0; i < 8; ++i) expected += std::pow(l.y[i] - icpt - slope * l.t[i], 2);
    // fnorm is the square root of the sum of squares, not the sum itself, hence the sqrt on the
    // expected value.
    EXPECT_NEAR(s.fnorm, std::sqrt(expected), 1e-8);
}

TEST(LmminTest, FewerResidualsThanParametersLeaveTheParameters) {
    double p[3] = {4.0, 5.0, 6.0};
    lm_status_struct s{};
    // Three parameters with two residuals are refused before the first evaluation, so nfev stays 0
    // and the start values come back exactly.
    lmmin(3, p, 2, nullptr, rosenbrock, &lm_control_double, &s, nullptr);
    EXPECT_EQ(p[0], 4.0);
    EXPECT_EQ(p[1], 5.0);
    EXPECT_EQ(p[2], 6.0);
    EXPECT_EQ(s.outcome, 10);
    EXPECT_EQ(s.nfev, 0);
}

TEST(LmminTest, UserBreakStopsTheSearch) {
    // The counter must start at 0, otherwise the break would come on a different call or not at
    // all.
    gCalls = 0;
    double p[2] = {0.0, 0.0};
    lm_status_struct s{};
    lmmin(2, p, 2, nullptr, breaksOnThird, &lm_control_double, &s, nullptr);
    EXPECT_EQ(s.outcome, 11);
    EXPECT_EQ(s.userbreak, 1);
    // The count stays at 3, so the residual function is not called again once it has raised the
    // flag.
    EXPECT_EQ(gCalls, 3);
}

TEST(LmminTest, PatienceBoundsTheEvaluations) {
    double p[3] = {-2.0, 3.0, 0.0};
    lm_control_struct c = lm_control_double;
    c.patience = 2;
    lm_status_struct s{};
    lmmin(3, p, 3, nullptr, slowValley, &c, &s, nullptr);
    EXPECT_EQ(s.outcome, 5) << lm_infmsg[s.outcome];
    // The patience is multiplied by the number of parameters plus one: 2 * (3 + 1) = 8, and with
    // the margin of 3 at most 11 evaluations are accepted.
    EXPECT_LE(s.nfev, 2 * (3 + 1) + 3);
    // Given room, the same problem converges.
    double q[3] = {-2.0, 3.0, 0.0};
    lmmin(3, q, 3, nullptr, slowValley, &lm_control_double, &s, nullptr);
    EXPECT_NEAR(q[0], 1.0, 1e-7);
    EXPECT_NEAR(q[2], 5.0, 1e-6);
}
