/*
 * Pins the text of render_debug, first for the whole default configuration and then for values
 * that the defaults do not show, such as present optionals and strings that need escaping. The
 * configurations are built in memory, with no file and no validation.
 */
#include "tarsel_config/render.h"

#include <gtest/gtest.h>

namespace halcyn::config {
namespace {

// Compares the complete line, so a renamed key, a changed default or a new field in the table
// fails here. Whole floats have no decimal point (1, not 1.0), and very small ones use an exponent
// (6e-07).
TEST(RenderDebug, DefaultConfiguration) {
    EXPECT_EQ(
        render_debug(TarselConfig{}),
        "TarselConfig { receiver: ReceiverConfig { multicast: MulticastReceiverConfig { "
        "bind_addr: \"0.0.0.0:5678\", group_addr: \"239.255.48.84\", interface_addr: "
        "\"192.168.1.100\" }, batch_size: 32, recv_buffer_size: 4096, channel_capacity: 10, "
        "use_msg_timestamp: true }, dsp: DspConfig { vel_corr_factor: 1, bandwidth_hz: None, "
        "elevation_fov_deg: 30, peak_combine: PeakCombineConfig { twin_only: false, "
        "cluster_min_size: 1, beat_thresh_hz: None, beat_outlier_removal: true, "
        "snr_pre_threshold_enabled: true, snr_pre_threshold_max_db: 13, "
        "snr_pre_threshold_min_db: 10, snr_pre_threshold_slope_db_per_hz: 6e-07 } }, "
        "rd_outlier: RdOutlierConfig { range_thresh_min_m: 0.1, range_thresh_max_m: 0.4, "
        "doppler_thresh_min_mps: 0.08, doppler_thresh_max_mps: 0.2, ref_range_m: 150 }, "
        "bounds: BoundsConfig { range_min: None, range_max: None, doppler_min: None, "
        "doppler_max: None, azimuth_deg_min: None, azimuth_deg_max: None, elevation_deg_min: "
        "None, elevation_deg_max: None }, spatial_filter: SpatialOutlierConfig { enabled: true, "
        "min_valid_neighbors: 1, point_cluster_size: 1, support_threshold: 1 }, "
        "frame_assembler: FrameAssemblerConfig { diagnostic_mode: false }, eval: EvalConfig { "
        "enabled: false, report_dir: \"./reports\" }, sdl: SdlConfig { target_addr: "
        "\"192.168.1.128:1234\", timeout_sec: 5, max_retries: 5 }, observer_only: false, "
        "stream_transport: Unicast }");
}

TEST(RenderDebug, PresentOptionalsTransportAndEscapedStrings) {
    TarselConfig config;
    // The nearest float is 6499999744; the expected 6500000000 shows that the shortest digits
    // which read back as the same float are printed.
    config.dsp.bandwidth_hz = 6.5e9f;
    config.bounds.range_max = -1.0f;
    config.bounds.azimuth_deg_min = 0.5f;
    // The largest 8-bit value, which must come out as a number and not as a character.
    config.spatial_filter.min_valid_neighbors = 255;
    // Holds a quote, a backslash and a newline, each of which has its own escape.
    config.eval.report_dir = "a\"b\\c\nd";
    config.observer_only = true;
    config.stream_transport = StreamTransport::Multicast;
    const std::string text = render_debug(config);
    EXPECT_NE(text.find("bandwidth_hz: Some(6500000000),"), std::string::npos) << text;
    EXPECT_NE(text.find("BoundsConfig { range_min: None, range_max: Some(-1), doppler_min: None, "
                        "doppler_max: None, azimuth_deg_min: Some(0.5), "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("min_valid_neighbors: 255,"), std::string::npos) << text;
    EXPECT_NE(text.find("report_dir: \"a\\\"b\\\\c\\nd\" }"), std::string::npos) << text;
    EXPECT_NE(text.find("observer_only: true, stream_transport: Multicast }"), std::string::npos);
    // A raw newline would break the promise that the rendering stays on one line.
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace halcyn::config
