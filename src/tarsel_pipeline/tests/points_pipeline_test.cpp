/*
 * Tests the points pipeline as a whole: hand-made heartbeats and ramps go in, and finished frames
 * come out through subscriptions. The tests that feed single batches call process_batch directly
 * and then empty the subscription, while the last four drive the run coroutine through a batch
 * channel. Order matters: ramps count only once a heartbeat has set the sensor state, and a
 * heartbeat that gets no ramps becomes a frame only when the next heartbeat arrives. Log lines,
 * counters, the change notifier, the tee and the errors of poisoned locks are checked along the
 * way.
 */
#include "tarsel_pipeline/points_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "halcyn_core/log.h"
#include "tests/frame_test_support.h"

namespace halcyn::pipeline {
namespace {

using receiver::ReceiverBatch;
using testing::Heartbeat;
using testing::heartbeat_item;
using testing::make_snapshot;
using testing::ramp_items;

constexpr std::uint8_t kIdle = 6;
constexpr std::uint8_t kPointCloud = 7;

// Literal-twin combining without an SNR gate or spatial filtering, so that hand-made ramps
// give predictable points: with a linescan heartbeat (64 ramps per frame) the pairs of
// ramps 0..31 are dropped (reason 71, linescan settling) and those of 32..63 are valid.
config::TarselConfig test_config(bool diagnostic_mode) {
    config::TarselConfig cfg;
    cfg.dsp.bandwidth_hz = 1.0e9f;
    cfg.dsp.peak_combine.twin_only = true;
    cfg.dsp.peak_combine.snr_pre_threshold_enabled = false;
    cfg.spatial_filter.enabled = false;
    // The one setting that callers choose: it decides whether points with a drop reason stay in
    // the published frame or are left out.
    cfg.frame_assembler.diagnostic_mode = diagnostic_mode;
    return cfg;
}

// A failed creation is reported with EXPECT because the ASSERT macros return without a value,
// which does not compile in a function that returns a pointer. The default handles are empty, so a
// test names only the notifier or tee it wants to watch.
std::unique_ptr<PointsPipeline> make_pipeline(bool diagnostic_mode, PipelineHandles handles = {}) {
    auto pipeline = PointsPipeline::create(test_config(diagnostic_mode), std::move(handles));
    EXPECT_TRUE(pipeline) << pipeline.error().full();
    return std::move(*pipeline);
}

// One batch with a single heartbeat. The device time is derived from the frame counter, so frame
// 10 carries 1'700'000'010 s and 250 ns, and a test can tell from a timestamp alone which
// heartbeat a frame was built from.
ReceiverBatch heartbeat_batch(std::uint64_t frame_counter, std::uint8_t state = kIdle) {
    return {heartbeat_item(Heartbeat{.frame_counter = frame_counter,
                                     .device_state = state,
                                     .dsp_seconds = 1'700'000'000 + frame_counter,
                                     .dsp_nanoseconds = 250})};
}

// Both bounds are included, so this is 64 ramps, one item each: exactly one complete linescan
// frame, which the pipeline can close without waiting for a further batch.
ReceiverBatch full_frame_batch() {
    return ramp_items(0, 63);
}

// Takes what is queued right now and stops at the first empty answer without waiting. The result
// is therefore complete only if the batches of interest were processed beforehand, as in the tests
// that call process_batch or wait for run to end.
std::vector<types::FramePtr> drain(FrameSubscription& subscription) {
    std::vector<types::FramePtr> frames;
    while (auto frame = subscription.try_receive()) frames.push_back(*frame);
    return frames;
}

// A failed ASSERT leaves only this helper, not the test that called it. The failure is recorded
// and the test carries on with its own checks.
void process(PointsPipeline& pipeline, const ReceiverBatch& batch) {
    auto processed = pipeline.process_batch(batch);
    ASSERT_TRUE(processed) << processed.error().full();
}

// The capture has to exist before the pipeline, since the set-up lines are written during
// creation, and must outlive the reset, since the shutdown lines are written when the pipeline is
// destroyed.
TEST(PointsPipeline, CreationLogsTheStageSetUpAndDropLogsTheirStatistics) {
    log::Capture capture;
    auto pipeline = make_pipeline(false);
    EXPECT_EQ(capture.count_containing("PeakCombiner: twin_only=true"), 1u);
    EXPECT_EQ(capture.count_containing("SpatialOutlierFilter: enabled=false"), 1u);
    pipeline.reset();
    EXPECT_EQ(capture.count(log::Level::info, kPeakSequencerTarget, "PeakSequencer shutting down"),
              1u);
    EXPECT_EQ(capture.count(log::Level::info, kSpatialOutlierFilterTarget,
                            "SpatialOutlierFilter shutting down"),
              1u);
    EXPECT_EQ(
        capture.count(log::Level::info, kFrameAssemblerTarget, "FrameAssembler shutting down"), 1u);
}

TEST(PointsPipeline, CreationFailsWithTheDspCheckMessage) {
    auto cfg = test_config(false);
    // 180 is the excluded upper end of the open range, so it is the smallest value above the range
    // that must be refused. The comparison with the full error text also shows that creation
    // passes the message on without a prefix.
    cfg.dsp.elevation_fov_deg = 180.0f;
    auto pipeline = PointsPipeline::create(cfg);
    ASSERT_FALSE(pipeline);
    EXPECT_EQ(pipeline.error().full(), "Invalid elevation_fov_deg 180. Must be in range (0, 180)");
}

// The 64 ramps form 32 pairs of 8 points each, 256 in total. Half of the pairs fall into the
// settling part, so a normal frame keeps 16 x 8 = 128 points while diagnostic mode keeps all 256,
// the dropped ones marked with their reason.
TEST(PointsPipeline, DiagnosticModeDecidesWhichPointsAFrameKeeps) {
    struct Case {
        bool diagnostic_mode;
        std::size_t expected_points;
    };
    for (const Case c : {Case{false, 16 * 8}, Case{true, 32 * 8}}) {
        auto pipeline = make_pipeline(c.diagnostic_mode);
        auto subscription = pipeline->subscribe(4);
        ASSERT_TRUE(subscription);
        process(*pipeline, heartbeat_batch(10, kPointCloud));
        process(*pipeline, full_frame_batch());

        const auto frames = drain(*subscription);
        ASSERT_EQ(frames.size(), 1u) << c.diagnostic_mode;
        const auto& frame = *frames[0];
        EXPECT_EQ(frame.points.size(), c.expected_points) << c.diagnostic_mode;
        EXPECT_EQ(frame.frame_index, 10u);
        EXPECT_EQ(frame.snapshot, make_snapshot(Heartbeat{.frame_counter = 10,
                                                          .device_state = kPointCloud,
                                                          .dsp_seconds = 1'700'000'010,
                                                          .dsp_nanoseconds = 250}));
        EXPECT_EQ(frame.state_kind, types::StateKind::Carried);
        // The frame starts with its first ramp pair.
        EXPECT_EQ(frame.timestamp_seconds, 2000);
        // Seconds and nanoseconds come from the ramps here. Had the heartbeat supplied them, they
        // would read 1'700'000'010 and 250, as in the snapshot checked above.
        EXPECT_EQ(frame.timestamp_nanoseconds, 700u);
        std::size_t valid = 0;
        for (const auto& point : frame.points) {
            if (point.drop_reason == types::kValidDropReason) {
                ++valid;
                EXPECT_EQ(point.combine_method,
                          std::to_underlying(dsp::CombineMethod::kLiteralTwin));
                // Point times are offsets that grow by 16384 ns per ramp. The first valid pair
                // starts at ramp 32, so no valid point may be earlier than 32 x 16384 = 524288 ns.
                EXPECT_GE(point.timestamp_nanosecs, 32u * 16384u);
            } else {
                EXPECT_EQ(point.drop_reason,
                          std::to_underlying(dsp::DropReason::kLinescanSettling));
            }
        }
        // The number of valid points is the same in both modes: diagnostic mode adds dropped
        // points to the frame but does not turn any of them into valid ones.
        EXPECT_EQ(valid, 16u * 8u);
        // The last pair (ramp 62) is the last point's timestamp.
        EXPECT_EQ(frame.points.back().timestamp_nanosecs, 62u * 16384u);
    }
}

// Without a heartbeat the number of ramps per frame is unknown, so early ramps must be discarded
// rather than held back. Diagnostic mode is on so that points with a drop reason would show up in
// the count as well.
TEST(PointsPipeline, PeaksBeforeTheFirstHeartbeatProduceNothing) {
    auto pipeline = make_pipeline(true);
    auto subscription = pipeline->subscribe(4);
    ASSERT_TRUE(subscription);

    process(*pipeline, full_frame_batch());
    EXPECT_FALSE(pipeline->current_state().has_value());
    // The shared cell can be read before the first heartbeat: it then holds the default snapshot,
    // whereas current_state is empty until a real state has arrived.
    EXPECT_EQ(*pipeline->sensor_state_cell()->read(), types::default_snapshot());
    EXPECT_EQ(pipeline->frames_published(), 0u);

    process(*pipeline, heartbeat_batch(10, kPointCloud));
    // The first heartbeat gives no frame either, because there is no earlier heartbeat whose state
    // could be published.
    EXPECT_EQ(pipeline->frames_published(), 0u);
    ASSERT_TRUE(pipeline->current_state().has_value());
    EXPECT_EQ(pipeline->current_state()->peaks_per_frame, 64u);
    EXPECT_EQ(*pipeline->sensor_state_cell()->read(),
              heartbeat_batch(10, kPointCloud)[0].snapshot());

    // Only the ramps after the heartbeat make up the frame.
    process(*pipeline, full_frame_batch());
    const auto frames = drain(*subscription);
    // One frame with 32 x 8 = 256 points. Ramps kept from before the heartbeat would have led to a
    // second frame or to a different count.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->points.size(), 32u * 8u);
}

// The steps run on one pipeline and build on each other: each row gives the total number of builds
// expected so far, so a step that repeats the total must have reused the table. The frame counter
// rises with every step, which shows that a new heartbeat alone is no cause for a rebuild.
TEST(PointsPipeline, MirrorTableIsRemadeOnlyWhenItsSettingsChange) {
    auto pipeline = make_pipeline(false);
    EXPECT_EQ(pipeline->mirror_lut(), nullptr);
    struct Step {
        std::uint8_t frame_rate_raw;
        std::uint16_t hfov_raw;
        std::uint8_t device_state;
        std::uint64_t builds;
    };
    const Step steps[] = {
        {20, 600, kPointCloud, 1},  // 10 fps, 60 degrees
        {20, 600, kPointCloud, 1},  // unchanged
        {20, 600, kIdle, 1},        // the state alone does not touch the table
        {20, 450, kIdle, 2},        // field of view
        {40, 450, kIdle, 3},        // frame rate
        {170, 0, kIdle, 4},         // linescan: the zero-velocity table
        {170, 0, kPointCloud, 4},   // which is kept too
    };
    std::uint64_t counter = 10;
    for (const Step& step : steps) {
        SCOPED_TRACE(counter);
        // Address and build count are read before the heartbeat is processed, since they are the
        // reference for the checks below. Before the first step there is no table, hence the null
        // pointer.
        const float* before =
            pipeline->mirror_lut() ? pipeline->mirror_lut()->table.data() : nullptr;
        const std::uint64_t builds_before = pipeline->mirror_lut_builds();
        process(*pipeline, {heartbeat_item(Heartbeat{.frame_counter = counter++,
                                                     .device_state = step.device_state,
                                                     .frame_rate_raw = step.frame_rate_raw,
                                                     .hfov_raw = step.hfov_raw})});
        ASSERT_NE(pipeline->mirror_lut(), nullptr);
        EXPECT_EQ(pipeline->mirror_lut_builds(), step.builds);
        // When no build is expected, the data must still be at the same address. This catches a
        // table that was replaced without being counted.
        if (step.builds == builds_before) {
            EXPECT_EQ(pipeline->mirror_lut()->table.data(), before);
        }
        const HalcynSensorState& state = *pipeline->current_state();
        // A table computed anew from the current state must match the kept one. Otherwise a
        // setting that influences the table could change without triggering a rebuild, and the
        // count alone would not reveal it.
        const dsp::MirrorVelocityLut fresh = dsp::mirror_lut_for_state(state);
        // With a zero field of view the table is marked as disabled but still exists, so the
        // pointer is not null in that case.
        EXPECT_EQ(pipeline->mirror_lut()->enabled, step.hfov_raw != 0);
        EXPECT_EQ(pipeline->mirror_lut()->table, fresh.table);
        EXPECT_EQ(pipeline->mirror_lut()->lower_limit, fresh.lower_limit);
        EXPECT_EQ(pipeline->mirror_lut()->linear_velocity, fresh.linear_velocity);
    }
}

// Six heartbeats, 10 to 15, give five frames, 10 to 14. The slow subscription holds two, so it
// keeps 10 and 11 and loses 12, 13 and 14. Publishing does not wait for room, which is why the
// fast subscription still receives all five.
TEST(PointsPipeline, SlowSubscriberLosesTheNewestFramesWhileOthersGetAll) {
    log::Capture capture;
    auto pipeline = make_pipeline(false);
    auto slow = pipeline->subscribe(2);
    auto fast = pipeline->subscribe(16);
    ASSERT_TRUE(slow && fast);
    EXPECT_EQ(pipeline->subscriber_count(), 0u);  // picked up at the next batch

    // Heartbeats without ramps: from the second one on, one state-only frame per batch.
    for (std::uint64_t counter = 10; counter <= 15; ++counter) {
        process(*pipeline, heartbeat_batch(counter));
    }
    EXPECT_EQ(pipeline->subscriber_count(), 2u);
    EXPECT_EQ(pipeline->frames_published(), 5u);

    const auto slow_frames = drain(*slow);
    ASSERT_EQ(slow_frames.size(), 2u);
    EXPECT_EQ(slow_frames[0]->frame_index, 10u);
    EXPECT_EQ(slow_frames[1]->frame_index, 11u);
    EXPECT_EQ(slow->dropped(), 3u);
    EXPECT_EQ(capture.count(log::Level::warn, kFrameSubscriptionTarget,
                            "FrameSubscription: buffer full, dropping frame"),
              3u);

    const auto fast_frames = drain(*fast);
    ASSERT_EQ(fast_frames.size(), 5u);
    for (std::size_t i = 0; i < fast_frames.size(); ++i) {
        // Both subscriptions must hand out the same frame object, not equal copies. This can be
        // compared only for the first two frames, as the slow one has no counterpart for the
        // others.
        EXPECT_EQ(fast_frames[i].get(), i < 2 ? slow_frames[i].get() : fast_frames[i].get());
        EXPECT_EQ(fast_frames[i]->frame_index, 10u + i);
    }
    EXPECT_EQ(fast->dropped(), 0u);

    // A subscriber that goes away is forgotten at the next frame.
    { auto gone = std::move(*slow); }
    process(*pipeline, heartbeat_batch(16));
    EXPECT_EQ(pipeline->subscriber_count(), 1u);
}

// A heartbeat is held back until the next one shows that no ramps came in between. Thus 20 gives
// nothing, 21 publishes the state of 20, and so on up to 23, which publishes 22.
TEST(PointsPipeline, HeartbeatsWithoutRampsGiveOnePointlessFramePerBatchOneHeartbeatLate) {
    auto pipeline = make_pipeline(false);
    auto subscription = pipeline->subscribe(8);
    ASSERT_TRUE(subscription);

    process(*pipeline, heartbeat_batch(20));
    EXPECT_TRUE(drain(*subscription).empty());
    for (std::uint64_t counter = 21; counter <= 23; ++counter) {
        process(*pipeline, heartbeat_batch(counter));
        const auto frames = drain(*subscription);
        ASSERT_EQ(frames.size(), 1u) << counter;
        const auto& frame = *frames[0];
        const auto previous = counter - 1;
        EXPECT_TRUE(frame.points.empty());
        EXPECT_EQ(frame.frame_index, previous);
        EXPECT_EQ(frame.snapshot, heartbeat_batch(previous)[0].snapshot());
        // With no ramps to take a time from, the frame uses the device time of the heartbeat it
        // describes, not that of the heartbeat that released it.
        EXPECT_EQ(frame.timestamp_seconds, static_cast<std::int64_t>(1'700'000'000 + previous));
        EXPECT_EQ(frame.timestamp_nanoseconds, 250u);
        EXPECT_EQ(frame.state_kind, types::StateKind::Carried);
        EXPECT_EQ(types::host_state_from_raw(frame.host_state).state_age_frames, 0);
    }
}

// A heartbeat signals and releases a state-only frame only if no frame was published since the
// previous heartbeat. The test keeps its own share of the notifier, so it can read the signal
// count after each batch.
TEST(PointsPipeline, RampFramesSuppressStateOnlyFrames) {
    auto notifier = std::make_shared<ChangeNotifier>();
    auto pipeline = make_pipeline(false, PipelineHandles{.change_notifier = notifier});
    auto subscription = pipeline->subscribe(8);
    ASSERT_TRUE(subscription);

    process(*pipeline, heartbeat_batch(10, kPointCloud));  // no frame since start: signal
    EXPECT_EQ(notifier->signal_count(), 1u);
    process(*pipeline, full_frame_batch());  // end of frame: signal
    EXPECT_EQ(notifier->signal_count(), 2u);
    process(*pipeline, heartbeat_batch(11, kPointCloud));  // a frame came: no signal
    EXPECT_EQ(notifier->signal_count(), 2u);
    // A frame was published since the stash, so the heartbeat does not give a state frame.
    auto frames = drain(*subscription);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->points.size(), 16u * 8u);

    process(*pipeline, heartbeat_batch(12, kPointCloud));  // nothing since: signal
    EXPECT_EQ(notifier->signal_count(), 3u);
    frames = drain(*subscription);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0]->points.empty());
    // The frame describes heartbeat 11, the one that was not followed by ramps. Heartbeat 10 gets
    // no frame of its own because the ramp frame already carried its state.
    EXPECT_EQ(frames[0]->frame_index, 11u);
}

// Adds up the items of the batches it is shown. The total lives outside the object, because the
// tee is handed over to the pipeline and the test could not reach a plain member afterwards.
class CountingTee : public BatchTee {
  public:
    explicit CountingTee(std::shared_ptr<std::size_t> messages) : messages_(std::move(messages)) {}
    void see(const ReceiverBatch& batch) override { *messages_ += batch.size(); }

  private:
    std::shared_ptr<std::size_t> messages_;
};

TEST(PointsPipeline, TeeSeesEveryBatchIncludingThoseBeforeTheFirstHeartbeat) {
    auto seen = std::make_shared<std::size_t>(0);
    auto pipeline =
        make_pipeline(false, PipelineHandles{.tee = std::make_unique<CountingTee>(seen)});
    process(*pipeline, full_frame_batch());
    process(*pipeline, heartbeat_batch(1));
    // 64 ramps plus one heartbeat. The ramps are discarded for lack of a state, so the count of 65
    // shows that the tee gets a batch whether or not it leads to points.
    EXPECT_EQ(*seen, 65u);
}

// One heartbeat batch is enough for both cases, since processing it looks into the inbox for new
// subscribers and writes the new state to the cell. The inbox lock is needed even though nobody
// has subscribed. Each case has its own pipeline, so exactly one lock is poisoned.
TEST(PointsPipeline, BrokenSharedLocksEndProcessingWithAnErrorNamingTheLock) {
    struct Case {
        const char* name;
        bool poison_inbox;
        const char* expected;
    };
    const Case cases[] = {
        {"sensor state", false,
         "sensor state lock poisoned: a holder failed while it held the lock"},
        {"inbox", true, "subscriber inbox lock poisoned: a holder failed while it held the lock"},
    };
    for (const auto& c : cases) {
        auto pipeline = make_pipeline(false);
        if (c.poison_inbox) {
            pipeline->subscriber_inbox()->poison();
        } else {
            pipeline->sensor_state_cell()->poison();
        }
        auto processed = pipeline->process_batch(heartbeat_batch(1));
        ASSERT_FALSE(processed) << c.name;
        EXPECT_EQ(processed.error().full(), c.expected);
    }
}

TEST(PointsPipeline, RunTakesBatchesFromTheChannelUntilItCloses) {
    log::Capture capture;
    asio::io_context context;
    auto pipeline = make_pipeline(false);
    auto subscription = pipeline->subscribe(8);
    ASSERT_TRUE(subscription);
    BatchChannel channel(context.get_executor());  // unbuffered: a send completes on receipt

    // Stays empty while run is still going, which keeps "not finished" apart from "finished with
    // an error".
    std::optional<Result<>> outcome;
    asio::co_spawn(context, pipeline->run(channel), [&](std::exception_ptr error, Result<> result) {
        ASSERT_FALSE(error);
        outcome = std::move(result);
    });
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            for (std::uint64_t counter = 30; counter <= 32; ++counter) {
                co_await channel.async_send(asio::error_code{}, heartbeat_batch(counter),
                                            asio::use_awaitable);
            }
            // As each send has completed by then, the third batch is already with the pipeline and
            // closing cannot discard it. A closed channel is a regular end, so run must return
            // success.
            channel.close();
        },
        asio::detached);

    // Runs the handlers on this thread, one at a time, until run has reported its result. The
    // limit on the rounds turns a coroutine that hangs into a failed test instead of an endless
    // one.
    for (int i = 0; i < 100000 && !outcome; ++i) {
        context.run_one_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(*outcome) << outcome->error().full();
    EXPECT_EQ(capture.count(log::Level::info, kPointsPipelineTarget,
                            "PointsPipeline starting (single-task mode)"),
              1u);
    EXPECT_EQ(capture.count(log::Level::info, kPointsPipelineTarget,
                            "PointsPipeline input channel closed"),
              1u);
    const auto frames = drain(*subscription);
    // Three heartbeats give two frames: 32 is still waiting for a successor when the channel
    // closes, and closing does not publish it.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0]->frame_index, 30u);
    EXPECT_EQ(frames[1]->frame_index, 31u);
}

TEST(PointsPipeline, RunOnAMultiThreadedRuntimeServesAPollingSubscriber) {
    // As in a client: the receiver offers batches from its own thread without waiting, the
    // pipeline runs on a two-thread runtime, the application polls its subscription.
    asio::io_context context;
    auto pipeline = make_pipeline(false);
    // Room for 64 frames is more than the 39 expected, so a slow polling loop cannot cause drops
    // and every index must arrive.
    auto subscription = pipeline->subscribe(64);
    ASSERT_TRUE(subscription);
    BatchChannel channel(context.get_executor(), 10);
    // Written by a worker thread and read by the test thread, hence atomic.
    std::atomic<bool> finished{false};
    asio::co_spawn(context, pipeline->run(channel), [&](std::exception_ptr, Result<> result) {
        EXPECT_TRUE(result);
        finished = true;
    });
    std::vector<std::thread> workers;
    // The workers start after the coroutine was spawned, because io_context::run returns as soon
    // as there is no work left. For the same reason they end by themselves once the coroutine has
    // finished.
    for (int i = 0; i < 2; ++i) workers.emplace_back([&] { context.run(); });

    std::thread producer([&] {
        for (std::uint64_t counter = 100; counter < 140;) {
            // The channel buffers ten batches and try_send fails when it is full. The counter
            // moves on only after a success, so a refused heartbeat is offered again and the
            // sequence from 100 to 139 has no gaps.
            if (channel.try_send(asio::error_code{}, heartbeat_batch(counter))) {
                ++counter;
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::vector<std::uint32_t> indices;
    for (int i = 0; i < 10'000'000 && indices.size() < 39; ++i) {
        if (auto frame = subscription->try_receive()) {
            indices.push_back((*frame)->frame_index);
        } else {
            std::this_thread::yield();
        }
    }
    producer.join();
    // Closing is what ends run and thereby lets the workers return, so it must come before they
    // are joined. Only after the joins is the finished flag certain to be set.
    channel.close();
    for (auto& worker : workers) worker.join();
    EXPECT_TRUE(finished);
    ASSERT_EQ(indices.size(), 39u);
    for (std::size_t i = 0; i < indices.size(); ++i) EXPECT_EQ(indices[i], 100u + i);
}

TEST(PointsPipeline, RunCanBeAbandonedWhileItWaitsForABatch) {
    using namespace asio::experimental::awaitable_operators;
    log::Capture capture;
    asio::io_context context;
    auto pipeline = make_pipeline(false);
    BatchChannel channel(context.get_executor(), 4);

    // As the client's stop watch does: whichever ends first ends the task.
    std::optional<std::size_t> winner;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            asio::steady_timer watch(co_await asio::this_coro::executor,
                                     std::chrono::milliseconds(20));
            // The operator waits for the first of the two, cancels the other and resumes when both
            // are done. No batch is sent and the channel stays open, so only the timer can win; as
            // the second operand it has index 1.
            auto result =
                co_await (pipeline->run(channel) || watch.async_wait(asio::use_awaitable));
            winner = result.index();
        },
        asio::detached);
    for (int i = 0; i < 100000 && !winner; ++i) {
        context.run_one_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(winner.has_value());
    EXPECT_EQ(*winner, 1u);
    // A cancelled wait must not be taken for a closed channel, so the closing message may not
    // appear. The pipeline is still whole and logs its shutdown as usual when destroyed.
    EXPECT_EQ(capture.count_containing("PointsPipeline input channel closed"), 0u);
    pipeline.reset();
    EXPECT_EQ(
        capture.count(log::Level::info, kFrameAssemblerTarget, "FrameAssembler shutting down"), 1u);
}

TEST(PointsPipeline, RunEndsWithTheErrorOfABrokenLock) {
    asio::io_context context;
    auto pipeline = make_pipeline(false);
    pipeline->sensor_state_cell()->poison();
    BatchChannel channel(context.get_executor(), 4);
    // The batch is buffered before the coroutine runs for the first time. The channel is not
    // closed in this test, so run can end only through the error of the poisoned lock.
    ASSERT_TRUE(channel.try_send(asio::error_code{}, heartbeat_batch(1)));

    std::optional<Result<>> outcome;
    asio::co_spawn(context, pipeline->run(channel),
                   [&](std::exception_ptr, Result<> result) { outcome = std::move(result); });
    for (int i = 0; i < 100000 && !outcome; ++i) {
        context.run_one_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().full(),
              "sensor state lock poisoned: a holder failed while it held the lock");
}

}  // namespace
}  // namespace halcyn::pipeline
