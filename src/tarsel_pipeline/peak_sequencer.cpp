// Ramp accounting, up/down pairing and frame boundaries of the peak stream.
#include "tarsel_pipeline/peak_sequencer.h"

#include <algorithm>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "halcyn_core/log.h"
#include "tarsel_dsp/point_generation.h"
#include "tarsel_interface_contract/enums.h"

namespace halcyn::pipeline {
namespace {

// Turns a stream of numbered ramp messages into paired blocks, gap markers and end-of-frame items,
// appended to the caller's list in order. A peaks message passes the reconfiguration gate, is
// given a ramp window, is checked against the previous ramp count and is then paired, an up ramp
// waiting in stash_ for its down ramp. Heartbeats work on the same state: they set or check
// frame_index_, arm the gate when the window changes and flag a possible ramp repeat for the next
// peaks message. Both paths change last_ramp_, stash_ and the gate fields without locking, so
// calls have to be serialized.
constexpr const char* kTarget = kPeakSequencerTarget;

constexpr std::uint8_t kUpRamp = 0;
constexpr std::uint8_t kDownRamp = 1;
constexpr std::uint16_t kInvalidRampCount = 0xFFFF;
// Blocks of the first 32 ramps of a linescan line fall into the mirror's settling region.
constexpr std::uint16_t kLinescanSettlingRamps = 32;
// A reconfiguration gives up after this many frames' worth of discarded ramps.
constexpr std::uint64_t kReconfigFrames = 8;

contract::SdlState device_state(const HalcynSensorState& state) {
    return contract::sdl_state_from_raw(state.sdl.device_state);
}

std::string_view device_state_name(const HalcynSensorState& state) {
    return contract::sdl_state_name(device_state(state));
}

bool is_point_cloud(const HalcynSensorState& state) {
    return device_state(state) == contract::SdlState::PointCloud;
}

// The frame counter should be running in these states, so a repeated ramp count is a fault.
bool frame_counter_running(const HalcynSensorState& state) {
    switch (device_state(state)) {
        case contract::SdlState::WarmUp:
        case contract::SdlState::Idle:
        case contract::SdlState::PointCloud:
        case contract::SdlState::CoolDown:
            return true;
        default:
            return false;
    }
}

template <class T>
void saturating_add(T& counter, std::uint64_t amount) {
    // The room is measured before adding, so the sum cannot wrap: a 16-bit counter at 65530 has
    // room for 5, and adding 7 pins it at 65535.
    const std::uint64_t room = std::numeric_limits<T>::max() - counter;
    counter = amount >= room ? std::numeric_limits<T>::max() : static_cast<T>(counter + amount);
}

std::string optional_max_text(bool valid, std::uint16_t max) {
    return valid ? fmt::format("Some({})", max) : std::string("None");
}

}  // namespace

// Ramps count from 0, so 100 peaks per frame give a max of 99. The upper limit of 65536 is the
// largest frame whose max, 65535, still fits the 16-bit return type. An empty result makes
// choose_window turn accounting off.
std::optional<std::uint16_t> max_ramp_count(std::uint32_t peaks_per_frame) {
    if (peaks_per_frame < 2 || peaks_per_frame > 65536) return std::nullopt;
    return static_cast<std::uint16_t>(peaks_per_frame - 1);
}

// The limits repeat those in max_ramp_count and have to change together with them.
void warn_if_no_ramp_window(std::uint32_t peaks_per_frame) {
    if (peaks_per_frame < 2) {
        HLOG_WARN(kTarget,
                  "peaks_per_frame={} is too small to determine a valid max ramp count, disabling "
                  "drop detection and EOF optimisation",
                  peaks_per_frame);
    } else if (peaks_per_frame > 65536) {
        HLOG_WARN(kTarget,
                  "peaks_per_frame={} is too large: its max ramp count exceeds the largest "
                  "unsigned 16-bit number (65535), disabling drop detection and EOF optimisation",
                  peaks_per_frame);
    }
}

// Counts the ramps lost between two neighbouring messages in a window of 0 to max. A step from 3
// to 7 misses 3 ramps. With max 9, a step from 8 to 1 misses (9 - 8) + 1 = 2, namely ramps 9 and
// 0. The result is modulo one frame, so the loss of an exact whole frame does not show.
Result<RampTransition> check_ramp_transition(std::uint16_t previous, std::uint16_t current,
                                             std::uint16_t max) {
    if (previous > max) return failf("previous value {} exceeds max {}", previous, max);
    if (current > max) return failf("current value {} exceeds max {}", current, max);
    if (current == previous) return RampTransition{.duplicate = true, .missing = 0};
    if (previous < current)
        return RampTransition{.duplicate = false,
                              .missing = static_cast<std::uint32_t>(current - previous - 1)};
    // The counter wrapped from max to 0.
    return RampTransition{.duplicate = false,
                          .missing = static_cast<std::uint32_t>(max - previous) + current};
}

// ---------------------------------------------------------------------------------------------
// Peaks messages

void PeakSequencer::process_peaks(const contract::PeaksMessage& message,
                                  const HalcynSensorState& state, const dsp::DspSettings& settings,
                                  ItemList& out) {
    const std::uint16_t ramp = message.ramp_count();
    // Counted before any filtering, so that discarded ramps still prove to process_heartbeat that
    // the stream is alive.
    saturating_add(ramps_since_heartbeat_, 1);
    // The flag is used up by the first message after a repeated heartbeat, whatever becomes of
    // that message. A later repeat then counts as a real duplicate.
    const bool after_liveness = liveness_;
    liveness_ = false;

    if (ramp == kInvalidRampCount) {
        HLOG_WARN(kTarget,
                  "Ramp count {} is the largest unsigned 16-bit value, which no valid stream "
                  "carries - discarding the message",
                  ramp);
        return;
    }
    // The gate comes before any use of last_ramp_, so discarded ramps leave no trace in the
    // pairing or drop accounting.
    if (!reconfig_gate(ramp)) return;

    const ActiveWindow window = choose_window(ramp, state.peaks_per_frame);

    bool duplicate = false;
    // Without a previous ramp there is no transition to judge, so accounting begins with the
    // second ramp after a reset.
    if (last_ramp_) {
        const std::uint16_t previous = *last_ramp_;
        // A falling ramp count means a new frame. This branch closes the old one when
        // end_frame_at_max did not, for example because the last ramp was lost or no window is
        // known. It has to run before pairing, so that a leftover up ramp is cleared instead of
        // being joined to the new frame.
        if (ramp < previous && !eof_emitted_) {
            HLOG_DEBUG(kTarget, "Frame boundary detected (rollover fallback): ramp {} -> {}",
                       previous, ramp);
            emit_end_of_frame(out);
        }
        if (window.accounting) {
            auto transition = check_ramp_transition(previous, ramp, window.max);
            if (!transition) {
                HLOG_INFO(kTarget,
                          "Out-of-window ramp count ({} -> {}, max={}): {} - likely an SDL "
                          "reconfig ahead of its heartbeat; discarding ramps until the stream "
                          "conforms",
                          previous, ramp, window.max, transition.error().full());
                // A falling count has already closed the frame in the rollover branch, which
                // leaves eof_emitted_ false. The test on ramp keeps the frame from being ended
                // twice.
                if (ramp >= previous && !eof_emitted_) emit_end_of_frame(out);
                last_ramp_.reset();
                stash_.reset();
                // The limit is sized for the longer of the two candidate frames. With max 99 and a
                // ramp of 149 it is 8 * 150 = 1200 ramps.
                const std::uint64_t widest = std::max(window.max, ramp);
                arm_reconfig(window.max, kReconfigFrames * (widest + 1));
                // Feeds the offending ramp to the freshly armed gate, so it counts as the first
                // discarded one. The result can be ignored because an armed gate does not open on
                // its first ramp.
                reconfig_gate(ramp);
                return;
            }
            if (transition->duplicate) {
                // A duplicate adds to neither received_ nor the drop counters, but it still goes
                // on to pair_normally.
                log_duplicate(previous, ramp, after_liveness, state);
                duplicate = true;
            } else if (transition->missing > 0) {
                const std::uint32_t missing = transition->missing;
                total_dropped_ += missing;
                saturating_add(frame_drops_, missing);
                received_ += 1;
                HLOG_DEBUG(kTarget, "Ramp drop detected: {} -> {} ({} dropped)", previous, ramp,
                           missing);
                // This path bypasses pair_normally, so last_ramp_ has to be updated here or the
                // next ramp would report the same gap again.
                pair_after_drop(message, missing, window, state, settings, out);
                last_ramp_ = ramp;
                return;
            } else {
                received_ += 1;
            }
        }
    }
    pair_normally(message, window, state, settings, out, duplicate);
}

// Decides whether this message may be checked against a max ramp count. With accounting off, drops
// and duplicates go unnoticed and frames end through the rollover branch alone.
PeakSequencer::ActiveWindow PeakSequencer::choose_window(std::uint16_t ramp,
                                                         std::uint32_t peaks_per_frame) {
    const auto max = max_ramp_count(peaks_per_frame);
    if (!window_unconfirmed_) {
        if (max) return ActiveWindow{.accounting = true, .max = *max};
        return ActiveWindow{};
    }
    // After a reconfiguration gave up, trust the reported window again only once the stream
    // has been seen wrapping at its max ramp count.
    if (max && last_ramp_ && *last_ramp_ == *max && ramp < *max) {
        HLOG_INFO(kTarget,
                  "Stream now ends frames at the reported max ramp count {} - restoring ramp "
                  "accounting",
                  *max);
        window_unconfirmed_ = false;
        return ActiveWindow{.accounting = true, .max = *max};
    }
    return ActiveWindow{};
}

// Returns true when the ramp may be processed. While discarding, it waits for a wrap directly
// after the target: with target 9, ramps 7, 8 and 9 are dropped and the following 0 opens the gate
// and is kept. If ramp 9 is lost, the wait goes on to a later frame.
bool PeakSequencer::reconfig_gate(std::uint16_t ramp) {
    if (reconfig_mode_ == ReconfigMode::Inactive) return true;
    if (reconfig_mode_ == ReconfigMode::Discarding && ramp < reconfig_last_ &&
        reconfig_last_ == reconfig_target_) {
        HLOG_INFO(kTarget,
                  "SDL reconfig complete: discarded {} ramps waiting for max ramp count {}",
                  reconfig_count_, reconfig_target_);
        reconfig_mode_ = ReconfigMode::Inactive;
        return true;
    }
    // The first ramp after arming merely moves the gate to Discarding and seeds reconfig_last_.
    // Comparing it at once would use a value left from an earlier reconfiguration.
    reconfig_mode_ = ReconfigMode::Discarding;
    reconfig_last_ = ramp;
    reconfig_highest_ = std::max(reconfig_highest_, ramp);
    reconfig_count_ += 1;
    discarded_ += 1;
    // The ramp that reaches the limit is itself discarded; processing resumes with the next one.
    if (reconfig_count_ >= reconfig_limit_) {
        HLOG_WARN(kTarget,
                  "SDL reconfig gave up after {} ramps: no frame ended at the reported max ramp "
                  "count {} (highest ramp seen: {}) - the reported window disagrees with the "
                  "stream; pairing resumes without ramp accounting until the window changes",
                  reconfig_count_, reconfig_target_, reconfig_highest_);
        reconfig_mode_ = ReconfigMode::Inactive;
        window_unconfirmed_ = true;
    }
    return false;
}

// Starts a new wait and replaces one already under way, including its count and limit. discarded_
// is left alone because it is a running total for report().
void PeakSequencer::arm_reconfig(std::uint16_t target, std::uint64_t limit) {
    reconfig_count_ = 0;
    reconfig_limit_ = limit;
    reconfig_target_ = target;
    reconfig_highest_ = 0;
    reconfig_mode_ = ReconfigMode::Armed;
}

// Closes the current frame under its own index before moving on. Clearing stash_ keeps an up ramp
// of this frame from pairing with a down ramp of the next. eof_emitted_ is not touched here;
// callers that end a frame ahead of the wrap have to set it.
void PeakSequencer::emit_end_of_frame(ItemList& out) {
    out.push_back(dsp::EndOfFrame{.frame_index = frame_index_, .dropped_ramps = frame_drops_});
    frame_index_ += 1;
    frame_drops_ = 0;
    stash_.reset();
}

// A null up or down pointer makes a half block. The callers pass the down ramp's count for a full
// pair and the surviving ramp's count for a half block, and that count decides the settling test:
// a pair of ramps 30 and 31 is marked, 32 and 33 is not.
void PeakSequencer::emit_block(const contract::PeaksMessage* up, const contract::PeaksMessage* down,
                               std::uint16_t linescan_ramp, const HalcynSensorState& state,
                               const dsp::DspSettings& settings, ItemList& out) {
    dsp::PeakPairBlock block = dsp::build_block(up, down, state.peaks_per_frame, settings.snr_gate);
    if (dsp::is_linescan(state) && linescan_ramp < kLinescanSettlingRamps)
        dsp::mark_linescan(block);
    out.emplace_back(std::in_place_type<dsp::PeakPairBlock>, std::move(block));
}

void PeakSequencer::end_frame_at_max(std::uint16_t ramp, ItemList& out) {
    HLOG_DEBUG(kTarget, "EOF emitted at max ramp count: {}", ramp);
    // Tells the rollover branch that the coming wrap belongs to a frame already closed.
    eof_emitted_ = true;
    emit_end_of_frame(out);
}

// Keeps block positions aligned after a loss by emitting half blocks for surviving ramps and a
// FrameGap for pairs lost entirely. The arithmetic assumes alternating up and down ramps. The
// missing count stays below the 16-bit max, so the casts do not truncate.
void PeakSequencer::pair_after_drop(const contract::PeaksMessage& message, std::uint32_t missing,
                                    const ActiveWindow& window, const HalcynSensorState& state,
                                    const dsp::DspSettings& settings, ItemList& out) {
    const std::uint16_t ramp = message.ramp_count();
    // Anything that is not a down ramp is paired as an up ramp here.
    const bool is_down = message.ramp_type() == kDownRamp;
    const bool had_stash = stash_.has_value();
    if (had_stash) {
        // The stashed up ramp's down ramp was among the lost ones.
        const contract::PeaksMessage up = *stash_;
        // The stashed message was copied first because reset destroys the stored one.
        stash_.reset();
        emit_block(&up, nullptr, up.ramp_count(), state, settings, out);
        // From up ramp 4 to up ramp 10, ramps 5 to 9 are missing: 5 belongs to the half block of
        // ramp 4, and 5 / 2 = 2 whole pairs are lost. From up ramp 4 to down ramp 9, four are
        // missing: 5 and 8 belong to the half blocks, which leaves 4 / 2 - 1 = 1 pair.
        if (!is_down) {
            if (missing > 1) out.push_back(dsp::FrameGap{static_cast<std::uint16_t>(missing / 2)});
            stash_ = message;
            return;
        }
        // Two of the lost ramps belong to the half blocks on either side of the gap.
        if (missing > 3) out.push_back(dsp::FrameGap{static_cast<std::uint16_t>(missing / 2 - 1)});
    } else {
        // The previous pair was complete here. From down ramp 5 to down ramp 9, three ramps are
        // missing: 6 and 7 form one lost pair, and ramp 8 is the missing half of the block for
        // ramp 9. Integer division drops that odd ramp.
        if (missing > 1) out.push_back(dsp::FrameGap{static_cast<std::uint16_t>(missing / 2)});
        if (!is_down) {
            stash_ = message;
            return;
        }
    }
    // A down ramp whose up ramp was lost.
    emit_block(nullptr, &message, ramp, state, settings, out);
    if (window.accounting && ramp == window.max) end_frame_at_max(ramp, out);
}

void PeakSequencer::pair_normally(const contract::PeaksMessage& message, const ActiveWindow& window,
                                  const HalcynSensorState& state, const dsp::DspSettings& settings,
                                  ItemList& out, bool duplicate) {
    const std::uint16_t ramp = message.ramp_count();
    // A repeat of the ramp that ended the frame must not re-open it: the wrap to ramp 0
    // would then end the frame a second time and put every later frame index one ahead of
    // the sensor's frame counter.
    if (!duplicate) eof_emitted_ = false;
    // Stored for unrecognised ramp types too, so such a message does not appear as a drop at the
    // next ramp.
    last_ramp_ = ramp;
    switch (message.ramp_type()) {
        case kUpRamp:
            // A repeated up ramp simply replaces the stashed copy.
            stash_ = message;
            break;
        case kDownRamp:
            // A down ramp without a stashed up ramp yields no block. This covers a repeated down
            // ramp, whose first copy already used up the stash, and a stream picked up in the
            // middle of a pair.
            if (stash_) {
                const contract::PeaksMessage up = *stash_;
                stash_.reset();
                emit_block(&up, &message, ramp, state, settings, out);
                if (window.accounting && ramp == window.max) end_frame_at_max(ramp, out);
            }
            break;
        default:
            HLOG_WARN(kTarget, "Received peak - not identified as valid up or down ramp");
            break;
    }
}

// Sorts repeats into two counters. One that follows a repeated heartbeat is benign; the rest count
// as duplicates in any device state, and the state affects just the log level.
void PeakSequencer::log_duplicate(std::uint16_t previous, std::uint16_t current,
                                  bool after_liveness, const HalcynSensorState& state) {
    if (after_liveness) {
        liveness_repeats_ += 1;
        HLOG_DEBUG(kTarget, "Duplicate ramp count: {} -> {} (liveness heartbeat re-emission)",
                   previous, current);
        return;
    }
    duplicates_ += 1;
    if (frame_counter_running(state)) {
        HLOG_WARN(kTarget, "Duplicate ramp count: {} -> {}", previous, current);
    } else {
        HLOG_DEBUG(kTarget,
                   "Duplicate ramp count: {} -> {} in {} (frame counter not running - "
                   "expected)",
                   previous, current, device_state_name(state));
    }
}

// ---------------------------------------------------------------------------------------------
// Heartbeats

void PeakSequencer::process_heartbeat(const HalcynSensorState& state, ItemList& out) {
    const std::uint64_t hb_frame = state.last_heartbeat_frame;
    const auto new_max = max_ramp_count(state.peaks_per_frame);
    const bool point_cloud = is_point_cloud(state);

    // 1. Window change.
    if (have_heartbeat_) {
        // Two invalid windows in a row count as unchanged. The first heartbeat skips this
        // comparison because there is no earlier window to compare with.
        const bool unchanged =
            new_max ? (window_valid_ && *new_max == reported_max_) : !window_valid_;
        if (!unchanged) apply_window_change(new_max, out);
    }
    // Updated after apply_window_change, which still needs the old values for its log text and
    // discard limit.
    window_valid_ = new_max.has_value();
    reported_max_ = new_max.value_or(0);

    // 2. Idle detection.
    const std::uint32_t ramps = ramps_since_heartbeat_;
    // Both branches store the same answer, whether fewer than two ramps arrived. The first one
    // exists to log the start of an idle spell once, not at each heartbeat. A single ramp still
    // counts as idle, since a repeated heartbeat can bring a re-emitted ramp with it.
    if (have_heartbeat_ && ramps <= 1 && !stream_idle_ && point_cloud) {
        HLOG_INFO(kTarget,
                  "Stream idle while SDL state reads PointCloud (SDL transition or stall)");
        stream_idle_ = true;
    } else {
        stream_idle_ = ramps < 2;
    }
    // Reset before the early return below, so each interval is counted from the latest heartbeat,
    // repeated or not. Later steps use the local copy.
    ramps_since_heartbeat_ = 0;

    if (!have_heartbeat_) {
        // 3. First heartbeat.
        HLOG_INFO(kTarget, "Received first heartbeat - starting point processing");
        // The index keeps the low 32 bits of the heartbeat's frame counter, and the later
        // comparison applies the same cast.
        frame_index_ = static_cast<std::uint32_t>(hb_frame);
        was_point_cloud_ = point_cloud;
    } else {
        // 4. Compare with the last accepted frame counter.
        liveness_ = hb_frame == last_hb_frame_;
        if (liveness_) {
            HLOG_DEBUG(kTarget, "Repeated heartbeat for frame {} in {} (liveness re-emission)",
                       hb_frame, device_state_name(state));
            return;
        }
        if (hb_frame < last_hb_frame_) {
            HLOG_WARN(kTarget, "Heartbeat went backwards. Resyncing frame_index {} -> {}",
                      frame_index_, hb_frame);
            // Clearing this makes the next heartbeat set the index as well, instead of merely
            // checking it.
            was_point_cloud_ = false;
            resync_frame_index(hb_frame);
        } else {
            // With 10 accepted last, a heartbeat for frame 13 means 2 were missed, 11 and 12.
            if (hb_frame > last_hb_frame_ + 1) {
                HLOG_WARN(kTarget, "Missed {} heartbeat(s): expected frame {}, got {}",
                          hb_frame - last_hb_frame_ - 1, last_hb_frame_ + 1, hb_frame);
            }
            // 5. In steady PointCloud streaming the frame index runs on its own and the
            // heartbeat only checks it; everywhere else the heartbeat sets it.
            const bool steady = point_cloud && was_point_cloud_ && ramps >= 2 &&
                                reconfig_mode_ == ReconfigMode::Inactive;
            // A mismatch is reported but not corrected here. Resyncing would also drop the ramp
            // history and stashed up ramp of a running frame.
            if (steady) {
                if (frame_index_ != static_cast<std::uint32_t>(hb_frame)) {
                    HLOG_WARN(kTarget,
                              "Frame count mismatch in latest heartbeat: frame_index={}, "
                              "hb_frame={}",
                              frame_index_, hb_frame);
                }
            } else {
                resync_frame_index(hb_frame);
            }
            was_point_cloud_ = point_cloud;
        }
    }

    // 6. Accept the heartbeat.
    have_heartbeat_ = true;
    last_hb_frame_ = hb_frame;
    HLOG_DEBUG(kTarget, "Heartbeat: frame={}, ramps={}, total_drops_count={}, mirror_dir={}",
               hb_frame, state.counters.total_ramp_count, state.counters.total_drops_count,
               state.dsp_header.frame_start_toggle == 1 ? "CCW" : "CW");
}

// Ends a frame in progress, then forgets all ramp history, because old counts mean nothing in the
// new window. With no valid new max there is no ramp to wait for, so the gate opens at once and
// streaming goes on without accounting.
void PeakSequencer::apply_window_change(std::optional<std::uint16_t> new_max, ItemList& out) {
    if (!eof_emitted_ && last_ramp_) emit_end_of_frame(out);
    last_ramp_.reset();
    stash_.reset();
    // A newly reported window gets a fresh chance, even if the gate gave up on the last one.
    window_unconfirmed_ = false;
    if (!new_max) {
        reconfig_mode_ = ReconfigMode::Inactive;
        return;
    }
    const std::uint16_t n = *new_max;
    HLOG_INFO(kTarget,
              "SDL reconfig: max ramp count {} -> {}; discarding ramps until the stream conforms",
              optional_max_text(window_valid_, reported_max_), n);
    const std::uint64_t widest =
        window_valid_ ? std::max<std::uint64_t>(reported_max_, n) : std::uint64_t{n};
    arm_reconfig(n, kReconfigFrames * (widest + 1));
}

// Adopts the sensor's frame number and starts over with no previous ramp, so the jump is not
// mistaken for a drop or a rollover. No end-of-frame item is emitted, and the open frame's drop
// count is cleared while total_dropped_ keeps it.
void PeakSequencer::resync_frame_index(std::uint64_t hb_frame) {
    frame_index_ = static_cast<std::uint32_t>(hb_frame);
    last_ramp_.reset();
    stash_.reset();
    frame_drops_ = 0;
}

// ---------------------------------------------------------------------------------------------
// Statistics

void PeakSequencer::report() const {
    HLOG_INFO(kTarget, "PeakSequencer shutting down");
    HLOG_INFO(kTarget, "Total received ramps: {}", received_);
    if (total_dropped_ > 0) {
        // The share is taken over received and dropped ramps, leaving out duplicates and discarded
        // ones: 5 dropped and 995 received give 0.5 percent. The sum cannot be zero inside this
        // branch.
        const std::uint64_t seen = total_dropped_ + received_;
        const double percent =
            100.0 * static_cast<double>(total_dropped_) / static_cast<double>(seen);
        HLOG_WARN(kTarget, "Dropped ramps detected: {} / {} [{:.9f}%]", total_dropped_, seen,
                  percent);
    } else {
        HLOG_INFO(kTarget, "No dropped ramps detected");
    }
    if (duplicates_ > 0) {
        HLOG_WARN(kTarget, "Duplicate ramps: {}", duplicates_);
    } else {
        HLOG_INFO(kTarget, "No duplicate ramps");
    }
    if (liveness_repeats_ > 0)
        HLOG_INFO(kTarget, "Ramp repeats from liveness heartbeats (benign): {}", liveness_repeats_);
    if (discarded_ > 0) HLOG_INFO(kTarget, "Ramps discarded during SDL reconfig: {}", discarded_);
}

}  // namespace halcyn::pipeline
