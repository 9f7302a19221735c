#pragma once
// The simulated sensor looking into its covered calibration window: every ramp reports, on
// every channel, a bin of its own background as the DSP sees it after whitening. This is
// what a background-noise calibration captures and flattens.
//
// The model, kept simple on purpose: before whitening the background is flat, `raw_level`
// in every bin of every channel. The DSP multiplies bin k of channel c by the channel's
// whitening weight k over 256, so the reported peak magnitude is raw_level x weight / 256:
// bins with high weights stand out, and lowering their weights flattens the background,
// which is exactly what a refinement step does. Ramp n of the stream (counted over the
// whole stream) reports bin (n x 1031 + 512 c) mod 4096 on channel c, so any 4096
// consecutive ramps visit every bin once. The noise field of every record is `noise_raw`
// (comfortably above the usable floor of a calibration), or 0 on the channels named in
// `silent_channels`, which then never offer a usable noise floor.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tarsel_interface_contract/registers.h"

namespace halcyn::sim {

struct BackgroundModel {
    std::uint32_t raw_level = 1200;
    std::uint16_t noise_raw = 15'360;  // noise level 20, in 1/768 units
    std::uint8_t silent_channels = 0;  // bit c: channel c
};

using WhiteningRams = std::array<std::vector<std::uint8_t>, contract::kWhiteningChannels>;

class WhitenedBackground {
  public:
    explicit WhitenedBackground(BackgroundModel model) : model_(model) {}

    // The weights the DSP whitens with from now on (each RAM 4096 words).
    void set_weights(const WhiteningRams& rams) { weights_ = rams; }

    // The bin that stream ramp `ramp_index` reports on `channel`.
    static std::uint16_t bin_of(std::uint64_t ramp_index, std::size_t channel);
    // The reported magnitude of `bin` on `channel` under the current weights.
    std::uint32_t magnitude(std::size_t channel, std::uint16_t bin) const;

    // Rewrites the eight peak records of a 147-byte peaks payload for stream ramp
    // `ramp_index`.
    void write_records(std::uint8_t* peaks_payload, std::uint64_t ramp_index) const;
    // The same on a whole peaks datagram, or on the embedded ramp of a heartbeat datagram,
    // with its CRC trailer renewed.
    void rewrite_peaks_datagram(std::span<std::uint8_t> datagram, std::uint64_t ramp_index) const;
    void rewrite_heartbeat_datagram(std::span<std::uint8_t> datagram,
                                    std::uint64_t ramp_index) const;

    const BackgroundModel& model() const { return model_; }

  private:
    BackgroundModel model_;
    WhiteningRams weights_;
};

}  // namespace halcyn::sim
