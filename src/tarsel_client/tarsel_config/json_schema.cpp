/*
 * Builds the static tree of tables that says which JSON keys each configuration object may hold
 * and where each value goes. A Node pairs an object's dotted path with its array of fields; a
 * section field points to a child Node, and a leaf field carries a function that finds its member
 * in a given TarselConfig. The JSON reader enters at root() and follows the child pointers as
 * objects open, so key lookup, type checks and error paths come from these entries. The tables are
 * constant and hold no configuration values.
 */
#include "json_schema.h"

namespace halcyn::config::schema {
namespace {

// Turns a member path into a function that returns its address: sdl.timeout_sec becomes
// &c.sdl.timeout_sec. The lambda captures nothing, so it converts to the plain function pointer in
// Field, and taking the configuration as an argument lets one table serve every instance. The
// void* drops the type, so the compiler cannot tell whether an entry's Kind matches its member;
// the reader casts by Kind, and a mismatch would write through the wrong type.
#define HALCYN_CONFIG_AT(member)   \
    [](TarselConfig& c) -> void* { \
        return &c.member;          \
    }

// Inner sections are defined before outer ones because the parent's entry takes the address of the
// child Node.
const Field kMulticastFields[] = {
    {"bind_addr", Kind::String, nullptr, HALCYN_CONFIG_AT(receiver.multicast.bind_addr)},
    {"group_addr", Kind::String, nullptr, HALCYN_CONFIG_AT(receiver.multicast.group_addr)},
    {"interface_addr", Kind::String, nullptr, HALCYN_CONFIG_AT(receiver.multicast.interface_addr)},
};
// The path is written out by hand and must follow the nesting of the keys, since error messages
// join it with the key, as in "receiver.multicast.bind_addr". The Node only views the array, which
// therefore has to be static.
const Node kMulticast{"receiver.multicast", kMulticastFields};

// The order of entries is the order in which an unknown-key error lists the accepted names.
const Field kReceiverFields[] = {
    {"multicast", Kind::Object, &kMulticast},
    {"batch_size", Kind::U64, nullptr, HALCYN_CONFIG_AT(receiver.batch_size)},
    {"recv_buffer_size", Kind::U64, nullptr, HALCYN_CONFIG_AT(receiver.recv_buffer_size)},
    {"channel_capacity", Kind::U64, nullptr, HALCYN_CONFIG_AT(receiver.channel_capacity)},
    {"use_msg_timestamp", Kind::Bool, nullptr, HALCYN_CONFIG_AT(receiver.use_msg_timestamp)},
};
const Node kReceiver{"receiver", kReceiverFields};

// beat_thresh_hz is the one optional member of this section, so only it may be null.
const Field kPeakCombineFields[] = {
    {"twin_only", Kind::Bool, nullptr, HALCYN_CONFIG_AT(dsp.peak_combine.twin_only)},
    {"cluster_min_size", Kind::U64, nullptr, HALCYN_CONFIG_AT(dsp.peak_combine.cluster_min_size)},
    {"beat_thresh_hz", Kind::OptionalF32, nullptr,
     HALCYN_CONFIG_AT(dsp.peak_combine.beat_thresh_hz)},
    {"beat_outlier_removal", Kind::Bool, nullptr,
     HALCYN_CONFIG_AT(dsp.peak_combine.beat_outlier_removal)},
    {"snr_pre_threshold_enabled", Kind::Bool, nullptr,
     HALCYN_CONFIG_AT(dsp.peak_combine.snr_pre_threshold_enabled)},
    {"snr_pre_threshold_max_db", Kind::F32, nullptr,
     HALCYN_CONFIG_AT(dsp.peak_combine.snr_pre_threshold_max_db)},
    {"snr_pre_threshold_min_db", Kind::F32, nullptr,
     HALCYN_CONFIG_AT(dsp.peak_combine.snr_pre_threshold_min_db)},
    {"snr_pre_threshold_slope_db_per_hz", Kind::F32, nullptr,
     HALCYN_CONFIG_AT(dsp.peak_combine.snr_pre_threshold_slope_db_per_hz)},
};
const Node kPeakCombine{"dsp.peak_combine", kPeakCombineFields};

// Leaves and sections can be mixed in one table; the Kind decides whether child or locate is used,
// and the other stays null.
const Field kDspFields[] = {
    {"vel_corr_factor", Kind::F32, nullptr, HALCYN_CONFIG_AT(dsp.vel_corr_factor)},
    {"bandwidth_hz", Kind::OptionalF32, nullptr, HALCYN_CONFIG_AT(dsp.bandwidth_hz)},
    {"elevation_fov_deg", Kind::F32, nullptr, HALCYN_CONFIG_AT(dsp.elevation_fov_deg)},
    {"peak_combine", Kind::Object, &kPeakCombine},
};
const Node kDsp{"dsp", kDspFields};

const Field kRdOutlierFields[] = {
    {"range_thresh_min_m", Kind::F32, nullptr, HALCYN_CONFIG_AT(rd_outlier.range_thresh_min_m)},
    {"range_thresh_max_m", Kind::F32, nullptr, HALCYN_CONFIG_AT(rd_outlier.range_thresh_max_m)},
    {"doppler_thresh_min_mps", Kind::F32, nullptr,
     HALCYN_CONFIG_AT(rd_outlier.doppler_thresh_min_mps)},
    {"doppler_thresh_max_mps", Kind::F32, nullptr,
     HALCYN_CONFIG_AT(rd_outlier.doppler_thresh_max_mps)},
    {"ref_range_m", Kind::F32, nullptr, HALCYN_CONFIG_AT(rd_outlier.ref_range_m)},
};
const Node kRdOutlier{"rd_outlier", kRdOutlierFields};

// Each limit is an optional float, so null is accepted for a single limit, though not for the
// bounds section as a whole.
const Field kBoundsFields[] = {
    {"range_min", Kind::OptionalF32, nullptr, HALCYN_CONFIG_AT(bounds.range_min)},
    {"range_max", Kind::OptionalF32, nullptr, HALCYN_CONFIG_AT(bounds.range_max)},
    {"doppler_min", Kind::OptionalF32, nullptr, HALCYN_CONFIG_AT(bounds.doppler_min)},
    {"doppler_max", Kind::OptionalF32, nullptr, HALCYN_CONFIG_AT(bounds.doppler_max)},
    {"azimuth_deg_min", Kind::OptionalF32, nullptr, HALCYN_CONFIG_AT(bounds.azimuth_deg_min)},
    {"azimuth_deg_max", Kind::OptionalF32, nullptr, HALCYN_CONFIG_AT(bounds.azimuth_deg_max)},
    {"elevation_deg_min", Kind::OptionalF32, nullptr, HALCYN_CONFIG_AT(bounds.elevation_deg_min)},
    {"elevation_deg_max", Kind::OptionalF32, nullptr, HALCYN_CONFIG_AT(bounds.elevation_deg_max)},
};
const Node kBounds{"bounds", kBoundsFields};

// The two U8 entries match std::uint8_t members; marking them U64 would make the reader write
// eight bytes into one.
const Field kSpatialFilterFields[] = {
    {"enabled", Kind::Bool, nullptr, HALCYN_CONFIG_AT(spatial_filter.enabled)},
    {"min_valid_neighbors", Kind::U8, nullptr,
     HALCYN_CONFIG_AT(spatial_filter.min_valid_neighbors)},
    {"point_cluster_size", Kind::U8, nullptr, HALCYN_CONFIG_AT(spatial_filter.point_cluster_size)},
    {"support_threshold", Kind::F32, nullptr, HALCYN_CONFIG_AT(spatial_filter.support_threshold)},
};
const Node kSpatialFilter{"spatial_filter", kSpatialFilterFields};

const Field kFrameAssemblerFields[] = {
    {"diagnostic_mode", Kind::Bool, nullptr, HALCYN_CONFIG_AT(frame_assembler.diagnostic_mode)},
};
const Node kFrameAssembler{"frame_assembler", kFrameAssemblerFields};

const Field kEvalFields[] = {
    {"enabled", Kind::Bool, nullptr, HALCYN_CONFIG_AT(eval.enabled)},
    {"report_dir", Kind::String, nullptr, HALCYN_CONFIG_AT(eval.report_dir)},
};
const Node kEval{"eval", kEvalFields};

const Field kSdlFields[] = {
    {"target_addr", Kind::String, nullptr, HALCYN_CONFIG_AT(sdl.target_addr)},
    {"timeout_sec", Kind::F32, nullptr, HALCYN_CONFIG_AT(sdl.timeout_sec)},
    {"max_retries", Kind::U8, nullptr, HALCYN_CONFIG_AT(sdl.max_retries)},
};
const Node kSdl{"sdl", kSdlFields};

// A new section becomes readable only once it is listed here; until then its key is rejected as
// unknown.
const Field kRootFields[] = {
    {"receiver", Kind::Object, &kReceiver},
    {"dsp", Kind::Object, &kDsp},
    {"rd_outlier", Kind::Object, &kRdOutlier},
    {"bounds", Kind::Object, &kBounds},
    {"spatial_filter", Kind::Object, &kSpatialFilter},
    {"frame_assembler", Kind::Object, &kFrameAssembler},
    {"eval", Kind::Object, &kEval},
    {"sdl", Kind::Object, &kSdl},
    {"observer_only", Kind::Bool, nullptr, HALCYN_CONFIG_AT(observer_only)},
    {"stream_transport", Kind::Transport, nullptr, HALCYN_CONFIG_AT(stream_transport)},
};
// The empty path marks the top level, so keys here are reported without a leading dot.
const Node kRoot{"", kRootFields};

#undef HALCYN_CONFIG_AT

}  // namespace

const Node& root() {
    return kRoot;
}

// The wording has to fit after "expected", as in "expected a boolean, found a string".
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
    // Reached only by a value outside the enumerators. With no default case in the switch,
    // compilers can warn when a new Kind is left out.
    return "a value";
}

}  // namespace halcyn::config::schema
