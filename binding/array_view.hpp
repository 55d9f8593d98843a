// ArrayView: a borrowed, possibly strided view of a caller's array, read in logical row-major order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kin {

// Borrowed for the duration of one call; strides are in bytes and may be negative.
template <class T>
struct ArrayView {
    const T* data = nullptr;
    int ndim = 0;
    const std::ptrdiff_t* shape = nullptr;
    const std::ptrdiff_t* strides = nullptr;

    std::ptrdiff_t dim(int i) const { return shape[i]; }

    const T& at(std::ptrdiff_t i) const {
        return *reinterpret_cast<const T*>(reinterpret_cast<const char*>(data) + i * strides[0]);
    }
    const T& at(std::ptrdiff_t i, std::ptrdiff_t j) const {
        return *reinterpret_cast<const T*>(reinterpret_cast<const char*>(data) + i * strides[0] +
                                           j * strides[1]);
    }
    const T& at(std::ptrdiff_t i, std::ptrdiff_t j, std::ptrdiff_t k) const {
        return *reinterpret_cast<const T*>(reinterpret_cast<const char*>(data) + i * strides[0] +
                                           j * strides[1] + k * strides[2]);
    }

    std::ptrdiff_t size() const {
        std::ptrdiff_t n = 1;
        for (int i = 0; i < ndim; ++i) n *= shape[i];
        return n;
    }

    bool c_contiguous() const {
        std::ptrdiff_t expected = sizeof(T);
        for (int i = ndim - 1; i >= 0; --i) {
            if (shape[i] != 1 && strides[i] != expected) return false;
            expected *= shape[i];
        }
        return true;
    }
};

// Pointer to the view's elements in logical row-major order: the view's own storage when it is
// C-contiguous, otherwise a copy made into `scratch`. NumPy arrays have at most 64 dimensions.
template <class T>
const T* row_major_data(const ArrayView<T>& v, std::vector<T>& scratch) {
    if (v.c_contiguous()) return v.data;
    scratch.resize(static_cast<std::size_t>(v.size()));
    std::ptrdiff_t idx[64] = {};
    for (std::size_t flat = 0; flat < scratch.size(); ++flat) {
        const char* p = reinterpret_cast<const char*>(v.data);
        for (int d = 0; d < v.ndim; ++d) p += idx[d] * v.strides[d];
        scratch[flat] = *reinterpret_cast<const T*>(p);
        for (int d = v.ndim - 1; d >= 0; --d) {
            if (++idx[d] < v.shape[d]) break;
            idx[d] = 0;
        }
    }
    return scratch.data();
}

}  // namespace kin
