#pragma once
// The items that flow between the pipeline stages.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include "tarsel_interface_contract/peaks_message.h"

namespace halcyn::dsp {

// Channels of one ramp: each has one peak record and becomes one point.
inline constexpr std::size_t kChannels = contract::kPeakChannels;

// What the peak decoder concluded about one peak record.
enum class PeakStatus : std::uint8_t {
    kUsable = 1,
    kNoPeak = 11,
    kNoNoise = 12,
    kDcRegion = 13,
    kConversionFailed = 14,
    kFitFailed = 15,
    kBelowSnrGate = 16,
    kLinescanSettling = 71,
};

// Why a point is not valid (kValid = 1 when it is). When a peak decides the point, the
// peak's status becomes its drop reason, so the statuses are drop reasons of the same value.
enum class DropReason : std::uint8_t {
    kNotSet = 0,  // never leaves the combiner
    kValid = 1,
    kNoPeak = 11,
    kNoNoise = 12,
    kDcRegion = 13,
    kConversionFailed = 14,
    kFitFailed = 15,
    kBelowSnrGate = 16,
    kTwinRampTypes = 21,
    kTwinRampCounts = 22,
    kTwinElevationGroups = 23,
    kTwinEncoders = 24,
    kNoSupport = 31,
    kNoCandidate = 32,
    kRangeZero = 41,
    kRangeNegative = 42,
    kDirectionUnknown = 43,
    kCalibrationUnusable = 44,
    kBandwidthInvalid = 45,
    kSpatialCluster = 51,
    kSpatialSupport = 52,
    kLinescanSettling = 71,
    kRangeBounds = 81,
    kDopplerBounds = 82,
    kAzimuthBounds = 83,
    kElevationBounds = 84,
};

// The drop reason a point gets when the status of its deciding peak rules it out.
constexpr DropReason drop_reason_of(PeakStatus status) {
    return static_cast<DropReason>(status);
}

static_assert(drop_reason_of(PeakStatus::kUsable) == DropReason::kValid);
static_assert(drop_reason_of(PeakStatus::kNoPeak) == DropReason::kNoPeak);
static_assert(drop_reason_of(PeakStatus::kNoNoise) == DropReason::kNoNoise);
static_assert(drop_reason_of(PeakStatus::kDcRegion) == DropReason::kDcRegion);
static_assert(drop_reason_of(PeakStatus::kConversionFailed) == DropReason::kConversionFailed);
static_assert(drop_reason_of(PeakStatus::kFitFailed) == DropReason::kFitFailed);
static_assert(drop_reason_of(PeakStatus::kBelowSnrGate) == DropReason::kBelowSnrGate);
static_assert(drop_reason_of(PeakStatus::kLinescanSettling) == DropReason::kLinescanSettling);

// How a point was combined.
enum class CombineMethod : std::uint8_t {
    kNone = 0,
    kLiteralTwin = 10,
    kOwnTwinWithRemoval = 11,
    kOwnTwinNoRemoval = 12,
    kBorrowedHighBeat = 13,
    kBorrowedLowBeat = 14,
};

// One decoded peak.
struct PeakEntry {
    float freq_hz = 0.0f;  // signed beat frequency
    float magnitude = 0.0f;
    float noise = 0.0f;
    PeakStatus status = PeakStatus::kNoPeak;
};

// One up ramp and the down ramp that follows it; either half may be absent.
struct PeakPairBlock {
    std::array<PeakEntry, kChannels> up{};
    std::array<PeakEntry, kChannels> down{};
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
    DropReason drop_reason = DropReason::kNotSet;
    CombineMethod combine_method = CombineMethod::kNone;
};

// The points of one ramp pair, one a channel.
struct PointBlock {
    std::array<CombinedPoint, kChannels> points{};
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
