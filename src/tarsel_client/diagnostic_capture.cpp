// The client's diagnostic capture: a capture session whose sink the running pipeline's tee
// forwards into. At most one capture runs at a time; a finished one stays attached so that
// its error can be read until the next capture or the next stop.
#include "halcyn_core/log.h"
#include "tarsel_client/client_core.h"
#include "tarsel_client/client_handle.h"

namespace halcyn::client {

Result<> ClientCore::start_diagnostic_capture(const std::string& path, bool overwrite,
                                              bool frame_align) {
    if (!config_.frame_assembler.diagnostic_mode) {
        return fail(
            "diagnostic capture requires diagnostic_mode; enable it in the client config before "
            "connecting");
    }
    if (!is_running() || !pipeline_alive()) {
        return fail("cannot start a diagnostic capture: client is not running");
    }
    if (capture_ && capture_->is_running()) {
        return fail("a diagnostic capture is already in progress");
    }
    if (calibration_->load()) {
        return fail(
            "cannot start a diagnostic capture while a background-noise calibration is in "
            "progress");
    }
    peaks::CaptureSessionOptions options;
    options.frame_align = frame_align;
    auto session = peaks::CaptureSession::start(path, overwrite, std::move(options));
    if (!session) return fail(std::move(session.error()));
    // A control that cannot take the sink has said so in the log; the capture then sees no
    // input and ends as a capture without peaks.
    (void)peak_dump_->install_sink((*session)->take_sink());
    HLOG_INFO(kClientTarget, "Diagnostic capture requested: {}", path);
    if (capture_) capture_->finish();
    capture_ = std::move(*session);
    return {};
}

void ClientCore::stop_diagnostic_capture() {
    if (capture_) capture_->request_stop();
}

bool ClientCore::is_diagnostic_capturing() const {
    return capture_ && capture_->is_running();
}

std::optional<std::string> ClientCore::diagnostic_capture_error() const {
    if (!capture_ || capture_->is_running()) return std::nullopt;
    return capture_->error();
}

Result<> ClientHandle::start_diagnostic_capture(const std::string& path, bool overwrite,
                                                bool frame_align) {
    return core_->start_diagnostic_capture(path, overwrite, frame_align);
}

void ClientHandle::stop_diagnostic_capture() {
    core_->stop_diagnostic_capture();
}

bool ClientHandle::is_diagnostic_capturing() const {
    return core_->is_diagnostic_capturing();
}

std::optional<std::string> ClientHandle::diagnostic_capture_error() const {
    return core_->diagnostic_capture_error();
}

}  // namespace halcyn::client
