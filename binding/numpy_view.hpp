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
// else NumPy's forced conversion of it into aligned storage, so every element may be read as T;
// view() checks that again when the call reads it.
template <class T>
class ArrayArg {
public:
    const T* data() const { return reinterpret_cast<const T*>(proxy()->data); }
    int ndim() const { return proxy()->nd; }
    const std::ptrdiff_t* shape() const { return proxy()->dimensions; }
    std::ptrdiff_t shape(int i) const { return proxy()->dimensions[i]; }
    const std::ptrdiff_t* strides() const { return proxy()->strides; }
    PyObject* array() const { return array_.ptr(); }

private:
    const pybind11::detail::PyArray_Proxy* proxy() const {
        return pybind11::detail::array_proxy(array_.ptr());
    }

    pybind11::object array_;
    friend class pybind11::detail::type_caster<ArrayArg<T>>;
};

namespace detail {

// Whether every element of the ndarray may be read as T where it now lies: T's own dtype in
// native byte order, element storage aligned for T. What the standard conversion would hand
// back unchanged.
template <class T>
bool readable_as(PyObject* array) {
    namespace pyd = pybind11::detail;
    const pyd::PyArray_Proxy* a = pyd::array_proxy(array);
    const auto* d = pyd::array_descriptor_proxy(a->descr);
    constexpr char native = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? '>' : '<';
    if (d->type_num != pyd::npy_format_descriptor<T>::value ||
        !(d->byteorder == '=' || d->byteorder == native))
        return false;
    // As NumPy's own test: the start and every stride that is used, or no element at all.
    std::uintptr_t bits = reinterpret_cast<std::uintptr_t>(a->data);
    for (int i = 0; i < a->nd; ++i) {
        if (a->dimensions[i] == 0) return true;
        if (a->dimensions[i] > 1) bits |= static_cast<std::uintptr_t>(a->strides[i]);
    }
    return bits % alignof(T) == 0;
}

// The addresses [lo, hi) of the bytes that an array's elements span, lo == hi for an array with
// no elements; false when they do not fit in an address (a view made with arbitrary strides).
inline bool byte_span(const pybind11::detail::PyArray_Proxy* a, std::intptr_t itemsize,
                      std::intptr_t& lo, std::intptr_t& hi) {
    lo = hi = reinterpret_cast<std::intptr_t>(a->data);
    std::intptr_t first = 0, last = 0;
    for (int d = 0; d < a->nd; ++d) {
        if (a->dimensions[d] == 0) return true;
        std::intptr_t reach;
        if (__builtin_mul_overflow(a->dimensions[d] - 1, a->strides[d], &reach)) return false;
        std::intptr_t& end = reach < 0 ? first : last;
        if (__builtin_add_overflow(end, reach, &end)) return false;
    }
    return !__builtin_add_overflow(lo, first, &lo) && !__builtin_add_overflow(hi, last, &hi) &&
           !__builtin_add_overflow(hi, itemsize, &hi);
}

// Whether the array's elements lie inside every array it views: re-setting a base array in place
// frees the memory that its views still point at. Views reached through other objects (buffers,
// array interfaces) are taken as their exporters vouch for them.
inline bool inside_its_bases(PyObject* array, std::intptr_t itemsize) {
    namespace pyd = pybind11::detail;
    const pyd::PyArray_Proxy* a = pyd::array_proxy(array);
    if ((a->flags & pyd::npy_api::NPY_ARRAY_OWNDATA_) != 0) return true;
    const auto& api = pyd::npy_api::get();
    std::intptr_t lo = 0, hi = 0;
    bool spanned = false;
    for (PyObject* base = a->base; base != nullptr;) {
        if (PyMemoryView_Check(base)) {
            base = PyMemoryView_GET_BUFFER(base)->obj;
            continue;
        }
        if (!api.PyArray_Check_(base)) return true;
        if (!spanned) {
            if (!byte_span(a, itemsize, lo, hi)) return false;
            if (lo == hi) return true;
            spanned = true;
        }
        const pyd::PyArray_Proxy* b = pyd::array_proxy(base);
        std::intptr_t base_lo, base_hi;
        if (!byte_span(b, pybind11::reinterpret_borrow<pybind11::dtype>(b->descr).itemsize(),
                       base_lo, base_hi) ||
            lo < base_lo || hi > base_hi)
            return false;
        if ((b->flags & pyd::npy_api::NPY_ARRAY_OWNDATA_) != 0) return true;
        base = b->base;
    }
    return true;
}

}  // namespace detail

// The argument as the call reads it. Python code that runs while later arguments convert can
// re-set an accepted array in place (new dtype, shape, storage), so the array is checked again
// here, where no Python code runs until the call has read it.
template <class T>
ArrayView<T> view(const ArrayArg<T>& a) {
    if (!detail::readable_as<T>(a.array()))
        throw pybind11::type_error(
            "an array argument changed while the call's arguments were converted");
    if (!detail::inside_its_bases(a.array(), sizeof(T)))
        throw pybind11::value_error(
            "an array argument views memory that its base array no longer holds");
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
        if (Py_TYPE(src.ptr()) == npy_api::get().PyArray_Type_ &&
            kin::detail::readable_as<T>(src.ptr())) {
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
};

}  // namespace pybind11::detail
