// chain_class<T>: the Python class of a chain object, which Python's own object machinery can
// neither copy, hand over to another class, mix with another chain class nor build twice.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <utility>

#include "registration.hpp"

namespace kin {

namespace detail {

// The type slots of T's class, each the base's behaviour reached through a function of its own.
template <class T>
struct ChainType {
    static inline PyTypeObject* type = nullptr;  // compared, never read through
    static inline freefunc inherited_free = nullptr;
    static inline newfunc inherited_new = nullptr;
    // Every instance carries one word more than the binding layer's own layout: nonzero while an
    // `__init__` runs on it.
    static inline Py_ssize_t building_offset = 0;

    // Runs just before the type is made ready, when only its base is complete.
    //
    // Every class bound by pybind11 has the same base type, deallocator and object layout, so
    // Python would accept two of them as bases of one class, or in `__class__` and `__bases__`
    // assignment, and one class's methods would then run on another class's C++ object. A
    // deallocator of the class's own and an instance one word larger than the base's make
    // Python's layout checks refuse all of these; Python subclasses of one class keep working.
    static void install(PyHeapTypeObject* heap_type) {
        PyTypeObject& t = heap_type->ht_type;
        type = &t;
        inherited_free = t.tp_base->tp_free;
        t.tp_free = &free;
        inherited_new = t.tp_base->tp_new;
        t.tp_new = &make;
        building_offset = t.tp_basicsize;
        t.tp_basicsize += static_cast<Py_ssize_t>(sizeof(std::uintptr_t));
    }

    static void free(void* self) { inherited_free(self); }

    // A `__new__` of the class's own makes copyreg's reduction (protocols 0 and 1, and
    // `object.__reduce__`) stop at this class instead of instantiating the shared base type,
    // whose allocation throws where nothing catches it. For a subclass instance that reduction
    // calls the class with the instance as its only argument, which no constructor accepts; it is
    // refused as the reduction refuses an instance of the class itself.
    static PyObject* make(PyTypeObject* subtype, PyObject* args, PyObject* kwargs) {
        if (subtype == type && args != nullptr && PyTuple_GET_SIZE(args) == 1 &&
            (kwargs == nullptr || PyDict_GET_SIZE(kwargs) == 0)) {
            PyObject* only = PyTuple_GET_ITEM(args, 0);
            if (Py_TYPE(only) != type && PyObject_TypeCheck(only, type)) {
                PyErr_Format(PyExc_TypeError, "cannot pickle '%s' object", Py_TYPE(only)->tp_name);
                return nullptr;
            }
        }
        try {
            return inherited_new(subtype, args, kwargs);
        } catch (...) {
            pybind11::detail::try_translate_exceptions();
            return nullptr;
        }
    }

    static std::uintptr_t& building(PyObject* self) {
        return *reinterpret_cast<std::uintptr_t*>(reinterpret_cast<char*>(self) + building_offset);
    }
};

// The binding layer ignores a second `__init__` on a built object, and one re-entered while its
// arguments convert would build the object twice and leave it unregistered. Its `__init__` is
// let through only on an object that is neither built nor being built.
template <class T>
struct InitGate {
    using Dispatch = PyObject* (*)(PyObject*, PyObject* const*, size_t, PyObject*);
    static inline Dispatch dispatch = nullptr;

    static PyObject* call(PyObject* record, PyObject* const* args, size_t nargsf,
                          PyObject* kwnames) {
        const pybind11::detail::type_info* t = Registration<T>::info;
        PyObject* self = PyVectorcall_NARGS(nargsf) > 0 ? args[0] : nullptr;
        if (t == nullptr || self == nullptr || !PyObject_TypeCheck(self, t->type))
            return dispatch(record, args, nargsf, kwnames);  // refused there
        const char* name = Registration<T>::name;
        if (holds_constructed(self, t)) {
            PyErr_Format(PyExc_TypeError,
                         "%s: the object is already initialised; construct a new one with %s(...)",
                         name, name);
            return nullptr;
        }
        std::uintptr_t& building = ChainType<T>::building(self);
        if (building != 0) {
            PyErr_Format(PyExc_TypeError,
                         "%s: the object is being initialised; its __init__ cannot run again "
                         "meanwhile",
                         name);
            return nullptr;
        }
        building = 1;
        PyObject* result = dispatch(record, args, nargsf, kwnames);
        building = 0;
        return result;
    }

    // Puts the gate in front of the class's `__init__`, keeping its function object, signature
    // text and argument conversion.
    static void install(pybind11::handle cls) {
        pybind11::object init = cls.attr("__init__");
        PyObject* function = PyInstanceMethod_Check(init.ptr())
                                 ? PyInstanceMethod_GET_FUNCTION(init.ptr())
                                 : init.ptr();
        if (!PyCFunction_Check(function))
            pybind11::pybind11_fail("chain class __init__ is not a bound function");
        PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(function)->m_ml;
        dispatch = reinterpret_cast<Dispatch>(reinterpret_cast<void (*)()>(def->ml_meth));
        def->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&call));
    }
};

}  // namespace detail

// The class, its constructor `init` (a py::init) and its refusal of pickling and copying.
//
// Pickling at protocols 0 and 1, and a bare `__reduce__()`, would reach copyreg's reduction. Every
// form is refused as protocol 2 refuses it; any protocol goes to `__reduce__`, as with object's own
// `__reduce_ex__` once `__reduce__` is overridden, so a subclass that defines `__reduce__` still
// pickles.
template <class T, class Init>
pybind11::class_<T> chain_class(pybind11::module_& m, const char* name, Init&& init) {
    namespace py = pybind11;
    py::class_<T> cls(m, name, py::custom_type_setup(&detail::ChainType<T>::install));
    Registration<T>::info = py::detail::get_type_info(typeid(T));
    Registration<T>::name = name;
    // Runs when the class object is freed; nothing reads the record after that.
    py::cpp_function forget([](py::handle ref) {
        Registration<T>::info = nullptr;
        detail::ChainType<T>::type = nullptr;
        ref.dec_ref();
    });
    (void)py::weakref(cls, forget).release();

    cls.def(std::forward<Init>(init));
    detail::InitGate<T>::install(cls);
    cls.def("__reduce__", [](py::handle self) -> py::object {
        throw py::type_error(std::string("cannot pickle '") + Py_TYPE(self.ptr())->tp_name +
                             "' object");
    });
    cls.def(
        "__reduce_ex__",
        [](py::handle self, py::handle /*protocol*/) { return self.attr("__reduce__")(); },
        py::arg("protocol"), py::pos_only());
    return cls;
}

}  // namespace kin
