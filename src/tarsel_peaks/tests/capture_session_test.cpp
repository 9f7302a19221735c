/*
 * Runs whole capture sessions against temporary files and checks how each one ends: stopped on
 * request, stopped before any heartbeat, input closed early, writer throwing, or file refused.
 * Messages go in through the session's sink, and the tests wait for the writer to finish before
 * they look at the error or read the file back.
 */
#include "tarsel_peaks/capture_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "halcyn_core/log.h"
#include "peak_test_support.h"
#include "tarsel_peaks/peaks_dumper.h"

namespace halcyn::peaks {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::Optional;

// Polls until the session has finished; generous, for a loaded machine.
bool wait_finished(const CaptureSession& session) {
    // A steady clock keeps the limit unaffected by changes to the system time.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (session.is_running()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A running session with its own directory. Member order matters: path is built from dir, and on
// destruction the sink and session go before the directory does.
struct Session {
    TempDir dir;
    std::string path = dir.file("capture.hlcn");
    std::unique_ptr<CaptureSession> session;
    PeakSink sink;

    explicit Session(CaptureSessionOptions options = {}) {
        auto started = CaptureSession::start(path, false, std::move(options));
        EXPECT_TRUE(started) << started.error().full();
        session = std::move(*started);
        sink = session->take_sink();
    }
    void send(ForwardedBatch batch) {
        // The writer drains the sink; a full one would only mean a slow machine.
        while (!sink->try_send(asio::error_code{}, batch))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

TEST(CaptureSession, StoppedOnRequestEndsAtTheFrameBoundaryWithoutError) {
    // Installed before the session starts, so the start message waited for below cannot be missed.
    log::Capture capture;
    Session s;
    s.send({heartbeat(1), peaks(0), peaks(1)});
    // A stop that overtook the first heartbeat would end the capture empty.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (capture.count(log::Level::info, kPeaksDumperTarget,
                         "Frame-start heartbeat reached — starting peak dump") == 0 &&
           std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    s.session->request_stop();
    // Ramp 2 still belongs to the frame under way and is kept. The second heartbeat is the
    // boundary where the stop takes effect, so neither its state nor the ramp 0 after it is
    // written.
    s.send({peaks(2), heartbeat(2), peaks(0)});
    ASSERT_TRUE(wait_finished(*s.session));
    EXPECT_EQ(s.session->error(), std::nullopt);

    std::vector<std::uint16_t> ramps;
    const auto entries = read_capture(s.path);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().kind, CaptureEntry::Kind::State);
    for (const auto& entry : entries)
        for (auto r : ramps_of(entry)) ramps.push_back(r);
    EXPECT_THAT(ramps, ElementsAre(0, 1, 2));
    EXPECT_FALSE(s.sink->is_open());
}

TEST(CaptureSession, StoppedBeforeAnyFrameStartHeartbeat) {
    Session s;
    // Peaks without a heartbeat never align the dump, so the session ends with nothing captured
    // and must say so.
    s.send({peaks(5), peaks(6)});
    s.session->request_stop();
    ASSERT_TRUE(wait_finished(*s.session));
    EXPECT_THAT(s.session->error(),
                Optional(std::string("no peaks captured — the capture ended before its first "
                                     "frame-start heartbeat")));
}

TEST(CaptureSession, InputClosedBeforeTheStop) {
    Session s;
    s.send({heartbeat(1), peaks(0)});
    // Closing may discard what the writer has not taken yet; the error is the same.
    s.sink->close();
    // No stop was requested, which is what makes this ending an error.
    ASSERT_TRUE(wait_finished(*s.session));
    EXPECT_THAT(s.session->error(),
                Optional(std::string(
                    "the capture ended on its own — its input closed before the recording did")));
}

TEST(CaptureSession, AWriterThatFailsAbnormallyStillFinishes) {
    CaptureSessionOptions options;
    options.before_writing = [] {
        // The exception's own text is not passed on; the session reports a fixed message and still
        // closes the sink.
        throw std::runtime_error("boom");
    };
    Session s(std::move(options));
    ASSERT_TRUE(wait_finished(*s.session));
    EXPECT_THAT(s.session->error(),
                Optional(std::string("the peak-dump writer failed abnormally")));
    EXPECT_FALSE(s.sink->is_open());
}

TEST(CaptureSession, OpeningErrorIsReturnedUnchanged) {
    TempDir dir;
    const auto path = dir.file("taken.hlcn");
    std::ofstream(path) << "x";
    auto started = CaptureSession::start(path, false);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().full(),
              "output file " + path + " already exists — refusing to overwrite it");
    // The same existing file is accepted once overwriting is allowed, so the refusal above came
    // from the flag alone.
    EXPECT_TRUE(CaptureSession::start(path, true));
}

}  // namespace
}  // namespace halcyn::peaks
