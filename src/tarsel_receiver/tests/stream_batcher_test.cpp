// The receiver's batching rules, fed datagram by datagram without a socket.
#include "tarsel_receiver/stream_batcher.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "halcyn_core/log.h"
#include "halcyn_types/snapshot.h"
#include "stream_datagrams.h"
#include "tarsel_receiver/receiver_target.h"

namespace halcyn::receiver {
namespace {

using log::Level;
using namespace testing;

// Answers every offer with `answer` and keeps what it accepted.
struct ScriptedSink final : BatchSink {
    // Tests change this between pushes to make the downstream fill up, close or recover at a
    // chosen datagram.
    SendOutcome answer = SendOutcome::Accepted;
    std::size_t offers = 0;
    std::vector<ReceiverBatch> accepted;

    // Only an accepted batch is moved out of the reference; on any other answer it stays with the
    // caller. The offer is counted in every case, so a test can tell a refused batch from one that
    // was not offered at all.
    SendOutcome offer(ReceiverBatch&& batch) override {
        ++offers;
        if (answer == SendOutcome::Accepted) accepted.push_back(std::move(batch));
        return answer;
    }
    std::size_t accepted_items() const {
        std::size_t n = 0;
        for (const auto& b : accepted) n += b.size();
        return n;
    }
};

// Splits into 1,800,000,000 s and 987,654,321 ns. The seconds differ from the payload helpers'
// default of 1,700,000,000, so a timestamp test can see which clock was used.
constexpr std::uint64_t kHostTimeNs = 1'800'000'000'987'654'321ull;

// Drives a batcher with a fixed host time and a scripted sink. Members are initialised in
// declaration order, so counters must stay above batcher, which is constructed from it. The
// capture comes last and therefore records only what is logged once the batcher exists.
struct Harness {
    explicit Harness(BatcherSettings settings = {})
        : counters(std::make_shared<ReceiverCounters>()), batcher(settings, counters) {}

    bool push(const Datagram& d) { return batcher.push(d, kHostTimeNs, sink); }

    std::shared_ptr<ReceiverCounters> counters;
    StreamBatcher batcher;
    ScriptedSink sink;
    log::Capture capture;
};

std::size_t warnings(const log::Capture& capture, const std::string& text) {
    return capture.count(Level::warn, kReceiverTarget, text);
}

// ---- sequence accounting -------------------------------------------------------------

enum class Kind { Dsp, Heartbeat };

// A run of sequence numbers for one message kind and the totals expected after it. The
// expectations follow the 16-bit unsigned distance between neighbours: 1 is in order, 0 is a
// duplicate, and a larger n means n - 1 lost.
struct SequenceCase {
    const char* name;
    Kind kind;
    std::vector<std::uint16_t> seqs;
    // The first datagram only sets the starting point, and a duplicate does not count as received.
    // So {4, 4, 5} gives 1 received and 1 duplicate.
    std::uint64_t received;
    std::uint64_t dropped;
    std::uint64_t duplicates;
    // The complete list: the test also fails on a warning that is not named here.
    std::vector<std::string> warnings;
};

class SequenceAccounting : public ::testing::TestWithParam<SequenceCase> {};

// Each case gets a new Harness, so no sequence state carries over from one case to the next.
TEST_P(SequenceAccounting, CountsAndWarns) {
    const SequenceCase& c = GetParam();
    Harness h;
    // A rate that never flushes early, so only the counters and warnings are in play.
    for (std::uint16_t seq : c.seqs)
        h.push(c.kind == Kind::Dsp ? peaks_datagram(seq, 1) : heartbeat_datagram(seq, 0));

    const ReceiverStats s = h.counters->snapshot();
    const bool dsp = c.kind == Kind::Dsp;
    EXPECT_EQ(dsp ? s.dsp_received : s.heartbeats_received, c.received);
    EXPECT_EQ(dsp ? s.dsp_dropped : s.heartbeats_dropped, c.dropped);
    EXPECT_EQ(dsp ? s.dsp_duplicates : s.heartbeat_duplicates, c.duplicates);
    // The other kind's counters are untouched.
    EXPECT_EQ(dsp ? s.heartbeats_received + s.heartbeats_dropped + s.heartbeat_duplicates
                  : s.dsp_received + s.dsp_dropped + s.dsp_duplicates,
              0u);
    // Finding each text once would not reveal extra warnings, so the total under this target is
    // compared with the length of the list as well.
    for (const auto& text : c.warnings) EXPECT_EQ(warnings(h.capture, text), 1u) << text;
    std::size_t sequence_warnings = 0;
    for (const auto& r : h.capture.records())
        sequence_warnings += r.level == Level::warn && r.target == kReceiverTarget;
    EXPECT_EQ(sequence_warnings, c.warnings.size());
}

// Distances wrap modulo 65536. From 65534 to 1 is 3, so the two numbers 65535 and 0 are lost. From
// 10 to 9 is 65535, so a single step back is reported as 65534 lost and not as a late arrival.
INSTANTIATE_TEST_SUITE_P(
    Cases, SequenceAccounting,
    ::testing::Values(
        SequenceCase{"FirstDspNotCounted", Kind::Dsp, {7}, 0, 0, 0, {}},
        SequenceCase{"FirstHeartbeatNotCounted", Kind::Heartbeat, {7}, 0, 0, 0, {}},
        SequenceCase{"InOrder", Kind::Dsp, {1, 2, 3, 4}, 3, 0, 0, {}},
        SequenceCase{"GapOfTwo",
                     Kind::Dsp,
                     {10, 13},
                     1,
                     2,
                     0,
                     {"DSP sequence drop detected: 10 -> 13 (2 dropped)"}},
        SequenceCase{"Duplicate", Kind::Dsp, {10, 10}, 0, 0, 1, {"DSP duplicate sequence ID: 10"}},
        SequenceCase{"WrapIsNoGap", Kind::Dsp, {65534, 65535, 0, 1}, 3, 0, 0, {}},
        SequenceCase{"StepBackIsLargeGap",
                     Kind::Dsp,
                     {10, 9},
                     1,
                     65534,
                     0,
                     {"DSP sequence drop detected: 10 -> 9 (65534 dropped)"}},
        SequenceCase{"GapAcrossWrap",
                     Kind::Dsp,
                     {65534, 1},
                     1,
                     2,
                     0,
                     {"DSP sequence drop detected: 65534 -> 1 (2 dropped)"}},
        SequenceCase{"HeartbeatGap",
                     Kind::Heartbeat,
                     {10, 13},
                     1,
                     2,
                     0,
                     {"Heartbeat sequence drop detected: 10 -> 13 (2 dropped)"}},
        SequenceCase{"HeartbeatDuplicate",
                     Kind::Heartbeat,
                     {4, 4, 5},
                     1,
                     0,
                     1,
                     {"Heartbeat duplicate sequence ID: 4"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The kinds are interleaved on purpose. With one shared sequence, going from 100 to 5 would look
// like a huge gap; with separate ones, 100 to 101 and 5 to 6 are each in order and add one
// received datagram.
TEST(StreamBatcher, KindsAreNumberedIndependently) {
    Harness h;
    h.push(peaks_datagram(100, 1));
    h.push(heartbeat_datagram(5, 0));
    h.push(peaks_datagram(101, 2));
    h.push(heartbeat_datagram(6, 0));
    const ReceiverStats s = h.counters->snapshot();
    EXPECT_EQ(s.dsp_received, 1u);
    EXPECT_EQ(s.heartbeats_received, 1u);
    EXPECT_EQ(s.dsp_dropped + s.heartbeats_dropped, 0u);
    // The embedded ramp of a heartbeat is not a DSP datagram and has no sequence number.
    EXPECT_EQ(h.capture.records().size(), 0u);
}

// ---- frame length from the heartbeat ---------------------------------------------------

struct FrameRateCase {
    const char* name;
    std::uint8_t raw_rate;
    // Compared only when flush_on_last_ramp is true, so the 0 in the overflow case is not checked.
    std::uint16_t peaks_per_frame;
    bool flush_on_last_ramp;
    const char* warning;  // null: none
};

class FrameLength : public ::testing::TestWithParam<FrameRateCase> {};

// A single heartbeat is enough to set the frame length. When no warning is expected, the search is
// for the function name alone, so a warning with other numbers would be found too.
TEST_P(FrameLength, FollowsTheHeartbeatRate) {
    const FrameRateCase& c = GetParam();
    Harness h;
    h.push(heartbeat_datagram(0, c.raw_rate));
    EXPECT_EQ(h.batcher.flush_on_last_ramp(), c.flush_on_last_ramp);
    if (c.flush_on_last_ramp) {
        EXPECT_EQ(h.batcher.peaks_per_frame(), c.peaks_per_frame);
    }
    if (c.warning) {
        EXPECT_EQ(warnings(h.capture, c.warning), 1u);
    } else {
        EXPECT_EQ(h.capture.count_containing("compute_peaks_per_frame"), 0u);
    }
}

// The overflow case needs the length calculated in a type wider than 16 bits. Cut to u16, 121760
// would become 56224, which looks like a usable frame length; instead the full value appears in
// the warning and the flag goes off.
INSTANTIATE_TEST_SUITE_P(Cases, FrameLength,
                         ::testing::Values(
                             // truncate((1 / (30500 / 1525) - 0.005) / 0.000524288) * 32 = 85 * 32
                             FrameRateCase{"TwentyFps", kRate20Fps, 2720, true, nullptr},
                             // No linescan case here: 85 fps is swept whatever the field of view.
                             FrameRateCase{"Code170", kRate85Fps, 384, true, nullptr},
                             FrameRateCase{"Code255", kRate127_5Fps, 160, true, nullptr},
                             // No valid rate: the flag stays on but no ramp ever matches.
                             FrameRateCase{"RateZero", 0, 0, true, nullptr},
                             FrameRateCase{
                                 "HalfFpsOverflows", kRateHalfFps, 0, false,
                                 "compute_peaks_per_frame=121760 exceeds the u16 maximum of 65535; "
                                 "flush-on-last-ramp is disabled"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Sends ramps first..last (inclusive) with consecutive sequence numbers.
void push_ramps(Harness& h, std::uint16_t& seq, std::uint16_t first, std::uint16_t last) {
    // The counter is wider than the arguments so that the loop can end when last is 65535; a
    // 16-bit counter would wrap to 0 and go on. seq is a reference, so later calls continue the
    // numbering without a gap.
    for (std::uint32_t ramp = first; ramp <= last; ++ramp)
        h.push(peaks_datagram(seq++, static_cast<std::uint16_t>(ramp)));
}

// Sizes in the order of acceptance show where the batcher cut the stream; refused batches do not
// appear.
std::vector<std::size_t> batch_sizes(const ScriptedSink& sink) {
    std::vector<std::size_t> sizes;
    for (const auto& b : sink.accepted) sizes.push_back(b.size());
    return sizes;
}

// Ramps count from 0, so the last one of a 384-ramp frame is 383. Starting at 370 keeps the
// pending batch well below 32, which leaves the end of the frame as the only reason to flush.
TEST(StreamBatcher, LastRampOfTheFrameIsSentAtOnce) {
    Harness h({.batch_size = 32, .use_msg_timestamp = true});
    std::uint16_t seq = 0;
    h.push(heartbeat_datagram(0, kRate85Fps));  // 384 ramps per frame
    push_ramps(h, seq, 370, 383);
    // The heartbeat batch, then the 14 ramps up to the frame's last, without waiting for 32.
    ASSERT_EQ(batch_sizes(h.sink), (std::vector<std::size_t>{2, 14}));
    EXPECT_EQ(h.sink.accepted[1].back().peaks_message().ramp_count(), 383);
    EXPECT_EQ(h.batcher.pending_size(), 0u);
}

// The 159 pushed ramps make four full batches, 4 * 32 = 128, and the remaining 31 go out because
// ramp 159 ends the 160-ramp frame. The leading 2 is the heartbeat's snapshot with its embedded
// ramp.
TEST(StreamBatcher, FullBatchesAndTheLastRampSplitAFrame) {
    Harness h({.batch_size = 32, .use_msg_timestamp = true});
    std::uint16_t seq = 0;
    h.push(heartbeat_datagram(0, kRate127_5Fps));  // 160 ramps, ramp 0 embedded
    push_ramps(h, seq, 1, 159);
    EXPECT_EQ(batch_sizes(h.sink), (std::vector<std::size_t>{2, 32, 32, 32, 32, 31}));
    // Arrival order is kept across batches.
    std::uint16_t expected_ramp = 0;
    // Starts from 0 although push_ramps starts from 1, because the heartbeat batch supplies ramp
    // 0. Snapshot items are passed over and do not advance the expected number.
    for (const auto& batch : h.sink.accepted)
        for (const auto& item : batch)
            if (!item.is_heartbeat()) {
                EXPECT_EQ(item.peaks_message().ramp_count(), expected_ramp++);
            }
}

// Ramps 0 to 19 fill two batches of 8 and leave 4 pending; the extra ramp makes 5. In 16 bits
// 0xFFFF + 1 would be 0, equal to the frame length of 0, and would flush those 5 early.
TEST(StreamBatcher, RateZeroFlushesOnlyFullBatches) {
    Harness h({.batch_size = 8, .use_msg_timestamp = true});
    std::uint16_t seq = 0;
    h.push(heartbeat_datagram(0, 0));
    push_ramps(h, seq, 0, 19);
    h.push(peaks_datagram(seq++, 0xFFFF));  // ramp_count + 1 must not wrap to 0
    EXPECT_EQ(batch_sizes(h.sink), (std::vector<std::size_t>{2, 8, 8}));
    EXPECT_EQ(h.batcher.pending_size(), 5u);
}

// Three heartbeats switch the early flush on, off and on again. The second must also discard the
// length of 384 that the first one set, or ramp 383 would still send the four pending ramps.
TEST(StreamBatcher, OverlongFrameDisablesEarlyFlushUntilAUsableRate) {
    Harness h({.batch_size = 32, .use_msg_timestamp = true});
    std::uint16_t seq = 0;
    h.push(heartbeat_datagram(0, kRate85Fps));
    h.push(heartbeat_datagram(1, kRateHalfFps));
    push_ramps(h, seq, 380, 383);  // 383 was the last ramp before: no longer flushes
    EXPECT_EQ(batch_sizes(h.sink), (std::vector<std::size_t>{2, 2}));
    EXPECT_EQ(h.batcher.pending_size(), 4u);

    // The sizes 4, 2, 2 are the waiting ramps, the heartbeat's own batch, and ramps 382 and 383,
    // which end a frame again now that the length is back at 384.
    h.push(heartbeat_datagram(2, kRate85Fps));  // flushes the 4, then its own batch
    push_ramps(h, seq, 382, 383);
    EXPECT_EQ(batch_sizes(h.sink), (std::vector<std::size_t>{2, 2, 4, 2, 2}));
}

// ---- heartbeat batches ------------------------------------------------------------------

TEST(StreamBatcher, HeartbeatSendsPendingThenItsSnapshotAndEmbeddedRamp) {
    // Three ramps are far from a full batch, yet they leave first: a heartbeat closes whatever is
    // pending, so its snapshot is always the first item of its own batch and arrival order is
    // kept.
    Harness h({.batch_size = 32, .use_msg_timestamp = true});
    std::uint16_t seq = 0;
    push_ramps(h, seq, 1, 3);
    const contract::HeartbeatMessage heartbeat = heartbeat_payload(kRate20Fps);
    h.push(heartbeat_datagram(0, heartbeat));

    ASSERT_EQ(batch_sizes(h.sink), (std::vector<std::size_t>{3, 2}));
    const ReceiverBatch& batch = h.sink.accepted[1];
    ASSERT_TRUE(batch[0].is_heartbeat());
    EXPECT_EQ(batch[0].snapshot(), types::snapshot_from_heartbeat(heartbeat));
    ASSERT_FALSE(batch[1].is_heartbeat());
    // Comparing all raw bytes, not just the ramp count, shows that the embedded ramp was copied
    // whole.
    EXPECT_EQ(batch[1].peaks_message().raw, heartbeat.embedded_ramp().raw);
    EXPECT_EQ(h.batcher.pending_size(), 0u);
}

// Two offers for two heartbeats show that an empty pending batch is not offered ahead of the
// heartbeat's own.
TEST(StreamBatcher, HeartbeatWithNothingPendingSendsOneBatch) {
    Harness h({.batch_size = 2, .use_msg_timestamp = true});
    h.push(heartbeat_datagram(0, kRate20Fps));
    h.push(heartbeat_datagram(1, kRate20Fps));
    EXPECT_EQ(batch_sizes(h.sink), (std::vector<std::size_t>{2, 2}));
    EXPECT_EQ(h.sink.offers, 2u);
}

// ---- timestamps ------------------------------------------------------------------------

TEST(StreamBatcher, HostTimeReplacesPeaksTimestampOnlyWhenAsked) {
    // Two equal datagrams fill a batch of 2, so the item can be inspected without a flush. In the
    // host-time run only the timestamp may change; comparing the raw bytes also catches damage to
    // any other field.
    for (const bool use_msg_timestamp : {true, false}) {
        Harness h({.batch_size = 2, .use_msg_timestamp = use_msg_timestamp});
        const contract::PeaksMessage sent = peaks_payload(5, 1'700'000'000, 42);
        h.push(peaks_datagram(0, sent));
        h.push(peaks_datagram(1, sent));
        ASSERT_EQ(h.sink.accepted.size(), 1u);
        const contract::PeaksMessage got = h.sink.accepted[0][0].peaks_message();
        contract::PeaksMessage expected = sent;
        if (!use_msg_timestamp) expected.set_timestamp(1'800'000'000, 987'654'321);
        EXPECT_EQ(got.raw, expected.raw) << "use_msg_timestamp=" << use_msg_timestamp;
    }
}

// The heartbeat's time is stored in its embedded ramp and reaches the sink twice, in the snapshot
// and in the ramp item. Host time has to be set before the two are derived, or they would
// disagree.
TEST(StreamBatcher, HostTimeReplacesHeartbeatRampTimestampInSnapshotAndRamp) {
    for (const bool use_msg_timestamp : {true, false}) {
        Harness h({.batch_size = 32, .use_msg_timestamp = use_msg_timestamp});
        const contract::HeartbeatMessage sent = heartbeat_payload(kRate20Fps, 1'700'000'000, 42);
        h.push(heartbeat_datagram(0, sent));
        ASSERT_EQ(h.sink.accepted.size(), 1u);
        const ReceiverBatch& batch = h.sink.accepted[0];

        contract::HeartbeatMessage expected = sent;
        if (!use_msg_timestamp) expected.set_embedded_timestamp(1'800'000'000, 987'654'321);
        EXPECT_EQ(batch[0].snapshot(), types::snapshot_from_heartbeat(expected));
        EXPECT_EQ(batch[1].peaks_message().raw, expected.embedded_ramp().raw);
        // Checks the values as literals too, since the comparisons above build their expectation
        // with the same conversion function.
        const types::DspTimestamp stamp = types::snapshot_dsp_timestamp(batch[0].snapshot());
        EXPECT_EQ(stamp.seconds, use_msg_timestamp ? 1'700'000'000 : 1'800'000'000);
        EXPECT_EQ(stamp.nanoseconds, use_msg_timestamp ? 42u : 987'654'321u);
        // Ties the two items of the batch together: both must carry the same nanoseconds.
        EXPECT_EQ(batch[1].peaks_message().timestamp_nanoseconds(), stamp.nanoseconds);
    }
}

// ---- datagrams that are not part of the stream -----------------------------------------

struct GarbageCase {
    const char* name;
    Datagram datagram;
    const char* warning;
};

class Garbage : public ::testing::TestWithParam<GarbageCase> {};

// push() still returns true, because false means that the receiver has to end, and a malformed
// datagram is no reason for that. It is counted as unparsable and must touch neither the pending
// batch nor the sequence counters.
TEST_P(Garbage, IsDroppedWithAWarning) {
    const GarbageCase& c = GetParam();
    Harness h;
    EXPECT_TRUE(h.push(c.datagram));
    EXPECT_EQ(warnings(h.capture, c.warning), 1u);
    EXPECT_EQ(h.batcher.unparsable(), 1u);
    EXPECT_EQ(h.batcher.pending_size(), 0u);
    const ReceiverStats s = h.counters->snapshot();
    EXPECT_EQ(s.dsp_received + s.dsp_dropped + s.heartbeats_received, 0u);
}

Datagram truncated_peaks() {
    Datagram d = peaks_datagram(0, 1);
    // erase() with a single iterator removes one byte, not the last three. The payload is
    // therefore one byte short of its 147, while the header in front stays whole.
    d.erase(d.end() - 3);  // 159 bytes: a 146-byte payload
    return d;
}

// The cases fail at successive checks. The empty datagram is below the 13-byte minimum and is
// reported with opcode 0x00; the second has exactly 13 bytes, so it gets past the size check and
// fails on its opcode; the third has a known opcode but the wrong payload size.
INSTANTIATE_TEST_SUITE_P(
    Cases, Garbage,
    ::testing::Values(
        GarbageCase{"Empty",
                    {},
                    "Dropping packet with opcode 0x00: Packet too small: expected at least 13 "
                    "bytes, got 0"},
        GarbageCase{"UnknownOpcode", Datagram(13, 0x0e),
                    "Dropping packet with opcode 0x0e: Invalid opcode: 0x0e"},
        GarbageCase{"ShortPeaks", truncated_peaks(),
                    "Dropping packet with opcode 0x04: Payload size mismatch for PeaksMessage: "
                    "expected 147 bytes, got 146"}),
    [](const auto& info) { return std::string(info.param.name); });

// These opcodes are valid but not part of the stream, so unlike garbage they raise neither a
// warning nor the unparsable count. With a batch size of 2, two of them would have been sent had
// they been queued.
TEST(StreamBatcher, OtherMessageKindsAreIgnoredSilently) {
    Harness h({.batch_size = 2, .use_msg_timestamp = true});
    const std::vector<std::uint8_t> payload{1, 2, 3};
    h.push(datagram(contract::opcode::kResponseMessage, 9, payload));
    h.push(datagram(44, 10, payload));
    EXPECT_EQ(h.batcher.pending_size(), 0u);
    EXPECT_EQ(h.batcher.unparsable(), 0u);
    EXPECT_TRUE(h.capture.records().empty());
    EXPECT_EQ(h.counters->snapshot().dsp_received, 0u);
}

// ---- the sink's answers -------------------------------------------------------------------

TEST(StreamBatcher, FullDownstreamCostsWholeBatchesAndWarnsSparingly) {
    // Losses are counted in items, not batches: 1000 refused batches of 2 add 2000. The running
    // total goes 2, 4, 6 and so on, but a warning appears only at 2, 1000 and 2000.
    Harness h({.batch_size = 2, .use_msg_timestamp = true});
    std::uint16_t seq = 0;
    push_ramps(h, seq, 1, 2);  // accepted
    h.sink.answer = SendOutcome::Full;
    push_ramps(h, seq, 1, 2000);  // 1000 batches of 2 lost
    EXPECT_EQ(h.counters->snapshot().backpressure_dropped, 2000u);
    EXPECT_EQ(h.sink.accepted.size(), 1u);
    EXPECT_EQ(warnings(h.capture, "Dropped 2 batch due to backpressure (total: 2)"), 1u);
    EXPECT_EQ(warnings(h.capture, "Dropped 2 batch due to backpressure (total: 1000)"), 1u);
    EXPECT_EQ(warnings(h.capture, "Dropped 2 batch due to backpressure (total: 2000)"), 1u);
    EXPECT_EQ(h.capture.count_containing("due to backpressure"), 3u);

    // A heartbeat batch that cannot be delivered is counted like any other.
    h.push(heartbeat_datagram(0, kRate20Fps));
    // The snapshot and its embedded ramp count as two items, 2000 + 2 = 2002. That total brings no
    // new warning, so the number of lines stays at 3.
    EXPECT_EQ(h.counters->snapshot().backpressure_dropped, 2002u);
    EXPECT_EQ(h.capture.count_containing("due to backpressure"), 3u);

    // A full downstream is not final: refused batches are gone, but the next one is offered as
    // usual and the drop count stops rising.
    h.sink.answer = SendOutcome::Accepted;  // the pipeline catches up
    push_ramps(h, seq, 1, 2);
    EXPECT_EQ(h.sink.accepted.size(), 2u);
    EXPECT_EQ(h.counters->snapshot().backpressure_dropped, 2002u);
}

// With a batch size of 2 the first push only queues, so the closed channel is noticed on the
// second, which is the first to make an offer.
TEST(StreamBatcher, ClosedDownstreamEndsTheReceiver) {
    Harness h({.batch_size = 2, .use_msg_timestamp = true});
    h.sink.answer = SendOutcome::Closed;
    EXPECT_TRUE(h.push(peaks_datagram(0, 1)));
    EXPECT_FALSE(h.push(peaks_datagram(1, 2)));
    EXPECT_TRUE(h.batcher.downstream_closed());
    EXPECT_EQ(h.capture.count(Level::info, kReceiverTarget,
                              "Downstream channel closed while sending batch - shutting down "
                              "receiver"),
              1u);
    // Nothing more is taken in or offered.
    EXPECT_FALSE(h.push(peaks_datagram(2, 3)));
    // Once closed is seen, the state is permanent: flush() also returns false without asking the
    // sink, and the offer count stays at 1.
    EXPECT_FALSE(h.batcher.flush(h.sink));
    EXPECT_EQ(h.sink.offers, 1u);
    // The batch refused by a closed channel is not backpressure, so it must not appear in that
    // counter.
    EXPECT_EQ(h.counters->snapshot().backpressure_dropped, 0u);

    h.batcher.finish_after_disconnect(h.sink);
    EXPECT_EQ(h.capture.count(Level::info, kReceiverTarget,
                              "Receiver loop exiting cleanly due to downstream disconnect"),
              1u);
}

// The pending ramps are offered before the heartbeat's batch, and the Closed answer stops the push
// there. One offer instead of two shows that the second batch was not tried; the three ramps are
// discarded, not kept for later.
TEST(StreamBatcher, ClosedDownstreamFoundByAHeartbeatStopsBeforeItsBatch) {
    Harness h({.batch_size = 32, .use_msg_timestamp = true});
    std::uint16_t seq = 0;
    push_ramps(h, seq, 1, 3);
    h.sink.answer = SendOutcome::Closed;
    EXPECT_FALSE(h.push(heartbeat_datagram(0, kRate20Fps)));
    EXPECT_EQ(h.sink.offers, 1u);
    EXPECT_EQ(h.batcher.pending_size(), 0u);
}

// Five ramps without a heartbeat give no known frame length and stay below 32, so only an explicit
// flush sends them. The second call returns true because false is kept for a closed downstream,
// not for an empty batch.
TEST(StreamBatcher, FlushHandsOverThePendingBatch) {
    Harness h({.batch_size = 32, .use_msg_timestamp = true});
    std::uint16_t seq = 0;
    push_ramps(h, seq, 1, 5);
    EXPECT_TRUE(h.sink.accepted.empty());
    EXPECT_TRUE(h.batcher.flush(h.sink));
    EXPECT_EQ(batch_sizes(h.sink), (std::vector<std::size_t>{5}));
    EXPECT_TRUE(h.batcher.flush(h.sink));  // nothing pending: nothing offered
    EXPECT_EQ(h.sink.offers, 1u);
}

}  // namespace
}  // namespace halcyn::receiver
