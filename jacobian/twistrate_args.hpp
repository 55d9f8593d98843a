// The checked entry points of _twistrate: a ChainJacobian from the caller's arrays, and the check
// of the finite-difference step.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>

#include "../binding/chain_arrays.hpp"
#include "chain_jacobian.hpp"

namespace kin {

inline std::unique_ptr<ChainJacobian> chain_jacobian_from_arrays(
    const ArrayView<std::int32_t>& types, const ArrayView<std::int32_t>& q_idx,
    const ArrayView<double>& T_origin, const ArrayView<double>& axes, std::int32_t n_dof,
    std::int32_t end_joint_index) {
    ChainModel chain = chain_from_arrays(types, q_idx, T_origin, axes,
                                         "invalid array ranks for ChainJacobian",
                                         "ChainJacobian: inconsistent joint array shapes");
    require_q_idx_below(chain, n_dof, "ChainJacobian: q_idx entries must be below n_dof");
    return std::make_unique<ChainJacobian>(std::move(chain), n_dof, end_joint_index);
}

// Accepted iff epsilon > 0 and finite; a NaN fails the comparison.
inline void require_valid_epsilon(double epsilon) {
    if (!(epsilon > 0.0 && std::isfinite(epsilon)))
        throw std::runtime_error("epsilon must be positive finite");
}

}  // namespace kin
