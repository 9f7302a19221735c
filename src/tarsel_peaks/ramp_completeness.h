#pragma once
// Completeness accounting of the peaks a capture writes: gaps and repeats in the ramp
// counter between consecutive written messages. Uses the frame's ramp window from the
// last heartbeat when it has one (so a counter that wraps at the frame's last ramp is no
// gap), and plain 16-bit succession otherwise.
#include <cstdint>
#include <optional>

namespace halcyn::peaks {

class RampCompleteness {
  public:
    // From each heartbeat: the frame's max ramp count, or none without a usable window.
    void set_window(std::optional<std::uint16_t> max_ramp) { window_max_ = max_ramp; }
    // A heartbeat separates frames: the next written ramp starts a fresh run.
    void forget_last() { last_written_.reset(); }

    // Accounts for a message with ramp count `ramp` about to be written (logging a gap or
    // a duplicate), and makes it the last written one.
    void note_written(std::uint16_t ramp);

    std::uint64_t discontinuities() const { return discontinuities_; }
    std::uint64_t missing_ramps() const { return missing_; }
    std::uint64_t duplicates() const { return duplicates_; }

  private:
    void count_gap(std::uint16_t from, std::uint16_t to, std::uint32_t missing);
    void count_duplicate(std::uint16_t ramp);

    std::optional<std::uint16_t> window_max_;
    std::optional<std::uint16_t> last_written_;
    std::uint64_t discontinuities_ = 0;
    std::uint64_t missing_ = 0;
    std::uint64_t duplicates_ = 0;
};

}  // namespace halcyn::peaks
