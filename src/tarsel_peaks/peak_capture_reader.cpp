/*
 * Reads a peak capture back as a sequence of peaks and state entries. next() takes a header from
 * the log reader, then either reads the payload into a fresh CaptureEntry or skips it, which keeps
 * the reader in step for the following header. Payloads are cut to whole messages or to one
 * snapshot before the caller sees them.
 */
#include "tarsel_peaks/peak_capture_reader.h"

#include "halcyn_types/snapshot.h"
#include "tarsel_peaks/peak_dump_control.h"

namespace halcyn::peaks {

// The division is exact for entries from next(), which trims a peaks payload to whole messages;
// one shorter than a message counts 0.
std::size_t CaptureEntry::message_count() const {
    return kind == Kind::Peaks ? payload.size() / kForwardedPeaksBytes : 1;
}

Result<PeakCaptureReader> PeakCaptureReader::open(const std::string& path) {
    auto reader = recording::LogReader::open(
        path,
        recording::ReaderOptions{.frame_reader = false, .log_target = kPeakCaptureReaderTarget});
    if (!reader) return fail(std::move(reader.error()));
    return PeakCaptureReader(std::move(*reader));
}

Result<std::optional<CaptureEntry>> PeakCaptureReader::next() {
    using recording::PayloadFormat;
    for (;;) {
        auto header = reader_.next_entry();
        if (!header) return fail(std::move(header.error()));
        if (!*header) return std::optional<CaptureEntry>{};
        const auto format = static_cast<PayloadFormat>((*header)->payload_format);
        const std::uint32_t size = (*header)->data_size;
        const bool peaks = format == PayloadFormat::Peaks;
        // A state payload too short for a snapshot is passed over like a foreign format; the final
        // resize would otherwise stretch it with zero bytes.
        const bool state = format == PayloadFormat::SensorState && size >= types::kSnapshotSize;
        if (!peaks && !state) {
            if (auto skipped = reader_.skip_payload(); !skipped) return fail(skipped.error());
            continue;
        }
        CaptureEntry entry;
        entry.kind = peaks ? CaptureEntry::Kind::Peaks : CaptureEntry::Kind::State;
        entry.timestamp_seconds = (*header)->timestamp_seconds;
        entry.timestamp_nanoseconds = (*header)->timestamp_nanoseconds;
        entry.payload.resize(size);
        if (auto read = reader_.read_payload(entry.payload.data()); !read) {
            return fail(read.error());
        }
        // The padding to a multiple of 4 is shorter than one message, so whole messages are
        // what the size holds.
        entry.payload.resize(peaks ? size / kForwardedPeaksBytes * kForwardedPeaksBytes
                                   : types::kSnapshotSize);
        return std::optional<CaptureEntry>(std::move(entry));
    }
}

}  // namespace halcyn::peaks
