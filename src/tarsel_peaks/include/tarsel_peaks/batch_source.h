#pragma once
// Where the sidecar writer takes its batches from: the sink channel in a capture, a list
// of hand-made batches in tests.
#include <chrono>
#include <memory>

#include <asio/io_context.hpp>

#include "tarsel_peaks/peak_dump_control.h"

namespace halcyn::peaks {

struct NextBatch {
    enum class Kind { Batch, Timeout, Closed };
    Kind kind = Kind::Timeout;
    ForwardedBatch batch;
};

class BatchSource {
  public:
    virtual ~BatchSource() = default;
    // The next batch, or Timeout when none came within `limit`, or Closed for good.
    virtual NextBatch next(std::chrono::milliseconds limit) = 0;
};

// Reads a sink channel on a single-threaded runtime owned by the calling thread. One
// receive stays outstanding across timeouts, so a batch that arrives just as the wait
// times out is delivered at the next call rather than lost. Destroying the source closes
// the channel (the tee then ends its session) and settles the outstanding receive.
class ChannelBatchSource final : public BatchSource {
  public:
    explicit ChannelBatchSource(PeakSink sink);
    ~ChannelBatchSource() override;
    ChannelBatchSource(const ChannelBatchSource&) = delete;
    ChannelBatchSource& operator=(const ChannelBatchSource&) = delete;

    NextBatch next(std::chrono::milliseconds limit) override;

  private:
    struct Inbox;
    void arm();

    asio::io_context runtime_{1};
    PeakSink sink_;
    std::shared_ptr<Inbox> inbox_;
};

}  // namespace halcyn::peaks
