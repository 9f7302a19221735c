#pragma once
// Conventions shared by every class of the Python face: exceptions, enumerations, the
// borrow flag, and the library's own text forms.
#include <pybind11/pybind11.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "halcyn_core/error.h"

namespace halcyn::pyface {

namespace py = pybind11;

// Installs the dedicated internal-fault exception type (a BaseException subclass, so that
// `except Exception` does not swallow it) and the translator that maps every C++ fault
// escaping an entry point onto it.
void install_exception_translation(py::module_& m);

// Raising the documented exception types from C++ code of the face.
[[noreturn]] void raise_value_error(const std::string& message);
[[noreturn]] void raise_os_error(const std::string& message);
[[noreturn]] void raise_runtime_error(const std::string& message);

template <class T>
T unwrap_or_value_error(Result<T>&& result) {
    if (!result) raise_value_error(result.error().text());
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Text forms of the library (booleans lower case, floats shortest round trip).
inline std::string text(bool value) {
    return value ? "true" : "false";
}
inline std::string text(float value) {
    return fmt::format("{}", value);
}
inline std::string text(double value) {
    return fmt::format("{}", value);
}

// Guards a Python object's own state: a call that needs exclusive access while another
// call on the same object holds it fails with RuntimeError instead of racing.
class BorrowFlag {
  public:
    class Guard {
      public:
        explicit Guard(BorrowFlag& flag) : flag_(flag) {
            if (flag_.busy_) raise_runtime_error("object is already in use by another call");
            flag_.busy_ = true;
        }
        ~Guard() { flag_.busy_ = false; }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

      private:
        BorrowFlag& flag_;
    };
    Guard borrow() { return Guard(*this); }

  private:
    bool busy_ = false;
};

inline py::object not_implemented() {
    return py::reinterpret_borrow<py::object>(py::handle(Py_NotImplemented));
}

template <class E>
struct EnumMember {
    const char* name;
    E value;
    const char* doc = nullptr;
};

// Binds a C++ enumeration as a class whose members are class attributes; Enum(value)
// gives the member with that integer value (ValueError for any other): int(member) is its value, ==
// and != compare by value (also with plain ints), repr is "Enum.Member"; ordering comparisons are
// refused unless `ordered`.
template <class E>
py::class_<E> bind_enum(py::module_& m, const char* name, const char* doc,
                        std::initializer_list<EnumMember<E>> members, bool ordered = false) {
    using Raw = std::underlying_type_t<E>;
    py::class_<E> cls(m, name, doc, py::dynamic_attr());
    auto names = std::make_shared<std::map<long long, std::string>>();
    for (const auto& member : members)
        names->emplace(static_cast<long long>(member.value), member.name);
    const std::string enum_name = name;
    auto member_name = [names](E e) {
        auto it = names->find(static_cast<long long>(e));
        return it != names->end() ? it->second : std::to_string(static_cast<long long>(e));
    };
    auto as_value = [](py::handle other) -> std::optional<long long> {
        if (py::isinstance<E>(other)) return static_cast<long long>(other.cast<E>());
        if (PyLong_Check(other.ptr()) && !PyBool_Check(other.ptr())) return other.cast<long long>();
        return std::nullopt;
    };
    cls.def(py::init([names, enum_name](py::object value) {
                if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr()))
                    throw py::type_error(enum_name + "() argument 'value' must be int");
                const auto raw = value.cast<long long>();
                if (!names->contains(raw))
                    throw py::value_error(std::to_string(raw) + " is not a valid " + enum_name);
                return static_cast<E>(static_cast<Raw>(raw));
            }),
            py::arg("value"),
            "__init__($self, value)\n--\n\nThe member whose integer value is `value`; ValueError "
            "for a value that names no member.");
    cls.def(
        "__int__", [](E e) { return static_cast<long long>(static_cast<Raw>(e)); },
        "__int__($self)\n--\n\nThe member's integer value.");
    cls.def(
        "__repr__", [enum_name, member_name](E e) { return enum_name + "." + member_name(e); },
        "__repr__($self)\n--\n\n\"Enum.Member\".");
    cls.def_property_readonly("name", member_name, "The member's name.");
    cls.def_property_readonly(
        "value", [](E e) { return static_cast<long long>(static_cast<Raw>(e)); },
        "The member's integer value.");
    cls.def(
        "__eq__",
        [as_value](E self, py::object other) -> py::object {
            auto v = as_value(other);
            if (!v) return not_implemented();
            return py::bool_(static_cast<long long>(self) == *v);
        },
        "__eq__($self, other)\n--\n\nMembers compare by value.");
    cls.def(
        "__ne__",
        [as_value](E self, py::object other) -> py::object {
            auto v = as_value(other);
            if (!v) return not_implemented();
            return py::bool_(static_cast<long long>(self) != *v);
        },
        "__ne__($self, other)\n--\n\nMembers compare by value.");
    cls.def(
        "__hash__", [](E e) { return static_cast<long long>(e); }, "__hash__($self)\n--\n\n");
    auto order = [ordered](auto compare) {
        return [ordered, compare](E self, py::object other) -> py::object {
            if (!ordered || !py::isinstance<E>(other)) return not_implemented();
            return py::bool_(
                compare(static_cast<long long>(self), static_cast<long long>(other.cast<E>())));
        };
    };
    cls.def("__lt__", order(std::less<long long>{}), "__lt__($self, other)\n--\n\n");
    cls.def("__le__", order(std::less_equal<long long>{}), "__le__($self, other)\n--\n\n");
    cls.def("__gt__", order(std::greater<long long>{}), "__gt__($self, other)\n--\n\n");
    cls.def("__ge__", order(std::greater_equal<long long>{}), "__ge__($self, other)\n--\n\n");
    for (const auto& member : members) {
        py::object instance = py::cast(member.value);
        if (member.doc) instance.attr("__doc__") = member.doc;
        cls.attr(member.name) = instance;
    }
    return cls;
}

}  // namespace halcyn::pyface
