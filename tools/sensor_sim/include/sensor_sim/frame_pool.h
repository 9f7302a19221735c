#pragma once
// A handful of frames of the stream generator, made once and replayed for as long as the
// stream runs. The Gaussian peak model is far too slow to feed a socket at several times the
// sensor's rate, so every datagram is rendered from a stored payload with only what a real
// sensor changes from frame to frame written in: sequence number, timestamp, and the
// heartbeat's frame and ramp counters, then the CRC trailer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "sensor_sim/crc_patcher.h"
#include "sensor_sim/scene.h"
#include "sensor_sim/stream_generator.h"
#include "tarsel_interface_contract/datagram_header.h"
#include "tarsel_interface_contract/heartbeat_message.h"
#include "tarsel_interface_contract/peaks_message.h"

namespace halcyn::sim {

inline constexpr std::size_t kPeaksDatagramSize =
    contract::kHeaderSize + contract::kPeaksPayloadSize + contract::kTrailerSize;
inline constexpr std::size_t kHeartbeatDatagramSize =
    contract::kHeaderSize + contract::kHeartbeatPayloadSize + contract::kTrailerSize;
static_assert(kPeaksDatagramSize == 160);
static_assert(kHeartbeatDatagramSize == 293);

// What the pool is generated from.
struct PoolSource {
    SensorSettings settings;
    std::shared_ptr<const Scene> scene;
    SignalModel signal;
    std::uint64_t seed = 1;
    std::uint64_t first_frame_counter = 1000;
};

class FramePool {
  public:
    // Generates `frames` frames (at least 2, rounded up to an even count so that replayed
    // frames keep the mirror direction that belongs to their frame counter).
    FramePool(const PoolSource& source, std::size_t frames);

    std::size_t size() const { return frames_; }
    // Ramps per frame, the heartbeat's embedded ramp 0 included.
    std::uint32_t peaks_per_frame() const { return peaks_per_frame_; }
    // Sensor time from one frame start to the next.
    std::uint64_t frame_period_ns() const { return frame_period_ns_; }
    std::uint64_t first_frame_counter() const { return first_frame_counter_; }
    // The heartbeat frame counter of stream frame `frame` (0 = the first frame sent).
    std::uint64_t frame_counter(std::uint64_t frame) const { return first_frame_counter_ + frame; }

    // Renders the heartbeat datagram of stream frame `frame` into `out` (at least
    // kHeartbeatDatagramSize bytes); its embedded ramp carries `timestamp_ns` (nanoseconds
    // since the Unix epoch). Returns the datagram's length.
    std::size_t render_heartbeat(std::uint64_t frame, std::uint16_t seq, std::uint64_t timestamp_ns,
                                 std::span<std::uint8_t> out) const;
    // Renders ramp `ramp` (1 .. peaks_per_frame() - 1) of stream frame `frame` into `out` (at
    // least kPeaksDatagramSize bytes). Returns the datagram's length.
    std::size_t render_ramp(std::uint64_t frame, std::uint32_t ramp, std::uint16_t seq,
                            std::uint64_t timestamp_ns, std::span<std::uint8_t> out) const;

  private:
    const std::uint8_t* heartbeat_payload(std::uint64_t frame) const;
    const std::uint8_t* ramp_payload(std::uint64_t frame, std::uint32_t ramp) const;

    std::size_t frames_ = 0;
    std::uint32_t peaks_per_frame_ = 0;
    std::uint64_t frame_period_ns_ = 0;
    std::uint64_t first_frame_counter_ = 0;
    // Per pool frame: the heartbeat payload, then the payloads of ramps 1 .. P - 1, with the
    // fields that rendering writes left zero.
    std::size_t frame_stride_ = 0;
    std::size_t datagrams_per_frame_ = 0;
    std::vector<std::uint8_t> payloads_;
    // Per pool frame: the CRC of each of its datagrams with those fields and seq zero.
    std::vector<std::uint16_t> constant_crcs_;
    CrcPatcher heartbeat_crc_;
    CrcPatcher peaks_crc_;
};

}  // namespace halcyn::sim
