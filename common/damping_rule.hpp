// The adaptive damping rules of the two solvers, from the conditioning of J J^T and the error.
#pragma once

#include <Eigen/Core>

#include <cmath>

#include "dls_step.hpp"

namespace kin {

// Sum of the diagonal from +0.0: a Gram matrix's diagonal holds sums of squares, never -0.0, so
// the start changes no bit.
template <class Matrix>
double gram_trace(const Matrix& A) {
    double tr = 0.0;
    for (Eigen::Index k = 0; k < A.rows(); ++k) tr = tr + A(k, k);
    return tr;
}

// rows * |A|_F^2 / tr^2, squares summed row by row: 1 for equal eigenvalues, rows for rank one.
template <class Matrix>
double conditioning_ratio(const Matrix& A, double tr) {
    double frob2 = 0.0;
    for (Eigen::Index r = 0; r < A.rows(); ++r)
        for (Eigen::Index c = 0; c < A.cols(); ++c) frob2 = frob2 + A(r, c) * A(r, c);
    return (static_cast<double>(A.rows()) * frob2) / (tr * tr);
}

// Large damping when J J^T is badly conditioned or the error is large, small damping when both
// are good, their geometric mean otherwise. NaNs select nothing by themselves.
inline double choose_damping(const Matrix6& A, double ep, double eo, double min_damping,
                             double max_damping) {
    const double tr = gram_trace(A);
    double ratio = 6.0;  // a vanishing Jacobian counts as rank one
    if (tr > 1e-20) ratio = conditioning_ratio(A, tr);
    const double score = 0.5 * eo + ep;
    if (ratio > 4.0 || score > 0.05) return max_damping;
    if (ratio < 2.0 && score < 0.01) return min_damping;
    return std::sqrt(min_damping * max_damping);
}

// The same thresholds between damping and 50 x damping over the 6K stacked rows, with two
// differences: a vanishing trace keeps the lower damping, and a NaN ratio or score counts as
// below every threshold. ep and eo are the position and orientation norms over all chains.
inline double choose_stacked_damping(const Eigen::MatrixXd& A, double ep, double eo,
                                     double damping) {
    const double tr = gram_trace(A);
    if (!(tr > 1e-20)) return damping;
    const double ratio = conditioning_ratio(A, tr);
    const double score = ep + 0.5 * eo;
    if (ratio > 4.0 || score > 0.05) return 50.0 * damping;
    if (ratio >= 2.0 || score >= 0.01) return std::sqrt((50.0 * damping) * damping);
    return damping;
}

}  // namespace kin
