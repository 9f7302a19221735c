/*
 * Feeds hand-made receiver batches to a tee and checks what reaches the sink channel, the tee's
 * counters and the log. A test installs a sink through the control object, passes batches to
 * see(), then drains the channel without waiting. The control and the sink are what test and tee
 * share, so a session can end from several sides: the control clears or replaces the sink, the
 * reader closes it, or the tee is destroyed. The log capture is created before the tee acts, so
 * that it holds the session's closing line.
 */
#include "tarsel_peaks/peak_dump_tee.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/system_executor.hpp>

#include "halcyn_core/log.h"

namespace halcyn::peaks {
namespace {

using log::Level;
using receiver::ReceiverBatch;
using receiver::ReceiverItem;

constexpr const char* kFullWarning =
    "peak-dump sink full; dropping batches until the writer catches up";

// A peaks item whose bytes after the payload hold garbage, as a receiver may leave them.
ReceiverItem peaks_item(std::uint8_t fill) {
    ReceiverItem item;
    item.kind = receiver::ItemKind::Peaks;
    item.bytes.fill(fill);
    return item;
}

ReceiverItem heartbeat_item(std::uint8_t fill) {
    ReceiverItem item;
    item.kind = receiver::ItemKind::Heartbeat;
    item.bytes.fill(fill);
    return item;
}

ReceiverBatch batch_of(std::size_t items) {
    return ReceiverBatch(items, peaks_item(0x11));
}

struct Tee {
    std::shared_ptr<PeakDumpControl> control = std::make_shared<PeakDumpControl>();
    // Stays declared after control, because members are initialised in declaration order and this
    // one copies that pointer.
    PeakDumpTee tee{control};

    PeakSink install(std::size_t capacity = kPeakSinkCapacity) {
        auto sink = make_peak_sink(asio::system_executor(), capacity);
        EXPECT_TRUE(control->install_sink(sink));
        return sink;
    }
};

std::vector<ForwardedBatch> drain(PeakSinkChannel& sink) {
    std::vector<ForwardedBatch> out;
    // try_receive runs the handler before it returns and gives false once nothing is queued, so
    // the loop ends without blocking.
    while (sink.try_receive(
        [&](asio::error_code, ForwardedBatch b) { out.push_back(std::move(b)); })) {
    }
    return out;
}

TEST(PeakDumpTee, ForwardsACopyOfEachBatchWithPeaksPaddedByZeros) {
    Tee t;
    auto sink = t.install();
    t.tee.see(ReceiverBatch{peaks_item(0xAB), heartbeat_item(0xCD)});

    auto batches = drain(*sink);
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].size(), 2u);
    const auto& p = batches[0][0];
    EXPECT_EQ(p.kind, ForwardedKind::Peaks);
    EXPECT_TRUE(
        std::all_of(p.bytes.begin(), p.bytes.begin() + 147, [](auto b) { return b == 0xAB; }));
    // The source item held 0xAB here too, so zeros prove that the copy stops after 147 bytes.
    EXPECT_TRUE(std::all_of(p.bytes.begin() + 147, p.bytes.end(), [](auto b) { return b == 0; }));
    EXPECT_EQ(batches[0][1].kind, ForwardedKind::Heartbeat);
    EXPECT_TRUE(std::all_of(batches[0][1].bytes.begin(), batches[0][1].bytes.end(),
                            [](auto b) { return b == 0xCD; }));
    // The counter runs in messages of both kinds, not in batches: one batch of two items gives 2.
    EXPECT_EQ(t.tee.forwarded(), 2u);
}

TEST(PeakDumpTee, WithoutASinkOrAfterClearingNothingIsForwarded) {
    Tee t;
    t.tee.see(batch_of(3));
    EXPECT_FALSE(t.tee.has_sink());

    auto sink = t.install();
    t.control->clear_sink();
    t.tee.see(batch_of(3));
    EXPECT_FALSE(t.tee.has_sink());
    EXPECT_TRUE(drain(*sink).empty());
}

TEST(PeakDumpTee, SlowReaderLosesWholeBatchesWithOneWarningUntilItCatchesUp) {
    log::Capture capture;
    // On the heap, so that the tee can be destroyed midway while the sink and the capture live on.
    auto t = std::make_unique<Tee>();
    auto sink = t->install(2);
    for (int i = 0; i < 5; ++i) t->tee.see(batch_of(3));
    // Two of the five batches fit the capacity of 2: 2 * 3 = 6 messages forwarded and 3 * 3 = 9
    // dropped.
    EXPECT_EQ(t->tee.forwarded(), 6u);
    EXPECT_EQ(t->tee.dropped(), 9u);
    EXPECT_EQ(capture.count(Level::warn, kPeakDumpTeeTarget, kFullWarning), 1u);

    // Room again: the next batch goes through, and a new overflow warns again.
    ASSERT_EQ(drain(*sink).size(), 2u);
    t->tee.see(batch_of(3));
    t->tee.see(batch_of(3));
    t->tee.see(batch_of(3));
    // The totals run on across the drain: 6 + 2 * 3 = 12 forwarded, 9 + 3 = 12 dropped.
    EXPECT_EQ(t->tee.forwarded(), 12u);
    EXPECT_EQ(t->tee.dropped(), 12u);
    EXPECT_EQ(capture.count(Level::warn, kPeakDumpTeeTarget, kFullWarning), 2u);

    // The pipeline ending ends the session: its line, and the reader sees the end.
    t.reset();
    EXPECT_EQ(
        capture.count(Level::warn, kPeakDumpTeeTarget,
                      "peak dump session ended: 12 messages forwarded, 12 DROPPED to backpressure"),
        1u);
    EXPECT_FALSE(sink->is_open());
}

TEST(PeakDumpTee, ASecondSinkEndsTheFirstSessionAndStartsAtZero) {
    log::Capture capture;
    Tee t;
    auto first = t.install();
    t.tee.see(batch_of(4));
    auto second = t.install();
    t.tee.see(batch_of(2));

    EXPECT_EQ(capture.count(Level::info, kPeakDumpTeeTarget,
                            "peak dump session ended: 4 messages forwarded, none dropped"),
              1u);
    EXPECT_FALSE(first->is_open());
    EXPECT_EQ(t.tee.forwarded(), 2u);
    auto batches = drain(*second);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].size(), 2u);
}

TEST(PeakDumpTee, AReaderThatClosesItsSinkEndsTheSession) {
    log::Capture capture;
    Tee t;
    auto sink = t.install();
    t.tee.see(batch_of(1));
    sink->close();
    // This batch meets a closed sink and is not counted, so the session's line still says 1.
    t.tee.see(batch_of(1));
    EXPECT_FALSE(t.tee.has_sink());
    EXPECT_EQ(capture.count(Level::info, kPeakDumpTeeTarget,
                            "peak dump session ended: 1 messages forwarded, none dropped"),
              1u);
}

}  // namespace
}  // namespace halcyn::peaks
