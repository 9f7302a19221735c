// Neighbourhood combination of up/down beat frequencies into points.
#include "tarsel_pipeline/peak_combiner.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "halcyn_core/log.h"
#include "halcyn_simd/dispatch.h"
#include "tarsel_dsp/constants.h"

namespace halcyn::pipeline {
namespace {

using dsp::PeakEntry;
using dsp::PeakPairBlock;

constexpr const char* kTarget = kPeakCombinerTarget;

// Window positions of the neighbours of the centre (18), nearest first; the order decides
// between equal frequencies. Relative offsets: -1, +1, -16, +16, -17, +15, -15, +17, -2, +2,
// -18, +14, -14, +18 (16 ramp pairs per azimuth column).
constexpr std::array<std::size_t, dsp::kNeighbourhoodSize> kNeighbourPositions = {
    17, 19, 2, 34, 1, 33, 3, 35, 16, 20, 0, 32, 4, 36};

// Channel loops index the points by int, like the point builder's channel number.
constexpr int kChannelCount = static_cast<int>(dsp::kChannels);

constexpr std::uint8_t kUpRamp = 0;
constexpr std::uint8_t kDownRamp = 1;
// Above this reference beat a borrowed Doppler is reported with its own method code.
constexpr float kHighBeatHz = 5'000'000.0f;

enum class Side { Up, Down };

Side opposite(Side side) {
    return side == Side::Up ? Side::Down : Side::Up;
}

const PeakEntry& entry(const PeakPairBlock& block, Side side, int channel) {
    return side == Side::Up ? block.up[channel] : block.down[channel];
}

bool usable(const PeakEntry& e) {
    return e.status == dsp::PeakStatus::kUsable;
}

bool is_neighbour(const PeakPairBlock& centre, const PeakPairBlock& other) {
    const int azimuth_diff = std::abs(int{other.azimuth_index} - int{centre.azimuth_index});
    const int row_diff = std::abs(int{other.elevation_base_row} - int{centre.elevation_base_row});
    return azimuth_diff < 2 && row_diff < 5;
}

bool consecutive_ramps(const contract::PeaksMessage& up, const contract::PeaksMessage& down) {
    return std::uint32_t{down.ramp_count()} == std::uint32_t{up.ramp_count()} + 1;
}

// The first failing twin rule as a drop reason, or kValid when the twin is sound.
dsp::DropReason literal_twin_check(const contract::PeaksMessage& up,
                                   const contract::PeaksMessage& down) {
    if (up.ramp_type() != kUpRamp || down.ramp_type() != kDownRamp)
        return dsp::DropReason::kTwinRampTypes;
    if (!consecutive_ramps(up, down)) return dsp::DropReason::kTwinRampCounts;
    if (up.elevation_group() != down.elevation_group())
        return dsp::DropReason::kTwinElevationGroups;
    if (up.encoder() != down.encoder()) return dsp::DropReason::kTwinEncoders;
    return dsp::DropReason::kValid;
}

// Both halves present and belonging together: an up ramp followed directly by its down ramp
// on the same scan line and mirror position.
bool consistent_twin(const PeakPairBlock& block) {
    return block.up_message && block.down_message &&
           literal_twin_check(*block.up_message, *block.down_message) == dsp::DropReason::kValid;
}

// A drop reason after which the other side is tried as the reference (the code 10 of
// that range is reserved and never assigned).
bool worth_second_attempt(dsp::DropReason reason) {
    switch (reason) {
        case dsp::DropReason::kNoPeak:
        case dsp::DropReason::kNoNoise:
        case dsp::DropReason::kDcRegion:
        case dsp::DropReason::kConversionFailed:
        case dsp::DropReason::kFitFailed:
        case dsp::DropReason::kBelowSnrGate:
        case dsp::DropReason::kNoSupport:
        case dsp::DropReason::kNoCandidate:
        case dsp::DropReason::kRangeZero:
        case dsp::DropReason::kRangeNegative:
        case dsp::DropReason::kRangeBounds:
        case dsp::DropReason::kDopplerBounds:
            return true;
        default:
            return false;
    }
}

float pair_speed(float up_or_reference_hz, float partner_hz) {
    return (up_or_reference_hz + partner_hz) * dsp::kHalfWavelengthM * 0.5f;
}

float twin_range(float f_up, float f_down, float bandwidth_hz) {
    return (f_up - f_down) * dsp::kRangeScaleM / (2.0f * bandwidth_hz) * 0.5f;
}

using ChannelLanes = PeakCombiner::ChannelLanes;

// The neighbours of the centre block (at most 14), in neighbour order: bit i of a
// neighbour mask stands for entry i.
class NeighbourList {
  public:
    void add(const ChannelLanes* lanes) { items_[size_++] = lanes; }
    const ChannelLanes* const* begin() const { return items_.data(); }
    const ChannelLanes* const* end() const { return items_.data() + size_; }
    const ChannelLanes& operator[](std::size_t i) const { return *items_[i]; }

  private:
    std::array<const ChannelLanes*, dsp::kNeighbourhoodSize> items_;  // filled up to size_ only
    std::size_t size_ = 0;
};
static_assert(dsp::kNeighbourhoodSize <= 32, "neighbour masks are 32-bit");

// Candidate partner peaks of one channel, each with the reference-side frequency of its own
// block (which the median choice and the borrowed Doppler need). There is at most one per
// neighbour plus the centre's own, so the list is fixed inline storage that never spills;
// the two frequencies sit in separate arrays so that building the list is plain stores.
class PeakList {
  public:
    static constexpr std::size_t kCapacity = 1 + dsp::kNeighbourhoodSize;
    static constexpr std::size_t kPadded = 16;  // four lanes of four
    using Positions = std::array<std::int32_t, kPadded>;

    void add(float reference_freq_hz, float freq_hz) {
        reference_freqs_[size_] = reference_freq_hz;
        freqs_[size_] = freq_hz;
        ++size_;
    }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // The reference-side frequency of the peak's own block.
    float reference_freq(std::size_t i) const { return reference_freqs_[i]; }
    float freq(std::size_t i) const { return freqs_[i]; }

    // Where a stable ascending sort by frequency would put each entry (equal frequencies
    // keep their collection order): `positions[i]` for entry i < size().
    void sorted_positions(Positions& positions) {
        // The unused tail gets a harmless number: its lanes are computed but never read.
        std::fill(freqs_.begin() + static_cast<std::ptrdiff_t>(size_), freqs_.end(), 0.0f);
        // Four named lane groups rather than an array, so that they live in registers.
        FloatLanes freq0, freq1, freq2, freq3;
        std::memcpy(&freq0, &freqs_[0], sizeof(FloatLanes));
        std::memcpy(&freq1, &freqs_[4], sizeof(FloatLanes));
        std::memcpy(&freq2, &freqs_[8], sizeof(FloatLanes));
        std::memcpy(&freq3, &freqs_[12], sizeof(FloatLanes));
        const IntLanes nan_lanes =
            (freq0 != freq0) | (freq1 != freq1) | (freq2 != freq2) | (freq3 != freq3);
        if (nan_lanes[0] | nan_lanes[1] | nan_lanes[2] | nan_lanes[3]) {
            sorted_positions_by_sorting(positions);
            return;
        }
        // Without NaNs an entry's position is the number of smaller frequencies plus the
        // number of equal ones collected before it. Counting that for all entries at once,
        // four lanes at a time, needs no data-dependent branch, which a sort of noisy
        // frequencies mispredicts constantly.
        const IntLanes index0{0, 1, 2, 3};
        const IntLanes index1{4, 5, 6, 7};
        const IntLanes index2{8, 9, 10, 11};
        const IntLanes index3{12, 13, 14, 15};
        IntLanes position0{}, position1{}, position2{}, position3{};
        for (std::size_t k = 0; k < size_; ++k) {
            const FloatLanes other = FloatLanes{} + freqs_[k];
            const IntLanes other_index = IntLanes{} + static_cast<std::int32_t>(k);
            // Comparisons give -1 per true lane.
            position0 -= (other < freq0) | ((other == freq0) & (other_index < index0));
            position1 -= (other < freq1) | ((other == freq1) & (other_index < index1));
            position2 -= (other < freq2) | ((other == freq2) & (other_index < index2));
            position3 -= (other < freq3) | ((other == freq3) & (other_index < index3));
        }
        std::memcpy(&positions[0], &position0, sizeof(IntLanes));
        std::memcpy(&positions[4], &position1, sizeof(IntLanes));
        std::memcpy(&positions[8], &position2, sizeof(IntLanes));
        std::memcpy(&positions[12], &position3, sizeof(IntLanes));
    }

  private:
    using FloatLanes = float __attribute__((vector_size(16)));
    using IntLanes = std::int32_t __attribute__((vector_size(16)));
    static constexpr std::size_t kLanes = 4;
    static_assert(kCapacity <= kPadded && kPadded == 4 * kLanes);

    // With NaNs "smaller" is no ordering, and the positions are whatever an insertion
    // sort makes of it.
    void sorted_positions_by_sorting(Positions& positions) const {
        std::array<std::size_t, kCapacity> order;
        for (std::size_t i = 0; i < size_; ++i) order[i] = i;
        for (std::size_t i = 1; i < size_; ++i) {
            const std::size_t moving = order[i];
            std::size_t j = i;
            while (j > 0 && freqs_[moving] < freqs_[order[j - 1]]) {
                order[j] = order[j - 1];
                --j;
            }
            order[j] = moving;
        }
        for (std::size_t p = 0; p < size_; ++p) positions[order[p]] = static_cast<std::int32_t>(p);
    }

    std::array<float, kCapacity> reference_freqs_;  // filled up to size_ only
    std::array<float, kPadded> freqs_;
    std::size_t size_ = 0;
};

// The chosen partner peak and the reference-side frequency of its own block.
struct Candidate {
    float reference_freq_hz;
    float freq_hz;
};

constexpr std::size_t side_index(Side side) {
    return side == Side::Up ? 0 : 1;
}

// Everything one block's eight channels share while they are combined.
struct BlockJob {
    const PeakPairBlock& centre;
    const dsp::BlockGeometry& geometry;
    const dsp::DspSettings& settings;
    const HalcynSensorState& state;
};

// The combination decides each channel's point inputs; build_points() then builds the
// block's eight points at once, their reflectances still linear, and finish_reflectances()
// takes the logarithms of all eight.

// What a channel's point is built from. Every field is stored on its own into the block's
// inputs: a record put together aside and copied in would be reloaded whole before its
// narrow stores have landed, which stalls every channel.
struct PointSource {
    float reference_magnitude;
    float reference_noise;
    float partner_magnitude;
    float partner_noise;
    float range_m;
    float speed_mps;
    dsp::CombineMethod combine_method;
    dsp::DropReason drop_reason;
};

void set_inputs(const BlockJob& job, int channel, const PointSource& source,
                dsp::PointInputs& inputs) {
    inputs.channel = channel;
    inputs.azimuth_index = job.centre.azimuth_index;
    inputs.elevation_base_row = job.centre.elevation_base_row;
    inputs.reference_magnitude = source.reference_magnitude;
    inputs.reference_noise = source.reference_noise;
    inputs.partner_magnitude = source.partner_magnitude;
    inputs.partner_noise = source.partner_noise;
    inputs.range_m = source.range_m;
    inputs.speed_mps = source.speed_mps;
    inputs.combine_method = source.combine_method;
    inputs.drop_reason = source.drop_reason;
}

// A point that could not be combined: range and speed 0, both halves' magnitudes and noises.
void dropped_point(const BlockJob& job, int channel, dsp::DropReason reason,
                   dsp::PointInputs& inputs) {
    const PeakEntry& up = job.centre.up[channel];
    const PeakEntry& down = job.centre.down[channel];
    set_inputs(job, channel,
               {up.magnitude, up.noise, down.magnitude, down.noise, 0.0f, 0.0f,
                dsp::CombineMethod::kNone, reason},
               inputs);
}

// A point from the centre's own up/down twin of `channel`.
void own_twin_point(const BlockJob& job, int channel, float bandwidth_hz, dsp::CombineMethod method,
                    dsp::DropReason reason, dsp::PointInputs& inputs) {
    const PeakEntry& up = job.centre.up[channel];
    const PeakEntry& down = job.centre.down[channel];
    set_inputs(job, channel,
               {up.magnitude, up.noise, down.magnitude, down.noise,
                twin_range(up.freq_hz, down.freq_hz, bandwidth_hz),
                pair_speed(up.freq_hz, down.freq_hz), method, reason},
               inputs);
}

using BlockInputs = std::array<dsp::PointInputs, dsp::kChannels>;

void build_points(const BlockJob& job, const BlockInputs& inputs, dsp::PointBlock& points,
                  dsp::DecibelLanes& linear) {
    dsp::build_points_linear(inputs, job.geometry, job.settings, job.state, points.points, linear);
}

void finish_reflectances(dsp::DecibelLanes& linear, dsp::PointBlock& points) {
    dsp::to_decibels(linear);
    for (std::size_t j = 0; j < linear.size(); ++j) points.points[j].reflectance_db = linear[j];
}

void fill_point_block_shell(const PeakPairBlock& block, dsp::PointBlock& out) {
    out.timestamp_seconds = block.timestamp_seconds;
    out.timestamp_nanoseconds = block.timestamp_nanoseconds;
    out.ramp_count = block.ramp_count;
    out.mirror_direction = block.mirror_direction;
}

// Generic vectors of four or eight channels (a vector size that depends on a template
// parameter is not one GCC accepts).
template <std::size_t kLanes>
struct LaneTypes;
template <>
struct LaneTypes<4> {
    using Float = float __attribute__((vector_size(16)));
    using Int = std::int32_t __attribute__((vector_size(16)));
};
template <>
struct LaneTypes<8> {
    using Float = float __attribute__((vector_size(32)));
    using Int = std::int32_t __attribute__((vector_size(32)));
};

// The neighbourhood combination of one block.
class NeighbourhoodJob {
  public:
    NeighbourhoodJob(const BlockJob& job, const ChannelLanes& centre_lanes,
                     const NeighbourList& neighbours, const dsp::BeatTolerance& tolerance,
                     float bandwidth_hz, std::uint64_t min_support, bool outlier_removal)
        : job_(job),
          centre_lanes_(centre_lanes),
          neighbours_(neighbours),
          bandwidth_hz_(bandwidth_hz),
          min_support_(min_support),
          outlier_removal_(outlier_removal) {
        // The tolerances of all sixteen centre peaks up front, in lanes.
        tolerance(centre_lanes.freq[0], limits_[0]);
        tolerance(centre_lanes.freq[1], limits_[1]);
        compare_with_neighbours();
    }

    // The block's eight points. A channel whose point is dropped for a reason worth it is
    // tried again with the other side as the reference. A reason the combination gave is
    // the point's reason (unless the bandwidth is unusable, which no second attempt
    // mends), so such a channel is tried again at once; a point the combination found valid
    // may still be dropped by the point builder's checks, so those are built before their
    // second attempts are decided, and the block is built again if any is made.
    void combine(dsp::PointBlock& points) const {
        const float bandwidth = dsp::bandwidth_in_use(job_.settings, job_.state);
        const bool bandwidth_usable = std::isfinite(bandwidth) && bandwidth > 0.0f;
        BlockInputs inputs;
        std::array<std::size_t, dsp::kChannels> second_support;
        std::array<Side, dsp::kChannels> second_side;
        std::array<bool, dsp::kChannels> valid_first{};
        for (int channel = 0; channel < kChannelCount; ++channel) {
            const auto j = static_cast<std::size_t>(channel);
            const std::size_t up_count = support_[0][j];
            const std::size_t down_count = support_[1][j];
            const Side first_side = up_count > down_count ? Side::Up : Side::Down;
            combine_channel(channel, first_side, std::max(up_count, down_count), inputs[j]);
            second_side[j] = opposite(first_side);
            second_support[j] = std::min(up_count, down_count);
            const dsp::DropReason reason = inputs[j].drop_reason;
            valid_first[j] = reason == dsp::DropReason::kValid;
            if (!valid_first[j] && bandwidth_usable && worth_second_attempt(reason))
                combine_channel(channel, second_side[j], second_support[j], inputs[j]);
        }
        dsp::DecibelLanes linear;
        build_points(job_, inputs, points, linear);
        bool retried = false;
        for (int channel = 0; channel < kChannelCount; ++channel) {
            const auto j = static_cast<std::size_t>(channel);
            if (!valid_first[j] || !worth_second_attempt(points.points[j].drop_reason)) continue;
            combine_channel(channel, second_side[j], second_support[j], inputs[j]);
            retried = true;
        }
        if (retried) build_points(job_, inputs, points, linear);
        finish_reflectances(linear, points);
    }

  private:
    // No neighbour is skipped when the candidate is the centre's own peak.
    static constexpr std::size_t kCentre = dsp::kNeighbourhoodSize;

    // Every neighbour against the centre on all eight channels at once: which neighbours
    // agree with the centre's peak on each side (and how many), which have usable peaks, and
    // which may offer candidates. Whether a neighbour's peak is usable or agrees is as good
    // as random, so lanes and masks do here what branches would mispredict. Only exact
    // operations (subtraction, magnitude, comparison): every width gives the same masks.
    void compare_with_neighbours() {
        if (simd::active_level() >= simd::Level::Avx2) return compare_with_neighbours_avx2();
        // Four channels at a time: the width every x86-64 compares in one instruction (wider
        // generic vectors are compared lane by lane without AVX).
        compare_with_neighbours<4>(0);
        compare_with_neighbours<4>(4);
    }

    [[gnu::target("avx2")]] void compare_with_neighbours_avx2() {
        compare_with_neighbours<dsp::kChannels>(0);
    }

    // Channels first .. first + kLanes - 1; inlined into each caller so that it is compiled
    // for the caller's instruction set.
    template <std::size_t kLanes>
    [[gnu::always_inline]] void compare_with_neighbours(std::size_t first) {
        static_assert(dsp::kChannels % kLanes == 0);
        using FloatLanes = typename LaneTypes<kLanes>::Float;
        using IntLanes = typename LaneTypes<kLanes>::Int;
        const auto load = [first](auto& lanes, const auto& array) {
            std::memcpy(&lanes, array.data() + first, sizeof lanes);
        };
        const auto store = [first](auto& array, const IntLanes& lanes) {
            for (std::size_t k = 0; k < kLanes; ++k)
                array[first + k] = static_cast<std::uint32_t>(lanes[k]);
        };
        const IntLanes magnitude_bits = IntLanes{} + 0x7fffffff;
        std::array<FloatLanes, 2> own_freq, limit;
        std::array<IntLanes, 2> own_usable;
        std::array<IntLanes, 2> count{}, agrees{}, usable{}, near_partner{};
        IntLanes pair_ok{};
        for (std::size_t s = 0; s < 2; ++s) {
            load(own_freq[s], centre_lanes_.freq[s]);
            load(own_usable[s], centre_lanes_.usable[s]);
            load(limit[s], limits_[s]);
        }
        // Neighbour i's bit in every lane, kept in a register: a scalar broadcast each round
        // goes through memory and stalls on the narrow store.
        IntLanes bit = IntLanes{} + 1;
        for (const ChannelLanes* neighbour : neighbours_) {
            for (std::size_t s = 0; s < 2; ++s) {
                FloatLanes freq;
                IntLanes neighbour_usable;
                load(freq, neighbour->freq[s]);
                load(neighbour_usable, neighbour->usable[s]);
                const FloatLanes difference = own_freq[s] - freq;
                // |difference| by clearing the sign bits, as fabs does (NaN stays NaN).
                IntLanes magnitude;
                std::memcpy(&magnitude, &difference, sizeof magnitude);
                magnitude &= magnitude_bits;
                FloatLanes distance;
                std::memcpy(&distance, &magnitude, sizeof distance);
                const IntLanes agree = neighbour_usable & own_usable[s] & (distance <= limit[s]);
                count[s] -= agree;  // true lanes are -1
                agrees[s] |= agree & bit;
                usable[s] |= neighbour_usable & bit;
                // Side s is the partner side when the other side is the reference.
                near_partner[1 - s] |= (distance <= limit[1 - s]) & bit;
            }
            IntLanes neighbour_pair_ok;
            load(neighbour_pair_ok, neighbour->pair_ok);
            pair_ok |= neighbour_pair_ok & bit;
            bit += bit;
        }
        for (std::size_t s = 0; s < 2; ++s) {
            store(support_[s], count[s]);
            store(agrees_with_centre_[s], agrees[s]);
            store(usable_[s], usable[s]);
            store(near_own_partner_[s], near_partner[s]);
        }
        store(pair_ok_, pair_ok);
    }

    // The beat frequency of neighbour i's peak on side index s.
    float neighbour_freq(std::size_t i, std::size_t s, int channel) const {
        return neighbours_[i].freq[s][static_cast<std::size_t>(channel)];
    }

    // Neighbours that may offer a candidate for reference side r (other side o): the peak on
    // r agrees with the centre's (the very comparison the support count of side r made, with
    // the same tolerance), the partner peak is usable and from a sound twin. Only the support
    // is left to check.
    std::uint32_t candidate_prefilter(int channel, std::size_t r, std::size_t o) const {
        const auto j = static_cast<std::size_t>(channel);
        return agrees_with_centre_[r][j] & usable_[o][j] & pair_ok_[j];
    }

    void combine_channel(int channel, Side ref_side, std::size_t support,
                         dsp::PointInputs& inputs) const {
        const Side other_side = opposite(ref_side);
        const PeakEntry& reference = entry(job_.centre, ref_side, channel);
        if (!usable(reference))
            return dropped_point(job_, channel, dsp::drop_reason_of(reference.status), inputs);
        if (support < min_support_)
            return dropped_point(job_, channel, dsp::DropReason::kNoSupport, inputs);

        const std::size_t r = side_index(ref_side);
        const std::size_t o = side_index(other_side);
        // T(|reference frequency|), as the support count used it.
        const float limit = limits_[r][static_cast<std::size_t>(channel)];
        const dsp::CombineMethod own_method = outlier_removal_
                                                  ? dsp::CombineMethod::kOwnTwinWithRemoval
                                                  : dsp::CombineMethod::kOwnTwinNoRemoval;
        if (own_partner_near_every_candidate(channel, ref_side, limit))
            return own_twin_point(job_, channel, bandwidth_hz_, own_method, dsp::DropReason::kValid,
                                  inputs);

        // Candidates in their fixed order (own partner first, then the neighbours in
        // neighbour order); each is judged on its own, so the unacceptable ones are left
        // out as they come instead of being filtered afterwards.
        PeakList candidates;
        const PeakEntry& own_partner = entry(job_.centre, other_side, channel);
        if (is_own_partner_candidate(channel, other_side))
            candidates.add(reference.freq_hz, own_partner.freq_hz);
        for (std::uint32_t bits = candidate_prefilter(channel, r, o); bits != 0; bits &= bits - 1) {
            const auto i = static_cast<std::size_t>(std::countr_zero(bits));
            const float freq_hz = neighbour_freq(i, o, channel);
            if (supported(channel, o, freq_hz, limit, i))
                candidates.add(neighbour_freq(i, r, channel), freq_hz);
        }
        if (candidates.empty())
            return dropped_point(job_, channel, dsp::DropReason::kNoCandidate, inputs);

        const Candidate median = pick_median(candidates);
        if (usable(own_partner) && std::fabs(own_partner.freq_hz - median.freq_hz) <= limit)
            return own_twin_point(job_, channel, bandwidth_hz_, own_method, dsp::DropReason::kValid,
                                  inputs);
        return borrowed_point(channel, ref_side, reference, median, inputs);
    }

    // The centre's own partner peak is a candidate: usable, from a sound twin, supported.
    bool is_own_partner_candidate(int channel, Side other_side) const {
        const PeakEntry& own_partner = entry(job_.centre, other_side, channel);
        return usable(own_partner) &&
               centre_lanes_.pair_ok[static_cast<std::size_t>(channel)] != 0 &&
               own_partner_supported(channel, side_index(opposite(other_side)));
    }

    // supported() for the centre's own partner peak (reference side index r): the
    // neighbours near it were marked when they were compared with the centre.
    bool own_partner_supported(int channel, std::size_t r) const {
        if (min_support_ == 0) return true;
        const auto j = static_cast<std::size_t>(channel);
        const std::uint32_t agreeing = usable_[1 - r][j] & near_own_partner_[r][j];
        return static_cast<std::uint64_t>(std::popcount(agreeing)) >= min_support_;
    }

    // Whether there is at least one candidate and the centre's own partner peak lies within
    // `limit` of every candidate. The median is one of the candidates, so the own twin is
    // then used whichever candidate the median turns out to be, and neither the candidate
    // list nor its ranking is needed. This is the usual case on surfaces that the
    // neighbours agree on, and deciding it is cheap: the support of a candidate near the
    // own partner only matters until one candidate is known to exist, while a supported
    // candidate away from it ends the shortcut (the full combination then decides).
    bool own_partner_near_every_candidate(int channel, Side ref_side, float limit) const {
        const Side other_side = opposite(ref_side);
        const PeakEntry& own_partner = entry(job_.centre, other_side, channel);
        if (!usable(own_partner)) return false;
        const std::size_t r = side_index(ref_side);
        const std::size_t o = side_index(other_side);
        bool candidate_found = false;
        // NaN is not near itself.
        if (std::fabs(own_partner.freq_hz - own_partner.freq_hz) <= limit) {
            candidate_found = is_own_partner_candidate(channel, other_side);
        } else if (is_own_partner_candidate(channel, other_side)) {
            return false;
        }
        // Whether each neighbour's candidate is near the own partner was decided with the
        // comparison against the centre; only supports are left to count.
        const std::uint32_t prefiltered = candidate_prefilter(channel, r, o);
        const std::uint32_t near = near_own_partner_[r][static_cast<std::size_t>(channel)];
        for (std::uint32_t bits = prefiltered & ~near; bits != 0; bits &= bits - 1) {
            const auto i = static_cast<std::size_t>(std::countr_zero(bits));
            if (supported(channel, o, neighbour_freq(i, o, channel), limit, i)) return false;
        }
        for (std::uint32_t bits = prefiltered & near; bits != 0 && !candidate_found;
             bits &= bits - 1) {
            const auto i = static_cast<std::size_t>(std::countr_zero(bits));
            candidate_found = supported(channel, o, neighbour_freq(i, o, channel), limit, i);
        }
        return candidate_found;
    }

    // With n_min > 0 a candidate at `freq_hz` needs n_min usable partner-side peaks (side
    // index o) of other blocks (neighbour `own` is the candidate's own) within `limit` of
    // it. Only whether n_min agree matters, not how many.
    bool supported(int channel, std::size_t o, float freq_hz, float limit, std::size_t own) const {
        if (min_support_ == 0) return true;
        const std::uint32_t others = own < kCentre ? ~(std::uint32_t{1} << own) : ~0u;
        std::uint64_t agreeing = 0;
        for (std::uint32_t bits = usable_[o][static_cast<std::size_t>(channel)] & others; bits != 0;
             bits &= bits - 1) {
            const auto i = static_cast<std::size_t>(std::countr_zero(bits));
            if (std::fabs(neighbour_freq(i, o, channel) - freq_hz) <= limit &&
                ++agreeing >= min_support_)
                return true;
        }
        return false;
    }

    // The middle candidate in ascending frequency order (equal frequencies in collection
    // order); of two middle ones the one whose pair moves slower, the lower one on a tie.
    static Candidate pick_median(PeakList& candidates) {
        PeakList::Positions positions;
        candidates.sorted_positions(positions);
        const auto at = [&](std::size_t position) {
            std::size_t i = 0;
            while (static_cast<std::size_t>(positions[i]) != position) ++i;
            return Candidate{candidates.reference_freq(i), candidates.freq(i)};
        };
        const std::size_t n = candidates.size();
        if (n % 2 == 1) return at(n / 2);
        const Candidate lower = at(n / 2 - 1);
        const Candidate upper = at(n / 2);
        const auto speed_of = [](const Candidate& c) {
            return std::fabs(pair_speed(c.reference_freq_hz, c.freq_hz));
        };
        return speed_of(upper) < speed_of(lower) ? upper : lower;
    }

    // The reference peak combined with the Doppler of the median's own pair.
    void borrowed_point(int channel, Side ref_side, const PeakEntry& reference,
                        const Candidate& median, dsp::PointInputs& inputs) const {
        const float speed = pair_speed(median.reference_freq_hz, median.freq_hz);
        const float doppler_hz = speed * dsp::kDopplerScalePerM;
        const float range_beat =
            ref_side == Side::Up ? reference.freq_hz - doppler_hz : doppler_hz - reference.freq_hz;
        const dsp::CombineMethod method = std::fabs(reference.freq_hz) > kHighBeatHz
                                              ? dsp::CombineMethod::kBorrowedHighBeat
                                              : dsp::CombineMethod::kBorrowedLowBeat;
        set_inputs(job_, channel,
                   {reference.magnitude, reference.noise, reference.magnitude, reference.noise,
                    range_beat * dsp::kRangeScaleM / (2.0f * bandwidth_hz_), speed, method,
                    dsp::DropReason::kValid},
                   inputs);
    }

    const BlockJob& job_;
    const ChannelLanes& centre_lanes_;
    const NeighbourList& neighbours_;
    float bandwidth_hz_;
    std::uint64_t min_support_;
    bool outlier_removal_;
    std::array<std::array<float, dsp::kChannels>, 2>
        limits_;  // T(|f|) of the centre's peaks [side][channel]
    // Per channel, over the neighbour list (bit i for neighbour i), [side index] first:
    // how many neighbours agree with the centre's peak,
    std::array<std::array<std::uint32_t, dsp::kChannels>, 2> support_;
    // which ones: usable and within T(|f|) of the centre's usable peak f on the same side
    // (none when the centre's peak is not usable); the support count and every candidate
    // search with that side as the reference ask it,
    std::array<std::array<std::uint32_t, dsp::kChannels>, 2> agrees_with_centre_;
    // whose peaks are usable,
    std::array<std::array<std::uint32_t, dsp::kChannels>, 2> usable_;
    // whose peaks may be candidates (consistent twin, down beat not at or above the up
    // beat),
    std::array<std::uint32_t, dsp::kChannels> pair_ok_;
    // and, [reference side index], whose peak on the other side lies within the reference
    // side's T(|f|) of the centre's own peak there: the test of a candidate against the
    // centre's own partner, and of the own partner's support.
    std::array<std::array<std::uint32_t, dsp::kChannels>, 2> near_own_partner_;
};

// The lanes of a block as every centre it is a neighbour of reads them.
ChannelLanes channel_lanes(const PeakPairBlock& block) {
    const bool twin = consistent_twin(block);
    ChannelLanes lanes;
    for (std::size_t j = 0; j < dsp::kChannels; ++j) {
        const PeakEntry& up = block.up[j];
        const PeakEntry& down = block.down[j];
        lanes.freq[0][j] = up.freq_hz;
        lanes.freq[1][j] = down.freq_hz;
        lanes.usable[0][j] = usable(up) ? -1 : 0;
        lanes.usable[1][j] = usable(down) ? -1 : 0;
        // A peak of the block may be a candidate only from a consistent twin whose down beat
        // is not at or above its up beat (NaN does not reject).
        lanes.pair_ok[j] = twin && !(down.freq_hz >= up.freq_hz) ? -1 : 0;
    }
    return lanes;
}

void combine_literal_twin(const BlockJob& job, dsp::PointBlock& points) {
    const PeakPairBlock& block = job.centre;
    BlockInputs inputs;
    if (!block.up_message || !block.down_message) {
        for (int j = 0; j < kChannelCount; ++j) {
            const dsp::PeakStatus status =
                usable(block.up[j]) ? block.down[j].status : block.up[j].status;
            dropped_point(job, j, dsp::drop_reason_of(status), inputs[j]);
        }
    } else if (const dsp::DropReason reason =
                   literal_twin_check(*block.up_message, *block.down_message);
               reason != dsp::DropReason::kValid) {
        for (int j = 0; j < kChannelCount; ++j) dropped_point(job, j, reason, inputs[j]);
    } else {
        const float bandwidth = dsp::bandwidth_in_use(job.settings, job.state);
        for (int j = 0; j < kChannelCount; ++j) {
            const PeakEntry& up = block.up[j];
            const PeakEntry& down = block.down[j];
            dsp::DropReason twin_reason;
            if (up.freq_hz == down.freq_hz) {
                twin_reason = dsp::DropReason::kRangeZero;
            } else if (up.freq_hz < down.freq_hz) {
                twin_reason = dsp::DropReason::kRangeNegative;
            } else {
                twin_reason = dsp::drop_reason_of(usable(up) ? down.status : up.status);
            }
            own_twin_point(job, j, bandwidth, dsp::CombineMethod::kLiteralTwin, twin_reason,
                           inputs[j]);
        }
    }
    dsp::DecibelLanes linear;
    build_points(job, inputs, points, linear);
    finish_reflectances(linear, points);
}

template <class Window>
void combine_neighbourhood(const BlockJob& job, const Window& window,
                           const config::PeakCombineConfig& peak_combine,
                           const config::RdOutlierConfig& rd_outlier, std::uint64_t min_support,
                           dsp::PointBlock& points) {
    const float bandwidth = dsp::bandwidth_in_use(job.settings, job.state);
    NeighbourList neighbours;
    for (const std::size_t pos : kNeighbourPositions) {
        const auto& slot = window.at(pos);
        if (slot.block && is_neighbour(job.centre, *slot.block)) neighbours.add(&slot.lanes);
    }
    const dsp::BeatTolerance tolerance(peak_combine, rd_outlier, bandwidth);
    const NeighbourhoodJob combination(job, window.at(PeakCombiner::kCentre).lanes, neighbours,
                                       tolerance, bandwidth, min_support,
                                       peak_combine.beat_outlier_removal);
    combination.combine(points);
}

}  // namespace

PeakCombiner::PeakCombiner(const config::PeakCombineConfig& peak_combine,
                           const config::RdOutlierConfig& rd_outlier)
    : peak_combine_(peak_combine),
      rd_outlier_(rd_outlier),
      min_support_(peak_combine.beat_outlier_removal ? peak_combine.cluster_min_size : 0) {
    HLOG_INFO(kTarget,
              "PeakCombiner: twin_only={}, beat_outlier_removal={}, cluster_min_size={}, "
              "rd_outlier=(range [{:.3f}, {:.3f}]m, doppler [{:.3f}, {:.3f}]m/s, ref_range "
              "{:.1f}m), beat_thresh={}, snr_pre_threshold={}",
              peak_combine_.twin_only, peak_combine_.beat_outlier_removal,
              peak_combine_.cluster_min_size, rd_outlier_.range_thresh_min_m,
              rd_outlier_.range_thresh_max_m, rd_outlier_.doppler_thresh_min_mps,
              rd_outlier_.doppler_thresh_max_mps, rd_outlier_.ref_range_m,
              dsp::beat_threshold_description(peak_combine_),
              dsp::snr_pre_threshold_description(peak_combine_));
}

void PeakCombiner::process(dsp::PipelineItem&& item, const dsp::DspSettings& settings,
                           const HalcynSensorState& state, const dsp::MirrorVelocityLut& mirror_lut,
                           const dsp::MirrorParams& mirror_params, ItemList& out) {
    const Context context{settings, state, mirror_lut, mirror_params};
    if (auto* block = std::get_if<dsp::PeakPairBlock>(&item)) {
        Slot& slot = window_.advance();
        slot.block = std::move(*block);
        slot.lanes = channel_lanes(*slot.block);
        process_centre(context, out);
    } else if (std::holds_alternative<dsp::PointBlock>(item)) {
        out.push_back(std::move(item));
    } else if (const auto* gap = std::get_if<dsp::FrameGap>(&item)) {
        // Combine what is already in the window with the neighbours it has, then leave as
        // many empty slots as pairs were lost so that nothing pairs across the gap.
        for (std::size_t i = 0; i < kCentre; ++i) {
            window_.push_empty();
            process_centre(context, out);
        }
        const std::size_t lost = std::min<std::size_t>(gap->pairs, kWindowSize);
        for (std::size_t i = 0; i < lost; ++i) window_.push_empty();
        out.push_back(std::move(item));
    } else if (std::holds_alternative<dsp::EndOfFrame>(item)) {
        // Every block of a frame is combined before the frame ends, and none becomes a
        // neighbour of a block of the next frame.
        for (std::size_t i = 0; i < kCentre && !tail_empty(); ++i) {
            window_.push_empty();
            process_centre(context, out);
        }
        window_.clear();
        out.push_back(std::move(item));
    }
}

bool PeakCombiner::tail_empty() const {
    for (std::size_t pos = kCentre; pos < kWindowSize; ++pos) {
        if (window_.at(pos).block) return false;
    }
    return true;
}

void PeakCombiner::process_centre(const Context& context, ItemList& out) {
    const auto& centre = window_.at(kCentre).block;
    if (!centre) return;
    const dsp::BlockGeometry geometry = dsp::block_geometry(
        *centre, context.settings, context.state, context.mirror_lut, context.mirror_params);
    const BlockJob job{*centre, geometry, context.settings, context.state};
    // Built in place in the output list: a PointBlock is large enough for copies to show.
    auto& points = std::get<dsp::PointBlock>(out.emplace_back(std::in_place_type<dsp::PointBlock>));
    fill_point_block_shell(*centre, points);
    if (peak_combine_.twin_only) {
        combine_literal_twin(job, points);
    } else {
        combine_neighbourhood(job, window_, peak_combine_, rd_outlier_, min_support_, points);
    }
}

}  // namespace halcyn::pipeline
