// Several chains over one unified joint vector, solved together: their six-row tasks are stacked
// into one damped-least-squares system of 6K rows.
#pragma once

#include <Eigen/Cholesky>
#include <Eigen/Core>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "../common/chain_model.hpp"
#include "../common/chain_walk.hpp"
#include "../common/damping_rule.hpp"
#include "../common/dls_step.hpp"
#include "../common/jacobian_rule.hpp"
#include "../common/joint_limits.hpp"
#include "../common/pose_error.hpp"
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

struct MultichainOptions {
    std::int32_t max_iters;
    double pos_tol;
    double ori_tol;
    double damping;
    double step_limit;
};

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

// A chain passes only when both norms are strictly below their tolerances, so a NaN error (or
// tolerance) can never be reported as success.
inline bool every_chain_within(const Eigen::VectorXd& e, std::ptrdiff_t chains, double pos_tol,
                               double ori_tol) {
    for (std::ptrdiff_t k = 0; k < chains; ++k)
        if (!(norm_of(e.data() + 6 * k, 3) < pos_tol && norm_of(e.data() + 6 * k + 3, 3) < ori_tol))
            return false;
    return true;
}

}  // namespace detail

// Preconditions: chains and targets have the same length K >= 1, every limit vector has as many
// entries as q0, and every non-negative q_idx is below that count.
inline StackedResult solve_stacked(const std::vector<ChainModel>& chains,
                                   const std::vector<Pose>& targets, const Eigen::VectorXd& q0,
                                   const JointLimits& limits, const MultichainOptions& opt) {
    const std::ptrdiff_t K = static_cast<std::ptrdiff_t>(chains.size());
    const std::ptrdiff_t m = 6 * K;
    const std::ptrdiff_t nq = q0.size();

    StackedResult res;
    res.q = q0;  // the start vector is not clamped
    res.iters = opt.max_iters;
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

    for (std::int32_t it = 0; it < opt.max_iters; ++it) {
        for (std::ptrdiff_t k = 0; k < K; ++k) {
            const Pose T = chain_jacobian(chains[k], q.data(), records, J, 6 * k);
            pose_error(T, targets[k], e.data() + 6 * k);
        }

        const double err = norm_of(e.data(), m);
        if (best > err) {  // a NaN error never becomes the best
            best = err;
            q_best = q;
        }
        if (detail::every_chain_within(e, K, opt.pos_tol, opt.ori_tol)) {
            res.success = true;
            res.iters = it + 1;
            break;
        }

        stacked_gram(J, A);
        const double lambda = choose_stacked_damping(A, detail::task_norm(e, 0, K),
                                                     detail::task_norm(e, 3, K), opt.damping);
        stacked_dls_step(J, A, e, lambda, ldlt, x, dq.data());
        cap_step_norm(dq.data(), nq, opt.step_limit);
        for (std::ptrdiff_t c = 0; c < nq; ++c) q(c) = q(c) + dq(c);
        clamp_to_limits(q.data(), limits);
    }

    if (!res.success) q = q_best;
    res.pos_err = detail::task_norm(e, 0, K);
    res.ori_err = detail::task_norm(e, 3, K);
    return res;
}

}  // namespace kin
