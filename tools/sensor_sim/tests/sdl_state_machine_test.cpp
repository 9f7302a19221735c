// The simulated sensor's SDL block: the sensor's own judgement of commands, the status and
// read-back its heartbeats report, and the per-test policies. Time is handed in, so nothing
// here waits.
#include <gtest/gtest.h>

#include "sensor_sim/sdl_state_machine.h"

namespace halcyn::sim {
namespace {

using namespace std::chrono_literals;
using contract::SdlCommand;
using Clock = SdlStateMachine::Clock;

constexpr std::uint8_t kIdle = 6, kPointCloud = 7;
constexpr std::uint8_t kProcessing = 1, kApplied = 3;

// A command as the client sends it: the default settings unless changed.
SdlCommand command(std::uint8_t state, std::uint8_t frame_rate = 20, std::uint16_t hfov = 450,
                   std::int16_t center = 0, std::uint8_t bandwidth = 60,
                   std::uint8_t ramp_length = 2, std::uint8_t msg_status = 1) {
    // The codes are scaled integers, as the limits tested below show: frame rate in half frames
    // per second (20 is 10 fps), HFOV in tenths of a degree (450 is 45 degrees) and bandwidth in
    // tenths of a GHz (60 is 6 GHz).
    return SdlCommand::from_codes(state, frame_rate, hfov, center, bandwidth, ramp_length,
                                  msg_status);
}

// The read-back of a heartbeat is compared with the first eight raw bytes of a command, so a test
// can state which command the sensor should claim to be running.
std::array<std::uint8_t, 8> readback_of(const SdlCommand& c) {
    std::array<std::uint8_t, 8> out{};
    std::copy_n(c.raw().begin(), 8, out.begin());
    return out;
}

// Everything but the state keeps the defaults of SensorSettings. The tests rely on these matching
// the default arguments of command(), otherwise the first read-back comparison and the case of the
// PointCloud in force again would fail.
SdlEcho echo_in(std::uint8_t state) {
    SensorSettings settings;
    settings.device_state = state;
    return SdlEcho::of(settings);
}

// For tests in which getting ready to scan plays no part: a PointCloud command is then never held
// back for its settings.
const SdlStateMachine::ScanReady kAlwaysReady = [](const ScanSettings&) {
    return true;
};

// judge() is called without a state machine and gets the state in force as an argument, so no case
// depends on the one before it.
TEST(SdlStateMachine, JudgesCommandsAsTheFirmwareDoes) {
    struct Case {
        const char* what;
        SdlCommand command;
        std::uint8_t current_state;
        std::uint8_t status;  // 0: applies
    };
    // The numeric cases sit just past their limits: 41 is 20.5 fps, 1201 is 120.1 degrees, 4 is
    // 0.4 GHz and 101 is 10.1 GHz. Rate 170 is far above the 20 fps limit and passes only together
    // with HFOV 0, the static line; that line may also be steered, to 100 but not to 601, while a
    // swept field must stay centred.
    const Case cases[] = {
        {"Idle from PointCloud", command(kIdle), kPointCloud, 0},
        {"Idle with new settings", command(kIdle, 40, 900), kPointCloud, 0},
        {"PointCloud from Idle", command(kPointCloud), kIdle, 0},
        {"the PointCloud in force again", command(kPointCloud), kPointCloud, 0},
        {"PointCloud with other settings while scanning", command(kPointCloud, 30), kPointCloud, 6},
        {"PointCloud from Standby", command(kPointCloud), 4, 6},
        {"Standby, WarmUp, CoolDown from anywhere", command(4), kPointCloud, 0},
        {"WarmUp", command(5), kIdle, 0},
        {"CoolDown", command(8), kIdle, 0},
        {"Boot is not the host's to ask for", command(2), kIdle, 5},
        {"no state at all", command(20), kIdle, 5},
        {"8.192 us ramps", command(kIdle, 20, 450, 0, 60, 1), kIdle, 5},
        {"status other than ready-for-MCU", command(kIdle, 20, 450, 0, 60, 2, 3), kIdle, 14},
        {"frame rate above 20 fps", command(kIdle, 41), kIdle, 5},
        {"frame rate below 1 fps", command(kIdle, 1), kIdle, 5},
        {"HFOV above 120 deg", command(kIdle, 20, 1201), kIdle, 5},
        {"swept field off centre", command(kIdle, 20, 450, 10), kIdle, 4},
        {"static line", command(kIdle, 170, 0), kIdle, 0},
        {"static line steered", command(kIdle, 170, 0, 100), kIdle, 0},
        {"static line steered too far", command(kIdle, 170, 0, 601), kIdle, 5},
        {"HFOV 0 without the line rate", command(kIdle, 20, 0), kIdle, 5},
        {"bandwidth below 0.5 GHz", command(kIdle, 20, 450, 0, 4), kIdle, 5},
        {"bandwidth above 10 GHz", command(kIdle, 20, 450, 0, 101), kIdle, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SdlStateMachine::judge(c.command, echo_in(c.current_state)), c.status) << c.what;
}

TEST(SdlStateMachine, IdleStopsAndPointCloudResumesScanningInTheNextHeartbeat) {
    SdlStateMachine sdl(echo_in(kPointCloud), {});
    // The clock is read once and later times are offsets from it, so delays are tested exactly and
    // without sleeping.
    const auto t0 = Clock::now();
    EXPECT_TRUE(sdl.scanning());
    const SdlEcho initial = sdl.heartbeat(t0, kAlwaysReady);
    EXPECT_EQ(initial.state_raw(), kPointCloud);
    EXPECT_EQ(initial.msg_status, kApplied);
    EXPECT_EQ(initial.readback, readback_of(command(kPointCloud)));

    sdl.receive(command(kIdle), t0);
    const SdlEcho idle = sdl.heartbeat(t0 + 1ms, kAlwaysReady);
    EXPECT_EQ(idle.msg_status, kApplied);
    EXPECT_EQ(idle.readback, readback_of(command(kIdle)));
    EXPECT_FALSE(sdl.scanning());
    // Compares the whole echo: a heartbeat with no new command repeats the last one, status
    // included.
    EXPECT_EQ(sdl.heartbeat(t0 + 2ms, kAlwaysReady), idle);  // stays so

    sdl.receive(command(kPointCloud), t0 + 3ms);
    const SdlEcho scanning = sdl.heartbeat(t0 + 4ms, kAlwaysReady);
    EXPECT_EQ(scanning.msg_status, kApplied);
    EXPECT_EQ(scanning.readback, readback_of(command(kPointCloud)));
    EXPECT_TRUE(sdl.scanning());
    // The counters are received, applied, rejected and ignored, in that order.
    EXPECT_EQ(sdl.counters(), (SdlCounters{2, 2, 0, 0}));
}

TEST(SdlStateMachine, ARejectedCommandLeavesTheStateAndReportsWhy) {
    SdlStateMachine sdl(echo_in(kPointCloud), {});
    const auto t0 = Clock::now();
    // Rate 30 is 15 fps, against the 10 fps in force. New settings are refused while scanning, and
    // the read-back below must still show the old ones.
    sdl.receive(command(kPointCloud, 30), t0);
    const SdlEcho echo = sdl.heartbeat(t0, kAlwaysReady);
    EXPECT_EQ(echo.msg_status, 6);
    EXPECT_EQ(echo.readback, readback_of(command(kPointCloud)));
    EXPECT_TRUE(sdl.scanning());
    EXPECT_EQ(sdl.counters(), (SdlCounters{1, 0, 1, 0}));
}

TEST(SdlStateMachine, PointCloudWaitsInProcessingUntilItsSettingsCanBeScanned) {
    SdlStateMachine sdl(echo_in(kIdle), {});
    const auto t0 = Clock::now();
    const SdlCommand idle = command(kIdle, 40, 900, 0, 80);
    sdl.receive(idle, t0);
    // Idle takes new settings at once; the sensor should get ready to scan with them.
    EXPECT_EQ(sdl.heartbeat(t0, [](const ScanSettings&) { return false; }).readback,
              readback_of(idle));
    // The same four codes as in the Idle command: 20 fps, 90 degrees, centred, 8 GHz.
    const ScanSettings fast{40, 900, 0, 80};
    EXPECT_EQ(sdl.wanted_settings(), fast);

    const SdlCommand scan = command(kPointCloud, 40, 900, 0, 80);
    sdl.receive(scan, t0);
    // Captured by reference, so setting it to true later changes the answer at the next heartbeat
    // without a new callback or a new command.
    bool ready = false;
    // Stays empty until the machine calls back, which tells "never asked" from "asked for the
    // wrong settings".
    std::optional<ScanSettings> asked;
    const SdlStateMachine::ScanReady scan_ready = [&](const ScanSettings& s) {
        asked = s;
        return ready;
    };
    SdlEcho echo = sdl.heartbeat(t0 + 1ms, scan_ready);
    EXPECT_EQ(asked, fast);
    EXPECT_EQ(echo.msg_status, kProcessing);
    // While the command waits, the read-back still shows the Idle settings. A client must see both
    // the applied status and the new read-back before it counts on the scan.
    EXPECT_EQ(echo.readback, readback_of(idle));
    EXPECT_EQ(sdl.wanted_settings(), fast);
    EXPECT_EQ(sdl.heartbeat(t0 + 2ms, scan_ready).msg_status, kProcessing);

    ready = true;
    // The command is not sent again: the one still waiting is applied at the first heartbeat whose
    // readiness check succeeds.
    echo = sdl.heartbeat(t0 + 3ms, scan_ready);
    EXPECT_EQ(echo.msg_status, kApplied);
    EXPECT_EQ(echo.readback, readback_of(scan));
    EXPECT_TRUE(sdl.scanning());
}

TEST(SdlStateMachine, PoliciesRejectIgnoreOrDelay) {
    const auto t0 = Clock::now();
    {
        SCOPED_TRACE("reject the next two with InvalidStateTransition, then judge again");
        // The forced status replaces the sensor's own judgement, for Idle from PointCloud would
        // otherwise be accepted. After two rejections the third command is judged normally, which
        // gives the counters 3 received, 1 applied, 2 rejected.
        SdlStateMachine sdl(echo_in(kPointCloud), {.reject_status = 6, .reject_count = 2});
        std::vector<std::uint8_t> statuses;
        for (int i = 0; i < 3; ++i) {
            sdl.receive(command(kIdle), t0);
            statuses.push_back(sdl.heartbeat(t0, kAlwaysReady).msg_status);
        }
        EXPECT_EQ(statuses, (std::vector<std::uint8_t>{6, 6, kApplied}));
        EXPECT_FALSE(sdl.scanning());
        EXPECT_EQ(sdl.counters(), (SdlCounters{3, 1, 2, 0}));
    }
    {
        SCOPED_TRACE("reject every command");
        // Without a reject_count the policy has no end, so all five commands are refused.
        SdlStateMachine sdl(echo_in(kPointCloud), {.reject_status = 15});
        for (int i = 0; i < 5; ++i) {
            sdl.receive(command(kIdle), t0);
            const SdlEcho echo = sdl.heartbeat(t0, kAlwaysReady);
            EXPECT_EQ(echo.msg_status, 15);
            EXPECT_EQ(echo.state_raw(), kPointCloud);
        }
        EXPECT_EQ(sdl.counters(), (SdlCounters{5, 0, 5, 0}));
    }
    {
        SCOPED_TRACE("ignore: the heartbeats keep the old status and read-back");
        SdlStateMachine sdl(echo_in(kPointCloud), {.ignore = true});
        sdl.receive(command(kIdle), t0);
        // Even a second later the echo equals the starting one. An ignored command does not show
        // as processing either, and only the counters tell that it arrived.
        EXPECT_EQ(sdl.heartbeat(t0 + 1s, kAlwaysReady), echo_in(kPointCloud));
        EXPECT_TRUE(sdl.scanning());
        EXPECT_EQ(sdl.counters(), (SdlCounters{1, 0, 0, 1}));
    }
    {
        SCOPED_TRACE("late: processing until the delay has passed");
        SdlStateMachine sdl(echo_in(kPointCloud), {.apply_delay = 200ms});
        sdl.receive(command(kIdle), t0);
        // The two heartbeats fix the limit: 1 ms before the delay is over the command still waits,
        // and at exactly 200 ms it is applied.
        const SdlEcho early = sdl.heartbeat(t0 + 199ms, kAlwaysReady);
        EXPECT_EQ(early.msg_status, kProcessing);
        EXPECT_EQ(early.state_raw(), kPointCloud);
        EXPECT_TRUE(sdl.scanning());
        const SdlEcho due = sdl.heartbeat(t0 + 200ms, kAlwaysReady);
        EXPECT_EQ(due.msg_status, kApplied);
        EXPECT_EQ(due.state_raw(), kIdle);
    }
    {
        SCOPED_TRACE("late rejection: the forced status also comes after the delay");
        SdlStateMachine sdl(echo_in(kPointCloud), {.reject_status = 2, .apply_delay = 50ms});
        sdl.receive(command(kIdle), t0);
        EXPECT_EQ(sdl.heartbeat(t0 + 10ms, kAlwaysReady).msg_status, kProcessing);
        EXPECT_EQ(sdl.heartbeat(t0 + 60ms, kAlwaysReady).msg_status, 2);
    }
}

TEST(SdlStateMachine, TheLatestCommandReplacesOneStillWaiting) {
    SdlStateMachine sdl(echo_in(kIdle), {.apply_delay = 100ms});
    const auto t0 = Clock::now();
    sdl.receive(command(4), t0);
    // Alone, the first command would be due at t0 + 100 ms and this one is due at t0 + 110 ms.
    // Processing at 100 ms shows that the first is gone and that the delay counts from the newer
    // command. Had Standby been applied, PointCloud would have been refused from there.
    sdl.receive(command(kPointCloud), t0 + 10ms);
    EXPECT_EQ(sdl.heartbeat(t0 + 100ms, kAlwaysReady).msg_status, kProcessing);
    const SdlEcho echo = sdl.heartbeat(t0 + 110ms, kAlwaysReady);
    EXPECT_EQ(echo.state_raw(), kPointCloud);
    // The replaced command counts as received but as neither applied nor rejected, so the counters
    // need not add up.
    EXPECT_EQ(sdl.counters(), (SdlCounters{2, 1, 0, 0}));
}

}  // namespace
}  // namespace halcyn::sim
