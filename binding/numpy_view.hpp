// Conversions between NumPy arrays and the plain views and buffers of the C++ core: the array
// argument with its caster, and new result arrays.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "array_view.hpp"
#include "joint_vector.hpp"

namespace kin {

// The conversion every array argument goes through: any array-like, cast by force.
template <class T>
using StandardArray = pybind11::array_t<T, pybind11::array::forcecast>;

// An array argument with elements of type T (float64 or int32), held for the call. It is the
// caller's own array when that already has this dtype, native byte order and aligned storage,
// else NumPy's forced conversion of it into aligned storage, so every element may be read as T.
template <class T>
class ArrayArg {
public:
    const T* data() const { return reinterpret_cast<const T*>(proxy()->data); }
    int ndim() const { return proxy()->nd; }
    const std::ptrdiff_t* shape() const { return proxy()->dimensions; }
    std::ptrdiff_t shape(int i) const { return proxy()->dimensions[i]; }
    const std::ptrdiff_t* strides() const { return proxy()->strides; }

private:
    const pybind11::detail::PyArray_Proxy* proxy() const {
        return pybind11::detail::array_proxy(array_.ptr());
    }

    pybind11::object array_;
    friend class pybind11::detail::type_caster<ArrayArg<T>>;
};

template <class T>
ArrayView<T> view(const ArrayArg<T>& a) {
    return ArrayView<T>{a.data(), a.ndim(), a.shape(), a.strides()};
}

// A new C-contiguous array of the given shape whose entries the caller writes; one NumPy call,
// no shape or stride containers.
template <class T, std::size_t N>
pybind11::array_t<T> new_array(const std::ptrdiff_t (&shape)[N]) {
    static_assert(sizeof(std::ptrdiff_t) == sizeof(Py_intptr_t), "NumPy dimensions are Py_intptr_t");
    const auto& api = pybind11::detail::npy_api::get();
    PyObject* out = api.PyArray_NewFromDescr_(api.PyArray_Type_,
                                              pybind11::dtype::of<T>().release().ptr(),
                                              static_cast<int>(N), shape, nullptr, nullptr, 0,
                                              nullptr);
    if (out == nullptr) throw pybind11::error_already_set();
    return pybind11::reinterpret_steal<pybind11::array_t<T>>(out);
}

// Checks q, allocates a new (batch, rows, cols) float64 array and lets fill(values, batch, out)
// write every entry; values are q's joint vectors in logical row-major order.
template <class Fill>
pybind11::array_t<double> batch_result(const ArrayArg<double>& q, std::int32_t n_dof,
                                       std::ptrdiff_t rows, std::ptrdiff_t cols, Fill&& fill) {
    const ArrayView<double> v = view(q);
    const std::ptrdiff_t batch = joint_vector_batch(v, n_dof);
    pybind11::array_t<double> out = new_array<double>({batch, rows, cols});
    std::vector<double> scratch;  // stays empty, unallocated, for a C-contiguous q
    fill(row_major_data(v, scratch), static_cast<std::int64_t>(batch), out.mutable_data());
    return out;
}

}  // namespace kin

namespace pybind11::detail {

// Shows in signatures and refuses arguments exactly as the standard conversion does; an array
// that needs no conversion skips NumPy's generic conversion machinery.
template <class T>
class type_caster<kin::ArrayArg<T>> {
public:
    using Standard = kin::StandardArray<T>;
    PYBIND11_TYPE_CASTER(kin::ArrayArg<T>, make_caster<Standard>::name);

    bool load(handle src, bool convert) {
        if (usable_as_is(src)) {
            value.array_ = reinterpret_borrow<object>(src);
            return true;
        }
        if (!convert && !Standard::check_(src)) return false;
        // The standard conversion, asking for aligned storage as well.
        const auto& api = npy_api::get();
        PyObject* converted = api.PyArray_FromAny_(
            src.ptr(), dtype::of<T>().release().ptr(), 0, 0,
            npy_api::NPY_ARRAY_ENSUREARRAY_ | npy_api::NPY_ARRAY_FORCECAST_ |
                npy_api::NPY_ARRAY_ALIGNED_,
            nullptr);
        if (converted == nullptr) {
            PyErr_Clear();
            return false;
        }
        value.array_ = reinterpret_steal<object>(converted);
        return true;
    }

    static handle cast(const kin::ArrayArg<T>& src, return_value_policy, handle) {
        return src.array_.inc_ref();
    }

private:
    // An exact ndarray of T's own dtype in native byte order, with every element aligned: what
    // the standard conversion would hand back unchanged.
    static bool usable_as_is(handle src) {
        const auto& api = npy_api::get();
        if (Py_TYPE(src.ptr()) != api.PyArray_Type_) return false;
        const PyArray_Proxy* a = array_proxy(src.ptr());
        if ((a->flags & npy_api::NPY_ARRAY_ALIGNED_) == 0) return false;
        const auto* d = array_descriptor_proxy(a->descr);
        constexpr char native = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? '>' : '<';
        return d->type_num == npy_format_descriptor<T>::value &&
               (d->byteorder == '=' || d->byteorder == native);
    }
};

}  // namespace pybind11::detail
