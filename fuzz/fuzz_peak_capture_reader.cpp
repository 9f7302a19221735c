// A diagnostic capture of any content, read entry by entry and then again after a rewind:
// damage is an error value or a skipped entry, every entry carries whole messages, and a
// second pass reads exactly what the first did.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "tarsel_peaks/peak_capture_reader.h"

namespace {

using halcyn::peaks::CaptureEntry;
using halcyn::peaks::PeakCaptureReader;

std::vector<CaptureEntry> read_all(PeakCaptureReader& reader) {
    std::vector<CaptureEntry> entries;
    for (;;) {
        auto next = reader.next();
        if (!next || !*next) break;
        const CaptureEntry& entry = **next;
        if (entry.kind == CaptureEntry::Kind::Peaks) {
            HALCYN_FUZZ_CHECK(entry.payload.size() % 147 == 0);
        } else {
            HALCYN_FUZZ_CHECK(entry.payload.size() == 154);
        }
        (void)entry.message_count();
        entries.push_back(std::move(**next));
        if (entries.size() > 100000) break;
    }
    return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const halcyn::fuzz::MemoryFile file(data, size);
    auto reader = PeakCaptureReader::open(file.path());
    if (!reader) return 0;
    const auto first = read_all(*reader);
    if (!reader->rewind()) return 0;
    const auto second = read_all(*reader);
    HALCYN_FUZZ_CHECK(first.size() == second.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        HALCYN_FUZZ_CHECK(first[i].kind == second[i].kind);
        HALCYN_FUZZ_CHECK(first[i].payload == second[i].payload);
    }
    return 0;
}
