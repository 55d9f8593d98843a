// The core's values from the caller's arrays: chain models, joint limits and poses, with the shape
// checks they share and the bound on q_idx.
#pragma once

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "../common/chain_model.hpp"
#include "../common/joint_limits.hpp"
#include "array_view.hpp"
#include "shape_check.hpp"

namespace kin {

// The four chain arrays are (n,), (n,), (n, 16) and (n, 3), tested in this order.
inline void require_joint_shapes(const ArrayView<std::int32_t>& types,
                                 const ArrayView<std::int32_t>& q_idx,
                                 const ArrayView<double>& T_origin, const ArrayView<double>& axes,
                                 std::int64_t n, const char* message) {
    require_shape(types, {n}, message);
    require_shape(q_idx, {n}, message);
    require_shape(T_origin, {n, 16}, message);
    require_shape(axes, {n, 3}, message);
}

// Copies joints [first, first + count) of the four arrays; shapes must already be checked.
inline ChainModel copy_chain(const ArrayView<std::int32_t>& types,
                             const ArrayView<std::int32_t>& q_idx,
                             const ArrayView<double>& T_origin, const ArrayView<double>& axes,
                             std::ptrdiff_t first, std::ptrdiff_t count) {
    const std::size_t n = static_cast<std::size_t>(count);
    std::vector<std::int32_t> type_codes(n), dof(n);
    std::vector<Pose> origins(n);
    std::vector<Eigen::Vector3d> joint_axes(n);
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        const std::ptrdiff_t j = first + i;
        type_codes[i] = types.at(j);
        dof[i] = q_idx.at(j);
        // Row values are the matrix in column-major order: element (r, c) is value 4c + r.
        for (int v = 0; v < 16; ++v) origins[i](v % 4, v / 4) = T_origin.at(j, v);
        for (int c = 0; c < 3; ++c) joint_axes[i](c) = axes.at(j, c);
    }
    return make_chain_model(std::move(type_codes), std::move(dof), std::move(origins),
                            std::move(joint_axes));
}

// All four ranks before any shape, each failure with its own message.
inline ChainModel chain_from_arrays(const ArrayView<std::int32_t>& types,
                                    const ArrayView<std::int32_t>& q_idx,
                                    const ArrayView<double>& T_origin,
                                    const ArrayView<double>& axes, const char* rank_message,
                                    const char* shape_message) {
    require_shape(types, {any_extent}, rank_message);
    require_shape(q_idx, {any_extent}, rank_message);
    require_shape(T_origin, {any_extent, any_extent}, rank_message);
    require_shape(axes, {any_extent, any_extent}, rank_message);
    const std::ptrdiff_t n = types.dim(0);
    require_joint_shapes(types, q_idx, T_origin, axes, n, shape_message);
    return copy_chain(types, q_idx, T_origin, axes, 0, n);
}

// Refuses a chain whose joint values would be read outside a joint vector of length n_dof.
inline void require_q_idx_below(const ChainModel& m, std::int64_t n_dof, const char* message) {
    for (std::int32_t idx : m.q_idx)
        if (idx >= 0 && idx >= n_dof) throw std::runtime_error(message);
}

// Copies 1-D arrays whose lengths the caller has checked.
inline JointLimits copy_limits(const ArrayView<double>& lo, const ArrayView<double>& hi,
                               const ArrayView<std::int32_t>& has_lo,
                               const ArrayView<std::int32_t>& has_hi) {
    JointLimits lim;
    const std::ptrdiff_t n = lo.dim(0);
    lim.lo.resize(static_cast<std::size_t>(n));
    lim.hi.resize(static_cast<std::size_t>(n));
    lim.has_lo.resize(static_cast<std::size_t>(n));
    lim.has_hi.resize(static_cast<std::size_t>(n));
    for (std::ptrdiff_t k = 0; k < n; ++k) {
        lim.lo[k] = lo.at(k);
        lim.hi[k] = hi.at(k);
        lim.has_lo[k] = has_lo.at(k) != 0;
        lim.has_hi[k] = has_hi.at(k) != 0;
    }
    return lim;
}

// Pose i of a checked (B, 4, 4) array, or the pose of a checked (4, 4) one; rows as the caller's.
inline Pose pose_from_view(const ArrayView<double>& v, std::ptrdiff_t i) {
    Pose T;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) T(r, c) = v.at(i, r, c);
    return T;
}

inline Pose pose_from_view(const ArrayView<double>& v) {
    Pose T;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) T(r, c) = v.at(r, c);
    return T;
}

}  // namespace kin
