#pragma once
// The sidecar writer of a diagnostic capture: turns forwarded batches into a .hlcn file of
// peak readout entries (the raw 147-byte peaks payloads of one batch, concatenated) and
// state entries (each heartbeat's snapshot). With frame alignment the file starts at a
// heartbeat, and a requested stop takes effect at the next frame boundary (a heartbeat or
// a ramp counter that wraps), before the message that marks it, so the file holds whole
// frames. Gaps and repeats of the ramp counter are counted and reported at the end.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "halcyn_core/error.h"
#include "tarsel_peaks/batch_source.h"
#include "tarsel_peaks/sidecar_output.h"

namespace halcyn::peaks {

inline constexpr const char* kPeaksDumperTarget = "tarsel_peaks::peaks_dumper";

// Bytes of a state entry: the 154-byte snapshot and two zero bytes.
inline constexpr std::size_t kStateEntryBytes = 156;
inline constexpr std::uint64_t kPeaksPerMessage = 8;

struct DumpOptions {
    std::string path;  // used verbatim for the first file
    bool overwrite = false;
    bool frame_align = true;
    std::optional<std::uint64_t> max_frames;
    std::optional<std::uint64_t> max_peaks;
    EntryCaps caps{};
};

class RampCompleteness;

class PeaksDumper {
  public:
    // Checks the options and creates the first file with its header.
    static Result<std::unique_ptr<PeaksDumper>> create(DumpOptions options,
                                                       std::shared_ptr<std::atomic<bool>> stop);
    ~PeaksDumper();
    PeaksDumper(const PeaksDumper&) = delete;
    PeaksDumper& operator=(const PeaksDumper&) = delete;

    // Writes until a stop at a frame boundary, a target, the end of the input, an idle
    // wait with the stop flag set, or an error; finishes the file either way. Returns the
    // number of peaks written or the first error.
    Result<std::uint64_t> run(BatchSource& source);

    std::uint64_t peaks_written() const { return peaks_written_; }
    std::uint64_t state_entries() const { return state_entries_; }
    std::uint64_t frames() const { return frames_; }
    std::uint64_t discontinuities() const;
    std::uint64_t missing_ramps() const;
    std::uint64_t duplicates() const;
    const std::string& current_path() const { return output_.current_path(); }

  private:
    enum class Step { Continue, Stop };

    PeaksDumper(DumpOptions options, std::shared_ptr<std::atomic<bool>> stop, SidecarOutput output);

    Result<Step> process(const ForwardedMessage& message);
    Result<Step> process_peaks(const ForwardedMessage& message);
    Result<Step> process_heartbeat(const ForwardedMessage& message);
    Step frame_boundary();
    Result<> write_state(const ForwardedMessage& message);
    Step write_peaks(const ForwardedMessage& message, std::uint16_t ramp);
    Result<> write_pending();
    Result<> finish();
    bool stop_requested() const { return stop_->load(std::memory_order_acquire); }

    DumpOptions options_;
    std::shared_ptr<std::atomic<bool>> stop_;
    SidecarOutput output_;
    std::unique_ptr<RampCompleteness> completeness_;
    bool aligned_;
    std::optional<std::uint16_t> last_peaks_ramp_;
    std::uint64_t frames_ = 0;
    std::uint64_t peaks_written_ = 0;
    std::uint64_t state_entries_ = 0;
    std::vector<std::uint8_t> pending_;
};

}  // namespace halcyn::peaks
