// C entry points for frames, points and sensor states.
#include <cstring>
#include <span>

#include "halcyn/frame.h"
#include "halcyn_core/c_boundary.h"
#include "halcyn_core/log.h"
#include "halcyn_types/enums.h"
#include "halcyn_types/frame.h"
#include "halcyn_types/frame_builders.h"
#include "halcyn_types/sensor_state.h"

namespace types = halcyn::types;
using halcyn::cabi::guard;

namespace {

// Why a frame-building call returned false is only of interest while debugging a caller.
constexpr std::string_view kFrameCapiTarget = "halcyn_types::frame_capi";
// Highest req_state that halcyn_frame_meta_with_sdl accepts: 15 passes, 16 makes it return false.
constexpr std::uint8_t kMaxSdlStateRaw = 15;

// Copies the snapshot out of the record by bytes, starting at the record's own address. This works
// only while the snapshot is the first member of HalcynFrameMeta, so that member must not be
// moved.
types::StateSnapshot snapshot_of(const HalcynFrameMeta* meta) {
    types::StateSnapshot snapshot{};
    // Only the snapshot prefix may be read: callers may pass a bare 154-byte snapshot.
    std::memcpy(snapshot.data(), reinterpret_cast<const std::uint8_t*>(meta), types::kSnapshotSize);
    return snapshot;
}

}  // namespace

extern "C" {

bool halcyn_points_xyz(const HalcynPoint* points, size_t count, float* xyz_out) {
    return guard(__func__, [&] {
        // Null pointers are refused even when count is 0.
        if (points == nullptr || xyz_out == nullptr) return false;
        types::write_xyz(std::span<const HalcynPoint>(points, count), xyz_out);
        return true;
    });
}

// Changes the points in place from packed x, y, z triples, so xyz must hold at least 3 * count
// floats. Point 2, for example, takes the floats at 6, 7 and 8.
bool halcyn_points_set_xyz(HalcynPoint* points, size_t count, const float* xyz) {
    return guard(__func__, [&] {
        if (points == nullptr || xyz == nullptr) return false;
        for (std::size_t i = 0; i < count; ++i)
            types::set_cartesian(points[i], xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]);
        return true;
    });
}

// Reads the record only through snapshot_of, so a bare snapshot is enough here. Null returns 0
// without touching the buffer.
size_t halcyn_frame_device_id(const HalcynFrameMeta* meta, char* buffer, size_t size) {
    return guard(__func__, [&]() -> std::size_t {
        if (meta == nullptr) return 0;
        return halcyn::cabi::copy_out(types::device_id(snapshot_of(meta)), buffer, size);
    });
}

// Unlike the device id and sensor state functions, this one reads a member outside the snapshot
// prefix, so it needs a complete HalcynFrameMeta.
HalcynHostState halcyn_frame_host_state(const HalcynFrameMeta* meta) {
    return guard(__func__, [&] {
        // A null record gives a value-initialised host state instead of an error.
        if (meta == nullptr) return HalcynHostState{};
        types::HostStateRaw raw{};
        std::memcpy(raw.data(), meta->host_state, types::kHostStateRawSize);
        return types::host_state_from_raw(raw);
    });
}

HalcynSensorState halcyn_frame_sensor_state(const HalcynFrameMeta* meta) {
    return guard(__func__, [&] {
        // A null record is decoded from the default snapshot, so the caller gets a decoded state
        // in either case and cannot tell the two apart by the return.
        return types::decode_snapshot(meta == nullptr ? types::default_snapshot()
                                                      : snapshot_of(meta));
    });
}

bool halcyn_frame_meta_with_sdl(HalcynFrameMeta* meta, uint8_t req_state, float frame_rate_fps,
                                float hfov_deg, float hfov_center_deg, float ramp_bandwidth_ghz) {
    return guard(__func__, [&] {
        // The state number is checked before sdl_state_from_raw sees it. Every false return in
        // this function comes before the final copy, so a refused edit leaves the caller's record
        // as it was.
        if (meta == nullptr || req_state > kMaxSdlStateRaw) return false;
        // Only a record marked as carrying its state can be edited. Reading the mark needs the
        // complete record, not just the snapshot.
        if (meta->state_kind != HALCYN_STATE_KIND_CARRIED) return false;
        auto command = halcyn::contract::SdlCommand::configure(
            halcyn::contract::SdlCommand::power_on_default(),
            halcyn::contract::sdl_state_from_raw(req_state), frame_rate_fps, hfov_deg,
            hfov_center_deg, ramp_bandwidth_ghz, halcyn::contract::SdlRampLength::V16_384us);
        if (!command) {
            HLOG_DEBUG(kFrameCapiTarget, "halcyn_frame_meta_with_sdl: {}", command.error().full());
            return false;
        }
        // with_sdl works on a frame, so the record is lifted into a temporary one with no points,
        // and only the edited snapshot is taken back from it.
        const types::Frame frame = types::frame_from_meta(*meta, {});
        auto edited = types::with_sdl(frame, *command);
        if (!edited) {
            HLOG_DEBUG(kFrameCapiTarget, "halcyn_frame_meta_with_sdl: {}", edited.error().full());
            return false;
        }
        // Only the snapshot changes; the caller's point count stays as it was.
        std::memcpy(meta->state_snapshot, (*edited)->snapshot.data(), types::kSnapshotSize);
        return true;
    });
}

bool halcyn_stateless_frame_meta(uint8_t product_id, uint32_t serial_number,
                                 int64_t timestamp_seconds, int32_t timestamp_nanoseconds,
                                 uint32_t frame_index, HalcynFrameMeta* meta) {
    return guard(__func__, [&] {
        if (meta == nullptr) return false;
        // Product ids outside the known set end the call before a frame is built, without a log
        // line and with meta unwritten.
        const auto source = types::known_product_id(product_id);
        if (!source) return false;
        // The frame is built with an empty point list, because only its record is wanted.
        const auto frame = types::stateless_frame({}, *source, serial_number, timestamp_seconds,
                                                  timestamp_nanoseconds, frame_index);
        *meta = types::frame_meta(*frame);
        return true;
    });
}

bool halcyn_synthetic_frame_meta(uint8_t product_id, uint64_t timestamp_seconds,
                                 uint32_t timestamp_nanoseconds, uint32_t frame_index,
                                 HalcynFrameMeta* meta) {
    return guard(__func__, [&] {
        if (meta == nullptr) return false;
        // Same product id check as in halcyn_stateless_frame_meta. Here building the frame can
        // fail as well, which is logged at debug level.
        const auto source = types::known_product_id(product_id);
        if (!source) return false;
        // Seconds beyond the signed range read as negative and fail the epoch check.
        auto frame =
            types::synthetic_frame({}, *source, static_cast<std::int64_t>(timestamp_seconds),
                                   timestamp_nanoseconds, frame_index);
        if (!frame) {
            HLOG_DEBUG(kFrameCapiTarget, "halcyn_synthetic_frame_meta: {}", frame.error().full());
            return false;
        }
        *meta = types::frame_meta(**frame);
        return true;
    });
}

// A null state reads as not settling.
bool halcyn_sensor_state_is_linearization_settling(const HalcynSensorState* state) {
    return guard(__func__,
                 [&] { return state != nullptr && types::is_linearization_settling(*state); });
}

// Uses 0 for success and 1 for failure, the reverse of the boolean functions above. A null
// argument and a state that cannot be turned into a command both give 1, and the command is
// written only on success.
int32_t sensor_state_to_sdl_command(const HalcynSensorState* state, HalcynSdlCommand* command) {
    return guard(__func__, [&]() -> std::int32_t {
        if (state == nullptr || command == nullptr) return 1;
        auto built = types::to_sdl_command(*state);
        if (!built) return 1;
        *command = types::to_c_sdl_command(*built);
        return 0;
    });
}

}  // extern "C"
