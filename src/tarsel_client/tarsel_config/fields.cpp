/*
 * Describes the configuration as a tree of static tables and writes single values into a
 * TarselConfig through it. A leaf ties a key to a kind, a locator for its member, a setter name
 * and a help text, while an object entry points to a child node. find_setter looks a setter name
 * up among the flattened leaves, and the field found goes to the store overload for the value's
 * type. Each overload passes through member, which checks the kind before it casts the locator's
 * untyped pointer. The ranges quoted in the help texts are not checked here.
 */
#include "tarsel_config/fields.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace halcyn::config::schema {
namespace {

// The lambda captures nothing, so it can convert to a plain function pointer. Returning void* lets
// members of different types share one table but loses the type: the kind written beside each use
// must match the member's real type, because member() casts on the strength of it.
#define HALCYN_CONFIG_AT(member)   \
    [](TarselConfig& c) -> void* { \
        return &c.member;          \
    }

// Entries are positional: key, kind, child node, locator, setter name, help text. The nullptr
// fills the child's place in a leaf and cannot be dropped without shifting the rest.
const Field kMulticastFields[] = {
    {"bind_addr", Kind::String, nullptr, HALCYN_CONFIG_AT(receiver.multicast.bind_addr),
     "set_bind_addr",
     "Local UDP bind address (ip:port) of the stream receiver. Default: \"0.0.0.0:5678\"."},
    {"group_addr", Kind::String, nullptr, HALCYN_CONFIG_AT(receiver.multicast.group_addr),
     "set_group_addr",
     "Multicast group address, also the sensor's push destination in multicast transport. Default: "
     "\"239.255.48.84\"."},
    {"interface_addr", Kind::String, nullptr, HALCYN_CONFIG_AT(receiver.multicast.interface_addr),
     "set_interface_addr",
     "Local interface address for the multicast join (\"0.0.0.0\" lets the OS choose). Default: "
     "\"192.168.1.100\"."},
};
// The first value is the dotted path from the root, spelled from the keys of the object entries
// that lead here.
const Node kMulticast{"receiver.multicast", "MulticastReceiverConfig", kMulticastFields};

// The multicast entry stops after its child: an object has no member of its own to write, so it
// carries no locator or setter. Its leaves are reached by descending into the child node.
const Field kReceiverFields[] = {
    {"multicast", Kind::Object, &kMulticast},
    {"batch_size", Kind::U64, nullptr, HALCYN_CONFIG_AT(receiver.batch_size), "set_batch_size",
     "Maximum number of peak messages per batch handed to the pipeline (>= 2). Default: 32."},
    {"recv_buffer_size", Kind::U64, nullptr, HALCYN_CONFIG_AT(receiver.recv_buffer_size),
     "set_recv_buffer_size", "Size of the UDP receive buffer (bytes, >= 293). Default: 4096."},
    {"channel_capacity", Kind::U64, nullptr, HALCYN_CONFIG_AT(receiver.channel_capacity),
     "set_receiver_channel_capacity",
     "Capacity (batches) of the receiver-to-pipeline channel (>= 1). Default: 10."},
    {"use_msg_timestamp", Kind::Bool, nullptr, HALCYN_CONFIG_AT(receiver.use_msg_timestamp),
     "set_use_msg_timestamp",
     "Stamp data with the messages' own timestamps instead of the host clock at receipt. Default: "
     "True."},
};
const Node kReceiver{"receiver", "ReceiverConfig", kReceiverFields};

// beat_thresh_hz is the one entry with a trailing true, the zero_clears flag: storing 0.0 empties
// the optional instead of setting a tolerance of zero. By the defaults quoted here, the SNR gate
// falls from 13 dB at DC to its 10 dB floor at 5 MHz, which is 3 dB divided by 6e-07 dB/Hz.
const Field kPeakCombineFields[] = {
    {"twin_only", Kind::Bool, nullptr, HALCYN_CONFIG_AT(dsp.peak_combine.twin_only),
     "set_peak_combine_twin_only",
     "Combine only each channel's literal up/down twin, skipping the neighbourhood search. "
     "Default: False."},
    {"cluster_min_size", Kind::U64, nullptr, HALCYN_CONFIG_AT(dsp.peak_combine.cluster_min_size),
     "set_peak_combine_cluster_min_size",
     "Minimum number of supporting neighbours of a combined peak (at most 14 reachable). Default: "
     "1."},
    {"beat_thresh_hz", Kind::OptionalF32, nullptr,
     HALCYN_CONFIG_AT(dsp.peak_combine.beat_thresh_hz), "set_peak_combine_beat_thresh_hz",
     "Static beat-frequency tolerance (Hz); 0.0 restores the range-dependent tolerance. "
     "Default: None (range-dependent).",
     true},
    {"beat_outlier_removal", Kind::Bool, nullptr,
     HALCYN_CONFIG_AT(dsp.peak_combine.beat_outlier_removal),
     "set_peak_combine_beat_outlier_removal",
     "Enable the neighbour support test and the minimum-support rule. Default: True."},
    {"snr_pre_threshold_enabled", Kind::Bool, nullptr,
     HALCYN_CONFIG_AT(dsp.peak_combine.snr_pre_threshold_enabled),
     "set_peak_combine_snr_pre_threshold_enabled",
     "Enable the per-peak SNR pre-threshold gate. Default: True."},
    {"snr_pre_threshold_max_db", Kind::F32, nullptr,
     HALCYN_CONFIG_AT(dsp.peak_combine.snr_pre_threshold_max_db),
     "set_peak_combine_snr_pre_threshold_max_db", "SNR pre-threshold (dB) at DC. Default: 13.0."},
    {"snr_pre_threshold_min_db", Kind::F32, nullptr,
     HALCYN_CONFIG_AT(dsp.peak_combine.snr_pre_threshold_min_db),
     "set_peak_combine_snr_pre_threshold_min_db",
     "SNR pre-threshold floor (dB) at high beat frequencies. Default: 10.0."},
    {"snr_pre_threshold_slope_db_per_hz", Kind::F32, nullptr,
     HALCYN_CONFIG_AT(dsp.peak_combine.snr_pre_threshold_slope_db_per_hz),
     "set_peak_combine_snr_pre_threshold_slope_db_per_hz",
     "Fall of the SNR pre-threshold (dB/Hz) with absolute beat frequency. Default: 6e-07."},
};
const Node kPeakCombine{"dsp.peak_combine", "PeakCombineConfig", kPeakCombineFields};

// An optional value differs from a plain one in its kind, not just its help text: bandwidth_hz is
// a std::optional<float> and elevation_fov_deg a float, and the locator's pointer is cast
// accordingly.
const Field kDspFields[] = {
    {"vel_corr_factor", Kind::F32, nullptr, HALCYN_CONFIG_AT(dsp.vel_corr_factor),
     "set_vel_corr_factor",
     "Multiplier of the mirror-motion Doppler correction (0 disables it). Default: 1.0."},
    {"bandwidth_hz", Kind::OptionalF32, nullptr, HALCYN_CONFIG_AT(dsp.bandwidth_hz),
     "set_bandwidth_hz",
     "Chirp bandwidth override (Hz, 0.5e9 to 10e9) replacing the sensor's reported value. Default: "
     "None (use the sensor's)."},
    {"elevation_fov_deg", Kind::F32, nullptr, HALCYN_CONFIG_AT(dsp.elevation_fov_deg),
     "set_elevation_fov_deg",
     "Total elevation field of view (degrees, between 0 and 180) of the 128 rows. Default: 30.0."},
    {"peak_combine", Kind::Object, &kPeakCombine},
};
const Node kDsp{"dsp", "DspConfig", kDspFields};

// Each min and max pair describes one tolerance at two distances, the origin and ref_range_m,
// rather than a lower and an upper limit on a measurement.
const Field kRdOutlierFields[] = {
    {"range_thresh_min_m", Kind::F32, nullptr, HALCYN_CONFIG_AT(rd_outlier.range_thresh_min_m),
     "set_rd_outlier_range_thresh_min_m", "Range tolerance (m) at the origin. Default: 0.1."},
    {"range_thresh_max_m", Kind::F32, nullptr, HALCYN_CONFIG_AT(rd_outlier.range_thresh_max_m),
     "set_rd_outlier_range_thresh_max_m",
     "Range tolerance (m) at the reference range. Default: 0.4."},
    {"doppler_thresh_min_mps", Kind::F32, nullptr,
     HALCYN_CONFIG_AT(rd_outlier.doppler_thresh_min_mps), "set_rd_outlier_doppler_thresh_min_mps",
     "Doppler tolerance (m/s) at the origin. Default: 0.08."},
    {"doppler_thresh_max_mps", Kind::F32, nullptr,
     HALCYN_CONFIG_AT(rd_outlier.doppler_thresh_max_mps), "set_rd_outlier_doppler_thresh_max_mps",
     "Doppler tolerance (m/s) at the reference range. Default: 0.2."},
    {"ref_range_m", Kind::F32, nullptr, HALCYN_CONFIG_AT(rd_outlier.ref_range_m),
     "set_rd_outlier_ref_range_m",
     "Reference range (m) at which the maximum tolerances apply. Default: 150.0."},
};
const Node kRdOutlier{"rd_outlier", "RdOutlierConfig", kRdOutlierFields};

// An empty optional means no limit on that side, so every bound is independent of its partner.
// None of them sets the flag that beat_thresh_hz sets; 0.0 is a usable limit here, as in a
// doppler_min of 0.0.
const Field kBoundsFields[] = {
    {"range_min", Kind::OptionalF32, nullptr, HALCYN_CONFIG_AT(bounds.range_min), "set_range_min",
     "Minimum range (m) of kept points. Default: None (no limit)."},
    {"range_max", Kind::OptionalF32, nullptr, HALCYN_CONFIG_AT(bounds.range_max), "set_range_max",
     "Maximum range (m) of kept points. Default: None (no limit)."},
    {"doppler_min", Kind::OptionalF32, nullptr, HALCYN_CONFIG_AT(bounds.doppler_min),
     "set_doppler_min", "Minimum radial velocity (m/s) of kept points. Default: None (no limit)."},
    {"doppler_max", Kind::OptionalF32, nullptr, HALCYN_CONFIG_AT(bounds.doppler_max),
     "set_doppler_max", "Maximum radial velocity (m/s) of kept points. Default: None (no limit)."},
    {"azimuth_deg_min", Kind::OptionalF32, nullptr, HALCYN_CONFIG_AT(bounds.azimuth_deg_min),
     "set_azimuth_deg_min", "Minimum azimuth (degrees) of kept points. Default: None (no limit)."},
    {"azimuth_deg_max", Kind::OptionalF32, nullptr, HALCYN_CONFIG_AT(bounds.azimuth_deg_max),
     "set_azimuth_deg_max", "Maximum azimuth (degrees) of kept points. Default: None (no limit)."},
    {"elevation_deg_min", Kind::OptionalF32, nullptr, HALCYN_CONFIG_AT(bounds.elevation_deg_min),
     "set_elevation_deg_min",
     "Minimum elevation (degrees) of kept points. Default: None (no limit)."},
    {"elevation_deg_max", Kind::OptionalF32, nullptr, HALCYN_CONFIG_AT(bounds.elevation_deg_max),
     "set_elevation_deg_max",
     "Maximum elevation (degrees) of kept points. Default: None (no limit)."},
};
const Node kBounds{"bounds", "BoundsConfig", kBoundsFields};

// Both counts are U8, unlike the combiner's cluster_min_size, which is U64. A caller must hand
// store a std::uint8_t for them, since a wider integer picks another overload and ends in an
// exception.
const Field kSpatialFilterFields[] = {
    {"enabled", Kind::Bool, nullptr, HALCYN_CONFIG_AT(spatial_filter.enabled),
     "set_spatial_filter_enabled", "Enable the spatial outlier filter. Default: True."},
    {"min_valid_neighbors", Kind::U8, nullptr, HALCYN_CONFIG_AT(spatial_filter.min_valid_neighbors),
     "set_spatial_min_valid_neighbors",
     "Valid neighbours (count, 0 to 14 reachable) a point needs to pass the spatial filter. "
     "Default: 1."},
    {"point_cluster_size", Kind::U8, nullptr, HALCYN_CONFIG_AT(spatial_filter.point_cluster_size),
     "set_spatial_point_cluster_size",
     "Point cluster size (count, 0 to 14 reachable) of the spatial filter. Default: 1."},
    {"support_threshold", Kind::F32, nullptr, HALCYN_CONFIG_AT(spatial_filter.support_threshold),
     "set_spatial_support_threshold",
     "Support threshold (>= 0) of the spatial filter. Default: 1.0."},
};
const Node kSpatialFilter{"spatial_filter", "SpatialOutlierConfig", kSpatialFilterFields};

// ClientCore::start_diagnostic_capture refuses to run unless this flag is set in the client's
// configuration.
const Field kFrameAssemblerFields[] = {
    {"diagnostic_mode", Kind::Bool, nullptr, HALCYN_CONFIG_AT(frame_assembler.diagnostic_mode),
     "set_diagnostic_mode",
     "Keep invalid points, with their drop reasons, in frames (needed for diagnostic capture). "
     "Default: False."},
};
const Node kFrameAssembler{"frame_assembler", "FrameAssemblerConfig", kFrameAssemblerFields};

// Keys need to be unique only within their node: spatial_filter has an enabled key too. Setter
// names share one flat space, so the two entries carry different ones, set_eval_mode and
// set_spatial_filter_enabled.
const Field kEvalFields[] = {
    {"enabled", Kind::Bool, nullptr, HALCYN_CONFIG_AT(eval.enabled), "set_eval_mode",
     "Evaluation mode flag. Default: False."},
    {"report_dir", Kind::String, nullptr, HALCYN_CONFIG_AT(eval.report_dir), "set_report_dir",
     "Directory for evaluation reports. Default: \"./reports\"."},
};
const Node kEval{"eval", "EvalConfig", kEvalFields};

// A setter name need not follow its key, as target_addr and set_fpga_target_addr show, so neither
// can be derived from the other.
const Field kSdlFields[] = {
    {"target_addr", Kind::String, nullptr, HALCYN_CONFIG_AT(sdl.target_addr),
     "set_fpga_target_addr",
     "FPGA target address in ip:port format. Default: \"192.168.1.128:1234\""},
    {"timeout_sec", Kind::F32, nullptr, HALCYN_CONFIG_AT(sdl.timeout_sec), "set_sdl_timeout_sec",
     "Time (seconds, > 0 and <= 30) allowed for one SDL command to be confirmed. Default: 5.0."},
    {"max_retries", Kind::U8, nullptr, HALCYN_CONFIG_AT(sdl.max_retries), "set_sdl_max_retries",
     "Retransmission budget (count, 0 to 255) of one SDL command. Default: 5."},
};
const Node kSdl{"sdl", "SdlConfig", kSdlFields};

// Nodes are defined from the innermost outwards because each object entry takes the address of a
// child that must already be declared. The order of entries here is also the order in which
// leaves() lists them.
const Field kRootFields[] = {
    {"receiver", Kind::Object, &kReceiver},
    {"dsp", Kind::Object, &kDsp},
    {"rd_outlier", Kind::Object, &kRdOutlier},
    {"bounds", Kind::Object, &kBounds},
    {"spatial_filter", Kind::Object, &kSpatialFilter},
    {"frame_assembler", Kind::Object, &kFrameAssembler},
    {"eval", Kind::Object, &kEval},
    {"sdl", Kind::Object, &kSdl},
    {"observer_only", Kind::Bool, nullptr, HALCYN_CONFIG_AT(observer_only), "set_observer_only",
     "Receive only and never send anything to the sensor. Default: False."},
    {"stream_transport", Kind::Transport, nullptr, HALCYN_CONFIG_AT(stream_transport),
     "set_stream_transport",
     "How the sensor delivers its UDP stream (a StreamTransport). Default: "
     "StreamTransport.Unicast."},
};
// The root has an empty path, there being no key above it.
const Node kRoot{"", "TarselConfig", kRootFields};

#undef HALCYN_CONFIG_AT

// Walks depth first in table order, so the multicast addresses come before batch_size and
// stream_transport comes last. An object entry must have a child, which is dereferenced without a
// test.
void collect_leaves(const Node& node, std::vector<const Field*>& out) {
    for (const Field& field : node.fields) {
        if (field.kind == Kind::Object)
            collect_leaves(*field.child, out);
        else
            out.push_back(&field);
    }
}

// The member a setter writes, as the type its kind stores.
template <class T>
T& member(TarselConfig& config, const Field& field, Kind kind) {
    // The cast below is valid only if the member really is a T, and the kind is the sole evidence
    // of that. A mismatch is a caller's programming error, hence logic_error: a std::uint64_t
    // stored into max_retries throws instead of overwriting the bytes beside it.
    if (field.kind != kind || !field.locate)
        throw std::logic_error(
            fmt::format("configuration field {} is not set as {}", field.key, describe(kind)));
    return *static_cast<T*>(field.locate(config));
}

}  // namespace

const Node& root() {
    return kRoot;
}

// The list is built on the first call, and the language makes that initialization safe across
// threads. The vector is never changed afterwards and points into static tables, so the returned
// span stays valid for later use.
std::span<const Field* const> leaves() {
    static const std::vector<const Field*> all = [] {
        std::vector<const Field*> out;
        collect_leaves(kRoot, out);
        return out;
    }();
    return all;
}

// The match is exact and the first one wins, so a duplicated setter name would hide the later
// field. An unknown name gives nullptr, which callers must test before passing the field to store.
const Field* find_setter(std::string_view setter) {
    for (const Field* field : leaves())
        if (field->setter == setter) return field;
    return nullptr;
}

// The argument's C++ type selects the overload, and the field's kind must then agree. A plain int
// literal is ambiguous between the numeric and bool overloads, so callers pass the exact type.
void store(TarselConfig& config, const Field& field, std::uint64_t value) {
    member<std::uint64_t>(config, field, Kind::U64) = value;
}
void store(TarselConfig& config, const Field& field, std::uint8_t value) {
    member<std::uint8_t>(config, field, Kind::U8) = value;
}
// A float serves two kinds. Anything that is not F32 is tried as OptionalF32, so a float sent to a
// U64 field is reported as not being set as "a number or null".
void store(TarselConfig& config, const Field& field, float value) {
    if (field.kind == Kind::F32) {
        member<float>(config, field, Kind::F32) = value;
        return;
    }
    // Plain assignment would turn 0.0 into a present value. For beat_thresh_hz 0.0 therefore
    // leaves the optional empty, and 250.0 is stored as it is; -0.0 compares equal to 0 and clears
    // as well.
    auto& optional = member<std::optional<float>>(config, field, Kind::OptionalF32);
    // NaN != 0, so a NaN is stored like any other value.
    if (field.zero_clears && value == 0.0f)
        optional.reset();
    else
        optional = value;
}
void store(TarselConfig& config, const Field& field, bool value) {
    member<bool>(config, field, Kind::Bool) = value;
}
// Pass a real std::string: a string literal would choose the bool overload, because the conversion
// from pointer to bool ranks ahead of building a string, and a String field would then throw.
void store(TarselConfig& config, const Field& field, std::string value) {
    member<std::string>(config, field, Kind::String) = std::move(value);
}
void store(TarselConfig& config, const Field& field, StreamTransport value) {
    member<StreamTransport>(config, field, Kind::Transport) = value;
}

// The phrases are written to complete a sentence such as member()'s "is not set as {}", so each
// brings its own article or quotation marks.
std::string_view describe(Kind kind) {
    switch (kind) {
        case Kind::Object:
            return "an object";
        case Kind::U64:
            return "an unsigned 64-bit integer";
        case Kind::U8:
            return "an unsigned 8-bit integer";
        case Kind::F32:
            return "a number";
        case Kind::OptionalF32:
            return "a number or null";
        case Kind::Bool:
            return "a boolean";
        case Kind::String:
            return "a string";
        case Kind::Transport:
            return "\"unicast\" or \"multicast\"";
    }
    // Reached only by a value outside the listed kinds. With no default case, a compiler can warn
    // when a new kind is missing above.
    return "a value";
}

}  // namespace halcyn::config::schema
