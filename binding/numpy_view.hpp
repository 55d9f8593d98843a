// Conversions between pybind11's NumPy arrays and the plain views and buffers of the C++ core.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

#include "../common/array_view.hpp"
#include "../common/joint_vector.hpp"

namespace kin {

template <class T>
using ArrayArg = pybind11::array_t<T, pybind11::array::forcecast>;

template <class T>
ArrayView<T> view(const ArrayArg<T>& a) {
    return ArrayView<T>{a.data(), static_cast<int>(a.ndim()), a.shape(), a.strides()};
}

// Checks q, allocates a new (batch, rows, cols) float64 array and lets fill(values, batch, out)
// write every entry; values are q's joint vectors in logical row-major order.
template <class Fill>
pybind11::array_t<double> batch_result(const ArrayArg<double>& q, std::int32_t n_dof,
                                       std::ptrdiff_t rows, std::ptrdiff_t cols, Fill&& fill) {
    const ArrayView<double> v = view(q);
    const std::ptrdiff_t batch = joint_vector_batch(v, n_dof);
    pybind11::array_t<double> out(std::vector<std::ptrdiff_t>{batch, rows, cols});
    std::vector<double> scratch;
    fill(row_major_data(v, scratch), static_cast<std::int64_t>(batch), out.mutable_data());
    return out;
}

}  // namespace kin
