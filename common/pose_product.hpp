// mul4: the full 4 x 4 product of the chain composition, every entry summed left to right.
#pragma once

#include "joint_motion.hpp"

namespace kin {

// Each entry summed ((t0 + t1) + t2) + t3; the bottom row is computed too.
inline Pose mul4(const Pose& L, const Pose& R) {
    Pose out;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            out(r, c) = ((L(r, 0) * R(0, c) + L(r, 1) * R(1, c)) + L(r, 2) * R(2, c)) +
                        L(r, 3) * R(3, c);
    return out;
}

}  // namespace kin
