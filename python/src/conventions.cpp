/*
 * Turns C++ failures into Python exceptions by two routes: a translator for exceptions that escape
 * a binding, and raise helpers that pick a specific Python type. The translator must be installed
 * before bound code can fail.
 */
#include "conventions.h"

#include <exception>
#include <new>

namespace halcyn::pyface {
namespace {
// Borrowed from the static `internal` below. It sits at namespace scope because the translator
// must be a captureless function.
PyObject* g_internal_error = nullptr;
}

void install_exception_translation(py::module_& m) {
    static py::exception<std::exception> internal(m, "HalcynInternalError", PyExc_BaseException);
    g_internal_error = internal.ptr();
    internal.doc() =
        "An internal fault of the library (a broken invariant). Derives from BaseException so\n"
        "that ordinary `except Exception` handlers do not swallow it.";
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const py::builtin_exception&) {
            // Rethrowing passes the exception on to the translators registered earlier, including
            // pybind11's own. These handlers must precede std::exception, their common base, or a
            // ValueError would turn into the internal error.
            throw;  // ValueError, TypeError, ... raised on purpose by the face
        } catch (const py::error_already_set&) {
            throw;
        } catch (const std::bad_alloc&) {
            throw;  // MemoryError
        } catch (const std::exception& e) {
            PyErr_SetString(g_internal_error, e.what());
        }
    });
}

void raise_value_error(const std::string& message) {
    throw py::value_error(message);
}

void raise_os_error(const std::string& message) {
    // The error must be set first, because error_already_set takes over whatever Python error is
    // pending.
    PyErr_SetString(PyExc_OSError, message.c_str());
    throw py::error_already_set();
}

void raise_runtime_error(const std::string& message) {
    PyErr_SetString(PyExc_RuntimeError, message.c_str());
    throw py::error_already_set();
}

}  // namespace halcyn::pyface
