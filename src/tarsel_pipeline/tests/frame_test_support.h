#pragma once
// Hand-built inputs for the spatial filter, assembler and pipeline tests: point blocks,
// heartbeat snapshots with the few fields the pipeline reads, and peaks payloads.
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "halcyn_core/bytes.h"
#include "halcyn_types/snapshot.h"
#include "tarsel_dsp/pipeline_items.h"
#include "tarsel_interface_contract/peaks_message.h"
#include "tarsel_receiver/receiver_batch.h"

namespace halcyn::pipeline::testing {

// A block whose eight points are all dropped (reason 11, no peak), with rows 32 apart as the
// point builder lays them out for elevation base row 0.
inline dsp::PointBlock dropped_block(std::uint16_t ramp_count, std::uint16_t azimuth_index) {
    dsp::PointBlock block;
    block.ramp_count = ramp_count;
    block.timestamp_seconds = 1000;
    block.timestamp_nanoseconds = 500;
    for (std::size_t channel = 0; channel < block.points.size(); ++channel) {
        auto& point = block.points[channel];
        point.azimuth_index = azimuth_index;
        point.elevation_row = static_cast<std::uint8_t>(32 * channel);
        point.drop_reason = dsp::DropReason::kNoPeak;
        point.combine_method = dsp::CombineMethod::kNone;
    }
    return block;
}

inline dsp::CombinedPoint valid_point(float range_m, float speed_mps, dsp::CombineMethod method,
                                      std::uint8_t row, std::uint16_t azimuth_index) {
    dsp::CombinedPoint point;
    point.range_m = range_m;
    point.speed_mps = speed_mps;
    point.azimuth_rad = 0.25f;
    point.elevation_rad = -0.125f;
    point.reflectance_db = 3.5f;
    point.snr = 42.0f;
    point.azimuth_index = azimuth_index;
    point.elevation_row = row;
    point.drop_reason = dsp::DropReason::kValid;
    point.combine_method = method;
    return point;
}

// The few heartbeat fields the pipeline reads.
struct Heartbeat {
    std::uint64_t frame_counter = 0;
    std::uint8_t device_state = 7;      // PointCloud
    std::uint8_t frame_rate_raw = 170;  // with hfov 0: linescan, 64 peaks per frame
    std::uint16_t hfov_raw = 0;
    std::uint16_t chirp_bandwidth_mhz = 1000;
    std::uint64_t dsp_seconds = 0;
    std::uint32_t dsp_nanoseconds = 0;
};

inline types::StateSnapshot make_snapshot(const Heartbeat& hb) {
    types::StateSnapshot s = types::default_snapshot();
    namespace snap = types::snap;
    types::set_snapshot_field<std::uint8_t>(s, snap::kDeviceState, hb.device_state);
    types::set_snapshot_field<std::uint8_t>(s, snap::kFrameRate, hb.frame_rate_raw);
    types::set_snapshot_field<std::uint16_t>(s, snap::kHfov, hb.hfov_raw);
    types::set_snapshot_field<std::uint16_t>(s, snap::kChirpBandwidthMhz, hb.chirp_bandwidth_mhz);
    types::set_snapshot_field<std::uint64_t>(s, snap::kTotalFrameCount, hb.frame_counter);
    types::set_snapshot_field<std::uint64_t>(s, snap::kLastHeartbeatFrame, hb.frame_counter);
    types::set_snapshot_field<std::uint32_t>(s, snap::kDspTimestampNanoseconds, hb.dsp_nanoseconds);
    types::set_snapshot_field<std::uint64_t>(s, snap::kDspTimestampSeconds, hb.dsp_seconds);
    return s;
}

inline receiver::ReceiverItem heartbeat_item(const Heartbeat& hb) {
    return receiver::ReceiverItem::heartbeat(make_snapshot(hb));
}

// One ramp's peaks payload. Every channel carries the same peak: `bin` with a symmetric
// neighbourhood (so the three-point fit lands exactly on the bin), noise 1.0; bin 0 with
// magnitude 0 means "no peak".
struct Ramp {
    std::uint16_t ramp_count = 0;
    std::uint8_t ramp_type = 0;  // 0 up, 1 down
    std::uint16_t bin = 100;
    std::uint32_t magnitude = 1000;
    std::uint8_t elevation_group = 0;
    std::int16_t encoder = 0;
    std::uint64_t seconds = 2000;
    std::uint32_t nanoseconds = 700;
};

inline contract::PeaksMessage make_peaks(const Ramp& ramp) {
    contract::PeaksMessage m;
    namespace off = contract::peaks_offset;
    le::store<std::uint32_t>(&m.raw[off::kTimestampNanoseconds], ramp.nanoseconds);
    le::store<std::uint64_t>(&m.raw[off::kTimestampSeconds], ramp.seconds);
    le::store<std::uint16_t>(&m.raw[off::kRampCount], ramp.ramp_count);
    m.raw[off::kRampType] = ramp.ramp_type;
    le::store<std::int16_t>(&m.raw[off::kEncoder], ramp.encoder);
    m.raw[off::kElevationGroup] = ramp.elevation_group;
    m.raw[off::kMirrorDir] = 0;
    for (std::size_t channel = 0; channel < contract::kPeakChannels; ++channel) {
        std::uint8_t* p = &m.raw[off::kPeaks + contract::kPeakRecordSize * channel];
        le::store<std::uint16_t>(p, 768);  // noise 1.0
        le::store<std::uint16_t>(p + 2, ramp.bin);
        le::store<std::uint32_t>(p + 4, ramp.magnitude / 2);
        le::store<std::uint32_t>(p + 8, ramp.magnitude);
        le::store<std::uint32_t>(p + 12, ramp.magnitude / 2);
    }
    return m;
}

inline receiver::ReceiverItem peaks_item(const Ramp& ramp) {
    return receiver::ReceiverItem::peaks(make_peaks(ramp));
}

// Up ramps at even counts (bin `up_bin`) and down ramps at odd counts (bin `down_bin`)
// from `first` to `last` inclusive, with the elevation group cycling as the sensor's
// does (16 pairs per azimuth column).
inline std::vector<receiver::ReceiverItem> ramp_items(std::uint16_t first, std::uint16_t last,
                                                      std::uint16_t up_bin = 100,
                                                      std::uint16_t down_bin = 50) {
    std::vector<receiver::ReceiverItem> items;
    for (std::uint32_t count = first; count <= last; ++count) {
        Ramp ramp;
        ramp.ramp_count = static_cast<std::uint16_t>(count);
        ramp.ramp_type = static_cast<std::uint8_t>(count % 2);
        ramp.bin = ramp.ramp_type == 0 ? up_bin : down_bin;
        ramp.elevation_group = static_cast<std::uint8_t>((count / 2) % 16);
        items.push_back(peaks_item(ramp));
    }
    return items;
}

}  // namespace halcyn::pipeline::testing
