#pragma once
// The simulated sensor's SDL block: it takes SDL commands, judges them as the firmware
// does (a sensible subset of its rules), and reports in every heartbeat the status of the
// last command and the read-back of the state and settings it runs with. A per-test policy
// makes it reject, ignore or answer late on purpose.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "sensor_sim/sim_stats.h"
#include "sensor_sim/stream_generator.h"
#include "tarsel_interface_contract/enums.h"
#include "tarsel_interface_contract/sdl_command.h"

namespace halcyn::sim {

// The settings that decide what the ramps look like.
struct ScanSettings {
    std::uint8_t frame_rate_raw = 20;      // 0.5 fps
    std::uint16_t hfov_raw = 450;          // 0.1 deg
    std::int16_t hfov_center_raw = 0;      // 0.1 deg
    std::uint8_t ramp_bandwidth_raw = 60;  // 0.1 GHz

    static ScanSettings of(const SensorSettings& settings);
    // `base` with these settings, the calibrated chirp bandwidth scaled with the ramp's.
    SensorSettings applied_to(SensorSettings base) const;
    friend bool operator==(const ScanSettings&, const ScanSettings&) = default;
};

// The SDL block of a heartbeat.
struct SdlEcho {
    static constexpr std::size_t kReadbackSize = 8;
    // The first eight bytes of the command in force, in the SdlCommand layout: state,
    // frame-rate code, HFOV code, centre code, bandwidth code, ramp length.
    std::array<std::uint8_t, kReadbackSize> readback{};
    std::uint8_t msg_status = 0;  // of the last command

    // The power-on echo of a sensor running `settings` (ramp length V16_384us).
    static SdlEcho of(const SensorSettings& settings);
    std::uint8_t state_raw() const { return readback[contract::sdl_offset::kReqState]; }
    ScanSettings settings() const;
    friend bool operator==(const SdlEcho&, const SdlEcho&) = default;
};

// What a test wants the sensor to do with SDL commands. Precedence: ignore, then reject,
// then the sensor's own judgement; the delay applies to whatever is decided.
struct SdlPolicy {
    // Commands vanish: heartbeats keep the old status and read-back.
    bool ignore = false;
    // Message status to reject commands with (2 "valid, not applied", 4..8, 14 or 15);
    // 0: no forced rejection.
    std::uint8_t reject_status = 0;
    // Commands rejected before the sensor judges them itself again; 0: all of them.
    std::uint64_t reject_count = 0;
    // A command stays in processing (status 1) this long before it is judged.
    std::chrono::milliseconds apply_delay{0};
};

// Thread-safe: the control side hands commands in while the stream side asks for echoes.
class SdlStateMachine {
  public:
    using Clock = std::chrono::steady_clock;
    // Whether ramps with the given settings can be sent now.
    using ScanReady = std::function<bool(const ScanSettings&)>;

    SdlStateMachine(SdlEcho initial, SdlPolicy policy);

    // A command arrived; the latest one replaces one still waiting.
    void receive(const contract::SdlCommand& command, Clock::time_point now);
    // The SDL block of a heartbeat sent at `now`. A waiting command whose time has come is
    // judged first; a PointCloud command that passes waits (status 1) until `scan_ready`
    // says its settings can be scanned.
    SdlEcho heartbeat(Clock::time_point now, const ScanReady& scan_ready);

    // The settings to get ready for: those of a PointCloud command waiting for them, else
    // those of the read-back.
    ScanSettings wanted_settings() const;
    SdlEcho echo() const;
    bool scanning() const;  // in PointCloud
    SdlCounters counters() const;

    // The sensor's own judgement of `command` in state `current`: 0 if it can be applied,
    // else the message status that rejects it.
    static std::uint8_t judge(const contract::SdlCommand& command, const SdlEcho& current);

  private:
    struct Waiting {
        contract::SdlCommand command;
        Clock::time_point due;
    };

    mutable std::mutex mutex_;
    SdlPolicy policy_;
    SdlEcho echo_;
    std::optional<Waiting> waiting_;
    std::optional<ScanSettings> waiting_for_scan_;
    SdlCounters counters_;
    std::uint64_t forced_rejections_ = 0;
};

}  // namespace halcyn::sim
