// The SdlCommand builders on any inputs, NaN and infinities included: a builder either
// fails (leaving a setter's command unchanged) or yields a command whose values lie in
// the documented ranges, and every command survives its datagram round trip.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"
#include "tarsel_interface_contract/packet.h"
#include "tarsel_interface_contract/sdl_command.h"

namespace {

using namespace halcyn::contract;

// Spreads the draws over five sources, so NaN and the infinities turn up far more often than from
// raw float bits. Once the input is used up the provider returns the lower bound of a range, so
// the selector is 0 and the result is NaN.
float any_float(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange<int>(0, 4)) {
        case 0:
            return std::nanf("");
        case 1:
            return input.ConsumeBool() ? INFINITY : -INFINITY;
        case 2:
            return input.ConsumeFloatingPointInRange<float>(-200.0f, 200.0f);
        case 3:
            // Whole tenths from -130.0 to 130.0; a drawn 905 becomes 90.5.
            return static_cast<float>(input.ConsumeIntegralInRange<int>(-1300, 1300)) / 10.0f;
        default:
            return input.ConsumeFloatingPoint<float>();
    }
}

// Reads the values back through the getters, so it judges the encoded command and not the floats
// passed in. Comparisons with NaN are false, so a NaN reading fails too.
void check_ranges(const SdlCommand& command) {
    if (command.is_linescan()) {
        HALCYN_FUZZ_CHECK(command.frame_rate_fps() == kLinescanLineRateFps);
    } else {
        HALCYN_FUZZ_CHECK(command.frame_rate_fps() >= kMinFrameRateFps);
        HALCYN_FUZZ_CHECK(command.frame_rate_fps() <= kMaxFrameRateFps);
    }
    HALCYN_FUZZ_CHECK(command.hfov_deg() >= kMinHfovDeg && command.hfov_deg() <= kMaxHfovDeg);
    HALCYN_FUZZ_CHECK(command.hfov_center_deg() >= kMinHfovCenterDeg &&
                      command.hfov_center_deg() <= kMaxHfovCenterDeg);
    // The slack of 0.0001 GHz admits a reading that lands just past a bound by float rounding; the
    // other limits are exact.
    HALCYN_FUZZ_CHECK(command.ramp_bandwidth_ghz() >= kMinRampBandwidthGhz - 1e-4f &&
                      command.ramp_bandwidth_ghz() <= kMaxRampBandwidthGhz + 1e-4f);
}

// Encodes, parses and compares; the value check must come first because the later lines
// dereference the packet.
void check_round_trip(const SdlCommand& command, std::uint16_t seq) {
    auto packet = parse(command.to_datagram(seq));
    HALCYN_FUZZ_CHECK(packet.has_value());
    HALCYN_FUZZ_CHECK(packet->seq() == seq);
    // get_if yields null when the payload holds another packet type, and the && below then stops
    // before the dereference.
    const auto* parsed = std::get_if<SdlCommand>(&packet->payload);
    HALCYN_FUZZ_CHECK(parsed != nullptr && *parsed == command);
    HALCYN_FUZZ_CHECK(!command.display().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // The whole byte range is cast, so states without an enumerator reach the builders as well,
    // while ramp stays within 0..3.
    const auto state = static_cast<SdlState>(input.ConsumeIntegral<std::uint8_t>());
    const auto ramp = static_cast<SdlRampLength>(input.ConsumeIntegralInRange<std::uint8_t>(0, 3));
    const std::uint16_t seq = input.ConsumeIntegral<std::uint16_t>();

    // Raw codes of any value (a sensor's echo) decode and display without harm.
    SdlCommand::Payload raw{};
    for (auto& b : raw) b = input.ConsumeIntegral<std::uint8_t>();
    const SdlCommand echoed(raw);
    (void)echoed.frame_rate_fps();
    (void)echoed.msg_status();
    (void)echoed.ramp_length();
    // No range check here, since raw codes need not decode to values a builder would accept.
    check_round_trip(echoed, seq);

    // One statement per draw fixes the order; as arguments of a single call they could be
    // evaluated in any order, and one input would mean different values under different compilers.
    const float fps = any_float(input);
    const float hfov = any_float(input);
    const float center = any_float(input);
    const float bandwidth = any_float(input);
    // A refusal is a valid outcome, so the checks run only on a command that was built.
    if (auto built = SdlCommand::configure(SdlCommand::power_on_default(), state, fps, hfov, center,
                                           bandwidth, ramp)) {
        check_ranges(*built);
        check_round_trip(*built, seq);
    }
    const std::optional<float> line_center =
        input.ConsumeBool() ? std::optional<float>(any_float(input)) : std::nullopt;
    if (auto line = SdlCommand::linescan(state, bandwidth, line_center)) {
        HALCYN_FUZZ_CHECK(line->is_linescan());
        check_ranges(*line);
        check_round_trip(*line, seq);
    }

    // Setters one after another: a refused value leaves the command as it was.
    SdlCommand command;
    // Each pass uses up at least the byte that picks the setter, so the loop ends.
    while (input.remaining_bytes() > 0) {
        const SdlCommand before = command;
        const int setter = input.ConsumeIntegralInRange<int>(0, 4);
        // Drawn even for setter 0, which takes its own byte instead.
        const float value = any_float(input);
        halcyn::Result<> set;
        switch (setter) {
            case 0:
                set = command.set_req_state(
                    static_cast<SdlState>(input.ConsumeIntegral<std::uint8_t>()));
                break;
            case 1:
                set = command.set_frame_rate_fps(value);
                break;
            case 2:
                set = command.set_hfov_deg(value);
                break;
            case 3:
                set = command.set_hfov_center_deg(value);
                break;
            default:
                set = command.set_ramp_bandwidth_ghz(value);
                break;
        }
        if (!set) HALCYN_FUZZ_CHECK(command == before);
    }
    // Accepted values are judged here in combination; with no passes this checks the
    // default-constructed command.
    check_ranges(command);
    check_round_trip(command, seq);
    return 0;
}
