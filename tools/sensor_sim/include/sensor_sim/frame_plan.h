#pragma once
// The order in which one frame's datagrams leave the simulated sensor, with its faults
// applied: which messages are lost on the way (their sequence numbers are used up all the
// same, as with a datagram lost in the network), which arrive twice, which change places,
// and where garbage slips in. Planning is deterministic for a given seed.
#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "sensor_sim/stream_generator.h"

namespace halcyn::sim {

// Faults that recur. "Every N" means frames N, 2N, 3N ... counted from 1 (N = 1: every
// frame); 0 turns the fault off.
struct FaultPattern {
    double loss_probability = 0.0;  // per message (both kinds), all copies of it lost
    std::uint64_t loss_seed = 1;    // also draws the garbage, duplicates and reorderings
    // Per message sent (both kinds): a further copy follows it at once.
    double duplicate_probability = 0.0;
    // Per pair of neighbouring peak datagrams sent: they change places (each keeps its
    // sequence number). A datagram moves at most once.
    double reorder_probability = 0.0;
    std::uint64_t duplicate_last_ramp_every = 0;
    std::uint64_t duplicate_first_ramp_every = 0;  // the first peak datagram: ramp 1
    std::uint64_t lose_heartbeat_every = 0;
    std::size_t garbage_per_frame = 0;
    bool ramps_paused = false;  // heartbeats only, as a sensor that is not scanning
};

enum class DatagramKind : std::uint8_t { Heartbeat, Peaks, Garbage };

struct PlannedDatagram {
    DatagramKind kind = DatagramKind::Peaks;
    bool lost = false;       // its sequence number is used, but it never leaves
    bool duplicate = false;  // a further copy of a message already sent
    bool reordered = false;  // changed places with its neighbour on purpose
    std::uint32_t ramp = 0;  // ramp index within the frame (0: the heartbeat)
    std::uint16_t seq = 0;
    std::uint32_t garbage = 0;  // index into FramePlan::garbage
    // When it is due, as sensor time since the frame start; never decreases along the plan.
    std::uint64_t offset_ns = 0;
};

struct FramePlan {
    std::uint64_t frame = 0;  // stream frame number, 0 = the first frame sent
    std::vector<PlannedDatagram> datagrams;
    std::vector<Datagram> garbage;
};

class FramePlanner {
  public:
    // `frame_faults` adds the generator's faults to single frames, by stream frame number.
    FramePlanner(std::uint32_t peaks_per_frame, FaultPattern pattern,
                 std::map<std::uint64_t, FrameFaults> frame_faults = {});

    // The faults of stream frame `frame`: those of the pattern and of that frame together.
    FrameFaults faults_for(std::uint64_t frame) const;
    // Plans stream frame `frame` into `plan` (reusing its storage). Frames must be planned
    // in order: sequence numbers run on from one frame to the next. A sensor that is not
    // `scanning` sends the heartbeat only.
    void plan(std::uint64_t frame, FramePlan& plan, bool scanning = true);
    // A frame of its heartbeat alone, free of every fault: a sensor that stops scanning.
    // Sequence numbers run on.
    void plan_clean_heartbeat(std::uint64_t frame, FramePlan& plan);
    // New scan settings from the next frame planned on; sequence numbers run on.
    void set_peaks_per_frame(std::uint32_t peaks_per_frame) { peaks_per_frame_ = peaks_per_frame; }

  private:
    std::uint32_t peaks_per_frame_;
    FaultPattern pattern_;
    std::map<std::uint64_t, FrameFaults> frame_faults_;
    std::mt19937_64 rng_;
    std::bernoulli_distribution loss_;
    std::bernoulli_distribution duplicate_;
    std::bernoulli_distribution reorder_;
    std::uint16_t dsp_seq_ = 0;
    std::uint16_t heartbeat_seq_ = 0;
};

}  // namespace halcyn::sim
