#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include <gtest/gtest.h>

#include "dsp_test_support.h"
#include "tarsel_dsp/point_generation.h"

namespace halcyn::dsp {
namespace {

using testing::make_message;
using testing::RawPeak;
using testing::RawRamp;
using testing::record;

constexpr double kBinHz = 250.0e6 / 4096.0;  // 61035.15625

SnrGate gate_off() {
    SnrGate gate;
    gate.enabled = false;
    return gate;
}

struct DecodeCase {
    const char* name;
    contract::PeakRecord raw;
    std::uint8_t status;
    double freq_hz;
    double magnitude;
};

TEST(DecodePeak, StatusFitAndFrequency) {
    // Asymmetric fit 400 / 1000 / 600 around bin 200:
    //   a - c = ln(400/600) = -0.405465, a - 2b + c = ln(400*600/1e6) = -1.427116
    //   delta = 0.5 * -0.405465 / -1.427116 = 0.1420575
    //   magnitude = exp(ln 1000 + 0.25 * 0.405465 * 0.1420575) = 1014.5040
    const double delta = 0.14205748;
    const DecodeCase cases[] = {
        {"symmetric fit", record(768, 100, 100, 1000, 100), 1, 100 * kBinHz, 1000.0},
        {"asymmetric fit", record(768, 200, 400, 1000, 600), 1, (200 + delta) * kBinHz, 1014.5040},
        {"no peak wins over everything", record(0, 0, 5, 0, 5), 11, 0.0, 0.0},
        {"no noise", record(0, 100, 100, 1000, 100), 12, 100 * kBinHz, 1000.0},
        {"bin 2 is the first usable bin", record(768, 2, 100, 1000, 100), 1, 2 * kBinHz, 1000.0},
        {"DC region bin 1 keeps its frequency", record(768, 1, 100, 1000, 100), 13, kBinHz, 1000.0},
        // Equal samples: delta = 0/0. Integer bin and the raw peak magnitude.
        {"fit NaN", record(768, 300, 500, 500, 500), 15, 300 * kBinHz, 500.0},
        // 100 / 1000 / 10000 is not a peak: a - 2b + c = 0, so |delta| is infinite.
        {"fit offset beyond half a bin", record(768, 300, 100, 1000, 10000), 15, 300 * kBinHz,
         1000.0},
        {"fit failure keeps an earlier status", record(0, 300, 500, 500, 500), 12, 300 * kBinHz,
         500.0},
        {"bin 2047 most positive", record(768, 2047, 10, 1000, 10), 1, 2047 * kBinHz, 1000.0},
        {"bin 2048 most negative", record(768, 2048, 10, 1000, 10), 1, -125.0e6, 1000.0},
        {"bin 4095", record(768, 4095, 10, 1000, 10), 1, -61035.15625, 1000.0},
        {"bin 4096 fails conversion", record(768, 4096, 10, 1000, 10), 14, 0.0, 1000.0},
        {"bin 65535 fails conversion", record(768, 65535, 10, 1000, 10), 14, 0.0, 1000.0},
        {"fit failure wins over conversion", record(768, 4096, 500, 500, 500), 15, 0.0, 500.0},
        // Bin 0 with delta = -0.142 lies below bin 0: no frequency, the DC status stays.
        {"DC status survives conversion failure", record(768, 0, 600, 1000, 400), 13, 0.0,
         1014.5040},
    };
    for (const DecodeCase& c : cases) {
        const PeakEntry entry = decode_peak(c.raw, gate_off());
        EXPECT_EQ(std::to_underlying(entry.status), c.status) << c.name;
        EXPECT_NEAR(entry.freq_hz, c.freq_hz, std::max(1.0, std::fabs(c.freq_hz) * 1e-7)) << c.name;
        EXPECT_NEAR(entry.magnitude, c.magnitude, c.magnitude * 1e-6) << c.name;
        EXPECT_FLOAT_EQ(entry.noise, c.raw.noise / 768.0f) << c.name;
    }
}

TEST(DecodePeak, NegativeHalfKeepsSubHertzDigits) {
    // -61035.156 Hz exactly: 4095 bins minus the 250 MHz span, not 32-bit rounding of 2.5e8.
    const PeakEntry entry = decode_peak(record(768, 4095, 10, 1000, 10), gate_off());
    EXPECT_FLOAT_EQ(entry.freq_hz, -61035.156f);
}

TEST(SnrGate, ThresholdFallsWithFrequencyToTheFloor) {
    const SnrGate gate{
        .max_db = 13.0f, .min_db = 10.0f, .slope_db_per_hz = 6.0e-7f, .enabled = true};
    struct Case {
        float magnitude;
        float freq_hz;
        bool passes;
    };
    // Noise 1: SNR dB = 10 log10(magnitude).
    const Case cases[] = {
        // 1 MHz: 13 - 0.6 = 12.4 dB. 10^1.245 = 17.579 (12.45 dB), 10^1.235 = 17.179.
        {17.579f, 1.0e6f, true},
        {17.179f, 1.0e6f, false},
        {17.579f, -1.0e6f, true},
        {17.179f, -1.0e6f, false},
        // 10 MHz: 13 - 6 = 7 dB, below the 10 dB floor. 10^1.005 = 10.116, 10^0.995 = 9.886.
        {10.116f, 1.0e7f, true},
        {9.886f, 1.0e7f, false},
        {9.886f, -1.0e7f, false},
        // 0 Hz: 13 dB. 10^1.305 = 20.184, 10^1.295 = 19.724.
        {20.184f, 0.0f, true},
        {19.724f, 0.0f, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(passes_snr_gate(c.magnitude, 1.0f, c.freq_hz, gate), c.passes)
            << c.magnitude << " at " << c.freq_hz;
}

TEST(SnrGate, NonPositiveAndNotANumberInputs) {
    const SnrGate gate{
        .max_db = 13.0f, .min_db = 10.0f, .slope_db_per_hz = 6.0e-7f, .enabled = true};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(passes_snr_gate(1000.0f, 0.0f, 0.0f, gate));
    EXPECT_FALSE(passes_snr_gate(0.0f, 1.0f, 0.0f, gate));
    EXPECT_FALSE(passes_snr_gate(-1000.0f, -1.0f, 0.0f, gate));
    EXPECT_FALSE(passes_snr_gate(nan, 1.0f, 0.0f, gate));
    // A NaN frequency makes the slope term NaN; the max then takes the 10 dB floor.
    EXPECT_TRUE(passes_snr_gate(10.116f, 1.0f, nan, gate));
    EXPECT_FALSE(passes_snr_gate(9.886f, 1.0f, nan, gate));
}

// The gate decides clear cases without the logarithm; its answer must still be exactly that
// of the float expression, right up to the threshold and far from it, at any threshold.
TEST(SnrGate, DecidesExactlyLikeTheFloatExpressionNearAndFarFromTheThreshold) {
    const float thresholds[] = {-30.0f, 0.0f, 0.004f, 10.0f, 12.4f, 13.0f, 57.3f, 300.0f};
    for (const float threshold : thresholds) {
        SCOPED_TRACE(threshold);
        SnrGate gate;
        gate.max_db = threshold;
        gate.min_db = threshold;
        gate.slope_db_per_hz = 0.0f;
        const float edge = std::pow(10.0f, threshold / 10.0f);
        int mismatches = 0;
        // Every float within a few hundred ulps of the edge, then a wide geometric sweep.
        float ratio = edge;
        for (int i = 0; i < 400; ++i) ratio = std::nextafter(ratio, 0.0f);
        for (int i = 0; i < 800; ++i, ratio = std::nextafter(ratio, 1e38f)) {
            const bool expected = 10.0f * std::log10(ratio / 1.0f) > threshold;
            mismatches += passes_snr_gate(ratio, 1.0f, 0.0f, gate) != expected;
        }
        // Just outside the band the logarithm decides, where the bounds alone answer.
        for (int k = -400; k <= 400; ++k) {
            const float near = edge * std::pow(10.0f, static_cast<float>(k) * 1e-5f / 10.0f);
            const bool expected = 10.0f * std::log10(near / 1.0f) > threshold;
            mismatches += passes_snr_gate(near, 1.0f, 0.0f, gate) != expected;
        }
        for (float wide = 1e-30f; wide < 1e30f; wide *= 1.01f) {
            const bool expected = 10.0f * std::log10(wide / 3.0f) > threshold;
            mismatches += passes_snr_gate(wide, 3.0f, 0.0f, gate) != expected;
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// The bounds the gate decides by hold only if its estimate of log2 stays within the error it
// assumes, for every mantissa a float can have.
TEST(SnrGate, Log2EstimateIsWithinItsErrorForEveryMantissa) {
    double worst = 0.0;
    for (std::uint32_t fraction = 0; fraction < (1u << 23); ++fraction) {
        const float m = std::bit_cast<float>(0x3F800000u | fraction);
        worst = std::max(worst, std::fabs(log2_of_mantissa(m) - std::log2(double{m})));
    }
    EXPECT_LT(worst, 4e-5);
}

TEST(DecodePeak, SnrGateAppliesOnlyToUsablePeaksWhenEnabled) {
    const SnrGate gate{
        .max_db = 13.0f, .min_db = 10.0f, .slope_db_per_hz = 6.0e-7f, .enabled = true};
    // Bin 16 = 976562.5 Hz: threshold 13 - 0.5859375 = 12.4140625 dB.
    // Noise 43188/768 = 56.234375: 10 log10(1000 / 56.234375) = 12.49998 dB, passes.
    // Noise 44500/768 = 57.942708: 12.37001 dB, fails.
    EXPECT_EQ(decode_peak(record(43188, 16, 10, 1000, 10), gate).status, PeakStatus::kUsable);
    EXPECT_EQ(decode_peak(record(44500, 16, 10, 1000, 10), gate).status, PeakStatus::kBelowSnrGate);
    EXPECT_EQ(decode_peak(record(44500, 16, 10, 1000, 10), gate_off()).status, PeakStatus::kUsable);
    // A failed fit is already unusable; the gate does not rewrite it.
    EXPECT_EQ(decode_peak(record(44500, 16, 1000, 1000, 1000), gate).status,
              PeakStatus::kFitFailed);
    // The gate judges the fitted magnitude: 400/1000/600 fits 1014.504 at 16.142 bins
    // (985233 Hz, threshold 12.4089 dB), which with noise 44300/768 is 12.4521 dB and passes;
    // a symmetric peak of 1000 at bin 16 reads 12.3896 dB against 12.4141 dB and fails.
    EXPECT_EQ(decode_peak(record(44300, 16, 400, 1000, 600), gate).status, PeakStatus::kUsable);
    EXPECT_EQ(decode_peak(record(44300, 16, 10, 1000, 10), gate).status, PeakStatus::kBelowSnrGate);
}

RawRamp ramp(std::uint16_t count, std::uint8_t type) {
    RawRamp r;
    r.ramp_count = count;
    r.ramp_type = type;
    return r;
}

TEST(BuildBlock, BothHalvesTakeFieldsFromTheUpRamp) {
    RawRamp up = ramp(100, 0);
    up.seconds = 1700000000;
    up.nanoseconds = 123456789;
    up.encoder = -1234;
    up.elevation_group = 7;
    up.mirror_dir = 0;
    up.peaks[0] = RawPeak{768, 100, 100, 1000, 100};
    up.peaks[5] = RawPeak{768, 2048, 10, 1000, 10};
    RawRamp down = ramp(101, 1);
    down.seconds = 1700000001;
    down.nanoseconds = 5;
    down.elevation_group = 9;
    down.mirror_dir = 1;
    down.peaks[3] = RawPeak{0, 100, 100, 1000, 100};
    const auto up_message = make_message(up);
    const auto down_message = make_message(down);

    const PeakPairBlock block = build_block(&up_message, &down_message, 2048, gate_off());
    EXPECT_EQ(block.timestamp_seconds, 1700000000u);
    EXPECT_EQ(block.timestamp_nanoseconds, 123456789u);
    EXPECT_EQ(block.ramp_count, 100);
    EXPECT_EQ(block.azimuth_index, 3);  // 100 / 32
    EXPECT_EQ(block.elevation_base_row, 14);
    EXPECT_EQ(block.mirror_direction, 0);
    ASSERT_TRUE(block.up_message && block.down_message);
    EXPECT_EQ(block.up_message->raw, up_message.raw);
    EXPECT_EQ(block.down_message->raw, down_message.raw);

    EXPECT_EQ(block.up[0].status, PeakStatus::kUsable);
    EXPECT_NEAR(block.up[0].freq_hz, 100 * kBinHz, 1.0);
    EXPECT_EQ(block.up[5].status, PeakStatus::kUsable);
    EXPECT_FLOAT_EQ(block.up[5].freq_hz, -125.0e6f);
    EXPECT_EQ(block.up[1].status, PeakStatus::kNoPeak);
    EXPECT_EQ(block.down[3].status, PeakStatus::kNoNoise);
    EXPECT_EQ(block.down[0].status, PeakStatus::kNoPeak);
}

// A message's eight peaks are gated together (lanes, with the exact logarithm only for the
// undecided ones); every peak must get the status the one-peak path gives it. Noise levels
// step through the gate's edge at several frequencies, so that the lanes of one message mix
// clear passes, clear failures and peaks within the rounding of the threshold.
TEST(BuildBlock, GatesEveryPeakOfAMessageLikeTheOnePeakPath) {
    const SnrGate gate{
        .max_db = 13.0f, .min_db = 10.0f, .slope_db_per_hz = 6.0e-7f, .enabled = true};
    std::size_t compared = 0;
    std::size_t passed = 0;
    std::uint32_t state = 12345;
    const auto next = [&state] {
        return state = state * 1664525u + 1013904223u;
    };
    for (int message = 0; message < 4000; ++message) {
        RawRamp up = ramp(100, 0);
        for (RawPeak& peak : up.peaks) {
            // Noise around the edge for a magnitude of 1000 (about 43,200 to 44,600 for the
            // bins below), now and then zero noise, a missing peak or a DC bin.
            const std::uint32_t roll = next() >> 8;
            const auto noise = static_cast<std::uint16_t>(42000 + roll % 4000);
            const auto bin = static_cast<std::uint16_t>(roll % 7 == 0 ? 1 : 2 + roll % 60);
            peak = RawPeak{roll % 53 == 0 ? std::uint16_t{0} : noise, bin, 10,
                           roll % 59 == 0 ? 0u : 1000u, 10};
        }
        const auto up_message = make_message(up);
        const PeakPairBlock block = build_block(&up_message, nullptr, 2048, gate);
        for (std::size_t channel = 0; channel < kChannels; ++channel) {
            const PeakEntry one = decode_peak(up_message.peak(channel), gate);
            ASSERT_EQ(block.up[channel].status, one.status)
                << "message " << message << " channel " << channel << " noise "
                << up.peaks[channel].noise << " bin " << up.peaks[channel].bin;
            passed += one.status == PeakStatus::kUsable;
            ++compared;
        }
    }
    // Both verdicts occur in numbers.
    EXPECT_GT(passed, compared / 10);
    EXPECT_LT(passed, compared * 9 / 10);
}

TEST(BuildBlock, AbsentHalvesAreEmptyPeaks) {
    RawRamp down = ramp(101, 1);
    down.seconds = 42;
    down.nanoseconds = 7;
    down.elevation_group = 3;
    down.peaks[2] = RawPeak{768, 100, 100, 1000, 100};
    const auto down_message = make_message(down);

    const PeakPairBlock block = build_block(nullptr, &down_message, 2048, gate_off());
    EXPECT_FALSE(block.up_message);
    ASSERT_TRUE(block.down_message);
    EXPECT_EQ(block.ramp_count, 100);  // the lost up ramp's count
    EXPECT_EQ(block.timestamp_seconds, 42u);
    EXPECT_EQ(block.timestamp_nanoseconds, 7u);
    EXPECT_EQ(block.elevation_base_row, 6);
    EXPECT_EQ(block.down[2].status, PeakStatus::kUsable);
    for (const PeakEntry& entry : block.up) {
        EXPECT_EQ(entry.status, PeakStatus::kNoPeak);
        EXPECT_EQ(entry.freq_hz, 0.0f);
        EXPECT_EQ(entry.magnitude, 0.0f);
        EXPECT_EQ(entry.noise, 0.0f);
    }

    const auto first_down = make_message(ramp(0, 1));
    EXPECT_EQ(build_block(nullptr, &first_down, 2048, gate_off()).ramp_count, 0);

    const auto up_only = make_message(ramp(500, 0));
    const PeakPairBlock half = build_block(&up_only, nullptr, 2048, gate_off());
    EXPECT_EQ(half.ramp_count, 500);
    for (const PeakEntry& entry : half.down) EXPECT_EQ(entry.status, PeakStatus::kNoPeak);

    const PeakPairBlock none = build_block(nullptr, nullptr, 2048, gate_off());
    EXPECT_EQ(none.ramp_count, 0);
    EXPECT_EQ(none.timestamp_seconds, 0u);
    EXPECT_EQ(none.elevation_base_row, 0);
    EXPECT_EQ(none.mirror_direction, 0);
}

TEST(BuildBlock, AzimuthIndexCountsReverseSweepsFromTheFarEnd) {
    struct Case {
        std::uint16_t ramp_count;
        std::uint8_t mirror_dir;
        std::uint32_t peaks_per_frame;
        std::uint16_t azimuth_index;
    };
    const Case cases[] = {
        {0, 0, 2048, 0},      {2047, 0, 2048, 63},
        {0, 1, 2048, 63},                          // c_max = 2048/32 - 1 = 63
        {2047, 1, 2048, 0},                        // 63 - 63
        {1000, 1, 2048, 32},                       // 63 - 31
        {2100, 1, 2048, 0},                        // column 65 beyond c_max
        {2047, 1, 0, 63},                          // no frame size: plain column
        {2047, 1, 65536, 63}, {5791, 1, 5792, 0},  // c_max = 180
        {0, 1, 5792, 180},    {0, 1, 20, 0},       // fewer than 32 ramps: c_max = 0
        {40, 1, 20, 0},       {99, 1, 100, 0},     // column 3 beyond c_max 2
        {64, 1, 100, 0},      {32, 1, 100, 1},
        {64, 2, 100, 2},  // an unknown direction counts forwards
    };
    for (const Case& c : cases) {
        RawRamp up = ramp(c.ramp_count, 0);
        up.mirror_dir = c.mirror_dir;
        const auto message = make_message(up);
        EXPECT_EQ(build_block(&message, nullptr, c.peaks_per_frame, gate_off()).azimuth_index,
                  c.azimuth_index)
            << "ramp " << c.ramp_count << " dir " << int(c.mirror_dir) << " P "
            << c.peaks_per_frame;
    }
}

TEST(BuildBlock, ElevationBaseRowWrapsInEightBits) {
    RawRamp up = ramp(0, 0);
    up.elevation_group = 200;
    const auto message = make_message(up);
    EXPECT_EQ(build_block(&message, nullptr, 2048, gate_off()).elevation_base_row, 144);
}

TEST(MarkLinescan, MarksAllSixteenEntries) {
    RawRamp up = ramp(4, 0);
    up.peaks[0] = RawPeak{768, 100, 100, 1000, 100};
    const auto up_message = make_message(up);
    const auto down_message = make_message(ramp(5, 1));
    PeakPairBlock block = build_block(&up_message, &down_message, 64, gate_off());
    mark_linescan(block);
    for (const PeakEntry& entry : block.up) EXPECT_EQ(entry.status, PeakStatus::kLinescanSettling);
    for (const PeakEntry& entry : block.down)
        EXPECT_EQ(entry.status, PeakStatus::kLinescanSettling);
    EXPECT_NEAR(block.up[0].freq_hz, 100 * kBinHz, 1.0);  // only the status changes
}

}  // namespace
}  // namespace halcyn::dsp
