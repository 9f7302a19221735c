#pragma once
// Lets Python's introspection show a method's signature the way it shows the methods of
// built-in types: `inspect.signature(Cls.method)` gives "(self, x=None)" and
// `inspect.signature(obj.method)` gives "(x=None)".
//
// pybind11 stores methods as functions bound to an internal record object, so Python reads
// the leading "$self" of the docstring's signature line as already bound and drops it twice
// over (the class attribute shows "(x=None)", a bound method "()"). Wrapping each method in
// a small method descriptor that forwards calls unchanged keeps the docstring convention
// and gives the signatures users expect.
#include <pybind11/pybind11.h>

namespace halcyn::pyface {

namespace py = pybind11;

// Replaces every method of `cls` whose signature line starts with "$self" by a forwarding
// descriptor. Call once, after the last method of the class is defined.
void expose_method_signatures(py::handle cls);

}  // namespace halcyn::pyface
