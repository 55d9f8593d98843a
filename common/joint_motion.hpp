// JointType, Pose, the joint motions revolute_transform and prismatic_transform, and the joint
// value lookup.
#pragma once

#include <Eigen/Core>

#include <cmath>
#include <cstdint>

#include "inline.hpp"
#include "thresholds.hpp"

namespace kin {

enum JointType : std::int32_t { fixed = 0, revolute = 1, prismatic = 2 };  // any other code acts as fixed

using Pose = Eigen::Matrix4d;  // column-major, like the T_origin rows it is copied from

// Plain sum of squares, no scaling against overflow.
inline double axis_norm(const Eigen::Vector3d& a) {
    return std::sqrt((a(0) * a(0) + a(1) * a(1)) + a(2) * a(2));
}

// Rodrigues form R = (I + s K) + (c K) K with c = 1 - cos(angle), every sum left to right.
inline Pose revolute_transform(const Eigen::Vector3d& axis, double angle) {
    Pose T = Pose::Identity();
    const double n = axis_norm(axis);
    if (n < AXIS_EPS) return T;  // a NaN norm falls through and poisons the rotation
    const double ux = axis(0) / n, uy = axis(1) / n, uz = axis(2) / n;
    const double K[3][3] = {{0.0, -uz, uy}, {uz, 0.0, -ux}, {-uy, ux, 0.0}};
    const double s = std::sin(angle);
    const double c = 1.0 - std::cos(angle);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const double P = ((c * K[i][0]) * K[0][j] + (c * K[i][1]) * K[1][j]) +
                             (c * K[i][2]) * K[2][j];
            T(i, j) = ((i == j ? 1.0 : 0.0) + s * K[i][j]) + P;
        }
    }
    return T;
}

inline Pose prismatic_transform(const Eigen::Vector3d& axis, double distance) {
    Pose T = Pose::Identity();
    const double n = axis_norm(axis);
    Eigen::Vector3d u = axis;
    if (n > AXIS_EPS) u = Eigen::Vector3d(axis(0) / n, axis(1) / n, axis(2) / n);
    T(0, 3) = distance * u(0);
    T(1, 3) = distance * u(1);
    T(2, 3) = distance * u(2);
    return T;
}

inline bool is_positive_zero(double x) { return x == 0.0 && !std::signbit(x); }

// Precondition: a non-negative idx is inside q.
inline double joint_value(const double* q, std::int32_t idx) { return idx >= 0 ? q[idx] : 0.0; }

inline bool is_driving(std::int32_t type) { return type == revolute || type == prismatic; }

inline Pose joint_motion(std::int32_t type, const Eigen::Vector3d& axis, double v) {
    if (type == revolute) return revolute_transform(axis, v);
    if (type == prismatic) return prismatic_transform(axis, v);
    return Pose::Identity();
}

enum class Motion : std::uint8_t { none, rotation, rotation_z, translation };

// What a joint's motion needs at every evaluation, derived once from its stored type and axis
// with the same operations the two motions apply to it.
struct JointStep {
    Motion motion = Motion::none;
    Eigen::Vector3d u = Eigen::Vector3d::Zero();  // unit axis, or the raw one for a short prismatic
    Eigen::Vector3d column_u = Eigen::Vector3d::Zero();  // axis of its Jacobian column
    bool column_along_z = false;  // column_u is (zero, zero, 1.0), zeros of either sign
    // Of the joint's origin: the identity as rotation block and bottom row (0, 0, 0, 1), every
    // zero +0.0; and bottom row entries 0 to 2 all +0.0.
    bool shift_only = false;
    bool origin_bottom_positive_zeros = false;
};

inline JointStep joint_step(std::int32_t type, const Eigen::Vector3d& a) {
    JointStep step;
    const double n = axis_norm(a);
    // The column normalises only strictly above the threshold, unlike the rotation.
    step.column_u = n > AXIS_EPS ? Eigen::Vector3d(a(0) / n, a(1) / n, a(2) / n) : a;
    step.column_along_z =
        step.column_u(0) == 0.0 && step.column_u(1) == 0.0 && step.column_u(2) == 1.0;
    if (type == revolute && !(n < AXIS_EPS)) {
        step.u = Eigen::Vector3d(a(0) / n, a(1) / n, a(2) / n);
        const bool z = step.u(0) == 0.0 && step.u(1) == 0.0 && step.u(2) == 1.0;
        step.motion = z ? Motion::rotation_z : Motion::rotation;
    } else if (type == prismatic) {
        step.motion = Motion::translation;
        step.u = n > AXIS_EPS ? Eigen::Vector3d(a(0) / n, a(1) / n, a(2) / n) : a;
    }
    return step;
}

// The rotation block of revolute_transform about the unit axis u, leaving out only the terms
// that multiply a structural zero of the skew matrix. With finite s and c those terms are zeros:
// a diagonal entry 1 + P is the same whatever their signs, and an off-diagonal entry
// (0.0 + s K) + P is a zero only as +0.0, which the final + 0.0 restores.
KIN_INLINE void rotation_block(const Eigen::Vector3d& u, double angle, double R[3][3]) {
    const double ux = u(0), uy = u(1), uz = u(2);
    const double s = std::sin(angle);
    const double c = 1.0 - std::cos(angle);
    const double cK01 = c * -uz, cK02 = c * uy, cK10 = c * uz;
    const double cK12 = c * -ux, cK20 = c * -uy, cK21 = c * ux;
    R[0][0] = 1.0 + (cK01 * uz + cK02 * -uy);
    R[1][1] = 1.0 + (cK10 * -uz + cK12 * ux);
    R[2][2] = 1.0 + (cK20 * uy + cK21 * -ux);
    R[0][1] = (s * -uz + cK02 * ux) + 0.0;
    R[0][2] = (s * uy + cK01 * -ux) + 0.0;
    R[1][0] = (s * uz + cK12 * -uy) + 0.0;
    R[1][2] = (s * -ux + cK10 * uy) + 0.0;
    R[2][0] = (s * -uy + cK21 * uz) + 0.0;
    R[2][1] = (s * ux + cK20 * -uz) + 0.0;
}

}  // namespace kin
