// rotation_error: the rotation vector of R_target * R_current^T that both solvers drive to zero.
#pragma once

#include <Eigen/Core>

#include <cmath>

#include "thresholds.hpp"

namespace kin {

inline Eigen::Vector3d rotation_error(const Eigen::Matrix3d& R_current,
                                      const Eigen::Matrix3d& R_target) {
    // M(r, c) sums R_target(r, i) * R_current(c, i), so M is R_target * R_current^T without
    // forming the transpose; a rotation's angle and axis are read from M's trace and skew part.
    Eigen::Matrix3d M;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            M(r, c) = (R_target(r, 0) * R_current(c, 0) + R_target(r, 1) * R_current(c, 1)) +
                      R_target(r, 2) * R_current(c, 2);

    // Cosine of the angle from the trace, (tr M - 1) / 2; for M the identity, t = (3 - 1) / 2 = 1
    // and the angle is 0.
    double t = (((M(0, 0) + M(1, 1)) + M(2, 2)) - 1.0) * 0.5;
    t = t < 1.0 ? t : 1.0;  // a NaN trace becomes 1: angle 0
    if (t < -1.0) t = -1.0;
    const double angle = std::acos(t);
    const Eigen::Vector3d v(M(2, 1) - M(1, 2), M(0, 2) - M(2, 0), M(1, 0) - M(0, 1));

    // Here sin(angle) is about angle, so angle / (2 sin) is about 1/2; taking 0.5 directly also
    // avoids 0 / 0 at angle 0.
    if (angle < SMALL_ANGLE) return Eigen::Vector3d(0.5 * v(0), 0.5 * v(1), 0.5 * v(2));

    if (angle > HALF_TURN) {
        // Near a half turn v vanishes; take the axis from the largest diagonal entry instead.
        int k = M(1, 1) > M(0, 0) ? 1 : 0;
        if (M(2, 2) > M(k, k)) k = 2;
        // At a half turn M = 2 a a^T - I, so M(k, k) + 1 = 2 a_k^2 and s is a_k^2; the
        // off-diagonal pairs add to 4 a_k a_j, which gives the other components below.
        const double s = (M(k, k) + 1.0) * 0.5;
        Eigen::Vector3d a(0.0, 0.0, 0.0);
        if (s > 1e-20) {
            const int j = (k + 1) % 3, l = (k + 2) % 3;
            a(k) = std::sqrt(s);
            a(j) = (M(k, j) + M(j, k)) * 0.25 / a(k);
            a(l) = (M(k, l) + M(l, k)) * 0.25 / a(k);
        } else {
            a = Eigen::Vector3d(1.0, 0.0, 0.0);
        }
        const double sq = (a(0) * a(0) + a(1) * a(1)) + a(2) * a(2);
        if (sq > 0.0) {
            const double len = std::sqrt(sq);
            a = Eigen::Vector3d(a(0) / len, a(1) / len, a(2) / len);
        }
        return Eigen::Vector3d(angle * a(0), angle * a(1), angle * a(2));
    }

    // v is 2 sin(angle) times the unit axis; for 0.5 rad about z, v = (0, 0, 2 sin 0.5) and the
    // result is (0, 0, 0.5).
    const double scale = angle / (std::sin(angle) + std::sin(angle));
    return Eigen::Vector3d(scale * v(0), scale * v(1), scale * v(2));
}

}  // namespace kin
