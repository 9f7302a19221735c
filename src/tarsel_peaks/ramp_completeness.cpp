/*
 * Judges each written ramp against the one before it and keeps running totals of gaps, missing
 * ramps and repeats. The frame's ramp window decides when it can, otherwise plain 16-bit
 * succession does.
 */
#include "ramp_completeness.h"

#include "halcyn_core/log.h"
#include "tarsel_peaks/peaks_dumper.h"
#include "tarsel_pipeline/peak_sequencer.h"

namespace halcyn::peaks {

void RampCompleteness::note_written(std::uint16_t ramp) {
    if (last_written_) {
        const std::uint16_t last = *last_written_;
        bool judged = false;
        if (window_max_) {
            // Outside the window (a heartbeat changed it mid-run) the plain rule judges.
            if (auto step = pipeline::check_ramp_transition(last, ramp, *window_max_)) {
                judged = true;
                if (step->duplicate) {
                    count_duplicate(ramp);
                } else if (step->missing > 0) {
                    count_gap(last, ramp, step->missing);
                }
            }
        }
        if (!judged) {
            // The cast makes 65535 followed by 0 a plain succession; without it last + 1 would be
            // 65536 and never match.
            if (ramp == static_cast<std::uint16_t>(last + 1)) {
                // the next ramp
            } else if (ramp == last) {
                count_duplicate(ramp);
            } else {
                // From 5 to 9, ramps 6 to 8 are missing: 9 - 5 - 1 = 3. Going down from 7 to 3,
                // only 0 to 2 are known to be lost, hence 3 as a lower bound; a drop to 0 reports
                // no gap.
                const std::uint32_t missing = last < ramp ? ramp - last - 1u : ramp;
                if (missing > 0) count_gap(last, ramp, missing);
            }
        }
    }
    last_written_ = ramp;
}

void RampCompleteness::count_gap(std::uint16_t from, std::uint16_t to, std::uint32_t missing) {
    discontinuities_ += 1;
    missing_ += missing;
    HLOG_WARN(kPeaksDumperTarget, "Peak dump gap: ramp {} -> {} (at least {} ramp(s) missing)",
              from, to, missing);
}

void RampCompleteness::count_duplicate(std::uint16_t ramp) {
    duplicates_ += 1;
    HLOG_WARN(kPeaksDumperTarget, "Peak dump duplicate: ramp {} written twice in a row", ramp);
}

}  // namespace halcyn::peaks
