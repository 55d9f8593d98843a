// ChainModel: the per-joint description of a serial chain, and what a walk derives from it.
#pragma once

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "joint_motion.hpp"
#include "pose_product.hpp"

namespace kin {

// Four sequences of one common length n, joint 0 at the base, plus what is derived from them.
// Every walk reads q at each non-negative q_idx: a holder keeps them below its joint-vector length.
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
    m.prefix_A.clear();
    m.prefix_T.clear();
    Pose T = Pose::Identity();
    for (std::size_t i = 0; i < n && i <= first; ++i) {
        const Pose A = mul4(T, m.T_origin[i]);
        m.prefix_A.push_back(A);
        if (i == first) break;
        T = mul4(A, joint_motion(m.types[i], m.axes[i], 0.0));
        m.prefix_T.push_back(T);
    }
}

// Fills the per-joint steps, the affine flag and the constant prefix from the four sequences.
inline void derive_steps(ChainModel& m) {
    const std::size_t count = m.size();
    m.steps.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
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
}

// The model of the four sequences, which must have one common length.
inline ChainModel make_chain_model(std::vector<std::int32_t> types, std::vector<std::int32_t> q_idx,
                                   std::vector<Pose> T_origin, std::vector<Eigen::Vector3d> axes) {
    ChainModel m;
    m.types = std::move(types);
    m.q_idx = std::move(q_idx);
    m.T_origin = std::move(T_origin);
    m.axes = std::move(axes);
    derive_steps(m);
    return m;
}

}  // namespace kin
