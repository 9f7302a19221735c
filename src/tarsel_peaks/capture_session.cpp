/*
 * Runs one peak-dump capture on its own thread. start() makes the sink, then the dumper, then the
 * thread, so a dumper that cannot be created is reported before any thread exists. Batches then
 * flow from the sink through a ChannelBatchSource into PeaksDumper::run(). Session and writer
 * share the stop, finished, abnormal and error state through shared pointers. The writer sets
 * finished last, so a caller that sees is_running() turn false can already read the final error().
 */
#include "tarsel_peaks/capture_session.h"

#include <pthread.h>

#include <exception>

#include <asio/system_executor.hpp>

#include "halcyn_core/log.h"
#include "tarsel_peaks/batch_source.h"
#include "tarsel_peaks/peaks_dumper.h"

namespace halcyn::peaks {
namespace {

constexpr const char* kAbnormalEnd = "the peak-dump writer failed abnormally";

// Moved whole into the thread's lambda, so the writer works on its own references and never
// touches the CaptureSession object.
struct WriterJob {
    std::unique_ptr<PeaksDumper> dumper;
    PeakSink source;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<bool>> finished;
    std::shared_ptr<std::atomic<bool>> abnormal;
    std::function<void()> before_writing;
};

}  // namespace

void CaptureSession::ErrorCell::store(std::string message) {
    std::lock_guard lock(mutex);
    // Later messages are dropped: after a failed write without a stop request, the write error
    // stays and the "ended on its own" text is ignored.
    if (!text) text = std::move(message);
}

std::optional<std::string> CaptureSession::ErrorCell::read() const {
    std::lock_guard lock(mutex);
    return text;
}

Result<std::unique_ptr<CaptureSession>> CaptureSession::start(const std::string& path,
                                                              bool overwrite,
                                                              CaptureSessionOptions options) {
    // The sink's handlers run on the writer's own runtime; the channel itself needs no
    // executor of a particular context.
    auto sink = make_peak_sink(asio::system_executor(), options.sink_capacity);
    // The sink is copied here for take_sink(); the local reference moves to the writer below, so
    // both ends share one channel.
    std::unique_ptr<CaptureSession> session(new CaptureSession(path, sink));
    DumpOptions dump;
    dump.path = path;
    dump.overwrite = overwrite;
    dump.frame_align = options.frame_align;
    dump.caps = options.caps;
    auto dumper = PeaksDumper::create(std::move(dump), session->stop_);
    if (!dumper) return fail(std::move(dumper.error()));

    session->writer_ = std::thread(
        [job = WriterJob{std::move(*dumper), std::move(sink), session->stop_, session->finished_,
                         session->abnormal_, std::move(options.before_writing)},
         error = session->error_]() mutable {
            pthread_setname_np(pthread_self(), "peak-dump-writer");
            try {
                if (job.before_writing) job.before_writing();
                std::unique_ptr<ChannelBatchSource> source;
                try {
                    source = std::make_unique<ChannelBatchSource>(job.source);
                } catch (const std::exception& e) {
                    HLOG_ERROR(kCaptureSessionTarget,
                               "Failed to build peak-dump writer runtime: {}", e.what());
                    error->store(fmt::format("writer runtime unavailable: {}", e.what()));
                    // With no source to read the channel, closing it is what tells the sending
                    // side to let go.
                    job.source->close();
                }
                if (source) {
                    auto result = job.dumper->run(*source);
                    // Destroying the source closes the channel, so the sender's session ends
                    // before the final checks, also when run() failed.
                    source.reset();
                    if (!result) {
                        HLOG_ERROR(kCaptureSessionTarget, "Peak dump writer failed: {}",
                                   result.error().full());
                        error->store(result.error().full());
                    }
                }
                const std::uint64_t written = job.dumper->peaks_written();
                HLOG_INFO(kCaptureSessionTarget, "Peak dump finished: {} peaks written", written);
                if (!job.stop->load()) {
                    error->store(
                        "the capture ended on its own — its input closed before the recording "
                        "did");
                }
                // Reported only if nothing was stored earlier: a stop request with zero peaks
                // gives this text, an unrequested end with zero peaks gives the one above.
                if (written == 0) {
                    error->store(
                        "no peaks captured — the capture ended before its first frame-start "
                        "heartbeat");
                }
            } catch (...) {
                job.abnormal->store(true);
                // Needed when the exception came before a source existed, for example from
                // before_writing.
                job.source->close();
                error->store(kAbnormalEnd);
            }
            // The dumper goes before finished is set, so it no longer exists once is_running()
            // returns false.
            job.dumper.reset();
            job.finished->store(true, std::memory_order_release);
        });
    return session;
}

CaptureSession::~CaptureSession() {
    finish();
}

std::optional<std::string> CaptureSession::error() const {
    return error_->read();
}

void CaptureSession::finish() {
    request_stop();
    // True when start() failed before the thread, or when finish() already joined, as in an
    // explicit call followed by the destructor.
    if (!writer_.joinable()) return;
    writer_.join();
    if (abnormal_->load()) {
        HLOG_ERROR(kCaptureSessionTarget, "the peak-dump writer thread failed abnormally");
    }
}

}  // namespace halcyn::peaks
