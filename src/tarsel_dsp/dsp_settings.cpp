#include "tarsel_dsp/dsp_settings.h"

#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "tarsel_config/validation.h"
#include "tarsel_dsp/constants.h"
#include "tarsel_dsp/number_format.h"

namespace halcyn::dsp {
namespace {

std::optional<float> degrees_to_radians(std::optional<float> degrees) {
    if (!degrees) return std::nullopt;
    return *degrees * kDegToRad;
}

// Beat frequency of a target at `range_m` for sweep bandwidth `bandwidth_hz`.
float beat_for_range(float range_m, float bandwidth_hz) {
    return range_m * 2.0f * bandwidth_hz / kRangeScaleM;
}

}  // namespace

Result<DspSettings> derive_dsp_settings(const config::TarselConfig& config) {
    // The configuration may have been edited since it was last validated, so the dsp rules
    // run again here and a failure keeps the pipeline from being built.
    if (auto checked = config::validate_dsp(config.dsp); !checked)
        return std::unexpected(std::move(checked.error()));

    const config::BoundsConfig& bounds = config.bounds;
    const config::PeakCombineConfig& combine = config.dsp.peak_combine;

    DspSettings settings;
    settings.bandwidth_hz = config.dsp.bandwidth_hz;
    settings.bounds = DspBounds{
        .range_min = bounds.range_min,
        .range_max = bounds.range_max,
        .doppler_min = bounds.doppler_min,
        .doppler_max = bounds.doppler_max,
        .azimuth_min_rad = degrees_to_radians(bounds.azimuth_deg_min),
        .azimuth_max_rad = degrees_to_radians(bounds.azimuth_deg_max),
        .elevation_min_rad = degrees_to_radians(bounds.elevation_deg_min),
        .elevation_max_rad = degrees_to_radians(bounds.elevation_deg_max),
    };
    settings.snr_gate = SnrGate{
        .max_db = combine.snr_pre_threshold_max_db,
        .min_db = combine.snr_pre_threshold_min_db,
        .slope_db_per_hz = combine.snr_pre_threshold_slope_db_per_hz,
        .enabled = combine.snr_pre_threshold_enabled,
    };
    settings.elevation_fov_rad = config.dsp.elevation_fov_deg * kDegToRad;
    settings.vel_corr_factor = config.dsp.vel_corr_factor;
    return settings;
}

BeatTolerance::BeatTolerance(const config::PeakCombineConfig& peak_combine,
                             const config::RdOutlierConfig& rd_outlier, float bandwidth_hz)
    : static_hz_(peak_combine.beat_thresh_hz) {
    f_origin_ = rd_outlier.doppler_thresh_min_mps * kDopplerScalePerM +
                beat_for_range(rd_outlier.range_thresh_min_m, bandwidth_hz);
    f_ref_ = rd_outlier.doppler_thresh_max_mps * kDopplerScalePerM +
             beat_for_range(rd_outlier.range_thresh_max_m, bandwidth_hz);
    f_ref_beat_ = beat_for_range(rd_outlier.ref_range_m, bandwidth_hz);
    // Without a usable reference beat (no bandwidth yet, or a bad one) the slope is
    // undefined; the tolerance then stays at its value at the origin.
    range_dependent_ = std::isfinite(f_ref_beat_) && f_ref_beat_ > 0.0f;
}

std::string beat_threshold_description(const config::PeakCombineConfig& peak_combine) {
    if (peak_combine.beat_thresh_hz)
        return fmt::format("{:.1f}Hz (static override)", *peak_combine.beat_thresh_hz);
    return "range-dependent (derived from rd_outlier)";
}

std::string snr_pre_threshold_description(const config::PeakCombineConfig& peak_combine) {
    if (!peak_combine.snr_pre_threshold_enabled) return "disabled";
    return fmt::format("enabled (max={:.1f}dB, min={:.1f}dB, slope={} dB/Hz)",
                       peak_combine.snr_pre_threshold_max_db, peak_combine.snr_pre_threshold_min_db,
                       format_scientific(peak_combine.snr_pre_threshold_slope_db_per_hz, 2));
}

}  // namespace halcyn::dsp
