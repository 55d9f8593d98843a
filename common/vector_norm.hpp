// norm_of: the Euclidean norm with the squares added left to right, as both solvers measure errors.
#pragma once

#include <cmath>
#include <cstddef>

namespace kin {

inline double norm_of(const double* v, std::ptrdiff_t n) {
    double acc = 0.0;
    for (std::ptrdiff_t k = 0; k < n; ++k) acc = acc + v[k] * v[k];
    return std::sqrt(acc);
}

}  // namespace kin
