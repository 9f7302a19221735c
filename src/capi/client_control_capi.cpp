// C face of the client's sensor control: SDL commands through the orchestrated path, and
// the conversion of a sensor-state record back into a command.
#include <cstdint>

#include "client_c_handle.h"
#include "halcyn/client.h"
#include "halcyn_core/c_boundary.h"
#include "halcyn_types/enums.h"
#include "halcyn_types/sensor_state.h"
#include "tarsel_client/client_handle.h"
#include "tarsel_interface_contract/sdl_command.h"

namespace {

using halcyn::contract::SdlCommand;
using halcyn::contract::SdlState;
using halcyn::types::SdlStatus;

// Highest req_state that is handed to sdl_state_from_raw: 15 goes on to the next check, 16 is
// refused as InvalidParameter.
constexpr std::uint8_t kMaxStateCode = 15;

// code() casts the C++ status straight to the number a C caller compares with its own constants,
// so both sets must keep the same values. A mismatch in the statuses listed here stops the build.
static_assert(HALCYN_SDL_STATUS_APPLIED == static_cast<int>(SdlStatus::Applied));
static_assert(HALCYN_SDL_STATUS_COMMAND_BUILD_FAILED ==
              static_cast<int>(SdlStatus::CommandBuildFailed));
static_assert(HALCYN_SDL_STATUS_OBSERVER_ONLY == static_cast<int>(SdlStatus::ObserverOnly));
// Ties the last C constant to the number of C++ statuses, so extending the enumeration and its
// count without a new C constant fails to compile.
static_assert(HALCYN_SDL_STATUS_OBSERVER_ONLY + 1 == halcyn::types::kSdlStatusCount);

// Gives every return path of the lambdas below the same type, which their return type deduction
// needs.
std::uint8_t code(SdlStatus status) {
    return static_cast<std::uint8_t>(status);
}

// The checks made while converting a caller's C record, before anything is sent.
std::expected<SdlCommand, SdlStatus> command_from_c(const HalcynSdlCommand& c) {
    // The range test comes first so that only values from 0 to 15 reach the raw conversion.
    if (c.req_state > kMaxStateCode) return std::unexpected(SdlStatus::InvalidParameter);
    const auto state = halcyn::contract::sdl_state_from_raw(c.req_state);
    // A state can be in range and still not be one the host may request; that case gets its own
    // status.
    if (!halcyn::contract::is_host_requestable(state))
        return std::unexpected(SdlStatus::InvalidStateTransition);
    // Starts from the power-on defaults and replaces the state, frame rate, field of view and
    // bandwidth with the caller's values. The ramp length is set here and not taken from the
    // record.
    auto command = SdlCommand::configure(SdlCommand::power_on_default(), state, c.frame_rate_fps,
                                         c.hfov_deg, c.hfov_center_deg, c.ramp_bandwidth_ghz,
                                         halcyn::contract::SdlRampLength::V16_384us);
    if (!command) return std::unexpected(SdlStatus::CommandBuildFailed);
    return *command;
}

}  // namespace

HALCYN_C_EXPORT uint8_t tarsel_client_send_sdl(TarselClient* client,
                                               const HalcynSdlCommand* command) {
    return halcyn::cabi::guard(__func__, [&] {
        // Null arguments share the SendFailed status, since the one-byte result has no separate
        // code for them here.
        if (client == nullptr || command == nullptr) return code(SdlStatus::SendFailed);
        auto converted = command_from_c(*command);
        if (!converted) return code(converted.error());
        return code(client->handle->send_sdl(*converted));
    });
}

HALCYN_C_EXPORT uint8_t tarsel_client_poll_sdl(TarselClient* client) {
    return halcyn::cabi::guard(__func__, [&] {
        if (client == nullptr) return code(SdlStatus::SendFailed);
        return code(client->handle->poll_sdl());
    });
}

// The record passes the same checks as in tarsel_client_send_sdl, so a refused one returns its
// status at once and never enters the blocking call.
HALCYN_C_EXPORT uint8_t tarsel_client_send_sdl_blocking(TarselClient* client,
                                                        const HalcynSdlCommand* command) {
    return halcyn::cabi::guard(__func__, [&] {
        if (client == nullptr || command == nullptr) return code(SdlStatus::SendFailed);
        auto converted = command_from_c(*command);
        if (!converted) return code(converted.error());
        // Without an interruption callback the loop only ends with a final status.
        return code(client->handle->send_sdl_blocking(*converted).value_or(SdlStatus::Pending));
    });
}
