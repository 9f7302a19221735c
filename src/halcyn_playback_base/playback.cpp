/*
 * Reads frames one after another from a recording. Opening makes a reader and a frame index;
 * next_frame then walks the entries, passes over those that are not frames and turns a payload
 * into a shared, immutable frame, which stays current until another is read or the file is closed
 * or replaced. Reading and rewinding fail unless a file is open. The payload buffer is kept from
 * file to file and grows to fit the entry at hand.
 */
#include "halcyn_playback_base/playback.h"

#include <limits>
#include <memory>
#include <span>

#include "frame_index.h"
#include "halcyn_core/log.h"
#include "recording_utils/point_frame_payload.h"

namespace halcyn::playback {

// Saturates instead of wrapping, so a huge time still compares as late. Negative seconds count as
// 0 but the nanoseconds are kept: -5 s and 7 ns give 7.
std::uint64_t frame_timestamp_ns(std::int64_t timestamp_seconds, std::uint32_t nanoseconds) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    constexpr std::uint64_t kNsPerSecond = 1'000'000'000;
    const std::uint64_t seconds =
        timestamp_seconds < 0 ? 0 : static_cast<std::uint64_t>(timestamp_seconds);
    if (seconds > kMax / kNsPerSecond) return kMax;
    const std::uint64_t whole = seconds * kNsPerSecond;
    const std::uint64_t nanos = nanoseconds;
    return nanos > kMax - whole ? kMax : whole + nanos;
}

Result<> Playback::open(const std::string& path) {
    auto reader =
        recording::LogReader::open(path, {.frame_reader = true, .log_target = kLogTarget});
    if (!reader) return fail(reader.error());
    auto index = index_frames(*reader);
    if (!index) return fail(index.error());
    // Members change only from here on, after both steps that can fail, so a failed open leaves
    // the earlier file readable from where it was.
    reader_.emplace(std::move(*reader));
    index_ = std::move(*index);
    if (payload_.empty()) payload_.assign(kInitialPayloadBufferSize, 0);
    current_.reset();
    frames_read_ = 0;
    return {};
}

void Playback::close() {
    reader_.reset();
    index_.clear();
    current_.reset();
    frames_read_ = 0;
}

std::optional<std::string> Playback::api_version() const {
    if (!reader_) return std::nullopt;
    return version::text_of(reader_->header().api_version);
}

void Playback::ensure_payload_capacity(std::size_t needed) {
    if (payload_.size() >= needed) return;
    // Doubling keeps regrowth rare: from 1048576 bytes, a payload of 2160180 goes past 2097152 to
    // 4194304 in a single resize.
    std::size_t size = payload_.empty() ? kInitialPayloadBufferSize : payload_.size();
    while (size < needed) size *= 2;
    HLOG_DEBUG(kLogTarget, "Growing frame buffer from {} to {} bytes", payload_.size(), size);
    payload_.resize(size);
}

Result<bool> Playback::next_frame() {
    if (!reader_) return fail("No file is open");
    for (;;) {
        auto entry = reader_->next_entry();
        if (!entry) return fail(entry.error());
        // The end is a successful false, and the last frame stays current because nothing has been
        // changed yet.
        if (!*entry) return false;
        const recording::EntryHeader header = **entry;
        if (!is_frame_entry(header)) {
            if (auto skipped = reader_->skip_payload(); !skipped) return fail(skipped.error());
            continue;
        }
        ensure_payload_capacity(header.data_size);
        auto frame = read_frame(header);
        if (!frame) return fail(frame.error());
        // A new object for each frame, so whoever still holds the previous pointer keeps that
        // frame unchanged.
        current_ = std::make_shared<const types::Frame>(std::move(*frame));
        frames_read_ += 1;
        return true;
    }
}

// Where the stored point records are the in-memory ones, they are read straight into the
// frame's storage, so reading the file is their only copy; the payload buffer then takes
// the head and whatever follows the last whole record. Elsewhere the whole payload goes to
// the buffer and is decoded from there.
Result<types::Frame> Playback::read_frame(const recording::EntryHeader& header) {
    if (!recording::points_are_stored_form()) {
        if (auto read = reader_->read_payload(payload_.data()); !read) return fail(read.error());
        auto decoded = recording::decode_point_frame(
            header, std::span<const std::uint8_t>(payload_.data(), header.data_size),
            keep_invalid_points_);
        if (!decoded) return fail(decoded.error());
        if (decoded->partial_trailing_point) reader_->note_partial_trailing_point();
        return std::move(decoded->frame);
    }
    recording::PointFrameHead head;
    if (auto read = reader_->read_payload_part(head.data(), head.size()); !read)
        return fail(read.error());
    types::Frame frame = recording::decode_point_frame_head(header, head);
    frame.points.resize(recording::point_record_count(header.data_size));
    const std::size_t point_bytes = frame.points.size() * sizeof(HalcynPoint);
    if (point_bytes > 0) {
        auto* records = reinterpret_cast<std::uint8_t*>(frame.points.data());
        if (auto read = reader_->read_payload_part(records, point_bytes); !read)
            return fail(read.error());
    }
    // The leftover bytes must be consumed too, or the next entry would be read from the wrong
    // place. A payload of 236 bytes is a 180-byte head, one 36-byte point and a rest of 20. The
    // unsigned subtraction relies on is_frame_entry having turned away payloads shorter than the
    // head.
    if (const std::size_t rest = header.data_size - head.size() - point_bytes; rest > 0) {
        if (auto read = reader_->read_payload_part(payload_.data(), rest); !read)
            return fail(read.error());
    }
    if (recording::leaves_partial_point(header.data_size)) reader_->note_partial_trailing_point();
    // The records were read in place, so invalid ones can only be removed afterwards; the decoding
    // path above passes the flag on instead.
    if (!keep_invalid_points_) recording::remove_invalid_points(frame.points);
    return frame;
}

Result<> Playback::reset() {
    if (!reader_) return fail("No file is open");
    if (auto r = reader_->rewind(); !r) return r;
    // The current frame is not cleared: it stays available until the next read replaces it.
    frames_read_ = 0;
    return {};
}

}  // namespace halcyn::playback
