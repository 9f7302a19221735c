// C entry points of the configuration family.
#include <optional>
#include <string>

#include "halcyn/config.h"
#include "halcyn_core/c_boundary.h"
#include "halcyn_core/log.h"
#include "tarsel_config/c_handle.h"
#include "tarsel_config/load.h"
#include "tarsel_config/render.h"

using halcyn::cabi::copy_out;
using halcyn::cabi::guard;
using halcyn::cabi::utf8_arg;
using halcyn::config::StreamTransport;

namespace {

constexpr const char* kTarget = "tarsel_client::cbind::config_cpp";

}  // namespace

// Setters of plain fields: a null handle does nothing; otherwise the value is
// stored as is.
#define HALCYN_CONFIG_SETTER(name, value_type, member)                  \
    void tarsel_config_##name(TarselConfig* handle, value_type value) { \
        guard(__func__, [&] {                                           \
            if (handle) handle->config.member = value;                  \
        });                                                             \
    }

// String setters: the configuration keeps its own copy; a null or non-UTF-8
// string keeps the old value.
#define HALCYN_CONFIG_STRING_SETTER(name, member)                           \
    void tarsel_config_##name(TarselConfig* handle, const char* value) {    \
        guard(__func__, [&] {                                               \
            if (!handle) return;                                            \
            if (auto text = utf8_arg(value)) handle->config.member = *text; \
        });                                                                 \
    }

extern "C" {

TarselConfig* tarsel_config_new(void) {
    return guard(__func__, [] { return new TarselConfig{}; });
}

TarselConfig* tarsel_config_from_json(const char* path) {
    return guard(__func__, [&]() -> TarselConfig* {
        if (!path) {
            HLOG_ERROR(kTarget, "tarsel_config_from_json: null path pointer");
            return nullptr;
        }
        const auto path_text = utf8_arg(path);
        if (!path_text) {
            HLOG_ERROR(kTarget, "tarsel_config_from_json: path contains invalid UTF-8");
            return nullptr;
        }
        auto config = halcyn::config::load_from_json(*path_text);
        if (!config) {
            // The configuration module has already logged the error with its causes.
            HLOG_ERROR(kTarget, "tarsel_config_from_json failed: {}", config.error().text());
            return nullptr;
        }
        return new TarselConfig{std::move(*config)};
    });
}

void tarsel_config_free(TarselConfig* handle) {
    guard(__func__, [&] { delete handle; });
}

HALCYN_CONFIG_STRING_SETTER(set_bind_addr, receiver.multicast.bind_addr)
HALCYN_CONFIG_STRING_SETTER(set_group_addr, receiver.multicast.group_addr)
HALCYN_CONFIG_STRING_SETTER(set_interface_addr, receiver.multicast.interface_addr)
HALCYN_CONFIG_SETTER(set_batch_size, uint64_t, receiver.batch_size)
HALCYN_CONFIG_SETTER(set_recv_buffer_size, uint64_t, receiver.recv_buffer_size)
HALCYN_CONFIG_SETTER(set_receiver_channel_capacity, uint64_t, receiver.channel_capacity)
HALCYN_CONFIG_SETTER(set_use_msg_timestamp, bool, receiver.use_msg_timestamp)
HALCYN_CONFIG_SETTER(set_vel_corr_factor, float, dsp.vel_corr_factor)
HALCYN_CONFIG_SETTER(set_bandwidth_hz, float, dsp.bandwidth_hz)
HALCYN_CONFIG_SETTER(set_elevation_fov_deg, float, dsp.elevation_fov_deg)
HALCYN_CONFIG_SETTER(set_peak_combine_twin_only, bool, dsp.peak_combine.twin_only)
HALCYN_CONFIG_SETTER(set_peak_combine_cluster_min_size, uint64_t, dsp.peak_combine.cluster_min_size)

void tarsel_config_set_peak_combine_beat_thresh_hz(TarselConfig* handle, float value) {
    guard(__func__, [&] {
        if (!handle) return;
        // 0.0 brings back the range-dependent tolerance; NaN != 0.0, so NaN is
        // stored.
        if (value == 0.0f)
            handle->config.dsp.peak_combine.beat_thresh_hz.reset();
        else
            handle->config.dsp.peak_combine.beat_thresh_hz = value;
    });
}

HALCYN_CONFIG_SETTER(set_peak_combine_beat_outlier_removal, bool,
                     dsp.peak_combine.beat_outlier_removal)
HALCYN_CONFIG_SETTER(set_peak_combine_snr_pre_threshold_enabled, bool,
                     dsp.peak_combine.snr_pre_threshold_enabled)
HALCYN_CONFIG_SETTER(set_peak_combine_snr_pre_threshold_max_db, float,
                     dsp.peak_combine.snr_pre_threshold_max_db)
HALCYN_CONFIG_SETTER(set_peak_combine_snr_pre_threshold_min_db, float,
                     dsp.peak_combine.snr_pre_threshold_min_db)
HALCYN_CONFIG_SETTER(set_peak_combine_snr_pre_threshold_slope_db_per_hz, float,
                     dsp.peak_combine.snr_pre_threshold_slope_db_per_hz)
HALCYN_CONFIG_SETTER(set_rd_outlier_range_thresh_min_m, float, rd_outlier.range_thresh_min_m)
HALCYN_CONFIG_SETTER(set_rd_outlier_range_thresh_max_m, float, rd_outlier.range_thresh_max_m)
HALCYN_CONFIG_SETTER(set_rd_outlier_doppler_thresh_min_mps, float,
                     rd_outlier.doppler_thresh_min_mps)
HALCYN_CONFIG_SETTER(set_rd_outlier_doppler_thresh_max_mps, float,
                     rd_outlier.doppler_thresh_max_mps)
HALCYN_CONFIG_SETTER(set_rd_outlier_ref_range_m, float, rd_outlier.ref_range_m)
HALCYN_CONFIG_SETTER(set_range_min, float, bounds.range_min)
HALCYN_CONFIG_SETTER(set_range_max, float, bounds.range_max)
HALCYN_CONFIG_SETTER(set_doppler_min, float, bounds.doppler_min)
HALCYN_CONFIG_SETTER(set_doppler_max, float, bounds.doppler_max)
HALCYN_CONFIG_SETTER(set_azimuth_deg_min, float, bounds.azimuth_deg_min)
HALCYN_CONFIG_SETTER(set_azimuth_deg_max, float, bounds.azimuth_deg_max)
HALCYN_CONFIG_SETTER(set_elevation_deg_min, float, bounds.elevation_deg_min)
HALCYN_CONFIG_SETTER(set_elevation_deg_max, float, bounds.elevation_deg_max)
HALCYN_CONFIG_SETTER(set_spatial_filter_enabled, bool, spatial_filter.enabled)
HALCYN_CONFIG_SETTER(set_spatial_min_valid_neighbors, uint8_t, spatial_filter.min_valid_neighbors)
HALCYN_CONFIG_SETTER(set_spatial_point_cluster_size, uint8_t, spatial_filter.point_cluster_size)
HALCYN_CONFIG_SETTER(set_spatial_support_threshold, float, spatial_filter.support_threshold)
HALCYN_CONFIG_SETTER(set_diagnostic_mode, bool, frame_assembler.diagnostic_mode)
HALCYN_CONFIG_SETTER(set_eval_mode, bool, eval.enabled)
HALCYN_CONFIG_STRING_SETTER(set_report_dir, eval.report_dir)
HALCYN_CONFIG_STRING_SETTER(set_fpga_target_addr, sdl.target_addr)
HALCYN_CONFIG_SETTER(set_sdl_timeout_sec, float, sdl.timeout_sec)
HALCYN_CONFIG_SETTER(set_sdl_max_retries, uint8_t, sdl.max_retries)
HALCYN_CONFIG_SETTER(set_observer_only, bool, observer_only)

void tarsel_config_set_stream_transport(TarselConfig* handle, uint8_t value) {
    guard(__func__, [&] {
        // Any other byte would leave the enumeration holding a value it has no name
        // for.
        if (!handle || value > TARSEL_STREAM_TRANSPORT_MULTICAST) return;
        handle->config.stream_transport = static_cast<StreamTransport>(value);
    });
}

size_t tarsel_config_debug_string(const TarselConfig* handle, char* buffer, size_t size) {
    return guard(__func__, [&]() -> size_t {
        if (!handle) return 0;
        return copy_out(halcyn::config::render_debug(handle->config), buffer, size);
    });
}

}  // extern "C"
