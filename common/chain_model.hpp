// ChainModel: the per-joint description of a serial chain, and its copy from arrays.
#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "array_view.hpp"
#include "joint_motion.hpp"
#include "pose_product.hpp"

namespace kin {

// Four sequences of one common length n, joint 0 at the base, plus what is derived from them.
// Invariant, once a holder has called require_q_idx_below: every non-negative q_idx is below n_dof.
struct ChainModel {
    std::vector<std::int32_t> types;
    std::vector<std::int32_t> q_idx;
    std::vector<Pose> T_origin;
    std::vector<Eigen::Vector3d> axes;

    std::vector<JointStep> steps;
    // Every origin is finite with bottom row (0, 0, 0, 1) and every axis is finite: the walk may
    // then skip the products with the structural zeros and ones of the poses.
    bool affine = true;
    // Joints before first_varying read no joint value, so their frames are the same at every q:
    // prefix_A[i] is joint i's frame before its motion (for i up to first_varying, where that is
    // a joint) and prefix_T[i] the frame after it, both from the full products.
    std::size_t first_varying = 0;
    std::vector<Pose> prefix_A;
    std::vector<Pose> prefix_T;

    std::size_t size() const { return types.size(); }
};

// A joint's motion reads the joint vector only when the joint drives an entry of it; any other
// joint moves by its value 0.0 or not at all.
inline bool reads_joint_vector(const ChainModel& m, std::size_t i) {
    return is_driving(m.types[i]) && m.q_idx[i] >= 0;
}

inline void add_constant_prefix(ChainModel& m) {
    const std::size_t n = m.size();
    std::size_t first = 0;
    while (first < n && !reads_joint_vector(m, first)) ++first;
    m.first_varying = first;
    Pose T = Pose::Identity();
    for (std::size_t i = 0; i < n && i <= first; ++i) {
        const Pose A = mul4(T, m.T_origin[i]);
        m.prefix_A.push_back(A);
        if (i == first) break;
        T = mul4(A, joint_motion(m.types[i], m.axes[i], 0.0));
        m.prefix_T.push_back(T);
    }
}

// True when the four chain arrays have shapes (n,), (n,), (n, 16), (n, 3) over rows
// [0, n) of their first axis; the tests run in the order the error messages rely on.
inline bool joint_shapes_match(const ArrayView<std::int32_t>& types,
                               const ArrayView<std::int32_t>& q_idx,
                               const ArrayView<double>& T_origin, const ArrayView<double>& axes,
                               std::ptrdiff_t n) {
    if (types.ndim != 1 || q_idx.ndim != 1 || T_origin.ndim != 2 || axes.ndim != 2) return false;
    return types.dim(0) == n && q_idx.dim(0) == n && T_origin.dim(0) == n &&
           T_origin.dim(1) == 16 && axes.dim(0) == n && axes.dim(1) == 3;
}

// Copies joints [first, first + count) of the four arrays; shapes must already be checked.
inline ChainModel copy_chain(const ArrayView<std::int32_t>& types,
                             const ArrayView<std::int32_t>& q_idx,
                             const ArrayView<double>& T_origin, const ArrayView<double>& axes,
                             std::ptrdiff_t first, std::ptrdiff_t count) {
    ChainModel m;
    m.types.resize(static_cast<std::size_t>(count));
    m.q_idx.resize(static_cast<std::size_t>(count));
    m.T_origin.resize(static_cast<std::size_t>(count));
    m.axes.resize(static_cast<std::size_t>(count));
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        const std::ptrdiff_t j = first + i;
        m.types[i] = types.at(j);
        m.q_idx[i] = q_idx.at(j);
        // Row values are the matrix in column-major order: element (r, c) is value 4c + r.
        for (int v = 0; v < 16; ++v) m.T_origin[i](v % 4, v / 4) = T_origin.at(j, v);
        for (int c = 0; c < 3; ++c) m.axes[i](c) = axes.at(j, c);
    }
    m.steps.resize(static_cast<std::size_t>(count));
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        m.steps[i] = joint_step(m.types[i], m.axes[i]);
        const Pose& O = m.T_origin[i];
        m.steps[i].origin_bottom_positive_zeros =
            is_positive_zero(O(3, 0)) && is_positive_zero(O(3, 1)) && is_positive_zero(O(3, 2));
        bool identity_block = true;
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r)
                identity_block = identity_block && (r == c ? O(r, c) == 1.0 : is_positive_zero(O(r, c)));
        m.steps[i].shift_only =
            identity_block && m.steps[i].origin_bottom_positive_zeros && O(3, 3) == 1.0;
        m.affine = m.affine && O.allFinite() && m.axes[i].allFinite() && O(3, 0) == 0.0 &&
                   O(3, 1) == 0.0 && O(3, 2) == 0.0 && O(3, 3) == 1.0;
    }
    add_constant_prefix(m);
    return m;
}

// Builds the model of a class with a rank check before the shape check (ChainFK, ChainJacobian).
inline ChainModel chain_from_arrays(const ArrayView<std::int32_t>& types,
                                    const ArrayView<std::int32_t>& q_idx,
                                    const ArrayView<double>& T_origin,
                                    const ArrayView<double>& axes, const char* class_name) {
    if (types.ndim != 1 || q_idx.ndim != 1 || T_origin.ndim != 2 || axes.ndim != 2)
        throw std::runtime_error(std::string("invalid array ranks for ") + class_name);
    const std::ptrdiff_t n = types.dim(0);
    if (!joint_shapes_match(types, q_idx, T_origin, axes, n))
        throw std::runtime_error(std::string(class_name) + ": inconsistent joint array shapes");
    return copy_chain(types, q_idx, T_origin, axes, 0, n);
}

// Refuses a chain whose joint values would be read outside a joint vector of length n_dof.
inline void require_q_idx_below(const ChainModel& m, std::int64_t n_dof, const std::string& what) {
    for (std::int32_t idx : m.q_idx)
        if (idx >= 0 && idx >= n_dof) throw std::runtime_error(what);
}

}  // namespace kin
