// ChainFK: a chain with its joint-vector length, and the batched end-frame forward kinematics.
#pragma once

#include <cstdint>
#include <utility>

#include "../common/chain_model.hpp"
#include "../common/chain_walk.hpp"

namespace kin {

class ChainFK {
public:
    // Precondition: every non-negative q_idx of chain is below n_dof.
    ChainFK(ChainModel chain, std::int32_t n_dof) : n_dof(n_dof), chain(std::move(chain)) {}

    // values: batch joint vectors of n_dof entries each; out: batch row-major 4 x 4 poses.
    void fk_end_batch(const double* values, std::int64_t batch, double* out) const {
        for (std::int64_t k = 0; k < batch; ++k) {
            const Pose T = walk_chain(chain, values + k * n_dof);
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) out[16 * k + 4 * r + c] = T(r, c);
        }
    }

    const std::int32_t n_dof;
    const ChainModel chain;
};

}  // namespace kin
