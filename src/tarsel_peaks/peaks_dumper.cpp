/*
 * Drains batches of forwarded messages into a capture file until the input closes, a limit is met,
 * a stop is requested or a write fails. Peaks gather in pending_ and go out as one entry at the
 * end of a batch or ahead of a state entry, which keeps the file in arrival order. Heartbeats and
 * falling ramp counters mark frame boundaries, where stops and the frame limit take effect.
 * Whatever ends the loop, finish() then writes what is left, closes the file and logs the
 * completeness totals.
 */
#include "tarsel_peaks/peaks_dumper.h"

#include <array>

#include "halcyn_core/bytes.h"
#include "halcyn_core/log.h"
#include "halcyn_types/sensor_state.h"
#include "ramp_completeness.h"
#include "tarsel_interface_contract/peaks_message.h"
#include "tarsel_pipeline/peak_sequencer.h"

namespace halcyn::peaks {
namespace {

constexpr auto kIdleWait = std::chrono::milliseconds(100);
constexpr std::uint64_t kProgressEvery = 80'000;

static_assert(kForwardedPeaksBytes == contract::kPeaksPayloadSize);
static_assert(kStateEntryBytes == types::kSnapshotSize + 2);

std::uint16_t ramp_of(const ForwardedMessage& message) {
    return le::load<std::uint16_t>(&message.bytes[contract::peaks_offset::kRampCount]);
}

}  // namespace

Result<std::unique_ptr<PeaksDumper>> PeaksDumper::create(DumpOptions options,
                                                         std::shared_ptr<std::atomic<bool>> stop) {
    // Zero is refused before the output is opened, so a bad limit leaves no file behind.
    if ((options.max_frames && *options.max_frames == 0) ||
        (options.max_peaks && *options.max_peaks == 0)) {
        return fail("peak dump limits must be positive — use no limit for an unbounded dump.");
    }
    // Only an aligned dump is sure to start with a state entry, so one that may begin mid-frame
    // does not claim the Peaks profile.
    const auto profile = options.frame_align ? recording::ContentProfile::Peaks
                                             : recording::ContentProfile::Unspecified;
    auto output = SidecarOutput::open(options.path, options.overwrite, profile, options.caps);
    if (!output) return fail(std::move(output.error()));
    return std::unique_ptr<PeaksDumper>(
        new PeaksDumper(std::move(options), std::move(stop), std::move(*output)));
}

// aligned_ is set from the member because the options parameter has already been moved from;
// options_ therefore has to be declared ahead of aligned_. Without frame alignment the dump counts
// as aligned from the first message.
PeaksDumper::PeaksDumper(DumpOptions options, std::shared_ptr<std::atomic<bool>> stop,
                         SidecarOutput output)
    : options_(std::move(options)),
      stop_(std::move(stop)),
      output_(std::move(output)),
      completeness_(std::make_unique<RampCompleteness>()),
      aligned_(!options_.frame_align) {}

// Defined here because destroying the completeness_ pointer needs the full RampCompleteness type.
PeaksDumper::~PeaksDumper() = default;

std::uint64_t PeaksDumper::discontinuities() const {
    return completeness_->discontinuities();
}
std::uint64_t PeaksDumper::missing_ramps() const {
    return completeness_->missing_ramps();
}
std::uint64_t PeaksDumper::duplicates() const {
    return completeness_->duplicates();
}

// Returns the number of peaks written, or the first error met. An error ends the loop but not the
// clean-up, so the file is still finished.
Result<std::uint64_t> PeaksDumper::run(BatchSource& source) {
    std::optional<Error> first_error;
    auto stop_on_error = [&](Error error) {
        HLOG_ERROR(kPeaksDumperTarget, "Peak dump stopping on error: {}", error.full());
        first_error = std::move(error);
    };
    for (bool running = true; running;) {
        NextBatch next = source.next(kIdleWait);
        switch (next.kind) {
            case NextBatch::Kind::Timeout:
                // Pending peaks were written when the last batch ended, so an idle flush pushes
                // out everything received so far. A stop is honoured here too, since with no data
                // flowing no frame boundary would come to act on it.
                if (auto flushed = output_.flush(); !flushed) {
                    stop_on_error(std::move(flushed.error()));
                    running = false;
                } else if (stop_requested()) {
                    HLOG_INFO(kPeaksDumperTarget,
                              "Stop requested with no data flowing — finalizing peak dump");
                    running = false;
                }
                break;
            case NextBatch::Kind::Closed:
                HLOG_INFO(kPeaksDumperTarget, "Channel closed, finishing up...");
                running = false;
                break;
            case NextBatch::Kind::Batch:
                for (const auto& message : next.batch) {
                    auto step = process(message);
                    if (!step) {
                        stop_on_error(std::move(step.error()));
                        running = false;
                        break;
                    }
                    // The rest of the batch is left out. Peaks buffered before the stopping
                    // message are still written just below.
                    if (*step == Step::Stop) {
                        running = false;
                        break;
                    }
                }
                if (!first_error) {
                    if (auto written = write_pending(); !written) {
                        stop_on_error(std::move(written.error()));
                        running = false;
                    }
                }
                break;
        }
    }
    // An error from the loop takes precedence over one from finishing, which is often only its
    // consequence.
    if (auto finished = finish(); !finished && !first_error) first_error = finished.error();
    if (first_error) return fail(std::move(*first_error));
    return peaks_written_;
}

Result<PeaksDumper::Step> PeaksDumper::process(const ForwardedMessage& message) {
    // Nothing has been captured yet, so there is no frame to complete and the stop takes effect at
    // once. Once aligned, a stop waits for frame_boundary().
    if (!aligned_ && stop_requested()) {
        HLOG_INFO(kPeaksDumperTarget,
                  "Stop requested before the first frame boundary — ending peak dump");
        return Step::Stop;
    }
    if (message.kind == ForwardedKind::Heartbeat) return process_heartbeat(message);
    return process_peaks(message);
}

Result<PeaksDumper::Step> PeaksDumper::process_peaks(const ForwardedMessage& message) {
    const std::uint16_t ramp = ramp_of(message);
    // A falling ramp count marks a new frame even when its heartbeat was lost: 299 followed by 0
    // is a boundary. An equal count is not, and is left to the duplicate check.
    const bool wrapped = last_peaks_ramp_ && ramp < *last_peaks_ramp_;
    last_peaks_ramp_ = ramp;
    if (wrapped && aligned_ && frame_boundary() == Step::Stop) return Step::Stop;
    if (!aligned_) return Step::Continue;
    return write_peaks(message, ramp);
}

Result<PeaksDumper::Step> PeaksDumper::process_heartbeat(const ForwardedMessage& message) {
    // Forgetting the last ramp keeps a frame from being counted twice. After ramp 299 and a
    // heartbeat, the next ramp 0 has nothing to fall from, so only the heartbeat counts.
    last_peaks_ramp_.reset();
    completeness_->forget_last();
    // The heartbeat that aligns the dump is not consumed by it: it goes on to count as the first
    // frame and to be written as the first state entry.
    if (!aligned_ && options_.frame_align) {
        aligned_ = true;
        HLOG_INFO(kPeaksDumperTarget, "Frame-start heartbeat reached — starting peak dump");
    }
    if (!aligned_) return Step::Continue;
    if (frame_boundary() == Step::Stop) return Step::Stop;
    if (auto written = write_state(message); !written) return fail(std::move(written.error()));
    return Step::Continue;
}

PeaksDumper::Step PeaksDumper::frame_boundary() {
    if (stop_requested()) {
        HLOG_INFO(kPeaksDumperTarget, "Stop requested — ending peak dump at frame boundary");
        return Step::Stop;
    }
    // Counts frames as they begin, so the limit trips on the boundary after the last wanted frame.
    // With max_frames 2, the third boundary makes frames_ 3 and stops before anything of that
    // frame is written.
    frames_ += 1;
    if (options_.max_frames && frames_ > *options_.max_frames) {
        HLOG_INFO(kPeaksDumperTarget, "Reached max frames target {}", *options_.max_frames);
        return Step::Stop;
    }
    return Step::Continue;
}

Result<> PeaksDumper::write_state(const ForwardedMessage& message) {
    const auto state = types::decode_snapshot(message.bytes);
    // The window applies to ramps noted from here on; peaks still in pending_ were judged as they
    // were buffered.
    completeness_->set_window(pipeline::max_ramp_count(state.peaks_per_frame));
    HLOG_DEBUG(kPeaksDumperTarget,
               "Heartbeat: frame={}, ramps={}, total_drops_count={}, mirror_dir={}",
               state.counters.total_frame_count, state.counters.total_ramp_count,
               state.counters.total_drops_count, state.dsp_header.frame_start_toggle);
    if (!aligned_) return {};
    // Peaks received before this heartbeat belong ahead of its state entry, and in the old file if
    // a roll follows.
    if (!pending_.empty()) {
        const std::size_t buffered = pending_.size() / kForwardedPeaksBytes;
        if (auto written = write_pending(); !written) {
            HLOG_ERROR(kPeaksDumperTarget,
                       "Peak dump lost {} buffered peak message(s) to a failed entry write",
                       buffered);
            return written;
        }
    }
    // Rolling between the earlier peaks and the new state makes the next part file open with a
    // state entry.
    if (output_.roll_pending()) {
        if (auto rolled = output_.roll(); !rolled) return rolled;
    }
    // Zero-filled, so the bytes past the copied message are zeros; the capture reader cuts the
    // entry back to kSnapshotSize.
    std::array<std::uint8_t, kStateEntryBytes> entry{};
    std::copy(message.bytes.begin(), message.bytes.end(), entry.begin());
    if (auto written = output_.write_entry(recording::PayloadFormat::SensorState, entry);
        !written) {
        return written;
    }
    state_entries_ += 1;
    return {};
}

PeaksDumper::Step PeaksDumper::write_peaks(const ForwardedMessage& message, std::uint16_t ramp) {
    completeness_->note_written(ramp);
    pending_.insert(pending_.end(), message.bytes.begin(),
                    message.bytes.begin() + kForwardedPeaksBytes);
    peaks_written_ += kPeaksPerMessage;
    if (peaks_written_ % kProgressEvery == 0) {
        HLOG_DEBUG(kPeaksDumperTarget, "Written {} peaks", peaks_written_);
    }
    // Checked after the whole message is buffered, so the total can pass the limit by less than
    // one message; a limit of 1 still keeps a full message.
    if (options_.max_peaks && peaks_written_ >= *options_.max_peaks) {
        HLOG_INFO(kPeaksDumperTarget, "Reached max peaks target {}", *options_.max_peaks);
        return Step::Stop;
    }
    return Step::Continue;
}

// Writes the buffered messages as a single Peaks entry, and no entry at all when the buffer is
// empty.
Result<> PeaksDumper::write_pending() {
    if (pending_.empty()) return {};
    // The readouts are gone either way: a failed write has no second chance.
    auto written = output_.write_entry(recording::PayloadFormat::Peaks, pending_);
    pending_.clear();
    return written;
}

Result<> PeaksDumper::finish() {
    HLOG_INFO(kPeaksDumperTarget, "Peak dump finishing — flushing final data...");
    std::optional<Error> first_error;
    // The file is finished even when this last write fails, so that earlier entries still get
    // their final header; the first error is the one returned.
    if (auto written = write_pending(); !written) first_error = std::move(written.error());
    if (auto finished = output_.finish(); !finished && !first_error) {
        first_error = std::move(finished.error());
    }
    if (aligned_) {
        HLOG_INFO(kPeaksDumperTarget, "Peak dump wrote {} peak readout(s) across {} state entries",
                  peaks_written_, state_entries_);
        if (completeness_->discontinuities() > 0) {
            HLOG_WARN(kPeaksDumperTarget,
                      "Peak dump completeness: {} ramp discontinuities, at least {} ramps MISSING "
                      "from the file",
                      completeness_->discontinuities(), completeness_->missing_ramps());
        } else {
            HLOG_INFO(kPeaksDumperTarget,
                      "Peak dump completeness: no ramp discontinuities detected");
        }
        if (completeness_->duplicates() > 0) {
            HLOG_WARN(kPeaksDumperTarget,
                      "Peak dump completeness: {} ramp(s) written more than once (duplicate "
                      "delivery)",
                      completeness_->duplicates());
        }
    } else {
        HLOG_WARN(kPeaksDumperTarget,
                  "Peak dump wrote NOTHING: it waits for a frame-start heartbeat to align the "
                  "file, and none arrived. Check the sensor is streaming, or pass "
                  "--no-frame-align to start mid-frame.");
    }
    if (first_error) return fail(std::move(*first_error));
    return {};
}

}  // namespace halcyn::peaks
