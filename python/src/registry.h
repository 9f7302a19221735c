#pragma once
// Module attributes register themselves with their position in the module's fixed order;
// the module initialiser runs them in that order and stops at the first failure.
#include <pybind11/pybind11.h>

namespace halcyn::pyface {

namespace py = pybind11;
using RegisterFn = void (*)(py::module_&);

struct Registrar {
    Registrar(int order, const char* name, RegisterFn fn);
};

void register_all(py::module_& m);

}  // namespace halcyn::pyface

#define HALCYN_PY_CONCAT2(a, b) a##b
#define HALCYN_PY_CONCAT(a, b) HALCYN_PY_CONCAT2(a, b)
// HALCYN_PY_REGISTER(order, "Name", fn): fn(m) adds the attribute "Name" to the module.
#define HALCYN_PY_REGISTER(order, name, fn)                                                    \
    static const ::halcyn::pyface::Registrar HALCYN_PY_CONCAT(halcyn_py_registrar_, __LINE__)( \
        order, name, fn)
