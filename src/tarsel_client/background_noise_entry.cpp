// The client's calibration entry points: the preconditions of a background-noise
// calibration, checked in a fixed order so that the caller learns the most basic problem
// first, and the calibration flag held around the procedure however it ends.
#include <future>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "halcyn_core/log.h"
#include "halcyn_types/enums.h"
#include "halcyn_types/frame.h"
#include "tarsel_background_noise/background_noise.h"
#include "tarsel_client/client_handle.h"

namespace halcyn::client {
namespace {

namespace bn = background_noise;

// Clears the flag when the procedure ends, whichever way.
class CalibrationFlagHold {
  public:
    // Takes over a flag that is already set. It must be created only after the flag was won, or a
    // refused call would clear the flag of the calibration in progress.
    explicit CalibrationFlagHold(std::shared_ptr<std::atomic<bool>> flag)
        : flag_(std::move(flag)) {}
    ~CalibrationFlagHold() { flag_->store(false); }
    // A copy would clear the flag when it went, while the procedure might still be running.
    CalibrationFlagHold(const CalibrationFlagHold&) = delete;
    CalibrationFlagHold& operator=(const CalibrationFlagHold&) = delete;

  private:
    // Shared ownership keeps the flag alive until the destructor has cleared it.
    std::shared_ptr<std::atomic<bool>> flag_;
};

// An unreadable snapshot is treated as an internal fault and thrown, unlike the preconditions,
// which are returned as errors the caller can act on.
types::StateSnapshot snapshot_or_fault(const ClientCore& core) {
    auto snapshot = core.state_snapshot();
    if (!snapshot) throw std::logic_error(snapshot.error().full());
    return *snapshot;
}

// What the checks found and the procedure goes on to use, so that nothing has to be looked up
// twice.
struct Precondition {
    std::string box;
    calibration::WeightSet set;
    register_io::RegisterIoHandle actor;
};

Result<Precondition> check_preconditions(ClientCore& core, bool refine) {
    if (core.config().observer_only)
        return fail(
            "background-noise calibration is unavailable in observer-only mode (no FPGA register "
            "IO)");
    // Product, box and device state all come from this one copy, so they describe the same moment.
    const types::StateSnapshot snapshot = snapshot_or_fault(core);
    if (types::product_id_from_raw(types::snapshot_product_id(snapshot)) !=
        types::ProductId::Tarsel30)
        return fail(
            "background-noise calibration requires a Tarsel 30 sensor (no heartbeat yet, or the "
            "device isn't a Tarsel 30)");
    std::string box = types::device_id(snapshot);
    // The weights are chosen by the device's id; a box without an embedded set can't be
    // calibrated, not even by refinement, which starts from that set.
    const auto set = calibration::default_weight_set(box);
    if (!set) return failf("no embedded calibration for box '{}'", box);
    const auto state = contract::sdl_state_from_raw(snapshot[types::snap::kDeviceState]);
    if (state != contract::SdlState::Idle)
        return failf(
            "background-noise calibration must start from Idle (sensor is {}); a bulk RAM write "
            "must not race the data stream",
            contract::sdl_state_name(state));
    auto actor = core.register_io();
    if (!actor || !core.sdl_manager())
        return fail("register-IO actor not running; call start() first");
    // Only refinement captures peaks, so only it needs a live pipeline and no diagnostic capture.
    // Writing the default set does without both.
    if (refine) {
        if (!core.pipeline_alive())
            return fail(
                "background-noise refine requires the data pipeline to be running; call start() "
                "first");
        if (core.is_diagnostic_capturing())
            return fail(
                "background-noise refine cannot run while a diagnostic capture is active; stop "
                "the capture first");
    }
    return Precondition{std::move(box), *set, std::move(*actor)};
}

// The same settings as the procedures' own transitions use, so the scan configuration doesn't
// change between this step and the calibration.
Result<contract::SdlCommand> idle_for_calibration() {
    return contract::SdlCommand::configure(
        contract::SdlCommand::power_on_default(), contract::SdlState::Idle,
        bn::kCalibrationFrameRateFps, bn::kCalibrationHfovDeg, bn::kCalibrationHfovCenterDeg,
        bn::kCalibrationRampBandwidthGhz, bn::kCalibrationRampLength);
}

}  // namespace

// Separate from the calibration itself, which never moves the sensor to Idle beforehand but
// refuses to start from another state. A caller whose sensor is scanning runs this first.
Result<> ClientHandle::ensure_idle_for_calibration(const std::function<bool()>& keep_waiting) {
    auto command = idle_for_calibration();
    if (!command) return fail(std::move(command.error()));
    // An empty status means that the wait was broken off, not that the command failed; a failed
    // command comes back as a status other than Applied.
    const auto status = core_->send_sdl_blocking(*command, keep_waiting);
    if (!status) return fail("waiting for Idle was interrupted");
    if (*status != types::SdlStatus::Applied)
        return failf("failed to reach Idle (SDL status: {})", types::sdl_status_name(*status));
    return {};
}

Result<> ClientHandle::apply_default_background_noise() {
    return run_background_noise(false, std::nullopt);
}

Result<> ClientHandle::refine_background_noise(std::optional<std::uint32_t> iterations) {
    return run_background_noise(true, iterations);
}

Result<> ClientHandle::run_background_noise(bool refine, std::optional<std::uint32_t> iterations) {
    auto ready = check_preconditions(*core_, refine);
    if (!ready) return fail(std::move(ready.error()));
    bool idle = false;
    // Tests and sets the flag in one step, so of two simultaneous calls only one gets through and
    // the other returns an error.
    if (!core_->calibration_flag()->compare_exchange_strong(idle, true))
        return fail("a background-noise calibration is already in progress");
    const CalibrationFlagHold hold(core_->calibration_flag());

    // Only the actor handle is moved out of the preconditions; box and set are still read from
    // there by the coroutine below.
    bn::Services services{
        .actor = std::move(ready->actor),
        .sdl = core_->sdl_manager(),
        .snapshot = [core = core_.get()] { return core->state_snapshot(); },
        .peak_dump = core_->peak_dump_control(),
        .timing = {},
    };
    // The procedure runs on the runtime; this thread only waits for its outcome (an
    // exception from it is an internal fault and goes on to the face's boundary).
    auto outcome =
        asio::co_spawn(
            runtime_->executor(),
            [&]() -> asio::awaitable<Result<std::string>> {
                // The lambda refers to locals of this function. They stay valid because get()
                // holds this thread until the coroutine has ended, so the wait must not be removed
                // or made shorter.
                if (refine)
                    co_return co_await bn::refine_masks(services, ready->box, ready->set,
                                                        iterations);
                co_return co_await bn::apply_default_mask(services, ready->box, ready->set);
            },
            asio::use_future)
            .get();
    if (!outcome) return fail(std::move(outcome.error()));
    // The summary text goes to the log only; the caller just learns that the calibration
    // succeeded.
    HLOG_INFO(kHandleTarget, "background-noise calibration ({}): {}", refine ? "refine" : "default",
              *outcome);
    return {};
}

}  // namespace halcyn::client
