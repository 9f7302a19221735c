#pragma once
// Optional arguments of the Python face: None selects the documented default; a value of the
// wrong type raises TypeError naming the argument, and an integer outside the range the
// library stores raises ValueError naming it.
#include <pybind11/pybind11.h>

#include <limits>
#include <string>
#include <type_traits>

#include <fmt/format.h>

#include "conventions.h"

namespace halcyn::pyface {

inline std::string type_name(const py::handle& value) {
    return py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>();
}

// Python ints and anything with __index__ (NumPy integers); floats are refused so that
// 2.5 frames do not silently become 2.
template <class T>
T int_arg(const py::object& value, const char* name, T fallback) {
    static_assert(std::is_integral_v<T>);
    if (value.is_none()) return fallback;
    if (PyFloat_Check(value.ptr()) || !PyIndex_Check(value.ptr()))
        throw py::type_error(
            fmt::format("{} must be an int or None, got {}", name, type_name(value)));
    auto number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
    if (!number) throw py::error_already_set();
    constexpr auto lo = std::numeric_limits<T>::min();
    constexpr auto hi = std::numeric_limits<T>::max();
    int overflow = 0;
    const long long as_signed = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (overflow == 0) {
        if (as_signed >= 0 || std::is_signed_v<T>) {
            if constexpr (std::is_signed_v<T>) {
                if (as_signed >= lo && as_signed <= hi) return static_cast<T>(as_signed);
            } else if (static_cast<unsigned long long>(as_signed) <= hi) {
                return static_cast<T>(as_signed);
            }
        }
    } else if (overflow > 0 && std::is_unsigned_v<T>) {
        const unsigned long long as_unsigned = PyLong_AsUnsignedLongLong(number.ptr());
        if (!PyErr_Occurred() && as_unsigned <= hi) return static_cast<T>(as_unsigned);
        PyErr_Clear();
    }
    raise_value_error(fmt::format("{} must be an integer in {}..={}, got {}", name, lo, hi,
                                  py::str(number).cast<std::string>()));
}

// Python floats and ints (and NumPy scalars that convert to float).
inline double float_arg(const py::object& value, const char* name, double fallback) {
    if (value.is_none()) return fallback;
    if (!PyFloat_Check(value.ptr()) && !PyLong_Check(value.ptr()) &&
        !PyObject_HasAttrString(value.ptr(), "__float__"))
        throw py::type_error(
            fmt::format("{} must be a float or None, got {}", name, type_name(value)));
    const double result = PyFloat_AsDouble(value.ptr());
    if (result == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return result;
}

// True and False (and NumPy booleans); no truthiness, so that a stray 0 or "no" is caught.
inline bool bool_arg(const py::object& value, const char* name, bool fallback) {
    if (value.is_none()) return fallback;
    py::detail::make_caster<bool> caster;
    if (!caster.load(value, /*convert=*/false))
        throw py::type_error(
            fmt::format("{} must be a bool or None, got {}", name, type_name(value)));
    return py::detail::cast_op<bool>(caster);
}

}  // namespace halcyn::pyface
