/*
 * Holds frames back so that they come out at their recorded spacing divided by a rate. The first
 * timestamp paced is tied to the clock's reading at that moment, and later ones are due at a
 * distance measured from that pair, so small errors in single sleeps do not add up from frame to
 * frame.
 */
#include "halcyn_playback_base/pacing.h"

#include <cmath>
#include <thread>

#include "halcyn_core/log.h"
#include "halcyn_playback_base/playback.h"

namespace halcyn::playback {

std::optional<double> validate_rate(std::optional<double> rate) {
    // Zero asks for no pacing just as an empty rate does, so neither gives the warning below.
    if (!rate || *rate == 0.0) return std::nullopt;
    if (std::isfinite(*rate) && *rate >= kMinPacedRate) return rate;
    HLOG_WARN(kLogTarget, "Playback rate {} is below the {}x floor; playing back unpaced", *rate,
              kMinPacedRate);
    return std::nullopt;
}

Pacer::Pacer(std::optional<double> rate, Clock clock, Sleep sleep)
    : rate_(rate), clock_(std::move(clock)), sleep_(std::move(sleep)) {
    if (!clock_)
        clock_ = [] {
            return std::chrono::steady_clock::now();
        };
    if (!sleep_)
        sleep_ = [](std::chrono::nanoseconds d) {
            std::this_thread::sleep_for(d);
        };
}

void Pacer::pace(std::uint64_t frame_ns) {
    if (!rate_) return;
    if (!anchor_) {
        anchor_ = Anchor{frame_ns, clock_()};
        return;
    }
    // Unsigned subtraction would wrap for a timestamp before the anchor; such a frame gets offset
    // 0 and is due at once.
    const std::uint64_t offset_ns = frame_ns > anchor_->frame_ns ? frame_ns - anchor_->frame_ns : 0;
    const double target_s = static_cast<double>(offset_ns) / 1e9 / *rate_;
    const double elapsed_s = std::chrono::duration<double>(clock_() - anchor_->instant).count();
    if (elapsed_s < target_s) {
        const double wait_s = target_s - elapsed_s;
        // A gap of centuries in a damaged file must not overflow the sleep duration.
        constexpr double kMaxWaitS = 1e9;
        sleep_(std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(std::min(wait_s, kMaxWaitS))));
    }
}

}  // namespace halcyn::playback
