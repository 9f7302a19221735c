#pragma once
// One diagnostic capture: the sink the tee forwards into, and a thread named
// "peak-dump-writer" that runs the sidecar writer over it until a stop request reaches a
// frame boundary, the input closes, or writing fails. A polling caller learns through
// error() why a capture ended badly; the first cause stored wins.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "halcyn_core/error.h"
#include "tarsel_peaks/peak_dump_control.h"
#include "tarsel_peaks/sidecar_output.h"

namespace halcyn::peaks {

inline constexpr const char* kCaptureSessionTarget = "tarsel_peaks::peak_dump_session";

struct CaptureSessionOptions {
    std::size_t sink_capacity = kPeakSinkCapacity;
    // Off: the file starts with the first message the tee forwards, mid-frame if need be
    // (content profile Unspecified instead of Peaks).
    bool frame_align = true;
    EntryCaps caps{};
    // Runs on the writer thread before the writer; tests use it to fail the thread.
    std::function<void()> before_writing;
};

class CaptureSession {
  public:
    // Makes the sink, opens the sidecar (frame-aligned unless the options say otherwise,
    // unbounded; its error is returned unchanged) and starts the writer thread.
    static Result<std::unique_ptr<CaptureSession>> start(const std::string& path, bool overwrite,
                                                         CaptureSessionOptions options = {});
    // finish()
    ~CaptureSession();
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    // The sending end, to install into the peak-dump control; handed out once.
    PeakSink take_sink() { return std::move(sink_); }

    bool is_running() const { return !finished_->load(std::memory_order_acquire); }
    std::optional<std::string> error() const;
    // The writer ends at the next frame boundary (or when no data flows).
    void request_stop() { stop_->store(true, std::memory_order_release); }
    // Requests the stop and waits for the writer thread.
    void finish();

    const std::string& path() const { return path_; }

  private:
    struct ErrorCell {
        mutable std::mutex mutex;
        std::optional<std::string> text;
        void store(std::string message);
        std::optional<std::string> read() const;
    };

    CaptureSession(std::string path, PeakSink sink)
        : path_(std::move(path)), sink_(std::move(sink)) {}

    std::string path_;
    PeakSink sink_;
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> finished_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<ErrorCell> error_ = std::make_shared<ErrorCell>();
    std::shared_ptr<std::atomic<bool>> abnormal_ = std::make_shared<std::atomic<bool>>(false);
    std::thread writer_;
};

}  // namespace halcyn::peaks
