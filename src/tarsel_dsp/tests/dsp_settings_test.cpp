/*
 * Checks how the configuration turns into the settings and tolerances that the signal processing
 * uses. The first tests run derive_dsp_settings() on edited and default configurations and look at
 * converted values, absent options, error messages and a warning that does not stop start-up. The
 * next group evaluates BeatTolerance against sums worked out by hand, including bandwidths that
 * give no usable reference beat. The last tests pin the exact text of the descriptions and of the
 * scientific number format they show.
 */
#include "tarsel_dsp/dsp_settings.h"
#include "tarsel_dsp/number_format.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "halcyn_core/log.h"
#include "tarsel_config/validation.h"

namespace halcyn::dsp {
namespace {

// The limits are asymmetric for azimuth and elevation, so a swapped or negated bound would show.
// Range and Doppler limits must arrive unchanged, while angles are converted from degrees to
// radians.
TEST(DeriveDspSettings, ConvertsAnglesAndCopiesTheRest) {
    config::TarselConfig config;
    config.dsp.bandwidth_hz = 2.0e9f;
    config.dsp.elevation_fov_deg = 30.0f;
    config.dsp.vel_corr_factor = 0.5f;
    config.dsp.peak_combine.snr_pre_threshold_enabled = false;
    config.dsp.peak_combine.snr_pre_threshold_max_db = 14.0f;
    config.dsp.peak_combine.snr_pre_threshold_min_db = 9.0f;
    config.dsp.peak_combine.snr_pre_threshold_slope_db_per_hz = 1.0e-6f;
    config.bounds.range_min = 0.5f;
    config.bounds.range_max = 200.0f;
    config.bounds.doppler_min = -30.0f;
    config.bounds.doppler_max = 30.0f;
    config.bounds.azimuth_deg_min = -30.0f;
    config.bounds.azimuth_deg_max = 45.0f;
    config.bounds.elevation_deg_min = -10.0f;
    config.bounds.elevation_deg_max = 12.5f;

    auto settings = derive_dsp_settings(config);
    ASSERT_TRUE(settings) << settings.error().full();
    EXPECT_EQ(settings->bandwidth_hz, 2.0e9f);
    const DspBounds& b = settings->bounds;
    EXPECT_EQ(b.range_min, 0.5f);
    EXPECT_EQ(b.range_max, 200.0f);
    EXPECT_EQ(b.doppler_min, -30.0f);
    EXPECT_EQ(b.doppler_max, 30.0f);
    // Degrees times 0.017453292.
    EXPECT_NEAR(*b.azimuth_min_rad, -0.5235988, 1e-7);
    // 45 degrees is a quarter of pi. The comparison is approximate because the conversion is done
    // in floating point.
    EXPECT_NEAR(*b.azimuth_max_rad, 0.78539814, 1e-7);
    EXPECT_NEAR(*b.elevation_min_rad, -0.17453292, 1e-7);
    EXPECT_NEAR(*b.elevation_max_rad, 0.218166150, 1e-7);
    EXPECT_EQ(settings->snr_gate.max_db, 14.0f);
    EXPECT_EQ(settings->snr_gate.min_db, 9.0f);
    EXPECT_EQ(settings->snr_gate.slope_db_per_hz, 1.0e-6f);
    EXPECT_FALSE(settings->snr_gate.enabled);
    EXPECT_NEAR(settings->elevation_fov_rad, 0.52359876, 1e-7);
    EXPECT_EQ(settings->vel_corr_factor, 0.5f);
}

// An option left out must stay empty and not turn into 0, because a bound of 0 would reject points
// while an absent one rejects none.
TEST(DeriveDspSettings, AbsentOverrideAndBoundsStayAbsent) {
    const config::TarselConfig config;
    auto settings = derive_dsp_settings(config);
    ASSERT_TRUE(settings) << settings.error().full();
    EXPECT_FALSE(settings->bandwidth_hz);
    const DspBounds& b = settings->bounds;
    EXPECT_FALSE(b.range_min || b.range_max || b.doppler_min || b.doppler_max ||
                 b.azimuth_min_rad || b.azimuth_max_rad || b.elevation_min_rad ||
                 b.elevation_max_rad);
    // The SNR gate and the velocity factor do have defaults, and these lines fix them: a change of
    // default in the configuration fails here.
    EXPECT_TRUE(settings->snr_gate.enabled);
    EXPECT_EQ(settings->snr_gate.max_db, 13.0f);
    EXPECT_EQ(settings->snr_gate.min_db, 10.0f);
    EXPECT_EQ(settings->snr_gate.slope_db_per_hz, 6.0e-7f);
    EXPECT_EQ(settings->vel_corr_factor, 1.0f);
}

TEST(DeriveDspSettings, FailsWithTheDspCheckMessage) {
    struct Case {
        const char* name;
        void (*edit)(config::DspConfig&);
        const char* message_start;
    };
    // Each row breaks one rule and leaves the other settings at their defaults. The values 180 and
    // 0 sit right on their limits and show that those limits are excluded, whereas the slope
    // message admits 0.
    const Case cases[] = {
        {"bandwidth below 0.5 GHz", [](config::DspConfig& d) { d.bandwidth_hz = 4.99e8f; },
         "Invalid bandwidth "},
        {"elevation fov 180", [](config::DspConfig& d) { d.elevation_fov_deg = 180.0f; },
         "Invalid elevation_fov_deg 180"},
        {"static tolerance 0", [](config::DspConfig& d) { d.peak_combine.beat_thresh_hz = 0.0f; },
         "peak_combine.beat_thresh_hz must be finite and > 0, got 0"},
        {"negative slope",
         [](config::DspConfig& d) { d.peak_combine.snr_pre_threshold_slope_db_per_hz = -1.0f; },
         "peak_combine.snr_pre_threshold_slope_db_per_hz must be >= 0, got -1"},
    };
    for (const Case& c : cases) {
        config::TarselConfig config;
        c.edit(config.dsp);
        auto settings = derive_dsp_settings(config);
        ASSERT_FALSE(settings) << c.name;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The comparison below covers the rest of the message.
        EXPECT_EQ(settings.error().text().rfind(c.message_start, 0), 0u)
            << c.name << ": " << settings.error().text();
        // The start-up check is the configuration's own dsp check, message for message.
        EXPECT_EQ(settings.error(), config::validate_dsp(config.dsp).error()) << c.name;
    }
}

// With 14 as the largest reachable neighbour count, 15 can never be met. The settings are still
// produced, and the problem is reported only in the log.
TEST(DeriveDspSettings, UnreachableClusterSizeOnlyWarns) {
    config::TarselConfig config;
    config.dsp.peak_combine.cluster_min_size = 15;
    // The capture has to exist before the call, or the warning would go by unrecorded.
    log::Capture capture;
    auto settings = derive_dsp_settings(config);
    EXPECT_TRUE(settings);
    // Target and text must match, and the warning must appear exactly once.
    EXPECT_EQ(capture.count(log::Level::warn, "tarsel_dsp::dsp_config",
                            "peak_combine.cluster_min_size=15 exceeds max reachable neighbor "
                            "count (14); all channels will fail the inlier threshold with "
                            "beat_outlier_removal=true"),
              1u);
}

// Tolerances of the default rd_outlier section (0.1/0.4 m, 0.08/0.2 m/s, 150 m) at 1 GHz:
//   f_origin   = 0.08 * 1290322.6 + 0.1 * 2e9 / 4911.7993 = 103225.808 + 40718.276
//   f_ref      = 0.2 * 1290322.6 + 0.4 * 2e9 / 4911.7993  = 258064.52 + 162873.104
//   f_ref_beat = 1e9 * 2 * 150 / 4911.7993                 = 61077414.1
constexpr double kOrigin = 103225.808 + 40718.276;
constexpr double kRef = 258064.52 + 162873.104;
constexpr double kRefBeat = 61077414.1;

// The tolerance is origin + (ref - origin) * |f| / ref_beat. It is about 143944 Hz at zero beat
// and 420938 Hz at the reference beat, and it goes on growing beyond that: twice the reference
// beat gives about 697931 Hz. Negative frequencies use their magnitude.
TEST(BeatTolerance, GrowsLinearlyWithAbsoluteBeatFrequency) {
    const config::PeakCombineConfig combine;
    const config::RdOutlierConfig rd;
    const BeatTolerance tolerance(combine, rd, 1.0e9f);
    struct Case {
        double freq;
        double expected;
    };
    const Case cases[] = {
        {0.0, kOrigin},
        {kRefBeat, kRef},
        {-kRefBeat, kRef},
        {kRefBeat / 2, (kOrigin + kRef) / 2},
        {-2 * kRefBeat, 2 * kRef - kOrigin},
    };
    // The margin is relative, about 1.4 Hz at the origin, to absorb the single-precision
    // arithmetic and the rounded constants.
    for (const Case& c : cases)
        EXPECT_NEAR(tolerance(static_cast<float>(c.freq)), c.expected, c.expected * 1e-5)
            << "f=" << c.freq;
}

// The override replaces the whole derivation, so neither the sign nor the size of the beat
// frequency matters.
TEST(BeatTolerance, StaticOverrideIsConstant) {
    config::PeakCombineConfig combine;
    combine.beat_thresh_hz = 5000.0f;
    const BeatTolerance tolerance(combine, config::RdOutlierConfig{}, 1.0e9f);
    for (float f : {0.0f, 1.0e6f, -3.0e7f, 1.2e8f}) EXPECT_EQ(tolerance(f), 5000.0f) << f;
    // Even with no usable bandwidth.
    const BeatTolerance no_bandwidth(combine, config::RdOutlierConfig{}, 0.0f);
    EXPECT_EQ(no_bandwidth(1.0e6f), 5000.0f);
}

TEST(BeatTolerance, FallsBackToOriginWithoutAUsableReferenceBeat) {
    const config::PeakCombineConfig combine;
    const config::RdOutlierConfig rd;
    // Bandwidth 0: f_ref_beat = 0, and the range term of f_origin vanishes too.
    const BeatTolerance zero(combine, rd, 0.0f);
    // With no slope to apply, the tolerance must be the same at each frequency instead of the
    // result of a division by zero.
    for (float f : {0.0f, 1.0e6f, -5.0e7f}) EXPECT_NEAR(zero(f), 103225.808, 0.05) << f;
    // Negative bandwidth: f_ref_beat < 0; f_origin = 103225.808 - 40718.276.
    const BeatTolerance negative(combine, rd, -1.0e9f);
    // The negative bandwidth flips the sign of the range term, which is why it is subtracted here.
    // The beat of 20 MHz must not add anything.
    EXPECT_NEAR(negative(2.0e7f), 62507.532, 0.05);
    // Infinite bandwidth: f_ref_beat is not finite, so T is f_origin (infinite) everywhere.
    const BeatTolerance infinite(combine, rd, std::numeric_limits<float>::infinity());
    // Checks for infinity specifically: interpolating with an infinite reference could give NaN,
    // which would fail here.
    EXPECT_TRUE(std::isinf(infinite(1.0e6f)));
}

// The same configuration is edited step by step, so later expectations depend on the earlier
// assignments.
TEST(CombinerDescriptions, NameTheToleranceAndGate) {
    config::PeakCombineConfig combine;
    EXPECT_EQ(beat_threshold_description(combine), "range-dependent (derived from rd_outlier)");
    EXPECT_EQ(snr_pre_threshold_description(combine),
              "enabled (max=13.0dB, min=10.0dB, slope=6.00e-7 dB/Hz)");
    combine.beat_thresh_hz = 5000.0f;
    combine.snr_pre_threshold_enabled = false;
    EXPECT_EQ(beat_threshold_description(combine), "5000.0Hz (static override)");
    EXPECT_EQ(snr_pre_threshold_description(combine), "disabled");
    combine.beat_thresh_hz = 1234.56f;
    // Frequencies are shown with one decimal, so 1234.56 is rounded to 1234.6.
    EXPECT_EQ(beat_threshold_description(combine), "1234.6Hz (static override)");
    combine.snr_pre_threshold_enabled = true;
    combine.snr_pre_threshold_slope_db_per_hz = 1.5e-10f;
    EXPECT_EQ(snr_pre_threshold_description(combine),
              "enabled (max=13.0dB, min=10.0dB, slope=1.50e-10 dB/Hz)");
}

TEST(FormatScientific, WritesTheExponentWithoutPaddingOrPlusSign) {
    struct Case {
        double value;
        int digits;
        const char* expected;
    };
    // The row 9.996e2 covers a carry: two digits round 9.996 up to 10.00, which must be rewritten
    // as 1.00 with the exponent raised to 3. Zero digits drop the decimal point, and infinities
    // and NaN get no exponent.
    const Case cases[] = {
        {6.0e-7, 2, "6.00e-7"},
        {1.5e3, 2, "1.50e3"},
        {0.0, 2, "0.00e0"},
        {-2.5, 1, "-2.5e0"},
        {1.0e-10, 2, "1.00e-10"},
        {1.0e100, 0, "1e100"},
        {-1.234e-5, 3, "-1.234e-5"},
        {9.996e2, 2, "1.00e3"},
        {std::numeric_limits<double>::infinity(), 2, "inf"},
        {-std::numeric_limits<double>::infinity(), 2, "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), 2, "nan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(format_scientific(c.value, c.digits), c.expected);
    }
}

}  // namespace
}  // namespace halcyn::dsp
