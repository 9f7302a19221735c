#pragma once
// Peak decoding, block building, mirror-velocity correction and the point builder.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "halcyn/records.h"
#include "halcyn_core/error.h"
#include "tarsel_dsp/dsp_settings.h"
#include "tarsel_dsp/pipeline_items.h"
#include "tarsel_interface_contract/peaks_message.h"

namespace halcyn::dsp {

// Beat frequency, magnitude, noise and status of one channel's raw peak record.
PeakEntry decode_peak(const contract::PeakRecord& record, const SnrGate& gate);

// The per-peak SNR gate: true when noise and magnitude are positive and the SNR in dB
// exceeds max(max_db - |f| * slope, min_db). Ignores `gate.enabled`.
bool passes_snr_gate(float magnitude, float noise, float freq_hz, const SnrGate& gate);
// The gate's cheap estimate of log2(m) for a mantissa m in [1, 2): within 4e-5 of it.
double log2_of_mantissa(float m);

// Either message may be null (an absent half); peaks_per_frame places reverse sweeps.
PeakPairBlock build_block(const contract::PeaksMessage* up, const contract::PeaksMessage* down,
                          std::uint32_t peaks_per_frame, const SnrGate& gate);

// Status 71 on all sixteen entries (linescan settling region).
void mark_linescan(PeakPairBlock& block);

// Mirror angular velocity table of the heartbeat's settings (kept across heartbeats by
// MirrorLutCache).
struct MirrorVelocityLut {
    std::vector<float> table;          // degrees per second, by encoder counts beyond the edge
    std::vector<float> negated_table;  // its negation (used for CW sweeps)
    std::int32_t lower_limit = 0;
    std::int32_t upper_limit = 0;
    float linear_velocity = 0.0f;  // V, degrees per second
    bool enabled = false;

    static MirrorVelocityLut zero_velocity() { return {}; }
};

// Mirror controller steps of one sweep at a frame rate, and those of its linear part.
struct MirrorSweepSteps {
    std::uint64_t sweep_steps = 0;
    std::uint64_t linear_steps = 0;
};
Result<MirrorSweepSteps> mirror_sweep_steps(float frame_rate_fps);

// Frame rate in fps, field of view and its centre in optical degrees.
Result<MirrorVelocityLut> build_mirror_lut(float frame_rate_fps, float hfov_deg,
                                           float hfov_center_deg);
// The table for a sensor state: zero-velocity in linescan; on a build error logs the
// warning and returns the zero-velocity table.
MirrorVelocityLut mirror_lut_for_state(const HalcynSensorState& state);

// Static-line mode: frame rate exactly 900 and a field of view of exactly 0.
bool is_linescan(const HalcynSensorState& state);

struct MirrorParams {
    float k0 = 0.0f;  // mirror bias
    float k1 = -0.01488442f;
    static MirrorParams from_state(const HalcynSensorState& state);
};

struct BlockGeometry {
    float azimuth_rad = 0.0f;
    bool azimuth_valid = false;
    bool direction_valid = false;
    float speed_correction = 0.0f;
    bool correction_applies = false;
    bool reflectance_poly_present = false;
};

BlockGeometry block_geometry(const PeakPairBlock& block, const DspSettings& settings,
                             const HalcynSensorState& state, const MirrorVelocityLut& lut,
                             const MirrorParams& params);

struct PointInputs {
    int channel = 0;
    std::uint16_t azimuth_index = 0;
    std::uint8_t elevation_base_row = 0;
    float reference_magnitude = 0.0f;
    float reference_noise = 0.0f;
    float partner_magnitude = 0.0f;
    float partner_noise = 0.0f;
    float range_m = 0.0f;
    float speed_mps = 0.0f;
    CombineMethod combine_method = CombineMethod::kNone;
    DropReason drop_reason = DropReason::kValid;
};

CombinedPoint build_point(const PointInputs& inputs, const BlockGeometry& geometry,
                          const DspSettings& settings, const HalcynSensorState& state);
// The same, written into `out` in place (every field is set): callers that fill a block
// avoid copying a fresh point, whose narrow stores stall the copy.
void build_point(const PointInputs& inputs, const BlockGeometry& geometry,
                 const DspSettings& settings, const HalcynSensorState& state, CombinedPoint& out);
// The same without the logarithm: every field but `out.reflectance_db` is set, and the
// reflectance is returned linear, for to_decibels() to convert a whole block at once.
float build_point_linear(const PointInputs& inputs, const BlockGeometry& geometry,
                         const DspSettings& settings, const HalcynSensorState& state,
                         CombinedPoint& out);

// One reflectance per channel of a block.
inline constexpr std::size_t kDecibelLanes = kChannels;
using DecibelLanes = std::array<float, kDecibelLanes>;

// The points of a block's eight channels at once, in lanes: for every channel the same point
// and linear reflectance as build_point_linear() gives (the same operations in the same
// order), with the block's divisions and checks shared by four channels at a time.
void build_points_linear(const std::array<PointInputs, kChannels>& inputs,
                         const BlockGeometry& geometry, const DspSettings& settings,
                         const HalcynSensorState& state, std::array<CombinedPoint, kChannels>& out,
                         DecibelLanes& linear);
// 10 log10(v) of each value in place, negative infinity where v is not above 0; on the active
// vector level, within 2 units in the last place of to_decibels_scalar().
void to_decibels(DecibelLanes& values);
// The reference: the C library's log10f.
float to_decibels_scalar(float linear);

// The bandwidth in use: the override if present, else the state's chirp bandwidth.
inline float bandwidth_in_use(const DspSettings& settings, const HalcynSensorState& state) {
    return settings.bandwidth_hz ? *settings.bandwidth_hz : state.calibration.chirp_bandwidth_hz;
}

}  // namespace halcyn::dsp
