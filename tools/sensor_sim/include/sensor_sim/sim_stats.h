#pragma once
// What the network simulator did, exactly: enough to compare with a client receiver's
// counters number for number.
#include <cstdint>
#include <optional>

namespace halcyn::sim {

// One message kind as the simulator handled it.
struct KindStats {
    std::uint64_t sent = 0;        // datagrams sent, duplicates included
    std::uint64_t lost = 0;        // messages lost on purpose: sequence number used, never sent
    std::uint64_t duplicates = 0;  // further copies sent with the sequence number of the last
};

// A stream receiver's sequence accounting for one message kind: the first message only sets
// the start; a repeated number is a duplicate; otherwise every number skipped (modulo 2^16,
// so a step backwards is a large gap) is a drop.
struct SequenceTally {
    bool seen = false;
    std::uint16_t last = 0;
    std::uint64_t received = 0;
    std::uint64_t dropped = 0;
    std::uint64_t duplicates = 0;

    void add(std::uint16_t seq) {
        if (seen) {
            if (seq == last) {
                ++duplicates;
            } else {
                dropped += static_cast<std::uint16_t>(seq - last - 1);
                ++received;
            }
        }
        seen = true;
        last = seq;
    }
};

// The counts a stream receiver reports when it gets every datagram that was sent, in the
// order sent: what it should report over a link that loses nothing.
struct ReceiverView {
    std::uint64_t dsp_received = 0;
    std::uint64_t dsp_dropped = 0;
    std::uint64_t dsp_duplicates = 0;
    std::uint64_t heartbeats_received = 0;
    std::uint64_t heartbeats_dropped = 0;
    std::uint64_t heartbeat_duplicates = 0;
};

// The ramp accounting of a peak sequencer that gets every message sent, in the order sent,
// from the first heartbeat on (heartbeats, each followed by its embedded ramp 0, and peaks
// messages), while the sensor streams in PointCloud with one ramps-per-frame window: what
// a client's sequencer should report over a link that loses nothing on its own. The first
// ramp only sets the start; a repeated ramp count is a duplicate, or a liveness repeat right
// after a heartbeat that repeated the frame counter; any other step is an advance over the
// ramps it skips, wrapping from the window's max to 0 (so a step backwards skips most of a
// frame).
struct RampTally {
    bool started = false;
    bool liveness = false;
    std::uint64_t last_frame = 0;
    std::optional<std::uint16_t> last_ramp;
    std::uint64_t received = 0;
    std::uint64_t dropped = 0;
    std::uint64_t duplicates = 0;
    std::uint64_t liveness_repeats = 0;

    void heartbeat(std::uint64_t frame_counter) {
        liveness = started && frame_counter == last_frame;
        started = true;
        last_frame = frame_counter;
    }

    // `max`: the window's max ramp count (peaks per frame - 1).
    void ramp(std::uint16_t ramp, std::uint16_t max) {
        if (!started) return;
        const bool after_liveness = liveness;
        liveness = false;
        if (last_ramp) {
            const std::uint16_t p = *last_ramp;
            if (ramp == p) {
                ++(after_liveness ? liveness_repeats : duplicates);
            } else {
                dropped += p < ramp ? ramp - p - 1u : (max - p) + ramp;
                ++received;
            }
        }
        last_ramp = ramp;
    }
};

// The counts a peak sequencer reports when it gets every message sent (see RampTally).
struct SequencerView {
    std::uint64_t received = 0;
    std::uint64_t dropped = 0;
    std::uint64_t duplicates = 0;
    std::uint64_t liveness_repeats = 0;
};

// SDL commands as the simulated sensor handled them.
struct SdlCounters {
    std::uint64_t received = 0;
    std::uint64_t applied = 0;
    std::uint64_t rejected = 0;  // by a test's policy or by the sensor's rules
    std::uint64_t ignored = 0;   // by a test's policy
    friend bool operator==(const SdlCounters&, const SdlCounters&) = default;
};

// The requests of the command and register channel.
struct ControlStats {
    std::uint64_t reads = 0;              // register and RAM reads served
    std::uint64_t responses_dropped = 0;  // of those, answers lost on purpose
    std::uint64_t writes = 0;             // register and RAM writes stored
    std::uint64_t refused = 0;            // unparsable, unknown or malformed requests
    SdlCounters sdl;
};

struct SimStats {
    std::uint64_t frames = 0;  // frames whose every datagram has been sent or lost
    KindStats peaks;
    KindStats heartbeats;
    std::uint64_t garbage = 0;    // unparsable datagrams sent
    std::uint64_t datagrams = 0;  // every datagram sent, of any kind
    std::uint64_t bytes = 0;
    // Heartbeat frame counters of the first and the last heartbeat sent.
    std::optional<std::uint64_t> first_heartbeat_frame;
    std::optional<std::uint64_t> last_heartbeat_frame;
    ReceiverView receiver;
    SequencerView sequencer;
    std::uint64_t reordered = 0;  // peak datagrams sent out of place on purpose (2 per swap)
    // Datagrams that fell due while the stream followed the push destination before its
    // first write: they had nowhere to go and are in no other count.
    std::uint64_t unaddressed = 0;
    ControlStats control;    // all zero without a control socket
    double elapsed_s = 0.0;  // from the first datagram due to the end (or now, while running)
};

}  // namespace halcyn::sim
