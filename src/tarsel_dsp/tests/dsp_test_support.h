#pragma once
// Hand-built inputs for the DSP tests: sensor states and raw peak messages.
#include <array>
#include <cstdint>

#include "halcyn/records.h"
#include "tarsel_interface_contract/peaks_message.h"

namespace halcyn::dsp::testing {

// A swept 10 fps, 60 degree sensor with 1 GHz bandwidth, no datum offset, an identity
// eccentricity and the neutral reflectance calibration (r^2 polynomial, unit scales).
inline HalcynSensorState sweeping_state() {
    HalcynSensorState state{};
    state.sdl.frame_rate_fps = 10.0f;
    state.sdl.hfov_deg = 60.0f;
    state.sdl.hfov_center_deg = 0.0f;
    state.calibration.chirp_bandwidth_hz = 1.0e9f;
    state.calibration.reflectance_poly_coeffs[2] = 1.0f;
    for (float& scale : state.calibration.reflectance_channel_scales) scale = 1.0f;
    state.peaks_per_frame = 5792;
    return state;
}

struct RawPeak {
    std::uint16_t noise = 0;
    std::uint16_t bin = 0;
    std::uint32_t mag_below = 0;
    std::uint32_t mag_peak = 0;
    std::uint32_t mag_above = 0;
};

struct RawRamp {
    std::uint32_t nanoseconds = 0;
    std::uint64_t seconds = 0;
    std::uint16_t ramp_count = 0;
    std::uint8_t ramp_type = 0;
    std::int16_t encoder = 0;
    std::uint8_t elevation_group = 0;
    std::uint8_t mirror_dir = 0;
    std::array<RawPeak, 8> peaks{};
};

// Writes the 147 payload bytes field by field, least significant byte first.
inline contract::PeaksMessage make_message(const RawRamp& ramp) {
    contract::PeaksMessage::Payload bytes{};
    auto put = [&bytes](std::size_t offset, std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i) bytes[offset + i] = (value >> (8 * i)) & 0xFF;
    };
    put(0, ramp.nanoseconds, 4);
    put(4, ramp.seconds, 8);
    put(12, ramp.ramp_count, 2);
    put(14, ramp.ramp_type, 1);
    put(15, static_cast<std::uint16_t>(ramp.encoder), 2);
    put(17, ramp.elevation_group, 1);
    put(18, ramp.mirror_dir, 1);
    for (std::size_t channel = 0; channel < 8; ++channel) {
        const RawPeak& peak = ramp.peaks[channel];
        const std::size_t base = 19 + 16 * channel;
        put(base, peak.noise, 2);
        put(base + 2, peak.bin, 2);
        put(base + 4, peak.mag_below, 4);
        put(base + 8, peak.mag_peak, 4);
        put(base + 12, peak.mag_above, 4);
    }
    return contract::PeaksMessage(bytes);
}

inline contract::PeakRecord record(std::uint16_t noise, std::uint16_t bin, std::uint32_t below,
                                   std::uint32_t peak, std::uint32_t above) {
    return contract::PeakRecord{noise, bin, below, peak, above};
}

}  // namespace halcyn::dsp::testing
