// Python face of the configuration: class TarselConfig and enumeration StreamTransport.
#include <cstdint>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "conventions.h"
#include "py_method_signatures.h"
#include "registry.h"
#include "tarsel_config/config.h"
#include "tarsel_config/fields.h"
#include "tarsel_config/load.h"
#include "tarsel_config/render.h"

namespace halcyn::pyface {
namespace {

using config::StreamTransport;
using Config = config::TarselConfig;

// Sets the Python error first and then throws error_already_set, whose constructor picks up the
// pending error. Being noreturn lets to_unsigned end in this call without a return value.
[[noreturn]] void raise_overflow_error(const std::string& message) {
    PyErr_SetString(PyExc_OverflowError, message.c_str());
    throw py::error_already_set();
}

// Integers are converted by hand so that a value that does not fit raises OverflowError
// (pybind11 would report it as a TypeError) and anything but an integer raises TypeError;
// both happen before the field is touched.
template <class T>
T to_unsigned(py::handle value, const char* method) {
    // Held in 64 bits whatever T is, so the comparison below is made before any narrowing.
    constexpr std::uint64_t max = std::numeric_limits<T>::max();
    // Accepts whatever implements __index__, such as int, bool or a NumPy integer, and refuses
    // float, str and None.
    if (!PyIndex_Check(value.ptr()))
        throw py::type_error(fmt::format("{}(): argument 'v' must be int, not {}", method,
                                         Py_TYPE(value.ptr())->tp_name));
    // PyNumber_Index returns a new reference, hence steal; null means that the object's own
    // __index__ raised, and that error is passed on.
    auto index = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
    if (!index) throw py::error_already_set();
    const unsigned long long converted = PyLong_AsUnsignedLongLong(index.ptr());
    // The all-ones value is both the error marker and the legitimate 2^64 - 1, so only a pending
    // Python error tells them apart.
    if (converted == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
        // A negative value or one above 2^64 - 1 gets here. The pending error is cleared because
        // building the message below calls back into Python, which must not happen with an error
        // set.
        PyErr_Clear();
    } else if (converted <= max) {
        return static_cast<T>(converted);
    }
    // Reached by both kinds of misfit. For T = uint8_t, 255 was returned above, 256 converts but
    // exceeds max, and -1 fails the conversion; the last two report the range 0 to 255.
    raise_overflow_error(fmt::format(
        "{}(): argument 'v' = {} does not fit an unsigned {}-bit integer (0 to {})", method,
        py::str(index).cast<std::string>(), std::numeric_limits<T>::digits, max));
}

std::string setter_doc(const char* name, const char* description) {
    return fmt::format("{}($self, v)\n--\n\n{}", name, description);
}

// An unsigned field's setter: the value is checked against the field's width first.
template <class T>
void define_unsigned_setter(py::class_<Config>& cls, const config::schema::Field* f,
                            const std::string& name, const std::string& doc) {
    // pybind11 copies the name and the docstring, so both strings may be local to the caller.
    cls.def(
        name.c_str(),
        [f](Config& c, py::object v) {
            config::schema::store(c, *f, to_unsigned<T>(v, std::string(f->setter).c_str()));
        },
        py::arg("v"), doc.c_str());
}

// One setter per leaf of the configuration's field table, with the conversion its kind
// needs and the table's description.
void define_setter(py::class_<Config>& cls, const config::schema::Field& field) {
    using config::schema::Kind;
    // Each lambda copies this pointer and reads the table entry again on every call, so the
    // entries must outlive the Python class.
    const config::schema::Field* f = &field;
    const std::string name(field.setter);
    const std::string doc = setter_doc(name.c_str(), std::string(field.doc).c_str());
    switch (field.kind) {
        // An optional field shares the plain float setter, so None is a TypeError here too.
        case Kind::F32:
        case Kind::OptionalF32:
            cls.def(
                name.c_str(), [f](Config& c, float v) { config::schema::store(c, *f, v); },
                py::arg("v"), doc.c_str());
            break;
        case Kind::Bool:
            // Only True and False: an int or None is a wrong type, not a truth value.
            cls.def(
                name.c_str(), [f](Config& c, bool v) { config::schema::store(c, *f, v); },
                py::arg("v").noconvert(), doc.c_str());
            break;
        // Taking py::str keeps bytes out, which pybind11's std::string conversion would accept.
        case Kind::String:
            cls.def(
                name.c_str(),
                [f](Config& c, const py::str& v) {
                    config::schema::store(c, *f, v.cast<std::string>());
                },
                py::arg("v"), doc.c_str());
            break;
        case Kind::U64:
            define_unsigned_setter<std::uint64_t>(cls, f, name, doc);
            break;
        case Kind::U8:
            define_unsigned_setter<std::uint8_t>(cls, f, name, doc);
            break;
        // No default value is given, so StreamTransport has to be known to pybind11 only when the
        // setter is called, not while this class is being set up.
        case Kind::Transport:
            cls.def(
                name.c_str(),
                [f](Config& c, StreamTransport v) { config::schema::store(c, *f, v); },
                py::arg("v"), doc.c_str());
            break;
        // Gets no setter. The switch has no default label, so a compiler can warn when a new Kind
        // has no case.
        case Kind::Object:
            break;
    }
}

void define_setters(py::class_<Config>& cls) {
    for (const config::schema::Field* field : config::schema::leaves()) define_setter(cls, *field);
}

void register_tarsel_config(py::module_& m) {
    py::class_<Config> cls(m, "TarselConfig",
                           "Configuration for the Tarsel LiDAR pipeline.\n\n"
                           "Construct either from a JSON file or with defaults and setters.");
    cls.def(py::init<>(), "__init__($self)\n--\n\nThe default configuration.");
    // The path is a py::str, so a path-like object is a TypeError, while a failed load becomes a
    // ValueError.
    cls.def_static(
        "from_json",
        [](const py::str& path) {
            return unwrap_or_value_error(config::load_from_json(path.cast<std::string>()));
        },
        py::arg("path"),
        "from_json(path)\n--\n\n"
        "Load a configuration from the JSON file at `path` (a str) and validate it.\n\n"
        "Every key is optional; unknown and duplicate keys are rejected. Raises ValueError\n"
        "when the file cannot be read, parsed or validated (the cause is logged).");
    define_setters(cls);
    cls.def(
        "__repr__", [](const Config& c) { return config::render_debug(c); },
        "__repr__($self)\n--\n\nThe configuration's one-line debug rendering.");
    // Comes after every def, as it can only work on methods the class already has.
    expose_method_signatures(cls);
}

void register_stream_transport(py::module_& m) {
    bind_enum<StreamTransport>(
        m, "StreamTransport",
        "How the sensor delivers its UDP push stream, selected by what a primary client writes "
        "to\n`network.push_dest_ip` on connect.",
        {
            {"Unicast", StreamTransport::Unicast,
             "Sensor sends the stream straight back to this client (reply-to-last-sender). The "
             "default:\nit arrives reliably even when the host has several network connections "
             "active at once\n(e.g. wired plus Wi-Fi)."},
            {"Multicast", StreamTransport::Multicast,
             "Sensor sends the stream to a shared group so several clients can view one sensor. "
             "Opt-in:\nthe host's network must be set up to deliver multicast to the right "
             "connection."},
        });
}

}  // namespace

HALCYN_PY_REGISTER(19, "TarselConfig", register_tarsel_config);
HALCYN_PY_REGISTER(24, "StreamTransport", register_stream_transport);

}  // namespace halcyn::pyface
