// Keeps the mirror-velocity table while the settings it was made from hold.
#include "tarsel_dsp/mirror_lut_cache.h"

namespace halcyn::dsp {

const MirrorVelocityLut& MirrorLutCache::for_state(const HalcynSensorState& state) {
    const Inputs inputs = Inputs::of(state);
    if (kept_for_ == inputs) return lut_;
    lut_ = mirror_lut_for_state(state);
    ++builds_;
    // A disabled table is either linescan's zero-velocity table, which is what those
    // settings call for, or the fallback after a failed build, which must be retried (and
    // warned about) on the next heartbeat.
    if (lut_.enabled || is_linescan(state)) {
        kept_for_ = inputs;
    } else {
        kept_for_.reset();
    }
    return lut_;
}

}  // namespace halcyn::dsp
