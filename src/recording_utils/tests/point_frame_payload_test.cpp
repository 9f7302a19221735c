/*
 * Payloads are built by hand at fixed offsets, independently of the serialiser, and go into
 * decode_point_frame with a matching entry header. The results are checked for the minimum size,
 * the frame index, the state kind, the filtering of points and the treatment of trailing bytes.
 * The decoder's last argument chooses whether invalid points stay in the frame. The final test
 * goes the other way and checks the bytes that serialize_point_frame writes.
 */
#include "recording_utils/point_frame_payload.h"

#include <gtest/gtest.h>

#include "halcyn_core/bytes.h"

namespace halcyn::recording {
namespace {

HalcynPoint point(float range, std::uint8_t drop_reason, std::uint16_t azimuth_idx) {
    HalcynPoint p{};
    p.range_m = range;
    p.drop_reason = drop_reason;
    p.azimuth_idx = azimuth_idx;
    return p;
}

std::vector<std::uint8_t> payload_with(std::uint64_t total_frame_count, std::int16_t state_age,
                                       const std::vector<HalcynPoint>& points,
                                       std::size_t extra_bytes = 0) {
    // A head of 180 bytes, then 36 per point: two points and 3 extra bytes give 180 + 72 + 3 =
    // 255. The zero fill covers every field that is not stored below.
    std::vector<std::uint8_t> payload(180 + 36 * points.size() + extra_bytes, 0);
    le::store<std::uint64_t>(payload.data() + 40, total_frame_count);  // snapshot total_frame_count
    le::store<std::int16_t>(payload.data() + 156, state_age);          // host state_age_frames
    for (std::size_t i = 0; i < points.size(); ++i) {
        std::uint8_t* p = payload.data() + 180 + 36 * i;
        le::store<float>(p, points[i].range_m);
        le::store<std::uint16_t>(p + 28, points[i].azimuth_idx);
        p[32] = points[i].drop_reason;
    }
    return payload;
}

EntryHeader entry(std::uint16_t format, std::size_t size) {
    EntryHeader e;
    // Fixed values, so that a test can recognise the header's time in the decoded frame.
    e.timestamp_seconds = 42;
    e.timestamp_nanoseconds = 7;
    e.payload_format = format;
    e.data_size = static_cast<std::uint32_t>(size);
    return e;
}

TEST(PointFramePayload, ShortPayloadFailsWithItsSize) {
    // One byte less than the head, the largest size that must be refused.
    std::vector<std::uint8_t> payload(179);
    auto r = decode_point_frame(entry(0x0101, 179), payload, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "PointFrame payload is 179 bytes, need at least 180");
}

TEST(PointFramePayload, HeadOnlyPayloadIsAFrameWithoutPoints) {
    // The head alone is the smallest payload accepted. Format 0x0201 decodes as stateless, while
    // 0x0101 in the other tests decodes as carried.
    auto payload = payload_with(0, 0, {});
    auto r = decode_point_frame(entry(0x0201, 180), payload, false);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->frame.points.empty());
    EXPECT_EQ(r->frame.state_kind, types::StateKind::Stateless);
    EXPECT_EQ(r->frame.timestamp_seconds, 42);
    EXPECT_EQ(r->frame.timestamp_nanoseconds, 7u);
    EXPECT_FALSE(r->partial_trailing_point);
}

TEST(PointFramePayload, FrameIndexIsSnapshotCountPlusStateAge) {
    struct Case {
        std::uint64_t total;
        std::int16_t age;
        std::uint32_t expected;
    };
    // The age is signed, so 5 with -3 gives 2. The sum keeps its low 32 bits: 0x1FFFFFFFF + 1 =
    // 0x200000000 gives 0, and 0 - 1 wraps to 0xFFFFFFFF.
    for (const auto& c : {Case{8, 2, 10}, Case{10, 0, 10}, Case{5, -3, 2},
                          Case{0x1FFFFFFFFull, 1, 0}, Case{0, -1, 0xFFFFFFFFu}}) {
        auto payload = payload_with(c.total, c.age, {});
        auto r = decode_point_frame(entry(0x0101, payload.size()), payload, true);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->frame.frame_index, c.expected) << c.total << " " << c.age;
        EXPECT_EQ(r->frame.state_kind, types::StateKind::Carried);
    }
}

TEST(PointFramePayload, InvalidPointsAreRemovedUnlessKept) {
    // Drop reason 1 is the valid one, so 2 and 0 must both go. The azimuth index repeats the
    // position in this list, which proves that the survivors are the first and third points, still
    // in order.
    const std::vector<HalcynPoint> points = {point(1, 1, 0), point(2, 2, 1), point(3, 1, 2),
                                             point(4, 0, 3)};
    auto payload = payload_with(0, 0, points);
    auto kept = decode_point_frame(entry(0x0101, payload.size()), payload, true);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->frame.points.size(), 4u);
    EXPECT_EQ(kept->frame.points[3].range_m, 4.0f);
    auto valid = decode_point_frame(entry(0x0101, payload.size()), payload, false);
    ASSERT_TRUE(valid);
    ASSERT_EQ(valid->frame.points.size(), 2u);
    EXPECT_EQ(valid->frame.points[0].azimuth_idx, 0);
    EXPECT_EQ(valid->frame.points[1].azimuth_idx, 2);
    EXPECT_EQ(valid->frame.points[1].range_m, 3.0f);
}

TEST(PointFramePayload, OnlyMoreThanPaddingCountsAsAPartialPoint) {
    const std::vector<HalcynPoint> points = {point(1, 1, 0)};
    // Three bytes after the 216 of head and point pass as padding. The 20 used below are too many
    // for that but short of a 36-byte record, so they set the flag without adding a point.
    auto padded = payload_with(0, 0, points, 3);
    auto r = decode_point_frame(entry(0x0101, padded.size()), padded, true);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->partial_trailing_point);
    EXPECT_EQ(r->frame.points.size(), 1u);
    auto cut = payload_with(0, 0, points, 20);
    r = decode_point_frame(entry(0x0101, cut.size()), cut, true);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->partial_trailing_point);
    EXPECT_EQ(r->frame.points.size(), 1u);
}

TEST(PointFramePayload, SerialisedFrameHasZeroFillAndRecordsInOrder) {
    types::Frame frame;
    // Each snapshot byte holds its own index, so a shifted or shortened copy would show.
    for (std::size_t i = 0; i < frame.snapshot.size(); ++i)
        frame.snapshot[i] = static_cast<std::uint8_t>(i);
    frame.host_state.fill(0xEE);
    frame.points = {point(1.5f, 1, 9)};
    std::vector<std::uint8_t> out(1000, 0x77);  // stale content must not leak through
    serialize_point_frame(frame, out);
    // 180 + 36 for the single point, so the longer buffer passed in has to shrink.
    ASSERT_EQ(out.size(), 216u);
    EXPECT_EQ(out[153], 153);
    // The gaps after the snapshot (154 to 155) and after the host state (177 to 179) must be
    // written as zeros.
    EXPECT_EQ(out[154], 0);
    EXPECT_EQ(out[155], 0);
    EXPECT_EQ(out[156], 0xEE);
    EXPECT_EQ(out[176], 0xEE);
    EXPECT_EQ(out[177], 0);
    EXPECT_EQ(out[179], 0);
    // 1.5f is 0x3FC00000, stored lowest byte first.
    const std::vector<std::uint8_t> range = {0x00, 0x00, 0xC0, 0x3F};  // 1.5f
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 180, out.begin() + 184), range);
    EXPECT_EQ(out[180 + 28], 9);
    EXPECT_EQ(out[180 + 32], 1);
    EXPECT_EQ(point_frame_format(frame), PayloadFormat::StatelessPointFrame);  // kind None
    frame.state_kind = types::StateKind::Carried;
    EXPECT_EQ(point_frame_format(frame), PayloadFormat::PointFrame);
}

}  // namespace
}  // namespace halcyn::recording
