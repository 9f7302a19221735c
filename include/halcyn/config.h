#ifndef HALCYN_CONFIG_H
#define HALCYN_CONFIG_H
/* Client configuration handle: create with defaults or from a JSON file, change single
 * fields with the setters, release with tarsel_config_free. No setter validates; a bad value
 * is reported when a client is created from the configuration. */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "halcyn/export.h"
#include "halcyn/records.h"

HALCYN_EXTERN_C_BEGIN

typedef struct TarselConfig TarselConfig;

/* Values of tarsel_config_set_stream_transport. */
#define TARSEL_STREAM_TRANSPORT_UNICAST 0
#define TARSEL_STREAM_TRANSPORT_MULTICAST 1

/* A new configuration with every default. Never fails. */
HALCYN_API TarselConfig* tarsel_config_new(void);
/* A new configuration loaded from a JSON file and validated, or NULL (logged at error
 * level) for a null or non-UTF-8 path or a file that fails to load or validate. */
HALCYN_API TarselConfig* tarsel_config_from_json(const char* path);
/* Releases a configuration; NULL is ignored. */
HALCYN_API void tarsel_config_free(TarselConfig* config);

/* Setters: store the value and nothing else. A NULL handle does nothing; a string setter
 * also does nothing for a NULL or non-UTF-8 string (the old value stays). */
HALCYN_API void tarsel_config_set_bind_addr(TarselConfig* config, const char* value);
HALCYN_API void tarsel_config_set_group_addr(TarselConfig* config, const char* value);
HALCYN_API void tarsel_config_set_interface_addr(TarselConfig* config, const char* value);
HALCYN_API void tarsel_config_set_batch_size(TarselConfig* config, uint64_t value);
HALCYN_API void tarsel_config_set_recv_buffer_size(TarselConfig* config, uint64_t value);
HALCYN_API void tarsel_config_set_receiver_channel_capacity(TarselConfig* config, uint64_t value);
HALCYN_API void tarsel_config_set_use_msg_timestamp(TarselConfig* config, bool value);
HALCYN_API void tarsel_config_set_vel_corr_factor(TarselConfig* config, float value);
/* Makes the bandwidth override present. */
HALCYN_API void tarsel_config_set_bandwidth_hz(TarselConfig* config, float value);
HALCYN_API void tarsel_config_set_elevation_fov_deg(TarselConfig* config, float value);
HALCYN_API void tarsel_config_set_peak_combine_twin_only(TarselConfig* config, bool value);
HALCYN_API void tarsel_config_set_peak_combine_cluster_min_size(TarselConfig* config,
                                                                uint64_t value);
/* 0.0 makes the static tolerance absent again (range-dependent tolerance); any other
 * value, NaN included, makes it present. */
HALCYN_API void tarsel_config_set_peak_combine_beat_thresh_hz(TarselConfig* config, float value);
HALCYN_API void tarsel_config_set_peak_combine_beat_outlier_removal(TarselConfig* config,
                                                                    bool value);
HALCYN_API void tarsel_config_set_peak_combine_snr_pre_threshold_enabled(TarselConfig* config,
                                                                         bool value);
HALCYN_API void tarsel_config_set_peak_combine_snr_pre_threshold_max_db(TarselConfig* config,
                                                                        float value);
HALCYN_API void tarsel_config_set_peak_combine_snr_pre_threshold_min_db(TarselConfig* config,
                                                                        float value);
HALCYN_API void tarsel_config_set_peak_combine_snr_pre_threshold_slope_db_per_hz(
    TarselConfig* config, float value);
HALCYN_API void tarsel_config_set_rd_outlier_range_thresh_min_m(TarselConfig* config, float value);
HALCYN_API void tarsel_config_set_rd_outlier_range_thresh_max_m(TarselConfig* config, float value);
HALCYN_API void tarsel_config_set_rd_outlier_doppler_thresh_min_mps(TarselConfig* config,
                                                                    float value);
HALCYN_API void tarsel_config_set_rd_outlier_doppler_thresh_max_mps(TarselConfig* config,
                                                                    float value);
HALCYN_API void tarsel_config_set_rd_outlier_ref_range_m(TarselConfig* config, float value);
/* The eight bound setters make their bound present. */
HALCYN_API void tarsel_config_set_range_min(TarselConfig* config, float value);
HALCYN_API void tarsel_config_set_range_max(TarselConfig* config, float value);
HALCYN_API void tarsel_config_set_doppler_min(TarselConfig* config, float value);
HALCYN_API void tarsel_config_set_doppler_max(TarselConfig* config, float value);
HALCYN_API void tarsel_config_set_azimuth_deg_min(TarselConfig* config, float value);
HALCYN_API void tarsel_config_set_azimuth_deg_max(TarselConfig* config, float value);
HALCYN_API void tarsel_config_set_elevation_deg_min(TarselConfig* config, float value);
HALCYN_API void tarsel_config_set_elevation_deg_max(TarselConfig* config, float value);
HALCYN_API void tarsel_config_set_spatial_filter_enabled(TarselConfig* config, bool value);
HALCYN_API void tarsel_config_set_spatial_min_valid_neighbors(TarselConfig* config, uint8_t value);
HALCYN_API void tarsel_config_set_spatial_point_cluster_size(TarselConfig* config, uint8_t value);
HALCYN_API void tarsel_config_set_spatial_support_threshold(TarselConfig* config, float value);
HALCYN_API void tarsel_config_set_diagnostic_mode(TarselConfig* config, bool value);
HALCYN_API void tarsel_config_set_eval_mode(TarselConfig* config, bool value);
HALCYN_API void tarsel_config_set_report_dir(TarselConfig* config, const char* value);
HALCYN_API void tarsel_config_set_fpga_target_addr(TarselConfig* config, const char* value);
HALCYN_API void tarsel_config_set_sdl_timeout_sec(TarselConfig* config, float value);
HALCYN_API void tarsel_config_set_sdl_max_retries(TarselConfig* config, uint8_t value);
HALCYN_API void tarsel_config_set_observer_only(TarselConfig* config, bool value);
/* TARSEL_STREAM_TRANSPORT_UNICAST or TARSEL_STREAM_TRANSPORT_MULTICAST; any other value is
 * ignored. */
HALCYN_API void tarsel_config_set_stream_transport(TarselConfig* config, uint8_t value);

/* The configuration's one-line debug rendering, copied by the copy rule (at most size - 1
 * bytes and a NUL; returns the full length). A NULL handle gives 0 and writes nothing. */
HALCYN_API size_t tarsel_config_debug_string(const TarselConfig* config, char* buffer, size_t size);

HALCYN_EXTERN_C_END

#endif
