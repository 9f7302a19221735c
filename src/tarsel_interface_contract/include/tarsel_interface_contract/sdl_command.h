#pragma once
// The 9-byte SdlCommand payload (opcode 6): the operating state and scan settings the host
// requests. Stored raw; the setters take physical values, validate and quantise them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "halcyn_core/error.h"
#include "tarsel_interface_contract/enums.h"

namespace halcyn::contract {

inline constexpr std::size_t kSdlCommandPayloadSize = 9;

namespace sdl_offset {
inline constexpr std::size_t kReqState = 0;
inline constexpr std::size_t kReqFrameRate = 1;
inline constexpr std::size_t kReqHfov = 2;
inline constexpr std::size_t kReqHfovCenter = 4;
inline constexpr std::size_t kReqRampBandwidth = 6;
inline constexpr std::size_t kReqRampLength = 7;
inline constexpr std::size_t kMsgStatus = 8;
}  // namespace sdl_offset

// Frame-rate code that, together with an HFOV code of 0, marks a static line (linescan).
inline constexpr std::uint8_t kLinescanFrameRateCode = 170;
// The firmware-fixed line rate a linescan command runs at.
inline constexpr float kLinescanLineRateFps = 900.0f;

// Ranges the setters accept, in physical units.
inline constexpr float kMinFrameRateFps = 1.0f;
inline constexpr float kMaxFrameRateFps = 20.0f;
inline constexpr float kMinHfovDeg = 0.0f;
inline constexpr float kMaxHfovDeg = 120.0f;
inline constexpr float kMinHfovCenterDeg = -60.0f;
inline constexpr float kMaxHfovCenterDeg = 60.0f;
inline constexpr float kMinRampBandwidthGhz = 0.5f;
inline constexpr float kMaxRampBandwidthGhz = 10.0f;

class SdlCommand {
  public:
    using Payload = std::array<std::uint8_t, kSdlCommandPayloadSize>;

    // The power-on default (see power_on_default()).
    SdlCommand();
    explicit SdlCommand(const Payload& raw) : raw_(raw) {}

    // State Unknown, 10 fps, 45.0 deg, centre 0, 6.0 GHz, V16_384us, MessageReadyForMCU.
    static SdlCommand power_on_default();
    // A command from raw codes, unchecked (for commands rebuilt from a sensor's echo).
    static SdlCommand from_codes(std::uint8_t req_state, std::uint8_t req_frame_rate,
                                 std::uint16_t req_hfov, std::int16_t req_hfov_center,
                                 std::uint8_t req_ramp_bandwidth, std::uint8_t req_ramp_length,
                                 std::uint8_t msg_status);

    const Payload& raw() const { return raw_; }

    // Raw codes.
    std::uint8_t req_state_raw() const;
    std::uint8_t req_frame_rate_raw() const;      // fps x 2; 170 with HFOV 0: linescan
    std::uint16_t req_hfov_raw() const;           // 0.1 deg steps
    std::int16_t req_hfov_center_raw() const;     // 0.1 deg steps
    std::uint8_t req_ramp_bandwidth_raw() const;  // 0.1 GHz steps
    std::uint8_t req_ramp_length_raw() const;     // SdlRampLength code
    std::uint8_t msg_status_raw() const;          // SdlMsgStatus code

    // Decoded values.
    SdlState req_state() const;
    float frame_rate_fps() const;  // 900 for a linescan command
    float hfov_deg() const;
    float hfov_center_deg() const;
    float ramp_bandwidth_ghz() const;
    SdlRampLength ramp_length() const;
    std::optional<SdlMsgStatus> msg_status() const;  // nullopt: unrecognised code

    // HFOV code 0 together with the frame-rate sentinel 170.
    bool is_linescan() const;

    // Validated setters; on failure the command is unchanged.
    Result<> set_req_state(SdlState state);
    Result<> set_frame_rate_fps(float fps);
    Result<> set_hfov_deg(float deg);
    Result<> set_hfov_center_deg(float deg);
    Result<> set_ramp_bandwidth_ghz(float ghz);

    // Builds a complete command from `base` in one step (see the .cpp for the check order).
    static Result<SdlCommand> configure(const SdlCommand& base, SdlState req_state, float fps,
                                        float hfov_deg, float center_deg, float bandwidth_ghz,
                                        SdlRampLength ramp_length);
    // A static-line command: the power-on default with HFOV 0, centre 0 when not given.
    static Result<SdlCommand> linescan(SdlState req_state, float bandwidth_ghz,
                                       std::optional<float> center_deg);

    // "SdlCommand { req_state: Idle, req_frame_rate: 10 fps, ... }"
    std::string display() const;

    // The complete datagram (opcode 6, word width 8, target 1, address 0, count 9).
    std::vector<std::uint8_t> to_datagram(std::uint16_t seq) const;

    friend bool operator==(const SdlCommand&, const SdlCommand&) = default;

  private:
    Payload raw_{};
};

static_assert(sizeof(SdlCommand) == kSdlCommandPayloadSize);
static_assert(sdl_offset::kMsgStatus + 1 == kSdlCommandPayloadSize);

}  // namespace halcyn::contract
