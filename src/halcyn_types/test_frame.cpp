// The generated test wall: a curved wall over a fixed field of view, for exercising code
// without a sensor.
#include <cmath>
#include <limits>
#include <numbers>

#include "halcyn_types/frame_builders.h"

namespace halcyn::types {

namespace {

constexpr double kHfovDeg = 90.0;
constexpr double kVfovDeg = 45.0;
constexpr double kCenterFraction = 0.25;
// Eight consecutive points share a timestamp: points 0 to 7 are at 0 ns and point 8 is at 16384
// ns.
constexpr std::uint64_t kPointsPerTimestep = 8;  // the sensor acquires 8 channels in parallel
constexpr std::uint64_t kTimestepNs = 16384;
constexpr std::uint8_t kKeptCombineMethod = 11;
constexpr std::uint8_t kDroppedReason = 2;
constexpr std::uint8_t kUserDataTag = 0x3C;
constexpr std::uint32_t kTestSerial = 1;
constexpr std::int64_t kMaxNanoseconds = 999'999'999;

double radians(double degrees) {
    return degrees * std::numbers::pi / 180.0;
}

}  // namespace

// Checks the size, fills the grid row by row with azimuth running fastest, then writes identity,
// frame count and time into the snapshot so that the frame counts as state-carrying.
Result<FramePtr> test_frame(const TestFrameOptions& o) {
    // Sides are limited before they are multiplied, so the product cannot wrap, and each index
    // fits the 16-bit field it is cast to below.
    if (o.elevations > kMaxTestFrameSide || o.azimuths > kMaxTestFrameSide)
        return failf("elevations and azimuths must each be at most {}, got {} and {}",
                     kMaxTestFrameSide, o.elevations, o.azimuths);
    const std::uint64_t count = o.elevations * o.azimuths;
    if (count > kMaxTestFramePoints)
        return failf(
            "elevations * azimuths must be at most {}, the most points one recorded frame can "
            "hold; got {} * {} = {}",
            kMaxTestFramePoints, o.elevations, o.azimuths, count);

    // Both edges of the field of view carry points, so n points span n - 1 steps. The divisor of 1
    // avoids dividing by zero and leaves a single point at the top left corner.
    const double az_step = kHfovDeg / static_cast<double>(o.azimuths > 1 ? o.azimuths - 1 : 1);
    const double el_step = kVfovDeg / static_cast<double>(o.elevations > 1 ? o.elevations - 1 : 1);
    // Half-widths of the dropped box: 0.25 * 45 / 2 = 5.625 degrees in elevation and 0.25 * 90 / 2
    // = 11.25 in azimuth.
    const double drop_el = kCenterFraction * kVfovDeg / 2.0;
    const double drop_az = kCenterFraction * kHfovDeg / 2.0;

    auto frame = std::make_shared<Frame>();
    frame->points.reserve(count);
    std::uint64_t n = 0;
    for (std::uint64_t r = 0; r < o.elevations; ++r) {
        // Row 0 is the top at +22.5 degrees and elevation falls with the row number, while azimuth
        // rises from -45.
        const double el_deg = kVfovDeg / 2.0 - static_cast<double>(r) * el_step;
        for (std::uint64_t c = 0; c < o.azimuths; ++c, ++n) {
            const double az_deg = static_cast<double>(c) * az_step - kHfovDeg / 2.0;
            const bool dropped =
                o.drop_center && std::abs(el_deg) < drop_el && std::abs(az_deg) < drop_az;
            HalcynPoint p{};
            p.range_m = static_cast<float>(o.range_m);
            p.azimuth_rad = static_cast<float>(radians(az_deg));
            p.elevation_rad = static_cast<float>(radians(el_deg));
            p.snr = dropped ? 0.0f : 10.0f;
            p.drop_reason = dropped ? kDroppedReason : kValidDropReason;
            p.combine_method = dropped ? 0 : kKeptCombineMethod;
            // Past 2^32 ns (frames beyond ~2.1 million points) the offset saturates rather
            // than wrapping back to the frame start.
            const std::uint64_t t = (n / kPointsPerTimestep) * kTimestepNs;
            p.timestamp_nanosecs = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(t, std::numeric_limits<std::uint32_t>::max()));
            p.azimuth_idx = static_cast<std::uint16_t>(c);
            p.elevation_idx = static_cast<std::uint16_t>(r);
            // The low byte of the point number lets a reader detect points that were reordered or
            // lost.
            p.user_data[0] = static_cast<std::uint8_t>(n % 256);
            p.user_data[1] = kUserDataTag;
            frame->points.push_back(p);
        }
    }

    frame->timestamp_seconds = o.timestamp_seconds;
    frame->timestamp_nanoseconds = o.timestamp_nanoseconds;
    frame->frame_index = o.frame_index;
    frame->state_kind = StateKind::Carried;
    StateSnapshot& s = frame->snapshot;
    set_snapshot_identity(s, static_cast<std::uint8_t>(ProductId::SoftwareSimulator), kTestSerial);
    // The frame index doubles as the sensor's total frame count.
    set_snapshot_total_frame_count(s, o.frame_index);
    // The frame's own fields above keep the caller's times, while the snapshot gets limited
    // copies: -5 s is stored as 0 and 2,000,000,000 ns as 999,999,999.
    set_snapshot_dsp_timestamp(
        s, static_cast<std::uint64_t>(std::max<std::int64_t>(o.timestamp_seconds, 0)),
        static_cast<std::uint32_t>(
            std::min<std::int64_t>(o.timestamp_nanoseconds, kMaxNanoseconds)));
    return FramePtr(std::move(frame));
}

}  // namespace halcyn::types
