/*
 * Checks the validators on configurations built in memory, without files or JSON. A table of cases
 * drives one parameterised test: each case changes a default TarselConfig and gives the exact
 * error expected, or none. Separate tests count warnings through a Capture, which is needed
 * because a warning leaves the result successful, and call section validators on their own
 * structs. validate stops at the first failing rule, so the cases with two bad values fix the
 * order in which the rules run.
 */
#include "tarsel_config/validation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "halcyn_core/log.h"

namespace halcyn::config {
namespace {

using halcyn::log::Capture;
using halcyn::log::Level;

// Every ordered comparison with NaN is false, so a rule written as "reject if x <= 0" would let it
// through; the NaN cases catch that.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Infinity passes a plain "> 0" or ">= 0" test, so these cases show that finiteness is checked as
// well.
constexpr float kInf = std::numeric_limits<float>::infinity();

// One row of the table. The edits in change start from a default configuration, so the expected
// outcome comes from them alone.
struct Case {
    // Becomes part of the test name, so it must be unique and may hold only letters, digits and
    // underscores.
    const char* name;
    std::function<void(TarselConfig&)> change;
    std::optional<std::string> error;  // nullopt: the configuration is valid
};

class ValidationRules : public ::testing::TestWithParam<Case> {};

// Runs once per row. The "defaults" row guards the rest: if the default configuration were
// refused, rows that expect success would fail for a reason unrelated to their change.
TEST_P(ValidationRules, ReportsTheFirstFailingRuleOrPasses) {
    TarselConfig config;
    GetParam().change(config);
    const Result<> result = validate(config);
    if (GetParam().error) {
        ASSERT_FALSE(result) << GetParam().name;
        EXPECT_EQ(result.error().text(), *GetParam().error);
        // load_from_json hands this error on unwrapped, so a cause added here would show up in its
        // log line.
        EXPECT_TRUE(result.error().causes().empty());
    } else {
        EXPECT_TRUE(result) << GetParam().name << ": " << result.error().text();
    }
}

// Several limits are tested from both sides, such as 292 and 293 or 14 and 15. For the timeout the
// first refused value is the float after 30: floats between 16 and 32 are 2^-19 apart, so
// nextafter gives about 30.0000019, printed as 30.000002. Negative zero equals zero, so it passes
// the ">= 0" rule for support_threshold but fails "> 0" for timeout_sec, where the message keeps
// its sign as -0.
const Case kCases[] = {
    {"defaults", [](TarselConfig&) {}, std::nullopt},
    // Receiver.
    {"batch_size_1", [](TarselConfig& c) { c.receiver.batch_size = 1; },
     "batch_size must be at least 2 (to hold a heartbeat + its embedded peaks), got 1"},
    {"batch_size_2", [](TarselConfig& c) { c.receiver.batch_size = 2; }, std::nullopt},
    {"recv_buffer_292", [](TarselConfig& c) { c.receiver.recv_buffer_size = 292; },
     "recv_buffer_size must be at least 293 bytes, got 292"},
    {"recv_buffer_293", [](TarselConfig& c) { c.receiver.recv_buffer_size = 293; }, std::nullopt},
    {"channel_capacity_0", [](TarselConfig& c) { c.receiver.channel_capacity = 0; },
     "channel_capacity must be at least 1, got 0"},
    // DSP rules 1-6.
    {"bandwidth_lowest", [](TarselConfig& c) { c.dsp.bandwidth_hz = 5.0e8f; }, std::nullopt},
    {"bandwidth_highest", [](TarselConfig& c) { c.dsp.bandwidth_hz = 1.0e10f; }, std::nullopt},
    {"bandwidth_below", [](TarselConfig& c) { c.dsp.bandwidth_hz = 4.99e8f; },
     "Invalid bandwidth 499000000 Hz. Must be in range [0.5 GHz, 10 GHz]"},
    {"bandwidth_nan", [](TarselConfig& c) { c.dsp.bandwidth_hz = kNaN; },
     "Invalid bandwidth nan Hz. Must be in range [0.5 GHz, 10 GHz]"},
    {"elevation_fov_0", [](TarselConfig& c) { c.dsp.elevation_fov_deg = 0.0f; },
     "Invalid elevation_fov_deg 0. Must be in range (0, 180)"},
    {"elevation_fov_180", [](TarselConfig& c) { c.dsp.elevation_fov_deg = 180.0f; },
     "Invalid elevation_fov_deg 180. Must be in range (0, 180)"},
    {"elevation_fov_nan", [](TarselConfig& c) { c.dsp.elevation_fov_deg = kNaN; },
     "Invalid elevation_fov_deg nan. Must be in range (0, 180)"},
    {"elevation_fov_179_9", [](TarselConfig& c) { c.dsp.elevation_fov_deg = 179.9f; },
     std::nullopt},
    {"beat_thresh_0", [](TarselConfig& c) { c.dsp.peak_combine.beat_thresh_hz = 0.0f; },
     "peak_combine.beat_thresh_hz must be finite and > 0, got 0"},
    {"beat_thresh_inf", [](TarselConfig& c) { c.dsp.peak_combine.beat_thresh_hz = kInf; },
     "peak_combine.beat_thresh_hz must be finite and > 0, got inf"},
    {"beat_thresh_positive", [](TarselConfig& c) { c.dsp.peak_combine.beat_thresh_hz = 500000.0f; },
     std::nullopt},
    {"snr_slope_nan",
     [](TarselConfig& c) { c.dsp.peak_combine.snr_pre_threshold_slope_db_per_hz = kNaN; },
     "peak_combine.snr_pre_threshold_* fields must all be finite (got max=13, min=10, slope=nan)"},
    {"snr_max_inf", [](TarselConfig& c) { c.dsp.peak_combine.snr_pre_threshold_max_db = kInf; },
     "peak_combine.snr_pre_threshold_* fields must all be finite (got max=inf, min=10, "
     "slope=6e-07)"},
    {"snr_max_below_min",
     [](TarselConfig& c) { c.dsp.peak_combine.snr_pre_threshold_max_db = 9.5f; },
     "peak_combine.snr_pre_threshold_max_db (9.5) must be >= snr_pre_threshold_min_db (10)"},
    {"snr_max_equals_min",
     [](TarselConfig& c) { c.dsp.peak_combine.snr_pre_threshold_max_db = 10.0f; }, std::nullopt},
    {"snr_slope_negative",
     [](TarselConfig& c) { c.dsp.peak_combine.snr_pre_threshold_slope_db_per_hz = -1.0f; },
     "peak_combine.snr_pre_threshold_slope_db_per_hz must be >= 0, got -1"},
    {"snr_slope_0",
     [](TarselConfig& c) { c.dsp.peak_combine.snr_pre_threshold_slope_db_per_hz = 0.0f; },
     std::nullopt},
    // rd_outlier rules 8-10.
    {"ref_range_0", [](TarselConfig& c) { c.rd_outlier.ref_range_m = 0.0f; },
     "rd_outlier.ref_range_m must be finite and > 0, got 0"},
    {"range_min_negative", [](TarselConfig& c) { c.rd_outlier.range_thresh_min_m = -0.5f; },
     "rd_outlier.range_thresh_min_m must be finite and > 0, got -0.5"},
    {"doppler_max_nan", [](TarselConfig& c) { c.rd_outlier.doppler_thresh_max_mps = kNaN; },
     "rd_outlier.doppler_thresh_max_mps must be finite and > 0, got nan"},
    {"first_bad_field_in_order",
     [](TarselConfig& c) {
         // Both fields are bad and ref_range_m is set first, yet range_thresh_max_m is reported:
         // the order of the rules decides, not the order of assignment.
         c.rd_outlier.ref_range_m = kInf;
         c.rd_outlier.range_thresh_max_m = 0.0f;
     },
     "rd_outlier.range_thresh_max_m must be finite and > 0, got 0"},
    {"range_max_below_min", [](TarselConfig& c) { c.rd_outlier.range_thresh_max_m = 0.05f; },
     "rd_outlier.range_thresh_max_m (0.05) must be >= range_thresh_min_m (0.1)"},
    {"doppler_max_below_min", [](TarselConfig& c) { c.rd_outlier.doppler_thresh_max_mps = 0.07f; },
     "rd_outlier.doppler_thresh_max_mps (0.07) must be >= doppler_thresh_min_mps (0.08)"},
    {"range_max_equals_min", [](TarselConfig& c) { c.rd_outlier.range_thresh_max_m = 0.1f; },
     std::nullopt},
    // spatial_filter rules 11-13.
    {"support_negative", [](TarselConfig& c) { c.spatial_filter.support_threshold = -0.25f; },
     "spatial_filter.support_threshold must be finite and >= 0, got -0.25"},
    {"support_inf", [](TarselConfig& c) { c.spatial_filter.support_threshold = kInf; },
     "spatial_filter.support_threshold must be finite and >= 0, got inf"},
    {"support_negative_zero", [](TarselConfig& c) { c.spatial_filter.support_threshold = -0.0f; },
     std::nullopt},
    {"min_neighbors_15_enabled", [](TarselConfig& c) { c.spatial_filter.min_valid_neighbors = 15; },
     "spatial_filter.min_valid_neighbors (15) exceeds the maximum reachable neighbor count (14); "
     "every point would be rejected"},
    {"min_neighbors_15_disabled",
     [](TarselConfig& c) {
         // The row above refuses the same 15; with the filter off, the reachable count of 14 is
         // not applied.
         c.spatial_filter.min_valid_neighbors = 15;
         c.spatial_filter.enabled = false;
     },
     std::nullopt},
    {"min_neighbors_14", [](TarselConfig& c) { c.spatial_filter.min_valid_neighbors = 14; },
     std::nullopt},
    {"cluster_size_255_enabled", [](TarselConfig& c) { c.spatial_filter.point_cluster_size = 255; },
     "spatial_filter.point_cluster_size (255) exceeds the maximum reachable neighbor count (14); "
     "every point would be rejected"},
    {"support_checked_even_when_disabled",
     [](TarselConfig& c) {
         // Turning the filter off lifts the neighbor-count limit, but not the check of the
         // threshold itself.
         c.spatial_filter.enabled = false;
         c.spatial_filter.support_threshold = kNaN;
     },
     "spatial_filter.support_threshold must be finite and >= 0, got nan"},
    // SDL.
    {"target_host_name", [](TarselConfig& c) { c.sdl.target_addr = "sensor.local:1234"; },
     "invalid fpga.target_addr: 'sensor.local:1234' (expected ip:port format)"},
    {"target_without_port", [](TarselConfig& c) { c.sdl.target_addr = "192.168.1.128"; },
     "invalid fpga.target_addr: '192.168.1.128' (expected ip:port format)"},
    {"target_ipv6", [](TarselConfig& c) { c.sdl.target_addr = "[fe80::1]:1234"; }, std::nullopt},
    {"timeout_30", [](TarselConfig& c) { c.sdl.timeout_sec = 30.0f; }, std::nullopt},
    {"timeout_tiny", [](TarselConfig& c) { c.sdl.timeout_sec = 1e-30f; }, std::nullopt},
    {"timeout_above_30", [](TarselConfig& c) { c.sdl.timeout_sec = std::nextafter(30.0f, 31.0f); },
     "invalid sdl.timeout_sec: 30.000002 (must be finite, > 0, and <= 30)"},
    {"timeout_0", [](TarselConfig& c) { c.sdl.timeout_sec = 0.0f; },
     "invalid sdl.timeout_sec: 0 (must be finite, > 0, and <= 30)"},
    {"timeout_negative_zero", [](TarselConfig& c) { c.sdl.timeout_sec = -0.0f; },
     "invalid sdl.timeout_sec: -0 (must be finite, > 0, and <= 30)"},
    {"timeout_minus_1", [](TarselConfig& c) { c.sdl.timeout_sec = -1.0f; },
     "invalid sdl.timeout_sec: -1 (must be finite, > 0, and <= 30)"},
    {"timeout_nan", [](TarselConfig& c) { c.sdl.timeout_sec = kNaN; },
     "invalid sdl.timeout_sec: nan (must be finite, > 0, and <= 30)"},
    {"timeout_inf", [](TarselConfig& c) { c.sdl.timeout_sec = kInf; },
     "invalid sdl.timeout_sec: inf (must be finite, > 0, and <= 30)"},
    // No rule looks at the bounds.
    {"bounds_unchecked",
     [](TarselConfig& c) {
         // Neither a negative maximum nor a NaN minimum is refused, so code that uses the bounds
         // cannot count on validation for them.
         c.bounds.range_max = -1.0f;
         c.bounds.range_min = kNaN;
     },
     std::nullopt},
    // Order: receiver, dsp, rd_outlier, spatial_filter, sdl.
    {"receiver_before_sdl",
     [](TarselConfig& c) {
         // The order rows put a bad value in two places and assign the one checked later first, so
         // the expected message can only come from the order of the rules.
         c.sdl.timeout_sec = 0.0f;
         c.receiver.batch_size = 1;
     },
     "batch_size must be at least 2 (to hold a heartbeat + its embedded peaks), got 1"},
    {"dsp_before_rd_outlier",
     [](TarselConfig& c) {
         c.rd_outlier.ref_range_m = 0.0f;
         c.dsp.elevation_fov_deg = -1.0f;
     },
     "Invalid elevation_fov_deg -1. Must be in range (0, 180)"},
    {"rd_outlier_before_spatial",
     [](TarselConfig& c) {
         c.spatial_filter.support_threshold = -1.0f;
         c.rd_outlier.ref_range_m = 0.0f;
     },
     "rd_outlier.ref_range_m must be finite and > 0, got 0"},
    {"spatial_before_sdl",
     [](TarselConfig& c) {
         // 20 is above 14 and the filter is on by default, so validation ends before it reaches
         // the address, which has no port.
         c.sdl.target_addr = "nowhere";
         c.spatial_filter.point_cluster_size = 20;
     },
     "spatial_filter.point_cluster_size (20) exceeds the maximum reachable neighbor count (14); "
     "every point would be rejected"},
    {"target_before_timeout",
     [](TarselConfig& c) {
         c.sdl.timeout_sec = 0.0f;
         c.sdl.target_addr = "nowhere";
     },
     "invalid fpga.target_addr: 'nowhere' (expected ip:port format)"},
};

// The last argument names each instance after its row instead of its index, so a failing case can
// be found and run by name.
INSTANTIATE_TEST_SUITE_P(Config, ValidationRules, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The 15 is part of the text, so the tests that expect this warning have to set cluster_min_size
// to exactly 15.
constexpr const char* kClusterWarning =
    "peak_combine.cluster_min_size=15 exceeds max reachable neighbor count (14); all channels "
    "will fail the inlier threshold with beat_outlier_removal=true";

// Compared byte for byte; the three escaped bytes form one UTF-8 character, and a plain hyphen in
// its place would not match.
constexpr const char* kObserverWarning =
    "observer_only with receiver.use_msg_timestamp on \xe2\x80\x94 frame timestamps come from "
    "the FPGA clock, which is only host-aligned while a primary (non-observer) client runs "
    "time-sync. Run a primary client alongside, or turn off use_msg_timestamp to stamp on the "
    "host.";

// Unlike the neighbor counts of the spatial filter, a cluster_min_size above 14 is only warned
// about, and validate_dsp still succeeds. The warning text refers to beat_outlier_removal, which
// is on by default.
TEST(ValidationWarnings, ClusterMinSizeAboveReachWarnsOncePerCheckAndPasses) {
    Capture capture;
    DspConfig dsp;
    dsp.peak_combine.cluster_min_size = 14;
    ASSERT_TRUE(validate_dsp(dsp));
    EXPECT_TRUE(capture.records().empty());

    dsp.peak_combine.cluster_min_size = 15;
    ASSERT_TRUE(validate_dsp(dsp));
    // The record carries the target of the dsp configuration, not the one load_from_json logs
    // under.
    EXPECT_EQ(capture.count(Level::warn, "tarsel_dsp::dsp_config", kClusterWarning), 1u);

    TarselConfig config;
    config.dsp = dsp;
    ASSERT_TRUE(validate(config));
    // The same Capture is still collecting, so the warning from validate, which runs the dsp check
    // too, brings the count to 2: repeats are not suppressed.
    EXPECT_EQ(capture.count(Level::warn, "tarsel_dsp::dsp_config", kClusterWarning), 2u);
    EXPECT_EQ(capture.records().size(), 2u);
}

// Only observer_only is set, as use_msg_timestamp is true by default. Two calls give two records,
// so the warning is tied to each validation and not to the process.
TEST(ValidationWarnings, ObserverWithMessageTimestampsWarnsOncePerValidation) {
    Capture capture;
    TarselConfig config;
    config.observer_only = true;
    ASSERT_TRUE(validate(config));
    EXPECT_EQ(capture.count(Level::warn, "tarsel_client::tarsel_config", kObserverWarning), 1u);
    ASSERT_TRUE(validate(config));
    EXPECT_EQ(capture.count(Level::warn, "tarsel_client::tarsel_config", kObserverWarning), 2u);
    EXPECT_EQ(capture.records().size(), 2u);
}

// One Capture spans three validations, and each lacks one condition for the warning: the observer
// flag, message timestamps, or a valid configuration.
TEST(ValidationWarnings, NoObserverWarningWithoutBothFlagsOrOnFailure) {
    Capture capture;
    TarselConfig config;
    ASSERT_TRUE(validate(config));  // not an observer
    config.observer_only = true;
    config.receiver.use_msg_timestamp = false;
    ASSERT_TRUE(validate(config));  // host timestamps
    // Turned on again so that both flags are set and only the timeout error can account for the
    // missing warning.
    config.receiver.use_msg_timestamp = true;
    config.sdl.timeout_sec = 0.0f;
    ASSERT_FALSE(validate(config));  // an error ends validation before the warning
    EXPECT_TRUE(capture.records().empty());
}

// Each section validator takes just its own struct, so it can be used without a whole
// TarselConfig. The default structs pass, and a single change makes each of them fail.
TEST(ValidationSections, SectionChecksCanRunOnTheirOwn) {
    ReceiverConfig receiver;
    EXPECT_TRUE(validate_receiver(receiver));
    receiver.channel_capacity = 0;
    EXPECT_EQ(validate_receiver(receiver).error().text(),
              "channel_capacity must be at least 1, got 0");

    RdOutlierConfig rd;
    EXPECT_TRUE(validate_rd_outlier(rd));
    rd.doppler_thresh_min_mps = 0.0f;
    EXPECT_EQ(validate_rd_outlier(rd).error().text(),
              "rd_outlier.doppler_thresh_min_mps must be finite and > 0, got 0");

    SpatialOutlierConfig spatial;
    EXPECT_TRUE(validate_spatial_filter(spatial));
    // The outcome follows enabled: the same 15 is refused while the filter is on, as it is by
    // default, and accepted once it is off.
    spatial.min_valid_neighbors = 15;
    EXPECT_FALSE(validate_spatial_filter(spatial));
    spatial.enabled = false;
    EXPECT_TRUE(validate_spatial_filter(spatial));
}

}  // namespace
}  // namespace halcyn::config
