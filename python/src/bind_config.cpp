// Python face of the configuration: class TarselConfig and enumeration StreamTransport.
#include <cstdint>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "conventions.h"
#include "py_method_signatures.h"
#include "registry.h"
#include "tarsel_config/config.h"
#include "tarsel_config/load.h"
#include "tarsel_config/render.h"

namespace halcyn::pyface {
namespace {

using config::StreamTransport;
using Config = config::TarselConfig;

[[noreturn]] void raise_overflow_error(const std::string& message) {
    PyErr_SetString(PyExc_OverflowError, message.c_str());
    throw py::error_already_set();
}

// Integers are converted by hand so that a value that does not fit raises OverflowError
// (pybind11 would report it as a TypeError) and anything but an integer raises TypeError;
// both happen before the field is touched.
std::uint64_t to_unsigned(py::handle value, const char* method, std::uint64_t max,
                          const char* width) {
    if (!PyIndex_Check(value.ptr()))
        throw py::type_error(fmt::format("{}(): argument 'v' must be int, not {}", method,
                                         Py_TYPE(value.ptr())->tp_name));
    auto index = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
    if (!index) throw py::error_already_set();
    const unsigned long long converted = PyLong_AsUnsignedLongLong(index.ptr());
    if (converted == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
        PyErr_Clear();
    } else if (converted <= max) {
        return converted;
    }
    raise_overflow_error(fmt::format("{}(): argument 'v' = {} does not fit an {} (0 to {})", method,
                                     py::str(index).cast<std::string>(), width, max));
}

std::uint64_t to_u64(py::handle value, const char* method) {
    return to_unsigned(value, method, std::numeric_limits<std::uint64_t>::max(),
                       "unsigned 64-bit integer");
}

std::uint8_t to_u8(py::handle value, const char* method) {
    return static_cast<std::uint8_t>(to_unsigned(
        value, method, std::numeric_limits<std::uint8_t>::max(), "unsigned 8-bit integer"));
}

std::string setter_doc(const char* name, const char* description) {
    return fmt::format("{}($self, v)\n--\n\n{}", name, description);
}

// Keeps the 43 setter definitions to one line of intent each.
class SetterBinder {
  public:
    explicit SetterBinder(py::class_<Config>& cls) : cls_(cls) {}

    template <class F>
    void real(const char* name, F store, const char* doc) {
        cls_.def(
            name, [store](Config& c, float v) { store(c, v); }, py::arg("v"),
            setter_doc(name, doc).c_str());
    }
    template <class F>
    void flag(const char* name, F store, const char* doc) {
        // Only True and False: an int or None is a wrong type, not a truth value.
        cls_.def(
            name, [store](Config& c, bool v) { store(c, v); }, py::arg("v").noconvert(),
            setter_doc(name, doc).c_str());
    }
    template <class F>
    void text(const char* name, F store, const char* doc) {
        cls_.def(
            name, [store](Config& c, const py::str& v) { store(c, v.cast<std::string>()); },
            py::arg("v"), setter_doc(name, doc).c_str());
    }
    template <class F>
    void u64(const char* name, F store, const char* doc) {
        cls_.def(
            name, [store, name](Config& c, py::object v) { store(c, to_u64(v, name)); },
            py::arg("v"), setter_doc(name, doc).c_str());
    }
    template <class F>
    void u8(const char* name, F store, const char* doc) {
        cls_.def(
            name, [store, name](Config& c, py::object v) { store(c, to_u8(v, name)); },
            py::arg("v"), setter_doc(name, doc).c_str());
    }

  private:
    py::class_<Config>& cls_;
};

void define_setters(py::class_<Config>& cls) {
    SetterBinder s(cls);
    s.text(
        "set_bind_addr",
        [](Config& c, std::string v) { c.receiver.multicast.bind_addr = std::move(v); },
        "Local UDP bind address (ip:port) of the stream receiver. Default: \"0.0.0.0:5678\".");
    s.text(
        "set_group_addr",
        [](Config& c, std::string v) { c.receiver.multicast.group_addr = std::move(v); },
        "Multicast group address, also the sensor's push destination in multicast transport. "
        "Default: \"239.255.48.84\".");
    s.text(
        "set_interface_addr",
        [](Config& c, std::string v) { c.receiver.multicast.interface_addr = std::move(v); },
        "Local interface address for the multicast join (\"0.0.0.0\" lets the OS choose). "
        "Default: \"192.168.1.100\".");
    s.u64(
        "set_batch_size", [](Config& c, std::uint64_t v) { c.receiver.batch_size = v; },
        "Maximum number of peak messages per batch handed to the pipeline (>= 2). Default: 32.");
    s.u64(
        "set_recv_buffer_size", [](Config& c, std::uint64_t v) { c.receiver.recv_buffer_size = v; },
        "Size of the UDP receive buffer (bytes, >= 293). Default: 4096.");
    s.u64(
        "set_receiver_channel_capacity",
        [](Config& c, std::uint64_t v) { c.receiver.channel_capacity = v; },
        "Capacity (batches) of the receiver-to-pipeline channel (>= 1). Default: 10.");
    s.flag(
        "set_use_msg_timestamp", [](Config& c, bool v) { c.receiver.use_msg_timestamp = v; },
        "Stamp data with the messages' own timestamps instead of the host clock at receipt. "
        "Default: True.");
    s.real(
        "set_vel_corr_factor", [](Config& c, float v) { c.dsp.vel_corr_factor = v; },
        "Multiplier of the mirror-motion Doppler correction (0 disables it). Default: 1.0.");
    s.real(
        "set_bandwidth_hz", [](Config& c, float v) { c.dsp.bandwidth_hz = v; },
        "Chirp bandwidth override (Hz, 0.5e9 to 10e9) replacing the sensor's reported value. "
        "Default: None (use the sensor's).");
    s.real(
        "set_elevation_fov_deg", [](Config& c, float v) { c.dsp.elevation_fov_deg = v; },
        "Total elevation field of view (degrees, between 0 and 180) of the 128 rows. "
        "Default: 30.0.");
    s.flag(
        "set_peak_combine_twin_only", [](Config& c, bool v) { c.dsp.peak_combine.twin_only = v; },
        "Combine only each channel's literal up/down twin, skipping the neighbourhood search. "
        "Default: False.");
    s.u64(
        "set_peak_combine_cluster_min_size",
        [](Config& c, std::uint64_t v) { c.dsp.peak_combine.cluster_min_size = v; },
        "Minimum number of supporting neighbours of a combined peak (at most 14 reachable). "
        "Default: 1.");
    s.real(
        "set_peak_combine_beat_thresh_hz",
        [](Config& c, float v) {
            // 0.0 brings back the range-dependent tolerance; NaN != 0.0, so NaN is stored.
            if (v == 0.0f)
                c.dsp.peak_combine.beat_thresh_hz.reset();
            else
                c.dsp.peak_combine.beat_thresh_hz = v;
        },
        "Static beat-frequency tolerance (Hz); 0.0 restores the range-dependent tolerance. "
        "Default: None (range-dependent).");
    s.flag(
        "set_peak_combine_beat_outlier_removal",
        [](Config& c, bool v) { c.dsp.peak_combine.beat_outlier_removal = v; },
        "Enable the neighbour support test and the minimum-support rule. Default: True.");
    s.flag(
        "set_peak_combine_snr_pre_threshold_enabled",
        [](Config& c, bool v) { c.dsp.peak_combine.snr_pre_threshold_enabled = v; },
        "Enable the per-peak SNR pre-threshold gate. Default: True.");
    s.real(
        "set_peak_combine_snr_pre_threshold_max_db",
        [](Config& c, float v) { c.dsp.peak_combine.snr_pre_threshold_max_db = v; },
        "SNR pre-threshold (dB) at DC. Default: 13.0.");
    s.real(
        "set_peak_combine_snr_pre_threshold_min_db",
        [](Config& c, float v) { c.dsp.peak_combine.snr_pre_threshold_min_db = v; },
        "SNR pre-threshold floor (dB) at high beat frequencies. Default: 10.0.");
    s.real(
        "set_peak_combine_snr_pre_threshold_slope_db_per_hz",
        [](Config& c, float v) { c.dsp.peak_combine.snr_pre_threshold_slope_db_per_hz = v; },
        "Fall of the SNR pre-threshold (dB/Hz) with absolute beat frequency. Default: 6e-07.");
    s.real(
        "set_rd_outlier_range_thresh_min_m",
        [](Config& c, float v) { c.rd_outlier.range_thresh_min_m = v; },
        "Range tolerance (m) at the origin. Default: 0.1.");
    s.real(
        "set_rd_outlier_range_thresh_max_m",
        [](Config& c, float v) { c.rd_outlier.range_thresh_max_m = v; },
        "Range tolerance (m) at the reference range. Default: 0.4.");
    s.real(
        "set_rd_outlier_doppler_thresh_min_mps",
        [](Config& c, float v) { c.rd_outlier.doppler_thresh_min_mps = v; },
        "Doppler tolerance (m/s) at the origin. Default: 0.08.");
    s.real(
        "set_rd_outlier_doppler_thresh_max_mps",
        [](Config& c, float v) { c.rd_outlier.doppler_thresh_max_mps = v; },
        "Doppler tolerance (m/s) at the reference range. Default: 0.2.");
    s.real(
        "set_rd_outlier_ref_range_m", [](Config& c, float v) { c.rd_outlier.ref_range_m = v; },
        "Reference range (m) at which the maximum tolerances apply. Default: 150.0.");
    s.real(
        "set_range_min", [](Config& c, float v) { c.bounds.range_min = v; },
        "Minimum range (m) of kept points. Default: None (no limit).");
    s.real(
        "set_range_max", [](Config& c, float v) { c.bounds.range_max = v; },
        "Maximum range (m) of kept points. Default: None (no limit).");
    s.real(
        "set_doppler_min", [](Config& c, float v) { c.bounds.doppler_min = v; },
        "Minimum radial velocity (m/s) of kept points. Default: None (no limit).");
    s.real(
        "set_doppler_max", [](Config& c, float v) { c.bounds.doppler_max = v; },
        "Maximum radial velocity (m/s) of kept points. Default: None (no limit).");
    s.real(
        "set_azimuth_deg_min", [](Config& c, float v) { c.bounds.azimuth_deg_min = v; },
        "Minimum azimuth (degrees) of kept points. Default: None (no limit).");
    s.real(
        "set_azimuth_deg_max", [](Config& c, float v) { c.bounds.azimuth_deg_max = v; },
        "Maximum azimuth (degrees) of kept points. Default: None (no limit).");
    s.real(
        "set_elevation_deg_min", [](Config& c, float v) { c.bounds.elevation_deg_min = v; },
        "Minimum elevation (degrees) of kept points. Default: None (no limit).");
    s.real(
        "set_elevation_deg_max", [](Config& c, float v) { c.bounds.elevation_deg_max = v; },
        "Maximum elevation (degrees) of kept points. Default: None (no limit).");
    s.flag(
        "set_spatial_filter_enabled", [](Config& c, bool v) { c.spatial_filter.enabled = v; },
        "Enable the spatial outlier filter. Default: True.");
    s.u8(
        "set_spatial_min_valid_neighbors",
        [](Config& c, std::uint8_t v) { c.spatial_filter.min_valid_neighbors = v; },
        "Valid neighbours (count, 0 to 14 reachable) a point needs to pass the spatial filter. "
        "Default: 1.");
    s.u8(
        "set_spatial_point_cluster_size",
        [](Config& c, std::uint8_t v) { c.spatial_filter.point_cluster_size = v; },
        "Point cluster size (count, 0 to 14 reachable) of the spatial filter. Default: 1.");
    s.real(
        "set_spatial_support_threshold",
        [](Config& c, float v) { c.spatial_filter.support_threshold = v; },
        "Support threshold (>= 0) of the spatial filter. Default: 1.0.");
    s.flag(
        "set_diagnostic_mode", [](Config& c, bool v) { c.frame_assembler.diagnostic_mode = v; },
        "Keep invalid points, with their drop reasons, in frames (needed for diagnostic "
        "capture). Default: False.");
    s.flag(
        "set_eval_mode", [](Config& c, bool v) { c.eval.enabled = v; },
        "Evaluation mode flag. Default: False.");
    s.text(
        "set_report_dir", [](Config& c, std::string v) { c.eval.report_dir = std::move(v); },
        "Directory for evaluation reports. Default: \"./reports\".");
    s.text(
        "set_fpga_target_addr", [](Config& c, std::string v) { c.sdl.target_addr = std::move(v); },
        "FPGA target address in ip:port format. Default: \"192.168.1.128:1234\"");
    s.real(
        "set_sdl_timeout_sec", [](Config& c, float v) { c.sdl.timeout_sec = v; },
        "Time (seconds, > 0 and <= 30) allowed for one SDL command to be confirmed. "
        "Default: 5.0.");
    s.u8(
        "set_sdl_max_retries", [](Config& c, std::uint8_t v) { c.sdl.max_retries = v; },
        "Retransmission budget (count, 0 to 255) of one SDL command. Default: 5.");
    s.flag(
        "set_observer_only", [](Config& c, bool v) { c.observer_only = v; },
        "Receive only and never send anything to the sensor. Default: False.");
    cls.def(
        "set_stream_transport", [](Config& c, StreamTransport v) { c.stream_transport = v; },
        py::arg("v"),
        setter_doc("set_stream_transport",
                   "How the sensor delivers its UDP stream (a StreamTransport). "
                   "Default: StreamTransport.Unicast.")
            .c_str());
}

void register_tarsel_config(py::module_& m) {
    py::class_<Config> cls(m, "TarselConfig",
                           "Configuration for the Tarsel LiDAR pipeline.\n\n"
                           "Construct either from a JSON file or with defaults and setters.");
    cls.def(py::init<>(), "__init__($self)\n--\n\nThe default configuration.");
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
