// The C frame, point and sensor-state functions as a C caller uses them: null pointers,
// caller buffers, and records written whole or not at all.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "halcyn.h"

namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// The fields besides range and angles get recognisable values, so a test can tell whether a
// rewrite of the geometry left them alone.
HalcynPoint point(float r, float az, float el) {
    HalcynPoint p{};
    p.range_m = r;
    p.azimuth_rad = az;
    p.elevation_rad = el;
    p.doppler_mps = 1.5f;
    p.timestamp_nanosecs = 99;
    p.drop_reason = 1;
    p.user_data[0] = 7;
    return p;
}

// A record of one repeated byte. A function that fails must leave it exactly so, and one that
// succeeds must overwrite the fields it sets.
HalcynFrameMeta filled_meta(std::uint8_t fill) {
    HalcynFrameMeta meta;
    std::memset(&meta, fill, sizeof meta);
    return meta;
}

// Compares the whole record, so a partial write shows even in a field that no test names.
bool same_bytes(const HalcynFrameMeta& a, const HalcynFrameMeta& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(CPointsXyz, ConvertsAndChecksPointers) {
    // The second point looks straight up, so x is nearly 0 and z is the full 3 m. x is compared
    // with a tolerance because the float quarter turn is not exact.
    const HalcynPoint points[2] = {point(2.0f, 0.0f, 0.0f), point(3.0f, 0.0f, 1.5707964f)};
    // The nines mark untouched memory: the failing calls and the call with count 0 must leave them
    // in place.
    float xyz[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_FALSE(halcyn_points_xyz(nullptr, 2, xyz));
    EXPECT_FALSE(halcyn_points_xyz(points, 2, nullptr));
    EXPECT_EQ(xyz[0], 9.0f);
    EXPECT_TRUE(halcyn_points_xyz(points, 0, xyz));
    EXPECT_EQ(xyz[0], 9.0f);  // count 0 writes nothing
    ASSERT_TRUE(halcyn_points_xyz(points, 2, xyz));
    EXPECT_FLOAT_EQ(xyz[0], 2.0f);
    EXPECT_EQ(xyz[1], 0.0f);
    EXPECT_EQ(xyz[2], 0.0f);
    EXPECT_NEAR(xyz[3], 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(xyz[5], 3.0f);
}

TEST(CPointsSetXyz, RewritesOnlyTheGeometry) {
    HalcynPoint points[2] = {point(1, 1, 1), point(1, 1, 1)};
    // The first position gives range sqrt(0 + 16 + 9) = 5, azimuth atan2(4, 0), a quarter turn,
    // and elevation asin(3 / 5) = asin(0.6). The second has NaN in x only, which is enough to void
    // the whole position.
    const float xyz[6] = {0.0f, 4.0f, 3.0f, kNan, 1.0f, 1.0f};
    EXPECT_FALSE(halcyn_points_set_xyz(nullptr, 2, xyz));
    EXPECT_FALSE(halcyn_points_set_xyz(points, 2, nullptr));
    EXPECT_EQ(points[0].range_m, 1.0f);
    ASSERT_TRUE(halcyn_points_set_xyz(points, 2, xyz));
    EXPECT_FLOAT_EQ(points[0].range_m, 5.0f);
    EXPECT_FLOAT_EQ(points[0].azimuth_rad, std::atan2(4.0f, 0.0f));
    EXPECT_FLOAT_EQ(points[0].elevation_rad, std::asin(0.6f));
    EXPECT_EQ(points[0].doppler_mps, 1.5f);
    EXPECT_EQ(points[0].timestamp_nanosecs, 99u);
    EXPECT_EQ(points[0].user_data[0], 7);
    // NaN names no position.
    EXPECT_EQ(points[1].range_m, 0.0f);
    // One bad coordinate zeroes range and both angles together, so no NaN gets into the record.
    // The other fields survive here too.
    EXPECT_EQ(points[1].azimuth_rad, 0.0f);
    EXPECT_EQ(points[1].elevation_rad, 0.0f);
    EXPECT_EQ(points[1].doppler_mps, 1.5f);
}

// The rule: the result is the full length without the terminator, whatever the buffer size, and at
// most size - 1 characters are copied and then terminated. A caller can therefore ask with a null
// buffer and size 0, then allocate result + 1 bytes.
TEST(CFrameDeviceId, FollowsTheCopyRule) {
    HalcynFrameMeta meta{};
    ASSERT_TRUE(halcyn_stateless_frame_meta(4, 5, 0, 0, 0, &meta));
    char buffer[32];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(halcyn_frame_device_id(nullptr, buffer, sizeof buffer), 0u);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(halcyn_frame_device_id(&meta, buffer, sizeof buffer), 10u);
    EXPECT_STREQ(buffer, "TSL-30-005");
    std::memset(buffer, 'x', sizeof buffer);
    // Room for one byte holds just the terminator, and the byte after it must stay as it was.
    EXPECT_EQ(halcyn_frame_device_id(&meta, buffer, 1), 10u);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], 'x');
    // Five bytes hold four characters and the terminator, which gives "TSL-".
    EXPECT_EQ(halcyn_frame_device_id(&meta, buffer, 5), 10u);
    EXPECT_STREQ(buffer, "TSL-");
    EXPECT_EQ(halcyn_frame_device_id(&meta, nullptr, 0), 10u);
}

TEST(CFrameHostState, DecodesTheRawBytes) {
    const HalcynHostState zero = halcyn_frame_host_state(nullptr);
    EXPECT_EQ(zero.state_age_frames, 0);
    EXPECT_EQ(zero.sync_offset_ns, 0);
    EXPECT_FALSE(zero.sync_valid);

    HalcynFrameMeta meta{};
    // The values sit at the edges of their types, so a wrong width, sign or offset shows: the
    // largest 16-bit age, a sync offset 256 above the smallest 64-bit number, and the largest
    // 32-bit jitter.
    const std::uint8_t raw[21] = {0xFF, 0x7F, 0x02, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                                  0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0x00, 0x00, 0x00};
    std::memcpy(meta.host_state, raw, sizeof raw);
    const HalcynHostState h = halcyn_frame_host_state(&meta);
    EXPECT_EQ(h.state_age_frames, 32767);
    EXPECT_EQ(h.dropped_ramps, 2);
    EXPECT_TRUE(h.sync_valid);
    EXPECT_EQ(h.sync_offset_ns, std::numeric_limits<std::int64_t>::min() + 256);
    EXPECT_EQ(h.sync_jitter_ns, 4294967295u);
    EXPECT_EQ(h.sync_round_trip_ns, 16u);
}

TEST(CFrameSensorState, DecodesTheSnapshotPrefix) {
    // A null record gives the default state, in which factors are 1 and not 0, so multiplying by
    // them changes nothing.
    const HalcynSensorState defaults = halcyn_frame_sensor_state(nullptr);
    EXPECT_FLOAT_EQ(defaults.health.fpga_temp_c, -273.15f);
    EXPECT_EQ(defaults.calibration.reflectance_poly_coeffs[2], 1.0f);
    EXPECT_EQ(defaults.calibration.reflectance_channel_scales[6], 1.0f);
    EXPECT_EQ(defaults.device.product_id, 0);

    // A bare snapshot of exactly 154 bytes is enough.
    std::vector<std::uint8_t> snapshot(HALCYN_STATE_SNAPSHOT_SIZE, 0);
    snapshot[1] = 7;     // PointCloud
    snapshot[2] = 170;   // linescan sentinel with HFOV 0
    snapshot[69] = 253;  // Isaac Sim
    // The snapshot is the first part of the meta record, so its bytes can be passed as one. The
    // function may read only those 154 bytes; anything further would be outside the vector.
    const HalcynSensorState st =
        halcyn_frame_sensor_state(reinterpret_cast<const HalcynFrameMeta*>(snapshot.data()));
    EXPECT_EQ(st.sdl.device_state, 7);
    EXPECT_EQ(st.sdl.frame_rate_fps, 900.0f);
    EXPECT_EQ(st.peaks_per_frame, 64u);
    EXPECT_EQ(st.device.product_id, 253);
    // Defaults stand in only for a missing record. A record that is present is decoded as it is,
    // even where its zeros make a useless calibration.
    EXPECT_EQ(st.calibration.reflectance_poly_coeffs[2], 0.0f);  // not the defaults: all zero here
}

TEST(CStatelessFrameMeta, BuildsAndClamps) {
    // Starts from a non-zero pattern, so the zeros checked further down must have been written by
    // the function and were not there before.
    HalcynFrameMeta meta = filled_meta(0xAB);
    const HalcynFrameMeta before = meta;
    EXPECT_FALSE(halcyn_stateless_frame_meta(4, 5, 0, 0, 0, nullptr));
    // Products 5 and 255 are refused, and a refused call must not touch the record.
    EXPECT_FALSE(halcyn_stateless_frame_meta(5, 5, 0, 0, 0, &meta));
    EXPECT_FALSE(halcyn_stateless_frame_meta(255, 5, 0, 0, 0, &meta));
    EXPECT_TRUE(same_bytes(meta, before));

    // Times out of range are clamped, not refused: -5 s and -1 ns both become 0. The frame index
    // is written twice, to the meta field and to the counter inside the snapshot.
    ASSERT_TRUE(halcyn_stateless_frame_meta(2, 42, -5, -1, 17, &meta));
    EXPECT_EQ(meta.state_kind, HALCYN_STATE_KIND_STATELESS);
    EXPECT_EQ(meta.timestamp_seconds, 0);
    EXPECT_EQ(meta.timestamp_nanoseconds, 0u);
    EXPECT_EQ(meta.frame_index, 17u);
    EXPECT_EQ(meta.num_points, 0u);
    EXPECT_EQ(meta.state_snapshot[40], 17);  // total_frame_count
    EXPECT_EQ(meta.state_snapshot[65], 42);  // serial
    EXPECT_EQ(meta.state_snapshot[69], 2);   // product
    for (std::uint8_t b : meta.host_state) EXPECT_EQ(b, 0);

    // Nanoseconds are also held below one second, so the largest 32-bit value becomes 999999999.
    ASSERT_TRUE(
        halcyn_stateless_frame_meta(254, 0, 7, std::numeric_limits<std::int32_t>::max(), 0, &meta));
    EXPECT_EQ(meta.timestamp_seconds, 7);
    EXPECT_EQ(meta.timestamp_nanoseconds, 999'999'999u);
}

TEST(CSyntheticFrameMeta, AcceptsSimulatorsOnly) {
    HalcynFrameMeta meta = filled_meta(0xCD);
    const HalcynFrameMeta before = meta;
    EXPECT_FALSE(halcyn_synthetic_frame_meta(253, 0, 0, 0, nullptr));
    // Products 4, 1 and 100 are refused, while 253, 254 and 0 are accepted in these tests.
    EXPECT_FALSE(halcyn_synthetic_frame_meta(4, 0, 0, 0, &meta));
    EXPECT_FALSE(halcyn_synthetic_frame_meta(1, 0, 0, 0, &meta));
    EXPECT_FALSE(halcyn_synthetic_frame_meta(100, 0, 0, 0, &meta));
    // The seconds come in unsigned but are stored signed. This value is one above the largest that
    // fits, and unlike in the stateless builder it is refused instead of clamped, as is a full
    // second of nanoseconds.
    EXPECT_FALSE(halcyn_synthetic_frame_meta(253, 9223372036854775808ull, 0, 0, &meta));
    EXPECT_FALSE(halcyn_synthetic_frame_meta(253, 0, 1'000'000'000u, 0, &meta));
    EXPECT_TRUE(same_bytes(meta, before));

    // The largest accepted time in both fields, one step below each of the refused values above.
    ASSERT_TRUE(halcyn_synthetic_frame_meta(253, 9223372036854775807ull, 999'999'999u, 5, &meta));
    EXPECT_EQ(meta.state_kind, HALCYN_STATE_KIND_CARRIED);
    EXPECT_EQ(meta.timestamp_seconds, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(meta.frame_index, 5u);
    EXPECT_EQ(meta.num_points, 0u);
    char id[16];
    EXPECT_EQ(halcyn_frame_device_id(&meta, id, sizeof id), 9u);
    EXPECT_STREQ(id, "SIM-ISAAC");
    ASSERT_TRUE(halcyn_synthetic_frame_meta(0, 0, 0, 0, &meta));
}

TEST(CFrameMetaWithSdl, UpdatesOnlyValidStateCarryingMetas) {
    HalcynFrameMeta meta{};
    ASSERT_TRUE(halcyn_synthetic_frame_meta(254, 1, 2, 3, &meta));
    meta.num_points = 1234;  // the caller's own point count survives
    const HalcynFrameMeta before = meta;
    // Each refused call differs from the accepted one below in a single argument, so the failure
    // can be put down to that argument. The record must stay unchanged each time.
    EXPECT_FALSE(halcyn_frame_meta_with_sdl(nullptr, 7, 10.0f, 60.0f, 0.0f, 4.0f));
    EXPECT_FALSE(halcyn_frame_meta_with_sdl(&meta, 16, 10.0f, 60.0f, 0.0f, 4.0f));
    EXPECT_FALSE(halcyn_frame_meta_with_sdl(&meta, 2, 10.0f, 60.0f, 0.0f, 4.0f));
    EXPECT_FALSE(halcyn_frame_meta_with_sdl(&meta, 7, 10.0f, 200.0f, 0.0f, 4.0f));
    EXPECT_FALSE(halcyn_frame_meta_with_sdl(&meta, 7, 0.5f, 60.0f, 0.0f, 4.0f));
    EXPECT_TRUE(same_bytes(meta, before));

    ASSERT_TRUE(halcyn_frame_meta_with_sdl(&meta, 7, 10.0f, 60.0f, 0.0f, 4.0f));
    EXPECT_EQ(meta.num_points, 1234u);
    EXPECT_EQ(meta.state_snapshot[0], 3);
    EXPECT_EQ(meta.state_snapshot[1], 7);
    // The rate is stored in steps of half a frame per second, so 10 becomes 20.
    EXPECT_EQ(meta.state_snapshot[2], 20);
    // The field of view is stored in tenths of a degree, low byte first: 60.0 becomes 600, which
    // is 0x0258.
    EXPECT_EQ(meta.state_snapshot[3], 0x58);
    EXPECT_EQ(meta.state_snapshot[4], 0x02);
    // Bandwidth in tenths of a gigahertz: 4.0 becomes 40. Bytes 82 and 83 hold it again in
    // megahertz, 4000 or 0x0FA0, and the calibration read-back in hertz below comes from the same
    // setting.
    EXPECT_EQ(meta.state_snapshot[7], 40);
    EXPECT_EQ(meta.state_snapshot[8], 2);
    EXPECT_EQ(meta.state_snapshot[82], 0xA0);
    EXPECT_EQ(meta.state_snapshot[83], 0x0F);
    const HalcynSensorState st = halcyn_frame_sensor_state(&meta);
    EXPECT_EQ(st.calibration.chirp_bandwidth_hz, 4.0e9f);

    HalcynFrameMeta stateless{};
    // The same arguments that worked above fail here, so the stateless kind alone is the cause.
    ASSERT_TRUE(halcyn_stateless_frame_meta(254, 0, 0, 0, 0, &stateless));
    const HalcynFrameMeta stateless_before = stateless;
    EXPECT_FALSE(halcyn_frame_meta_with_sdl(&stateless, 7, 10.0f, 60.0f, 0.0f, 4.0f));
    EXPECT_TRUE(same_bytes(stateless, stateless_before));
}

TEST(CSensorStateHelpers, SettlingAndCommandReadback) {
    EXPECT_FALSE(halcyn_sensor_state_is_linearization_settling(nullptr));
    HalcynSensorState st{};
    st.sdl.device_state = 7;
    st.sdl.ramp_bandwidth_ghz = 4.0f;
    // The limit is 0.03 and lies outside the settling range: 0.031 still settles, exactly 0.03 no
    // longer does.
    st.health.ll_fom_smoothed = 0.031f;
    EXPECT_TRUE(halcyn_sensor_state_is_linearization_settling(&st));
    st.health.ll_fom_smoothed = 0.03f;
    EXPECT_FALSE(halcyn_sensor_state_is_linearization_settling(&st));

    HalcynSdlCommand cmd;
    // A known fill byte shows later whether a refused conversion wrote anything.
    std::memset(&cmd, 0x5A, sizeof cmd);
    const HalcynSdlCommand untouched = cmd;
    EXPECT_EQ(sensor_state_to_sdl_command(nullptr, &cmd), 1);
    EXPECT_EQ(sensor_state_to_sdl_command(&st, nullptr), 1);

    // Linescan read-back: HFOV 0 at the 900 fps line rate.
    st.sdl.device_state = 6;
    st.sdl.frame_rate_fps = 900.0f;
    st.sdl.hfov_deg = 0.0f;
    st.sdl.ramp_length = 2;
    ASSERT_EQ(sensor_state_to_sdl_command(&st, &cmd), 0);
    EXPECT_EQ(cmd.req_state, 6);
    EXPECT_EQ(cmd.frame_rate_fps, 900.0f);
    EXPECT_EQ(cmd.hfov_deg, 0.0f);
    EXPECT_EQ(cmd.hfov_center_deg, 0.0f);
    EXPECT_FLOAT_EQ(cmd.ramp_bandwidth_ghz, 4.0f);
    EXPECT_EQ(cmd.ramp_length, 2);

    // Half formed: HFOV 0 at a swept rate; the record stays as it was.
    HalcynSdlCommand kept = untouched;
    st.sdl.frame_rate_fps = 10.0f;
    // Checked on a separate copy, because cmd already holds the linescan result.
    EXPECT_EQ(sensor_state_to_sdl_command(&st, &kept), 1);
    EXPECT_EQ(std::memcmp(&kept, &untouched, sizeof kept), 0);

    // Swept read-back quantised to the codes the sensor would receive.
    st.sdl.device_state = 7;
    // The values are rounded to the nearest step the sensor knows. 10.3 fps is 20.6 half steps,
    // which rounds to 21 and reads 10.5; cutting off would give 10.0. The angle 45.04 is 450.4
    // tenths, which rounds to 450 and reads 45.0.
    st.sdl.frame_rate_fps = 10.3f;
    st.sdl.hfov_deg = 45.04f;
    ASSERT_EQ(sensor_state_to_sdl_command(&st, &cmd), 0);
    EXPECT_EQ(cmd.frame_rate_fps, 10.5f);
    EXPECT_FLOAT_EQ(cmd.hfov_deg, 45.0f);
}

}  // namespace
