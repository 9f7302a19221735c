#include "tarsel_config/render.h"

#include <optional>
#include <string_view>

#include <fmt/format.h>

namespace halcyn::config {
namespace {

// Builds "Name { key: value, key: value }" one field at a time.
class Record {
  public:
    Record(std::string& out, std::string_view type) : out_(out) {
        out_ += type;
        out_ += " { ";
    }
    ~Record() { out_ += " }"; }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    std::string& field(std::string_view key) {
        if (!first_) out_ += ", ";
        first_ = false;
        out_ += key;
        out_ += ": ";
        return out_;
    }

  private:
    std::string& out_;
    bool first_ = true;
};

void put(std::string& out, bool value) {
    out += value ? "true" : "false";
}
void put(std::string& out, float value) {
    fmt::format_to(std::back_inserter(out), "{}", value);
}
void put(std::string& out, std::uint64_t value) {
    fmt::format_to(std::back_inserter(out), "{}", value);
}
void put(std::string& out, std::uint8_t value) {
    fmt::format_to(std::back_inserter(out), "{}", unsigned{value});
}

// Quoted, with quotes, backslashes and control characters escaped so that the rendering
// stays one line and unambiguous whatever a caller stored.
void put(std::string& out, const std::string& value) {
    out += '"';
    for (unsigned char c : value) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f)
                    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", unsigned{c});
                else
                    out += static_cast<char>(c);
        }
    }
    out += '"';
}

void put(std::string& out, const std::optional<float>& value) {
    if (!value) {
        out += "None";
        return;
    }
    out += "Some(";
    put(out, *value);
    out += ')';
}

void put(std::string& out, StreamTransport value) {
    out += value == StreamTransport::Multicast ? "Multicast" : "Unicast";
}

void put(std::string& out, const MulticastReceiverConfig& c) {
    Record r(out, "MulticastReceiverConfig");
    put(r.field("bind_addr"), c.bind_addr);
    put(r.field("group_addr"), c.group_addr);
    put(r.field("interface_addr"), c.interface_addr);
}

void put(std::string& out, const ReceiverConfig& c) {
    Record r(out, "ReceiverConfig");
    put(r.field("multicast"), c.multicast);
    put(r.field("batch_size"), c.batch_size);
    put(r.field("recv_buffer_size"), c.recv_buffer_size);
    put(r.field("channel_capacity"), c.channel_capacity);
    put(r.field("use_msg_timestamp"), c.use_msg_timestamp);
}

void put(std::string& out, const PeakCombineConfig& c) {
    Record r(out, "PeakCombineConfig");
    put(r.field("twin_only"), c.twin_only);
    put(r.field("cluster_min_size"), c.cluster_min_size);
    put(r.field("beat_thresh_hz"), c.beat_thresh_hz);
    put(r.field("beat_outlier_removal"), c.beat_outlier_removal);
    put(r.field("snr_pre_threshold_enabled"), c.snr_pre_threshold_enabled);
    put(r.field("snr_pre_threshold_max_db"), c.snr_pre_threshold_max_db);
    put(r.field("snr_pre_threshold_min_db"), c.snr_pre_threshold_min_db);
    put(r.field("snr_pre_threshold_slope_db_per_hz"), c.snr_pre_threshold_slope_db_per_hz);
}

void put(std::string& out, const DspConfig& c) {
    Record r(out, "DspConfig");
    put(r.field("vel_corr_factor"), c.vel_corr_factor);
    put(r.field("bandwidth_hz"), c.bandwidth_hz);
    put(r.field("elevation_fov_deg"), c.elevation_fov_deg);
    put(r.field("peak_combine"), c.peak_combine);
}

void put(std::string& out, const RdOutlierConfig& c) {
    Record r(out, "RdOutlierConfig");
    put(r.field("range_thresh_min_m"), c.range_thresh_min_m);
    put(r.field("range_thresh_max_m"), c.range_thresh_max_m);
    put(r.field("doppler_thresh_min_mps"), c.doppler_thresh_min_mps);
    put(r.field("doppler_thresh_max_mps"), c.doppler_thresh_max_mps);
    put(r.field("ref_range_m"), c.ref_range_m);
}

void put(std::string& out, const BoundsConfig& c) {
    Record r(out, "BoundsConfig");
    put(r.field("range_min"), c.range_min);
    put(r.field("range_max"), c.range_max);
    put(r.field("doppler_min"), c.doppler_min);
    put(r.field("doppler_max"), c.doppler_max);
    put(r.field("azimuth_deg_min"), c.azimuth_deg_min);
    put(r.field("azimuth_deg_max"), c.azimuth_deg_max);
    put(r.field("elevation_deg_min"), c.elevation_deg_min);
    put(r.field("elevation_deg_max"), c.elevation_deg_max);
}

void put(std::string& out, const SpatialOutlierConfig& c) {
    Record r(out, "SpatialOutlierConfig");
    put(r.field("enabled"), c.enabled);
    put(r.field("min_valid_neighbors"), c.min_valid_neighbors);
    put(r.field("point_cluster_size"), c.point_cluster_size);
    put(r.field("support_threshold"), c.support_threshold);
}

void put(std::string& out, const FrameAssemblerConfig& c) {
    Record r(out, "FrameAssemblerConfig");
    put(r.field("diagnostic_mode"), c.diagnostic_mode);
}

void put(std::string& out, const EvalConfig& c) {
    Record r(out, "EvalConfig");
    put(r.field("enabled"), c.enabled);
    put(r.field("report_dir"), c.report_dir);
}

void put(std::string& out, const SdlConfig& c) {
    Record r(out, "SdlConfig");
    put(r.field("target_addr"), c.target_addr);
    put(r.field("timeout_sec"), c.timeout_sec);
    put(r.field("max_retries"), c.max_retries);
}

}  // namespace

std::string render_debug(const TarselConfig& config) {
    std::string out;
    out.reserve(1400);
    {
        Record r(out, "TarselConfig");
        put(r.field("receiver"), config.receiver);
        put(r.field("dsp"), config.dsp);
        put(r.field("rd_outlier"), config.rd_outlier);
        put(r.field("bounds"), config.bounds);
        put(r.field("spatial_filter"), config.spatial_filter);
        put(r.field("frame_assembler"), config.frame_assembler);
        put(r.field("eval"), config.eval);
        put(r.field("sdl"), config.sdl);
        put(r.field("observer_only"), config.observer_only);
        put(r.field("stream_transport"), config.stream_transport);
    }
    return out;
}

}  // namespace halcyn::config
