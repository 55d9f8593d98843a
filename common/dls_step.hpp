// The damped least-squares step dq = J^T (J J^T + lambda^2 I)^-1 e and the cap on its norm, for
// the six rows of one chain and for the 6K stacked rows of several.
#pragma once

#include <Eigen/Cholesky>
#include <Eigen/Core>

#include <cstddef>

#include "thresholds.hpp"
#include "vector_norm.hpp"

namespace kin {

using Jacobian6 = Eigen::Matrix<double, 6, Eigen::Dynamic>;  // column-major: (r, k) at r + 6k
using Matrix6 = Eigen::Matrix<double, 6, 6>;
using Vector6 = Eigen::Matrix<double, 6, 1>;

// The products J J^T and J^T y are summed in two orders, each one the order its solver's results
// are defined by: the six-row sums start from their first product, the stacked sums from +0.0.
// They differ only where every product is a zero: a start at +0.0 turns a sum of -0.0 into +0.0.

// A = J * J^T, each entry summed over the columns from left to right. The products commute
// exactly, so the upper triangle is a copy of the lower one.
inline Matrix6 gram6(const Jacobian6& J) {
    Matrix6 A;
    const Eigen::Index n = J.cols();
    for (int r = 0; r < 6; ++r) {
        for (int s = 0; s <= r; ++s) {
            double acc = 0.0;
            if (n > 0) {
                acc = J(r, 0) * J(s, 0);
                for (Eigen::Index k = 1; k < n; ++k) acc = acc + J(r, k) * J(s, k);
            }
            A(r, s) = acc;
            A(s, r) = acc;
        }
    }
    return A;
}

// A = J J^T for m stacked rows, each entry summed left to right over the columns from +0.0, so A
// is exactly symmetric. Four entries of a column are summed side by side: independent sums held in
// registers instead of one long dependent chain per entry. A must be m x m.
inline void stacked_gram(const Eigen::MatrixXd& J, Eigen::MatrixXd& A) {
    const std::ptrdiff_t m = J.rows(), nq = J.cols();
    for (std::ptrdiff_t r = 0; r < m; ++r) {
        std::ptrdiff_t s = r;
        for (; s + 4 <= m; s += 4) {
            double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
            for (std::ptrdiff_t c = 0; c < nq; ++c) {
                const double jr = J(r, c);
                const double* js = &J(s, c);
                a0 = a0 + jr * js[0];
                a1 = a1 + jr * js[1];
                a2 = a2 + jr * js[2];
                a3 = a3 + jr * js[3];
            }
            A(s, r) = A(r, s) = a0;
            A(s + 1, r) = A(r, s + 1) = a1;
            A(s + 2, r) = A(r, s + 2) = a2;
            A(s + 3, r) = A(r, s + 3) = a3;
        }
        for (; s < m; ++s) {
            double a = 0.0;
            for (std::ptrdiff_t c = 0; c < nq; ++c) a = a + J(r, c) * J(s, c);
            A(s, r) = A(r, s) = a;
        }
    }
}

// y = (A + lambda^2 I)^-1 e, A being overwritten by the damped matrix. The factorisation zeroes
// components whose pivot is not above the smallest normal double, so a singular system still
// gives a finite y.
template <class Matrix, class Vector>
void damped_solve(Matrix& A, double lambda, const Vector& e, Eigen::LDLT<Matrix>& ldlt, Vector& y) {
    const double l2 = lambda * lambda;
    for (Eigen::Index k = 0; k < A.rows(); ++k) A(k, k) = A(k, k) + l2;
    ldlt.compute(A);
    y = ldlt.solve(e);
}

// The six-row step; A = J J^T, dq must hold J.cols() entries.
inline void dls_step(const Jacobian6& J, Matrix6 A, const Vector6& e, double lambda, double* dq) {
    Eigen::LDLT<Matrix6> ldlt;
    Vector6 y;
    damped_solve(A, lambda, e, ldlt, y);
    const Eigen::Index n = J.cols();
    for (Eigen::Index k = 0; k < n; ++k) {
        double acc = J(0, k) * y(0);
        for (int r = 1; r < 6; ++r) acc = acc + J(r, k) * y(r);
        dq[k] = acc;
    }
}

// The stacked step; A = J J^T is overwritten, ldlt and x are the call's storage for m rows, dq
// must hold J.cols() entries.
inline void stacked_dls_step(const Eigen::MatrixXd& J, Eigen::MatrixXd& A, const Eigen::VectorXd& e,
                             double lambda, Eigen::LDLT<Eigen::MatrixXd>& ldlt, Eigen::VectorXd& x,
                             double* dq) {
    damped_solve(A, lambda, e, ldlt, x);
    const std::ptrdiff_t m = J.rows(), nq = J.cols();
    for (std::ptrdiff_t c = 0; c < nq; ++c) {
        double v = 0.0;
        for (std::ptrdiff_t r = 0; r < m; ++r) v = v + J(r, c) * x(r);
        dq[c] = v;
    }
}

// Scales a step whose norm is above a positive limit down to that limit; a limit of 0 or less,
// or NaN on either side, leaves it alone.
inline void cap_step_norm(double* dq, std::ptrdiff_t n, double limit) {
    if (!(limit > 0.0)) return;
    const double norm = norm_of(dq, n);
    if (norm > limit) {
        const double f = limit / (norm + STEP_NORM_GUARD);
        for (std::ptrdiff_t k = 0; k < n; ++k) dq[k] = dq[k] * f;
    }
}

}  // namespace kin
