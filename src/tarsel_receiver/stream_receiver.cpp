/*
 * Runs a UDP receive task behind a small start and stop interface. create() checks the config and
 * stores it; start() opens a socket from it, moves the socket into a spawned task together with
 * the counters and the downstream channel, and keeps the task handle and the bound endpoint.
 * shutdown() and the destructor both end the task through Impl::stop(). The counters are created
 * once per receiver, not per start(), and are shared with the task, so stats() can be read while
 * it runs.
 */
#include "tarsel_receiver/stream_receiver.h"

#include <chrono>
#include <utility>

#include "halcyn_core/log.h"
#include "halcyn_core/task.h"
#include "receive_task.h"
#include "receiver_summary.h"
#include "tarsel_config/validation.h"
#include "udp_base/udp_receiver.h"

namespace halcyn::receiver {
namespace {

// Only a wedged runtime takes this long; the task normally ends within one wake-up.
constexpr std::chrono::milliseconds kTaskEndLimit{10'000};

Result<std::unique_ptr<udp::UdpReceiver>> open_socket(const config::ReceiverConfig& config,
                                                      config::StreamTransport transport) {
    const auto& socket = config.multicast;
    if (transport == config::StreamTransport::Multicast)
        return udp::UdpReceiver::multicast(socket.bind_addr, socket.group_addr,
                                           socket.interface_addr);
    // Only this branch enlarges the buffer itself. If enlarging fails, the opened socket is
    // dropped and the error returned, so start() does not go on with a small buffer.
    auto receiver = udp::UdpReceiver::unicast(socket.bind_addr);
    if (!receiver) return receiver;
    // The sensor's stream is ~9 MB/s; the kernel's default buffer holds only a few
    // milliseconds of it, so a receive task that is not scheduled for that long would lose
    // datagrams. Ask for the same buffer as a multicast receiver does.
    if (auto sized = (*receiver)->enlarge_receive_buffer(); !sized) return fail(sized.error());
    return receiver;
}

}  // namespace

struct StreamReceiver::Impl {
    config::ReceiverConfig config;
    config::StreamTransport transport = config::StreamTransport::Unicast;
    std::shared_ptr<ReceiverCounters> counters = std::make_shared<ReceiverCounters>();
    Task task;
    std::optional<asio::ip::udp::endpoint> endpoint;

    // Ends the task and waits until it has released its socket.
    void stop() {
        // The abort must come before the wait, since the task has no other reason to end here.
        // Running out of time only logs a warning; the handle and endpoint are cleared either way.
        if (task.valid()) {
            task.abort();
            if (!task.wait_for(kTaskEndLimit))
                HLOG_WARN(kReceiverTarget, "TarselReceiver task did not end within {} ms",
                          kTaskEndLimit.count());
        }
        task = Task{};
        endpoint.reset();
    }
};

StreamReceiver::StreamReceiver(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

StreamReceiver::~StreamReceiver() {
    if (impl_) impl_->stop();
}

Result<std::unique_ptr<StreamReceiver>> StreamReceiver::create(const config::ReceiverConfig& config,
                                                               config::StreamTransport transport) {
    if (auto checked = config::validate_receiver(config); !checked) return fail(checked.error());
    auto impl = std::make_unique<Impl>();
    impl->config = config;
    impl->transport = transport;
    return std::unique_ptr<StreamReceiver>(new StreamReceiver(std::move(impl)));
}

Result<> StreamReceiver::start(const asio::any_io_executor& executor,
                               std::shared_ptr<BatchChannel> downstream) {
    // A default-constructed Task has to count as finished, or the first start() would be refused.
    if (!impl_->task.finished()) return fail("TarselReceiver is already running");
    if (!downstream) return fail("TarselReceiver needs a downstream channel");
    impl_->stop();  // forgets a task that ended on its own (downstream closed)

    auto socket = open_socket(impl_->config, impl_->transport);
    if (!socket) return fail(socket.error());
    if (auto converted = (*socket)->convert_to_async(executor); !converted)
        return fail(converted.error());
    // Read before the socket is moved into the task state. It is stored in impl_ only after the
    // spawn, so a failed start() leaves no endpoint behind.
    const asio::ip::udp::endpoint endpoint = (*socket)->local_endpoint();

    const BatcherSettings settings{static_cast<std::size_t>(impl_->config.batch_size),
                                   impl_->config.use_msg_timestamp};
    auto state = std::make_unique<ReceiveTaskState>(
        std::move(*socket), static_cast<std::size_t>(impl_->config.recv_buffer_size), settings,
        impl_->counters, std::move(downstream));
    // The lambda owns the state and moves it out when called, so it can run only once.
    impl_->task = Task::spawn(executor, [state = std::move(state)](const auto&) mutable {
        return run_receive_task(std::move(state));
    });
    impl_->endpoint = endpoint;
    return {};
}

ReceiverStats StreamReceiver::stats() const {
    return impl_->counters->snapshot();
}

ReceiverStats StreamReceiver::shutdown() {
    HLOG_INFO(kReceiverTarget, "TarselReceiver shutting down");
    log_receiver_summary(impl_->counters->snapshot());
    impl_->stop();
    // Read after stop(), so that it includes what the task still counted while it was ending.
    return impl_->counters->snapshot();
}

std::optional<asio::ip::udp::endpoint> StreamReceiver::local_endpoint() const {
    // A task that ends on its own leaves the old endpoint stored until the next stop(), so the
    // task is asked first.
    if (impl_->task.finished()) return std::nullopt;
    return impl_->endpoint;
}

}  // namespace halcyn::receiver
