// The checked entry point of _taskstack: checks the caller's arrays, cuts one chain record per
// target out of the flat joint arrays and runs the stacked solve.
#pragma once

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "../binding/chain_arrays.hpp"
#include "stacked_solver.hpp"

namespace kin {

// The checks run in a fixed order so that a call with several faults reports the first one.
inline StackedResult solve_multichain_from_arrays(
    const ArrayView<double>& q0, const ArrayView<double>& targets,
    const ArrayView<std::int32_t>& joint_counts, const ArrayView<std::int32_t>& types_flat,
    const ArrayView<std::int32_t>& q_idx_flat, const ArrayView<double>& T_origin_flat,
    const ArrayView<double>& axes_flat, std::int32_t nq, const MultichainOptions& opt,
    const ArrayView<double>& q_lo, const ArrayView<double>& q_hi,
    const ArrayView<std::int32_t>& has_lo, const ArrayView<std::int32_t>& has_hi) {
    require_shape(q0, {nq}, "q0 must be (nq,) matching nq");
    require_shape(targets, {any_extent, 4, 4}, "targets must be (K, 4, 4)");
    const std::ptrdiff_t K = targets.dim(0);
    if (K < 1) throw std::runtime_error("need at least one chain target");
    require_shape(joint_counts, {K}, "joint_counts must be (K,)");

    // Read once: the caller's array may be shared memory that another process rewrites, and the
    // checks below and the cut into chains must all see the same counts.
    std::vector<std::int32_t> counts(static_cast<std::size_t>(K));
    for (std::ptrdiff_t k = 0; k < K; ++k) counts[k] = joint_counts.at(k);

    std::int64_t total = 0;
    for (std::int32_t count : counts) total += count;
    require_joint_shapes(types_flat, q_idx_flat, T_origin_flat, axes_flat, total,
                         "flat joint arrays length must equal sum(joint_counts)");
    // A negative count could still add up to the flat length; refuse it before any joint is read.
    // The exception's type and text are part of the interface: Python sees ValueError
    // "vector too long".
    for (std::int32_t count : counts)
        if (count < 0) throw std::length_error("vector too long");

    std::vector<ChainModel> chains;
    chains.reserve(static_cast<std::size_t>(K));
    std::ptrdiff_t offset = 0;
    for (std::int32_t count : counts) {
        chains.push_back(copy_chain(types_flat, q_idx_flat, T_origin_flat, axes_flat, offset, count));
        offset += count;
    }

    Eigen::VectorXd start(nq);
    for (std::int32_t i = 0; i < nq; ++i) start(i) = q0.at(i);

    const char* limit_values = "q_lo and q_hi must be length nq";
    require_shape(q_lo, {nq}, limit_values);
    require_shape(q_hi, {nq}, limit_values);
    const char* limit_flags = "has_lo and has_hi must be length nq";
    require_shape(has_lo, {nq}, limit_flags);
    require_shape(has_hi, {nq}, limit_flags);

    // Joint values are read and Jacobian columns written at q_idx: nothing may lie outside q.
    for (const ChainModel& chain : chains)
        require_q_idx_below(chain, nq, "solve_multichain_dls: q_idx_flat entries must be below nq");

    const JointLimits limits = copy_limits(q_lo, q_hi, has_lo, has_hi);
    std::vector<Pose> goals(static_cast<std::size_t>(K));
    for (std::ptrdiff_t k = 0; k < K; ++k) goals[k] = pose_from_view(targets, k);

    return solve_stacked(chains, goals, start, limits, opt);
}

}  // namespace kin
