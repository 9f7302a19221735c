// Frames built by callers: default, test wall, synthetic, stateless and the SDL declaration.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "halcyn_types/frame_builders.h"
#include "halcyn_types/sensor_state.h"

namespace halcyn::types {
namespace {

// Converts in double, so the only rounding left is that of the stored float radians; this is why
// the angle checks allow 1e-5 degrees.
double degrees(float radians) {
    return static_cast<double>(radians) * 180.0 / std::numbers::pi;
}

// Reads the time from the snapshot and not from the frame's own fields, because the two copies can
// differ, as they do for test_frame with out-of-range times.
std::uint64_t dsp_seconds(const Frame& f) {
    return snapshot_field<std::uint64_t>(f.snapshot, snap::kDspTimestampSeconds);
}
std::uint32_t dsp_nanos(const Frame& f) {
    return snapshot_field<std::uint32_t>(f.snapshot, snap::kDspTimestampNanoseconds);
}

// A default frame has kind None, which is distinct from Stateless although neither carries state.
// Its snapshot is still the default one, whose zero product byte makes the device id Unknown.
TEST(DefaultFrame, DeclaresNoState) {
    const FramePtr f = default_frame();
    EXPECT_TRUE(f->points.empty());
    EXPECT_EQ(f->state_kind, StateKind::None);
    EXPECT_FALSE(f->carries_state());
    EXPECT_EQ(f->snapshot, default_snapshot());
    EXPECT_EQ(f->host_state, HostStateRaw{});
    EXPECT_EQ(f->timestamp_seconds, 0);
    EXPECT_EQ(f->frame_index, 0u);
    EXPECT_EQ(device_id(*f), "Unknown");
}

// The default wall has 32 rows of 720 columns, 23040 points, all of them valid.
TEST(TestFrame, DefaultWall) {
    const auto made = test_frame();
    ASSERT_TRUE(made.has_value()) << made.error().full();
    const Frame& f = **made;
    ASSERT_EQ(f.points.size(), 23040u);
    EXPECT_EQ(device_id(f), "SIM-SW");
    EXPECT_TRUE(f.carries_state());
    EXPECT_EQ(snapshot_serial_number(f.snapshot), 1u);
    EXPECT_EQ(count_valid(f.points), 23040u);
    EXPECT_EQ(f.points[7].timestamp_nanosecs, 0u);
    EXPECT_EQ(f.points[8].timestamp_nanosecs, 16384u);
    // The last point, number 23039, falls in time step 23039 / 8 = 2879.
    EXPECT_EQ(f.points[23039].timestamp_nanosecs, 2879u * 16384u);

    // The first and last points are opposite corners, so together they check the direction and the
    // full extent of both axes.
    const HalcynPoint& first = f.points[0];
    EXPECT_NEAR(degrees(first.elevation_rad), 22.5, 1e-5);
    EXPECT_NEAR(degrees(first.azimuth_rad), -45.0, 1e-5);
    EXPECT_EQ(first.range_m, 10.0f);
    EXPECT_EQ(first.snr, 10.0f);
    EXPECT_EQ(first.combine_method, 11);
    EXPECT_EQ(first.doppler_mps, 0.0f);
    const HalcynPoint& last = f.points.back();
    EXPECT_NEAR(degrees(last.elevation_rad), -22.5, 1e-5);
    EXPECT_NEAR(degrees(last.azimuth_rad), 45.0, 1e-5);
    EXPECT_EQ(last.azimuth_idx, 719);
    EXPECT_EQ(last.elevation_idx, 31);
    // Azimuth runs fastest: point 721 is row 1, column 1.
    EXPECT_EQ(f.points[721].azimuth_idx, 1);
    EXPECT_EQ(f.points[721].elevation_idx, 1);
    // user data: point number modulo 256, then 0x3C.
    EXPECT_EQ(f.points[300].user_data[0], 44);
    EXPECT_EQ(f.points[300].user_data[1], 0x3C);
}

// Passes times that are out of range to show that they stay as given in the frame while the
// snapshot holds them clamped.
TEST(TestFrame, TimestampsAndIdentityGoIntoTheSnapshot) {
    const auto made = test_frame(
        {.timestamp_seconds = -5, .timestamp_nanoseconds = 2'000'000'000, .frame_index = 77});
    ASSERT_TRUE(made.has_value());
    const Frame& f = **made;
    EXPECT_EQ(f.timestamp_seconds, -5);
    EXPECT_EQ(f.timestamp_nanoseconds, 2'000'000'000u);
    EXPECT_EQ(f.frame_index, 77u);
    EXPECT_EQ(snapshot_total_frame_count(f.snapshot), 77u);
    EXPECT_EQ(dsp_seconds(f), 0u);
    EXPECT_EQ(dsp_nanos(f), 999'999'999u);
}

// With one row and one column the step size is irrelevant: the point sits at the start of both
// axes and is not centred.
TEST(TestFrame, SinglePointSitsAtTheTopLeftCorner) {
    const auto made = test_frame({.elevations = 1, .azimuths = 1, .range_m = 3.5});
    ASSERT_TRUE(made.has_value());
    ASSERT_EQ((*made)->points.size(), 1u);
    const HalcynPoint& p = (*made)->points[0];
    EXPECT_NEAR(degrees(p.elevation_rad), 22.5, 1e-5);
    EXPECT_NEAR(degrees(p.azimuth_rad), -45.0, 1e-5);
    EXPECT_EQ(p.range_m, 3.5f);
}

// The two cases reach different limits. A side of 70000 fails the per-side check, and its message
// shows the default 720 azimuths; 65535 by 65535 passes that check exactly and then fails on the
// product.
TEST(TestFrame, RejectsOversizedWalls) {
    const auto tall = test_frame({.elevations = 70000});
    ASSERT_FALSE(tall.has_value());
    EXPECT_EQ(tall.error().text(),
              "elevations and azimuths must each be at most 65535, got 70000 and 720");

    const auto huge = test_frame({.elevations = 65535, .azimuths = 65535});
    ASSERT_FALSE(huge.has_value());
    EXPECT_EQ(huge.error().text(),
              "elevations * azimuths must be at most 119304642, the most points one recorded frame "
              "can hold; "
              "got 65535 * 65535 = 4294836225");
}

// Recomputes the dropped block from the indices and compares it with every point, so a block of
// the right size in the wrong place also fails.
TEST(TestFrame, DropCenterDropsTheCentreQuarter) {
    const auto made = test_frame({.drop_center = true});
    ASSERT_TRUE(made.has_value());
    // Rows 12..19 lie within +-5.625 deg (45/31 deg steps) and columns 270..449 within
    // +-11.25 deg (90/719 deg steps): 8 x 180 points.
    std::size_t dropped = 0;
    for (const auto& p : (*made)->points) {
        // Row 12 is at 22.5 - 12 * 45 / 31 = 5.08 degrees, inside the limit, while row 11 is at
        // 6.53, outside. Column 270 is at -11.20 degrees, inside, and column 269 at -11.33,
        // outside.
        const bool inside = p.elevation_idx >= 12 && p.elevation_idx <= 19 &&
                            p.azimuth_idx >= 270 && p.azimuth_idx <= 449;
        EXPECT_EQ(p.drop_reason, inside ? 2 : 1);
        EXPECT_EQ(p.snr, inside ? 0.0f : 10.0f);
        EXPECT_EQ(p.combine_method, inside ? 0 : 11);
        dropped += inside ? 1 : 0;
    }
    EXPECT_EQ(dropped, 1440u);
    // Counting by drop reason must agree with the block: 23040 - 1440 = 21600 points stay valid.
    EXPECT_EQ(count_valid((*made)->points), 23040u - 1440u);
}

// Two identical points with drop reason 1, the value that marks a kept point. Callers check the
// number of points, not their contents.
std::vector<HalcynPoint> two_points() {
    HalcynPoint p{};
    p.range_m = 4.0f;
    p.drop_reason = 1;
    return {p, p};
}

// Time and frame index must appear both in the frame and in its snapshot, unchanged because they
// are in range.
TEST(SyntheticFrame, SimulatorSourceCarriesState) {
    const auto made = synthetic_frame(two_points(), ProductId::IsaacSim, 1'700'000'000, 250, 12);
    ASSERT_TRUE(made.has_value()) << made.error().full();
    const Frame& f = **made;
    EXPECT_EQ(device_id(f), "SIM-ISAAC");
    EXPECT_EQ(f.state_kind, StateKind::Carried);
    EXPECT_EQ(f.points.size(), 2u);
    EXPECT_EQ(f.timestamp_seconds, 1'700'000'000);
    EXPECT_EQ(f.timestamp_nanoseconds, 250u);
    EXPECT_EQ(f.frame_index, 12u);
    // synthetic_frame takes no serial number, so the snapshot keeps the default of 0.
    EXPECT_EQ(snapshot_serial_number(f.snapshot), 0u);
    EXPECT_EQ(snapshot_total_frame_count(f.snapshot), 12u);
    EXPECT_EQ(dsp_seconds(f), 1'700'000'000u);
    EXPECT_EQ(dsp_nanos(f), 250u);
    EXPECT_EQ(f.host_state, HostStateRaw{});
    // Unauthored fields keep their defaults: a zero FPGA code reads -273.15 C.
    EXPECT_FLOAT_EQ(decode_snapshot(f.snapshot).health.fpga_temp_c, -273.15f);

    // An Unknown source and an empty point list are both accepted; the identities refused below
    // are those of real sensors.
    EXPECT_TRUE(synthetic_frame({}, ProductId::Unknown, 0, 0, 0).has_value());
}

// Each case breaks one rule and expects its exact message. The nanosecond cases lie just outside
// both ends of the range: 1,000,000,000 is one past the largest allowed value and -1 is one below
// the smallest.
TEST(SyntheticFrame, RejectsRealIdentitiesAndBadTimes) {
    struct Case {
        ProductId source;
        std::int64_t seconds, nanos;
        const char* message;
    } cases[] = {
        {ProductId::Tarsel30, 0, 0,
         "synthetic frames cannot claim a real sensor identity (Tarsel30)"},
        {ProductId::Osprel, 0, 0, "synthetic frames cannot claim a real sensor identity (Osprel)"},
        {ProductId::SoftwareSimulator, -1, 0, "timestamp_seconds -1 is before the Unix epoch"},
        {ProductId::SoftwareSimulator, 0, 1'000'000'000,
         "timestamp_nanoseconds 1000000000 outside 0..=999_999_999"},
        {ProductId::SoftwareSimulator, 0, -1, "timestamp_nanoseconds -1 outside 0..=999_999_999"},
    };
    for (const auto& c : cases) {
        const auto made = synthetic_frame(two_points(), c.source, c.seconds, c.nanos, 0);
        // Fatal, since error() on the next line is meaningful only when the call failed.
        ASSERT_FALSE(made.has_value()) << c.message;
        EXPECT_EQ(made.error().text(), c.message);
    }
}

// Where synthetic_frame refuses a real identity or a bad time, stateless_frame accepts the
// identity and clamps the time. The limited values go into the frame's own fields as well as the
// snapshot, unlike test_frame, which keeps the caller's times in the frame.
TEST(StatelessFrame, ClampsTimesAndKeepsProvenance) {
    // The serial number 5 comes before the seconds, here -5, which clamp to 0.
    const FramePtr f = stateless_frame(two_points(), ProductId::Tarsel30, 5, -5, 2'000'000'000, 3);
    EXPECT_EQ(f->state_kind, StateKind::Stateless);
    EXPECT_FALSE(f->carries_state());
    EXPECT_EQ(device_id(*f), "TSL-30-005");
    EXPECT_EQ(f->timestamp_seconds, 0);
    EXPECT_EQ(f->timestamp_nanoseconds, 999'999'999u);
    EXPECT_EQ(f->frame_index, 3u);
    EXPECT_EQ(snapshot_total_frame_count(f->snapshot), 3u);
    EXPECT_EQ(dsp_seconds(*f), 0u);
    EXPECT_EQ(dsp_nanos(*f), 999'999'999u);
    EXPECT_EQ(f->points.size(), 2u);

    // A negative nanosecond count clamps up to 0, the other end of the range from the case above.
    const FramePtr g = stateless_frame({}, ProductId::Unknown, 0, 10, -7, 0);
    EXPECT_EQ(g->timestamp_seconds, 10);
    EXPECT_EQ(g->timestamp_nanoseconds, 0u);
}

// The result is dereferenced without a check, so the bandwidth passed in must be one that
// configure accepts together with 10 fps and a 60 degree HFOV.
contract::SdlCommand pointcloud_command(float bandwidth_ghz) {
    return *contract::SdlCommand::configure(contract::SdlCommand::power_on_default(),
                                            contract::SdlState::PointCloud, 10.0f, 60.0f, 0.0f,
                                            bandwidth_ghz, contract::SdlRampLength::V16_384us);
}

// Applying a command rewrites the SDL bytes as if the sensor had reported it applied, and on a
// simulator frame the chirp bandwidth follows the ramp bandwidth.
TEST(WithSdl, DeclaresTheCommandAsAppliedOnASimulatorFrame) {
    const auto base = synthetic_frame(two_points(), ProductId::SoftwareSimulator, 1, 2, 3);
    ASSERT_TRUE(base.has_value());
    const auto edited = with_sdl(**base, pointcloud_command(4.0f));
    ASSERT_TRUE(edited.has_value()) << edited.error().full();
    const StateSnapshot& s = (*edited)->snapshot;
    // Literal offsets pin the byte layout itself; with the named offsets, a field that moved would
    // still pass.
    EXPECT_EQ(s[0], 3);     // msg_status Applied
    EXPECT_EQ(s[1], 7);     // PointCloud
    EXPECT_EQ(s[2], 20);    // 10 fps
    // Multi-byte fields are little-endian, so the low byte 0x58 comes first.
    EXPECT_EQ(s[3], 0x58);  // hfov 600 = 0x0258
    EXPECT_EQ(s[4], 0x02);
    EXPECT_EQ(s[5], 0);
    EXPECT_EQ(s[6], 0);
    EXPECT_EQ(s[7], 40);     // 4.0 GHz
    EXPECT_EQ(s[8], 2);      // V16_384us
    EXPECT_EQ(s[82], 0xA0);  // chirp bandwidth 4000 MHz = 0x0FA0
    EXPECT_EQ(s[83], 0x0F);
    const HalcynSensorState st = decode_snapshot(s);
    // Exact equality works because 4.0e9 is representable as a float without rounding.
    EXPECT_EQ(st.calibration.chirp_bandwidth_hz, 4.0e9f);
    EXPECT_EQ(st.sdl.sdl_status, static_cast<std::uint8_t>(SdlStatus::Applied));
    // Everything else is the source frame's, and the source is untouched.
    EXPECT_EQ((*edited)->points.size(), 2u);
    EXPECT_EQ((*edited)->frame_index, 3u);
    EXPECT_EQ((*edited)->timestamp_nanoseconds, 2u);
    // The base frame's state byte is still 0, which shows that the edit was made on a copy.
    EXPECT_EQ((*base)->snapshot[1], 0);
}

// Declaring a 4 GHz ramp on a real product updates the ramp code to 40 but must leave the chirp
// bandwidth at 1234 MHz, because for a real sensor that is calibration data and not derived from
// the command.
TEST(WithSdl, RealIdentitiesKeepTheirMeasuredChirpBandwidth) {
    // Built by hand because synthetic_frame refuses real product identities.
    Frame real;
    real.state_kind = StateKind::Carried;
    set_snapshot_identity(real.snapshot, 4, 5);
    set_snapshot_field<std::uint16_t>(real.snapshot, snap::kChirpBandwidthMhz, 1234);
    const auto edited = with_sdl(real, pointcloud_command(4.0f));
    ASSERT_TRUE(edited.has_value());
    EXPECT_EQ(snapshot_field<std::uint16_t>((*edited)->snapshot, snap::kChirpBandwidthMhz), 1234);
    EXPECT_EQ((*edited)->snapshot[7], 40);
}

// Refusal can come from the frame or from the command, and each cause is tested with the other
// input acceptable.
TEST(WithSdl, RefusesStatelessFramesAndUnrequestableStates) {
    const FramePtr stateless = stateless_frame({}, ProductId::Unknown, 0, 0, 0, 0);
    const auto refused = with_sdl(*stateless, pointcloud_command(4.0f));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(),
              "with_sdl needs a state-carrying frame; this one records as stateless");

    // Kind None is refused as well as Stateless: the frame must be state-carrying.
    EXPECT_FALSE(with_sdl(*default_frame(), pointcloud_command(4.0f)).has_value());

    const auto synthetic = synthetic_frame({}, ProductId::Unknown, 0, 0, 0);
    // This frame does carry state, so the refusal comes from the default-constructed command,
    // whose requested state is Unknown.
    const auto fresh = with_sdl(**synthetic, contract::SdlCommand());
    ASSERT_FALSE(fresh.has_value());
    EXPECT_EQ(fresh.error().text(), "req_state Unknown is not a valid host-requestable state");
}

}  // namespace
}  // namespace halcyn::types
