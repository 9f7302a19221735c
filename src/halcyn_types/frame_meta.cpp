// The C meta record of a frame (everything but the points) and the way back to a frame.
#include <cstring>

#include "halcyn_types/enums.h"
#include "halcyn_types/frame.h"

namespace halcyn::types {

// Takes the defaults from an empty Frame, so they follow its member initialisers.
HalcynFrameMeta default_frame_meta() {
    return frame_meta(Frame{});
}

HalcynFrameMeta frame_meta(const Frame& frame) {
    HalcynFrameMeta meta{};
    // The static_asserts in frame.h tie this size and the host state size to the C header's
    // constants.
    std::memcpy(meta.state_snapshot, frame.snapshot.data(), kSnapshotSize);
    std::memcpy(meta.host_state, frame.host_state.data(), kHostStateRawSize);
    meta.state_kind = static_cast<std::uint8_t>(frame.state_kind);
    meta.timestamp_seconds = frame.timestamp_seconds;
    meta.timestamp_nanoseconds = frame.timestamp_nanoseconds;
    meta.frame_index = frame.frame_index;
    meta.num_points = frame.points.size();
    return meta;
}

// The state kind is cast without a check; a value such as 7 survives, and carries_state() is then
// false.
Frame frame_from_meta(const HalcynFrameMeta& meta, std::vector<HalcynPoint> points) {
    Frame frame;
    std::memcpy(frame.snapshot.data(), meta.state_snapshot, kSnapshotSize);
    std::memcpy(frame.host_state.data(), meta.host_state, kHostStateRawSize);
    frame.state_kind = static_cast<StateKind>(meta.state_kind);
    frame.timestamp_seconds = meta.timestamp_seconds;
    frame.timestamp_nanoseconds = meta.timestamp_nanoseconds;
    frame.frame_index = meta.frame_index;
    frame.points = std::move(points);
    return frame;
}

// The serial number affects the result only for products with a short code.
std::string device_id(const StateSnapshot& snapshot) {
    return device_id(snapshot_product_id(snapshot), snapshot_serial_number(snapshot));
}

// The old points are copied along with the frame before being replaced. Snapshot, times and frame
// index stay as they were, and the input frame is untouched.
FramePtr with_points(const Frame& frame, std::vector<HalcynPoint> points) {
    auto edited = std::make_shared<Frame>(frame);
    edited->points = std::move(points);
    return edited;
}

}  // namespace halcyn::types
