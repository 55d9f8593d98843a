// The checks of a joint-vector argument and the batch convention: (n_dof,) or (batch, n_dof).
#pragma once

#include <cstdint>
#include <stdexcept>

#include "array_view.hpp"

namespace kin {

// Number of joint vectors in q: 1 for a 1-D q, the first dimension (possibly 0) for a 2-D q.
inline std::ptrdiff_t joint_vector_batch(const ArrayView<double>& q, std::int32_t n_dof) {
    if (q.ndim == 1) {
        if (q.dim(0) != n_dof) throw std::runtime_error("q length does not match n_dof");
        return 1;
    }
    if (q.ndim == 2) {
        if (q.dim(1) != n_dof) throw std::runtime_error("q.shape[1] does not match n_dof");
        return q.dim(0);
    }
    throw std::runtime_error("q must be (n_dof,) or (batch, n_dof)");
}

}  // namespace kin
