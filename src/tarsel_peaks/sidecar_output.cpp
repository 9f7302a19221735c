/*
 * Writes capture entries to one open container at a time and moves on to a numbered part file when
 * the entry caps call for it. The soft cap only raises a flag for the owner, while write_entry()
 * rolls by itself at the hard cap. A failed roll is final: later entries are refused.
 */
#include "tarsel_peaks/sidecar_output.h"

#include <chrono>

#include "file_utils/output_files.h"
#include "halcyn_core/log.h"
#include "tarsel_peaks/peaks_dumper.h"

namespace halcyn::peaks {

Result<SidecarOutput> SidecarOutput::open(std::string path, bool overwrite,
                                          recording::ContentProfile profile, EntryCaps caps) {
    SidecarOutput output(path, overwrite, profile, caps);
    if (auto opened = output.open_file(path); !opened) return fail(std::move(opened.error()));
    return output;
}

Result<> SidecarOutput::open_file(const std::string& path) {
    auto file = files::create_output_file(path, overwrite_, kPeaksDumperTarget);
    if (!file) return fail(std::move(file.error()));
    auto writer = recording::LogWriter::create(std::move(*file), profile_, kSidecarWriteBuffer);
    if (!writer) return fail(std::move(writer.error()));
    // The writer and current path change only once both the file and its header have been created.
    writer_.emplace(std::move(*writer));
    current_path_ = path;
    return {};
}

Result<> SidecarOutput::write_entry(recording::PayloadFormat format,
                                    std::span<const std::uint8_t> payload) {
    if (roll_failed_ || !writer_)
        return fail("peak dump writer unavailable after a failed file roll");
    if (writer_->entries_written() >= caps_.hard) {
        if (auto rolled = roll(); !rolled) return rolled;
    } else if (writer_->entries_written() >= caps_.soft) {
        // The entry at hand still goes into the current file; with a soft cap of 3, the fourth
        // write raises the flag.
        roll_pending_ = true;
    }
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
    // Whole seconds are taken off first, so the rest stays below 1,000,000,000 and fits 32 bits:
    // 12.5 s becomes 12 and 500,000,000.
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now - seconds);
    auto written = writer_->write_entry(static_cast<std::uint64_t>(seconds.count()),
                                        static_cast<std::uint32_t>(nanoseconds.count()),
                                        static_cast<std::uint16_t>(format), payload);
    if (!written) return fail(std::move(written.error()));
    return {};
}

Result<> SidecarOutput::roll() {
    roll_pending_ = false;
    if (writer_) {
        auto finished = writer_->finalize();
        // Dropped even if finalizing failed, so nothing more can reach the old file.
        writer_.reset();
        if (!finished) {
            roll_failed_ = true;
            return finished;
        }
    }
    part_ += 1;
    // Built from the base path, not the current one, so part numbers do not pile up in the name.
    const std::string next = files::output_file_name(base_path_, false, part_);
    if (auto opened = open_file(next); !opened) {
        roll_failed_ = true;
        return opened;
    }
    HLOG_INFO(kPeaksDumperTarget, "Peak dump entry cap reached — continuing in {}", next);
    return {};
}

Result<> SidecarOutput::flush() {
    if (!writer_) return {};
    return writer_->flush();
}

// A repeated call finds no writer and succeeds without doing anything.
Result<> SidecarOutput::finish() {
    if (!writer_) return {};
    auto finished = writer_->finalize();
    writer_.reset();
    return finished;
}

}  // namespace halcyn::peaks
