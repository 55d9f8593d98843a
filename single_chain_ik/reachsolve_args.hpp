// The checked entry points of _reachsolve: a ChainIKDls from the caller's arrays, and solve and
// solve_batch on the caller's target and start arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "../binding/chain_arrays.hpp"
#include "chain_ik_dls.hpp"

namespace kin {

// No rank message here: a wrong rank fails the shape test. The limits are looked at only after
// the chain arrays have passed.
inline std::unique_ptr<ChainIKDls> chain_ik_from_arrays(
    const ArrayView<std::int32_t>& types, const ArrayView<std::int32_t>& q_idx,
    const ArrayView<double>& T_origin, const ArrayView<double>& axes, std::int32_t n_dof,
    std::int32_t end_joint_index, const ArrayView<double>& q_limit_lo,
    const ArrayView<double>& q_limit_hi, const ArrayView<std::int32_t>& has_limit_lo,
    const ArrayView<std::int32_t>& has_limit_hi) {
    const char* shapes = "ChainIKDls: inconsistent joint array shapes";
    require_shape(types, {any_extent}, shapes);
    require_joint_shapes(types, q_idx, T_origin, axes, types.dim(0), shapes);
    ChainModel chain = copy_chain(types, q_idx, T_origin, axes, 0, types.dim(0));

    require_shape(q_limit_lo, {n_dof}, "q_limit_lo length must match n_dof");
    require_shape(q_limit_hi, {n_dof}, "q_limit_hi length must match n_dof");
    require_shape(has_limit_lo, {n_dof}, "has_limit_* length must match n_dof");
    require_shape(has_limit_hi, {n_dof}, "has_limit_* length must match n_dof");
    JointLimits limits = copy_limits(q_limit_lo, q_limit_hi, has_limit_lo, has_limit_hi);

    require_q_idx_below(chain, n_dof, "ChainIKDls: q_idx entries must be below n_dof");
    return std::make_unique<ChainIKDls>(std::move(chain), n_dof, end_joint_index,
                                        std::move(limits));
}

// q_out receives n_dof values.
inline SolveSummary solve_from_arrays(const ChainIKDls& ik, const ArrayView<double>& target_pose,
                                      const ArrayView<double>& q0, const SolveOptions& o,
                                      std::vector<double>& q_out) {
    require_shape(target_pose, {4, 4}, "target_pose must be (4, 4)");
    require_shape(q0, {ik.n_dof}, "q0 must be (n_dof,)");
    std::vector<double> scratch;  // stays empty for a contiguous q0
    return ik.solve(pose_from_view(target_pose), row_major_data(q0, scratch), o, q_out);
}

inline BatchResults solve_batch_from_arrays(const ChainIKDls& ik,
                                            const ArrayView<double>& target_poses,
                                            const ArrayView<double>& q0_batch,
                                            const SolveOptions& o) {
    require_shape(target_poses, {any_extent, 4, 4}, "target_poses must be (B, 4, 4)");
    require_shape(q0_batch, {any_extent, ik.n_dof}, "q0_batch must be (B, n_dof)");
    const std::ptrdiff_t B = target_poses.dim(0);
    if (q0_batch.dim(0) != B)
        throw std::runtime_error("target_poses and q0_batch batch dimension mismatch");
    if (B < 1) throw std::runtime_error("batch size B must be >= 1");
    std::vector<double> pose_scratch, q0_scratch;  // stay empty for contiguous arrays
    return ik.solve_batch(row_major_data(target_poses, pose_scratch),
                          row_major_data(q0_batch, q0_scratch), B, o);
}

}  // namespace kin
