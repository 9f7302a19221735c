#pragma once
// The pipeline end of the peak dump: copies every batch the pipeline receives into the sink
// installed through the control, without ever waiting. A full sink costs the whole batch
// (counted, warned about once until the sink takes batches again); a closed sink ends the
// tee session. Each session ends with one line saying how much was forwarded and dropped.
#include <cstdint>
#include <memory>

#include "tarsel_peaks/peak_dump_control.h"
#include "tarsel_pipeline/batch_tee.h"
#include "tarsel_receiver/receiver_batch.h"

namespace halcyn::peaks {

inline constexpr const char* kPeakDumpTeeTarget = "tarsel_pipeline::peak_dump_tee";

// The forwarded form of one pipeline batch (peaks payloads padded with zero bytes).
ForwardedBatch forward_copy(const receiver::ReceiverBatch& batch);

class PeakDumpTee final : public pipeline::BatchTee {
  public:
    explicit PeakDumpTee(std::shared_ptr<PeakDumpControl> control);
    // The pipeline ending ends the current session: its sink is closed.
    ~PeakDumpTee() override;
    PeakDumpTee(const PeakDumpTee&) = delete;
    PeakDumpTee& operator=(const PeakDumpTee&) = delete;

    void see(const receiver::ReceiverBatch& batch) override;

    // Counters of the current session (zero without one).
    bool has_sink() const { return sink_ != nullptr; }
    std::uint64_t forwarded() const { return forwarded_; }
    std::uint64_t dropped() const { return dropped_; }

  private:
    void pick_up();
    void forward(const receiver::ReceiverBatch& batch);
    // Logs the session's line and lets the sink go, closing it so that its reader ends.
    void end_session();

    std::shared_ptr<PeakDumpControl> control_;
    PeakSink sink_;
    std::uint64_t forwarded_ = 0;
    std::uint64_t dropped_ = 0;
    bool warned_full_ = false;
};

}  // namespace halcyn::peaks
