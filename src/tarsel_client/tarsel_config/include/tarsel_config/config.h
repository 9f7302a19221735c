/*
 * Plain aggregates that hold the client's settings, one struct per section, nested by value in
 * TarselConfig. The member initialisers are the defaults, so a default-constructed object is
 * already complete. The JSON reader starts from such an object and overwrites only the members
 * whose keys appear in the text.
 */
#pragma once
// TarselConfig: the one configuration object of a client. Field names are the JSON keys.
#include <cstdint>
#include <optional>
#include <string>

#include "halcyn_core/error.h"

namespace halcyn::config {

enum class StreamTransport : std::uint8_t { Unicast = 0, Multicast = 1 };

struct MulticastReceiverConfig {
    std::string bind_addr = "0.0.0.0:5678";
    std::string group_addr = "239.255.48.84";
    // Wherever a whole receiver section is defaulted the interface is 192.168.1.100; the
    // section's own default (0.0.0.0) is never produced by any path of the system.
    std::string interface_addr = "192.168.1.100";
};

struct ReceiverConfig {
    MulticastReceiverConfig multicast;
    // The default passes the receiver check, which wants at least 2 here, 293 for recv_buffer_size
    // and 1 for channel_capacity.
    std::uint64_t batch_size = 32;
    std::uint64_t recv_buffer_size = 4096;
    std::uint64_t channel_capacity = 10;
    bool use_msg_timestamp = true;
};

struct PeakCombineConfig {
    bool twin_only = false;
    std::uint64_t cluster_min_size = 1;
    // Empty by default; a JSON null also leaves it empty, while a plain float member rejects null.
    std::optional<float> beat_thresh_hz;
    bool beat_outlier_removal = true;
    bool snr_pre_threshold_enabled = true;
    float snr_pre_threshold_max_db = 13.0f;
    float snr_pre_threshold_min_db = 10.0f;
    float snr_pre_threshold_slope_db_per_hz = 6.0e-7f;
};

struct DspConfig {
    float vel_corr_factor = 1.0f;
    std::optional<float> bandwidth_hz;
    float elevation_fov_deg = 30.0f;
    PeakCombineConfig peak_combine;
};

struct RdOutlierConfig {
    float range_thresh_min_m = 0.1f;
    float range_thresh_max_m = 0.4f;
    float doppler_thresh_min_mps = 0.08f;
    float doppler_thresh_max_mps = 0.2f;
    float ref_range_m = 150.0f;
};

struct BoundsConfig {
    // Each limit is set or left empty on its own, so a minimum can be given without its maximum.
    std::optional<float> range_min, range_max;
    std::optional<float> doppler_min, doppler_max;
    std::optional<float> azimuth_deg_min, azimuth_deg_max;
    std::optional<float> elevation_deg_min, elevation_deg_max;
};

struct SpatialOutlierConfig {
    bool enabled = true;
    // JSON accepts 0 to 255 here; validation lowers the reachable limit to 14 while the filter is
    // enabled.
    std::uint8_t min_valid_neighbors = 1;
    std::uint8_t point_cluster_size = 1;
    float support_threshold = 1.0f;
};

struct FrameAssemblerConfig {
    bool diagnostic_mode = false;
};

struct EvalConfig {
    bool enabled = false;
    std::string report_dir = "./reports";
};

struct SdlConfig {
    std::string target_addr = "192.168.1.128:1234";
    float timeout_sec = 5.0f;
    std::uint8_t max_retries = 5;
};

struct TarselConfig {
    ReceiverConfig receiver;
    DspConfig dsp;
    RdOutlierConfig rd_outlier;
    BoundsConfig bounds;
    SpatialOutlierConfig spatial_filter;
    FrameAssemblerConfig frame_assembler;
    EvalConfig eval;
    SdlConfig sdl;
    bool observer_only = false;
    StreamTransport stream_transport = StreamTransport::Unicast;
};

}  // namespace halcyn::config
