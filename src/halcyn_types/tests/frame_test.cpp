// Frame records (host state, meta, point), frame-index reconstruction, geometry and the
// matrix intake.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "halcyn_types/frame.h"

namespace halcyn::types {
namespace {

// Pins the binary layout of the frame records by writing fields, copying the bytes out and
// comparing them with arrays worked out by hand, low byte first. It then follows points through
// the spherical and Cartesian conversions, the validity filter and the intake of 12-column double
// matrices, where bad cells come back as error texts that are matched word for word. The tests
// share no state; the small builders for points and matrix rows give each one fresh input. A
// change to a field's offset, a clamp or an error message shows up here as a mismatch.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The raw form packs 21 bytes without gaps: 2 for the age, 2 for the dropped ramps, 1 flag, 8 for
// the offset and 4 each for jitter and round trip. Distinct bytes in each number make a swapped
// order or a shifted field visible, and converting back must give the same array.
TEST(HostState, RawAndCFormsMatchHandComputedBytes) {
    const HostStateRaw raw{0xFE, 0xFF,                                      // state_age_frames -2
                           0x34, 0x12,                                      // dropped_ramps 0x1234
                           0x01,                                            // sync_valid
                           0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // sync_offset_ns -5
                           0x04, 0x03, 0x02, 0x01,                          // jitter 0x01020304
                           0xDD, 0xCC, 0xBB, 0xAA};                         // round trip 0xAABBCCDD
    const HalcynHostState h = host_state_from_raw(raw);
    EXPECT_EQ(h.state_age_frames, -2);
    EXPECT_EQ(h.dropped_ramps, 0x1234);
    EXPECT_TRUE(h.sync_valid);
    EXPECT_EQ(h.sync_offset_ns, -5);
    EXPECT_EQ(h.sync_jitter_ns, 0x01020304u);
    EXPECT_EQ(h.sync_round_trip_ns, 0xAABBCCDDu);
    EXPECT_EQ(host_state_to_raw(h), raw);
    // An all-zero record must map to all-zero bytes, so a default host state and a default raw
    // array mean the same thing.
    EXPECT_EQ(host_state_to_raw(HalcynHostState{}), HostStateRaw{});
}

// The age is frame minus snapshot, held to -32768..32767. The last row guards the subtraction
// itself: 0 minus 2^64-1 wraps to 1 in unsigned arithmetic, yet the answer has to be -32768, so
// the order of the two counts must be settled before the difference is narrowed.
TEST(HostState, StateAgeSaturatesToSixteenBits) {
    struct Case {
        std::uint64_t frame, snapshot;
        std::int16_t age;
    } cases[] = {
        {10, 8, 2},
        {8, 10, -2},
        {5, 5, 0},
        {100000, 0, 32767},
        {0, 100000, -32768},
        {32767, 0, 32767},
        {0, 32768, -32768},
        {0, 32767, -32767},
        {0, std::numeric_limits<std::uint64_t>::max(), -32768},
    };
    for (const auto& c : cases)
        EXPECT_EQ(state_age_frames(c.frame, c.snapshot), c.age) << c.frame << " - " << c.snapshot;
}

// The signed inputs are wider than two of their targets. A jitter of -5 becomes 0 and a round trip
// of 5,000,000,000 becomes 4294967295, the largest 32-bit value, while the offset keeps its full
// signed 64-bit value.
TEST(HostState, StampClampsSyncValuesIntoTheirFields) {
    HalcynTimeSyncState sync{};
    sync.valid = 1;
    sync.offset_ns = -123456789012;
    sync.jitter_ns = -5;
    sync.round_trip_ns = 5'000'000'000;
    const HalcynHostState h = stamp_host_state(-3, 7, sync);
    EXPECT_EQ(h.state_age_frames, -3);
    EXPECT_EQ(h.dropped_ramps, 7);
    EXPECT_TRUE(h.sync_valid);
    EXPECT_EQ(h.sync_offset_ns, -123456789012);
    EXPECT_EQ(h.sync_jitter_ns, 0u);
    EXPECT_EQ(h.sync_round_trip_ns, 4294967295u);
}

// The index is the 64-bit count plus the signed age, cut to 32 bits. 0x100000005 - 10 gives
// 0xFFFFFFFB, and 0xFFFFFFFF + 1 wraps to 0 instead of saturating as the age does.
TEST(FrameIndex, ReconstructedFromCountAndStateAgeWrapping) {
    EXPECT_EQ(reconstruct_frame_index(8, 2), 10u);
    EXPECT_EQ(reconstruct_frame_index(10, -3), 7u);
    EXPECT_EQ(reconstruct_frame_index(0x100000005ull, -10), 0xFFFFFFFBu);
    EXPECT_EQ(reconstruct_frame_index(0xFFFFFFFFull, 1), 0u);

    StateSnapshot s = default_snapshot();
    set_snapshot_total_frame_count(s, 8);
    HostStateRaw h{};
    // Byte 0 is the low byte of the little-endian age, so this sets the age to 2 and the result is
    // 8 + 2 = 10.
    h[0] = 2;
    EXPECT_EQ(reconstruct_frame_index(s, h), 10u);
}

TEST(FrameMeta, MatchesHandComputedBytes) {
    Frame f;
    f.points.resize(3);
    f.timestamp_seconds = -2;
    f.timestamp_nanoseconds = 0x01020304;
    f.frame_index = 0xA0B0C0D0;
    f.state_kind = StateKind::Stateless;
    // The first and last bytes of both embedded blocks are marked, which proves where each starts
    // and ends: the snapshot fills offsets 0 to 153 and the host state 154 to 174.
    f.snapshot[0] = 0x11;
    f.snapshot[153] = 0x22;
    f.host_state[0] = 0x33;
    f.host_state[20] = 0x44;
    const HalcynFrameMeta meta = frame_meta(f);
    // The record is 200 bytes: 154 snapshot, 21 host state, 1 state kind, 8 seconds, 4
    // nanoseconds, 4 index and 8 point count. Padding anywhere between them would move the later
    // offsets checked below.
    std::uint8_t bytes[200];
    std::memcpy(bytes, &meta, sizeof bytes);
    EXPECT_EQ(bytes[0], 0x11);
    EXPECT_EQ(bytes[111], 0x00);  // default polynomial, first term
    // Nothing above wrote this byte, so it also shows that a new Frame starts from the default
    // snapshot. The terms are 2 bytes each from offset 111, which puts the third one at 115.
    EXPECT_EQ(bytes[115], 0xE8);  // default polynomial, 1000 = 0x03E8
    EXPECT_EQ(bytes[153], 0x22);
    EXPECT_EQ(bytes[154], 0x33);
    EXPECT_EQ(bytes[174], 0x44);
    EXPECT_EQ(bytes[175], 2);
    // The seconds are signed; -2 in two's complement is 0xFE followed by seven 0xFF bytes.
    const std::uint8_t seconds[8] = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(bytes + 176, seconds, 8), 0);
    const std::uint8_t nanos[4] = {0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(std::memcmp(bytes + 184, nanos, 4), 0);
    const std::uint8_t index[4] = {0xD0, 0xC0, 0xB0, 0xA0};
    EXPECT_EQ(std::memcmp(bytes + 188, index, 4), 0);
    const std::uint8_t count[8] = {3, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes + 192, count, 8), 0);

    // The way back takes the points separately. The meta still says 3 points here while one is
    // passed, so the two sources disagree on purpose.
    const Frame back = frame_from_meta(meta, {HalcynPoint{}});
    EXPECT_EQ(back.snapshot, f.snapshot);
    EXPECT_EQ(back.host_state, f.host_state);
    EXPECT_EQ(back.state_kind, StateKind::Stateless);
    EXPECT_EQ(back.timestamp_seconds, -2);
    EXPECT_EQ(back.timestamp_nanoseconds, 0x01020304u);
    EXPECT_EQ(back.frame_index, 0xA0B0C0D0u);
    EXPECT_EQ(back.points.size(), 1u);  // the points given, not the meta's count
}

TEST(FrameMeta, DefaultMetaIsTheEmptyFrame) {
    const HalcynFrameMeta meta = default_frame_meta();
    const StateSnapshot defaults = default_snapshot();
    // The snapshot part is compared with default_snapshot() and not with zeros, because the
    // default polynomial holds a nonzero term.
    EXPECT_EQ(std::memcmp(meta.state_snapshot, defaults.data(), kSnapshotSize), 0);
    for (std::uint8_t b : meta.host_state) EXPECT_EQ(b, 0);
    EXPECT_EQ(meta.state_kind, 0);
    EXPECT_EQ(meta.timestamp_seconds, 0);
    EXPECT_EQ(meta.timestamp_nanoseconds, 0u);
    EXPECT_EQ(meta.frame_index, 0u);
    EXPECT_EQ(meta.num_points, 0u);
    EXPECT_EQ(device_id(Frame{}), "Unknown");
}

// A point takes 36 bytes: six floats, a 32-bit timestamp, two 16-bit indices, two single bytes and
// 16 bits of user data. The floats were picked for bit patterns that are easy to write out, and
// 0xBEEF lands as EF BE in the last two bytes.
TEST(PointRecord, MatchesHandComputedBytes) {
    HalcynPoint p{};
    p.range_m = 1.0f;        // 0x3F800000
    p.azimuth_rad = -2.0f;   // 0xC0000000
    p.elevation_rad = 0.5f;  // 0x3F000000
    p.doppler_mps = 0.0f;
    p.snr = 10.0f;                     // 0x41200000
    p.calibrated_reflectance = -kInf;  // 0xFF800000
    p.timestamp_nanosecs = 0x01020304;
    p.azimuth_idx = 0x0506;
    p.elevation_idx = 0x0708;
    p.drop_reason = 1;
    p.combine_method = 11;
    set_user_data(p, 0xBEEF);
    const std::uint8_t expected[36] = {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0, 0x00,
                                       0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                       0x20, 0x41, 0x00, 0x00, 0x80, 0xFF, 0x04, 0x03, 0x02,
                                       0x01, 0x06, 0x05, 0x08, 0x07, 0x01, 0x0B, 0xEF, 0xBE};
    EXPECT_EQ(std::memcmp(&p, expected, 36), 0);
    EXPECT_EQ(user_data(p), 0xBEEF);
}

// Builds a point from its position with the remaining fields zero. The default drop reason of 1 is
// the value that counts as valid, so callers pass another one only to get a dropped point.
HalcynPoint spherical(float r, float az, float el, std::uint8_t drop = 1) {
    HalcynPoint p{};
    p.range_m = r;
    p.azimuth_rad = az;
    p.elevation_rad = el;
    p.drop_reason = drop;
    return p;
}

// With both angles 0 a point lies on +x. The tolerance is needed because the float nearest to pi/2
// is not pi/2 itself, so its cosine is a tiny nonzero number.
TEST(Geometry, SphericalToCartesianAxes) {
    const float half_pi = std::numbers::pi_v<float> / 2;
    struct Case {
        HalcynPoint p;
        float x, y, z;
    } cases[] = {
        {spherical(2, 0, 0), 2, 0, 0},         {spherical(2, half_pi, 0), 0, 2, 0},  // +y is left
        {spherical(2, -half_pi, 0), 0, -2, 0}, {spherical(2, 0, half_pi), 0, 0, 2},  // +z is up
        {spherical(0, 1, 1), 0, 0, 0},
    };
    for (const auto& c : cases) {
        const Xyz xyz = to_cartesian(c.p);
        EXPECT_NEAR(xyz.x, c.x, 1e-6);
        EXPECT_NEAR(xyz.y, c.y, 1e-6);
        EXPECT_NEAR(xyz.z, c.z, 1e-6);
    }
}

// Elevation stays within about 0.7 rad, away from the poles, where x and y vanish and azimuth
// can't be recovered. Range is checked as a ratio, so one relative tolerance serves both 0.5 m and
// 250 m.
TEST(Geometry, CartesianRoundTripIsAccurate) {
    for (float r : {0.5f, 10.0f, 250.0f}) {
        for (float az = -1.5f; az <= 1.5f; az += 0.25f) {
            for (float el = -0.7f; el <= 0.7f; el += 0.2f) {
                HalcynPoint p = spherical(r, az, el);
                const Xyz xyz = to_cartesian(p);
                set_cartesian(p, xyz.x, xyz.y, xyz.z);
                EXPECT_NEAR(p.range_m / r, 1.0f, 1e-5f);
                EXPECT_NEAR(p.azimuth_rad, az, 1e-5f);
                EXPECT_NEAR(p.elevation_rad, el, 1e-5f);
            }
        }
    }
}

// Input that gives no usable direction is stored as range, azimuth and elevation 0, not as NaN or
// infinity. For 1e20 the coordinate is finite, but its square of 1e40 is beyond the largest float,
// about 3.4e38.
TEST(Geometry, PointsThatNameNoPositionStoreZeros) {
    struct Case {
        const char* name;
        float x, y, z;
    } cases[] = {
        {"origin", 0, 0, 0},
        {"NaN x", kNan, 1, 1},
        {"NaN z", 1, 1, kNan},
        {"infinite y", 0, kInf, 0},
        {"overflowing square", 1e20f, 0, 0},
        {"below 2^-23", 1e-8f, 0, 0},
    };
    for (const auto& c : cases) {
        // The point starts with a nonzero position, so the zeros expected below can only come from
        // set_cartesian overwriting it.
        HalcynPoint p = spherical(5, 1, 0.5f);
        set_cartesian(p, c.x, c.y, c.z);
        EXPECT_EQ(p.range_m, 0.0f) << c.name;
        EXPECT_EQ(p.azimuth_rad, 0.0f) << c.name;
        EXPECT_EQ(p.elevation_rad, 0.0f) << c.name;
    }
    // The lower limit is inclusive: a point exactly kMinCartesianRange away keeps its range and
    // gets a real direction, here straight up.
    HalcynPoint tiny = spherical(5, 1, 0.5f);
    set_cartesian(tiny, 0, 0, kMinCartesianRange);
    EXPECT_EQ(tiny.range_m, kMinCartesianRange);
    EXPECT_NEAR(tiny.elevation_rad, std::numbers::pi_v<float> / 2, 1e-6f);
}

// Only drop reason 1 passes; 0 is dropped just like 2. Ranges 1 to 4 serve as labels that show the
// survivors keep their input order.
TEST(ValidPoints, KeepsDropReasonOneInOrder) {
    const std::vector<HalcynPoint> points{spherical(1, 0, 0, 1), spherical(2, 0, 0, 2),
                                          spherical(3, 0, 0, 1), spherical(4, 0, 0, 0)};
    EXPECT_EQ(count_valid(points), 2u);
    const auto valid = valid_points(points);
    ASSERT_EQ(valid.size(), 2u);
    EXPECT_EQ(valid[0].range_m, 1.0f);
    EXPECT_EQ(valid[1].range_m, 3.0f);
}

// A row in the points() layout: geometry, doppler, snr, reflectance, then integer columns.
std::vector<double> row(double a, double b, double c, double user = 0.0) {
    // Column numbers matter to the tests that overwrite single cells: 0 to 2 geometry, 3 doppler,
    // 4 snr, 5 reflectance, 6 timestamp, 7 and 8 the azimuth and elevation indices, 9 drop reason,
    // 10 combine method, 11 user data.
    return {a, b, c, -1.25, 7.5, -3.0, 16384.0, 12.0, 3.0, 1.0, 11.0, user};
}

TEST(MatrixIntake, ColumnsAreNamedPerBasis) {
    EXPECT_EQ(points_columns(false)[0], "range_m");
    EXPECT_EQ(points_columns(false)[11], "user_data");
    EXPECT_EQ(points_columns(true)[0], "x");
    EXPECT_EQ(points_columns(true)[2], "z");
    EXPECT_EQ(points_columns(true)[3], "doppler_mps");
}

// A double holds any float and any 32-bit integer exactly, so a trip through a row may not change
// a single bit. The integer fields mostly sit at their maximum, and the infinite reflectance must
// pass through too.
TEST(MatrixIntake, SphericalRowsReproducePointsBitForBit) {
    HalcynPoint p{};
    p.range_m = 12.345678f;
    p.azimuth_rad = -0.1234567f;
    p.elevation_rad = 0.0765432f;
    p.doppler_mps = -3.5f;
    p.snr = 123.456f;
    p.calibrated_reflectance = -kInf;
    p.timestamp_nanosecs = 4294967295u;
    p.azimuth_idx = 65535;
    p.elevation_idx = 17;
    p.drop_reason = 255;
    p.combine_method = 3;
    set_user_data(p, 65535);
    double values[kPointColumns];
    point_to_row(p, false, values);
    const auto back = point_from_row(values, false);
    ASSERT_TRUE(back.has_value()) << back.error().full();
    EXPECT_EQ(std::memcmp(&*back, &p, sizeof p), 0);
}

TEST(MatrixIntake, CartesianRowsGoThroughTheConversion) {
    // The 3-4-5 triangle gives a range of exactly 5, and z = 0 gives elevation 0.
    const auto r = row(3.0, 4.0, 0.0);
    const auto p = point_from_row(r.data(), true);
    ASSERT_TRUE(p.has_value());
    EXPECT_FLOAT_EQ(p->range_m, 5.0f);
    EXPECT_FLOAT_EQ(p->azimuth_rad, std::atan2(4.0f, 3.0f));
    EXPECT_EQ(p->elevation_rad, 0.0f);
    EXPECT_EQ(p->doppler_mps, -1.25f);
    EXPECT_EQ(p->timestamp_nanosecs, 16384u);
    EXPECT_EQ(p->combine_method, 11);

    // A NaN coordinate doesn't reject the row. It is accepted with a zero position, the same
    // outcome set_cartesian gives.
    const auto nan_row = row(std::numeric_limits<double>::quiet_NaN(), 1.0, 1.0);
    const auto q = point_from_row(nan_row.data(), true);
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(q->range_m, 0.0f);
    EXPECT_EQ(q->azimuth_rad, 0.0f);
    EXPECT_EQ(q->elevation_rad, 0.0f);

    auto wide = row(1.0, 0.0, 0.0);
    // Float columns have no range check, unlike the integer ones: too large a value turns into
    // infinity and the row is still accepted.
    wide[3] = 1e300;  // beyond float32: infinity
    EXPECT_EQ(point_from_row(wide.data(), false)->doppler_mps, kInf);
}

TEST(MatrixIntake, IntegerColumnsMustHoldExactInRangeIntegers) {
    // The upper limit itself is accepted. The temporary row lives until the end of the full
    // expression, so the pointer from data() is still valid during the call.
    EXPECT_EQ(user_data(*point_from_row(row(1, 0, 0, 65535.0).data(), false)), 65535);
    // Each case spoils one cell of a good row: a fraction, one past the maximum, a negative or
    // NaN. The message names the column and its limits and prints the value without a trailing
    // ".0".
    struct Case {
        std::size_t column;
        double value;
        const char* message;
    } cases[] = {
        {11, 65535.5, "user_data must be an integer in 0..=65535, got 65535.5"},
        {11, 65536.0, "user_data must be an integer in 0..=65535, got 65536"},
        {11, -1.0, "user_data must be an integer in 0..=65535, got -1"},
        {6, 4294967296.0,
         "timestamp_nanosecs must be an integer in 0..=4294967295, got 4294967296"},
        {7, 0.5, "azimuth_idx must be an integer in 0..=65535, got 0.5"},
        {8, 70000.0, "elevation_idx must be an integer in 0..=65535, got 70000"},
        {9, std::numeric_limits<double>::quiet_NaN(),
         "drop_reason must be an integer in 0..=255, got nan"},
        {10, 256.0, "combine_method must be an integer in 0..=255, got 256"},
    };
    for (const auto& c : cases) {
        auto r = row(1, 0, 0);
        r[c.column] = c.value;
        const auto p = point_from_row(r.data(), false);
        ASSERT_FALSE(p.has_value()) << c.message;
        EXPECT_EQ(p.error().text(), c.message);
    }
}

TEST(MatrixIntake, WholeMatrixNamesTheColumnCountAndTheFailingRow) {
    // All cells are zero and would pass as integers, so the failure comes from the width of 11
    // alone.
    const std::vector<double> eleven(11 * 2, 0.0);
    const auto narrow = points_from_matrix(eleven.data(), 2, 11, false);
    ASSERT_FALSE(narrow.has_value());
    EXPECT_EQ(narrow.error().text(), "matrix must have 12 columns (the points() layout), got 11");

    std::vector<double> data;
    for (int i = 0; i < 3; ++i) {
        // Rows 0 and 1 are good and only the third has 70000 as user data. The error calls it row
        // 2, so rows are counted from 0.
        const auto r = row(1.0 + i, 0, 0, i == 2 ? 70000.0 : 1.0);
        data.insert(data.end(), r.begin(), r.end());
    }
    const auto bad = points_from_matrix(data.data(), 3, 12, false);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().text(),
              "matrix row 2: user_data must be an integer in 0..=65535, got 70000");

    // Row 2, column 11 of the row-major data: repairing that one cell makes the whole matrix
    // acceptable.
    data[2 * 12 + 11] = 2.0;
    const auto good = points_from_matrix(data.data(), 3, 12, false);
    ASSERT_TRUE(good.has_value());
    ASSERT_EQ(good->size(), 3u);
    EXPECT_EQ((*good)[2].range_m, 3.0f);

    // With zero rows a null data pointer is allowed and yields an empty vector, not an error.
    const auto empty = points_from_matrix(nullptr, 0, 12, false);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

TEST(MatrixIntake, StridedViewsReadColumnMajorData) {
    // Two rows stored column by column (a transposed NumPy array).
    const auto r0 = row(1, 0, 0, 5);
    const auto r1 = row(2, 0, 0, 6);
    std::vector<double> column_major(24);
    for (std::size_t c = 0; c < 12; ++c) {
        column_major[c * 2] = r0[c];
        column_major[c * 2 + 1] = r1[c];
    }
    // The last two fields are strides in bytes: 8 to the next row and 16 to the next column. User
    // data of row 1 is therefore element 11 * 2 + 1 = 23, which holds 6.
    const MatrixView view{column_major.data(), 2, 12, sizeof(double), 2 * sizeof(double)};
    const auto points = points_from_matrix(view, false);
    ASSERT_TRUE(points.has_value());
    EXPECT_EQ((*points)[0].range_m, 1.0f);
    EXPECT_EQ((*points)[1].range_m, 2.0f);
    EXPECT_EQ(user_data((*points)[1]), 6);
}

// The edit yields a new frame and leaves its source alone: f still has one point afterwards, while
// the copy has two and keeps the index, state kind and host state.
TEST(WithPoints, KeepsEverythingButThePoints) {
    Frame f;
    f.frame_index = 9;
    f.state_kind = StateKind::Carried;
    f.host_state[3] = 7;
    f.points = {spherical(1, 0, 0)};
    const FramePtr edited = with_points(f, {spherical(2, 0, 0), spherical(3, 0, 0)});
    EXPECT_EQ(edited->points.size(), 2u);
    EXPECT_EQ(edited->frame_index, 9u);
    EXPECT_EQ(edited->state_kind, StateKind::Carried);
    EXPECT_EQ(edited->host_state, f.host_state);
    EXPECT_EQ(f.points.size(), 1u);
}

}  // namespace
}  // namespace halcyn::types
