// Module _twistrate: not built yet.
#include <pybind11/pybind11.h>

PYBIND11_MODULE(_twistrate, m) {}
