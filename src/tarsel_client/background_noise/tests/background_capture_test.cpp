#include "tarsel_background_noise/background_capture.h"

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "halcyn_core/bytes.h"
#include "tarsel_interface_contract/peaks_message.h"

namespace halcyn::background_noise {
namespace {

using namespace std::chrono_literals;

// A peaks item whose record c has noise 100 + c, bin 10 * c + seed and mag_peak 1000 * c.
peaks::ForwardedMessage peaks_item(std::uint16_t seed) {
    peaks::ForwardedMessage item;
    item.kind = peaks::ForwardedKind::Peaks;
    for (std::size_t c = 0; c < calibration::kChannels; ++c) {
        std::uint8_t* record =
            item.bytes.data() + contract::peaks_offset::kPeaks + contract::kPeakRecordSize * c;
        le::store<std::uint16_t>(record, static_cast<std::uint16_t>(100 + c + seed));
        le::store<std::uint16_t>(record + 2, static_cast<std::uint16_t>(10 * c + seed));
        le::store<std::uint32_t>(record + 8, static_cast<std::uint32_t>(1000 * c));
    }
    return item;
}

peaks::ForwardedBatch batch_of(std::size_t messages) {
    peaks::ForwardedBatch batch;
    for (std::size_t i = 0; i < messages; ++i) batch.push_back(peaks_item(0));
    return batch;
}

TEST(CollectBatch, TakesEveryRecordOfEveryPeaksItemAndSkipsHeartbeats) {
    peaks::ForwardedBatch batch{peaks_item(1), peaks::ForwardedMessage{}, peaks_item(3)};
    batch[1].kind = peaks::ForwardedKind::Heartbeat;
    batch[1].bytes.fill(0xFF);  // a snapshot read as peaks would raise max_noise to 65535
    BackgroundCapture capture;
    collect_batch(batch, capture);

    EXPECT_EQ(capture.total, 16u);
    for (std::size_t c = 0; c < calibration::kChannels; ++c) {
        const auto& collector = capture.channels[c];
        EXPECT_EQ(collector.bins,
                  (std::vector<std::uint16_t>{static_cast<std::uint16_t>(10 * c + 1),
                                              static_cast<std::uint16_t>(10 * c + 3)}));
        // Channel 0 has no peak (mag_peak 0) and still counts.
        EXPECT_EQ(collector.magnitudes,
                  (std::vector<std::uint32_t>(2, static_cast<std::uint32_t>(1000 * c))));
        EXPECT_EQ(collector.max_noise, 100 + c + 3);
    }
}

// Runs a capture on a thread of its own while the test plays the pipeline's tee.
class CaptureRun {
  public:
    explicit CaptureRun(std::chrono::milliseconds deadline)
        : result_(asio::co_spawn(io_, capture_background(control_, deadline), asio::use_future)),
          thread_([this] { io_.run(); }) {}
    ~CaptureRun() {
        io_.stop();
        thread_.join();
    }

    // The sink as the tee picks it up.
    peaks::PeakSink take_sink() {
        for (int i = 0; i < 1000; ++i) {
            if (control_.changed())
                if (auto sink = control_.take_sink()) return sink;
            std::this_thread::sleep_for(5ms);
        }
        return nullptr;
    }
    BackgroundCapture result() {
        EXPECT_EQ(result_.wait_for(30s), std::future_status::ready);
        return result_.get();
    }
    peaks::PeakDumpControl& control() { return control_; }

  private:
    asio::io_context io_;
    peaks::PeakDumpControl control_;
    std::future<BackgroundCapture> result_;
    std::thread thread_;
};

TEST(CaptureBackground, StopsAfterTheBatchThatReachesTheTargetAndLetsTheSinkGo) {
    CaptureRun run(30'000ms);
    const auto sink = run.take_sink();
    ASSERT_TRUE(sink);
    // 6,000 messages are 48,000 records: the third batch crosses 100,000 and is taken whole.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(sink->try_send(asio::error_code{}, batch_of(6000)));
    const auto capture = run.result();
    EXPECT_EQ(capture.total, 144'000u);
    EXPECT_EQ(capture.channels[5].bins.size(), 18'000u);
    EXPECT_FALSE(sink->is_open());
    EXPECT_FALSE(run.control().changed());
}

TEST(CaptureBackground, EndsAtTheDeadlineOrWhenTheTeeClosesTheSink) {
    {
        CaptureRun run(50ms);
        const auto capture = run.result();
        EXPECT_EQ(capture.total, 0u);
        // The sink was never picked up: it is withdrawn again.
        EXPECT_FALSE(run.control().take_sink());
    }
    {
        CaptureRun run(30'000ms);
        const auto sink = run.take_sink();
        ASSERT_TRUE(sink);
        ASSERT_TRUE(sink->try_send(asio::error_code{}, batch_of(100)));
        // The receive of the batch happens before the close is seen.
        for (int i = 0; i < 1000 && sink->ready(); ++i) std::this_thread::sleep_for(5ms);
        sink->close();
        EXPECT_EQ(run.result().total, 800u);
    }
}

}  // namespace
}  // namespace halcyn::background_noise
