#pragma once
// First stage of the points pipeline: ramp accounting (drops, duplicates, out-of-window
// ramps) over the 16-bit ramp counter, pairing of each up ramp with the down ramp that
// follows it, and the decision where one frame ends and the next begins. Heartbeats keep
// the frame index in step with the sensor's frame counter and re-arm the accounting when
// the ramps-per-frame window changes after an SDL reconfiguration.
//
// Usage by the pipeline: after the first heartbeat, hand every message to the sequencer in
// arrival order (process_heartbeat after the sensor state was updated from that heartbeat,
// process_peaks for every peaks message), then pass the appended items, in order, to the
// combiner. Call report() once when the pipeline ends: it logs the shutdown statistics
// (the destructor does not log, so that an owner decides when the statistics are written).
#include <cstdint>
#include <optional>

#include "halcyn/records.h"
#include "halcyn_core/error.h"
#include "tarsel_dsp/dsp_settings.h"
#include "tarsel_interface_contract/peaks_message.h"
#include "tarsel_pipeline/item_list.h"

namespace halcyn::pipeline {

inline constexpr const char* kPeakSequencerTarget = "tarsel_pipeline::peak_sequencer";

// The max ramp count of a frame with `peaks_per_frame` ramps: P - 1 when 2 <= P <= 65536,
// else none (no usable window: drop detection and the end-of-frame rule are off).
std::optional<std::uint16_t> max_ramp_count(std::uint32_t peaks_per_frame);

// Logs the warning for a peaks-per-frame value that gives no usable window (below 2 or
// above 65536); silent for a usable value. The pipeline calls it on every heartbeat.
void warn_if_no_ramp_window(std::uint32_t peaks_per_frame);

// Outcome of moving from ramp count `previous` to `current` within the window 0..max.
struct RampTransition {
    bool duplicate = false;     // current == previous
    std::uint32_t missing = 0;  // ramps skipped by an advance (counter wraps from max to 0)
};
// Fails with "previous value {} exceeds max {}" or "current value {} exceeds max {}".
Result<RampTransition> check_ramp_transition(std::uint16_t previous, std::uint16_t current,
                                             std::uint16_t max);

class PeakSequencer {
  public:
    PeakSequencer() = default;

    // Appends the items produced by one peaks message to `out` (often nothing).
    void process_peaks(const contract::PeaksMessage& message, const HalcynSensorState& state,
                       const dsp::DspSettings& settings, ItemList& out);

    // Appends the items produced by one heartbeat to `out` (nothing, or one EndOfFrame
    // when the ramps-per-frame window changed). `state` is the state decoded from it.
    void process_heartbeat(const HalcynSensorState& state, ItemList& out);

    // Logs "PeakSequencer shutting down" and the statistics.
    void report() const;

    std::uint64_t received() const { return received_; }
    std::uint64_t total_dropped() const { return total_dropped_; }
    std::uint64_t duplicates() const { return duplicates_; }
    std::uint64_t liveness_repeats() const { return liveness_repeats_; }
    std::uint64_t discarded() const { return discarded_; }
    std::uint32_t frame_index() const { return frame_index_; }
    bool have_heartbeat() const { return have_heartbeat_; }
    // Accounting was given up after a reconfiguration that the stream never confirmed.
    bool window_unconfirmed() const { return window_unconfirmed_; }

  private:
    enum class ReconfigMode : std::uint8_t { Armed = 0, Discarding = 1, Inactive = 2 };

    struct ActiveWindow {
        bool accounting = false;
        std::uint16_t max = 0;
    };

    ActiveWindow choose_window(std::uint16_t ramp, std::uint32_t peaks_per_frame);
    // True when the ramp passes; false when it is discarded during a reconfiguration.
    bool reconfig_gate(std::uint16_t ramp);
    void arm_reconfig(std::uint16_t target, std::uint64_t limit);
    void emit_end_of_frame(ItemList& out);
    void emit_block(const contract::PeaksMessage* up, const contract::PeaksMessage* down,
                    std::uint16_t linescan_ramp, const HalcynSensorState& state,
                    const dsp::DspSettings& settings, ItemList& out);
    void end_frame_at_max(std::uint16_t ramp, ItemList& out);
    void pair_after_drop(const contract::PeaksMessage& message, std::uint32_t missing,
                         const ActiveWindow& window, const HalcynSensorState& state,
                         const dsp::DspSettings& settings, ItemList& out);
    // `duplicate`: the message repeats the last ramp count; it leaves eof_emitted as it was.
    void pair_normally(const contract::PeaksMessage& message, const ActiveWindow& window,
                       const HalcynSensorState& state, const dsp::DspSettings& settings,
                       ItemList& out, bool duplicate);
    void log_duplicate(std::uint16_t previous, std::uint16_t current, bool after_liveness,
                       const HalcynSensorState& state);
    void apply_window_change(std::optional<std::uint16_t> new_max, ItemList& out);
    void resync_frame_index(std::uint64_t hb_frame);

    bool have_heartbeat_ = false;
    std::uint64_t last_hb_frame_ = 0;

    std::uint64_t reconfig_count_ = 0;
    std::uint64_t reconfig_limit_ = 0;
    std::uint16_t reconfig_target_ = 0;
    std::uint16_t reconfig_highest_ = 0;
    ReconfigMode reconfig_mode_ = ReconfigMode::Inactive;
    std::uint16_t reconfig_last_ = 0;

    std::uint64_t total_dropped_ = 0;
    std::uint64_t duplicates_ = 0;
    std::uint64_t received_ = 0;
    std::uint64_t liveness_repeats_ = 0;
    std::uint64_t discarded_ = 0;

    std::optional<std::uint16_t> last_ramp_;
    bool window_valid_ = false;
    std::uint16_t reported_max_ = 0;
    std::optional<contract::PeaksMessage> stash_;
    std::uint32_t frame_index_ = 0;
    std::uint32_t ramps_since_heartbeat_ = 0;
    std::uint16_t frame_drops_ = 0;
    bool eof_emitted_ = false;
    bool was_point_cloud_ = false;
    bool liveness_ = false;
    bool stream_idle_ = false;
    bool window_unconfirmed_ = false;
};

}  // namespace halcyn::pipeline
