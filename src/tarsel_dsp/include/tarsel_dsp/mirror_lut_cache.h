#pragma once
// The mirror-velocity table of the current settings, kept across heartbeats. At the widest
// settings a table has millions of entries and heartbeats arrive ten times a second, while
// the table depends only on the frame rate, the field of view and its centre; so it is
// rebuilt only when one of those changes.
#include <bit>
#include <cstdint>
#include <optional>

#include "halcyn/records.h"
#include "tarsel_dsp/point_generation.h"

namespace halcyn::dsp {

class MirrorLutCache {
  public:
    // The table for `state`, equal to mirror_lut_for_state(state). The kept table is reused
    // while frame rate, field of view and centre are bit for bit those it was made from. A
    // table that could not be built (the zero-velocity fallback) is not kept, so every
    // heartbeat with such settings tries again and logs its warning. The reference stays
    // valid until the next call.
    const MirrorVelocityLut& for_state(const HalcynSensorState& state);

    // Tables made so far (successful or not).
    std::uint64_t builds() const { return builds_; }

  private:
    // The only state fields the table reads. Compared as bits so that -0 and 0 (whose
    // error texts differ) are told apart.
    struct Inputs {
        std::uint32_t frame_rate_fps;
        std::uint32_t hfov_deg;
        std::uint32_t hfov_center_deg;
        bool operator==(const Inputs&) const = default;

        static Inputs of(const HalcynSensorState& state) {
            return {std::bit_cast<std::uint32_t>(state.sdl.frame_rate_fps),
                    std::bit_cast<std::uint32_t>(state.sdl.hfov_deg),
                    std::bit_cast<std::uint32_t>(state.sdl.hfov_center_deg)};
        }
    };

    std::optional<Inputs> kept_for_;
    MirrorVelocityLut lut_;
    std::uint64_t builds_ = 0;
};

}  // namespace halcyn::dsp
