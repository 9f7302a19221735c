// Who may command the sensor, and what the push destination is: the orchestrated SDL path's
// refusals (no sensor needed) and the push-destination value and its warning.
#include <gtest/gtest.h>

#include "halcyn_core/log.h"
#include "tarsel_client/client_handle.h"
#include "tarsel_client/push_destination.h"

namespace halcyn::client {
namespace {

using types::SdlStatus;

// Starts from the power-on default so that the requested state is the one field a test changes. A
// state the setter refuses fails the test, but the command is still returned, since EXPECT does
// not stop it.
contract::SdlCommand command_for(contract::SdlState state) {
    auto command = contract::SdlCommand::power_on_default();
    EXPECT_TRUE(command.set_req_state(state).has_value());
    return command;
}

config::TarselConfig loopback_config() {
    config::TarselConfig config;
    // Port 0 lets the operating system pick a free port, so clients in parallel test runs do not
    // collide.
    config.receiver.multicast.bind_addr = "127.0.0.1:0";
    // Nothing listens there: commands are handed over but never confirmed.
    config.sdl.target_addr = "127.0.0.1:9";
    return config;
}

TEST(SdlOrchestration, ACalibrationInProgressRefusesCommandsAndKeepsPollsPending) {
    log::Capture capture;
    auto client = ClientHandle::create(loopback_config());
    ASSERT_TRUE(client.has_value());
    auto& core = (*client)->core();
    // Raising the flag by hand stands in for a running calibration; the client is deliberately
    // never started.
    core.calibration_flag()->store(true);
    // The calibration is checked before the register-IO actor: without a start() there is no actor
    // either, yet the answer is not SendFailed.
    EXPECT_EQ(core.send_sdl(command_for(contract::SdlState::Idle)),
              SdlStatus::PreviousCommandPending);
    // Pending although no command was accepted, so a caller that polls keeps waiting while the
    // calibration runs.
    EXPECT_EQ(core.poll_sdl(), SdlStatus::Pending);
    EXPECT_EQ(capture.count(log::Level::warn, kClientTarget,
                            "send_sdl_orchestrated rejected: a background-noise calibration is "
                            "in progress"),
              1u);
    core.calibration_flag()->store(false);
    // With the flag down, the same command gets as far as the missing actor.
    EXPECT_EQ(core.send_sdl(command_for(contract::SdlState::Idle)), SdlStatus::SendFailed);
    EXPECT_EQ(capture.count(log::Level::warn, kClientTarget,
                            "send_sdl_orchestrated called before start(): no register-IO actor"),
              1u);
    // A failed send leaves nothing pending behind it.
    EXPECT_EQ(core.poll_sdl(), SdlStatus::Idle);
}

TEST(SdlOrchestration, StatesTheHostMayNotRequestAreInvalidAndLogNothing) {
    auto client = ClientHandle::create(loopback_config());
    ASSERT_TRUE(client.has_value());
    ASSERT_TRUE((*client)->start().has_value());
    for (std::uint8_t code : {0, 3, 9, 15, 16, 255}) {
        SCOPED_TRACE(code);
        // A fresh capture per code, opened after start(), keeps startup messages and earlier codes
        // out of the emptiness check.
        log::Capture capture;
        auto raw = contract::SdlCommand::power_on_default().raw();
        // Written straight into the raw bytes, bypassing set_req_state(), so the refusal has to
        // come from send_sdl() itself.
        raw[contract::sdl_offset::kReqState] = code;
        EXPECT_EQ((*client)->send_sdl(contract::SdlCommand(raw)), SdlStatus::InvalidParameter);
        EXPECT_TRUE(capture.records().empty());
    }
    // A host-requestable state goes out and waits for a heartbeat that never comes.
    EXPECT_EQ((*client)->send_sdl(command_for(contract::SdlState::Standby)), SdlStatus::Pending);
    EXPECT_EQ((*client)->poll_sdl(), SdlStatus::Pending);
}

TEST(SdlOrchestration, ObserverAnswersObserverOnly) {
    log::Capture capture;
    auto config = loopback_config();
    config.observer_only = true;
    auto client = ClientHandle::create(config);
    ASSERT_TRUE(client.has_value());
    ASSERT_TRUE((*client)->start().has_value());
    EXPECT_EQ((*client)->send_sdl(command_for(contract::SdlState::PointCloud)),
              SdlStatus::ObserverOnly);
    EXPECT_EQ((*client)->send_sdl_blocking(command_for(contract::SdlState::Idle)),
              SdlStatus::ObserverOnly);
    EXPECT_EQ((*client)->poll_sdl(), SdlStatus::Idle);
    // One warning from send_sdl() and one from send_sdl_blocking(); the poll between them and this
    // check adds none.
    EXPECT_EQ(capture.count(log::Level::warn, kClientTarget,
                            "send_sdl_orchestrated rejected: client is in observer-only mode"),
              2u);
    // Even a started observer has no register-IO actor.
    EXPECT_FALSE((*client)->core().register_io().has_value());
}

TEST(PushDestination, UnicastAsksForTheLastSenderMulticastForTheGroup) {
    config::TarselConfig config;
    auto unicast = push_destination(config);
    ASSERT_TRUE(unicast.has_value());
    EXPECT_EQ(*unicast, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    config.stream_transport = config::StreamTransport::Multicast;
    config.receiver.multicast.group_addr = "239.255.48.84";
    auto group = push_destination(config);
    ASSERT_TRUE(group.has_value());
    // The octets keep their written order, 239 first.
    EXPECT_EQ(*group, (std::array<std::uint8_t, 4>{239, 255, 48, 84}));
    config.receiver.multicast.group_addr = "not-an-address";
    auto invalid = push_destination(config);
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error().text(), "invalid push destination IP 'not-an-address'");
}

}  // namespace
}  // namespace halcyn::client
