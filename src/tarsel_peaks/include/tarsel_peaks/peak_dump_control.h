#pragma once
// The meeting point between whoever wants the raw peak stream (a diagnostic capture, a
// background-noise calibration) and the peak-dump tee inside the running pipeline.
//
// A consumer makes a sink with make_peak_sink(), installs it with install_sink() and then
// reads ForwardedBatch items from it on its own executor:
//
//     auto sink = peaks::make_peak_sink(io.get_executor());
//     control.install_sink(sink);
//     sink->async_receive([](asio::error_code ec, peaks::ForwardedBatch batch) { ... });
//
// The tee picks the sink up at the start of the next pipeline batch and from then on
// try_send()s one ForwardedBatch per pipeline batch, never waiting: when the channel is
// full the whole batch is dropped (and counted) and the consumer simply sees the next one.
//
// Either side ends the session by closing the channel:
//   - the consumer calls sink->close() when it has enough; the tee notices at its next send
//     and lets the sink go (its session-end line is logged then);
//   - the tee closes the channel when it lets go of the sink for any other reason (another
//     sink was installed, or the pipeline ended). The consumer's receive then completes
//     with asio::experimental::error::channel_closed. Batches still buffered at that moment
//     are not delivered, so a consumer that needs every batch must keep up with the stream.
// clear_sink() only withdraws a sink that the tee has not picked up yet.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/experimental/concurrent_channel.hpp>

namespace halcyn::peaks {

// Bytes after the kind byte: a heartbeat snapshot, or a 147-byte peaks payload and 7 zero
// bytes.
inline constexpr std::size_t kForwardedMessageBytes = 154;
inline constexpr std::size_t kForwardedPeaksBytes = 147;

enum class ForwardedKind : std::uint8_t { Peaks = 0, Heartbeat = 1 };

struct ForwardedMessage {
    ForwardedKind kind = ForwardedKind::Peaks;
    std::array<std::uint8_t, kForwardedMessageBytes> bytes{};
};
static_assert(sizeof(ForwardedMessage) == 1 + kForwardedMessageBytes);

// One item per pipeline batch, messages in arrival order.
using ForwardedBatch = std::vector<ForwardedMessage>;

using PeakSinkChannel =
    asio::experimental::concurrent_channel<void(asio::error_code, ForwardedBatch)>;
using PeakSink = std::shared_ptr<PeakSinkChannel>;

// Batches a sink holds before the tee starts dropping.
inline constexpr std::size_t kPeakSinkCapacity = 2048;

// A bounded (kPeakSinkCapacity) sink whose receive handlers run on `ex`.
PeakSink make_peak_sink(asio::any_io_executor ex);
// Same, with a chosen capacity (tests use small ones to provoke drops).
PeakSink make_peak_sink(asio::any_io_executor ex, std::size_t capacity);

// Shared between a client (install, clear) and the tee of its running pipeline (pick-up).
class PeakDumpControl {
  public:
    // Replaces any sink not yet picked up (it is dropped unread) and flags the change.
    // Returns false, logged, when the control is unusable; the sink is then not installed.
    bool install_sink(PeakSink sink);
    // Withdraws a sink not yet picked up. A sink the tee already forwards to stays there
    // until the consumer closes it or the pipeline ends.
    void clear_sink();

    // For the tee, at the start of every batch: cheap when nothing changed.
    bool changed() const { return changed_.load(std::memory_order_acquire); }
    // Clears the changed flag and takes the installed sink out (null when there was none
    // or the control is unusable).
    PeakSink take_sink();

  private:
    mutable std::mutex mutex_;
    PeakSink sink_;
    std::atomic<bool> changed_{false};
};

}  // namespace halcyn::peaks
