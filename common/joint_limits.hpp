// Joint limits and clamp_to_limits: the lower limit first, then the upper one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kin {

// Invariant: all four vectors have the joint vector's length. Flags are 0 or 1.
struct JointLimits {
    std::vector<double> lo;
    std::vector<double> hi;
    std::vector<std::uint8_t> has_lo;
    std::vector<std::uint8_t> has_hi;
};

// Strict comparisons: a NaN entry or a NaN limit is never replaced; lo > hi ends at hi.
// Precondition: q has at least as many entries as the limits.
inline void clamp_to_limits(double* q, const JointLimits& lim) {
    const std::size_t n = lim.lo.size();
    for (std::size_t k = 0; k < n; ++k) {
        if (lim.has_lo[k] && lim.lo[k] > q[k]) q[k] = lim.lo[k];
        if (lim.has_hi[k] && q[k] > lim.hi[k]) q[k] = lim.hi[k];
    }
}

}  // namespace kin
