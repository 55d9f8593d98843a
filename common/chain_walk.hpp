// The chain composition T = (T * T_origin[i]) * M_i(v_i), with the optional stop after a joint.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "chain_model.hpp"
#include "joint_motion.hpp"
#include "pose_product.hpp"

namespace kin {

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
// a structural one are left out (x * 1.0 is x). A term with a structural zero, x * (+0.0), is the
// zero with x's sign, and a zero term changes a left-to-right sum of finite values only when the
// sum is a zero, which is -0.0 exactly when every term is -0.0, wherever the zero terms stand. So
// the zero terms of an entry are gathered into one signed zero (the AND of their sign bits) and
// added once, where it keeps the dependency chain short. The zeros and ones of a motion are
// structural only while its joint value is finite; a non-finite value, once it appears, stays in
// its row to the end (a kept term carries it), so a finite end pose shows that nothing was left
// out unsafely. The bottom row is not tracked: finish writes the (+0, +0, +0, 1) that the full
// products give after a motion.
struct AffineProducts {
    using Col = Eigen::Vector4d;

    // The bits common to a and b; of signed zeros, -0.0 exactly when both are -0.0.
    KIN_INLINE static Col both(const Col& a, const Col& b) {
        Col out;
        for (int r = 0; r < 4; ++r) {
            std::uint64_t x, y;
            std::memcpy(&x, &a(r), sizeof x);
            std::memcpy(&y, &b(r), sizeof y);
            x &= y;
            std::memcpy(&out(r), &x, sizeof x);
        }
        return out;
    }

    // x * (+0.0) for finite x: the zero with x's sign.
    KIN_INLINE static Col zero_term(const Col& x) {
        Col out;
        for (int r = 0; r < 4; ++r) {
            std::uint64_t b;
            std::memcpy(&b, &x(r), sizeof b);
            b &= std::uint64_t{1} << 63;
            std::memcpy(&out(r), &b, sizeof b);
        }
        return out;
    }

    // Columns 0 to 2 of L * B where B has the identity as rotation block and +0.0 below it.
    KIN_INLINE static void identity_block(const Pose& L, Pose& out) {
        const Col l01 = both(L.col(0), L.col(1)), l23 = both(L.col(2), L.col(3));
        out.col(0) = L.col(0) + zero_term(both(L.col(1), l23));
        out.col(1) = L.col(1) + zero_term(both(L.col(0), l23));
        out.col(2) = L.col(2) + zero_term(both(l01, L.col(3)));
    }

    // Column 3 of T * O: O(3, 3) is 1, and no term of it multiplies a structural zero.
    KIN_INLINE static void origin_translation(const Pose& T, const Pose& O, Pose& A) {
        A.col(3) = ((T.col(0) * O(0, 3) + T.col(1) * O(1, 3)) + T.col(2) * O(2, 3)) + T.col(3);
    }

    KIN_INLINE static void origin(const Pose& T, const Pose& O, const JointStep& step, Pose& A) {
        if (step.shift_only) {
            identity_block(T, A);
        } else if (step.origin_bottom_positive_zeros) {
            const Col z3 = zero_term(T.col(3));
            for (int c = 0; c < 3; ++c)
                A.col(c) = (T.col(0) * O(0, c) + T.col(1) * O(1, c)) + (T.col(2) * O(2, c) + z3);
        } else {
            for (int c = 0; c < 3; ++c)
                A.col(c) = (T.col(0) * O(0, c) + T.col(1) * O(1, c)) +
                           (T.col(2) * O(2, c) + T.col(3) * O(3, c));
        }
        origin_translation(T, O, A);
    }

    KIN_INLINE static void motion(const ChainModel& m, std::size_t i, double v, const Pose& A, Pose& T) {
        const JointStep& step = m.steps[i];
        if (step.motion == Motion::rotation) {
            double R[3][3];
            rotation_block(step.u, v, R);
            const Col z3 = zero_term(A.col(3));
            for (int c = 0; c < 3; ++c)
                T.col(c) = (A.col(0) * R[0][c] + A.col(1) * R[1][c]) + (A.col(2) * R[2][c] + z3);
            T.col(3) = A.col(3) + zero_term(both(both(A.col(0), A.col(1)), A.col(2)));
        } else if (step.motion == Motion::rotation_z) {
            // About the local z axis the block is [[cc, ms, 0], [ps, cc, 0], [0, 0, 1]], every
            // zero +0.0, with the bits revolute_transform gives those entries.
            const double s = std::sin(v);
            const double cc = 1.0 + -(1.0 - std::cos(v));
            const double ms = 0.0 - s, ps = 0.0 + s;
            const Col a01 = both(A.col(0), A.col(1));
            const Col z23 = zero_term(both(A.col(2), A.col(3)));
            T.col(0) = (A.col(0) * cc + A.col(1) * ps) + z23;
            T.col(1) = (A.col(0) * ms + A.col(1) * cc) + z23;
            T.col(2) = A.col(2) + zero_term(both(a01, A.col(3)));
            T.col(3) = A.col(3) + zero_term(both(a01, A.col(2)));
        } else if (step.motion == Motion::translation) {
            const double t0 = v * step.u(0), t1 = v * step.u(1), t2 = v * step.u(2);
            identity_block(A, T);
            T.col(3) = ((A.col(0) * t0 + A.col(1) * t1) + A.col(2) * t2) + A.col(3);
        } else {
            identity_block(A, T);
            T.col(3) = A.col(3) + zero_term(both(both(A.col(0), A.col(1)), A.col(2)));
        }
    }

    KIN_INLINE static void finish(Pose& T) { T.row(3) << 0.0, 0.0, 0.0, 1.0; }
};

// The affine products without their zero terms, as AffineProducts but with copies where the
// products with the identity blocks are. While every value is finite each entry equals the full
// products' up to the sign of a zero, so a result without a zero entry has their bits; the walks
// that take this path first keep it only then.
struct SkipZeroTerms {
    KIN_INLINE static void origin(const Pose& T, const Pose& O, const JointStep& step, Pose& A) {
        if (step.shift_only) {
            A.leftCols<3>() = T.leftCols<3>();
        } else {
            for (int c = 0; c < 3; ++c)
                A.col(c) = (T.col(0) * O(0, c) + T.col(1) * O(1, c)) + T.col(2) * O(2, c);
        }
        AffineProducts::origin_translation(T, O, A);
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

    KIN_INLINE static void finish(Pose& T) { AffineProducts::finish(T); }
};

// Joints first, first + 1, ... up to the stop, from the identity, or from A_first, joint first's
// frame before its motion, when that is given. on_joint(i, A) sees each of these joints' A.
// Forced inline: the walks of a call share one body, and the on_joint calls stay direct.
template <class Products, class OnJoint>
KIN_INLINE Pose walk_from(Products& products, const ChainModel& m, const double* q,
                          std::int32_t end_joint_index, std::size_t first, const Pose* A_first,
                          OnJoint&& on_joint) {
    Pose T = Pose::Identity();
    Pose A;
    for (std::size_t i = first; i < m.size(); ++i) {
        if (i == first && A_first)
            A = *A_first;
        else
            products.origin(T, m.T_origin[i], m.steps[i], A);
        on_joint(i, static_cast<const Pose&>(A));
        products.motion(m, i, joint_value(q, m.q_idx[i]), A, T);
        if (stops_after(end_joint_index, i)) break;
    }
    products.finish(T);
    return T;
}

inline bool affine_part_finite(const Pose& T) {
    bool ok = true;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 3; ++r) ok = ok && std::isfinite(T(r, c));
    return ok;
}

// Every entry of rows 0 to 2 finite and not a zero: a SkipZeroTerms result with exact bits.
inline bool affine_part_finite_nonzero(const Pose& T) {
    bool ok = true;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 3; ++r) ok = ok && std::isfinite(T(r, c)) && T(r, c) != 0.0;
    return ok;
}

// Joints first, first + 1, ... up to the stop, from A_first, joint first's frame before its
// motion, with the bits of the full products: by AffineProducts when every value stays finite
// (affine chains only), else by the full products. on_joint may see a joint twice, the second
// time with the values of the full products.
template <class OnJoint>
KIN_INLINE Pose walk_exact_from(const ChainModel& m, const double* q,
                                std::int32_t end_joint_index, std::size_t first,
                                const Pose* A_first, bool affine, OnJoint&& on_joint) {
    if (affine) {
        AffineProducts exact;
        const Pose T = walk_from(exact, m, q, end_joint_index, first, A_first, on_joint);
        if (affine_part_finite(T)) return T;
    }
    FullProducts full;
    return walk_from(full, m, q, end_joint_index, first, A_first, on_joint);
}

// The end pose alone of the same walk: first by SkipZeroTerms, kept when it has no zero entry
// (the common case away from axis-aligned configurations), else as walk_exact_from.
inline Pose end_pose_from(const ChainModel& m, const double* q, std::int32_t end_joint_index,
                          std::size_t first, const Pose* A_first, bool affine) {
    const auto none = [](std::size_t, const Pose&) {};
    if (affine) {
        SkipZeroTerms skip;
        const Pose T = walk_from(skip, m, q, end_joint_index, first, A_first, none);
        if (affine_part_finite_nonzero(T)) return T;
    }
    return walk_exact_from(m, q, end_joint_index, first, A_first, affine, none);
}

// True when the walk ends before the first joint whose motion reads the joint vector.
inline bool walk_ends_in_prefix(const ChainModel& m, std::int32_t end_joint_index) {
    return m.first_varying == m.size() ||
           (end_joint_index >= 0 && static_cast<std::size_t>(end_joint_index) < m.first_varying);
}

// The constant frames of the joints before the first varying one, as the full products give
// them at every q. Returns true with the end pose in T when the walk ends among them.
template <class OnJoint>
inline bool walk_prefix(const ChainModel& m, std::int32_t end_joint_index, OnJoint&& on_joint,
                        Pose& T) {
    const std::size_t first = m.first_varying;
    for (std::size_t i = 0; i < first; ++i) {
        on_joint(i, m.prefix_A[i]);
        if (stops_after(end_joint_index, i)) {
            T = m.prefix_T[i];
            return true;
        }
    }
    if (first < m.size()) return false;
    T = first == 0 ? Pose::Identity() : m.prefix_T[first - 1];
    return true;
}

// Walks the chain at joint vector q and returns the end pose. The walk stops after joint
// end_joint_index when it is >= 0; any other value (negative, or past the last joint) walks all.
// on_joint(i, A) sees each walked joint's frame before its own motion; it may see a joint twice,
// the second time with the values of the full products.
template <class OnJoint>
inline Pose walk_chain(const ChainModel& m, const double* q, std::int32_t end_joint_index,
                       OnJoint&& on_joint) {
    Pose T;
    if (walk_prefix(m, end_joint_index, on_joint, T)) return T;
    const std::size_t first = m.first_varying;
    return walk_exact_from(m, q, end_joint_index, first, &m.prefix_A[first], m.affine, on_joint);
}

inline Pose walk_chain(const ChainModel& m, const double* q,
                       std::int32_t end_joint_index = walk_all_joints) {
    Pose T;
    if (walk_prefix(m, end_joint_index, [](std::size_t, const Pose&) {}, T)) return T;
    const std::size_t first = m.first_varying;
    return end_pose_from(m, q, end_joint_index, first, &m.prefix_A[first], m.affine);
}

}  // namespace kin
