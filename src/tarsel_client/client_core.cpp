/*
 * Owns the client's running parts and fixes the order in which they start and end. The constructor
 * creates the shared cells, which outlive a single run; start() connects them to a pipeline, a
 * receiver that feeds it through a channel and, unless the client only observes, the services that
 * talk to the sensor through the register actor. The presence of the pipeline task marks the
 * client as started, and stop() removes it last. The getters read the shared cells or the
 * receiver.
 */
#include "tarsel_client/client_core.h"

#include <chrono>
#include <utility>
#include <variant>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "halcyn_core/log.h"
#include "tarsel_client/push_destination.h"
#include "tarsel_comms_health/comms_monitor.h"
#include "tarsel_config/render.h"
#include "tarsel_config/validation.h"
#include "tarsel_interface_contract/registers.h"
#include "tarsel_peaks/peak_dump_tee.h"
#include "tarsel_pipeline/points_pipeline.h"
#include "tarsel_time_sync/sync_loop.h"

namespace halcyn::client {
namespace {

using namespace asio::experimental::awaitable_operators;

// Only a wedged runtime makes a task take this long to end after an abort.
constexpr std::chrono::milliseconds kTaskEndLimit{10'000};

// How often the pipeline task looks at the stop and keep-running flags.
constexpr auto kStopWatchPeriod = std::chrono::milliseconds(100);

// Ends when either flag changes, which it notices at its next look: a stop set just after a check
// is seen about 100 ms later. The flags are passed by value, so the coroutine holds its own
// references.
asio::awaitable<void> stop_watch(std::shared_ptr<std::atomic<bool>> stop_flag,
                                 shutdown::KeepRunningFlag keep_running) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!stop_flag->load() && keep_running->load()) {
        timer.expires_after(kStopWatchPeriod);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

// Runs the pipeline until its input closes or fails, or until the stop watch fires; the
// pipeline (and with it the stages' statistics lines) goes when the task ends.
asio::awaitable<void> pipeline_task(std::unique_ptr<pipeline::PointsPipeline> points,
                                    std::shared_ptr<receiver::BatchChannel> input,
                                    std::shared_ptr<std::atomic<bool>> stop_flag,
                                    shutdown::KeepRunningFlag keep_running) {
    // Whichever side ends first cancels the other. Index 0 means that the pipeline ended by
    // itself, with or without an error; index 1 that the watch fired.
    auto ended = co_await (points->run(*input) || stop_watch(stop_flag, keep_running));
    if (ended.index() == 0) {
        if (auto& result = std::get<0>(ended); !result) {
            HLOG_ERROR(kClientTarget, "Pipeline error: {}", result.error().full());
        }
    } else {
        HLOG_INFO(kClientTarget, "Pipeline shutdown signal received");
    }
}

// A failed write is only logged, so the client runs on without the destination being set.
asio::awaitable<void> write_push_destination(register_io::RegisterIoHandle actor,
                                             std::array<std::uint8_t, 4> value) {
    auto written = co_await actor.write_register(
        contract::registers::kPushDestIp, std::vector<std::uint8_t>(value.begin(), value.end()));
    if (!written) {
        HLOG_WARN(kClientTarget, "failed to set network.push_dest_ip: {}", written.error().full());
    }
}

void log_task_exception(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        HLOG_ERROR(kClientTarget, "Pipeline error: {}", e.what());
    } catch (...) {
        HLOG_ERROR(kClientTarget, "Pipeline error: unknown exception");
    }
}

}  // namespace

// The configuration is logged before it is checked, so a rejected one is in the log too.
Result<std::unique_ptr<ClientCore>> ClientCore::create(const config::TarselConfig& config) {
    HLOG_INFO(kClientTarget, "Creating TarselClient with config: {}", config::render_debug(config));
    if (auto valid = config::validate(config); !valid) return fail(std::move(valid.error()));
    return std::unique_ptr<ClientCore>(new ClientCore(config));
}

// The cells are filled with defaults here, so state and time sync can be read before the first
// start.
ClientCore::ClientCore(config::TarselConfig config)
    : config_(std::move(config)),
      stop_flag_(std::make_shared<std::atomic<bool>>(false)),
      state_snapshot_(std::make_shared<pipeline::SensorStateCell>(pipeline::kSensorStateLockName,
                                                                  types::default_snapshot())),
      subscriber_inbox_(std::make_shared<pipeline::SubscriberInbox>()),
      time_sync_(std::make_shared<pipeline::TimeSyncCell>(pipeline::kTimeSyncLockName,
                                                          HalcynTimeSyncState{})),
      peak_dump_(std::make_shared<peaks::PeakDumpControl>()),
      calibration_(std::make_shared<std::atomic<bool>>(false)),
      comms_health_(comms_health::make_comms_health_cell()) {}

ClientCore::~ClientCore() {
    stop();
}

Result<> ClientCore::start(const asio::any_io_executor& executor) {
    // A pipeline that ended by itself still leaves its task here, so stop() must be called before
    // the client can be started again.
    if (pipeline_task_) return fail("Client is already running");
    keep_running_ = shutdown::create_keep_running_flag(executor);
    stop_flag_->store(false);

    // An observer runs no time-sync task, the one that is given this notifier, so it gets none.
    change_notifier_ =
        config_.observer_only ? nullptr : std::make_shared<pipeline::ChangeNotifier>();
    pipeline::PipelineHandles handles;
    handles.sensor_state = state_snapshot_;
    handles.subscriber_inbox = subscriber_inbox_;
    handles.change_notifier = change_notifier_;
    handles.time_sync = time_sync_;
    handles.tee = std::make_unique<peaks::PeakDumpTee>(peak_dump_);
    // Nothing has been spawned yet, so a failure here needs no clean-up.
    auto points = pipeline::PointsPipeline::create(config_, std::move(handles));
    if (!points) return fail(std::move(points.error()));

    auto channel =
        std::make_shared<receiver::BatchChannel>(executor, config_.receiver.channel_capacity);
    // The consumer is started before the receiver, so the channel already has a reader when the
    // first batch arrives. In return, each receiver failure below must abort this task, or the
    // client would count as started.
    pipeline_task_ = Task::spawn(
        executor,
        [&, points = std::move(*points), channel](const auto&) mutable {
            return pipeline_task(std::move(points), channel, stop_flag_, keep_running_);
        },
        log_task_exception);

    auto receiver = receiver::StreamReceiver::create(config_.receiver, config_.stream_transport);
    if (!receiver) {
        abort_pipeline_task();
        return fail(std::move(receiver.error()));
    }
    if (auto started = (*receiver)->start(executor, channel); !started) {
        abort_pipeline_task();
        return fail(std::move(started.error()));
    }
    // Kept only once it has started. The statistics of the previous run are dropped at the same
    // point, so a failed start leaves them readable.
    receiver_ = std::move(*receiver);
    last_receiver_stats_.reset();

    if (config_.observer_only) {
        HLOG_INFO(kClientTarget,
                  "TarselClient started (observer-only: no SDL, time-sync, or comms-health)");
        return {};
    }
    start_sensor_services(executor);
    HLOG_INFO(kClientTarget, "TarselClient started");
    return {};
}

// Everything here works through the one actor, so it is spawned first. Each user gets a copy of
// the handle, and stop() has to release them all for the actor to end.
void ClientCore::start_sensor_services(const asio::any_io_executor& executor) {
    actor_ = register_io::RegisterIoHandle::spawn(executor, config_.sdl.target_addr);

    // A destination that can't be determined is no reason to fail the start: the write is left out
    // and the other services run.
    if (auto destination = push_destination(config_); !destination) {
        HLOG_WARN(kClientTarget, "not setting push_dest_ip: {}", destination.error().full());
    } else {
        push_destination_task_ =
            Task::spawn(executor, [actor = *actor_, value = *destination](const auto&) mutable {
                return write_push_destination(std::move(actor), value);
            });
    }

    // The configured seconds may be fractional: 0.25 becomes 250,000,000 ns.
    const auto timeout = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(config_.sdl.timeout_sec));
    sdl_manager_ = std::make_unique<sdl::SdlManager>(
        [actor = *actor_](std::vector<std::uint8_t> datagram) mutable {
            return actor.raw_send(std::move(datagram));
        },
        timeout, config_.sdl.max_retries);

    time_sync_task_ = time_sync::spawn(executor, *actor_, change_notifier_, time_sync_);
    comms_monitor_task_ = Task::spawn(executor, [actor = *actor_, snapshot = state_snapshot_,
                                                 record = comms_health_](const auto&) {
        return comms_health::run_comms_monitor(actor, snapshot, record);
    });
}

// Blocks until the task has ended, but for 10 seconds at most. After that it warns and lets go of
// the task, so a wedged runtime can't hold up stop() for good.
void ClientCore::end_task(std::optional<Task>& task, std::string_view name) {
    if (!task) return;
    task->abort();
    if (!task->wait_for(kTaskEndLimit)) {
        HLOG_WARN(kClientTarget, "the {} did not end within {} ms", name, kTaskEndLimit.count());
    }
    task.reset();
}

// Used when start() fails halfway. Clearing the task makes the client count as not started, so
// start() can be tried again.
void ClientCore::abort_pipeline_task() {
    stop_flag_->store(true);
    if (pipeline_task_) pipeline_task_->abort();
    pipeline_task_.reset();
}

void ClientCore::stop() {
    // Makes a second call harmless, as when the destructor follows an explicit stop.
    if (!pipeline_task_) return;
    HLOG_INFO(kClientTarget, "TarselClient stopping...");
    // Set first: from here on is_running() is false, and the pipeline's watch ends it while the
    // rest is taken down.
    stop_flag_->store(true);
    peak_dump_->clear_sink();
    // The capture ends at its next frame boundary, or when the pipeline, now told to stop,
    // drops the tee and with it the capture's input.
    if (capture_) {
        capture_->finish();
        capture_.reset();
    }
    // The tasks that talk to the actor are waited for: nothing may still wait on the actor
    // when the runtime goes, and the time-sync task must not publish after the reset.
    end_task(time_sync_task_, "time-sync task");
    (void)time_sync_->write(HalcynTimeSyncState{});
    // Ended before the record is reset below, so that the monitor doesn't write an old result over
    // the cleared one.
    end_task(comms_monitor_task_, "comms-health monitor");
    (void)comms_health::reset_comms_health(*comms_health_);
    // A command still pending is abandoned without a result; the actor ends with its last
    // handle.
    sdl_manager_.reset();
    // Holds a copy of the actor handle too, so it has to end before the actor can.
    end_task(push_destination_task_, "push_dest_ip write");
    actor_.reset();
    if (receiver_) {
        // Shutdown returns the final statistics, which receiver_stats() goes on reporting until
        // the next successful start.
        last_receiver_stats_ = receiver_->shutdown();
        receiver_.reset();
    }
    HLOG_INFO(kClientTarget, "TarselClient stopped");
    // Aborted last and not waited for. Clearing the task is what allows a new start().
    pipeline_task_->abort();
    pipeline_task_.reset();
}

// Tells whether the client was started and not told to stop, not whether the pipeline still works:
// after a pipeline error this stays true while pipeline_alive() is false. The keep-running flag is
// empty before the first start, hence the null check.
bool ClientCore::is_running() const {
    return pipeline_task_.has_value() && !stop_flag_->load() && keep_running_ &&
           keep_running_->load();
}

bool ClientCore::pipeline_alive() const {
    return pipeline_task_.has_value() && !pipeline_task_->finished();
}

// Works before start() as well: the inbox belongs to the client and is handed to each pipeline it
// creates.
Result<pipeline::FrameSubscription> ClientCore::subscribe(std::size_t capacity) {
    return subscriber_inbox_->subscribe(capacity);
}

Result<types::StateSnapshot> ClientCore::state_snapshot() const {
    return state_snapshot_->read();
}

Result<HalcynTimeSyncState> ClientCore::time_sync_state() const {
    return time_sync_->read();
}

// Live figures while a receiver runs, those of the last stop afterwards, and nothing before the
// first run.
std::optional<receiver::ReceiverStats> ClientCore::receiver_stats() const {
    if (receiver_) return receiver_->stats();
    return last_receiver_stats_;
}

Result<comms_health::CommsHealthRecord> ClientCore::comms_health() const {
    return comms_health_->read();
}

std::optional<asio::ip::udp::endpoint> ClientCore::receiver_endpoint() const {
    if (!receiver_) return std::nullopt;
    return receiver_->local_endpoint();
}

}  // namespace halcyn::client
