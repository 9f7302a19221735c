// The host-side context of a frame: raw 21-byte form, C record, stamping and the frame
// index a recording reader reconstructs from it.
#include <algorithm>
#include <limits>

#include "halcyn_core/bytes.h"
#include "halcyn_types/frame.h"

namespace halcyn::types {

namespace {

constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Clamps before narrowing, because a plain cast would turn -1 into 4294967295.
std::uint32_t clamp_to_u32(std::int64_t value) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, kU32Max));
}

}  // namespace

// Loads each field from its byte offset, since the packed layout leaves some unaligned:
// sync_offset_ns starts at byte 5.
HalcynHostState host_state_from_raw(const HostStateRaw& raw) {
    HalcynHostState h{};
    h.state_age_frames = le::load<std::int16_t>(raw.data() + host_offset::kStateAgeFrames);
    h.dropped_ramps = le::load<std::uint16_t>(raw.data() + host_offset::kDroppedRamps);
    // Any nonzero byte counts as valid, but host_state_to_raw() writes 1, so a raw 7 does not come
    // back as 7.
    h.sync_valid = raw[host_offset::kSyncValid] != 0;
    h.sync_offset_ns = le::load<std::int64_t>(raw.data() + host_offset::kSyncOffsetNs);
    h.sync_jitter_ns = le::load<std::uint32_t>(raw.data() + host_offset::kSyncJitterNs);
    h.sync_round_trip_ns = le::load<std::uint32_t>(raw.data() + host_offset::kSyncRoundTripNs);
    return h;
}

HostStateRaw host_state_to_raw(const HalcynHostState& h) {
    HostStateRaw raw{};
    le::store<std::int16_t>(raw.data() + host_offset::kStateAgeFrames, h.state_age_frames);
    le::store<std::uint16_t>(raw.data() + host_offset::kDroppedRamps, h.dropped_ramps);
    raw[host_offset::kSyncValid] = h.sync_valid ? 1 : 0;
    le::store<std::int64_t>(raw.data() + host_offset::kSyncOffsetNs, h.sync_offset_ns);
    le::store<std::uint32_t>(raw.data() + host_offset::kSyncJitterNs, h.sync_jitter_ns);
    le::store<std::uint32_t>(raw.data() + host_offset::kSyncRoundTripNs, h.sync_round_trip_ns);
    return raw;
}

std::int16_t state_age_frames(std::uint64_t frame_counter, std::uint64_t snapshot_frame_counter) {
    // The difference of two unsigned 64-bit counters, read as signed, then saturated: a
    // counter far ahead or behind still reports the direction of the lag.
    const bool behind = frame_counter < snapshot_frame_counter;
    // Subtracting the smaller counter from the larger avoids unsigned wrap-around; the sign is
    // restored below.
    const std::uint64_t magnitude =
        behind ? snapshot_frame_counter - frame_counter : frame_counter - snapshot_frame_counter;
    if (behind) {
        // The two limits differ because a signed 16-bit value runs from -32768 to 32767. Counter
        // 10 against snapshot counter 15 gives magnitude 5 and returns -5.
        return magnitude >= 32768
                   ? std::numeric_limits<std::int16_t>::min()
                   : static_cast<std::int16_t>(-static_cast<std::int32_t>(magnitude));
    }
    return magnitude >= 32767 ? std::numeric_limits<std::int16_t>::max()
                              : static_cast<std::int16_t>(magnitude);
}

HalcynHostState stamp_host_state(std::int16_t state_age, std::uint16_t dropped_ramps,
                                 const HalcynTimeSyncState& sync) {
    HalcynHostState h{};
    h.state_age_frames = state_age;
    h.dropped_ramps = dropped_ramps;
    h.sync_valid = sync.valid != 0;
    // The offset is signed and copied as it is; only jitter and round trip have to fit an unsigned
    // 32-bit field.
    h.sync_offset_ns = sync.offset_ns;
    h.sync_jitter_ns = clamp_to_u32(sync.jitter_ns);
    h.sync_round_trip_ns = clamp_to_u32(sync.round_trip_ns);
    return h;
}

// Widening the age through a signed 32-bit value keeps its sign, so adding a negative age
// subtracts modulo 2^32: total 100 with age -3 gives 97, and total 0 with age -1 gives 4294967295.
std::uint32_t reconstruct_frame_index(std::uint64_t total_frame_count, std::int16_t state_age) {
    return static_cast<std::uint32_t>(total_frame_count) +
           static_cast<std::uint32_t>(static_cast<std::int32_t>(state_age));
}

// Uses only the age from the host state. When that is all zero, the result is the low 32 bits of
// the total count, which is how caller-built frames keep their index.
std::uint32_t reconstruct_frame_index(const StateSnapshot& snapshot,
                                      const HostStateRaw& host_state) {
    return reconstruct_frame_index(
        snapshot_total_frame_count(snapshot),
        le::load<std::int16_t>(host_state.data() + host_offset::kStateAgeFrames));
}

}  // namespace halcyn::types
