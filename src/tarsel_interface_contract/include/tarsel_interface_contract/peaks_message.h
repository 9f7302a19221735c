/*
 * Gives typed access to a fixed 147-byte buffer without unpacking it. The bytes stay in raw
 * exactly as received, and the accessors decode their field on each call at an offset from
 * peaks_offset, so a change to raw shows at once. Multi-byte fields go through the le helpers,
 * since several sit at offsets that do not suit their type's alignment.
 */
#pragma once
// The 147-byte payload of one PeaksMessage (opcode 4): the peaks of one laser ramp on the
// eight receive channels. Stored raw; fields are read by accessors.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "halcyn_core/bytes.h"

namespace halcyn::contract {

inline constexpr std::size_t kPeaksPayloadSize = 147;
inline constexpr std::size_t kPeakRecordSize = 16;
inline constexpr std::size_t kPeakChannels = 8;
// One less than a full second, so a clamped value never carries into the seconds.
inline constexpr std::uint32_t kMaxTimestampNanoseconds = 999'999'999;
// The largest signed 64-bit value, so clamped seconds convert to a signed type without turning
// negative.
inline constexpr std::uint64_t kMaxTimestampSeconds = 0x7FFF'FFFF'FFFF'FFFFull;

namespace peaks_offset {
inline constexpr std::size_t kTimestampNanoseconds = 0;
inline constexpr std::size_t kTimestampSeconds = 4;
inline constexpr std::size_t kRampCount = 12;
inline constexpr std::size_t kRampType = 14;
inline constexpr std::size_t kEncoder = 15;
inline constexpr std::size_t kElevationGroup = 17;
inline constexpr std::size_t kMirrorDir = 18;
inline constexpr std::size_t kPeaks = 19;
}  // namespace peaks_offset

// One channel's peak record, as on the wire.
struct PeakRecord {
    std::uint16_t noise;  // noise floor in 1/768 units
    std::uint16_t bin;    // FFT bin 0..4095
    std::uint32_t mag_below;
    std::uint32_t mag_peak;  // 0: no peak on this channel
    std::uint32_t mag_above;
};

struct PeaksMessage {
    using Payload = std::array<std::uint8_t, kPeaksPayloadSize>;
    Payload raw{};

    PeaksMessage() = default;
    explicit PeaksMessage(const Payload& bytes) : raw(bytes) {}
    // The caller must supply at least 147 readable bytes; no length is passed.
    static PeaksMessage from_bytes(const std::uint8_t* bytes) {
        PeaksMessage m;
        std::copy_n(bytes, kPeaksPayloadSize, m.raw.begin());
        return m;
    }

    // Clamps instead of rejecting: a stored 1'500'000'000 reads as 999'999'999, while raw keeps
    // the original.
    std::uint32_t timestamp_nanoseconds() const {
        return std::min(le::load<std::uint32_t>(&raw[peaks_offset::kTimestampNanoseconds]),
                        kMaxTimestampNanoseconds);
    }
    std::uint64_t timestamp_seconds() const {
        return std::min(le::load<std::uint64_t>(&raw[peaks_offset::kTimestampSeconds]),
                        kMaxTimestampSeconds);
    }
    // Stores both values unclamped, so the getters can return less than was set here.
    void set_timestamp(std::uint64_t seconds, std::uint32_t nanoseconds) {
        le::store(&raw[peaks_offset::kTimestampNanoseconds], nanoseconds);
        le::store(&raw[peaks_offset::kTimestampSeconds], seconds);
    }
    std::uint16_t ramp_count() const {
        return le::load<std::uint16_t>(&raw[peaks_offset::kRampCount]);
    }
    std::uint8_t ramp_type() const { return raw[peaks_offset::kRampType]; }
    std::int16_t encoder() const { return le::load<std::int16_t>(&raw[peaks_offset::kEncoder]); }
    std::uint8_t elevation_group() const { return raw[peaks_offset::kElevationGroup]; }
    std::uint8_t mirror_dir() const { return raw[peaks_offset::kMirrorDir]; }
    // channel must be 0 to 7. Channel 2 starts at 19 + 16 * 2 = 51, and channel 7 ends at byte
    // 147, the end of raw.
    PeakRecord peak(std::size_t channel) const {
        const std::uint8_t* p = &raw[peaks_offset::kPeaks + kPeakRecordSize * channel];
        return PeakRecord{le::load<std::uint16_t>(p), le::load<std::uint16_t>(p + 2),
                          le::load<std::uint32_t>(p + 4), le::load<std::uint32_t>(p + 8),
                          le::load<std::uint32_t>(p + 12)};
    }
};

static_assert(sizeof(PeaksMessage) == kPeaksPayloadSize);
static_assert(peaks_offset::kPeaks + kPeakChannels * kPeakRecordSize == kPeaksPayloadSize);

}  // namespace halcyn::contract
