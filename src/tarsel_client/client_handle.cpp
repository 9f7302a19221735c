/*
 * Ties a client's runtime, core and frame subscription into one object with one lifetime. create()
 * builds the runtime and then the core, and start() runs the core on the runtime's executor.
 * Frames come through a subscription that try_receive_frame() makes on demand and start()
 * discards, whereas sensor and time-sync state are read from the core at each call. Failures to
 * create or start come back as Results, but a failed state read throws.
 */
#include "tarsel_client/client_handle.h"

#include <stdexcept>
#include <thread>

#include <fmt/chrono.h>

#include "halcyn_core/log.h"
#include "halcyn_types/sensor_state.h"

namespace halcyn::client {
namespace {

// A broken lock means a task failed while it held shared state: nothing read from it can
// be trusted, and the faces treat it as an internal fault.
template <class T>
T or_internal_fault(Result<T>&& result) {
    if (!result) throw std::logic_error(result.error().full());
    return std::move(*result);
}

}  // namespace

Result<std::unique_ptr<ClientHandle>> ClientHandle::create(const config::TarselConfig& config) {
    auto runtime = Runtime::create();
    if (!runtime) return fail(std::move(runtime.error()));
    auto core = ClientCore::create(config);
    if (!core) return fail(std::move(core.error()));
    return std::unique_ptr<ClientHandle>(new ClientHandle(std::move(*runtime), std::move(*core)));
}

ClientHandle::~ClientHandle() {
    if (subscription_) {
        HLOG_INFO(kHandleTarget, "Frame subscription stats on shutdown:");
        HLOG_INFO(kHandleTarget, "  Frames received: {}", frames_received_);
        if (const auto dropped = subscription_->dropped(); dropped > 0) {
            HLOG_WARN(kHandleTarget, "  Frames dropped: {}", dropped);
        } else {
            HLOG_INFO(kHandleTarget, "  No frames dropped");
        }
    }
    // The core goes before the runtime because start() gave it the runtime's executor. The
    // statistics above need the subscription, so it is released only afterwards.
    core_->stop();
    core_.reset();
    runtime_.reset();
    subscription_.reset();
    current_frame_.reset();
}

Result<> ClientHandle::start() {
    // With the old subscription gone, the next try_receive_frame() subscribes afresh.
    subscription_.reset();
    return core_->start(runtime_->executor());
}

void ClientHandle::stop() {
    core_->stop();
}

bool ClientHandle::is_running() const {
    return core_->is_running();
}

std::optional<types::FramePtr> ClientHandle::try_receive_frame() {
    if (!subscription_) {
        auto subscription = core_->subscribe(kFrameQueueCapacity);
        if (!subscription) {
            HLOG_ERROR(kHandleTarget, "failed to subscribe to frames: {}",
                       subscription.error().full());
            // subscription_ stays empty here, so the next call tries to subscribe again.
            return std::nullopt;
        }
        subscription_ = std::move(*subscription);
    }
    auto frame = subscription_->try_receive();
    if (frame) ++frames_received_;
    return frame;
}

HalcynSensorState ClientHandle::sensor_state() const {
    return types::decode_snapshot(or_internal_fault(core_->state_snapshot()));
}

HalcynTimeSyncState ClientHandle::time_sync_state() const {
    return or_internal_fault(core_->time_sync_state());
}

Result<> ClientHandle::wait_for_heartbeat(const std::function<bool()>& keep_waiting) {
    const auto began = std::chrono::steady_clock::now();
    for (;;) {
        // The count is looked at before the clock, so a sensor that already has frames succeeds at
        // once, even if the limit ran out during the last sleep. A failed state read leaves this
        // loop as the exception from sensor_state().
        if (sensor_state().counters.total_frame_count != 0) return {};
        if (std::chrono::steady_clock::now() - began > kHeartbeatWaitLimit) {
            return failf("no heartbeat from sensor within {}", kHeartbeatWaitLimit);
        }
        std::this_thread::sleep_for(kHeartbeatPollStep);
        if (keep_waiting && !keep_waiting()) return fail("waiting for a heartbeat was interrupted");
    }
}

}  // namespace halcyn::client
