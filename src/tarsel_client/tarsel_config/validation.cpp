/*
 * Checks a loaded configuration section by section and reports the first broken rule as an error
 * that names the field and its value. validate() runs the section checks in a fixed order and
 * stops at the first failure, so one call yields at most one error. Settings that are legal but
 * unlikely to work as wanted are only logged as warnings and leave the result successful. No check
 * changes the configuration.
 */
#include "tarsel_config/validation.h"

#include <cmath>

#include "config_limits.h"
#include "halcyn_core/log.h"
#include "socket_addr.h"

namespace halcyn::config {
namespace {

constexpr const char* kConfigTarget = "tarsel_client::tarsel_config";
constexpr const char* kDspTarget = "tarsel_dsp::dsp_config";

// Comparisons are written so that NaN fails them: a NaN never satisfies a bound.
bool finite_positive(float value) {
    // The isfinite test is what refuses positive infinity, which would pass the comparison with
    // zero.
    return std::isfinite(value) && value > 0.0f;
}

}  // namespace

Result<> validate_receiver(const ReceiverConfig& receiver) {
    // The three minimums are inclusive: a batch size equal to the limit is accepted. When several
    // fields are too small, only the first in this order is reported.
    if (receiver.batch_size < limits::kMinBatchSize)
        return failf(
            "batch_size must be at least 2 (to hold a heartbeat + its embedded peaks), got {}",
            receiver.batch_size);
    if (receiver.recv_buffer_size < limits::kMinRecvBufferSize)
        return failf("recv_buffer_size must be at least {} bytes, got {}",
                     limits::kMinRecvBufferSize, receiver.recv_buffer_size);
    if (receiver.channel_capacity < limits::kMinChannelCapacity)
        return failf("channel_capacity must be at least {}, got {}", limits::kMinChannelCapacity,
                     receiver.channel_capacity);
    return {};
}

Result<> validate_dsp(const DspConfig& dsp) {
    // An unset bandwidth is valid and skips the range check.
    if (dsp.bandwidth_hz) {
        const float bandwidth = *dsp.bandwidth_hz;
        // The range is tested positively and then negated. For NaN both comparisons are false, so
        // the negation refuses it; the form "below min or above max" would let NaN through. Both
        // ends of the range are accepted.
        if (!(bandwidth >= limits::kMinBandwidthHz && bandwidth <= limits::kMaxBandwidthHz))
            return failf("Invalid bandwidth {} Hz. Must be in range [0.5 GHz, 10 GHz]", bandwidth);
    }
    // Here both ends are excluded: 0 and the limit itself are refused, as is NaN.
    if (!(dsp.elevation_fov_deg > 0.0f && dsp.elevation_fov_deg < limits::kMaxElevationFovDeg))
        return failf("Invalid elevation_fov_deg {}. Must be in range (0, 180)",
                     dsp.elevation_fov_deg);

    const PeakCombineConfig& combine = dsp.peak_combine;
    // Like the bandwidth, this threshold is optional and is checked only when set.
    if (combine.beat_thresh_hz && !finite_positive(*combine.beat_thresh_hz))
        return failf("peak_combine.beat_thresh_hz must be finite and > 0, got {}",
                     *combine.beat_thresh_hz);
    // Finiteness is settled before the fields are compared. Without this step an infinite maximum
    // would satisfy the ordering check below.
    if (!std::isfinite(combine.snr_pre_threshold_max_db) ||
        !std::isfinite(combine.snr_pre_threshold_min_db) ||
        !std::isfinite(combine.snr_pre_threshold_slope_db_per_hz))
        return failf(
            "peak_combine.snr_pre_threshold_* fields must all be finite (got max={}, min={}, "
            "slope={})",
            combine.snr_pre_threshold_max_db, combine.snr_pre_threshold_min_db,
            combine.snr_pre_threshold_slope_db_per_hz);
    // Equal values pass, so the maximum and minimum may coincide.
    if (!(combine.snr_pre_threshold_max_db >= combine.snr_pre_threshold_min_db))
        return failf(
            "peak_combine.snr_pre_threshold_max_db ({}) must be >= snr_pre_threshold_min_db ({})",
            combine.snr_pre_threshold_max_db, combine.snr_pre_threshold_min_db);
    // A slope of 0 is accepted; a negative one is refused.
    if (!(combine.snr_pre_threshold_slope_db_per_hz >= 0.0f))
        return failf("peak_combine.snr_pre_threshold_slope_db_per_hz must be >= 0, got {}",
                     combine.snr_pre_threshold_slope_db_per_hz);
    // This only warns, so the configuration still validates. The message ties the effect to
    // beat_outlier_removal, but the warning is logged whatever that setting is.
    if (combine.cluster_min_size > limits::kMaxReachableNeighbors)
        HLOG_WARN(kDspTarget,
                  "peak_combine.cluster_min_size={} exceeds max reachable neighbor count ({}); all "
                  "channels will fail the inlier threshold with beat_outlier_removal=true",
                  combine.cluster_min_size, limits::kMaxReachableNeighbors);
    return {};
}

Result<> validate_rd_outlier(const RdOutlierConfig& rd) {
    // Pairing each name with its value lets one loop apply the same rule to all five fields and
    // still name the culprit. The order of the table decides which field is reported when several
    // are bad.
    const struct {
        const char* name;
        float value;
    } fields[] = {
        {"range_thresh_min_m", rd.range_thresh_min_m},
        {"range_thresh_max_m", rd.range_thresh_max_m},
        {"doppler_thresh_min_mps", rd.doppler_thresh_min_mps},
        {"doppler_thresh_max_mps", rd.doppler_thresh_max_mps},
        {"ref_range_m", rd.ref_range_m},
    };
    for (const auto& field : fields)
        if (!finite_positive(field.value))
            return failf("rd_outlier.{} must be finite and > 0, got {}", field.name, field.value);
    // A plain comparison is enough here because the loop has already refused NaN and infinity.
    // Equal limits pass, for the range pair as for the Doppler pair.
    if (rd.range_thresh_min_m > rd.range_thresh_max_m)
        return failf("rd_outlier.range_thresh_max_m ({}) must be >= range_thresh_min_m ({})",
                     rd.range_thresh_max_m, rd.range_thresh_min_m);
    if (rd.doppler_thresh_min_mps > rd.doppler_thresh_max_mps)
        return failf(
            "rd_outlier.doppler_thresh_max_mps ({}) must be >= doppler_thresh_min_mps ({})",
            rd.doppler_thresh_max_mps, rd.doppler_thresh_min_mps);
    return {};
}

Result<> validate_spatial_filter(const SpatialOutlierConfig& spatial) {
    // -0.0 >= 0.0 holds, so negative zero passes as intended.
    if (!(std::isfinite(spatial.support_threshold) && spatial.support_threshold >= 0.0f))
        return failf("spatial_filter.support_threshold must be finite and >= 0, got {}",
                     spatial.support_threshold);
    // The support threshold above is checked even for a disabled filter, while the neighbor counts
    // below matter only when it is enabled. A disabled filter may therefore carry counts that are
    // out of reach.
    if (!spatial.enabled) return {};
    // A count equal to the reachable maximum is still accepted, here and for the cluster size.
    if (spatial.min_valid_neighbors > limits::kMaxReachableNeighbors)
        return failf(
            "spatial_filter.min_valid_neighbors ({}) exceeds the maximum reachable neighbor count "
            "({}); every point would be rejected",
            unsigned{spatial.min_valid_neighbors}, limits::kMaxReachableNeighbors);
    if (spatial.point_cluster_size > limits::kMaxReachableNeighbors)
        return failf(
            "spatial_filter.point_cluster_size ({}) exceeds the maximum reachable neighbor count "
            "({}); every point would be rejected",
            unsigned{spatial.point_cluster_size}, limits::kMaxReachableNeighbors);
    return {};
}

namespace {

Result<> validate_sdl(const SdlConfig& sdl) {
    if (!is_ip_socket_address(sdl.target_addr))
        return failf("invalid fpga.target_addr: '{}' (expected ip:port format)", sdl.target_addr);
    // Zero is refused, while the upper limit itself is allowed.
    if (!(std::isfinite(sdl.timeout_sec) && sdl.timeout_sec > 0.0f &&
          sdl.timeout_sec <= limits::kMaxSdlTimeoutSec))
        return failf("invalid sdl.timeout_sec: {} (must be finite, > 0, and <= {})",
                     sdl.timeout_sec, limits::kMaxSdlTimeoutSec);
    return {};
}

}  // namespace

// Each step hands back the failing section's result unchanged. A warning from validate_dsp may
// already be in the log when a later section fails, so a logged warning does not mean that the
// configuration was accepted.
Result<> validate(const TarselConfig& config) {
    if (auto ok = validate_receiver(config.receiver); !ok) return ok;
    if (auto ok = validate_dsp(config.dsp); !ok) return ok;
    if (auto ok = validate_rd_outlier(config.rd_outlier); !ok) return ok;
    if (auto ok = validate_spatial_filter(config.spatial_filter); !ok) return ok;
    if (auto ok = validate_sdl(config.sdl); !ok) return ok;
    // Reached only when every section has passed. The combination is allowed, because a primary
    // client elsewhere can keep the clock aligned, so it gets a warning and not an error.
    if (config.observer_only && config.receiver.use_msg_timestamp)
        HLOG_WARN(kConfigTarget,
                  "observer_only with receiver.use_msg_timestamp on \xe2\x80\x94 frame timestamps "
                  "come from the FPGA clock, which is only host-aligned while a primary "
                  "(non-observer) client runs time-sync. Run a primary client alongside, or turn "
                  "off use_msg_timestamp to stamp on the host.");
    return {};
}

}  // namespace halcyn::config
