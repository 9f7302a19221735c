/*
 * Rebuilds the sequencer's counts from log text, in one pass over the records in order. A shutdown
 * message opens a block, and the count lines after it fill that block by prefix, so the prefixes
 * here must match the logged wording exactly.
 */
#include "fault_injection/sequencer_summary.h"

#include <charconv>
#include <string_view>

#include "tarsel_pipeline/peak_sequencer.h"

namespace halcyn::faults {
namespace {

// The whole number that follows `prefix` at the start of `text`.
std::optional<std::uint64_t> number_after(std::string_view text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return std::nullopt;
    text.remove_prefix(prefix.size());
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing stops at the first non-digit, so "12 ramps" would give 12; no digits or a value
    // beyond 64 bits gives none.
    if (ec != std::errc{} || end == text.data()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<SequencerSummary> read_sequencer_summary(const std::vector<log::Record>& records) {
    std::optional<SequencerSummary> summary;
    bool received_seen = false;
    for (const log::Record& r : records) {
        if (r.target != pipeline::kPeakSequencerTarget) continue;
        const std::string_view m = r.message;
        if (m == "PeakSequencer shutting down") {
            // Starting from zero keeps an earlier block's counts out of this one.
            summary = SequencerSummary{};
            received_seen = false;
        } else if (!summary) {
            continue;
        } else if (auto n = number_after(m, "Total received ramps: ")) {
            summary->received = *n;
            received_seen = true;
        } else if (auto d = number_after(m, "Dropped ramps detected: ")) {
            summary->dropped = *d;
        } else if (auto u = number_after(m, "Duplicate ramps: ")) {
            summary->duplicates = *u;
        } else if (auto l = number_after(m, "Ramp repeats from liveness heartbeats (benign): ")) {
            summary->liveness_repeats = *l;
        }
    }
    // A last block without a readable received total gives none, even after a complete earlier
    // block.
    if (!received_seen) return std::nullopt;
    return summary;
}

}  // namespace halcyn::faults
