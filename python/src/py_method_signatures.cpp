/*
 * Replaces the methods of a bound class with descriptors that forward calls and report a signature
 * including "self". expose_method_signatures scans a finished class, picks the pybind11 methods
 * whose signature line starts with "$self", and has wrap build a descriptor for each. A descriptor
 * holds the original function and the owning class; calls and most attributes go to the function,
 * while the class supplies the qualified name. The descriptor type itself is created once, on
 * first use, and shared by all wrapped methods.
 */
#include "py_method_signatures.h"

#if PY_VERSION_HEX < 0x030C0000
#include <structmember.h>
// Python 3.12 moved the member-type constants into Python.h under these names.
#define Py_T_OBJECT_EX T_OBJECT_EX
#define Py_T_PYSSIZET T_PYSSIZET
#define Py_READONLY READONLY
#endif

#include <string>
#include <vector>

namespace halcyn::pyface {
namespace {

// The descriptor: calls go straight to the wrapped pybind11 function (self first), every
// introspection attribute comes from it, and `__signature__` shows "self" as an ordinary
// first parameter.
struct MethodDescriptor {
    // clang-format off
    PyObject_HEAD
    PyObject* function;
    // A strong reference that closes a cycle, since the class dictionary holds the descriptor in
    // turn. That is why the type takes part in garbage collection.
    PyObject* owner;  // the class the method belongs to
    // Set for each instance; the interpreter finds it through the `__vectorcalloffset__` member
    // below.
    vectorcallfunc vectorcall;
    // clang-format on
};

// For obj.f(x) the interpreter can pass args as {obj, x}, already in the layout the wrapped
// function expects. nargsf goes on untouched because it may carry a flag bit besides the count.
PyObject* forward_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf,
                             PyObject* kwnames) {
    auto* descriptor = reinterpret_cast<MethodDescriptor*>(self);
    return PyObject_Vectorcall(descriptor->function, args, nargsf, kwnames);
}

PyObject* forward_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    return PyObject_Call(reinterpret_cast<MethodDescriptor*>(self)->function, args, kwargs);
}

// Access through the class gives the descriptor itself as a new reference. Access through an
// instance binds the descriptor, not the wrapped function, so introspection of the bound method
// still finds `__signature__` and drops "self" from it once.
PyObject* bind_to_instance(PyObject* self, PyObject* obj, PyObject* /*type*/) {
    if (obj == nullptr || obj == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

void dealloc(PyObject* self) {
    // Untracking comes first so that the collector cannot visit a half-cleared object.
    PyObject_GC_UnTrack(self);
    Py_CLEAR(reinterpret_cast<MethodDescriptor*>(self)->function);
    Py_CLEAR(reinterpret_cast<MethodDescriptor*>(self)->owner);
    // An instance of a heap type owns a reference to its type. The pointer is saved before the
    // memory is freed, and the reference is dropped last.
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

int traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(reinterpret_cast<MethodDescriptor*>(self)->function);
    Py_VISIT(reinterpret_cast<MethodDescriptor*>(self)->owner);
    // Heap-type instances must report their type as well, or the collector cannot account for that
    // reference.
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int clear(PyObject* self) {
    Py_CLEAR(reinterpret_cast<MethodDescriptor*>(self)->function);
    Py_CLEAR(reinterpret_cast<MethodDescriptor*>(self)->owner);
    return 0;
}

// "<method 'points' of 'HalcynFrame' objects>", as Python prints methods of built-in types.
PyObject* repr(PyObject* self) {
    auto* descriptor = reinterpret_cast<MethodDescriptor*>(self);
    try {
        py::str name = py::handle(descriptor->function).attr("__name__");
        py::str owner = py::handle(descriptor->owner).attr("__qualname__");
        return PyUnicode_FromFormat("<method '%U' of '%U' objects>", name.ptr(), owner.ptr());
    } catch (py::error_already_set& e) {
        // A C slot reports failure by returning null with a Python error set, so the caught
        // exception is put back as the pending error.
        e.restore();
        return nullptr;
    }
}

// "HalcynFrame.points"
PyObject* qualname(PyObject* self, void*) {
    auto* descriptor = reinterpret_cast<MethodDescriptor*>(self);
    PyObject* owner_name = PyObject_GetAttrString(descriptor->owner, "__qualname__");
    if (owner_name == nullptr) return nullptr;
    PyObject* name = PyObject_GetAttrString(descriptor->function, "__name__");
    if (name == nullptr) {
        Py_DECREF(owner_name);
        return nullptr;
    }
    PyObject* result = PyUnicode_FromFormat("%U.%U", owner_name, name);
    Py_DECREF(owner_name);
    Py_DECREF(name);
    return result;
}

// One getter serves four table entries: the closure pointer carries the attribute name to look up
// on the wrapped function.
PyObject* forwarded_attribute(PyObject* self, void* name) {
    return PyObject_GetAttrString(reinterpret_cast<MethodDescriptor*>(self)->function,
                                  static_cast<const char*>(name));
}

// The wrapped function's own signature lacks "self" (Python treats it as bound); put it back
// as an ordinary positional-or-keyword parameter.
PyObject* signature_with_self(PyObject* self, void*) {
    try {
        py::handle function(reinterpret_cast<MethodDescriptor*>(self)->function);
        py::module_ inspect = py::module_::import("inspect");
        py::object signature = inspect.attr("signature")(function);
        py::list parameters;
        parameters.append(inspect.attr("Parameter")(
            "self", inspect.attr("Parameter").attr("POSITIONAL_OR_KEYWORD")));
        // With a text signature of "($self, x=None)", inspect yields only x here, so the list
        // becomes self, x. Only the parameters are replaced; the rest of the signature is kept.
        for (py::handle parameter : signature.attr("parameters").attr("values")())
            parameters.append(parameter);
        py::dict replacement;
        replacement["parameters"] = parameters;
        return signature.attr("replace")(**replacement).release().ptr();
    } catch (py::error_already_set& e) {
        e.restore();
        return nullptr;
    }
}

// This table needs static storage, because the type goes on pointing to it after creation, unlike
// the local slots array.
PyGetSetDef getset[] = {
    {"__doc__", forwarded_attribute, nullptr, nullptr, const_cast<char*>("__doc__")},
    {"__text_signature__", forwarded_attribute, nullptr, nullptr,
     const_cast<char*>("__text_signature__")},
    {"__name__", forwarded_attribute, nullptr, nullptr, const_cast<char*>("__name__")},
    {"__qualname__", qualname, nullptr, nullptr, nullptr},
    {"__module__", forwarded_attribute, nullptr, nullptr, const_cast<char*>("__module__")},
    {"__signature__", signature_with_self, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMemberDef members[] = {
    {"__objclass__", Py_T_OBJECT_EX, static_cast<Py_ssize_t>(offsetof(MethodDescriptor, owner)),
     Py_READONLY, nullptr},
    {"__vectorcalloffset__", Py_T_PYSSIZET,
     static_cast<Py_ssize_t>(offsetof(MethodDescriptor, vectorcall)), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// The static initializer runs once. If creation throws, the static stays uninitialized and the
// next call tries again.
PyTypeObject* descriptor_type() {
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
            {Py_tp_traverse, reinterpret_cast<void*>(traverse)},
            {Py_tp_clear, reinterpret_cast<void*>(clear)},
            {Py_tp_call, reinterpret_cast<void*>(forward_call)},
            {Py_tp_repr, reinterpret_cast<void*>(repr)},
            {Py_tp_descr_get, reinterpret_cast<void*>(bind_to_instance)},
            {Py_tp_getset, getset},
            {Py_tp_members, members},
            {0, nullptr},
        };
        // The method-descriptor flag promises that calling the descriptor with obj first equals
        // binding it to obj and then calling. This lets the interpreter skip the temporary bound
        // method, so bind_to_instance and the forwarders must stay consistent.
        PyType_Spec type_spec{"halcyn_api.method_descriptor", sizeof(MethodDescriptor), 0,
                              Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                                  Py_TPFLAGS_METHOD_DESCRIPTOR,
                              slots};
        PyObject* created = PyType_FromSpec(&type_spec);
        if (created == nullptr) throw py::error_already_set();
        return reinterpret_cast<PyTypeObject*>(created);
    }();
    return type;
}

py::object wrap(py::handle function, py::handle owner) {
    PyTypeObject* type = descriptor_type();
    // The allocation leaves the struct's own fields uninitialized. All three must be set before
    // tracking, since the collector may call traverse from then on.
    auto* descriptor = PyObject_GC_New(MethodDescriptor, type);
    if (descriptor == nullptr) throw py::error_already_set();
    descriptor->function = Py_NewRef(function.ptr());
    descriptor->owner = Py_NewRef(owner.ptr());
    descriptor->vectorcall = forward_vectorcall;
    PyObject_GC_Track(descriptor);
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(descriptor));
}

}  // namespace

void expose_method_signatures(py::handle cls) {
    // Replacements are gathered first so that the class dictionary is not changed while it is
    // being iterated.
    std::vector<std::pair<std::string, py::object>> replacements;
    for (py::handle item : cls.attr("__dict__").attr("items")()) {
        py::object name = item[py::int_(0)];
        py::object value = item[py::int_(1)];
        // pybind11 stores instance methods as instancemethod objects, so properties, static
        // methods and plain attributes are skipped here. So are descriptors installed by an
        // earlier call.
        if (!PyInstanceMethod_Check(value.ptr())) continue;
        py::handle function = PyInstanceMethod_GET_FUNCTION(value.ptr());
        py::object text = py::getattr(function, "__text_signature__", py::none());
        // rfind with position 0 is a prefix test: "($self, value)" passes, while a missing
        // signature arrives as None and is skipped.
        if (!py::isinstance<py::str>(text) || text.cast<std::string>().rfind("($self", 0) != 0)
            continue;
        replacements.emplace_back(name.cast<std::string>(), wrap(function, cls));
    }
    // Going through setattr, not the dictionary, also updates the type's slots for special methods
    // such as `__repr__` and `__eq__`.
    for (auto& [name, descriptor] : replacements) py::setattr(cls, name.c_str(), descriptor);
}

}  // namespace halcyn::pyface
