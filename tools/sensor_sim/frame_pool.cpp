/*
 * Generates the payloads of a limited number of frames once, then renders any frame by copying a
 * stored payload and filling in the fields that change. The constructor zeroes those fields and
 * stores the CRC of each datagram in that state. The render methods choose a stored frame by the
 * frame number modulo frames_, write the sequence number, counters and timestamp, and let finish()
 * work out the CRC from the stored one and the patcher. They change only the caller's buffer. The
 * field lists must match what rendering writes, or the checksums come out wrong.
 */
#include "sensor_sim/frame_pool.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "halcyn_core/bytes.h"
#include "tarsel_interface_contract/crc16.h"
#include "tarsel_interface_contract/opcodes.h"

namespace halcyn::sim {
namespace {

namespace hb = contract::heartbeat_offset;
namespace pk = contract::peaks_offset;

constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
// Slow frame rates make frames of tens of thousands of ramps; the pool then holds fewer of
// them rather than hundreds of megabytes.
constexpr std::size_t kMaxPoolBytes = 64u << 20;

// A run of payload bytes that is zeroed in the pool and patched into the CRC.
struct Field {
    std::size_t offset;  // in the payload
    std::size_t width;
};
// What rendering writes, besides the sequence number.
constexpr Field kPeaksFields[] = {{pk::kTimestampNanoseconds, 12}};
// These 32 bytes and the 2 of the sequence number make 34 patched positions. A field newly written
// by render_heartbeat() has to be added here too.
constexpr Field kHeartbeatFields[] = {{hb::kTotalFrameCount, 8},
                                      {hb::kTotalRampCount, 8},
                                      {hb::kMcuCyclesCounter, 4},
                                      {hb::kEmbeddedRamp + pk::kTimestampNanoseconds, 12}};
// Lets a single 12-byte field cover the 4 bytes of nanoseconds and the 8 bytes of seconds behind
// them.
static_assert(pk::kTimestampSeconds == pk::kTimestampNanoseconds + 4);

// Lists the changing bytes as positions from the start of the datagram, hence the header size
// added to the payload offsets. For peaks that makes 2 + 12 = 14.
template <std::size_t N>
std::vector<std::size_t> datagram_positions(const Field (&fields)[N]) {
    std::vector<std::size_t> positions = {contract::header_offset::kSeq,
                                          contract::header_offset::kSeq + 1};
    for (const Field& f : fields)
        for (std::size_t i = 0; i < f.width; ++i)
            positions.push_back(contract::kHeaderSize + f.offset + i);
    return positions;
}

template <std::size_t N>
void clear_fields(std::uint8_t* payload, const Field (&fields)[N]) {
    for (const Field& f : fields) std::memset(payload + f.offset, 0, f.width);
}

// Takes the start of a peaks payload; render_heartbeat() passes the one embedded in its own.
void write_timestamp(std::uint8_t* peaks_payload, std::uint64_t timestamp_ns) {
    le::store<std::uint32_t>(peaks_payload + pk::kTimestampNanoseconds,
                             static_cast<std::uint32_t>(timestamp_ns % kNanosPerSecond));
    le::store<std::uint64_t>(peaks_payload + pk::kTimestampSeconds, timestamp_ns / kNanosPerSecond);
}

// Header (every field but the opcode and seq zero, as the sensor sends its stream) and the
// payload copied from `payload`; returns where the payload went.
std::uint8_t* begin_datagram(std::uint8_t opcode, std::uint16_t seq, const std::uint8_t* payload,
                             std::size_t payload_size, std::span<std::uint8_t> out) {
    assert(out.size() >= contract::kHeaderSize + payload_size + contract::kTrailerSize);
    std::uint8_t* p = out.data();
    p[contract::header_offset::kOpcode] = opcode;
    le::store<std::uint16_t>(p + contract::header_offset::kSeq, seq);
    // Clears from kReserved to the end of the header, which leaves the opcode and seq just written
    // only because they lie before it.
    std::memset(p + contract::header_offset::kReserved, 0,
                contract::kHeaderSize - contract::header_offset::kReserved);
    std::memcpy(p + contract::kHeaderSize, payload, payload_size);
    return p + contract::kHeaderSize;
}

// Expects a payload whose changing fields are already zero. With seq 0 as well, every patched
// position is zero, as the patcher needs of its starting value. The buffer has the size of a
// heartbeat datagram and serves peaks too, so these must not be larger.
std::uint16_t constant_crc(std::uint8_t opcode, const std::uint8_t* payload,
                           std::size_t payload_size) {
    std::array<std::uint8_t, kHeartbeatDatagramSize> datagram{};
    begin_datagram(opcode, 0, payload, payload_size, datagram);
    return contract::crc16(std::span(datagram).first(contract::kHeaderSize + payload_size));
}

// Must come last, since the patcher reads the changed bytes back from `out`. The CRC covers header
// and payload and goes right behind them; the result is the size of the whole datagram.
std::size_t finish(const CrcPatcher& patcher, std::uint16_t constant, std::size_t payload_size,
                   std::span<std::uint8_t> out) {
    const std::size_t covered = contract::kHeaderSize + payload_size;
    le::store<std::uint16_t>(out.data() + covered, patcher.crc(constant, out.data()));
    return covered + contract::kTrailerSize;
}

}  // namespace

FramePool::FramePool(const PoolSource& source, std::size_t frames)
    : heartbeat_crc_(contract::kHeaderSize + contract::kHeartbeatPayloadSize,
                     datagram_positions(kHeartbeatFields)),
      peaks_crc_(contract::kHeaderSize + contract::kPeaksPayloadSize,
                 datagram_positions(kPeaksFields)) {
    StreamGenerator generator(source.settings, source.scene, source.signal, source.seed,
                              source.first_frame_counter);
    peaks_per_frame_ = generator.peaks_per_frame();
    frame_period_ns_ = generator.frame_period_ns();
    first_frame_counter_ = source.first_frame_counter;
    // Guards against wrapping below zero when there are no peaks.
    const std::size_t ramps_stored = peaks_per_frame_ > 0 ? peaks_per_frame_ - 1 : 0;
    frame_stride_ = contract::kHeartbeatPayloadSize + ramps_stored * contract::kPeaksPayloadSize;

    // At least 2, which also keeps the bounds of the clamp below in order. A stride of 1 MiB would
    // allow 64 frames.
    const std::size_t affordable = std::max<std::size_t>(2, kMaxPoolBytes / frame_stride_);
    frames_ = std::clamp<std::size_t>(frames, 2, affordable);
    // Makes the count even by rounding up, so it can exceed the affordable number by one: 5
    // becomes 6.
    frames_ += frames_ % 2;
    payloads_.resize(frames_ * frame_stride_);
    datagrams_per_frame_ = 1 + ramps_stored;
    constant_crcs_.reserve(frames_ * datagrams_per_frame_);

    for (std::size_t f = 0; f < frames_; ++f) {
        const std::vector<Datagram> datagrams = generator.next_frame();
        // Without faults: the heartbeat, then ramps 1 .. P - 1 in order.
        assert(datagrams.size() == 1 + ramps_stored);
        std::uint8_t* out = payloads_.data() + f * frame_stride_;
        std::memcpy(out, datagrams[0].data() + contract::kHeaderSize,
                    contract::kHeartbeatPayloadSize);
        // Has to precede the CRC, which must be that of the zeroed fields.
        clear_fields(out, kHeartbeatFields);
        constant_crcs_.push_back(constant_crc(contract::opcode::kHeartbeatMessage, out,
                                              contract::kHeartbeatPayloadSize));
        out += contract::kHeartbeatPayloadSize;
        for (std::size_t r = 1; r < datagrams.size(); ++r) {
            std::memcpy(out, datagrams[r].data() + contract::kHeaderSize,
                        contract::kPeaksPayloadSize);
            clear_fields(out, kPeaksFields);
            // Pushed in ramp order behind the heartbeat's entry, so ramp r of a frame is entry r;
            // render_ramp() relies on that.
            constant_crcs_.push_back(
                constant_crc(contract::opcode::kPeaksMessage, out, contract::kPeaksPayloadSize));
            out += contract::kPeaksPayloadSize;
        }
    }
}

// Frame numbers may run past the pool: with 8 stored frames, frame 10 reuses slot 2.
const std::uint8_t* FramePool::heartbeat_payload(std::uint64_t frame) const {
    return payloads_.data() + (frame % frames_) * frame_stride_;
}

const std::uint8_t* FramePool::ramp_payload(std::uint64_t frame, std::uint32_t ramp) const {
    // Ramp 0 has no stored payload, and ramp 1 lies directly behind the heartbeat's.
    assert(ramp >= 1 && ramp < peaks_per_frame_);
    return heartbeat_payload(frame) + contract::kHeartbeatPayloadSize +
           std::size_t{ramp - 1u} * contract::kPeaksPayloadSize;
}

std::size_t FramePool::render_heartbeat(std::uint64_t frame, std::uint16_t seq,
                                        std::uint64_t timestamp_ns,
                                        std::span<std::uint8_t> out) const {
    std::uint8_t* payload =
        begin_datagram(contract::opcode::kHeartbeatMessage, seq, heartbeat_payload(frame),
                       contract::kHeartbeatPayloadSize, out);
    // The counters use the full frame number, not the slot, so they keep rising when the payloads
    // repeat.
    le::store<std::uint64_t>(payload + hb::kTotalFrameCount, frame_counter(frame));
    le::store<std::uint64_t>(payload + hb::kTotalRampCount, frame * peaks_per_frame_);
    // Keeps the low 32 bits, so the counter wraps: frame 4,294,967 gives 4,294,967,000 and the
    // next one 704.
    le::store<std::uint32_t>(payload + hb::kMcuCyclesCounter,
                             static_cast<std::uint32_t>(frame * 1000));
    write_timestamp(payload + hb::kEmbeddedRamp, timestamp_ns);
    const std::uint16_t constant = constant_crcs_[(frame % frames_) * datagrams_per_frame_];
    return finish(heartbeat_crc_, constant, contract::kHeartbeatPayloadSize, out);
}

std::size_t FramePool::render_ramp(std::uint64_t frame, std::uint32_t ramp, std::uint16_t seq,
                                   std::uint64_t timestamp_ns, std::span<std::uint8_t> out) const {
    std::uint8_t* payload =
        begin_datagram(contract::opcode::kPeaksMessage, seq, ramp_payload(frame, ramp),
                       contract::kPeaksPayloadSize, out);
    write_timestamp(payload, timestamp_ns);
    // No 1 is subtracted here, unlike in ramp_payload(), because entry 0 is the heartbeat. With 8
    // stored frames of 4 datagrams, ramp 3 of frame 10 is entry 2 * 4 + 3 = 11.
    const std::uint16_t constant = constant_crcs_[(frame % frames_) * datagrams_per_frame_ + ramp];
    return finish(peaks_crc_, constant, contract::kPeaksPayloadSize, out);
}

}  // namespace halcyn::sim
