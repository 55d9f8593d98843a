// The chain composition T = (T * T_origin[i]) * M_i(v_i), with the optional stop after a joint.
#pragma once

#include <cmath>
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

inline bool stops_after(std::int32_t end_joint_index, std::size_t i) {
    return end_joint_index >= 0 && static_cast<std::size_t>(end_joint_index) == i;
}

// The composition exactly as defined: full products with every motion, whatever the values.
struct FullProducts {
    KIN_INLINE static void origin(const Pose& T, const Pose& O, bool, Pose& A) { A = mul4(T, O); }
    KIN_INLINE static void motion(const ChainModel& m, std::size_t i, double v, const Pose& A, Pose& T) {
        T = mul4(A, joint_motion(m.types[i], m.axes[i], v));
    }
};

// The same products for an affine chain, leaving out every term that multiplies a structural
// zero or one. While all values are finite those terms are exact zeros and copies, so the result
// has the same bits up to the sign of zero entries. A non-finite value, once it appears, stays in
// its row to the end, so a finite end pose shows that no term was skipped unsafely. Column
// operations keep each entry's own order of operations.
struct AffineProducts {
    KIN_INLINE static void origin(const Pose& T, const Pose& O, bool shift_only, Pose& A) {
        if (shift_only) {  // rotation block exactly the identity: its products are copies
            A.leftCols<3>() = T.leftCols<3>();
            A.col(3) = ((T.col(0) * O(0, 3) + T.col(1) * O(1, 3)) + T.col(2) * O(2, 3)) + T.col(3);
            return;
        }
        for (int c = 0; c < 3; ++c)
            A.col(c) = (T.col(0) * O(0, c) + T.col(1) * O(1, c)) + T.col(2) * O(2, c);
        A.col(3) = ((T.col(0) * O(0, 3) + T.col(1) * O(1, 3)) + T.col(2) * O(2, 3)) + T.col(3);
    }
    KIN_INLINE static void motion(const ChainModel& m, std::size_t i, double v, const Pose& A, Pose& T) {
        const JointStep& step = m.steps[i];
        if (step.motion == Motion::rotation) {
            double R[3][3];
            rotation_block(step.u, v, R);
            for (int c = 0; c < 3; ++c)
                T.col(c) = (A.col(0) * R[0][c] + A.col(1) * R[1][c]) + A.col(2) * R[2][c];
            T.col(3) = A.col(3);
        } else if (step.motion == Motion::rotation_z) {
            // About the local z axis the block is [[1 - c, -s, 0], [s, 1 - c, 0], [0, 0, 1]]
            // with exact zeros and one, as rotation_block computes it.
            const double s = std::sin(v);
            const double cc = 1.0 + -(1.0 - std::cos(v));
            T.col(0) = A.col(0) * cc + A.col(1) * s;
            T.col(1) = A.col(0) * -s + A.col(1) * cc;
            T.col(2) = A.col(2);
            T.col(3) = A.col(3);
        } else if (step.motion == Motion::translation) {
            const double t0 = v * step.u(0), t1 = v * step.u(1), t2 = v * step.u(2);
            T.leftCols<3>() = A.leftCols<3>();
            T.col(3) = ((A.col(0) * t0 + A.col(1) * t1) + A.col(2) * t2) + A.col(3);
        } else {
            T = A;
        }
    }
};

// Joints first, first + 1, ... up to the stop, from the identity, or from A_first, joint first's
// frame before its motion, when that is given. on_joint(i, A) sees each of these joints' A.
template <class Products, class OnJoint>
inline Pose walk_from(const ChainModel& m, const double* q, std::int32_t end_joint_index,
                      std::size_t first, const Pose* A_first, OnJoint&& on_joint) {
    Pose T = Pose::Identity();
    Pose A;
    for (std::size_t i = first; i < m.size(); ++i) {
        if (i == first && A_first)
            A = *A_first;
        else
            Products::origin(T, m.T_origin[i], m.steps[i].shift_only, A);
        on_joint(i, static_cast<const Pose&>(A));
        Products::motion(m, i, joint_value(q, m.q_idx[i]), A, T);
        if (stops_after(end_joint_index, i)) break;
    }
    return T;
}

inline bool affine_part_finite(const Pose& T) {
    bool ok = true;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 3; ++r) ok = ok && std::isfinite(T(r, c));
    return ok;
}

// Walks the chain at joint vector q and returns the end pose. The walk stops after joint
// end_joint_index when it is >= 0; any other value (negative, or past the last joint) walks all.
// on_joint(i, A) sees each walked joint's frame before its own motion; it may see a joint twice,
// the second time with the values of the full products.
template <class OnJoint>
inline Pose walk_chain(const ChainModel& m, const double* q, std::int32_t end_joint_index,
                       OnJoint&& on_joint) {
    if (m.affine) {
        const Pose T = walk_from<AffineProducts>(m, q, end_joint_index, 0, nullptr, on_joint);
        if (affine_part_finite(T)) return T;
    }
    return walk_from<FullProducts>(m, q, end_joint_index, 0, nullptr, on_joint);
}

inline Pose walk_chain(const ChainModel& m, const double* q,
                       std::int32_t end_joint_index = walk_all_joints) {
    return walk_chain(m, q, end_joint_index, [](std::size_t, const Pose&) {});
}

}  // namespace kin
