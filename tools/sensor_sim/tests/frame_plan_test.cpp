// Frame plans: sequence numbers, losses, duplicates, reordering and garbage, frame by frame.
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "sensor_sim/frame_plan.h"
#include "tarsel_interface_contract/packet.h"

namespace halcyn::sim {
namespace {

// Checks the planner that decides, frame by frame, which datagrams go out, in what order, when,
// and with which faults. Most tests plan consecutive frames into one reused plan and pass it to
// summarise, which checks the general rules and returns the frame's faults for comparison.
// Heartbeats and peaks are numbered separately. The peak counter lives in the test and is handed
// from frame to frame by reference, so a skipped or repeated summarise call would upset the later
// checks.
constexpr std::uint32_t kRamps = 64;  // per frame, ramp 0 inside the heartbeat

// What one planned frame holds, by category.
struct FrameSummary {
    bool heartbeat_lost = false;
    // Filled in for a lost heartbeat too, because losing a message does not free its number.
    std::uint16_t heartbeat_seq = 0;
    std::set<std::uint32_t> lost_ramps;
    std::set<std::uint32_t> duplicated_ramps;
    std::size_t garbage = 0;
    std::size_t peaks_planned = 0;  // lost ones included, duplicates not
};

// Checks what holds for every plan and sums it up: the heartbeat leads, every duplicate
// directly follows its original, due times never decrease, garbage never parses, and peak
// sequence numbers run on by one from `next_dsp_seq` (carried across frames) - in plan order
// unless ramps were swapped.
FrameSummary summarise(const FramePlan& plan, std::uint16_t& next_dsp_seq, bool in_order = true) {
    FrameSummary s;
    EXPECT_FALSE(plan.datagrams.empty());
    const PlannedDatagram& first = plan.datagrams.front();
    EXPECT_EQ(first.kind, DatagramKind::Heartbeat);
    s.heartbeat_lost = first.lost;
    s.heartbeat_seq = first.seq;
    std::uint64_t due = 0;
    // Points into the plan's own list, so it is valid only while that list is unchanged. Garbage
    // and heartbeats leave it alone, so a duplicate is compared with the last peak datagram before
    // it.
    const PlannedDatagram* previous_peaks = nullptr;
    std::vector<std::uint16_t> seqs;
    for (const auto& d : plan.datagrams) {
        // Equal times are allowed, because a swapped ramp shares the due time of its successor.
        EXPECT_GE(d.offset_ns, due);
        due = d.offset_ns;
        if (d.kind == DatagramKind::Garbage) {
            ++s.garbage;
            EXPECT_FALSE(contract::parse(plan.garbage.at(d.garbage)).has_value());
            continue;
        }
        if (d.kind != DatagramKind::Peaks) continue;
        if (d.duplicate) {
            EXPECT_NE(previous_peaks, nullptr);
            if (previous_peaks) {
                EXPECT_EQ(previous_peaks->seq, d.seq);
                EXPECT_EQ(previous_peaks->ramp, d.ramp);
                EXPECT_FALSE(previous_peaks->lost);
            }
            s.duplicated_ramps.insert(d.ramp);
        } else {
            ++s.peaks_planned;
            // Lost ramps are collected as well, since they use up a number. Duplicates are not,
            // since they repeat one.
            seqs.push_back(d.seq);
            if (d.lost) s.lost_ramps.insert(d.ramp);
        }
        previous_peaks = &d;
    }
    // Sorting by value suits only a frame whose numbers do not cross the 16-bit wrap: 65535
    // followed by 0 would come out reversed.
    if (!in_order) std::sort(seqs.begin(), seqs.end());
    // The counter is 16 bits wide and goes from 65535 to 0 just as the planned numbers do. It ends
    // on the first number of the next frame.
    for (std::uint16_t seq : seqs) EXPECT_EQ(seq, next_dsp_seq++);
    return s;
}

TEST(FramePlan, CleanFramesNumberEveryMessageInTurnAcrossTheWrap) {
    FramePlanner planner(kRamps, {});
    FramePlan plan;
    std::uint16_t dsp_seq = 0;
    for (std::uint64_t frame = 0; frame < 1100; ++frame) {  // 69,300 ramps: the seq wraps
        planner.plan(frame, plan);
        ASSERT_EQ(plan.frame, frame);
        const FrameSummary s = summarise(plan, dsp_seq);
        // The heartbeat number rises by one per frame, however many peak datagrams lie between.
        EXPECT_EQ(s.heartbeat_seq, static_cast<std::uint16_t>(frame));
        EXPECT_FALSE(s.heartbeat_lost);
        EXPECT_EQ(s.peaks_planned, kRamps - 1);
        EXPECT_TRUE(s.lost_ramps.empty() && s.duplicated_ramps.empty() && s.garbage == 0);
        // One heartbeat plus 63 peak datagrams gives 64 entries, so in a clean plan the list index
        // is also the ramp number.
        ASSERT_EQ(plan.datagrams.size(), kRamps);
        for (std::uint32_t ramp = 1; ramp < kRamps; ++ramp) {
            EXPECT_EQ(plan.datagrams[ramp].ramp, ramp);
            EXPECT_EQ(plan.datagrams[ramp].offset_ns, ramp * kRampPeriodNs);
        }
    }
}

TEST(FramePlan, RecurringFaultsHitEveryNthFrame) {
    FaultPattern pattern;
    pattern.duplicate_last_ramp_every = 2;   // frames 2, 4, 6 counted from 1
    pattern.duplicate_first_ramp_every = 3;  // frames 3, 6
    pattern.lose_heartbeat_every = 2;
    pattern.garbage_per_frame = 2;
    struct Expected {
        std::set<std::uint32_t> duplicated;
        bool heartbeat_lost;
    };
    // Indexed by frame from 0, while the pattern counts from 1. Index 5 is the sixth frame, where
    // both the 2 and the 3 divide evenly, so it has both duplicates and a lost heartbeat.
    const std::vector<Expected> expected = {
        {{}, false},          {{kRamps - 1}, true}, {{1}, false},
        {{kRamps - 1}, true}, {{}, false},          {{1, kRamps - 1}, true},
    };
    FramePlanner planner(kRamps, pattern);
    FramePlan plan;
    std::uint16_t dsp_seq = 0;
    for (std::uint64_t frame = 0; frame < expected.size(); ++frame) {
        planner.plan(frame, plan);
        const FrameSummary s = summarise(plan, dsp_seq);
        EXPECT_EQ(s.duplicated_ramps, expected[frame].duplicated) << "frame " << frame;
        EXPECT_EQ(s.heartbeat_lost, expected[frame].heartbeat_lost) << "frame " << frame;
        // A lost heartbeat still uses its sequence number.
        EXPECT_EQ(s.heartbeat_seq, frame);
        EXPECT_EQ(s.garbage, 2u);
        EXPECT_TRUE(s.lost_ramps.empty());
    }
}

TEST(FramePlan, SingleFrameFaultsLoseDuplicateAndSwapByRampCount) {
    FrameFaults faults;
    faults.lost_ramps = {5, 6};
    faults.duplicated_ramps = {10, 6};  // a lost ramp is not duplicated
    faults.swapped_ramps = {20};
    // The map key is the frame index, so only the second planned frame gets these faults.
    FramePlanner planner(kRamps, {}, {{1, faults}});
    FramePlan plan;
    std::uint16_t dsp_seq = 0;
    planner.plan(0, plan);
    // The result is not needed, but the call checks frame 0 and moves the peak counter from 0 to
    // 63.
    summarise(plan, dsp_seq);
    planner.plan(1, plan);
    // Saved before summarise advances the counter. The expected number of each ramp in this frame
    // is worked out from it.
    const std::uint16_t frame_first_seq = dsp_seq;
    // Ramp 21 stands before ramp 20 in this plan, so the numbers run on by one only after sorting.
    const FrameSummary s = summarise(plan, dsp_seq, false);
    EXPECT_EQ(s.lost_ramps, (std::set<std::uint32_t>{5, 6}));
    EXPECT_EQ(s.duplicated_ramps, (std::set<std::uint32_t>{10}));
    EXPECT_EQ(dsp_seq, frame_first_seq + kRamps - 1);  // lost ramps used their numbers

    std::vector<std::uint32_t> sent_order;
    // Leaves out lost ramps but keeps duplicates, so this is the order in which peaks go on the
    // wire.
    for (const auto& d : plan.datagrams)
        if (d.kind == DatagramKind::Peaks && !d.lost) sent_order.push_back(d.ramp);
    const auto at = std::find(sent_order.begin(), sent_order.end(), 21u);
    ASSERT_NE(at, sent_order.end());
    EXPECT_EQ(*(at + 1), 20u);  // ramp 20 arrives after 21, each with its own number
    for (const auto& d : plan.datagrams)
        if (d.kind == DatagramKind::Peaks && (d.ramp == 20 || d.ramp == 21)) {
            // Ramp 1 has the frame's first number, 63, so ramp 20 keeps 82 and ramp 21 keeps 83
            // although they changed places.
            EXPECT_EQ(d.seq, static_cast<std::uint16_t>(frame_first_seq + d.ramp - 1));
            EXPECT_EQ(d.offset_ns, 21 * kRampPeriodNs);  // goes out with its successor
        }

    planner.plan(2, plan);  // the next frame is clean again
    const FrameSummary next = summarise(plan, dsp_seq);
    EXPECT_TRUE(next.lost_ramps.empty() && next.duplicated_ramps.empty());
}

TEST(FramePlan, RandomLossUsesSequenceNumbersAndFollowsItsSeed) {
    FaultPattern pattern;
    pattern.loss_probability = 0.1;
    pattern.loss_seed = 42;
    pattern.duplicate_last_ramp_every = 1;
    // Each run takes its own copy of the pattern and a new planner, so equal results can come only
    // from the settings and the seed.
    auto run = [&](FaultPattern p) {
        FramePlanner planner(kRamps, p);
        FramePlan plan;
        std::uint16_t dsp_seq = 0;
        // Frame and ramp are stored together, so two runs compare equal only if the same ramps are
        // lost in the same frames.
        std::vector<std::pair<std::uint64_t, std::uint32_t>> lost;
        std::size_t messages = 0, heartbeats_lost = 0, duplicates = 0;
        for (std::uint64_t frame = 0; frame < 200; ++frame) {
            planner.plan(frame, plan);
            const FrameSummary s = summarise(plan, dsp_seq);
            // The extra one is the heartbeat, which can be lost at random too and so belongs in
            // the total.
            messages += s.peaks_planned + 1;
            heartbeats_lost += s.heartbeat_lost;
            duplicates += s.duplicated_ramps.size();
            // A lost last ramp takes its duplicate with it.
            EXPECT_EQ(s.duplicated_ramps.size() + s.lost_ramps.count(kRamps - 1), 1u);
            for (auto ramp : s.lost_ramps) lost.emplace_back(frame, ramp);
        }
        // There are 200 frames of 64 messages, 12,800 in all, so about 1,280 losses are expected.
        // The limits allow 1,024 to 1,536.
        const double fraction = static_cast<double>(lost.size() + heartbeats_lost) / messages;
        EXPECT_GT(fraction, 0.08);
        EXPECT_LT(fraction, 0.12);
        EXPECT_GT(heartbeats_lost, 0u);
        return lost;
    };
    const auto first = run(pattern);
    EXPECT_EQ(run(pattern), first);
    pattern.loss_seed = 43;
    EXPECT_NE(run(pattern), first);
}

TEST(FramePlan, PausedRampsSendHeartbeatsOnlyAndKeepTheRampNumbering) {
    FrameFaults paused;
    paused.ramps_paused = true;
    FramePlanner planner(kRamps, {}, {{1, paused}, {2, paused}});
    FramePlan plan;
    std::uint16_t dsp_seq = 0;
    for (std::uint64_t frame = 0; frame < 4; ++frame) {
        planner.plan(frame, plan);
        const FrameSummary s = summarise(plan, dsp_seq);
        const bool is_paused = frame == 1 || frame == 2;
        // A paused frame holds just its heartbeat, with no lost ramps planned in place of the
        // missing ones.
        EXPECT_EQ(plan.datagrams.size(), is_paused ? 1u : kRamps);
        EXPECT_EQ(s.heartbeat_seq, frame);
    }
    // Only frames 0 and 3 send ramps, so the counter ends at 126. Summarise has already checked
    // that frame 3 goes on at 63, where frame 0 stopped.
    EXPECT_EQ(dsp_seq, 2 * (kRamps - 1));
}

TEST(FramePlan, FaultsOfAFrameCombineThePatternWithThatFrame) {
    FaultPattern pattern;
    pattern.duplicate_first_ramp_every = 1;
    pattern.garbage_per_frame = 1;
    FrameFaults own;
    own.duplicated_ramps = {1, 7};
    own.garbage_datagrams = 2;
    own.lose_heartbeat = true;
    const FramePlanner planner(kRamps, pattern, {{3, own}});
    const FrameFaults combined = planner.faults_for(3);
    // Both the pattern and the frame ask for ramp 1, and it appears once in the merged list.
    EXPECT_EQ(combined.duplicated_ramps, (std::vector<std::uint16_t>{1, 7}));
    // Garbage counts add up: one from the pattern and two from the frame.
    EXPECT_EQ(combined.garbage_datagrams, 3u);
    EXPECT_TRUE(combined.lose_heartbeat);
    // Frame 4 has no entry of its own, so only the pattern shows. The faults of frame 3 must not
    // carry over.
    const FrameFaults plain = planner.faults_for(4);
    EXPECT_EQ(plain.duplicated_ramps, (std::vector<std::uint16_t>{1}));
    EXPECT_EQ(plain.garbage_datagrams, 1u);
    EXPECT_FALSE(plain.lose_heartbeat);
}

// Random duplicates (either kind) follow their original at once; random reordering swaps
// neighbouring ramps, each keeping its sequence number; both follow the seed. A clean
// heartbeat frame carries neither, and the heartbeat numbering runs on through it.
TEST(FramePlan, RandomDuplicatesAndReorderingFollowTheirProbabilityAndSeed) {
    FaultPattern pattern;
    pattern.duplicate_probability = 0.05;
    pattern.reorder_probability = 0.02;
    pattern.loss_seed = 7;
    struct Tally {
        std::size_t messages = 0, duplicates = 0, heartbeat_duplicates = 0, swaps = 0;
        std::vector<std::uint16_t> swapped_seqs;
        // Compares every field, so the repeat run has to match in the swapped sequence numbers as
        // well as in the totals.
        bool operator==(const Tally&) const = default;
    };
    auto run = [&](FaultPattern p) {
        FramePlanner planner(kRamps, p);
        FramePlan plan;
        Tally t;
        for (std::uint64_t frame = 0; frame < 200; ++frame) {
            planner.plan(frame, plan);
            const auto& all = plan.datagrams;
            for (std::size_t i = 0; i < all.size(); ++i) {
                const PlannedDatagram& d = all[i];
                if (d.duplicate) {
                    ++t.duplicates;
                    t.heartbeat_duplicates += d.kind == DatagramKind::Heartbeat;
                    // The copy follows its original, unless a swap moved one of them.
                    if (!d.reordered && !all[i - 1].reordered) {
                        EXPECT_EQ(all[i - 1].seq, d.seq);
                        EXPECT_EQ(all[i - 1].kind, d.kind);
                    }
                } else {
                    ++t.messages;
                }
                // Counts a swap once, at its first half: two marked neighbours with the higher
                // ramp in front, such as 21 then 20. The second half does not match, as its ramp
                // is the lower one.
                if (d.reordered && i + 1 < all.size() && all[i + 1].reordered &&
                    all[i].ramp == all[i + 1].ramp + 1) {
                    ++t.swaps;
                    t.swapped_seqs.push_back(d.seq);
                    EXPECT_EQ(d.seq, static_cast<std::uint16_t>(all[i + 1].seq + 1));
                }
            }
        }
        // About 640 copies of 12,800 messages are expected at 5 %, and the limits allow 512 to
        // 768.
        const double duplicated = static_cast<double>(t.duplicates) / t.messages;
        EXPECT_GT(duplicated, 0.04);
        EXPECT_LT(duplicated, 0.06);
        EXPECT_GT(t.heartbeat_duplicates, 0u);
        EXPECT_GT(t.swaps, 100u);  // about 2 % of the 12,600 neighbouring pairs
        EXPECT_LT(t.swaps, 400u);
        return t;
    };
    const Tally first = run(pattern);
    EXPECT_EQ(run(pattern), first);
    pattern.loss_seed = 8;
    // Compares the places of the swaps and not the totals, since two seeds could give the same
    // counts by chance.
    EXPECT_NE(run(pattern).swapped_seqs, first.swapped_seqs);

    FramePlanner planner(kRamps, pattern);
    FramePlan plan;
    planner.plan(0, plan);
    // The pattern with its random faults is still set, so a clean result comes from this call and
    // not from the settings.
    planner.plan_clean_heartbeat(1, plan);
    ASSERT_EQ(plan.datagrams.size(), 1u);
    EXPECT_EQ(plan.datagrams[0].kind, DatagramKind::Heartbeat);
    EXPECT_EQ(plan.datagrams[0].seq, 1u);
    EXPECT_FALSE(plan.datagrams[0].lost || plan.datagrams[0].duplicate);
    // The clean heartbeat took number 1, so this frame must go on with 2.
    planner.plan(2, plan);
    EXPECT_EQ(plan.datagrams[0].seq, 2u);
}

}  // namespace
}  // namespace halcyn::sim
