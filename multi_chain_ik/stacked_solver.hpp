// Several chains over one unified joint vector, solved together: their six-row tasks are stacked
// into one damped-least-squares system of 6K rows.
#pragma once

#include <Eigen/Core>
#include <Eigen/Cholesky>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "../common/chain_model.hpp"
#include "../common/chain_walk.hpp"
#include "../common/jacobian_rule.hpp"
#include "../common/joint_limits.hpp"
#include "../common/rotation_error.hpp"
#include "../common/thresholds.hpp"
#include "../common/vector_norm.hpp"

namespace kin {

// Writes the chain's 6 x nq Jacobian into rows row0..row0+5 of the column-major J and returns the
// end pose of the same walk. A chain record has no end joint index, so the walk covers every joint;
// one walk per chain and iteration gives both the pose error and the Jacobian rows.
// Precondition: every non-negative q_idx of the chain is below J.cols(), and records has J.cols()
// entries.
inline Pose chain_jacobian(const ChainModel& chain, const double* q, DofRecords& records,
                           Eigen::MatrixXd& J, std::ptrdiff_t row0) {
    // No pointer arithmetic on the storage of a matrix without columns.
    double* out = J.cols() > 0 ? J.data() + row0 : nullptr;
    return records.jacobian(chain, q, walk_all_joints, out, 1, J.rows());
}

struct StackedResult {
    Eigen::VectorXd q;
    bool success = false;
    std::int32_t iters = 0;
    double pos_err = 0.0;
    double ori_err = 0.0;
};

namespace detail {

// Norm over all chains together of the position (first 0) or orientation (first 3) entries of
// each six-row block, squares summed left to right in chain order.
inline double task_norm(const Eigen::VectorXd& e, std::ptrdiff_t first, std::ptrdiff_t chains) {
    double acc = 0.0;
    for (std::ptrdiff_t k = 0; k < chains; ++k)
        for (std::ptrdiff_t r = 0; r < 3; ++r) {
            const double v = e(6 * k + first + r);
            acc = acc + v * v;
        }
    return std::sqrt(acc);
}

}  // namespace detail

// Preconditions: chains and targets have the same length K >= 1, q0 and every limit vector have nq
// entries, and every non-negative q_idx is below nq.
inline StackedResult solve_stacked(const std::vector<ChainModel>& chains,
                                   const std::vector<Pose>& targets, const Eigen::VectorXd& q0,
                                   const JointLimits& limits, std::int32_t nq,
                                   std::int32_t max_iters, double pos_tol, double ori_tol,
                                   double damping, double step_limit) {
    const std::ptrdiff_t K = static_cast<std::ptrdiff_t>(chains.size());
    const std::ptrdiff_t m = 6 * K;

    StackedResult res;
    res.q = q0;  // the start vector is not clamped
    res.iters = max_iters;
    Eigen::VectorXd& q = res.q;
    Eigen::VectorXd q_best = q0;
    double best = std::numeric_limits<double>::infinity();

    // Working storage for the whole call; the loop below allocates nothing.
    Eigen::MatrixXd J = Eigen::MatrixXd::Zero(m, nq);
    Eigen::VectorXd e = Eigen::VectorXd::Zero(m);  // keeps the last evaluated error
    Eigen::MatrixXd A(m, m);
    Eigen::VectorXd x(m);
    Eigen::VectorXd dq(nq);
    Eigen::LDLT<Eigen::MatrixXd> ldlt(m);
    DofRecords records(nq);

    for (std::int32_t it = 0; it < max_iters; ++it) {
        for (std::ptrdiff_t k = 0; k < K; ++k) {
            const Pose T = chain_jacobian(chains[k], q.data(), records, J, 6 * k);
            const Pose& goal = targets[k];
            for (int r = 0; r < 3; ++r) e(6 * k + r) = goal(r, 3) - T(r, 3);
            const Eigen::Vector3d w = rotation_error(T.topLeftCorner<3, 3>(),
                                                     goal.topLeftCorner<3, 3>());
            for (int r = 0; r < 3; ++r) e(6 * k + 3 + r) = w(r);
        }

        const double err = norm_of(e.data(), m);
        if (best > err) {  // a NaN error never becomes the best
            best = err;
            q_best = q;
        }

        // A chain passes only when both norms are strictly below their tolerances, so a NaN
        // error (or tolerance) can never be reported as success.
        bool converged = true;
        for (std::ptrdiff_t k = 0; k < K && converged; ++k)
            converged = norm_of(e.data() + 6 * k, 3) < pos_tol &&
                        norm_of(e.data() + 6 * k + 3, 3) < ori_tol;
        if (converged) {
            res.success = true;
            res.iters = it + 1;
            break;
        }

        // A = J J^T, each entry summed left to right over the columns, so A is exactly
        // symmetric. Four entries of a column are summed side by side: independent sums held in
        // registers instead of one long dependent chain per entry.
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

        double tr = 0.0;
        for (std::ptrdiff_t r = 0; r < m; ++r) tr = tr + A(r, r);
        double lambda = damping;
        if (tr > 1e-20) {
            double frob2 = 0.0;
            for (std::ptrdiff_t r = 0; r < m; ++r)
                for (std::ptrdiff_t s = 0; s < m; ++s) frob2 = frob2 + A(r, s) * A(r, s);
            const double ratio = (static_cast<double>(m) * frob2) / (tr * tr);
            const double score = detail::task_norm(e, 0, K) + 0.5 * detail::task_norm(e, 3, K);
            if (ratio > 4.0 || score > 0.05)
                lambda = 50.0 * damping;
            else if (ratio >= 2.0 || score >= 0.01)
                lambda = std::sqrt((50.0 * damping) * damping);
        }
        const double lambda2 = lambda * lambda;
        for (std::ptrdiff_t r = 0; r < m; ++r) A(r, r) = A(r, r) + lambda2;

        ldlt.compute(A);
        x = ldlt.solve(e);
        for (std::ptrdiff_t c = 0; c < nq; ++c) {
            double v = 0.0;
            for (std::ptrdiff_t r = 0; r < m; ++r) v = v + J(r, c) * x(r);
            dq(c) = v;
        }

        if (step_limit > 0.0) {
            const double n = norm_of(dq.data(), nq);
            if (n > step_limit) {
                const double f = step_limit / (n + STEP_NORM_GUARD);
                for (std::ptrdiff_t c = 0; c < nq; ++c) dq(c) = dq(c) * f;
            }
        }

        for (std::ptrdiff_t c = 0; c < nq; ++c) q(c) = q(c) + dq(c);
        clamp_to_limits(q.data(), limits);
    }

    if (!res.success) q = q_best;
    res.pos_err = detail::task_norm(e, 0, K);
    res.ori_err = detail::task_norm(e, 3, K);
    return res;
}

}  // namespace kin
