// Self<T>: the object a method runs on, refused when it is not a constructed T.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "registration.hpp"

namespace kin {

// A method's `self`, never null. An instance made by T.__new__ alone holds raw, unconstructed
// storage, so it is refused before any of it is read.
template <class T>
class Self {
public:
    const T* operator->() const { return object_; }
    const T& operator*() const { return *object_; }

private:
    const T* object_ = nullptr;
    friend class pybind11::detail::type_caster<Self<T>>;
};

}  // namespace kin

namespace pybind11::detail {

// Shows and matches arguments as T's own caster does.
template <class T>
class type_caster<kin::Self<T>> {
public:
    PYBIND11_TYPE_CASTER(kin::Self<T>, make_caster<T>::name);

    bool load(handle src, bool convert) {
        const type_info* const registered = kin::Registration<T>::info;
        // The base caster takes None as a null object, which a method must never run on; a
        // method with named arguments refuses it earlier, and this makes every method alike.
        if (registered == nullptr || src.is_none()) return false;
        if (PyObject_TypeCheck(src.ptr(), registered->type) &&
            !kin::holds_constructed(src.ptr(), registered)) {
            const std::string name = kin::Registration<T>::name;
            throw type_error(name + ": the object is not initialised; construct it with " + name +
                             "(...)");
        }
        type_caster_generic base(registered);
        if (!base.load(src, convert) || base.value == nullptr) return false;
        value.object_ = static_cast<const T*>(base.value);
        return true;
    }
};

}  // namespace pybind11::detail
