#pragma once
// A deterministic, seedable model of the sensor's data stream. From a scene and the
// sensor's settings it produces, frame by frame, the heartbeat datagram (whose embedded
// ramp is ramp 0 of the new frame) followed by the peak datagrams of ramps 1 .. P-1, with
// realistic Gaussian peak shapes, noise floors and magnitudes, so that the point pipeline
// recovers the scene. Faults can be injected per frame.
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "halcyn/records.h"
#include "sensor_sim/scene.h"
#include "tarsel_dsp/dsp_settings.h"
#include "tarsel_dsp/point_generation.h"
#include "tarsel_interface_contract/heartbeat_message.h"
#include "tarsel_interface_contract/peaks_message.h"

namespace halcyn::sim {

// The sensor's settings as its heartbeat reports them (raw wire units where noted).
struct SensorSettings {
    std::uint8_t device_state = 7;         // SdlState: PointCloud
    std::uint8_t msg_status = 3;           // last command applied
    std::uint8_t frame_rate_raw = 20;      // 0.5 fps units: 10 fps
    std::uint16_t hfov_raw = 450;          // 0.1 deg: 45 deg
    std::int16_t hfov_center_raw = 0;      // 0.1 deg
    std::uint8_t ramp_bandwidth_raw = 60;  // 0.1 GHz: 6 GHz
    std::uint16_t chirp_bandwidth_mhz = 6000;
    std::uint8_t product_id = 254;  // SoftwareSimulator
    std::uint32_t serial_number = 1;
    float elevation_fov_deg = 30.0f;         // must match the client's configuration
    float vel_corr_factor = 1.0f;            // must match the client's configuration
    bool alternate_mirror_direction = true;  // even frames sweep forward, odd ones reverse
    bool mirror_doppler = true;              // add the scan mirror's own Doppler
};

// The sensor's signal chain.
struct SignalModel {
    float noise_level = 20.0f;     // noise floor (the wire carries it x 768)
    float peak_snr_db = 30.0f;     // peak magnitude over the noise floor at amplitude 1
    float peak_width_bins = 0.8f;  // Gaussian sigma of a peak, in FFT bins
    float range_noise_m = 0.0f;    // range noise of every ramp (standard deviation)
    float speed_noise_mps = 0.0f;  // radial speed noise of every ramp (standard deviation)
    float sky_snr_db = 3.0f;       // strength of the noise peak reported on empty beams
};

// Faults of one frame. Ramp numbers are ramp counts within the frame (0 is the heartbeat's
// embedded ramp).
struct FrameFaults {
    std::vector<std::uint16_t> lost_ramps;        // their datagrams never arrive
    std::vector<std::uint16_t> duplicated_ramps;  // arrive twice (same sequence number)
    std::vector<std::uint16_t> swapped_ramps;     // ramp n arrives after ramp n + 1
    bool lose_heartbeat = false;                  // the heartbeat datagram never arrives
    std::size_t garbage_datagrams = 0;            // unparsable datagrams mixed into the frame
    bool ramps_paused = false;                    // only the heartbeat is sent (sensor idle)
};

using Datagram = std::vector<std::uint8_t>;

// One laser ramp lasts 16.384 us: ramp n of a frame is stamped n ramps after the frame start.
inline constexpr std::uint64_t kRampPeriodNs = 16'384;

class StreamGenerator {
  public:
    StreamGenerator(SensorSettings settings, std::shared_ptr<const Scene> scene,
                    SignalModel signal = {}, std::uint64_t seed = 1,
                    std::uint64_t first_frame_counter = 1000,
                    std::uint64_t start_time_seconds = 1'767'225'600);

    // The datagrams of the next frame, in arrival order.
    std::vector<Datagram> next_frame(const FrameFaults& faults = {});

    // Changes the settings from the next frame on (an SDL reconfiguration: a new rate
    // changes the ramps-per-frame window).
    void reconfigure(const SensorSettings& settings);

    const SensorSettings& settings() const { return settings_; }
    // Ramps per frame at the current settings.
    std::uint32_t peaks_per_frame() const { return peaks_per_frame_; }
    // Heartbeat frame counter of the frame next_frame() will produce.
    std::uint64_t frame_counter() const { return frame_counter_; }
    // Sensor time from one frame start to the next, at the current settings.
    std::uint64_t frame_period_ns() const { return frame_period_ns_; }
    // The decoded state the heartbeat of the next frame reports.
    HalcynSensorState sensor_state() const;

    // The heartbeat payload of the next frame (embedded ramp included), without advancing.
    contract::HeartbeatMessage heartbeat_payload() const;
    // The payload of ramp `ramp_count` of the next frame, without advancing.
    contract::PeaksMessage ramp_payload(std::uint16_t ramp_count);

  private:
    void apply_settings();
    std::uint8_t mirror_direction() const;
    std::uint64_t frame_start_ns() const;
    std::int16_t encoder_for_column(std::uint32_t column) const;
    void write_peak(std::uint8_t* record, std::optional<double> beat_hz, float amplitude);
    void write_noise_peak(std::uint8_t* record);

    SensorSettings settings_;
    std::shared_ptr<const Scene> scene_;
    SignalModel signal_;
    std::mt19937_64 rng_;
    std::uint64_t frame_counter_;
    std::uint64_t frames_generated_ = 0;
    std::uint64_t start_ns_;
    std::uint64_t total_ramps_ = 0;
    std::uint16_t dsp_seq_ = 0;
    std::uint16_t heartbeat_seq_ = 0;
    std::uint32_t peaks_per_frame_ = 0;
    std::uint64_t frame_period_ns_ = 100'000'000;
    HalcynSensorState state_{};
    dsp::DspSettings dsp_settings_;
    dsp::MirrorVelocityLut mirror_lut_;
    dsp::MirrorParams mirror_params_;
};

}  // namespace halcyn::sim
