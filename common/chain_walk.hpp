// The chain composition T = (T * T_origin[i]) * M_i(v_i), with the optional stop after a joint.
#pragma once

#include <cstdint>

#include "chain_model.hpp"
#include "joint_motion.hpp"

namespace kin {

// Full 4 x 4 product, each entry summed ((t0 + t1) + t2) + t3; the bottom row is computed too.
inline Pose mul4(const Pose& L, const Pose& R) {
    Pose out;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            out(r, c) = ((L(r, 0) * R(0, c) + L(r, 1) * R(1, c)) + L(r, 2) * R(2, c)) +
                        L(r, 3) * R(3, c);
    return out;
}

constexpr std::int32_t walk_all_joints = -1;

// Walks the chain at joint vector q and returns the end pose. The walk stops after joint
// end_joint_index when it is >= 0; any other value (negative, or past the last joint) walks all.
// on_joint(i, A) sees each walked joint's frame before its own motion.
template <class OnJoint>
inline Pose walk_chain(const ChainModel& m, const double* q, std::int32_t end_joint_index,
                       OnJoint&& on_joint) {
    Pose T = Pose::Identity();
    const std::size_t n = m.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Pose A = mul4(T, m.T_origin[i]);
        on_joint(i, A);
        T = mul4(A, joint_motion(m.types[i], m.axes[i], joint_value(q, m.q_idx[i])));
        if (end_joint_index >= 0 && static_cast<std::size_t>(end_joint_index) == i) break;
    }
    return T;
}

inline Pose walk_chain(const ChainModel& m, const double* q,
                       std::int32_t end_joint_index = walk_all_joints) {
    return walk_chain(m, q, end_joint_index, [](std::size_t, const Pose&) {});
}

}  // namespace kin
