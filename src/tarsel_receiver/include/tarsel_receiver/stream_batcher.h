#pragma once
// Everything the stream receiver does with one datagram, without a socket: parse it,
// optionally re-stamp it with the host's receive time, account for lost and duplicated
// datagrams, and group the messages into batches for the point pipeline. Completed batches
// are offered to a sink that never blocks; what the sink answers decides whether the batch
// is delivered, dropped for backpressure, or ends the receiver.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "tarsel_receiver/receiver_batch.h"
#include "tarsel_receiver/receiver_counters.h"
#include "tarsel_receiver/sequence_tracker.h"

namespace halcyn::receiver {

enum class SendOutcome : std::uint8_t { Accepted, Full, Closed };

// Where completed batches go. offer() must not wait: a full destination answers Full and
// the batch is lost (and counted), a destination nobody reads any more answers Closed.
class BatchSink {
  public:
    virtual SendOutcome offer(ReceiverBatch&& batch) = 0;

  protected:
    ~BatchSink() = default;
};

struct BatcherSettings {
    std::size_t batch_size = 32;  // at least 2: a heartbeat batch holds two items
    bool use_msg_timestamp = true;
};

class StreamBatcher {
  public:
    StreamBatcher(BatcherSettings settings, std::shared_ptr<ReceiverCounters> counters);

    // Processes one datagram received at `received_unix_ns` (host wall clock, nanoseconds
    // since the Unix epoch). Returns false once the sink has answered Closed; the caller
    // then stops feeding datagrams and calls finish_after_disconnect().
    bool push(std::span<const std::uint8_t> datagram, std::uint64_t received_unix_ns,
              BatchSink& sink);

    // Offers the pending batch, if any. Returns false once the sink has answered Closed.
    bool flush(BatchSink& sink);

    // The last act of a receiver whose downstream went away: one more attempt to hand
    // over what is pending (its answer no longer matters), then the closing log line.
    void finish_after_disconnect(BatchSink& sink);

    bool downstream_closed() const { return downstream_closed_; }
    // The frame length learnt from the last heartbeat, and whether batches are flushed
    // at its last ramp.
    std::uint16_t peaks_per_frame() const { return peaks_per_frame_; }
    bool flush_on_last_ramp() const { return flush_on_last_ramp_; }
    std::size_t pending_size() const { return pending_.size(); }
    // Datagrams dropped because they did not parse.
    std::uint64_t unparsable() const { return unparsable_; }
    const ReceiverCounters& counters() const { return *counters_; }

  private:
    void on_peaks(contract::PeaksMessage& peaks, std::uint16_t seq, std::uint64_t received_unix_ns,
                  BatchSink& sink);
    void on_heartbeat(contract::HeartbeatMessage& heartbeat, std::uint16_t seq,
                      std::uint64_t received_unix_ns, BatchSink& sink);
    void learn_frame_length(std::uint8_t raw_frame_rate);
    void send(BatchSink& sink);

    BatcherSettings settings_;
    std::shared_ptr<ReceiverCounters> counters_;
    ReceiverBatch pending_;
    SequenceTracker dsp_sequence_{MessageKind::Dsp};
    SequenceTracker heartbeat_sequence_{MessageKind::Heartbeat};
    std::uint16_t peaks_per_frame_ = 0;
    bool flush_on_last_ramp_ = false;
    bool backpressure_warned_ = false;
    bool downstream_closed_ = false;
    std::uint64_t unparsable_ = 0;
};

}  // namespace halcyn::receiver
