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
    KIN_INLINE static void origin(const Pose& T, const Pose& O, const JointStep&, Pose& A) {
        A = mul4(T, O);
    }
    KIN_INLINE static void motion(const ChainModel& m, std::size_t i, double v, const Pose& A, Pose& T) {
        T = mul4(A, joint_motion(m.types[i], m.axes[i], v));
    }
    KIN_INLINE static void finish(Pose&) {}
};

// The same products for an affine chain, with the bits of the full products, the sign of zero
// included, while every value is finite. Every term of every entry is kept; only products with
// a structural one are left out (x * 1.0 is x), and a term with a structural zero is formed as
// z = x * 0.0, once per column, and added at another place in its sum. A zero term changes a
// left-to-right sum of finite values only when the sum is a zero, which is -0.0 exactly when
// every term is -0.0, wherever the zero terms stand; so any placement gives the same bits, and
// the one taken keeps the dependency chains short. The zeros and ones of a motion are structural
// only while its joint value is finite; a non-finite value, once it appears, stays in its row
// to the end, so a finite end pose shows that nothing was left out unsafely. The bottom row is
// not tracked: finish writes the (+0, +0, +0, 1) that the full products give after a motion.
struct AffineProducts {
    using Col = Eigen::Vector4d;

    // Columns 0 to 2 of L * B where B has the identity as rotation block and +0.0 below it;
    // z_k = L.col(k) * 0.0.
    KIN_INLINE static void identity_block(const Pose& L, const Col& z0, const Col& z1,
                                          const Col& z2, const Col& z3, Pose& out) {
        const Col z01 = z0 + z1, z23 = z2 + z3;
        out.col(0) = (L.col(0) + z1) + z23;
        out.col(1) = (L.col(1) + z0) + z23;
        out.col(2) = (L.col(2) + z3) + z01;
    }

    KIN_INLINE static void origin(const Pose& T, const Pose& O, const JointStep& step, Pose& A) {
        const Col z3 = T.col(3) * 0.0;
        if (step.shift_only) {
            identity_block(T, T.col(0) * 0.0, T.col(1) * 0.0, T.col(2) * 0.0, z3, A);
        } else if (step.origin_bottom_positive_zeros) {
            for (int c = 0; c < 3; ++c)
                A.col(c) = (T.col(0) * O(0, c) + T.col(1) * O(1, c)) + (T.col(2) * O(2, c) + z3);
        } else {
            for (int c = 0; c < 3; ++c)
                A.col(c) = (T.col(0) * O(0, c) + T.col(1) * O(1, c)) +
                           (T.col(2) * O(2, c) + T.col(3) * O(3, c));
        }
        A.col(3) = ((T.col(0) * O(0, 3) + T.col(1) * O(1, 3)) + T.col(2) * O(2, 3)) + T.col(3);
    }

    KIN_INLINE static void motion(const ChainModel& m, std::size_t i, double v, const Pose& A, Pose& T) {
        const JointStep& step = m.steps[i];
        const Col z0 = A.col(0) * 0.0, z1 = A.col(1) * 0.0, z2 = A.col(2) * 0.0;
        const Col z3 = A.col(3) * 0.0;
        if (step.motion == Motion::rotation) {
            double R[3][3];
            rotation_block(step.u, v, R);
            for (int c = 0; c < 3; ++c)
                T.col(c) = (A.col(0) * R[0][c] + A.col(1) * R[1][c]) + (A.col(2) * R[2][c] + z3);
            T.col(3) = (A.col(3) + z2) + (z0 + z1);
        } else if (step.motion == Motion::rotation_z) {
            // About the local z axis the block is [[cc, ms, 0], [ps, cc, 0], [0, 0, 1]], every
            // zero +0.0, with the bits revolute_transform gives those entries.
            const double s = std::sin(v);
            const double cc = 1.0 + -(1.0 - std::cos(v));
            const double ms = 0.0 - s, ps = 0.0 + s;
            const Col z01 = z0 + z1, z23 = z2 + z3;
            T.col(0) = (A.col(0) * cc + A.col(1) * ps) + z23;
            T.col(1) = (A.col(0) * ms + A.col(1) * cc) + z23;
            T.col(2) = (A.col(2) + z3) + z01;
            T.col(3) = (A.col(3) + z2) + z01;
        } else if (step.motion == Motion::translation) {
            const double t0 = v * step.u(0), t1 = v * step.u(1), t2 = v * step.u(2);
            identity_block(A, z0, z1, z2, z3, T);
            T.col(3) = ((A.col(0) * t0 + A.col(1) * t1) + A.col(2) * t2) + A.col(3);
        } else {
            identity_block(A, z0, z1, z2, z3, T);
            T.col(3) = (A.col(3) + z2) + (z0 + z1);
        }
    }

    KIN_INLINE static void finish(Pose& T) { T.row(3) << 0.0, 0.0, 0.0, 1.0; }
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
            Products::origin(T, m.T_origin[i], m.steps[i], A);
        on_joint(i, static_cast<const Pose&>(A));
        Products::motion(m, i, joint_value(q, m.q_idx[i]), A, T);
        if (stops_after(end_joint_index, i)) break;
    }
    Products::finish(T);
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
