#pragma once
// Reads a diagnostic capture back: its peak readout and state entries in file order, with
// the entry timestamps. Entries of other formats are passed over. Damage inside the file is
// handled as for every .hlcn log (warned about and skipped, a torn tail ends the read).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "halcyn_core/error.h"
#include "recording_utils/log_reader.h"

namespace halcyn::peaks {

inline constexpr const char* kPeakCaptureReaderTarget = "tarsel_peaks::peak_capture_reader";

struct CaptureEntry {
    enum class Kind { Peaks, State };
    Kind kind = Kind::Peaks;
    std::uint64_t timestamp_seconds = 0;
    std::uint32_t timestamp_nanoseconds = 0;
    // Peaks: the 147-byte payloads of the entry, concatenated (padding removed).
    // State: the 154-byte state snapshot.
    std::vector<std::uint8_t> payload;

    std::size_t message_count() const;
};

class PeakCaptureReader {
  public:
    static Result<PeakCaptureReader> open(const std::string& path);

    // The next peak readout or state entry, or none at the end of the file.
    Result<std::optional<CaptureEntry>> next();
    Result<> rewind() { return reader_.rewind(); }

    const recording::FileHeader& header() const { return reader_.header(); }

  private:
    explicit PeakCaptureReader(recording::LogReader reader) : reader_(std::move(reader)) {}
    recording::LogReader reader_;
};

}  // namespace halcyn::peaks
