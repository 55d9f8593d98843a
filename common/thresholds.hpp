// The numeric thresholds of the exact rules, named once; tests/reference.py uses the same names.
#pragma once

namespace kin {

constexpr double AXIS_EPS = 1e-10;                 // axis norm: normalise or not, rotate or not
constexpr double SMALL_ANGLE = 1e-10;              // rotation_error: below it, half the skew part
constexpr double HALF_TURN = 3.141492653589793;    // pi - 1e-4: above it, axis from the diagonal
constexpr double STEP_NORM_GUARD = 1e-15;          // added to a step norm before dividing by it
constexpr double STALL_DECREASE = 1e-8;            // relative decrease below which an iterate stalls
constexpr int STALL_LIMIT = 15;                    // stalled iterates in a row that end a solve

}  // namespace kin
