// HalcynFrame: the frame every consumer receives, with its NumPy views, matrix intake,
// decoded state and the frame constructors (empty, test wall, synthetic, stateless).
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "conventions.h"
#include "halcyn_types/enums.h"
#include "halcyn_types/frame.h"
#include "halcyn_types/frame_builders.h"
#include "halcyn_types/sensor_state.h"
#include "numpy_arrays.h"
#include "py_arguments.h"
#include "py_frame.h"
#include "py_method_signatures.h"
#include "py_state_text.h"
#include "registry.h"
#include "tarsel_interface_contract/sdl_command.h"

namespace halcyn::pyface {
namespace {

using types::Frame;
using types::FramePtr;

// A recording stores the snapshot padded to 156 bytes.
constexpr std::size_t kStatePayloadSize = types::kSnapshotSize + 2;

// The one way a frame built in this file reaches Python: each constructor and edit below passes
// its result through here, so the Python object shares ownership of the frame instead of copying
// its points.
PyHalcynFrame wrap(FramePtr frame) {
    return PyHalcynFrame(std::move(frame));
}

// Turns a failed Result into a ValueError with the full error text. The dereference after the
// check relies on raise_value_error throwing and never returning. Taking an rvalue lets the value
// be moved out, which matters for large point vectors.
template <class T>
T unwrap(Result<T>&& result) {
    if (!result) raise_value_error(result.error().full());
    return std::move(*result);
}

// Counts the valid points on first use and keeps the number in the wrapper, although self is const
// here. The cached number holds only as long as the frame's points stay the same, so an edit has
// to produce a new wrapper, as with_points does, and must not change the points in place.
std::size_t valid_count(const PyHalcynFrame& self) {
    if (!self.valid_count) self.valid_count = types::count_valid(self.frame->points);
    return *self.valid_count;
}

// Joins both parts into one double, which costs precision. Near 1,700,000,000 seconds neighbouring
// doubles lie 2^-22 s apart, about 238 ns, so the nanosecond part survives only to that step.
double timestamp(const Frame& f) {
    return static_cast<double>(f.timestamp_seconds) +
           static_cast<double>(f.timestamp_nanoseconds) * 1e-9;
}

// The first call may walk all points through valid_count; later calls use the cached number. The
// time is printed to microseconds, so 1 s plus 500,000,000 ns reads 1.500000.
std::string frame_repr(const PyHalcynFrame& self) {
    const Frame& f = *self.frame;
    return fmt::format(
        "HalcynFrame(frame_index={}, n_points={}, n_valid_points={}, timestamp={:.6f}, "
        "device_id={})",
        f.frame_index, f.points.size(), valid_count(self), timestamp(f), types::device_id(f));
}

// Builds on frame_repr for the first line and then adds either three indented state lines or the
// note. The text has no trailing newline.
std::string describe(const PyHalcynFrame& self) {
    const Frame& f = *self.frame;
    std::string out = frame_repr(self);
    // The snapshot and host state are decoded only behind this check, so a frame without state is
    // never shown with zeros that look like readings.
    if (f.carries_state()) {
        // Decoded once and used for both the device line and the SDL line, since each decoding
        // works through the whole snapshot again.
        const HalcynSensorState state = types::decode_snapshot(f.snapshot);
        out += "\n  " + repr_device_info(state.device);
        out += "\n  " + repr_sdl_device_state(state.sdl);
        out += "\n  " + repr_host_state(types::host_state_from_raw(f.host_state));
    } else {
        out +=
            "\n  NO SENSOR STATE \xe2\x80\x94 none was recorded for this frame.\n"
            "  Points are real; health, calibration, SDL and time-sync are not\n"
            "  available, and device identity and timestamps may be unset.";
    }
    return out;
}

// ---- arrays ----------------------------------------------------------------------------

// The rows of `points()` / `valid_points()`; the Cartesian geometry comes from the batch
// (vectorised) conversion.
py::array_t<double> points_array(const PyHalcynFrame& self, bool valid_only, bool cartesian) {
    FramePtr frame = self.frame;  // keeps the points alive while the lock is released
    // Settled before owned_array is entered, because valid_count may write the wrapper's cache and
    // that needs the interpreter lock.
    const std::size_t rows = valid_only ? valid_count(self) : frame->points.size();
    // The shape fixes the buffer size, and the writer must fill exactly that many values. With 5
    // points of which 2 are valid, valid_only gives 2 rows of 12, so 24 doubles. The counting and
    // the writing must therefore agree on which points are valid.
    return owned_array<double>(
        {static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(types::kPointColumns)},
        [&](double* out) { types::write_point_rows(frame->points, cartesian, valid_only, out); });
}

py::array_t<float> xyz_array(const PyHalcynFrame& self, bool valid_only, bool with_doppler) {
    // A second owner of the frame, for the same reason as in points_array: the lambda reads the
    // points by reference.
    FramePtr frame = self.frame;
    const std::size_t rows = valid_only ? valid_count(self) : frame->points.size();
    // Doppler adds a fourth column, so a row is 4 floats wide with it and 3 without. The same flag
    // goes to write_xyz below, and the two must match or the rows would not line up with the
    // array.
    return owned_array<float>(
        {static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(with_doppler ? 4 : 3)},
        [&](float* out) {
            // XyzRows takes the doppler flag first and the valid-only flag second, the reverse of
            // this function's parameters. Both are bool, so the compiler would not notice a swap.
            types::write_xyz(frame->points, out, types::XyzRows{with_doppler, valid_only});
        });
}

// Gives one bool per point, dropped ones included, so that the mask can index the rows of points()
// directly. It tests each point itself and does not touch the cached count.
py::array_t<bool> valid_mask(const PyHalcynFrame& self) {
    FramePtr frame = self.frame;
    return owned_array<bool>({static_cast<py::ssize_t>(frame->points.size())}, [&](bool* out) {
        // Advances out once per point, so the loop writes exactly the points.size() entries
        // allocated above.
        for (const HalcynPoint& p : frame->points) *out++ = types::is_valid(p);
    });
}

// Builds a new list on each call, so a caller who edits it affects nobody else.
py::list columns(const std::array<std::string_view, types::kPointColumns>& names) {
    py::list out;
    // The length is passed along because a string_view need not end in a null character.
    for (std::string_view name : names) out.append(py::str(name.data(), name.size()));
    return out;
}

py::list string_list(std::initializer_list<const char*> names) {
    py::list out;
    for (const char* name : names) out.append(py::str(name));
    return out;
}

// ---- matrix intake ---------------------------------------------------------------------

// Only a genuine 2-D float64 array is accepted: converting other types silently would hide
// a caller's mistake (integer or float32 columns, a list of rows, a 1-D row).
std::vector<HalcynPoint> points_from_matrix(const py::object& matrix, bool cartesian) {
    // The parameter is a plain object and not a py::array, because pybind11 would otherwise turn a
    // list of rows into an array before this check could see it.
    if (!py::isinstance<py::array>(matrix)) {
        throw py::type_error(
            fmt::format("matrix must be a 2-D float64 NumPy array (the points() layout), got {}",
                        type_name(matrix)));
    }
    // Takes another reference to the same array without converting or copying; the isinstance
    // check above is what makes this cast valid.
    auto array = py::reinterpret_borrow<py::array>(matrix);
    // Both conditions protect the raw access below: the memory is read as native doubles, and
    // shape(1) and strides(1) exist only with two dimensions. The dtype is compared by value, so a
    // float64 array in the other byte order is refused as well.
    if (!array.dtype().equal(py::dtype::of<double>()) || array.ndim() != 2) {
        throw py::type_error(fmt::format(
            "matrix must be a 2-D float64 NumPy array (the points() layout), got a {}-D {} "
            "array",
            array.ndim(), py::str(array.dtype()).cast<std::string>()));
    }
    // A view of the caller's memory, not a copy. It is valid only while matrix is held, which
    // covers this call; the returned vector has its own storage and does not depend on the array.
    types::MatrixView view;
    view.data = static_cast<const double*>(array.data());
    view.rows = static_cast<std::size_t>(array.shape(0));
    view.cols = static_cast<std::size_t>(array.shape(1));
    // NumPy strides count bytes, not elements. A contiguous row-major array of 12 columns has a
    // row stride of 96 and a column stride of 8, while a transposed or sliced array has others.
    // Passing both lets such arrays be read in place.
    view.row_stride = array.strides(0);
    view.col_stride = array.strides(1);
    // The number of columns and the cell values are not checked in this function; an error from
    // the conversion surfaces here as a ValueError.
    return unwrap(types::points_from_matrix(view, cartesian));
}

// Maps None to Unknown and otherwise insists on the bound enumeration, so a bare integer is a
// TypeError even if it equals a product's number.
types::ProductId source_arg(const py::object& value) {
    if (value.is_none()) return types::ProductId::Unknown;
    if (!py::isinstance<types::ProductId>(value))
        throw py::type_error(
            fmt::format("source must be a ProductId or None, got {}", type_name(value)));
    return value.cast<types::ProductId>();
}

// ---- docstrings ------------------------------------------------------------------------

constexpr const char* kColumnsText =
    "Columns (names from `points_columns()`): range_m, azimuth_rad, elevation_rad,\n"
    "doppler_mps, snr, calibrated_reflectance, timestamp_nanosecs, azimuth_idx,\n"
    "elevation_idx, drop_reason, combine_method, user_data. Every stored field widens\n"
    "exactly to float64, so the spherical matrix is the recorded data without loss.\n"
    "``user_data`` is the point's two user bytes as one little-endian unsigned 16-bit value.\n\n"
    "Args:\n"
    "    cartesian: True to replace the first three columns by x, y, z in metres\n"
    "        (+x forward, +y left, +z up), computed in float32 and widened. Default False.\n\n";

// Has no newline at its end, so it must be the last part handed to doc(). Where kColumnsText is
// used too, that goes before it and supplies the blank line between them.
constexpr const char* kArrayOwnership =
    "The array is freshly allocated on every call and owned by the caller: writing into it\n"
    "changes nothing in the frame, and it stays valid after the frame is gone.";

// Ends in a blank line, so that further text or an "Args:" section can follow directly.
constexpr const char* kMatrixRules =
    "The matrix must be a 2-D float64 NumPy array with the 12 columns of `points()`, in that\n"
    "order (select DataFrame columns by `points_columns()`), in the basis given by\n"
    "``cartesian``: pass the same value that produced the matrix with `points()`. A basis\n"
    "mismatch cannot be detected. Cartesian rows are converted to range and angles; a row\n"
    "at the origin or carrying NaN or infinity names no position and stores range, azimuth\n"
    "and elevation 0. doppler_mps, snr and calibrated_reflectance are narrowed to float32.\n"
    "The integer columns (timestamp_nanosecs, azimuth_idx, elevation_idx, drop_reason,\n"
    "combine_method, user_data) must hold exact integers within their stored range.\n\n";

// Ends without a newline. The docstring of synthetic() relies on this: it continues the list with
// a part that starts with a newline and the indentation of one more ValueError entry.
constexpr const char* kMatrixRaises =
    "Raises:\n"
    "    TypeError: If ``matrix`` is not a 2-D float64 NumPy array.\n"
    "    ValueError: If the matrix does not have 12 columns, or a row holds a value an\n"
    "        integer column cannot store (the message names the row and the column).";

// Joins the parts as they are, with no separator, so each part brings its own newlines. The result
// is a temporary that lives until the end of the enclosing def statement, long enough for pybind11
// to copy the text behind c_str().
std::string doc(std::initializer_list<const char*> parts) {
    std::string out;
    for (const char* part : parts) out += part;
    return out;
}

// ---- registration ----------------------------------------------------------------------

void register_halcyn_frame(py::module_& m) {
    py::class_<PyHalcynFrame> cls(
        m, "HalcynFrame", "Python-exposed point-cloud frame: sensor state + host state + points.");

    // Uses the same default_frame() as create_default_frame, so both routes give an equal empty
    // frame.
    cls.def(py::init([] { return wrap(types::default_frame()); }),
            "__init__($self)\n--\n\n"
            "An empty frame that declares no state, so `carries_state` is False and\n"
            "`sensor_state()` / `host_state()` return None.");

    // -- arrays
    cls.def(
        "points",
        [](const PyHalcynFrame& self, const py::object& cartesian) {
            // The argument arrives as a plain object so that None can stand for the default, which
            // is the third argument of bool_arg. The false before it is valid_only.
            return points_array(self, false, bool_arg(cartesian, "cartesian", false));
        },
        py::arg("cartesian") = py::none(),
        doc({"points($self, cartesian=None)\n--\n\n"
             "All points as an (N, 12) float64 array, one row per point in scan order, dropped\n"
             "points included (see `valid_mask()`).\n\n",
             kColumnsText, kArrayOwnership})
            .c_str());
    // Differs from points() only in passing true for valid_only. The basis choice works the same
    // way, so both matrices have the same columns.
    cls.def(
        "valid_points",
        [](const PyHalcynFrame& self, const py::object& cartesian) {
            return points_array(self, true, bool_arg(cartesian, "cartesian", false));
        },
        py::arg("cartesian") = py::none(),
        doc({"valid_points($self, cartesian=None)\n--\n\n"
             "The valid points (``drop_reason == 1``) as an (N, 12) float64 array, in frame\n"
             "order; the rows of `points()` where `valid_mask()` is True.\n\n",
             kColumnsText, kArrayOwnership})
            .c_str());
    // This and the next three methods are one function with two flags, valid_only and then
    // with_doppler: xyz is false and false, valid_xyz true and false, xyzv false and true,
    // valid_xyzv true and true.
    cls.def(
        "xyz", [](const PyHalcynFrame& self) { return xyz_array(self, false, false); },
        doc({"xyz($self)\n--\n\n"
             "All points as an (N, 3) float32 array ``[x, y, z]`` in metres (+x forward,\n"
             "+y left, +z up), computed in float32 from range and angles.\n\n",
             kArrayOwnership})
            .c_str());
    cls.def(
        "valid_xyz", [](const PyHalcynFrame& self) { return xyz_array(self, true, false); },
        doc({"valid_xyz($self)\n--\n\n"
             "The valid points (``drop_reason == 1``) as an (N, 3) float32 array ``[x, y, z]``\n"
             "in metres, in frame order.\n\n",
             kArrayOwnership})
            .c_str());
    cls.def(
        "xyzv", [](const PyHalcynFrame& self) { return xyz_array(self, false, true); },
        doc({"xyzv($self)\n--\n\n"
             "All points as an (N, 4) float32 array ``[x, y, z, doppler_mps]``: position in\n"
             "metres and radial velocity in metres per second (positive moving away).\n\n",
             kArrayOwnership})
            .c_str());
    cls.def(
        "valid_xyzv", [](const PyHalcynFrame& self) { return xyz_array(self, true, true); },
        doc({"valid_xyzv($self)\n--\n\n"
             "The valid points (``drop_reason == 1``) as an (N, 4) float32 array\n"
             "``[x, y, z, doppler_mps]``, in frame order.\n\n",
             kArrayOwnership})
            .c_str());
    // Bound without a lambda, since the free function already takes the wrapper as its first
    // parameter, which becomes self.
    cls.def("valid_mask", &valid_mask,
            doc({"valid_mask($self)\n--\n\n"
                 "An (N,) bool array, True where the point is valid (``drop_reason == 1``),\n"
                 "aligned with the rows of `points()`.\n\n",
                 kArrayOwnership})
                .c_str());

    // -- column names
    cls.def_static(
        "points_columns",
        [](const py::object& cartesian) {
            // Static, as the names depend on the basis alone. Pass the same cartesian value here
            // as to points(), or the first three names will not describe the data.
            return columns(types::points_columns(bool_arg(cartesian, "cartesian", false)));
        },
        py::arg("cartesian") = py::none(),
        "points_columns(cartesian=None)\n--\n\n"
        "The 12 column names of `points()` as a list of str, for the given basis: with\n"
        "``cartesian=True`` the first three are \"x\", \"y\", \"z\" instead of \"range_m\",\n"
        "\"azimuth_rad\", \"elevation_rad\".");
    cls.def_static(
        "xyz_columns",
        [] {
            // Must be kept in step with the 3-column layout of xyz_array.
            return string_list({"x", "y", "z"});
        },
        "xyz_columns()\n--\n\nThe column names of `xyz()`: [\"x\", \"y\", \"z\"].");
    cls.def_static(
        "xyzv_columns",
        [] {
            // The 4-column counterpart: doppler comes last, as in the rows of xyz_array with
            // with_doppler set.
            return string_list({"x", "y", "z", "doppler_mps"});
        },
        "xyzv_columns()\n--\n\n"
        "The column names of `xyzv()`: [\"x\", \"y\", \"z\", \"doppler_mps\"].");

    // -- edits and constructors
    cls.def(
        "with_points",
        [](const PyHalcynFrame& self, const py::object& matrix, const py::object& cartesian) {
            // The matrix is read completely before the new frame is built, so a bad row raises and
            // no frame results.
            auto points = points_from_matrix(matrix, bool_arg(cartesian, "cartesian", false));
            // Needs no unwrap, since with_points returns the frame itself and not a Result. The
            // new wrapper counts its valid points anew, which is required because the new points
            // may have another number of valid ones.
            return wrap(types::with_points(*self.frame, std::move(points)));
        },
        py::arg("matrix"), py::arg("cartesian") = py::none(),
        doc({"with_points($self, matrix, cartesian=None)\n--\n\n"
             "A new frame with ``matrix`` as its points and everything else (sensor state, host\n"
             "state, state kind, timestamps, frame index) copied from this frame, so it records\n"
             "exactly like this frame. This frame is left untouched.\n\n",
             kMatrixRules,
             "``frame.with_points(frame.points())`` reproduces every point bit for bit.\n\n"
             "Args:\n"
             "    matrix: (N, 12) float64 array in the layout of `points()`.\n"
             "    cartesian: True when the first three columns are x, y, z. Default False.\n\n",
             kMatrixRaises})
            .c_str());
    cls.def(
        "with_sdl",
        [](const PyHalcynFrame& self, const contract::SdlCommand& sdl) {
            // Reads from the inside out: unwrap turns a refusal into a ValueError, and only a good
            // frame reaches wrap. The existing frame is passed by reference and a separate one
            // comes back.
            return wrap(unwrap(types::with_sdl(*self.frame, sdl)));
        },
        py::arg("sdl"),
        "with_sdl($self, sdl)\n--\n\n"
        "A copy of this frame whose sensor state declares ``sdl`` as the applied SDL\n"
        "configuration: the SDL status reads Applied, the device state is the command's\n"
        "requested state, and frame rate, HFOV, HFOV centre, ramp bandwidth and ramp length\n"
        "are the command's. Use it to say under which configuration a scene was generated.\n"
        "The command is not put through the client's send-time checks.\n\n"
        "For a simulator identity the calibrated chirp bandwidth is set to match the ramp\n"
        "bandwidth as well, so that point generation accepts the frame; real and unknown\n"
        "identities keep their measured value. Points, identity, timestamps, frame index and\n"
        "host state are unchanged; this frame is left untouched.\n\n"
        "Args:\n"
        "    sdl: an `SdlCommand` whose requested state a host can request (Standby, WarmUp,\n"
        "        Idle, PointCloud or CoolDown).\n\n"
        "Raises:\n"
        "    ValueError: If this frame carries no sensor state (e.g. a stateless frame), or the\n"
        "        requested state is not host-requestable (a fresh ``SdlCommand()`` requests\n"
        "        Unknown).");
    // In the docstring below, the literal is split between the degree sign and the letter C
    // because a hex escape takes in every hex digit that follows, and C is one.
    cls.def_static(
        "synthetic",
        [](const py::object& matrix, const py::object& source, const py::object& seconds,
           const py::object& nanoseconds, const py::object& frame_index,
           const py::object& cartesian) {
            // Done as a statement of its own, so a bad matrix is reported before the other
            // arguments are looked at. Among those others C++ leaves the order of evaluation open,
            // so with two bad ones it is not fixed which is reported.
            auto points = points_from_matrix(matrix, bool_arg(cartesian, "cartesian", false));
            // The frame comes back in a Result, so a refused source or time ends as a ValueError.
            // Seconds and nanoseconds are read as signed 64-bit numbers, wide enough for a
            // negative value to be passed on and judged there.
            return wrap(unwrap(types::synthetic_frame(
                std::move(points), source_arg(source),
                int_arg<std::int64_t>(seconds, "timestamp_seconds", 0),
                int_arg<std::int64_t>(nanoseconds, "timestamp_nanoseconds", 0),
                int_arg<std::uint32_t>(frame_index, "frame_index", 0))));
        },
        py::arg("matrix"), py::arg("source") = py::none(),
        py::arg("timestamp_seconds") = py::none(), py::arg("timestamp_nanoseconds") = py::none(),
        py::arg("frame_index") = py::none(), py::arg("cartesian") = py::none(),
        doc({"synthetic(matrix, source=None, timestamp_seconds=None, timestamp_nanoseconds=None, "
             "frame_index=None, cartesian=None)\n--\n\n"
             "A state-carrying frame of generated points (a simulator scene) that records and\n"
             "replays like a real log.\n\n"
             "The frame carries a sensor state of defaults (unauthored fields hold defaults, not\n"
             "measurements: a zero FPGA temperature reads -273.15 \xc2\xb0"
             "C) with the source as\n"
             "product, serial 0, the frame index as total frame count and the frame time as DSP\n"
             "timestamp; the host state is zero. Declare the SDL configuration of the scene with\n"
             "`with_sdl()`.\n\n",
             kMatrixRules,
             "Args:\n"
             "    matrix: (N, 12) float64 array in the layout of `points()`.\n"
             "    source: the simulator that generated the points, a `ProductId` that is\n"
             "        `Unknown` or a simulator (VivadoSimulator ... SoftwareSimulator).\n"
             "        Default Unknown.\n"
             "    timestamp_seconds: whole seconds of the frame time since the Unix epoch, at\n"
             "        least 0. Default 0.\n"
             "    timestamp_nanoseconds: sub-second remainder, 0..=999_999_999. Default 0.\n"
             "    frame_index: device frame counter. Default 0.\n"
             "    cartesian: True when the first three columns are x, y, z. Default False.\n\n",
             kMatrixRaises,
             "\n    ValueError: If ``source`` names a real sensor, ``timestamp_seconds`` is\n"
             "        before the Unix epoch or ``timestamp_nanoseconds`` is out of range."})
            .c_str());
    cls.def_static(
        "stateless",
        [](const py::object& matrix, const py::object& source, const py::object& serial,
           const py::object& seconds, const py::object& nanoseconds, const py::object& frame_index,
           const py::object& cartesian) {
            // The matrix is checked by the same rules as in synthetic() and with_points(), and
            // first, before identity and time are read.
            auto points = points_from_matrix(matrix, bool_arg(cartesian, "cartesian", false));
            // Unlike synthetic_frame this returns a frame directly, so there is no unwrap. The
            // signed 64-bit types let a negative second or nanosecond count through to the
            // function instead of losing its sign on the way.
            return wrap(types::stateless_frame(
                std::move(points), source_arg(source),
                int_arg<std::uint32_t>(serial, "serial_number", 0),
                int_arg<std::int64_t>(seconds, "timestamp_seconds", 0),
                int_arg<std::int64_t>(nanoseconds, "timestamp_nanoseconds", 0),
                int_arg<std::uint32_t>(frame_index, "frame_index", 0)));
        },
        py::arg("matrix"), py::arg("source") = py::none(), py::arg("serial_number") = py::none(),
        py::arg("timestamp_seconds") = py::none(), py::arg("timestamp_nanoseconds") = py::none(),
        py::arg("frame_index") = py::none(), py::arg("cartesian") = py::none(),
        doc({"stateless(matrix, source=None, serial_number=None, timestamp_seconds=None, "
             "timestamp_nanoseconds=None, frame_index=None, cartesian=None)\n--\n\n"
             "A frame of points that arrived without sensor state (another tool's bag or CSV).\n"
             "It records as a stateless point frame: `carries_state` is False and\n"
             "`sensor_state()` / `host_state()` return None. Identity, timestamps and frame\n"
             "index are kept.\n\n",
             kMatrixRules,
             "Args:\n"
             "    matrix: (N, 12) float64 array in the layout of `points()`.\n"
             "    source: the product the points came from (provenance, not a claim about\n"
             "        state); any `ProductId`. Default Unknown.\n"
             "    serial_number: serial number of that device. Default 0.\n"
             "    timestamp_seconds: whole seconds since the Unix epoch; negative values clamp\n"
             "        to 0. Default 0.\n"
             "    timestamp_nanoseconds: sub-second remainder, clamped to 0..=999_999_999.\n"
             "        Default 0.\n"
             "    frame_index: device frame counter. Default 0.\n"
             "    cartesian: True when the first three columns are x, y, z. Default False.\n\n",
             kMatrixRaises})
            .c_str());

    // -- state
    cls.def(
        "sensor_state",
        [](const PyHalcynFrame& self) -> py::object {
            // Must come before the decoding: without state the snapshot bytes hold nothing to
            // report, and None tells the caller so.
            if (!self.frame->carries_state()) return py::none();
            // Each call produces an independent Python object. Nothing is cached in the wrapper,
            // in contrast to the valid-point count.
            return py::cast(types::decode_snapshot(self.frame->snapshot));
        },
        "sensor_state($self)\n--\n\n"
        "The sensor state of this frame's heartbeat as a `SensorState` in physical units, or\n"
        "None when the frame carries no state (`carries_state` is False).\n\n"
        "The state is decoded anew on every call: hoist it out of loops.");
    cls.def(
        "host_state",
        [](const PyHalcynFrame& self) -> py::object {
            // One flag covers both halves, so host_state() and sensor_state() are None for the
            // same frames.
            if (!self.frame->carries_state()) return py::none();
            return py::cast(types::host_state_from_raw(self.frame->host_state));
        },
        "host_state($self)\n--\n\n"
        "The host-side context at publication as a `HostState` (state age, dropped ramps,\n"
        "time-sync values), or None when the frame carries no state.");
    cls.def(
        "state_payload",
        [](const PyHalcynFrame& self) -> py::object {
            if (!self.frame->carries_state()) return py::none();
            // The empty braces zero the whole array. The copy below fills only the first
            // kSnapshotSize bytes, so the last 2 of the kStatePayloadSize bytes stay zero, and
            // without the braces they would be indeterminate.
            std::array<char, kStatePayloadSize> payload{};
            std::memcpy(payload.data(), self.frame->snapshot.data(), types::kSnapshotSize);
            // The explicit length is needed because the payload is binary and may contain zero
            // bytes, at which a plain C string would end. py::bytes copies the data, so the local
            // array may go away.
            return py::bytes(payload.data(), payload.size());
        },
        "state_payload($self)\n--\n\n"
        "The raw sensor-state snapshot as a recording stores it: 156 bytes (the 154 snapshot\n"
        "bytes followed by two zero bytes), or None when the frame carries no state. Decode it\n"
        "with `decode_sensor_state()`.");

    // -- properties
    cls.def_property_readonly(
        "carries_state", [](const PyHalcynFrame& self) { return self.frame->carries_state(); },
        "True when the frame carries a real sensor state and host state (live frames, frames\n"
        "replayed from a state-carrying recording, synthetic frames). When False,\n"
        "`sensor_state()`, `host_state()` and `state_payload()` return None.");
    // Reads the vector's size, so it costs nothing even on a large frame, unlike the first use of
    // n_valid_points.
    cls.def_property_readonly(
        "n_points", [](const PyHalcynFrame& self) { return self.frame->points.size(); },
        "Number of points, dropped points included.");
    // Shares the cache with valid_points(), valid_xyz(), valid_xyzv() and the repr, so whichever
    // is used first pays for the count.
    cls.def_property_readonly("n_valid_points", &valid_count,
                              "Number of valid points (``drop_reason == 1``).");
    cls.def_property_readonly(
        "frame_index", [](const PyHalcynFrame& self) { return self.frame->frame_index; },
        "Device frame counter.");
    // Computed from the two stored parts on each access by the same helper as the repr, so both
    // show the same time.
    cls.def_property_readonly(
        "timestamp", [](const PyHalcynFrame& self) { return timestamp(*self.frame); },
        "Frame-start time as fractional seconds since the Unix epoch. Convenient, but\n"
        "f64 quantizes a present-day epoch to a few hundred nanoseconds \xe2\x80\x94 use\n"
        "`timestamp_seconds` and `timestamp_nanoseconds` for the exact recorded value.");
    // This and the next property return the stored integers untouched. Compare or match frames by
    // this pair, because two frames less than about 238 ns apart can have the same float
    // timestamp.
    cls.def_property_readonly(
        "timestamp_seconds",
        [](const PyHalcynFrame& self) { return self.frame->timestamp_seconds; },
        "Whole seconds of the frame-start time since the Unix epoch.");
    cls.def_property_readonly(
        "timestamp_nanoseconds",
        [](const PyHalcynFrame& self) { return self.frame->timestamp_nanoseconds; },
        "Sub-second remainder of the frame-start time, in nanoseconds (0..=999_999_999).");
    // Formatted from the frame itself and not from the decoded snapshot, so it is available on a
    // stateless frame too.
    cls.def_property_readonly(
        "device_id", [](const PyHalcynFrame& self) { return types::device_id(*self.frame); },
        "Formatted device ID, e.g. \"TSL-30-005\".");

    cls.def("describe", &describe,
            "describe($self)\n--\n\n"
            "A multi-line summary: the `repr()` line, then the device, SDL and host state\n"
            "lines when the frame carries state, or a note that no sensor state was recorded.");
    cls.def("__repr__", &frame_repr, "__repr__($self)\n--\n\n");
    // Stays after the last def or property, so that methods added above it are covered as well.
    expose_method_signatures(cls);
}

// A module-level function, so there is no class in hand; its result becomes a HalcynFrame when it
// is returned to Python.
void register_create_default_frame(py::module_& m) {
    m.def(
        "create_default_frame", [] { return wrap(types::default_frame()); },
        "create_default_frame()\n--\n\n"
        "Create a default, empty HalcynFrame for Python\n\n"
        "This function creates a minimal frame with all default values.\n"
        "Useful for testing or as a starting point for manual frame construction.\n\n"
        "Returns:\n"
        "    HalcynFrame: An empty frame with no points. It declares no state, so\n"
        "        `carries_state` is False and `sensor_state()` / `host_state()` return\n"
        "        None \xe2\x80\x94 the frame has no readings to report, rather than zeroed ones.");
}

void register_create_test_frame(py::module_& m) {
    m.def(
        "create_test_frame",
        [](const py::object& seconds, const py::object& nanoseconds, const py::object& frame_index,
           const py::object& elevations, const py::object& azimuths, const py::object& range,
           const py::object& drop_center) {
            // Every option is assigned below, so the defaults that Python callers get are the
            // literals in this function, whatever TestFrameOptions itself starts with.
            types::TestFrameOptions options;
            options.timestamp_seconds = int_arg<std::int64_t>(seconds, "timestamp_seconds", 0);
            // Read as an unsigned 32-bit number here, while synthetic() and stateless() read a
            // signed 64-bit one, to match the option's own handling in this builder.
            options.timestamp_nanoseconds =
                int_arg<std::uint32_t>(nanoseconds, "timestamp_nanoseconds", 0);
            options.frame_index = int_arg<std::uint32_t>(frame_index, "frame_index", 0);
            // Both counts are read as 64-bit numbers so that a value such as 70000 arrives whole
            // at the limit check and is not cut to 16 bits, where it would become 4464. The
            // defaults give 32 x 720 = 23040 points.
            options.elevations = int_arg<std::uint64_t>(elevations, "elevations", 32);
            options.azimuths = int_arg<std::uint64_t>(azimuths, "azimuths", 720);
            options.range_m = float_arg(range, "range", 10.0);
            options.drop_center = bool_arg(drop_center, "drop_center", false);
            // The grid limits are enforced inside test_frame, and a grid it refuses becomes a
            // ValueError here.
            return wrap(unwrap(types::test_frame(options)));
        },
        py::arg("timestamp_seconds") = py::none(), py::arg("timestamp_nanoseconds") = py::none(),
        py::arg("frame_index") = py::none(), py::arg("elevations") = py::none(),
        py::arg("azimuths") = py::none(), py::arg("range") = py::none(),
        py::arg("drop_center") = py::none(),
        "create_test_frame(timestamp_seconds=None, timestamp_nanoseconds=None, frame_index=None, "
        "elevations=None, azimuths=None, range=None, drop_center=None)\n--\n\n"
        "Create a test HalcynFrame with a curved wall pattern, for exercising code without\n"
        "hardware.\n\n"
        "The points form a curved wall at a constant range over a 90\xc2\xb0 x 45\xc2\xb0 "
        "field of view,\n"
        "generated row by row from the top row, azimuth fastest, starting at scan-grid index\n"
        "(0, 0). Point timestamps increase by 16384 nanoseconds every 8 points to simulate the\n"
        "sensor's 8-channel parallel acquisition. The frame carries a sensor state with device\n"
        "id \"SIM-SW\" (SoftwareSimulator, serial 1), the frame index as total frame count and\n"
        "the frame time as DSP timestamp.\n\n"
        "Args:\n"
        "    timestamp_seconds: whole seconds of the frame time since the Unix epoch. Default 0.\n"
        "    timestamp_nanoseconds: sub-second remainder in nanoseconds. Default 0.\n"
        "    frame_index: device frame counter. Default 0.\n"
        "    elevations: number of rows, at most 65535. Default 32.\n"
        "    azimuths: number of points per row, at most 65535. Default 720.\n"
        "    range: range of every point in metres. Default 10.0.\n"
        "    drop_center: True to mark about a quarter of the centre of the field of view\n"
        "        (|elevation| < 5.625\xc2\xb0 and |azimuth| < 11.25\xc2\xb0) invalid, with "
        "drop_reason 2.\n"
        "        Default False.\n\n"
        "Returns:\n"
        "    HalcynFrame: the test frame (elevations x azimuths points; 23040 by default).\n\n"
        "Raises:\n"
        "    ValueError: If elevations or azimuths exceed 65535, or their product exceeds\n"
        "        119304642, the most points one recorded frame can hold.");
}

}  // namespace

// The two functions below return HalcynFrame objects, so this class has to be registered before
// either of them is called; defining them does not need it yet.
HALCYN_PY_REGISTER(1, "HalcynFrame", register_halcyn_frame);
HALCYN_PY_REGISTER(28, "create_default_frame", register_create_default_frame);
HALCYN_PY_REGISTER(29, "create_test_frame", register_create_test_frame);

}  // namespace halcyn::pyface
