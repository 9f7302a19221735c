#pragma once
// The client core: the configuration and the state shared with the client's tasks, and
// the start and stop of those tasks (the stream receiver and the pipeline task). It owns
// no runtime: the client handle lends it the executor of its own.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/ip/udp.hpp>

#include "halcyn/records.h"
#include "halcyn_core/error.h"
#include "halcyn_core/task.h"
#include "halcyn_types/enums.h"
#include "halcyn_types/snapshot.h"
#include "shutdown_handler/shutdown_handler.h"
#include "tarsel_comms_health/comms_health.h"
#include "tarsel_config/config.h"
#include "tarsel_interface_contract/sdl_command.h"
#include "tarsel_peaks/capture_session.h"
#include "tarsel_peaks/peak_dump_control.h"
#include "tarsel_pipeline/change_notifier.h"
#include "tarsel_pipeline/frame_subscription.h"
#include "tarsel_pipeline/shared_handles.h"
#include "tarsel_pipeline/subscriber_inbox.h"
#include "tarsel_receiver/receiver_counters.h"
#include "tarsel_receiver/stream_receiver.h"
#include "tarsel_register_io/register_io.h"
#include "tarsel_sdl/sdl_manager.h"

namespace halcyn::client {

inline constexpr const char* kClientTarget = "tarsel_client::tarsel_client";

class ClientCore {
  public:
    // Logs "Creating TarselClient with config: {}", validates the configuration and builds
    // the shared state. Opens no socket and starts no task.
    static Result<std::unique_ptr<ClientCore>> create(const config::TarselConfig& config);

    ~ClientCore();
    ClientCore(const ClientCore&) = delete;
    ClientCore& operator=(const ClientCore&) = delete;

    // Starts the pipeline task and the stream receiver on `executor`. A start that fails
    // leaves the client stopped, so that a corrected start can follow.
    Result<> start(const asio::any_io_executor& executor);
    // Stops everything started; does nothing (and logs nothing) while stopped.
    void stop();
    // The pipeline task is present, stop was not asked for and the process was not asked to
    // end.
    bool is_running() const;
    // The pipeline task is present and has not ended by itself.
    bool pipeline_alive() const;

    // A new frame subscription the pipeline picks up at its next batch.
    Result<pipeline::FrameSubscription> subscribe(std::size_t capacity);

    // Copies of the shared state; an error only when a lock is broken.
    Result<types::StateSnapshot> state_snapshot() const;
    Result<HalcynTimeSyncState> time_sync_state() const;

    // The orchestrated SDL path: refusals (calibration running, observer, not started), the
    // two-step PointCloud request, and the blocking loop that polls every 10 ms until the
    // command is no longer pending. `keep_waiting`, when given, is asked at every step;
    // returning false abandons the wait with none (the command stays pending).
    types::SdlStatus send_sdl(const contract::SdlCommand& command);
    types::SdlStatus poll_sdl();
    std::optional<types::SdlStatus> send_sdl_blocking(
        const contract::SdlCommand& command, const std::function<bool()>& keep_waiting = {});

    // The register-IO actor of a started primary client.
    std::optional<register_io::RegisterIoHandle> register_io() const { return actor_; }
    const std::shared_ptr<std::atomic<bool>>& calibration_flag() const { return calibration_; }
    // The SDL manager of a started primary client. A calibration drives it directly while
    // the calibration flag keeps the orchestrated path off it.
    sdl::SdlManager* sdl_manager() { return sdl_manager_.get(); }

    // Diagnostic capture of the raw peak stream into a sidecar .hlcn file while frames keep
    // flowing. Start refuses without diagnostic mode, while stopped, while a capture runs
    // and during a calibration; stop asks the capture to end at the next frame boundary and
    // returns at once. The error is that of an attached capture that has ended badly.
    Result<> start_diagnostic_capture(const std::string& path, bool overwrite,
                                      bool frame_align = true);
    void stop_diagnostic_capture();
    bool is_diagnostic_capturing() const;
    std::optional<std::string> diagnostic_capture_error() const;
    // Where a sink for the raw stream is installed (the calibration installs its own).
    const std::shared_ptr<peaks::PeakDumpControl>& peak_dump_control() const { return peak_dump_; }

    // The link-health record of the register-IO channel (zeros unless a primary client's
    // monitor runs; reset at stop).
    Result<comms_health::CommsHealthRecord> comms_health() const;

    // Counts of the running receiver, or of the last one stopped.
    std::optional<receiver::ReceiverStats> receiver_stats() const;
    // Where the running receiver's socket is bound.
    std::optional<asio::ip::udp::endpoint> receiver_endpoint() const;

    const config::TarselConfig& config() const { return config_; }

  private:
    explicit ClientCore(config::TarselConfig config);
    void abort_pipeline_task();
    void start_sensor_services(const asio::any_io_executor& executor);
    // Aborts `task` and waits (with a generous limit) until it has ended.
    static void end_task(std::optional<Task>& task, std::string_view name);
    std::optional<types::SdlStatus> poll_until_settled(const std::function<bool()>& keep_waiting);

    config::TarselConfig config_;
    std::unique_ptr<receiver::StreamReceiver> receiver_;
    std::unique_ptr<peaks::CaptureSession> capture_;
    std::optional<receiver::ReceiverStats> last_receiver_stats_;
    std::shared_ptr<std::atomic<bool>> stop_flag_;
    std::shared_ptr<pipeline::SensorStateCell> state_snapshot_;
    std::shared_ptr<pipeline::SubscriberInbox> subscriber_inbox_;
    std::shared_ptr<pipeline::TimeSyncCell> time_sync_;
    std::shared_ptr<peaks::PeakDumpControl> peak_dump_;
    shutdown::KeepRunningFlag keep_running_;
    std::shared_ptr<pipeline::ChangeNotifier> change_notifier_;
    std::optional<Task> pipeline_task_;
    std::optional<register_io::RegisterIoHandle> actor_;
    std::optional<Task> push_destination_task_;
    std::optional<Task> time_sync_task_;
    std::optional<Task> comms_monitor_task_;
    std::unique_ptr<sdl::SdlManager> sdl_manager_;
    std::shared_ptr<std::atomic<bool>> calibration_;
    std::shared_ptr<comms_health::CommsHealthCell> comms_health_;
};

}  // namespace halcyn::client
