// chain_class<T>: the Python class of a chain object, which Python's own object machinery can
// neither copy nor hand over to another class.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace kin {

namespace detail {

// Every class bound by pybind11 has the same base type and object layout, so Python accepts any
// two of them in `__class__` and `__bases__` assignment, and one class's methods and destructor
// would then run on another class's C++ object. A deallocation slot of the class's own (the
// base's, reached through a function of its own) makes Python see the layouts as different and
// refuse; swaps between Python subclasses of one class keep working.
template <class T>
struct OwnFree {
    static inline freefunc inherited = nullptr;

    static void free(void* self) { inherited(self); }

    // Runs just before the type is made ready, when only its base is complete.
    static void install(PyHeapTypeObject* heap_type) {
        PyTypeObject& type = heap_type->ht_type;
        inherited = type.tp_base->tp_free;
        type.tp_free = &free;
    }
};

}  // namespace detail

// Pickling at protocols 0 and 1, and a bare `__reduce__()`, would instantiate the shared base
// type, whose allocation throws where nothing catches it. Every form is refused as protocol 2
// refuses it; any protocol goes to `__reduce__`, as with object's own `__reduce_ex__` once
// `__reduce__` is overridden, so a subclass that defines `__reduce__` still pickles.
template <class T>
pybind11::class_<T> chain_class(pybind11::module_& m, const char* name) {
    namespace py = pybind11;
    py::class_<T> cls(m, name, py::custom_type_setup(&detail::OwnFree<T>::install));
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
