// The joint motions revolute_transform and prismatic_transform, and the joint value lookup.
#pragma once

#include <cmath>
#include <cstdint>

#include "chain_model.hpp"

namespace kin {

// Plain sum of squares, no scaling against overflow.
inline double axis_norm(const Eigen::Vector3d& a) {
    return std::sqrt((a(0) * a(0) + a(1) * a(1)) + a(2) * a(2));
}

// Rodrigues form R = (I + s K) + (c K) K with c = 1 - cos(angle), every sum left to right.
inline Pose revolute_transform(const Eigen::Vector3d& axis, double angle) {
    Pose T = Pose::Identity();
    const double n = axis_norm(axis);
    if (n < 1e-10) return T;  // a NaN norm falls through and poisons the rotation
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
    if (n > 1e-10) u = Eigen::Vector3d(axis(0) / n, axis(1) / n, axis(2) / n);
    T(0, 3) = distance * u(0);
    T(1, 3) = distance * u(1);
    T(2, 3) = distance * u(2);
    return T;
}

// Precondition: a non-negative idx is inside q.
inline double joint_value(const double* q, std::int32_t idx) { return idx >= 0 ? q[idx] : 0.0; }

inline bool is_driving(std::int32_t type) { return type == revolute || type == prismatic; }

inline Pose joint_motion(std::int32_t type, const Eigen::Vector3d& axis, double v) {
    if (type == revolute) return revolute_transform(axis, v);
    if (type == prismatic) return prismatic_transform(axis, v);
    return Pose::Identity();
}

}  // namespace kin
