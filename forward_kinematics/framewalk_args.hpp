// The checked entry point of _framewalk: a ChainFK from the caller's arrays.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "../binding/chain_arrays.hpp"
#include "chain_fk.hpp"

namespace kin {

// Checks run before the chain is built, so a ChainFK is only made from arrays that passed them.
inline std::unique_ptr<ChainFK> chain_fk_from_arrays(const ArrayView<std::int32_t>& types,
                                                     const ArrayView<std::int32_t>& q_idx,
                                                     const ArrayView<double>& T_origin,
                                                     const ArrayView<double>& axes,
                                                     std::int32_t n_dof) {
    // Each of the two checks gets its own message: one for wrong ranks, one for joint arrays whose
    // lengths disagree.
    ChainModel chain = chain_from_arrays(types, q_idx, T_origin, axes,
                                         "invalid array ranks for ChainFK",
                                         "ChainFK: inconsistent joint array shapes");
    // fk_end_batch reads q[q_idx] inside vectors of n_dof entries, so this bound is ChainFK's
    // precondition.
    require_q_idx_below(chain, n_dof, "ChainFK: q_idx entries must be below n_dof");
    return std::make_unique<ChainFK>(std::move(chain), n_dof);
}

}  // namespace kin
