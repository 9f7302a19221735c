#pragma once
// Delivery of finished frames to subscribers. Each subscription is a bounded queue of
// shared frame references with a capacity the subscriber chooses: the pipeline holds the
// sending end (FrameSender) and never waits on it; the subscriber holds the receiving end
// (FrameSubscription) and polls it or awaits it. A full queue costs the newest frame, which
// is counted in a dropped-frames counter that both ends see.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "halcyn_core/error.h"
#include "halcyn_types/frame.h"

namespace halcyn::pipeline {

inline constexpr const char* kFrameSubscriptionTarget = "tarsel_pipeline::frame_subscription";

namespace detail {
struct FrameQueue;
}

class FrameSubscription;

enum class SendOutcome : std::uint8_t {
    Sent,          // queued for the subscriber
    Full,          // the queue was full: the frame was dropped for this subscriber and counted
    ReceiverGone,  // the subscriber has gone; nothing was queued
};

// The pipeline's end of one subscription.
class FrameSender {
  public:
    FrameSender(FrameSender&&) noexcept = default;
    FrameSender& operator=(FrameSender&& other) noexcept;
    ~FrameSender();

    // Queues a new reference to `frame` without waiting.
    SendOutcome try_send(const types::FramePtr& frame);

    bool receiver_alive() const;
    std::uint64_t dropped() const;

  private:
    friend class FrameSubscription;
    explicit FrameSender(std::shared_ptr<detail::FrameQueue> queue) : queue_(std::move(queue)) {}
    void disconnect();

    std::shared_ptr<detail::FrameQueue> queue_;
};

// The subscriber's end of one subscription.
class FrameSubscription {
  public:
    struct Pair;

    // Both ends of a new subscription. Fails with "Buffered capacity must be > 0".
    static Result<Pair> create(std::size_t capacity);

    FrameSubscription(FrameSubscription&&) noexcept = default;
    FrameSubscription& operator=(FrameSubscription&& other) noexcept;
    ~FrameSubscription();

    // The oldest queued frame, or none when the queue is empty. Never waits.
    std::optional<types::FramePtr> try_receive();

    // The oldest queued frame, waiting for one if the queue is empty; none once the queue
    // is empty and the pipeline has dropped its end. Cancellable.
    asio::awaitable<std::optional<types::FramePtr>> receive();

    // Frames dropped for this subscriber because its queue was full.
    std::uint64_t dropped() const;
    std::size_t capacity() const;
    std::size_t queued() const;
    // True while the pipeline still holds the sending end.
    bool publisher_alive() const;

  private:
    explicit FrameSubscription(std::shared_ptr<detail::FrameQueue> queue)
        : queue_(std::move(queue)) {}
    void disconnect();

    std::shared_ptr<detail::FrameQueue> queue_;
};

struct FrameSubscription::Pair {
    FrameSubscription subscription;
    FrameSender sender;
};

// Offers `frame` to every subscription in list order without waiting. A full queue drops
// the frame for that subscriber only (counted, with a warning); a subscription whose
// receiving end is gone is removed; the others keep their order.
void publish_frame(std::vector<FrameSender>& subscribers, const types::FramePtr& frame);

}  // namespace halcyn::pipeline
