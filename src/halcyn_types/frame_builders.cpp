// Frames built by callers: the empty frame, synthetic and stateless frames, and the SDL
// declaration of a state-carrying frame.
#include <algorithm>
#include <cmath>
#include <limits>

#include "halcyn_types/frame_builders.h"
#include "halcyn_types/sensor_state.h"

namespace halcyn::types {

namespace {

// synthetic_frame() rejects nanoseconds above this limit, while stateless_frame() clamps to it.
constexpr std::int64_t kMaxNanoseconds = 999'999'999;
// from_msg_status() maps this code to SdlStatus::Applied, so a snapshot carrying it reads as a
// confirmed command.
constexpr std::uint8_t kAppliedMsgStatus = 3;

// Defaults plus the identity, frame index and DSP time a caller-built frame declares.
StateSnapshot built_snapshot(ProductId source, std::uint32_t serial_number,
                             std::uint32_t frame_index, std::int64_t seconds,
                             std::uint32_t nanoseconds) {
    StateSnapshot snapshot = default_snapshot();
    set_snapshot_identity(snapshot, static_cast<std::uint8_t>(source), serial_number);
    // Recordings reconstruct the frame index from total_frame_count (host state is zero).
    set_snapshot_total_frame_count(snapshot, frame_index);
    // Negative seconds are raised to 0 before the unsigned cast, which would otherwise turn -1
    // into a huge time.
    set_snapshot_dsp_timestamp(
        snapshot, static_cast<std::uint64_t>(std::max<std::int64_t>(seconds, 0)), nanoseconds);
    return snapshot;
}

}  // namespace

// Allocates a new frame on each call, with the default snapshot and StateKind::None, so with_sdl()
// refuses it.
FramePtr default_frame() {
    return std::make_shared<const Frame>();
}

// Validates the source and both time parts before it allocates, and reports the first problem
// found instead of correcting it as stateless_frame() does.
Result<FramePtr> synthetic_frame(std::vector<HalcynPoint> points, ProductId source,
                                 std::int64_t timestamp_seconds, std::int64_t timestamp_nanoseconds,
                                 std::uint32_t frame_index) {
    const auto raw_source = static_cast<std::uint8_t>(source);
    // Raw 0 is Unknown and is accepted. Within the branch, is_real_product() only selects the
    // message: 1 to 4 are reported by name, a value such as 100 by number.
    if (raw_source != 0 && !is_simulator(raw_source)) {
        if (is_real_product(raw_source))
            return failf("synthetic frames cannot claim a real sensor identity ({})",
                         product_id_name(source));
        return failf("synthetic frames need a simulator or Unknown source, got product id {}",
                     raw_source);
    }
    if (timestamp_seconds < 0)
        return failf("timestamp_seconds {} is before the Unix epoch", timestamp_seconds);
    if (timestamp_nanoseconds < 0 || timestamp_nanoseconds > kMaxNanoseconds)
        return failf("timestamp_nanoseconds {} outside 0..=999_999_999", timestamp_nanoseconds);

    auto frame = std::make_shared<Frame>();
    frame->points = std::move(points);
    frame->timestamp_seconds = timestamp_seconds;
    frame->timestamp_nanoseconds = static_cast<std::uint32_t>(timestamp_nanoseconds);
    frame->frame_index = frame_index;
    // The serial number 0 never shows in the device id, since neither Unknown nor the simulators
    // have a short code.
    frame->snapshot =
        built_snapshot(source, 0, frame_index, timestamp_seconds, frame->timestamp_nanoseconds);
    // Marks the state as carried, which with_sdl() requires.
    frame->state_kind = StateKind::Carried;
    return frame;
}

// Has no failure path: -5 seconds become 0, and 1,500,000,000 nanoseconds become 999,999,999. The
// source is not checked, so a real product with its serial number is accepted here.
FramePtr stateless_frame(std::vector<HalcynPoint> points, ProductId source,
                         std::uint32_t serial_number, std::int64_t timestamp_seconds,
                         std::int64_t timestamp_nanoseconds, std::uint32_t frame_index) {
    auto frame = std::make_shared<Frame>();
    frame->points = std::move(points);
    frame->timestamp_seconds = std::max<std::int64_t>(timestamp_seconds, 0);
    frame->timestamp_nanoseconds = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(timestamp_nanoseconds, 0, kMaxNanoseconds));
    frame->frame_index = frame_index;
    // Passes the clamped times from the frame, not the arguments, so that snapshot and frame
    // agree.
    frame->snapshot = built_snapshot(source, serial_number, frame_index, frame->timestamp_seconds,
                                     frame->timestamp_nanoseconds);
    frame->state_kind = StateKind::Stateless;
    return frame;
}

// Both checks run before the copy, and the input frame stays unchanged.
Result<FramePtr> with_sdl(const Frame& frame, const contract::SdlCommand& sdl) {
    if (!frame.carries_state())
        return fail("with_sdl needs a state-carrying frame; this one records as stateless");
    if (!contract::is_host_requestable(sdl.req_state()))
        return failf("req_state {} is not a valid host-requestable state",
                     contract::sdl_state_name(sdl.req_state()));

    // Copies the whole frame, points included, because frames are shared as const; fields not
    // written below keep their values.
    auto edited = std::make_shared<Frame>(frame);
    StateSnapshot& s = edited->snapshot;
    // The requested values are written as the device's current state, with a status that says they
    // were applied.
    s[snap::kMsgStatus] = kAppliedMsgStatus;
    s[snap::kDeviceState] = sdl.req_state_raw();
    s[snap::kFrameRate] = sdl.req_frame_rate_raw();
    set_snapshot_field<std::uint16_t>(s, snap::kHfov, sdl.req_hfov_raw());
    set_snapshot_field<std::int16_t>(s, snap::kHfovCenter, sdl.req_hfov_center_raw());
    s[snap::kRampBandwidth] = sdl.req_ramp_bandwidth_raw();
    s[snap::kRampLength] = sdl.req_ramp_length_raw();
    // Point generation drops every point of a frame whose chirp bandwidth is invalid; a
    // simulator has no measured one, so it takes the declared ramp bandwidth. Real and
    // unknown identities keep what was measured.
    if (is_simulator(snapshot_product_id(s))) {
        // A raw bandwidth of 15 gives 1500. Since 0.1 has no exact double form, the product can
        // fall just below a whole number, and the later integer cast would then cut it to one
        // less.
        const double mhz =
            std::round(static_cast<double>(sdl.req_ramp_bandwidth_raw()) * 0.1 * 1000.0);
        // The clamp keeps the value within the 16-bit field; casting an out-of-range double to an
        // integer is undefined.
        set_snapshot_field<std::uint16_t>(
            s, snap::kChirpBandwidthMhz, static_cast<std::uint16_t>(std::clamp(mhz, 0.0, 65535.0)));
    }
    return edited;
}

}  // namespace halcyn::types
