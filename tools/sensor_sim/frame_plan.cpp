/*
 * Decides for each frame which datagrams are sent, in what order and at what offset, and which of
 * them are lost, doubled, reordered or garbage. faults_for() joins the faults listed for one frame
 * with the repeating pattern, and plan() turns them into a list in which lost datagrams stay,
 * marked as lost. The random generator and the two sequence counters carry over from call to call.
 * A seed therefore reproduces a run only if the same calls are made in the same order.
 */
#include "sensor_sim/frame_plan.h"

#include <algorithm>

namespace halcyn::sim {
namespace {

// Frames count from 0, so n = 10 hits frames 9, 19, 29; n = 0 switches the fault off.
bool every(std::uint64_t n, std::uint64_t frame) {
    return n != 0 && (frame + 1) % n == 0;
}

bool contains(const std::vector<std::uint16_t>& list, std::uint16_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// An unparsable datagram: 1 to 40 random bytes behind a first byte that is no opcode.
Datagram make_garbage(std::mt19937_64& rng) {
    std::uniform_int_distribution<std::size_t> length(1, 40);
    // Drawn as int because the standard does not allow this distribution over byte-sized types.
    std::uniform_int_distribution<int> byte(0, 255);
    Datagram garbage(length(rng));
    for (auto& b : garbage) b = static_cast<std::uint8_t>(byte(rng));
    garbage[0] = 0x0e;
    return garbage;
}

}  // namespace

FramePlanner::FramePlanner(std::uint32_t peaks_per_frame, FaultPattern pattern,
                           std::map<std::uint64_t, FrameFaults> frame_faults)
    : peaks_per_frame_(peaks_per_frame),
      pattern_(pattern),
      frame_faults_(std::move(frame_faults)),
      rng_(pattern.loss_seed),
      loss_(std::clamp(pattern.loss_probability, 0.0, 1.0)),
      duplicate_(std::clamp(pattern.duplicate_probability, 0.0, 1.0)),
      reorder_(std::clamp(pattern.reorder_probability, 0.0, 1.0)) {}

FrameFaults FramePlanner::faults_for(std::uint64_t frame) const {
    FrameFaults faults;
    if (auto it = frame_faults_.find(frame); it != frame_faults_.end()) faults = it->second;
    // With no peaks this wraps around, but the value is used only behind the check for at least
    // two.
    const auto last_ramp = static_cast<std::uint16_t>(peaks_per_frame_ - 1);
    if (peaks_per_frame_ >= 2 && every(pattern_.duplicate_last_ramp_every, frame) &&
        !contains(faults.duplicated_ramps, last_ramp))
        faults.duplicated_ramps.push_back(last_ramp);
    // With two peaks per frame, ramp 1 is both first and last; the contains() check keeps it from
    // being listed twice.
    if (peaks_per_frame_ >= 2 && every(pattern_.duplicate_first_ramp_every, frame) &&
        !contains(faults.duplicated_ramps, 1))
        faults.duplicated_ramps.push_back(1);
    faults.lose_heartbeat = faults.lose_heartbeat || every(pattern_.lose_heartbeat_every, frame);
    faults.garbage_datagrams += pattern_.garbage_per_frame;
    faults.ramps_paused = faults.ramps_paused || pattern_.ramps_paused;
    return faults;
}

// Builds the list in a fixed order: heartbeat, ramps, swaps, random reordering, garbage, and last
// the offsets. Moving a step changes the order of the random draws, and with it the plan for a
// given seed. When not scanning, the ramps are left out and use no sequence numbers.
void FramePlanner::plan(std::uint64_t frame, FramePlan& plan, bool scanning) {
    FrameFaults faults = faults_for(frame);
    faults.ramps_paused = faults.ramps_paused || !scanning;
    plan.frame = frame;
    plan.datagrams.clear();
    plan.garbage.clear();
    const bool random_loss = loss_.p() > 0.0;
    auto lost_on_the_way = [&] {
        return random_loss && loss_(rng_);
    };
    // Draws are made only for faults that are on, so that plans without them stay as they
    // were for a given seed.
    auto doubled_on_the_way = [&] {
        return duplicate_.p() > 0.0 && duplicate_(rng_);
    };

    PlannedDatagram heartbeat;
    heartbeat.kind = DatagramKind::Heartbeat;
    heartbeat.seq = heartbeat_seq_++;
    // A heartbeat that is already to be lost makes no random draw. It has still used its sequence
    // number, so the receiver sees a gap.
    heartbeat.lost = faults.lose_heartbeat || lost_on_the_way();
    plan.datagrams.push_back(heartbeat);
    // The copy repeats the sequence number, and a lost datagram is never doubled.
    if (!heartbeat.lost && doubled_on_the_way()) {
        heartbeat.duplicate = true;
        plan.datagrams.push_back(heartbeat);
    }

    if (!faults.ramps_paused) {
        // Ramp 0 gets no datagram of its own: with 4 peaks per frame, ramps 1, 2 and 3 go out at
        // one, two and three ramp periods.
        for (std::uint32_t ramp = 1; ramp < peaks_per_frame_; ++ramp) {
            // Fault lists name ramps by their wire ramp count.
            const auto ramp_count = static_cast<std::uint16_t>(ramp);
            PlannedDatagram peaks;
            peaks.kind = DatagramKind::Peaks;
            peaks.ramp = ramp;
            peaks.seq = dsp_seq_++;
            peaks.offset_ns = ramp * kRampPeriodNs;
            peaks.lost = contains(faults.lost_ramps, ramp_count) || lost_on_the_way();
            plan.datagrams.push_back(peaks);
            if (!peaks.lost &&
                (contains(faults.duplicated_ramps, ramp_count) || doubled_on_the_way())) {
                peaks.duplicate = true;
                plan.datagrams.push_back(peaks);
            }
        }
        // Ramp n changes places with ramp n + 1; both keep their sequence numbers.
        for (std::uint16_t ramp_count : faults.swapped_ramps) {
            // Finds the first sent copy, so of a doubled ramp only that one changes places.
            auto sent_ramp = [&](std::uint32_t count) {
                return std::find_if(plan.datagrams.begin(), plan.datagrams.end(),
                                    [count](const PlannedDatagram& d) {
                                        return d.kind == DatagramKind::Peaks && !d.lost &&
                                               d.ramp == count;
                                    });
            };
            auto a = sent_ramp(ramp_count);
            auto b = sent_ramp(ramp_count + 1u);
            // Nothing is swapped if either ramp is lost or lies outside the frame, as for the
            // partner of the last ramp.
            if (a != plan.datagrams.end() && b != plan.datagrams.end()) std::iter_swap(a, b);
        }
        if (reorder_.p() > 0.0) {
            auto sent_peaks = [](const PlannedDatagram& d) {
                return d.kind == DatagramKind::Peaks && !d.lost;
            };
            auto& all = plan.datagrams;
            for (std::size_t i = 0; i + 1 < all.size(); ++i) {
                // Only two neighbouring sent ramps can change places, so the heartbeat stays in
                // front. Other pairs make no draw.
                if (!sent_peaks(all[i]) || !sent_peaks(all[i + 1]) || !reorder_(rng_)) continue;
                std::swap(all[i], all[i + 1]);
                all[i].reordered = all[i + 1].reordered = true;
                // Steps past the swapped pair, so that this pass moves a ramp by one place at
                // most: after 1, 2, 3, 4 becomes 2, 1, 3, 4, the next pair tried is 3 and 4.
                ++i;
            }
        }
    }

    for (std::size_t i = 0; i < faults.garbage_datagrams; ++i) {
        plan.garbage.push_back(make_garbage(rng_));
        PlannedDatagram garbage;
        garbage.kind = DatagramKind::Garbage;
        garbage.garbage = static_cast<std::uint32_t>(i);
        // Starts at 1 to keep the heartbeat first; the upper bound is the end of the list. The
        // list always holds the heartbeat entry, so the range is valid.
        std::uniform_int_distribution<std::size_t> where(1, plan.datagrams.size());
        plan.datagrams.insert(plan.datagrams.begin() + static_cast<std::ptrdiff_t>(where(rng_)),
                              garbage);
    }

    // Reordered ramps and garbage go out when their neighbours do.
    std::uint64_t due = 0;
    // Carries the largest offset so far forward, so offsets never fall along the list. If ramps 1
    // and 2 changed places, their offsets of 2 and 1 periods become 2 and 2.
    for (auto& d : plan.datagrams) {
        due = std::max(due, d.offset_ns);
        d.offset_ns = due;
    }
}

// Takes the next number from the same heartbeat counter as plan(), but draws nothing, so the
// random faults of later frames are unaffected.
void FramePlanner::plan_clean_heartbeat(std::uint64_t frame, FramePlan& plan) {
    plan.frame = frame;
    plan.datagrams.clear();
    plan.garbage.clear();
    PlannedDatagram heartbeat;
    heartbeat.kind = DatagramKind::Heartbeat;
    heartbeat.seq = heartbeat_seq_++;
    plan.datagrams.push_back(heartbeat);
}

}  // namespace halcyn::sim
