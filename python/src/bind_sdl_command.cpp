// Python face of the SDL command: class SdlCommand and the contract's enumerations
// DspFrameStartToggle, SdlRampLength and SdlState.
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "conventions.h"
#include "py_arguments.h"
#include "py_method_signatures.h"
#include "registry.h"
#include "tarsel_interface_contract/enums.h"
#include "tarsel_interface_contract/sdl_command.h"

namespace halcyn::pyface {
namespace {

using contract::DspFrameStartToggle;
using contract::SdlCommand;
using contract::SdlRampLength;
using contract::SdlState;

// Docstring of the Python class, passed to py::class_ in register_sdl_command. The double colons
// and the indented lines after them are reStructuredText literal blocks, so the blank lines and
// leading spaces are part of the markup.
constexpr const char* kSdlCommandDoc =
    "SDL command to send to the sensor FPGA.\n"
    "\n"
    "Example::\n"
    "\n"
    "    cmd = SdlCommand()\n"
    "    cmd.req_state = SdlState.PointCloud\n"
    "    cmd.hfov_deg = 90.0\n"
    "    cmd.hfov_center_deg = 0.0\n"
    "    cmd.frame_rate_fps = 10.0\n"
    "    client.send_sdl(cmd)\n"
    "\n"
    "A static line (linescan) at 6.0 GHz::\n"
    "\n"
    "    cmd = SdlCommand.linescan(SdlState.PointCloud, 6.0)\n"
    "\n"
    "``hfov_center_deg`` must currently be 0.0: ``send_sdl`` rejects a non-zero centre.\n"
    "\n"
    "The per-field setters refuse to switch between swept and static-line mode; use "
    "``configure()``\nor ``linescan()`` for that. ``cmd.is_linescan`` reports whether a "
    "command is a static line.";

// The command stores 32-bit floats. A finite double beyond the float range becomes the
// infinity of its sign (rather than undefined behaviour), which every range check refuses.
float to_float32(double value) {
    // The limit is widened to double so that the comparison happens before any narrowing. 1e39 is
    // finite and above about 3.4e38, so it returns plus infinity, and -1e39 returns minus
    // infinity. NaN and the infinities fail isfinite and reach the plain cast, which keeps them as
    // they are.
    constexpr double kMax = static_cast<double>(std::numeric_limits<float>::max());
    if (std::isfinite(value) && std::fabs(value) > kMax)
        return value > 0 ? std::numeric_limits<float>::infinity()
                         : -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

// Turns a Python argument into a stored float in three steps: None is refused, float_arg reads a
// double, and to_float32 narrows it. The name is carried along so that the TypeError tells the
// caller which property or argument was wrong.
float required_float(const py::object& value, const char* name) {
    if (value.is_none())
        throw py::type_error(fmt::format("{} must be a float, got NoneType", name));
    return to_float32(float_arg(value, name, 0.0));
}

// The type test comes before the cast because a failed cast would raise pybind11's own error
// without the argument name. A plain int is refused too, even if its value matches a state. The
// test looks up the registered Python type, so it is false for every object until SdlState has
// been registered.
SdlState required_state(const py::object& value, const char* name) {
    if (!py::isinstance<SdlState>(value))
        throw py::type_error(fmt::format("{} must be an SdlState, got {}", name, type_name(value)));
    return value.cast<SdlState>();
}

// A property whose deletion raises AttributeError "can't delete attribute".
void add_property(py::class_<SdlCommand>& cls, const char* name, const py::cpp_function& getter,
                  const py::object& setter, const char* doc) {
    // Serves as the third argument of property, which Python calls on "del cmd.name". The error
    // must be set before the throw, because error_already_set picks up the pending Python error
    // when it is constructed.
    const py::cpp_function refuse_delete([](py::object) {
        PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
        throw py::error_already_set();
    });
    // The builtin property is called directly because pybind11's def_property takes no deleter. A
    // setter of None makes the property read-only, and Python itself then raises AttributeError on
    // assignment.
    py::object property = py::module_::import("builtins").attr("property");
    cls.attr(name) = property(getter, setter, refuse_delete, doc);
}

// Builds a property setter from a member function pointer. The value is converted first, so None
// or a wrong type raises TypeError before the command is touched; a refusal by the member function
// itself becomes a ValueError. The lambda keeps only the name pointer, so pass a string literal or
// other text that outlives the Python class.
template <class Set>
py::cpp_function float_setter(const char* name, Set set) {
    return py::cpp_function([name, set](SdlCommand& cmd, const py::object& value) {
        unwrap_or_value_error((cmd.*set)(required_float(value, name)));
    });
}

// The setters and methods take py::object rather than float or SdlState, so that required_float
// and required_state word the errors. With typed parameters pybind11 would refuse a bad value
// itself, with its general message about incompatible arguments.
void register_sdl_command(py::module_& m) {
    py::class_<SdlCommand> cls(m, "SdlCommand", kSdlCommandDoc);
    // The opening line followed by "--" and a blank line is the form from which CPython reads a
    // builtin's text signature; $self marks the bound instance. Keep the exact line breaks when
    // editing these docstrings.
    cls.def(py::init<>(),
            "__init__($self)\n--\n\nConstruct an SdlCommand with sensor power-on defaults.");

    // Written out instead of using float_setter because the value is an enumeration. The order is
    // the same: required_state may raise TypeError, and only then does set_req_state see the
    // value.
    add_property(cls, "req_state",
                 py::cpp_function([](const SdlCommand& c) { return c.req_state(); }),
                 py::cpp_function([](SdlCommand& c, const py::object& value) {
                     unwrap_or_value_error(c.set_req_state(required_state(value, "req_state")));
                 }),
                 "Requested sensor operating state.");
    add_property(
        cls, "frame_rate_fps",
        py::cpp_function([](const SdlCommand& c) { return c.frame_rate_fps(); }),
        float_setter("frame_rate_fps", &SdlCommand::set_frame_rate_fps),
        "Requested frame rate in frames per second (1.0 \xe2\x80\x93 20.0, quantized to 0.5 "
        "fps). Reads 900.0 for a static line (the firmware-fixed line rate).\n"
        "Raises ValueError if out of range, or on a static-line command (use ``configure()``).");
    add_property(cls, "is_linescan",
                 py::cpp_function([](const SdlCommand& c) { return c.is_linescan(); }), py::none(),
                 "True when the command is a static line: HFOV 0 together with the line-rate "
                 "sentinel (read-only).");
    add_property(cls, "hfov_deg",
                 py::cpp_function([](const SdlCommand& c) { return c.hfov_deg(); }),
                 float_setter("hfov_deg", &SdlCommand::set_hfov_deg),
                 "Requested horizontal field of view in degrees (0.0 \xe2\x80\x93 120.0, quantized "
                 "to 0.1\xc2\xb0).\nRaises ValueError if out of range, or if the change would "
                 "switch between swept and static-line mode (use ``configure()``).");
    // The literal is split after the minus sign because a hex escape takes in every hex digit that
    // follows, so the 6 of 60.0 would otherwise become part of the last byte.
    add_property(cls, "hfov_center_deg",
                 py::cpp_function([](const SdlCommand& c) { return c.hfov_center_deg(); }),
                 float_setter("hfov_center_deg", &SdlCommand::set_hfov_center_deg),
                 "Requested centre of the horizontal field of view in degrees (\xe2\x88\x92"
                 "60.0 \xe2\x80\x93 60.0, quantized to 0.1\xc2\xb0).\n"
                 "Raises ValueError if out of range.");
    add_property(cls, "ramp_bandwidth_ghz",
                 py::cpp_function([](const SdlCommand& c) { return c.ramp_bandwidth_ghz(); }),
                 float_setter("ramp_bandwidth_ghz", &SdlCommand::set_ramp_bandwidth_ghz),
                 "Requested laser ramp bandwidth in GHz (0.5 \xe2\x80\x93 10.0, quantized to 0.1 "
                 "GHz).\nRaises ValueError if out of range.");
    // The enumeration value is converted to Python on each read, so SdlRampLength has to be
    // registered by the first read, not when this property is created.
    add_property(cls, "ramp_length",
                 py::cpp_function([](const SdlCommand& c) { return c.ramp_length(); }), py::none(),
                 "Ramp length (read-only). Firmware-fixed at 16.384 \xc2\xb5s, so it is not "
                 "settable.");

    cls.def_static(
        "linescan",
        [](const py::object& req_state, const py::object& ramp_bandwidth_ghz,
           const py::object& hfov_center_deg) {
            // An empty optional keeps "not given" apart from an explicit 0.0, and the None test
            // has to come first because required_float refuses None.
            std::optional<float> center;
            if (!hfov_center_deg.is_none())
                center = required_float(hfov_center_deg, "hfov_center_deg");
            // The centre has already been converted, so a bad centre is reported ahead of the
            // other two. C++ does not fix the order in which the state and the bandwidth are
            // converted, so callers should not depend on which of them is named when both are
            // wrong.
            return unwrap_or_value_error(SdlCommand::linescan(
                required_state(req_state, "req_state"),
                required_float(ramp_bandwidth_ghz, "ramp_bandwidth_ghz"), center));
        },
        py::arg("req_state"), py::arg("ramp_bandwidth_ghz"),
        py::arg("hfov_center_deg") = py::none(),
        "linescan(req_state, ramp_bandwidth_ghz, hfov_center_deg=None)\n--\n\n"
        "A new static-line (linescan) command: HFOV 0 with the firmware-fixed line rate of\n"
        "900 fps, ramp length 16.384 \xc2\xb5s. ``hfov_center_deg`` None means 0.0.\n"
        "Raises ValueError if a value is out of range or the state is not host-requestable.");

    // There is no ramp length parameter; V16_384us is passed each time. frame_rate_fps must still
    // be a number when hfov_deg is 0.0: the conversion runs before the mode is known, so None
    // raises TypeError there as well.
    cls.def(
        "configure",
        [](SdlCommand& self, const py::object& req_state, const py::object& frame_rate_fps,
           const py::object& hfov_deg, const py::object& hfov_center_deg,
           const py::object& ramp_bandwidth_ghz) {
            // Everything is converted and validated before the command is replaced, so a
            // failure leaves it as it was.
            self = unwrap_or_value_error(
                SdlCommand::configure(self, required_state(req_state, "req_state"),
                                      required_float(frame_rate_fps, "frame_rate_fps"),
                                      required_float(hfov_deg, "hfov_deg"),
                                      required_float(hfov_center_deg, "hfov_center_deg"),
                                      required_float(ramp_bandwidth_ghz, "ramp_bandwidth_ghz"),
                                      SdlRampLength::V16_384us));
        },
        py::arg("req_state"), py::arg("frame_rate_fps"), py::arg("hfov_deg"),
        py::arg("hfov_center_deg"), py::arg("ramp_bandwidth_ghz"),
        "configure($self, req_state, frame_rate_fps, hfov_deg, hfov_center_deg, "
        "ramp_bandwidth_ghz)\n--\n\n"
        "Rebuilds this command in one validated call, switching between swept and static-line\n"
        "mode as needed: an HFOV of 0.0 makes a static line and ignores ``frame_rate_fps``.\n"
        "Raises ValueError on the first invalid value; the command then keeps its previous "
        "values.");

    cls.def(
        "__repr__", [](const SdlCommand& c) { return c.display(); },
        "__repr__($self)\n--\n\nThe command's display text.");
    expose_method_signatures(cls);
}

// Each entry gives the Python name, the C++ value and a docstring. The numbers in the texts are
// typed by hand, so keep them in step with the enumeration.
void register_dsp_frame_start_toggle(py::module_& m) {
    bind_enum<DspFrameStartToggle>(
        m, "DspFrameStartToggle",
        "Mirror sweep direction at the start of a frame (the DSP frame-start toggle).",
        {{"CW", DspFrameStartToggle::CW, "Clockwise (0)."},
         {"CCW", DspFrameStartToggle::CCW, "Counter-clockwise (1)."}});
}

void register_sdl_ramp_length(py::module_& m) {
    bind_enum<SdlRampLength>(m, "SdlRampLength", "Length of one laser ramp (chirp).",
                             {{"Unknown", SdlRampLength::Unknown, "Unknown"},
                              {"V8_192us", SdlRampLength::V8_192us, "8.192 \xce\xbcs"},
                              {"V16_384us", SdlRampLength::V16_384us, "16.384 \xce\xbcs"}});
}

// Lists more states than a host may request, because SdlDeviceState.device_state reports through
// the same enumeration. A requested state is judged by the SdlCommand calls, not by what is listed
// here.
void register_sdl_state(py::module_& m) {
    using S = SdlState;
    bind_enum<S>(m, "SdlState",
                 "Sensor operating state. A host may request Standby, WarmUp, Idle, PointCloud "
                 "and CoolDown.",
                 {{"Unknown", S::Unknown},
                  {"ErrorFault", S::ErrorFault},
                  {"Boot", S::Boot},
                  {"Initialization", S::Initialization},
                  {"Standby", S::Standby},
                  {"WarmUp", S::WarmUp},
                  {"Idle", S::Idle},
                  {"PointCloud", S::PointCloud},
                  {"CoolDown", S::CoolDown},
                  {"DebugCalibration", S::DebugCalibration},
                  {"Reserved", S::Reserved},
                  {"ReservedV11", S::ReservedV11},
                  {"ReservedV12", S::ReservedV12},
                  {"ReservedV13", S::ReservedV13},
                  {"ReservedV14", S::ReservedV14},
                  {"FirmwareUpdate", S::FirmwareUpdate}});
}

}  // namespace

// The one default argument bound for this class is None. A default of an enumeration type would be
// converted while the method is being defined and would need that enumeration registered first.
HALCYN_PY_REGISTER(2, "SdlCommand", register_sdl_command);
HALCYN_PY_REGISTER(21, "DspFrameStartToggle", register_dsp_frame_start_toggle);
HALCYN_PY_REGISTER(22, "SdlRampLength", register_sdl_ramp_length);
HALCYN_PY_REGISTER(23, "SdlState", register_sdl_state);

}  // namespace halcyn::pyface
