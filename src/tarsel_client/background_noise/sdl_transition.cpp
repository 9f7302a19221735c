// Moving the sensor between Idle and PointCloud for a calibration. The procedure drives
// the SDL manager itself (the client's own send path refuses commands meanwhile), with the
// calibration scan settings and a few attempts, since a transition that fails once often
// succeeds at the next heartbeat.
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "halcyn_core/log.h"
#include "halcyn_types/enums.h"
#include "tarsel_background_noise/background_noise.h"
#include "tarsel_sdl/sdl_heartbeat.h"

namespace halcyn::background_noise {
namespace {

using types::SdlStatus;

// Builds on the power-on default rather than on the last command sent, so each attempt asks for
// the same scan settings whatever ran before.
Result<contract::SdlCommand> calibration_command(contract::SdlState state) {
    return contract::SdlCommand::configure(contract::SdlCommand::power_on_default(), state,
                                           kCalibrationFrameRateFps, kCalibrationHfovDeg,
                                           kCalibrationHfovCenterDeg, kCalibrationRampBandwidthGhz,
                                           kCalibrationRampLength);
}

Result<types::StateSnapshot> fresh_snapshot(Services& services) {
    return services.snapshot();
}

}  // namespace

// Only a transition that ends in a status other than Applied uses up an attempt. A command that
// can't be built or a snapshot that can't be read ends the call at once.
asio::awaitable<Result<>> ensure_sdl_state(Services& services, contract::SdlState state) {
    const auto state_name = contract::sdl_state_name(state);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (unsigned attempt = 1; attempt <= kSdlAttempts; ++attempt) {
        auto command = calibration_command(state);
        if (!command) co_return fail(std::move(command.error()));
        auto snapshot = fresh_snapshot(services);
        if (!snapshot) co_return fail(std::move(snapshot.error()));
        // Read anew for each attempt, so that a retry is sent with the frame counter of the
        // current snapshot and not that of the failed attempt.
        const std::uint64_t frame_counter = sdl::heartbeat_frame_counter(*snapshot);

        SdlStatus status;
        if (state == contract::SdlState::PointCloud) {
            // A copy that differs only in the requested state, so the Idle step already carries
            // the calibration scan settings.
            contract::SdlCommand first_step = *command;
            if (auto idle = first_step.set_req_state(contract::SdlState::Idle); !idle)
                co_return fail(std::move(idle.error()));
            status = services.sdl->send(first_step, frame_counter);
            // The follow-up is registered only while the Idle step is pending; if the send ended
            // at once, there is no step to follow.
            if (status == SdlStatus::Pending) services.sdl->set_follow_up(*command);
        } else {
            status = services.sdl->send(*command, frame_counter);
        }
        // The loop has no limit of its own: it ends when the manager reports something other than
        // Pending. Each round polls with a new snapshot, by default every 50 ms.
        while (status == SdlStatus::Pending) {
            timer.expires_after(services.timing.sdl_poll_interval);
            co_await timer.async_wait(asio::use_awaitable);
            snapshot = fresh_snapshot(services);
            if (!snapshot) co_return fail(std::move(snapshot.error()));
            status = services.sdl->poll(*snapshot);
        }
        if (status == SdlStatus::Applied) co_return Result<>{};
        HLOG_WARN(kBackgroundNoiseTarget, "SDL transition to {} failed (attempt {}/{}): {}",
                  state_name, attempt, kSdlAttempts, types::sdl_status_name(status));
    }
    co_return failf("SDL transition to {} failed after {} attempts", state_name, kSdlAttempts);
}

}  // namespace halcyn::background_noise
