#pragma once
// Frames that callers build themselves: the empty default frame, the generated test wall,
// synthetic frames of generated data (record and replay like real logs), stateless frames
// of points without sensor state, and the SDL declaration of a state-carrying frame.
#include <cstdint>
#include <vector>

#include "halcyn/records.h"
#include "halcyn_core/error.h"
#include "halcyn_types/enums.h"
#include "halcyn_types/frame.h"
#include "tarsel_interface_contract/sdl_command.h"

namespace halcyn::types {

// No points, state kind None, zero timestamps and index, default snapshot.
FramePtr default_frame();

// Limits of the generated test wall.
inline constexpr std::uint64_t kMaxTestFrameSide = 65535;
inline constexpr std::uint64_t kMaxTestFramePoints = 119304642;

struct TestFrameOptions {
    std::int64_t timestamp_seconds = 0;
    std::uint32_t timestamp_nanoseconds = 0;
    std::uint32_t frame_index = 0;
    std::uint64_t elevations = 32;
    std::uint64_t azimuths = 720;
    double range_m = 10.0;
    bool drop_center = false;
};

// A curved-wall test cloud over 90 x 45 degrees, azimuth-fastest from index (0, 0), one
// timestamp step of 16384 ns per 8 points, identity SoftwareSimulator serial 1, state
// kind Carried. With drop_center the centre quarter of the field of view is dropped.
// Fails with "elevations and azimuths must each be at most 65535, got {} and {}" or
// "elevations * azimuths must be at most 119304642, the most points one recorded frame can
// hold; got {} * {} = {}".
Result<FramePtr> test_frame(const TestFrameOptions& options = {});

// A state-carrying frame of generated points. The source must be Unknown or a simulator
// ("synthetic frames cannot claim a real sensor identity ({})"); seconds must be >= 0
// ("timestamp_seconds {} is before the Unix epoch") and nanoseconds in 0..=999_999_999
// ("timestamp_nanoseconds {} outside 0..=999_999_999").
Result<FramePtr> synthetic_frame(std::vector<HalcynPoint> points, ProductId source,
                                 std::int64_t timestamp_seconds, std::int64_t timestamp_nanoseconds,
                                 std::uint32_t frame_index);

// Points without sensor state (state kind Stateless). Never fails: negative seconds clamp
// to 0, nanoseconds clamp to 0..=999_999_999; the source names provenance only.
FramePtr stateless_frame(std::vector<HalcynPoint> points, ProductId source,
                         std::uint32_t serial_number, std::int64_t timestamp_seconds,
                         std::int64_t timestamp_nanoseconds, std::uint32_t frame_index);

// A copy of a state-carrying frame whose snapshot declares `sdl` as applied. Fails with
// "with_sdl needs a state-carrying frame; this one records as stateless" or
// "req_state {} is not a valid host-requestable state".
Result<FramePtr> with_sdl(const Frame& frame, const contract::SdlCommand& sdl);

}  // namespace halcyn::types
