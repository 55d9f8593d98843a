// pose_error: the six-row error of an end pose against a target, as both solvers measure it.
#pragma once

#include <Eigen/Core>

#include "joint_motion.hpp"
#include "rotation_error.hpp"

namespace kin {

// e[0..2] = target translation minus current translation, e[3..5] = rotation_error(current,
// target). The bottom row of the target is never read.
inline void pose_error(const Pose& T_current, const Pose& T_target, double* e) {
    for (int r = 0; r < 3; ++r) e[r] = T_target(r, 3) - T_current(r, 3);
    const Eigen::Vector3d w =
        rotation_error(T_current.topLeftCorner<3, 3>(), T_target.topLeftCorner<3, 3>());
    for (int r = 0; r < 3; ++r) e[3 + r] = w(r);
}

}  // namespace kin
