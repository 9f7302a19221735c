#pragma once
// Real-time pacing of a playback: frames are released at their recorded spacing divided by
// the rate, measured from an anchor (the first frame played and the instant it was played).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace halcyn::playback {

inline constexpr double kMinPacedRate = 0.001;

// None and 0.0 mean unpaced without comment; a finite rate >= 0.001 paces; anything else
// (negative, NaN, infinite, or too small to pace) plays unpaced after a warning.
std::optional<double> validate_rate(std::optional<double> rate);

class Pacer {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Sleep = std::function<void(std::chrono::nanoseconds)>;

    explicit Pacer(std::optional<double> rate, Clock clock = {}, Sleep sleep = {});

    // Waits until the frame stamped `frame_ns` is due. The first frame after construction
    // or clear_anchor() becomes the anchor and is never delayed.
    void pace(std::uint64_t frame_ns);
    void clear_anchor() { anchor_.reset(); }
    std::optional<double> rate() const { return rate_; }

  private:
    struct Anchor {
        std::uint64_t frame_ns;
        std::chrono::steady_clock::time_point instant;
    };
    std::optional<double> rate_;
    Clock clock_;
    Sleep sleep_;
    std::optional<Anchor> anchor_;
};

}  // namespace halcyn::playback
