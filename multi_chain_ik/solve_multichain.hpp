// solve_multichain_dls: checks the caller's arrays, cuts one chain record per target out of the
// flat joint arrays and runs the stacked solve.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "../common/array_view.hpp"
#include "../common/chain_model.hpp"
#include "../common/joint_limits.hpp"
#include "stacked_solver.hpp"

namespace kin {

struct MultichainOptions {
    std::int32_t max_iters;
    double pos_tol;
    double ori_tol;
    double damping;
    double step_limit;
};

// The checks run in a fixed order so that a call with several faults reports the first one.
inline StackedResult solve_multichain_dls(
    const ArrayView<double>& q0, const ArrayView<double>& targets,
    const ArrayView<std::int32_t>& joint_counts, const ArrayView<std::int32_t>& types_flat,
    const ArrayView<std::int32_t>& q_idx_flat, const ArrayView<double>& T_origin_flat,
    const ArrayView<double>& axes_flat, std::int32_t nq, const MultichainOptions& opt,
    const ArrayView<double>& q_lo, const ArrayView<double>& q_hi,
    const ArrayView<std::int32_t>& has_lo, const ArrayView<std::int32_t>& has_hi) {
    if (q0.ndim != 1 || q0.dim(0) != nq) throw std::runtime_error("q0 must be (nq,) matching nq");
    if (targets.ndim != 3 || targets.dim(1) != 4 || targets.dim(2) != 4)
        throw std::runtime_error("targets must be (K, 4, 4)");
    const std::ptrdiff_t K = targets.dim(0);
    if (K < 1) throw std::runtime_error("need at least one chain target");
    if (joint_counts.ndim != 1 || joint_counts.dim(0) != K)
        throw std::runtime_error("joint_counts must be (K,)");

    std::int64_t total = 0;
    for (std::ptrdiff_t k = 0; k < K; ++k) total += joint_counts.at(k);
    if (!joint_shapes_match(types_flat, q_idx_flat, T_origin_flat, axes_flat, total))
        throw std::runtime_error("flat joint arrays length must equal sum(joint_counts)");
    // A negative count could still add up to the flat length; refuse it before any joint is read.
    for (std::ptrdiff_t k = 0; k < K; ++k)
        if (joint_counts.at(k) < 0) throw std::length_error("vector too long");

    std::vector<ChainModel> chains;
    chains.reserve(static_cast<std::size_t>(K));
    std::ptrdiff_t offset = 0;
    for (std::ptrdiff_t k = 0; k < K; ++k) {
        const std::ptrdiff_t count = joint_counts.at(k);
        chains.push_back(copy_chain(types_flat, q_idx_flat, T_origin_flat, axes_flat, offset, count));
        offset += count;
    }

    Eigen::VectorXd start(nq);
    for (std::int32_t i = 0; i < nq; ++i) start(i) = q0.at(i);

    if (q_lo.ndim != 1 || q_lo.dim(0) != nq || q_hi.ndim != 1 || q_hi.dim(0) != nq)
        throw std::runtime_error("q_lo and q_hi must be length nq");
    if (has_lo.ndim != 1 || has_lo.dim(0) != nq || has_hi.ndim != 1 || has_hi.dim(0) != nq)
        throw std::runtime_error("has_lo and has_hi must be length nq");

    // Joint values are read and Jacobian columns written at q_idx: nothing may lie outside q.
    for (const ChainModel& chain : chains)
        require_q_idx_below(chain, nq, "solve_multichain_dls: q_idx_flat entries must be below nq");

    const JointLimits limits = copy_limits(q_lo, q_hi, has_lo, has_hi);
    std::vector<Pose> goals(static_cast<std::size_t>(K));
    for (std::ptrdiff_t k = 0; k < K; ++k)
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) goals[k](r, c) = targets.at(k, r, c);

    return solve_stacked(chains, goals, start, limits, nq, opt.max_iters, opt.pos_tol, opt.ori_tol,
                         opt.damping, opt.step_limit);
}

}  // namespace kin
