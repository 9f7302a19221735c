#pragma once
// The items that flow between the pipeline stages.
#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "tarsel_interface_contract/peaks_message.h"

namespace halcyn::dsp {

// Peak status codes; they become a point's drop reason when the peak decides the point.
namespace peak_status {
inline constexpr std::uint8_t kUsable = 1;
inline constexpr std::uint8_t kNoPeak = 11;
inline constexpr std::uint8_t kNoNoise = 12;
inline constexpr std::uint8_t kDcRegion = 13;
inline constexpr std::uint8_t kConversionFailed = 14;
inline constexpr std::uint8_t kFitFailed = 15;
inline constexpr std::uint8_t kBelowSnrGate = 16;
inline constexpr std::uint8_t kLinescanSettling = 71;
}  // namespace peak_status

// Drop reasons assigned by the combiner, point builder and spatial filter (1 = valid).
namespace drop_reason {
inline constexpr std::uint8_t kValid = 1;
inline constexpr std::uint8_t kTwinRampTypes = 21;
inline constexpr std::uint8_t kTwinRampCounts = 22;
inline constexpr std::uint8_t kTwinElevationGroups = 23;
inline constexpr std::uint8_t kTwinEncoders = 24;
inline constexpr std::uint8_t kNoSupport = 31;
inline constexpr std::uint8_t kNoCandidate = 32;
inline constexpr std::uint8_t kRangeZero = 41;
inline constexpr std::uint8_t kRangeNegative = 42;
inline constexpr std::uint8_t kDirectionUnknown = 43;
inline constexpr std::uint8_t kCalibrationUnusable = 44;
inline constexpr std::uint8_t kBandwidthInvalid = 45;
inline constexpr std::uint8_t kSpatialCluster = 51;
inline constexpr std::uint8_t kSpatialSupport = 52;
inline constexpr std::uint8_t kRangeBounds = 81;
inline constexpr std::uint8_t kDopplerBounds = 82;
inline constexpr std::uint8_t kAzimuthBounds = 83;
inline constexpr std::uint8_t kElevationBounds = 84;
}  // namespace drop_reason

// How a point was combined.
namespace combine_method {
inline constexpr std::uint8_t kNone = 0;
inline constexpr std::uint8_t kLiteralTwin = 10;
inline constexpr std::uint8_t kOwnTwinWithRemoval = 11;
inline constexpr std::uint8_t kOwnTwinNoRemoval = 12;
inline constexpr std::uint8_t kBorrowedHighBeat = 13;
inline constexpr std::uint8_t kBorrowedLowBeat = 14;
}  // namespace combine_method

// One decoded peak.
struct PeakEntry {
    float freq_hz = 0.0f;  // signed beat frequency
    float magnitude = 0.0f;
    float noise = 0.0f;
    std::uint8_t status = peak_status::kNoPeak;
};

// One up ramp and the down ramp that follows it; either half may be absent.
struct PeakPairBlock {
    std::array<PeakEntry, 8> up{};
    std::array<PeakEntry, 8> down{};
    std::uint64_t timestamp_seconds = 0;
    std::uint32_t timestamp_nanoseconds = 0;
    std::uint16_t azimuth_index = 0;
    std::uint16_t ramp_count = 0;
    std::uint8_t elevation_base_row = 0;
    std::uint8_t mirror_direction = 0;
    std::optional<contract::PeaksMessage> up_message;
    std::optional<contract::PeaksMessage> down_message;
};

// A finished point of one channel (the pipeline's internal form).
struct CombinedPoint {
    float range_m = 0.0f;
    float speed_mps = 0.0f;
    float azimuth_rad = 0.0f;
    float elevation_rad = 0.0f;
    float reflectance_db = 0.0f;
    float snr = 0.0f;
    std::uint16_t azimuth_index = 0;
    std::uint8_t elevation_row = 0;
    std::uint8_t drop_reason = 0;
    std::uint8_t combine_method = 0;
};

// The eight points of one ramp pair.
struct PointBlock {
    std::array<CombinedPoint, 8> points{};
    std::uint64_t timestamp_seconds = 0;
    std::uint32_t timestamp_nanoseconds = 0;
    std::uint16_t ramp_count = 0;
    std::uint8_t mirror_direction = 0;
};

struct FrameGap {
    std::uint16_t pairs = 0;  // ramp pairs lost completely
};

struct EndOfFrame {
    std::uint32_t frame_index = 0;
    std::uint16_t dropped_ramps = 0;
};

using PipelineItem = std::variant<PeakPairBlock, PointBlock, FrameGap, EndOfFrame>;

}  // namespace halcyn::dsp
