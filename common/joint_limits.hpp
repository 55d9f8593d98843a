// Joint limits and clamp_to_limits: the lower limit first, then the upper one.
#pragma once

#include <cstdint>
#include <vector>

#include "array_view.hpp"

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

// Copies 1-D arrays whose lengths the caller has checked.
inline JointLimits copy_limits(const ArrayView<double>& lo, const ArrayView<double>& hi,
                               const ArrayView<std::int32_t>& has_lo,
                               const ArrayView<std::int32_t>& has_hi) {
    JointLimits lim;
    const std::ptrdiff_t n = lo.dim(0);
    lim.lo.resize(static_cast<std::size_t>(n));
    lim.hi.resize(static_cast<std::size_t>(n));
    lim.has_lo.resize(static_cast<std::size_t>(n));
    lim.has_hi.resize(static_cast<std::size_t>(n));
    for (std::ptrdiff_t k = 0; k < n; ++k) {
        lim.lo[k] = lo.at(k);
        lim.hi[k] = hi.at(k);
        lim.has_lo[k] = has_lo.at(k) != 0;
        lim.has_hi[k] = has_hi.at(k) != 0;
    }
    return lim;
}

}  // namespace kin
