#include "tarsel_comms_health/comms_monitor.h"

#include <exception>
#include <utility>
#include <variant>

#include <asio/cancellation_state.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "halcyn_core/log.h"
#include "halcyn_types/snapshot.h"
#include "tarsel_comms_health/probe_window.h"
#include "tarsel_interface_contract/enums.h"
#include "tarsel_interface_contract/registers.h"

namespace halcyn::comms_health {

namespace {

bool is_cancelled(const asio::cancellation_state& cancellation) {
    return cancellation.cancelled() != asio::cancellation_type::none;
}

// A snapshot lock left broken by its writer tells nothing about the sensor, so the link is
// probed as if it were not streaming.
bool sensor_streaming(const pipeline::SensorStateCell& sensor_state) {
    const auto snapshot = sensor_state.read();
    return snapshot.has_value() && (*snapshot)[types::snap::kDeviceState] ==
                                       static_cast<std::uint8_t>(contract::SdlState::PointCloud);
}

// One read of the probe register, raced against the probe time-out: the loser is cancelled,
// so a read still queued or in flight when the time runs out is abandoned in the actor.
asio::awaitable<bool> probe(register_io::RegisterIoHandle& actor) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timeout(co_await asio::this_coro::executor, kProbeTimeout);
    try {
        auto outcome = co_await (actor.read_register(contract::registers::kMajorFpga, 1) ||
                                 timeout.async_wait(asio::use_awaitable));
        if (outcome.index() != 0) co_return false;
        co_return std::get<0>(outcome).has_value();
    } catch (const std::exception&) {
        // Both sides failed (as when the task is being cancelled): no answer in time.
        co_return false;
    }
}

void publish(CommsHealthCell& record, const CommsHealthRecord& value) {
    // A lock broken by a failed writer keeps whatever it held; the monitor carries on.
    (void)record.write(value);
}

}  // namespace

asio::awaitable<void> run_comms_monitor(
    register_io::RegisterIoHandle actor,
    std::shared_ptr<const pipeline::SensorStateCell> sensor_state,
    std::shared_ptr<CommsHealthCell> record) {
    // Cancellation is checked after every wait, so that an abort ends the task through its
    // own code path rather than by an exception.
    co_await asio::this_coro::throw_if_cancelled(false);
    const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;

    HLOG_INFO(kCommsMonitorTarget, "Comms-health monitor started");
    ProbeWindow window;
    asio::steady_timer pause(co_await asio::this_coro::executor);
    while (!is_cancelled(cancellation)) {
        if (sensor_streaming(*sensor_state)) {
            // Every return to probing starts again from an empty window.
            if (!window.empty()) {
                window.clear();
                publish(*record, CommsHealthRecord{});
            }
        } else {
            const bool success = co_await probe(actor);
            if (is_cancelled(cancellation)) co_return;
            window.add(success);
            publish(*record, window.record());
        }
        pause.expires_after(kCyclePause);
        co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    }
}

}  // namespace halcyn::comms_health
