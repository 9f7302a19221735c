// Raw peak records to beat frequencies with a status, and ramp pairs to blocks.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "gaussian_fit.h"
#include "tarsel_dsp/point_generation.h"

namespace halcyn::dsp {
namespace {

constexpr double kNoiseUnitsPerLevel = 768.0;
constexpr double kFftBins = 4096.0;
constexpr double kFirstNegativeBin = 2048.0;
// 250 MHz sampled into 4096 complex bins; kept in double so that the negative half
// (bin 4095 is -61035.156 Hz) does not lose the low digits to the 250 MHz subtraction.
constexpr double kSampleRateHz = 2.5e8;
constexpr double kBinWidthHz = kSampleRateHz / kFftBins;
constexpr double kMaxFitOffset = 0.5;
constexpr std::uint16_t kFirstUsableBin = 2;
constexpr std::uint16_t kRampsPerColumn = 32;

// Sub-bin position of the peak from a Gaussian through the three magnitudes around it;
// nothing when the fit cannot be used (an offset of half a bin or more, or NaN anywhere).
struct GaussianFit {
    double offset_bins;  // delta from the integer bin
    double magnitude;
};

// The fit judged: usable only with an offset below half a bin and a magnitude that is a number.
std::optional<GaussianFit> usable_fit(double offset, double magnitude) {
    if (!(std::fabs(offset) < kMaxFitOffset)) return std::nullopt;
    if (std::isnan(magnitude)) return std::nullopt;
    return GaussianFit{offset, magnitude};
}

FitInputs fit_inputs(const contract::PeakRecord& record) {
    FitInputs in{};
    in.below.fill(1.0);
    in.peak.fill(1.0);
    in.above.fill(1.0);
    in.below[0] = record.mag_below;
    in.peak[0] = record.mag_peak;
    in.above[0] = record.mag_above;
    return in;
}

// Beat frequency of a (fractional) bin position; NaN when the position or the result is
// unusable. The reasons are not reported: the caller only needs the status.
double bin_to_frequency(double position) {
    if (!(position >= 0.0 && position < kFftBins)) return std::numeric_limits<double>::quiet_NaN();
    double freq = kBinWidthHz * position;
    if (position >= kFirstNegativeBin) freq -= kSampleRateHz;
    return freq;
}

// Decodes into `entry` in place, field by field: an entry returned by value and copied into
// its block is read back before its stores have landed, which stalls every peak.
void decode_peak_into(const contract::PeakRecord& record, std::optional<GaussianFit> fit,
                      PeakEntry& entry);
// A usable peak that fails the enabled SNR gate is marked so.
void apply_snr_gate(const SnrGate& gate, PeakEntry& entry) {
    if (entry.status == PeakStatus::kUsable && gate.enabled &&
        !passes_snr_gate(entry.magnitude, entry.noise, entry.freq_hz, gate))
        entry.status = PeakStatus::kBelowSnrGate;
}
// The SNR gate on the eight peaks of a message (see apply_snr_gate).
void apply_snr_gate(const SnrGate& gate, std::array<PeakEntry, kFitLanes>& entries);

// Each peak of a message decoded with its fit.
void decode_half(const contract::PeaksMessage& message, const GaussianFits& fits,
                 const SnrGate& gate, std::array<PeakEntry, kFitLanes>& entries) {
    for (std::size_t channel = 0; channel < kFitLanes; ++channel)
        decode_peak_into(message.peak(channel),
                         usable_fit(fits.offset[channel], fits.magnitude[channel]),
                         entries[channel]);
    apply_snr_gate(gate, entries);
}

// Column of a ramp in the frame; reverse sweeps count from the far end of the frame.
std::uint16_t azimuth_index_for(std::uint16_t ramp_count, std::uint8_t mirror_direction,
                                std::uint32_t peaks_per_frame) {
    const std::uint32_t column = ramp_count / kRampsPerColumn;
    if (mirror_direction != 1 || peaks_per_frame < 1 || peaks_per_frame > 65535)
        return static_cast<std::uint16_t>(column);
    const std::uint32_t columns = peaks_per_frame / kRampsPerColumn;
    const std::uint32_t last_column = peaks_per_frame < kRampsPerColumn ? columns : columns - 1;
    if (column > last_column) return 0;
    return static_cast<std::uint16_t>(last_column - column);
}

// Whether 10 log10(x) for a float x lies clearly above or below a threshold, judged from the
// bits of x alone: with x = 2^e m, m in [1, 2), log2 m lies between the chord m - 1 and
// m - 1 + 0.0861 (log2 is concave and meets the chord at both ends; the gap peaks at
// m = 1 / ln 2), which settles most peaks; nearer the threshold, log2 m is within kLog2Error
// of a quintic in m - 1 (the largest error over every float mantissa is 3.2e-5; a test checks
// them all). Nothing for zero, subnormal, infinite or NaN x, nor within `slack` of the
// threshold.
constexpr double kChordGap = 0.0861;
constexpr double kLog2Error = 4e-5;
constexpr double kOctavesPerDecibel = 0.33219280948873623;  // 1 / (10 log10 2)
std::optional<bool> above_by_bounds(float x, double threshold_db, double slack) {
    const auto bits = std::bit_cast<std::uint32_t>(x);
    const std::uint32_t biased_exponent = (bits >> 23) & 0xFFu;
    if ((bits >> 31) != 0 || biased_exponent == 0 || biased_exponent == 0xFFu) return std::nullopt;
    const double exponent = static_cast<double>(biased_exponent) - 127.0;
    const float m = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F800000u);
    // In octaves, so that the chord test is a subtraction and a comparison.
    const double above = (threshold_db + slack) * kOctavesPerDecibel - exponent;
    const double below = (threshold_db - slack) * kOctavesPerDecibel - exponent;
    const double chord = static_cast<double>(m) - 1.0;
    if (chord > above) return true;
    if (chord + kChordGap < below) return false;
    const double fine = log2_of_mantissa(m);
    if (fine - kLog2Error > above) return true;
    if (fine + kLog2Error < below) return false;
    return std::nullopt;
}
// Slack for the rounding of the exact float computation (below 1.2e-4 dB for any float).
constexpr double kDecibelRoundingSlack = 0.001;

// fmax without the library call: the other operand when one is NaN.
float max_or_other(float a, float b) {
    return std::isnan(a) || a < b ? b : a;
}

}  // namespace

double log2_of_mantissa(float m) {
    const double t = static_cast<double>(m) - 1.0;
    return 3.193085771833263e-05 +
           t * (1.4412670742164 + t * (-0.7057026209301737 +
                                       t * (0.40871894392130237 +
                                            t * (-0.18772049275790684 + t * 0.0434283633316208))));
}

bool passes_snr_gate(float magnitude, float noise, float freq_hz, const SnrGate& gate) {
    if (!(noise > 0.0f && magnitude > 0.0f)) return false;
    const float ratio = magnitude / noise;
    // fmax returns the other operand when one is NaN, so a NaN slope term falls back to the
    // floor; a NaN SNR fails the comparison.
    const float threshold_db =
        max_or_other(gate.max_db - std::fabs(freq_hz) * gate.slope_db_per_hz, gate.min_db);
    // Most peaks are far from the gate: bounds from the bits decide them, and the exact
    // logarithm is only taken near the threshold, where it alone gives the exact answer.
    if (std::isfinite(threshold_db)) {
        if (const std::optional<bool> above =
                above_by_bounds(ratio, threshold_db, kDecibelRoundingSlack))
            return *above;
    }
    const float snr_db = 10.0f * std::log10(ratio);
    return snr_db > threshold_db;
}

namespace {

// The chord test of the gate for four peaks at a time, in lanes (whether a peak clears the
// gate is as good as random, and a branch on it mispredicts constantly): the same operations
// as passes_snr_gate() and above_by_bounds(), so a peak they settle gets the same verdict;
// the others are left to passes_snr_gate().
enum class GateVerdict : std::uint8_t { kFails, kPasses, kUndecided };

constexpr std::size_t kGateLanes = 4;  // the width every x86-64 computes in one instruction
using FloatLanes = float __attribute__((vector_size(sizeof(float) * kGateLanes)));
using IntLanes = std::int32_t __attribute__((vector_size(sizeof(float) * kGateLanes)));
using DoubleLanes = double __attribute__((vector_size(sizeof(float) * kGateLanes)));
using WideIntLanes = std::int64_t __attribute__((vector_size(sizeof(float) * kGateLanes)));

template <class To, class From>
To bit_lanes(const From& from) {
    static_assert(sizeof(To) == sizeof(From));
    To to;
    std::memcpy(&to, &from, sizeof to);
    return to;
}

void chord_verdicts(const PeakEntry* entries, const SnrGate& gate, GateVerdict* verdicts) {
    const FloatLanes noise{entries[0].noise, entries[1].noise, entries[2].noise, entries[3].noise};
    const FloatLanes magnitude{entries[0].magnitude, entries[1].magnitude, entries[2].magnitude,
                               entries[3].magnitude};
    const FloatLanes freq{entries[0].freq_hz, entries[1].freq_hz, entries[2].freq_hz,
                          entries[3].freq_hz};
    const IntLanes positive = (noise > 0.0f) & (magnitude > 0.0f);
    const FloatLanes ratio = magnitude / noise;
    const FloatLanes magnitude_of_freq =
        bit_lanes<FloatLanes>(bit_lanes<IntLanes>(freq) & 0x7FFFFFFF);
    const FloatLanes slope_term = gate.max_db - magnitude_of_freq * gate.slope_db_per_hz;
    const FloatLanes floor = FloatLanes{} + gate.min_db;
    // max_or_other(): the floor where the slope term is NaN or below it.
    const FloatLanes threshold_db =
        (slope_term != slope_term) | (slope_term < floor) ? floor : slope_term;
    const IntLanes bits = bit_lanes<IntLanes>(ratio);
    const IntLanes biased_exponent = (bits >> 23) & 0xFF;
    const IntLanes threshold_exponent = (bit_lanes<IntLanes>(threshold_db) >> 23) & 0xFF;
    const IntLanes ordinary = (bits >= 0) & (biased_exponent != 0) & (biased_exponent != 0xFF) &
                              (threshold_exponent != 0xFF);
    const FloatLanes m = bit_lanes<FloatLanes>((bits & 0x007FFFFF) | 0x3F800000);
    // The bounds in double, two lanes at a time, as above_by_bounds() computes them. Each
    // comparison gives two 64-bit masks, read as four 32-bit ones of which every other is
    // kept; the halves are joined in registers (lanes stored one by one and reloaded as a
    // vector stall).
    const auto bounds = [&](std::size_t first, IntLanes& over, IntLanes& under) {
        const auto pick = [first](const auto& lanes) {
            return DoubleLanes{static_cast<double>(lanes[first]),
                               static_cast<double>(lanes[first + 1])};
        };
        const DoubleLanes exponent = pick(biased_exponent) - 127.0;
        const DoubleLanes threshold = pick(threshold_db);
        const DoubleLanes above =
            (threshold + kDecibelRoundingSlack) * kOctavesPerDecibel - exponent;
        const DoubleLanes below =
            (threshold - kDecibelRoundingSlack) * kOctavesPerDecibel - exponent;
        const DoubleLanes chord = pick(m) - 1.0;
        over = bit_lanes<IntLanes>(WideIntLanes(chord > above));
        under = bit_lanes<IntLanes>(WideIntLanes(chord + kChordGap < below));
    };
    IntLanes over_low, under_low, over_high, under_high;
    bounds(0, over_low, under_low);
    bounds(2, over_high, under_high);
    IntLanes passes = __builtin_shufflevector(over_low, over_high, 0, 2, 4, 6);
    IntLanes fails = __builtin_shufflevector(under_low, under_high, 0, 2, 4, 6);
    passes &= ordinary;
    fails = ~positive | (ordinary & fails);
    for (std::size_t k = 0; k < kGateLanes; ++k)
        verdicts[k] = fails[k]    ? GateVerdict::kFails
                      : passes[k] ? GateVerdict::kPasses
                                  : GateVerdict::kUndecided;
}

void apply_snr_gate(const SnrGate& gate, std::array<PeakEntry, kFitLanes>& entries) {
    if (!gate.enabled) return;
    std::array<GateVerdict, kFitLanes> verdicts;
    static_assert(kFitLanes % kGateLanes == 0);
    for (std::size_t j = 0; j < kFitLanes; j += kGateLanes)
        chord_verdicts(&entries[j], gate, &verdicts[j]);
    for (std::size_t j = 0; j < kFitLanes; ++j) {
        PeakEntry& entry = entries[j];
        const bool passes = verdicts[j] == GateVerdict::kUndecided
                                ? passes_snr_gate(entry.magnitude, entry.noise, entry.freq_hz, gate)
                                : verdicts[j] == GateVerdict::kPasses;
        if (entry.status == PeakStatus::kUsable && !passes)
            entry.status = PeakStatus::kBelowSnrGate;
    }
}

}  // namespace

PeakEntry decode_peak(const contract::PeakRecord& record, const SnrGate& gate) {
    GaussianFits fits;
    fit_gaussians_scalar(fit_inputs(record), fits);
    PeakEntry entry;
    decode_peak_into(record, usable_fit(fits.offset[0], fits.magnitude[0]), entry);
    apply_snr_gate(gate, entry);
    return entry;
}

namespace {

void decode_peak_into(const contract::PeakRecord& record, std::optional<GaussianFit> fit,
                      PeakEntry& entry) {
    if (record.mag_peak == 0)
        entry.status = PeakStatus::kNoPeak;
    else if (record.noise == 0)
        entry.status = PeakStatus::kNoNoise;
    else if (record.bin < kFirstUsableBin)
        entry.status = PeakStatus::kDcRegion;
    else
        entry.status = PeakStatus::kUsable;

    entry.noise = static_cast<float>(record.noise / kNoiseUnitsPerLevel);

    double position;
    if (!fit) {
        position = record.bin;
        entry.magnitude = static_cast<float>(record.mag_peak);
        if (entry.status == PeakStatus::kUsable) entry.status = PeakStatus::kFitFailed;
    } else {
        position = record.bin + fit->offset_bins;
        entry.magnitude = static_cast<float>(fit->magnitude);
    }

    const double freq = bin_to_frequency(position);
    if (std::isfinite(freq)) {
        entry.freq_hz = static_cast<float>(freq);
    } else {
        entry.freq_hz = 0.0f;
        if (entry.status == PeakStatus::kUsable) entry.status = PeakStatus::kConversionFailed;
    }
}

}  // namespace

PeakPairBlock build_block(const contract::PeaksMessage* up, const contract::PeaksMessage* down,
                          std::uint32_t peaks_per_frame, const SnrGate& gate) {
    PeakPairBlock block;
    // Both halves' fits first: the two chains of logarithms and exponentials then overlap
    // instead of waiting on each other's decoding.
    GaussianFits up_fits, down_fits;
    if (up) fit_gaussians(*up, up_fits);
    if (down) fit_gaussians(*down, down_fits);
    if (up) decode_half(*up, up_fits, gate, block.up);
    if (down) decode_half(*down, down_fits, gate, block.down);

    const contract::PeaksMessage* source = up ? up : down;
    if (source) {
        block.timestamp_seconds = source->timestamp_seconds();
        block.timestamp_nanoseconds = source->timestamp_nanoseconds();
        block.elevation_base_row = static_cast<std::uint8_t>(2 * source->elevation_group());
        block.mirror_direction = source->mirror_dir();
        if (up) {
            block.ramp_count = up->ramp_count();
        } else {
            // The lost up ramp came right before this down ramp.
            const std::uint16_t down_count = down->ramp_count();
            block.ramp_count = down_count == 0 ? 0 : static_cast<std::uint16_t>(down_count - 1);
        }
    }
    block.azimuth_index =
        azimuth_index_for(block.ramp_count, block.mirror_direction, peaks_per_frame);

    if (up) block.up_message = *up;
    if (down) block.down_message = *down;
    return block;
}

void mark_linescan(PeakPairBlock& block) {
    for (PeakEntry& entry : block.up) entry.status = PeakStatus::kLinescanSettling;
    for (PeakEntry& entry : block.down) entry.status = PeakStatus::kLinescanSettling;
}

}  // namespace halcyn::dsp
