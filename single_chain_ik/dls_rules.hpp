// The damped least-squares step and the adaptive damping and step-scale rules of the solver.
#pragma once

#include <Eigen/Cholesky>
#include <Eigen/Core>

#include <cmath>
#include <cstddef>

#include "../common/vector_norm.hpp"

namespace kin {

using Jacobian6 = Eigen::Matrix<double, 6, Eigen::Dynamic>;  // column-major: (r, k) at r + 6k
using Matrix6 = Eigen::Matrix<double, 6, 6>;
using Vector6 = Eigen::Matrix<double, 6, 1>;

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

// dq = J^T (A + lambda^2 I)^-1 e with A = J J^T. The factorisation zeroes components whose
// pivot is not above the smallest normal double, so a singular system still gives a finite dq.
// dq must hold J.cols() entries.
inline void dls_step(const Jacobian6& J, const Matrix6& A, const Vector6& e, double lambda,
                     double* dq) {
    Matrix6 M = A;
    const double l2 = lambda * lambda;
    for (int k = 0; k < 6; ++k) M(k, k) = M(k, k) + l2;
    const Eigen::LDLT<Matrix6> ldlt(M);
    const Vector6 y = ldlt.solve(e);
    const Eigen::Index n = J.cols();
    for (Eigen::Index k = 0; k < n; ++k) {
        double acc = J(0, k) * y(0);
        for (int r = 1; r < 6; ++r) acc = acc + J(r, k) * y(r);
        dq[k] = acc;
    }
}

// Large damping when J J^T is badly conditioned or the error is large, small damping when both
// are good, their geometric mean otherwise. NaNs select nothing by themselves.
inline double choose_damping(const Matrix6& A, double ep, double eo, double min_damping,
                             double max_damping) {
    double tr = A(0, 0);
    for (int k = 1; k < 6; ++k) tr = tr + A(k, k);
    double frob2 = A(0, 0) * A(0, 0);
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c)
            if (r != 0 || c != 0) frob2 = frob2 + A(r, c) * A(r, c);
    double ratio = 6.0;  // a vanishing Jacobian counts as rank one
    if (tr > 1e-20) ratio = (6.0 * frob2) / (tr * tr);
    const double score = 0.5 * eo + ep;
    if (ratio > 4.0 || score > 0.05) return max_damping;
    if (ratio < 2.0 && score < 0.01) return min_damping;
    return std::sqrt(min_damping * max_damping);
}

// 1.2x for moderate errors, 0.5x close to the target; 0.087 rad and 0.01 length units set the scale.
inline double choose_step_scale(double ep, double eo, double base_step) {
    const double ro = eo / 0.087;
    const double rp = ep / 0.01;
    const double r = ro > rp ? ro : rp;
    if (r > 2.0) return base_step;
    if (r > 1.0) return 1.2 * base_step;
    if (r > 0.5) return base_step;
    return 0.5 * base_step;
}

}  // namespace kin
