// C entry points of the configuration family.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "halcyn/config.h"
#include "halcyn_core/c_boundary.h"
#include "halcyn_core/log.h"
#include "tarsel_config/c_handle.h"
#include "tarsel_config/fields.h"
#include "tarsel_config/load.h"
#include "tarsel_config/render.h"

using halcyn::cabi::copy_out;
using halcyn::cabi::guard;
using halcyn::cabi::utf8_arg;
using halcyn::config::StreamTransport;

namespace {

// Log target of this file, used by the JSON loading below; the setters themselves log nothing.
constexpr const char* kTarget = "tarsel_client::cbind::config_cpp";

// The field a setter writes, found once by its name in the configuration's field table.
const halcyn::config::schema::Field& setter_field(std::string_view setter) {
    // The name includes the set_ prefix, because the macros stringify their whole argument:
    // HALCYN_CONFIG_SETTER(set_range_min, float) defines tarsel_config_set_range_min and looks up
    // "set_range_min". Each setter keeps the result in a function-local static, so the search runs
    // on its first call only, and before the handle is tested.
    const auto* field = halcyn::config::schema::find_setter(setter);
    // A missing entry means the setter list and the field table disagree, which no caller input
    // can cause, hence logic_error. The throw leaves the setter's static uninitialised, so the
    // next call searches again. For set_range_min the message names tarsel_config_set_range_min.
    if (!field)
        throw std::logic_error(fmt::format("tarsel_config_{} has no configuration field", setter));
    // Setters hold this reference for the rest of the program, so the field table must live as
    // long and its entries must not move.
    return *field;
}

}  // namespace

// Setters of plain fields: a null handle does nothing; otherwise the value is stored as the
// field's table entry says.
#define HALCYN_CONFIG_SETTER(name, value_type)                                       \
    void tarsel_config_##name(TarselConfig* handle, value_type value) {              \
        guard(__func__, [&] {                                                        \
            static const auto& field = setter_field(#name);                          \
            if (handle) halcyn::config::schema::store(handle->config, field, value); \
        });                                                                          \
    }

// String setters: the configuration keeps its own copy; a null or non-UTF-8 string keeps
// the old value.
#define HALCYN_CONFIG_STRING_SETTER(name)                                                 \
    void tarsel_config_##name(TarselConfig* handle, const char* value) {                  \
        guard(__func__, [&] {                                                             \
            static const auto& field = setter_field(#name);                               \
            if (!handle) return;                                                          \
            if (auto text = utf8_arg(value))                                              \
                halcyn::config::schema::store(handle->config, field, std::string(*text)); \
        });                                                                               \
    }

extern "C" {

// Returns a value-initialised configuration on the heap. The caller owns it and releases it with
// tarsel_config_free.
TarselConfig* tarsel_config_new(void) {
    return guard(__func__, [] { return new TarselConfig{}; });
}

// Loads a configuration into a new handle that the caller must free, or returns null after logging
// which step failed.
TarselConfig* tarsel_config_from_json(const char* path) {
    return guard(__func__, [&]() -> TarselConfig* {
        // Null is tested apart from utf8_arg, which yields no text for a null pointer as well as
        // for bad encoding; this way each case gets its own message.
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
        // The loaded configuration is moved out of the result, which is not used again.
        return new TarselConfig{std::move(*config)};
    });
}

// Accepts null, which delete ignores. The caller's pointer must not be used afterwards.
void tarsel_config_free(TarselConfig* handle) {
    guard(__func__, [&] { delete handle; });
}

// Each line from here on defines one function, and the surrounding extern "C" block gives it C
// linkage. C linkage allows no overloads, so the value type must match any declaration of the same
// function in the header. To add a setter, add its line here and an entry of the same name to the
// field table; without the entry the first call throws inside guard. The setters return nothing,
// so an ignored value is not reported to the caller.
HALCYN_CONFIG_STRING_SETTER(set_bind_addr)
HALCYN_CONFIG_STRING_SETTER(set_group_addr)
HALCYN_CONFIG_STRING_SETTER(set_interface_addr)
HALCYN_CONFIG_SETTER(set_batch_size, uint64_t)
HALCYN_CONFIG_SETTER(set_recv_buffer_size, uint64_t)
HALCYN_CONFIG_SETTER(set_receiver_channel_capacity, uint64_t)
HALCYN_CONFIG_SETTER(set_use_msg_timestamp, bool)
HALCYN_CONFIG_SETTER(set_vel_corr_factor, float)
HALCYN_CONFIG_SETTER(set_bandwidth_hz, float)
HALCYN_CONFIG_SETTER(set_elevation_fov_deg, float)
HALCYN_CONFIG_SETTER(set_peak_combine_twin_only, bool)
HALCYN_CONFIG_SETTER(set_peak_combine_cluster_min_size, uint64_t)

HALCYN_CONFIG_SETTER(set_peak_combine_beat_thresh_hz, float)
HALCYN_CONFIG_SETTER(set_peak_combine_beat_outlier_removal, bool)
HALCYN_CONFIG_SETTER(set_peak_combine_snr_pre_threshold_enabled, bool)
HALCYN_CONFIG_SETTER(set_peak_combine_snr_pre_threshold_max_db, float)
HALCYN_CONFIG_SETTER(set_peak_combine_snr_pre_threshold_min_db, float)
HALCYN_CONFIG_SETTER(set_peak_combine_snr_pre_threshold_slope_db_per_hz, float)
HALCYN_CONFIG_SETTER(set_rd_outlier_range_thresh_min_m, float)
HALCYN_CONFIG_SETTER(set_rd_outlier_range_thresh_max_m, float)
HALCYN_CONFIG_SETTER(set_rd_outlier_doppler_thresh_min_mps, float)
HALCYN_CONFIG_SETTER(set_rd_outlier_doppler_thresh_max_mps, float)
HALCYN_CONFIG_SETTER(set_rd_outlier_ref_range_m, float)
HALCYN_CONFIG_SETTER(set_range_min, float)
HALCYN_CONFIG_SETTER(set_range_max, float)
HALCYN_CONFIG_SETTER(set_doppler_min, float)
HALCYN_CONFIG_SETTER(set_doppler_max, float)
HALCYN_CONFIG_SETTER(set_azimuth_deg_min, float)
HALCYN_CONFIG_SETTER(set_azimuth_deg_max, float)
HALCYN_CONFIG_SETTER(set_elevation_deg_min, float)
HALCYN_CONFIG_SETTER(set_elevation_deg_max, float)
HALCYN_CONFIG_SETTER(set_spatial_filter_enabled, bool)
HALCYN_CONFIG_SETTER(set_spatial_min_valid_neighbors, uint8_t)
HALCYN_CONFIG_SETTER(set_spatial_point_cluster_size, uint8_t)
HALCYN_CONFIG_SETTER(set_spatial_support_threshold, float)
HALCYN_CONFIG_SETTER(set_diagnostic_mode, bool)
HALCYN_CONFIG_SETTER(set_eval_mode, bool)
HALCYN_CONFIG_STRING_SETTER(set_report_dir)
HALCYN_CONFIG_STRING_SETTER(set_fpga_target_addr)
HALCYN_CONFIG_SETTER(set_sdl_timeout_sec, float)
HALCYN_CONFIG_SETTER(set_sdl_max_retries, uint8_t)
HALCYN_CONFIG_SETTER(set_observer_only, bool)

void tarsel_config_set_stream_transport(TarselConfig* handle, uint8_t value) {
    // Written out instead of using the macro because the C parameter is a plain byte while the
    // field stores a StreamTransport, so a range check and a cast are needed in between.
    guard(__func__, [&] {
        // Any other byte would leave the enumeration holding a value it has no name
        // for.
        static const auto& field = setter_field("set_stream_transport");
        // The bound relies on multicast being the highest transport number; an unsigned byte needs
        // no lower bound. A larger value is dropped and the old transport stays.
        if (!handle || value > TARSEL_STREAM_TRANSPORT_MULTICAST) return;
        halcyn::config::schema::store(handle->config, field, static_cast<StreamTransport>(value));
    });
}

// Renders the whole configuration as text and copies it into the caller's buffer, returning what
// copy_out reports. A null handle gives 0 and leaves the buffer alone.
size_t tarsel_config_debug_string(const TarselConfig* handle, char* buffer, size_t size) {
    return guard(__func__, [&]() -> size_t {
        if (!handle) return 0;
        return copy_out(halcyn::config::render_debug(handle->config), buffer, size);
    });
}

}  // extern "C"
