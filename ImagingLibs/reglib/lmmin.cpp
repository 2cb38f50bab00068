// lmmin: the least-squares entry of the fitters, a thin adapter over cminpack's lmdif (the
// MINPACK Levenberg-Marquardt method with a forward-difference Jacobian). It maps the control
// record onto lmdif's arguments, owns the work arrays of one call and forwards a stop request
// of the residual function. lmdif works on a copy of the parameters, so the caller's values
// change only when a run took place.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include <cminpack.h>

#include "ImagingLibs/reglib/reglib.h"

const lm_control_struct lm_control_double = {30.0 * DBL_EPSILON,
                                             30.0 * DBL_EPSILON,
                                             30.0 * DBL_EPSILON,
                                             30.0 * DBL_EPSILON,
                                             100.0,
                                             100,
                                             1,
                                             0};

void lm_printout_std(int n_par, const double* par, int m_dat, const void* /*data*/,
                     const double* fvec, int printflags, int iflag, int iter, int nfev) {
    if (printflags == 0 || !par || !fvec) return;
    double s = 0.0;
    for (int i = 0; i < m_dat; ++i)
        s += fvec[i] * fvec[i];
    std::printf("lmmin: iflag %d iter %d nfev %d par", iflag, iter, nfev);
    for (int i = 0; i < n_par; ++i)
        std::printf(" %.10g", par[i]);
    std::printf(" => norm %.10g\n", std::sqrt(s));
}

namespace {

struct Call {
    lm_evaluate_fn evaluate;
    const void* data;
    lm_printout_fn printout;
    int printflags;
    int nfev = 0;
    int iter = 0;
};

// lmdif's residual callback. iflag 1 is a residual evaluation, 2 a Jacobian column, 0 a
// print request (not asked for: nprint is 0).
int residual(void* p, int m, int n, const double* x, double* fvec, int iflag) {
    Call* call = static_cast<Call*>(p);
    int info = 0;
    call->evaluate(x, m, call->data, fvec, &info);
    ++call->nfev;
    if (iflag == 1) ++call->iter;
    if (call->printout && call->printflags != 0)
        call->printout(n, x, m, call->data, fvec, call->printflags, iflag, call->iter, call->nfev);
    return info < 0 ? info : 0;
}

}  // namespace

void lmmin(int n_par, double* par, int m_dat, const void* data, lm_evaluate_fn evaluate,
           const lm_control_struct* control, lm_status_struct* status, lm_printout_fn printout) {
    if (status) *status = lm_status_struct{0.0, 0, 0};
    if (n_par < 1 || m_dat < n_par || !par || !evaluate) return;
    const lm_control_struct& c = control ? *control : lm_control_double;
    try {
        const size_t n = static_cast<size_t>(n_par), m = static_cast<size_t>(m_dat);
        std::vector<double> x(par, par + n), fvec(m), diag(n, 1.0), fjac(m * n), qtf(n), wa1(n),
            wa2(n), wa3(n), wa4(m);
        std::vector<int> ipvt(n);
        Call call{evaluate, data, printout, c.printflags};
        // The call budget counts the Jacobian's n evaluations per step, as lmfit does.
        const long long budget = static_cast<long long>(c.maxcall) * (n_par + 1);
        const int maxfev = budget > 2147483647LL ? 2147483647 : (budget < 1 ? 1 : int(budget));
        int nfev = 0;
        const int info = lmdif(residual, &call, m_dat, n_par, x.data(), fvec.data(), c.ftol, c.xtol,
                               c.gtol, maxfev, c.epsilon, diag.data(), c.scale_diag ? 1 : 2,
                               c.stepbound, 0, &nfev, fjac.data(), m_dat, ipvt.data(), qtf.data(),
                               wa1.data(), wa2.data(), wa3.data(), wa4.data());
        for (size_t i = 0; i < n; ++i)
            par[i] = x[i];
        if (status) {
            double s = 0.0;
            for (double f : fvec)
                s += f * f;
            *status = lm_status_struct{std::sqrt(s), call.nfev, info};
        }
    } catch (const std::bad_alloc&) {
        // par untouched; status stays at info 0.
    }
}
