#include <algorithm>
#include <string>
#include <vector>

#include "conventions.h"
#include "py_method_signatures.h"
#include "registry.h"

namespace halcyn::pyface {
namespace {

struct Entry {
    int order;
    const char* name;
    RegisterFn fn;
};

std::vector<Entry>& entries() {
    static std::vector<Entry> list;
    return list;
}

}  // namespace

Registrar::Registrar(int order, const char* name, RegisterFn fn) {
    entries().push_back({order, name, fn});
}

void register_all(py::module_& m) {
    auto list = entries();
    std::stable_sort(list.begin(), list.end(),
                     [](const Entry& a, const Entry& b) { return a.order < b.order; });
    for (const auto& e : list) e.fn(m);
    // Methods document "$self" first; let introspection show it as an ordinary parameter.
    for (auto item : m.attr("__dict__").cast<py::dict>()) {
        if (PyType_Check(item.second.ptr())) expose_method_signatures(item.second);
    }
}

}  // namespace halcyn::pyface

PYBIND11_MODULE(halcyn_api, m) {
    // Every docstring carries its own signature line ("name($self, ...)\n--\n\n"), which
    // Python's introspection reads.
    pybind11::options options;
    options.disable_function_signatures();
    m.doc() = "Host-side client library of the Tarsel scanning FMCW LiDAR sensor.";
    halcyn::pyface::install_exception_translation(m);
    halcyn::pyface::register_all(m);
}
