#pragma once
// What the SDL manager reads from a heartbeat's state snapshot: the sensor's message status
// for the last command, the read-back of the SDL settings it runs with, and the heartbeat
// frame counter that tells one heartbeat from the next.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "halcyn_types/snapshot.h"
#include "tarsel_interface_contract/sdl_command.h"

namespace halcyn::sdl {

// The read-back has the layout of a command's first eight bytes (everything but msg_status),
// so a confirmation is a plain byte comparison.
inline constexpr std::size_t kSdlReadbackSize = contract::sdl_offset::kMsgStatus;
using SdlReadback = std::array<std::uint8_t, kSdlReadbackSize>;

static_assert(types::snap::kMsgStatus == 0);
static_assert(types::snap::kDeviceState == 1);
static_assert(types::snap::kFrameRate - types::snap::kDeviceState ==
              contract::sdl_offset::kReqFrameRate);
static_assert(types::snap::kHfov - types::snap::kDeviceState == contract::sdl_offset::kReqHfov);
static_assert(types::snap::kHfovCenter - types::snap::kDeviceState ==
              contract::sdl_offset::kReqHfovCenter);
static_assert(types::snap::kRampBandwidth - types::snap::kDeviceState ==
              contract::sdl_offset::kReqRampBandwidth);
static_assert(types::snap::kRampLength - types::snap::kDeviceState ==
              contract::sdl_offset::kReqRampLength);
static_assert(types::snap::kRampLength + 1 - types::snap::kDeviceState == kSdlReadbackSize);

struct SdlHeartbeat {
    std::uint8_t msg_status = 0;  // the sensor's msg_status wire code
    SdlReadback readback{};
    std::uint64_t frame_counter = 0;  // 0: no heartbeat has arrived yet
};

// The heartbeat frame counter of a snapshot (0 until a heartbeat arrived).
inline std::uint64_t heartbeat_frame_counter(const types::StateSnapshot& snapshot) {
    return types::snapshot_field<std::uint64_t>(snapshot, types::snap::kLastHeartbeatFrame);
}

inline SdlHeartbeat sdl_heartbeat(const types::StateSnapshot& snapshot) {
    SdlHeartbeat heartbeat;
    heartbeat.msg_status = snapshot[types::snap::kMsgStatus];
    std::copy_n(snapshot.begin() + types::snap::kDeviceState, kSdlReadbackSize,
                heartbeat.readback.begin());
    heartbeat.frame_counter = heartbeat_frame_counter(snapshot);
    return heartbeat;
}

// The part of a command that a sensor running it echoes in its read-back.
inline SdlReadback expected_readback(const contract::SdlCommand& command) {
    SdlReadback readback;
    std::copy_n(command.raw().begin(), kSdlReadbackSize, readback.begin());
    return readback;
}

}  // namespace halcyn::sdl
