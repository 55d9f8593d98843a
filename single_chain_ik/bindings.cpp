// Module _reachsolve: not built yet.
#include <pybind11/pybind11.h>

PYBIND11_MODULE(_reachsolve, m) {}
