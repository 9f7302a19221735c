/*
 * Converts scan settings between physical units and the nine bytes that go on the wire. The
 * setters and configure check a value first, then quantise it and write last, so a failed call
 * changes nothing; the getters decode the bytes on each call. Linescan has no flag of its own: it
 * is the pair of HFOV code 0 and frame-rate code 170. The setters for those two fields refuse a
 * change that would make or break the pair, which leaves configure as the checked way to switch.
 * from_codes and the payload constructor skip the checks, so their commands can hold values the
 * setters would refuse.
 */
#include "tarsel_interface_contract/sdl_command.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "halcyn_core/bytes.h"
#include "tarsel_interface_contract/datagram_header.h"
#include "tarsel_interface_contract/opcodes.h"
#include "tarsel_interface_contract/registers.h"

namespace halcyn::contract {

namespace {

// With 8-bit words the count in the header equals the payload's length in bytes, 9.
constexpr std::uint16_t kSdlWordWidth = 8;
constexpr std::uint16_t kSdlAddress = 0;

// NaN fails every range check: it compares false with both bounds.
bool in_range(float value, float lo, float hi) {
    return value >= lo && value <= hi;
}

// round(value * scale), clamped to the code's range.
template <class Code>
Code quantise(float value, double scale) {
    // Halves round away from zero: 12.25 deg at scale 10 is 122.5 and becomes 123, and -12.25
    // becomes -123.
    const double scaled = std::round(static_cast<double>(value) * scale);
    constexpr double lo = static_cast<double>(std::numeric_limits<Code>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<Code>::max());
    // The clamp must come before the cast, because converting an out-of-range double to an integer
    // is undefined. It does not stop NaN, so callers run the range check first.
    return static_cast<Code>(std::clamp(scaled, lo, hi));
}

// Steps of 0.5 fps: 7.3 gives 14.6, is stored as 15 and reads back as 7.5. The highest accepted
// rate, 20 fps, gives 40, so a checked rate never produces the sentinel 170.
std::uint8_t encode_frame_rate(float fps) {
    return quantise<std::uint8_t>(fps, 2.0);
}
// A small positive angle can become code 0: 0.04 deg gives 0.4, which rounds to 0.
std::uint16_t encode_hfov(float deg) {
    return quantise<std::uint16_t>(deg, 10.0);
}
std::int16_t encode_hfov_center(float deg) {
    return quantise<std::int16_t>(deg, 10.0);
}
std::uint8_t encode_ramp_bandwidth(float ghz) {
    return quantise<std::uint8_t>(ghz, 10.0);
}

Result<> check_req_state(SdlState state) {
    if (!is_host_requestable(state))
        return failf("req_state {} is not a valid host-requestable state", sdl_state_name(state));
    return {};
}

Result<> check_frame_rate(float fps) {
    if (!in_range(fps, kMinFrameRateFps, kMaxFrameRateFps))
        return failf("frame_rate {} fps out of valid range [{}, {}]", fps, kMinFrameRateFps,
                     kMaxFrameRateFps);
    return {};
}

Result<> check_hfov(float deg) {
    if (!in_range(deg, kMinHfovDeg, kMaxHfovDeg))
        return failf("hfov {} deg out of valid range [{}, {}]", deg, kMinHfovDeg, kMaxHfovDeg);
    return {};
}

Result<> check_hfov_center(float deg) {
    if (!in_range(deg, kMinHfovCenterDeg, kMaxHfovCenterDeg))
        return failf("hfov_center {} deg out of valid range [{}, {}]", deg, kMinHfovCenterDeg,
                     kMaxHfovCenterDeg);
    return {};
}

Result<> check_ramp_bandwidth(float ghz) {
    if (!in_range(ghz, kMinRampBandwidthGhz, kMaxRampBandwidthGhz))
        return failf("ramp_bandwidth {} GHz out of valid range [{}, {}]", ghz, kMinRampBandwidthGhz,
                     kMaxRampBandwidthGhz);
    return {};
}

}  // namespace

// power_on_default() must not default-construct an SdlCommand, or this constructor would recurse;
// it goes through from_codes and the payload constructor.
SdlCommand::SdlCommand() : SdlCommand(power_on_default()) {}

SdlCommand SdlCommand::power_on_default() {
    // The codes decode as 20 / 2 = 10 fps, 450 / 10 = 45.0 deg and 60 / 10 = 6.0 GHz.
    return from_codes(static_cast<std::uint8_t>(SdlState::Unknown), 20, 450, 0, 60,
                      static_cast<std::uint8_t>(SdlRampLength::V16_384us),
                      static_cast<std::uint8_t>(SdlMsgStatus::MessageReadyForMCU));
}

SdlCommand SdlCommand::from_codes(std::uint8_t req_state, std::uint8_t req_frame_rate,
                                  std::uint16_t req_hfov, std::int16_t req_hfov_center,
                                  std::uint8_t req_ramp_bandwidth, std::uint8_t req_ramp_length,
                                  std::uint8_t msg_status) {
    Payload raw{};
    raw[sdl_offset::kReqState] = req_state;
    raw[sdl_offset::kReqFrameRate] = req_frame_rate;
    // HFOV fills bytes 2 and 3 and the centre bytes 4 and 5, so the stores here set all nine
    // bytes.
    le::store(&raw[sdl_offset::kReqHfov], req_hfov);
    le::store(&raw[sdl_offset::kReqHfovCenter], req_hfov_center);
    raw[sdl_offset::kReqRampBandwidth] = req_ramp_bandwidth;
    raw[sdl_offset::kReqRampLength] = req_ramp_length;
    raw[sdl_offset::kMsgStatus] = msg_status;
    return SdlCommand(raw);
}

std::uint8_t SdlCommand::req_state_raw() const {
    return raw_[sdl_offset::kReqState];
}
std::uint8_t SdlCommand::req_frame_rate_raw() const {
    return raw_[sdl_offset::kReqFrameRate];
}
std::uint16_t SdlCommand::req_hfov_raw() const {
    return le::load<std::uint16_t>(&raw_[sdl_offset::kReqHfov]);
}
std::int16_t SdlCommand::req_hfov_center_raw() const {
    // Loaded as signed, since centres left of zero are negative: -600 stands for -60.0 deg.
    return le::load<std::int16_t>(&raw_[sdl_offset::kReqHfovCenter]);
}
std::uint8_t SdlCommand::req_ramp_bandwidth_raw() const {
    return raw_[sdl_offset::kReqRampBandwidth];
}
std::uint8_t SdlCommand::req_ramp_length_raw() const {
    return raw_[sdl_offset::kReqRampLength];
}
std::uint8_t SdlCommand::msg_status_raw() const {
    return raw_[sdl_offset::kMsgStatus];
}

SdlState SdlCommand::req_state() const {
    return sdl_state_from_raw(req_state_raw());
}

float SdlCommand::frame_rate_fps() const {
    // Must come before the division, which would report the sentinel as 170 / 2 = 85 fps. With a
    // non-zero HFOV code, 170 does decode as 85.
    if (is_linescan()) return kLinescanLineRateFps;
    return static_cast<float>(req_frame_rate_raw()) / 2.0f;
}
// Division (not multiplication by 0.1) gives the float nearest to the decimal step.
float SdlCommand::hfov_deg() const {
    return static_cast<float>(req_hfov_raw()) / 10.0f;
}
float SdlCommand::hfov_center_deg() const {
    return static_cast<float>(req_hfov_center_raw()) / 10.0f;
}
float SdlCommand::ramp_bandwidth_ghz() const {
    return static_cast<float>(req_ramp_bandwidth_raw()) / 10.0f;
}
SdlRampLength SdlCommand::ramp_length() const {
    return sdl_ramp_length_from_raw(req_ramp_length_raw());
}
// Empty for an unknown code, which lets configure() reject such a base; display() substitutes a
// default instead.
std::optional<SdlMsgStatus> SdlCommand::msg_status() const {
    return sdl_msg_status_from_raw(msg_status_raw());
}

// Both halves are needed: HFOV code 0 with any other rate code does not count as linescan.
bool SdlCommand::is_linescan() const {
    return req_hfov_raw() == 0 && req_frame_rate_raw() == kLinescanFrameRateCode;
}

Result<> SdlCommand::set_req_state(SdlState state) {
    if (auto ok = check_req_state(state); !ok) return ok;
    raw_[sdl_offset::kReqState] = static_cast<std::uint8_t>(state);
    return {};
}

Result<> SdlCommand::set_frame_rate_fps(float fps) {
    // In linescan the rate byte is the sentinel, not a rate: writing it would silently
    // turn the command into an inconsistent swept one.
    if (is_linescan())
        return failf(
            "set_frame_rate_fps({}) is invalid in linescan mode (HFOV = 0°): the line rate is "
            "firmware-fixed at {} fps — use configure() to leave linescan",
            fps, kLinescanLineRateFps);
    if (auto ok = check_frame_rate(fps); !ok) return ok;
    raw_[sdl_offset::kReqFrameRate] = encode_frame_rate(fps);
    return {};
}

Result<> SdlCommand::set_hfov_deg(float deg) {
    if (auto ok = check_hfov(deg); !ok) return ok;
    // The mode test below uses the quantised code, not deg, because 0.04 deg would also be stored
    // as 0.
    const std::uint16_t code = encode_hfov(deg);
    // From the power-on default a request for 0 deg is refused as entering, and from linescan 30
    // deg is refused as leaving. In linescan 0 deg succeeds and rewrites the same code.
    const bool enters = code == 0 && !is_linescan();
    const bool leaves = code != 0 && is_linescan();
    if (enters || leaves)
        return failf(
            "set_hfov_deg({}) would {} linescan mode (HFOV = 0°); HFOV and the frame-rate "
            "sentinel must change together — use configure() to switch modes",
            deg, enters ? "enter" : "leave");
    le::store(&raw_[sdl_offset::kReqHfov], code);
    return {};
}

// Allowed in linescan too, since the centre is not part of the pair that marks the mode.
Result<> SdlCommand::set_hfov_center_deg(float deg) {
    if (auto ok = check_hfov_center(deg); !ok) return ok;
    le::store(&raw_[sdl_offset::kReqHfovCenter], encode_hfov_center(deg));
    return {};
}

Result<> SdlCommand::set_ramp_bandwidth_ghz(float ghz) {
    if (auto ok = check_ramp_bandwidth(ghz); !ok) return ok;
    raw_[sdl_offset::kReqRampBandwidth] = encode_ramp_bandwidth(ghz);
    return {};
}

// Takes only msg_status from base; the other fields are replaced by the arguments. The first
// failing check decides the error, and the frame rate comes last because it depends on the HFOV
// code.
Result<SdlCommand> SdlCommand::configure(const SdlCommand& base, SdlState req_state, float fps,
                                         float hfov_deg, float center_deg, float bandwidth_ghz,
                                         SdlRampLength ramp_length) {
    if (auto ok = check_hfov(hfov_deg); !ok) return fail(ok.error());
    if (auto ok = check_hfov_center(center_deg); !ok) return fail(ok.error());
    if (auto ok = check_ramp_bandwidth(bandwidth_ghz); !ok) return fail(ok.error());
    if (ramp_length != SdlRampLength::V8_192us && ramp_length != SdlRampLength::V16_384us)
        return failf("ramp_length {} is not valid, must be V8_192us or V16_384us",
                     sdl_ramp_length_name(ramp_length));
    // base may come from from_codes with any status byte, so an unknown code and a known but
    // unsuitable one are refused separately.
    const auto status = base.msg_status();
    if (!status) return failf("msg_status {} is not a recognized value", base.msg_status_raw());
    if (*status != SdlMsgStatus::MessageReadyForMCU)
        return failf("msg_status {} is not a valid host-writable value, must be MessageReadyForMCU",
                     sdl_msg_status_name(*status));
    if (auto ok = check_req_state(req_state); !ok) return fail(ok.error());

    const std::uint16_t hfov_code = encode_hfov(hfov_deg);
    // Starts as the sentinel and is replaced only for a non-zero HFOV code, so the two always
    // change together. For code 0 fps is neither checked nor used: 0 deg with 500 fps succeeds and
    // stores 170.
    std::uint8_t rate_code = kLinescanFrameRateCode;
    if (hfov_code != 0) {
        if (auto ok = check_frame_rate(fps); !ok) return fail(ok.error());
        rate_code = encode_frame_rate(fps);
    }
    return from_codes(static_cast<std::uint8_t>(req_state), rate_code, hfov_code,
                      encode_hfov_center(center_deg), encode_ramp_bandwidth(bandwidth_ghz),
                      static_cast<std::uint8_t>(ramp_length), base.msg_status_raw());
}

// State, bandwidth and centre still pass through configure()'s checks, so a centre of 70 deg fails
// here as well. The status check passes because the base is the power-on default.
Result<SdlCommand> SdlCommand::linescan(SdlState req_state, float bandwidth_ghz,
                                        std::optional<float> center_deg) {
    const SdlCommand base = power_on_default();
    // The frame rate is ignored for an HFOV of 0; pass the base's own for clarity.
    return configure(base, req_state, base.frame_rate_fps(), 0.0f, center_deg.value_or(0.0f),
                     bandwidth_ghz, base.ramp_length());
}

// A linescan command prints 900 fps. An unrecognised status prints under the default's name, so
// msg_status_raw() is needed to tell the two apart.
std::string SdlCommand::display() const {
    return fmt::format(
        "SdlCommand {{ req_state: {}, req_frame_rate: {} fps, req_hfov: {} deg, "
        "req_hfov_center: {} deg, req_ramp_bandwidth: {} GHz, req_ramp_length: {}, "
        "msg_status: {} }}",
        sdl_state_name(req_state()), frame_rate_fps(), hfov_deg(), hfov_center_deg(),
        ramp_bandwidth_ghz(), sdl_ramp_length_name(ramp_length()),
        sdl_msg_status_name(sdl_msg_status_from_raw_or_default(msg_status_raw())));
}

// Sends the stored bytes as they are, without a range check, so codes given to from_codes go out
// unchanged.
std::vector<std::uint8_t> SdlCommand::to_datagram(std::uint16_t seq) const {
    HeaderFields header;
    header.seq = seq;
    header.reserved = 0;
    header.word_width = kSdlWordWidth;
    header.target = kRegisterFileTarget;
    header.address = kSdlAddress;
    header.count = static_cast<std::uint16_t>(kSdlCommandPayloadSize);
    return build_datagram(opcode::kSdlCommand, header.encode(), raw_);
}

}  // namespace halcyn::contract
