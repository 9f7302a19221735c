// The snapshot's byte layout: the defaults and the copy out of a heartbeat, against bytes
// computed by hand from the heartbeat and snapshot layouts.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "halcyn_types/snapshot.h"

namespace halcyn::types {
namespace {

// The layout fixes where the non-zero bytes fall. The polynomial's four two-byte values start at
// 111, so its third, 1000, lies at 115 and 116, low byte first. The last scale (i = 6) fills 131
// and 132, right before the DSP timestamp at 133.
TEST(DefaultSnapshot, IsZeroExceptTheNeutralReflectanceCalibration) {
    const StateSnapshot s = default_snapshot();
    // Polynomial 0, 0, 1000, 0 at 111; seven scales of 1000 (0x03E8) at 119.
    std::array<std::uint8_t, kSnapshotSize> expected{};
    expected[115] = 0xE8;
    expected[116] = 0x03;
    for (std::size_t i = 0; i < 7; ++i) {
        expected[119 + 2 * i] = 0xE8;
        expected[120 + 2 * i] = 0x03;
    }
    EXPECT_EQ(s, expected);
}

// Heartbeat payload whose every byte differs from its neighbours, so a field copied from the
// wrong offset or with the wrong length shows.
contract::HeartbeatMessage patterned_heartbeat() {
    // Bytes 0, 1 and 2 become 3, 10 and 17. As 7 and 256 share no factor, two offsets hold the
    // same value only when they lie a multiple of 256 apart.
    contract::HeartbeatMessage hb;
    for (std::size_t i = 0; i < hb.raw.size(); ++i)
        hb.raw[i] = static_cast<std::uint8_t>((i * 7 + 3) & 0xFF);
    return hb;
}

TEST(SnapshotFromHeartbeat, CopiesEveryFieldFromItsHeartbeatOffset) {
    const auto hb = patterned_heartbeat();
    const StateSnapshot s = snapshot_from_heartbeat(hb);
    // (snapshot offset, heartbeat offset, length), written out from the two layout tables.
    struct Run {
        std::size_t snap, hb, len;
    };
    // The rows follow each other without a gap or overlap in the snapshot: each starts where the
    // one before it ends, from 0 up to 154. Heartbeat bytes 108 to 115 appear twice, as they are
    // copied to 40 and again to 146. The 57-byte row takes in the reflectance polynomial and
    // scales.
    const Run runs[] = {
        {0, 50, 1},    {1, 42, 1},    {2, 43, 1},    {3, 44, 2},   {5, 46, 2},   {7, 48, 1},
        {8, 49, 1},    {9, 11, 8},    {17, 19, 4},   {21, 23, 1},  {22, 24, 2},  {24, 26, 2},
        {26, 28, 2},   {28, 30, 2},   {30, 32, 2},   {32, 34, 2},  {34, 36, 2},  {36, 38, 2},
        {38, 40, 2},   {40, 108, 8},  {48, 116, 8},  {56, 124, 4}, {60, 128, 1}, {61, 129, 4},
        {65, 0, 4},    {69, 4, 1},    {70, 5, 3},    {73, 8, 3},   {76, 51, 57}, {133, 133, 4},
        {137, 137, 8}, {145, 151, 1}, {146, 108, 8},
    };
    std::size_t covered = 0;
    for (const auto& run : runs) {
        for (std::size_t i = 0; i < run.len; ++i)
            EXPECT_EQ(s[run.snap + i], hb.raw[run.hb + i]) << "snapshot byte " << run.snap + i;
        covered += run.len;
    }
    // The loop checks only the bytes the table names, so a forgotten row would pass unnoticed. The
    // sum of the lengths exposes it by falling short of the snapshot size.
    EXPECT_EQ(covered, kSnapshotSize);
}

TEST(SnapshotFromHeartbeat, CraftedHeartbeatGivesHandComputedBytes) {
    // Only chosen bytes are set. The test relies on a new message being zeroed elsewhere: the
    // frame count reads back as 42 only if bytes 109 to 115 are zero.
    contract::HeartbeatMessage hb;
    hb.raw[0] = 0x05;   // serial 5
    hb.raw[4] = 4;      // Tarsel30
    hb.raw[42] = 7;     // PointCloud
    hb.raw[43] = 20;    // 10 fps
    hb.raw[44] = 0xC2;  // hfov 450 = 0x01C2
    hb.raw[45] = 0x01;
    hb.raw[46] = 0xF6;  // centre -10 = 0xFFF6
    hb.raw[47] = 0xFF;
    hb.raw[48] = 60;
    hb.raw[49] = 2;
    hb.raw[50] = 3;
    hb.raw[108] = 0x2A;  // total_frame_count 42
    hb.raw[133] = 0x15;  // DSP nanoseconds 0x0000CD15
    hb.raw[134] = 0xCD;
    hb.raw[137] = 0x64;  // DSP seconds 100
    hb.raw[151] = 1;     // CCW
    const StateSnapshot s = snapshot_from_heartbeat_payload(hb.raw);
    EXPECT_EQ(s[0], 3);
    EXPECT_EQ(s[1], 7);
    EXPECT_EQ(s[2], 20);
    EXPECT_EQ(s[3], 0xC2);
    EXPECT_EQ(s[4], 0x01);
    EXPECT_EQ(s[5], 0xF6);
    EXPECT_EQ(s[6], 0xFF);
    EXPECT_EQ(s[7], 60);
    EXPECT_EQ(s[8], 2);
    EXPECT_EQ(s[40], 0x2A);
    EXPECT_EQ(s[65], 0x05);
    EXPECT_EQ(s[69], 4);
    EXPECT_EQ(s[133], 0x15);
    EXPECT_EQ(s[134], 0xCD);
    EXPECT_EQ(s[137], 0x64);
    EXPECT_EQ(s[145], 1);
    // The low byte of the frame count shows up here as well as at 40, because the same heartbeat
    // field feeds both places.
    EXPECT_EQ(s[146], 0x2A);
    // These getters reassemble whole fields from the bytes checked above, so they test decoding as
    // well as copying.
    EXPECT_EQ(snapshot_total_frame_count(s), 42u);
    EXPECT_EQ(snapshot_serial_number(s), 5u);
    EXPECT_EQ(snapshot_product_id(s), 4);
}

TEST(SnapshotSetters, WriteLittleEndianFieldsAtTheirOffsets) {
    StateSnapshot s{};
    // Every byte of the test values differs within its field, so a swapped byte order shows:
    // serial 0x01020304 must put 0x04 at 65 and 0x01 at 68.
    set_snapshot_identity(s, 253, 0x01020304);
    set_snapshot_total_frame_count(s, 0x1122334455667788ull);
    // Seconds are passed first, although the nanoseconds come first in the layout: 0x0C0D0E0F goes
    // to 133 to 136 and 0x0A0B starts at 137.
    set_snapshot_dsp_timestamp(s, 0x0A0B, 0x0C0D0E0F);
    EXPECT_EQ(s[65], 0x04);
    EXPECT_EQ(s[68], 0x01);
    EXPECT_EQ(s[69], 253);
    EXPECT_EQ(s[40], 0x88);
    EXPECT_EQ(s[47], 0x11);
    EXPECT_EQ(s[133], 0x0F);
    EXPECT_EQ(s[136], 0x0C);
    EXPECT_EQ(s[137], 0x0B);
    EXPECT_EQ(s[138], 0x0A);
    EXPECT_EQ(s[139], 0x00);
}

}  // namespace
}  // namespace halcyn::types

namespace halcyn::types {
namespace {

TEST(SnapshotFromBytes, NeedsAtLeastTheSnapshotAndIgnoresTheRest) {
    // One byte less than the smallest accepted size, to pin the boundary exactly.
    const std::vector<std::uint8_t> short_buffer(153, 0);
    const auto too_short = snapshot_from_bytes(short_buffer);
    ASSERT_FALSE(too_short.has_value());
    EXPECT_EQ(too_short.error().text(), "SensorState payload is 153 bytes, need at least 154");

    // The stored form has 156 bytes, two more than the snapshot. The marker at 155 lies in that
    // tail, so the result must equal the one from the first 154 bytes alone.
    std::vector<std::uint8_t> stored(156, 0);
    stored[0] = 3;
    stored[153] = 9;
    stored[155] = 0xEE;
    const auto from_stored = snapshot_from_bytes(stored);
    ASSERT_TRUE(from_stored.has_value());
    EXPECT_EQ((*from_stored)[0], 3);
    EXPECT_EQ((*from_stored)[153], 9);
    const auto bare = snapshot_from_bytes(std::span(stored).first(154));
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(*bare, *from_stored);
}

TEST(StoredState, IsTheSnapshotFollowedByTwoZeroBytes) {
    StateSnapshot s{};
    // A non-zero fill makes the two zero bytes at the end distinguishable from snapshot content.
    s.fill(0x77);
    const StoredState stored = stored_state(s);
    for (std::size_t i = 0; i < 154; ++i) EXPECT_EQ(stored[i], 0x77);
    EXPECT_EQ(stored[154], 0);
    EXPECT_EQ(stored[155], 0);
}

}  // namespace
}  // namespace halcyn::types
