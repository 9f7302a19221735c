#pragma once
// The pipeline's DSP settings, derived once at start from the configuration and shared
// read-only by all stages; and the beat-frequency tolerance of the combiner.
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "halcyn_core/error.h"
#include "tarsel_config/config.h"

namespace halcyn::dsp {

struct SnrGate {
    float max_db = 13.0f;
    float min_db = 10.0f;
    float slope_db_per_hz = 6.0e-7f;
    bool enabled = true;
};

struct DspBounds {
    std::optional<float> range_min, range_max;
    std::optional<float> doppler_min, doppler_max;
    std::optional<float> azimuth_min_rad, azimuth_max_rad;
    std::optional<float> elevation_min_rad, elevation_max_rad;
};

struct DspSettings {
    std::optional<float> bandwidth_hz;  // override of the heartbeat's chirp bandwidth
    DspBounds bounds;
    SnrGate snr_gate;
    float elevation_fov_rad = 30.0f * 0.017453292f;
    float vel_corr_factor = 1.0f;
};

// Runs the dsp check (validation rules 1 to 7, with the rule-7 warning) and derives the view.
Result<DspSettings> derive_dsp_settings(const config::TarselConfig& config);

// T(f): the beat-frequency tolerance for a peak at beat frequency f, for bandwidth B.
class BeatTolerance {
  public:
    BeatTolerance(const config::PeakCombineConfig& peak_combine,
                  const config::RdOutlierConfig& rd_outlier, float bandwidth_hz);
    // Inline: the combiner asks for it twice per channel of every block.
    float operator()(float freq_hz) const {
        if (static_hz_) return *static_hz_;
        if (!range_dependent_) return f_origin_;
        return f_origin_ + (f_ref_ - f_origin_) * std::fabs(freq_hz) / f_ref_beat_;
    }
    // T(|f|) of several frequencies at once, the same values as one at a time: a loop the
    // compiler turns into lanes, so their divisions share instructions.
    template <std::size_t N>
    void operator()(const std::array<float, N>& freqs_hz, std::array<float, N>& out) const {
        if (static_hz_) return out.fill(*static_hz_);
        if (!range_dependent_) return out.fill(f_origin_);
        for (std::size_t i = 0; i < N; ++i)
            out[i] = f_origin_ + (f_ref_ - f_origin_) * std::fabs(freqs_hz[i]) / f_ref_beat_;
    }

  private:
    std::optional<float> static_hz_;
    float f_origin_ = 0.0f;
    float f_ref_ = 0.0f;
    float f_ref_beat_ = 0.0f;
    bool range_dependent_ = false;
};

// How the combiner's set-up line names its beat tolerance: "range-dependent (derived from
// rd_outlier)" or "<value>Hz (static override)" with one decimal.
std::string beat_threshold_description(const config::PeakCombineConfig& peak_combine);
// "enabled (max=..dB, min=..dB, slope=..e.. dB/Hz)" or "disabled".
std::string snr_pre_threshold_description(const config::PeakCombineConfig& peak_combine);

}  // namespace halcyn::dsp
