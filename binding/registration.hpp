// Registration<T>: the binding layer's record of T's Python class, held for as long as the class
// object lives, and the test of whether an instance holds a constructed T.
#pragma once

#include <pybind11/pybind11.h>

namespace kin {

// Set when the module body registers the class; cleared when the class object is freed, which a
// method object taken from the class can outlive.
template <class T>
struct Registration {
    static inline const pybind11::detail::type_info* info = nullptr;
    static inline const char* name = "";
};

// Whether obj, an instance of the class that t records, holds a constructed object of that class.
// Under multiple inheritance from Python an instance holds one slot per bound base, so the slot
// looked at is t's own, not the first.
inline bool holds_constructed(PyObject* obj, const pybind11::detail::type_info* t) {
    auto* inst = reinterpret_cast<pybind11::detail::instance*>(obj);
    if (inst->simple_layout) return inst->simple_holder_constructed;
    return inst->get_value_and_holder(t, false).holder_constructed();
}

}  // namespace kin
