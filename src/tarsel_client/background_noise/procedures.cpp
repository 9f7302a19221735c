// The two calibration procedures: the default set alone, and the refinement loop on top of
// it.
#include <algorithm>
#include <array>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "halcyn_core/log.h"
#include "tarsel_background_noise/background_capture.h"
#include "tarsel_background_noise/background_noise.h"
#include "tarsel_calibration/refine_mask.h"

namespace halcyn::background_noise {
namespace {

using Masks = std::array<calibration::ChannelMask, calibration::kChannels>;

// Fewer records than this cannot tell the background from chance.
constexpr std::size_t kMinimumCapture = 800;
// A channel whose noise field never rose above this saw no real background.
constexpr std::uint32_t kUsableNoiseFloor = 1023;

// Copies the set's weights into one array per channel, which refinement can then overwrite without
// touching the embedded set.
Masks split(calibration::WeightSet set) {
    Masks masks;
    for (std::size_t c = 0; c < masks.size(); ++c)
        std::ranges::copy(calibration::channel_weights(set, c), masks[c].begin());
    return masks;
}

// Returns the masks it wrote, so that refinement starts from exactly what the whitening RAMs hold.
asio::awaitable<Result<Masks>> write_default(Services& services, const std::string& box,
                                             calibration::WeightSet set) {
    HLOG_INFO(kBackgroundNoiseTarget,
              "Writing default background-noise mask for box {} ({} channels)", box,
              calibration::kChannels);
    Masks masks = split(set);
    if (auto written = co_await write_whitening_masks(services.actor, masks); !written)
        co_return fail(std::move(written.error()));
    co_return masks;
}

// What one iteration hands to the next: the current masks and which channels are done. Masks are
// indexed by channel, as are the flags.
struct Refinement {
    Masks masks;
    // Once set, a flag stays set for the whole run, and that channel's mask is no longer refined.
    std::array<bool, calibration::kChannels> converged{};
    std::size_t converged_count() const { return std::ranges::count(converged, true); }
};

// One scan, capture and write. Leaves the sensor in Idle when it succeeds.
asio::awaitable<Result<>> refine_iteration(Services& services, Refinement& state,
                                           std::uint32_t iteration) {
    // Every iteration needs a new scan, because the one before it ended in Idle to write its
    // masks.
    if (auto scanning = co_await ensure_sdl_state(services, contract::SdlState::PointCloud);
        !scanning)
        co_return fail(std::move(scanning.error()));
    asio::steady_timer settle(co_await asio::this_coro::executor);
    settle.expires_after(services.timing.settle);
    co_await settle.async_wait(asio::use_awaitable);

    const BackgroundCapture capture =
        co_await capture_background(*services.peak_dump, services.timing.capture_deadline);
    // At 8 records per peaks message, 800 records are 100 messages: 99 messages give 792 and fail,
    // 100 pass. The return leaves the sensor scanning; refine_masks brings it back to Idle.
    if (capture.total < kMinimumCapture)
        co_return failf(
            "background-noise capture collected only {} peak(s) (need at least {}); is the "
            "sensor streaming and the calibration window covered?",
            capture.total, kMinimumCapture);

    // Each channel is judged by its own records, so one without a usable background doesn't hold
    // up the refinement of the others.
    for (std::size_t c = 0; c < calibration::kChannels; ++c) {
        if (state.converged[c]) continue;
        const ChannelCollector& collector = capture.channels[c];
        // The limit itself is not enough: a max_noise of 1023 is skipped, 1024 is used. A skipped
        // channel keeps its mask and its unset flag, so the next iteration tries it again, and the
        // loop in refine_masks can't end early while it stays that way.
        if (collector.bins.empty() || collector.max_noise <= kUsableNoiseFloor) {
            HLOG_WARN(kBackgroundNoiseTarget,
                      "background-noise refine iter {}: channel {} has no usable noise floor "
                      "(peaks={}, max_noise={}); skipping — is the window covered?",
                      iteration, c, collector.bins.size(), collector.max_noise);
            continue;
        }
        const auto refined = calibration::refine_channel_mask(
            state.masks[c], collector.bins, collector.magnitudes, collector.max_noise);
        // The mask is taken over even when the channel has just converged, so the write below
        // includes this last step.
        state.masks[c] = refined.mask;
        state.converged[c] = refined.converged;
    }

    // Idle comes before the write because a bulk RAM write must not race the data stream. If Idle
    // can't be reached, the refined masks are not written.
    if (auto idle = co_await ensure_sdl_state(services, contract::SdlState::Idle); !idle)
        co_return fail(std::move(idle.error()));
    // All channels are written, including converged and skipped ones, whose masks are then the
    // same as before.
    if (auto written = co_await write_whitening_masks(services.actor, state.masks); !written)
        co_return fail(std::move(written.error()));
    co_return Result<>{};
}

}  // namespace

asio::awaitable<Result<std::string>> apply_default_mask(Services& services, std::string box,
                                                        calibration::WeightSet set) {
    if (auto written = co_await write_default(services, box, set); !written)
        co_return fail(std::move(written.error()));
    HLOG_INFO(kBackgroundNoiseTarget, "Default background-noise mask written for box {}", box);
    co_return fmt::format("default mask written ({} channels)", calibration::kChannels);
}

asio::awaitable<Result<std::string>> refine_masks(Services& services, std::string box,
                                                  calibration::WeightSet set,
                                                  std::optional<std::uint32_t> iterations) {
    // Only an absent value gives the default of 5. An explicit 0 skips the loop: the default masks
    // stay written and the summary reports 0 iterations.
    const std::uint32_t budget = iterations.value_or(kDefaultIterations);
    auto masks = co_await write_default(services, box, set);
    if (!masks) co_return fail(std::move(masks.error()));
    Refinement state{*masks, {}};
    HLOG_INFO(kBackgroundNoiseTarget,
              "Wrote default background-noise mask for box {}; starting refinement (up to {} "
              "iteration(s))",
              box, budget);

    for (std::uint32_t i = 1; i <= budget; ++i) {
        // The caller gets the error that stopped the iteration. A failure to restore Idle is only
        // logged, so it doesn't hide the first cause.
        if (auto done = co_await refine_iteration(services, state, i); !done) {
            // The sensor must not be left scanning with half-written weights.
            if (auto idle = co_await ensure_sdl_state(services, contract::SdlState::Idle); !idle)
                HLOG_ERROR(kBackgroundNoiseTarget,
                           "background-noise refine failed and could not restore Idle: {}",
                           idle.error().full());
            co_return fail(std::move(done.error()));
        }
        HLOG_INFO(kBackgroundNoiseTarget,
                  "background-noise refine iter {}/{}: {}/{} channels converged", i, budget,
                  state.converged_count(), calibration::kChannels);
        // Checked after the iteration's write, so the masks that converged are already in the RAMs
        // when the loop ends early.
        if (state.converged_count() == calibration::kChannels)
            co_return fmt::format("refinement converged: all {} channels after {} iteration(s)",
                                  calibration::kChannels, i);
    }
    // Using up the budget is not an error. With 7 of 8 channels converged after 5 iterations the
    // call still succeeds, and the last masks written stay in place.
    co_return fmt::format("refinement finished {} iteration(s) with {}/{} channels converged",
                          budget, state.converged_count(), calibration::kChannels);
}

}  // namespace halcyn::background_noise
