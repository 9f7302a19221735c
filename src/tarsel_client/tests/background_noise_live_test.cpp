// The background-noise calibration of a started primary client against the simulated
// sensor over loopback: the default weights land in every whitening RAM, the refinement
// flattens the simulated background, a channel without a noise floor never converges, a
// sensor that refuses every transition ends the procedure with the flag cleared, and the
// refusals come in their order.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include <fmt/format.h>
#include <asio/io_context.hpp>

#include "halcyn_core/log.h"
#include "sensor_sim/named_scene.h"
#include "sensor_sim/net_simulator.h"
#include "tarsel_background_noise/background_noise.h"
#include "tarsel_calibration/default_weights.h"
#include "tarsel_client/client_handle.h"

namespace halcyn::client {
namespace {

using namespace std::chrono_literals;
namespace bn = background_noise;

// Raw device-state codes, used both to set the simulator's starting state and to compare with what
// state_raw() reports.
constexpr std::uint8_t kIdle = 6;
constexpr std::uint8_t kPointCloud = 7;
// This serial has to stay in step with the box name in defaults(), because the tests compare the
// sensor's RAM with that box's set.
constexpr std::uint32_t kBoxWithDefaults = 5;  // TSL-30-005

// Binding to port 0 makes the system pick an unused port. The socket closes on return, which
// leaves the number for the client to bind later; the simulator needs it before the client exists.
std::uint16_t free_loopback_port() {
    asio::io_context io;
    asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
    return socket.local_endpoint().port();
}

// The default values describe an idle sensor whose box has embedded weights, the case in which a
// calibration is accepted. A test changes only the field it is about.
struct SensorSetup {
    std::uint8_t product_id = 4;  // Tarsel30
    std::uint32_t serial = kBoxWithDefaults;
    std::uint8_t device_state = kIdle;
    sim::BackgroundModel background;
    sim::SdlPolicy sdl_policy;
};

// Applies the edit to a default setup and returns it, so that a changed setup can be written
// inline as an argument or as a table entry.
template <class Edit>
SensorSetup setup_with(Edit edit) {
    SensorSetup setup;
    edit(setup);
    return setup;
}

// Holds one simulator and one client joined over loopback. Tests call start() themselves because
// each needs its own sensor setup, and they check results from both sides: the client's return
// values and log lines, and the simulator's RAM, state and command counters.
struct CalibrationAgainstSimulator : ::testing::Test {
    // Brings up the simulator first and the client second, since the client's target address needs
    // the simulator's control port. The return type must stay void, because the ASSERT macros
    // return without a value.
    void start(const SensorSetup& setup = {}) {
        const std::uint16_t stream_port = free_loopback_port();
        sim::NetSimOptions options;
        options.control_bind = "127.0.0.1:0";
        options.source.scene = sim::empty_sky();
        options.source.settings.product_id = setup.product_id;
        options.source.settings.serial_number = setup.serial;
        options.source.settings.device_state = setup.device_state;
        options.pool_frames = 2;
        options.whitened_background = setup.background;
        options.sdl_policy = setup.sdl_policy;
        // The client's bind address below uses the same port; the two must agree for the stream to
        // arrive.
        options.follow_push_dest_port = stream_port;
        auto simulator = sim::NetworkSimulator::create(options);
        ASSERT_TRUE(simulator.has_value()) << simulator.error().full();
        sensor = std::move(*simulator);
        ASSERT_TRUE(sensor->start().has_value());

        config::TarselConfig config;
        config.receiver.multicast.bind_addr = fmt::format("127.0.0.1:{}", stream_port);
        // The control socket was bound to port 0, so its real port is known only by asking the
        // simulator once it runs.
        config.sdl.target_addr = fmt::format("127.0.0.1:{}", sensor->control_endpoint()->port());
        config.sdl.timeout_sec = 2.0;
        auto created = ClientHandle::create(config);
        ASSERT_TRUE(created.has_value());
        client = std::move(*created);
        ASSERT_TRUE(client->start().has_value());
        // Calibration is refused until a heartbeat has identified the sensor, so a test that went
        // on sooner could get that refusal instead of the result it checks.
        ASSERT_TRUE(client->wait_for_heartbeat().has_value());
    }

    // Also called directly between the cases of the refusal test. The null checks cover a start()
    // that ended before either object existed. The client stops while the simulator is still up.
    void TearDown() override {
        if (client) client->stop();
        client.reset();
        if (sensor) {
            sensor->stop();
            (void)sensor->wait();
        }
    }

    // The flag marks a running procedure. The refusal test also stores into it by hand to provoke
    // the busy answer.
    bool calibrating() const { return client->core().calibration_flag()->load(); }
    // Asks the simulator and not the client, so the answer does not depend on the client's view of
    // the sensor.
    std::uint8_t sensor_state() const { return sensor->sdl_echo().state_raw(); }
    std::size_t logged(log::Level level, std::string_view target, std::string_view text) const {
        return logs.count(level, target, text);
    }
    // The procedure's own lines, for a failure message.
    std::string calibration_lines() const {
        std::string lines;
        for (const auto& r : logs.records())
            if (r.target == kHandleTarget || r.target == bn::kBackgroundNoiseTarget)
                lines += r.message + "\n";
        return lines;
    }

    // Declared first and so destroyed last: the capture outlives the client and the simulator.
    log::Capture logs;
    std::unique_ptr<ClientHandle> client;
    std::unique_ptr<sim::NetworkSimulator> sensor;
};

calibration::WeightSet defaults() {
    return *calibration::default_weight_set("TSL-30-005");
}

TEST_F(CalibrationAgainstSimulator, DefaultWeightsLandInEveryChannelAndTheSensorStaysIdle) {
    start();
    // Read after start(), so that commands sent up to then do not count. The equal counters
    // further down show that writing the defaults needed no SDL command.
    const auto sdl_before = sensor->stats().control.sdl;
    auto applied = client->apply_default_background_noise();
    ASSERT_TRUE(applied.has_value()) << applied.error().full();
    for (std::size_t c = 0; c < calibration::kChannels; ++c)
        EXPECT_TRUE(std::ranges::equal(sensor->whitening_ram(c),
                                       calibration::channel_weights(defaults(), c)))
            << "channel " << c;
    EXPECT_EQ(sensor->stats().control.sdl, sdl_before);
    EXPECT_EQ(sensor_state(), kIdle);
    EXPECT_FALSE(calibrating());
    // The procedure and the handle each report the write under their own log target, once per
    // call.
    EXPECT_EQ(logged(log::Level::info, bn::kBackgroundNoiseTarget,
                     "Writing default background-noise mask for box TSL-30-005 (8 channels)"),
              1u);
    EXPECT_EQ(logged(log::Level::info, kHandleTarget,
                     "background-noise calibration (default): default mask written (8 channels)"),
              1u);
}

TEST_F(CalibrationAgainstSimulator, RefinementFlattensTheBackgroundAndEndsInIdle) {
    start();
    auto refined = client->refine_background_noise(std::nullopt);
    ASSERT_TRUE(refined.has_value()) << refined.error().full();
    EXPECT_EQ(sensor_state(), kIdle);
    EXPECT_FALSE(calibrating());

    // The background as the sensor now whitens it: no bin more than twice the noise floor
    // (the noise field over 1024) when compared on the magnitude scale (over 16).
    sim::WhitenedBackground background(sim::BackgroundModel{});
    // The whitened background is recomputed here from the weights read back from the sensor, not
    // taken from the stream. It uses a default BackgroundModel, as the setup of this test does, so
    // both describe the same noise.
    sim::WhiteningRams rams;
    for (std::size_t c = 0; c < rams.size(); ++c) rams[c] = sensor->whitening_ram(c);
    background.set_weights(rams);
    // For example, a noise_raw of 102400 gives a floor of 100. A magnitude of 3199 then scales to
    // 199 and passes, while 3200 scales to 200 and fails.
    const std::uint32_t floor = sim::BackgroundModel{}.noise_raw >> 10;
    for (std::size_t c = 0; c < rams.size(); ++c) {
        std::uint32_t strongest = 0;
        for (std::uint16_t k = 0; k < calibration::kBinsPerChannel; ++k)
            strongest = std::max(strongest, background.magnitude(c, k) >> 4);
        EXPECT_LT(strongest, 2 * floor) << "channel " << c;
        // The default set is far from flat: its strongest bins were lowered most.
        const auto before = calibration::channel_weights(defaults(), c);
        // Index of the largest default weight in the channel, the first one on a tie. Refinement
        // must have brought that weight below half its old value.
        const auto hump = std::ranges::max_element(before) - before.begin();
        EXPECT_LT(rams[c][hump], before[hump] / 2) << "channel " << c;
    }
    const auto records = logs.records();
    // The number of iterations is left open, so only the start of the message is compared.
    const auto summary = std::ranges::find_if(records, [](const log::Record& r) {
        return r.target == kHandleTarget && r.message.starts_with(
                                                "background-noise calibration (refine): refinement "
                                                "converged: all 8 channels after ");
    });
    EXPECT_NE(summary, records.end());
}

TEST_F(CalibrationAgainstSimulator, ChannelWithoutNoiseFloorIsSkippedEveryIteration) {
    // The mask has one bit per channel; 1u << 3 silences channel 3 alone.
    start(setup_with([](SensorSetup& s) { s.background.silent_channels = 1u << 3; }));
    auto refined = client->refine_background_noise(2);
    ASSERT_TRUE(refined.has_value()) << refined.error().full();
    // All iterations run and channel 3 never converges; how many of the others converge in
    // two iterations depends on how fast the simulator serves the new weights.
    const std::string prefix =
        "background-noise calibration (refine): refinement finished 2 iteration(s) with ";
    std::size_t finished = 0;
    // Stops at 7 because the silent channel rules out 8 of 8. Adding up the matches for every
    // possible count and expecting 1 proves that exactly one summary was logged, whichever count
    // it carries.
    for (int converged = 0; converged <= 7; ++converged)
        finished += logged(log::Level::info, kHandleTarget,
                           fmt::format("{}{}/8 channels converged", prefix, converged));
    EXPECT_EQ(finished, 1u) << calibration_lines();
    std::size_t skipped = 0;
    for (const auto& r : logs.records())
        if (r.level == log::Level::warn && r.target == bn::kBackgroundNoiseTarget &&
            r.message.find("channel 3 has no usable noise floor") != std::string::npos)
            ++skipped;
    // One warning for each of the two iterations: the channel is looked at again each time and not
    // dropped after the first.
    EXPECT_EQ(skipped, 2u);
    // The skipped channel keeps its default weights.
    EXPECT_TRUE(
        std::ranges::equal(sensor->whitening_ram(3), calibration::channel_weights(defaults(), 3)));
    EXPECT_EQ(sensor_state(), kIdle);
}

TEST_F(CalibrationAgainstSimulator, NoIterationsWritesTheDefaultsAndCommandsNothing) {
    start();
    const auto sdl_before = sensor->stats().control.sdl;
    // Zero is a valid count. The defaults are still written, but the command counter must not
    // move, so the sensor is never asked to leave Idle.
    ASSERT_TRUE(client->refine_background_noise(0).has_value());
    EXPECT_EQ(sensor->stats().control.sdl, sdl_before);
    EXPECT_EQ(logged(log::Level::info, bn::kBackgroundNoiseTarget,
                     "Wrote default background-noise mask for box TSL-30-005; starting "
                     "refinement (up to 0 iteration(s))"),
              1u);
    EXPECT_EQ(logged(log::Level::info, kHandleTarget,
                     "background-noise calibration (refine): refinement finished 0 iteration(s) "
                     "with 0/8 channels converged"),
              1u);
}

TEST_F(CalibrationAgainstSimulator, RefusedTransitionsEndTheProcedureWithTheFlagCleared) {
    // Every command is rejected as invalid: PointCloud is never reached, and neither is the
    // Idle the recovery asks for.
    start(setup_with([](SensorSetup& s) { s.sdl_policy.reject_status = 5; }));
    auto refined = client->refine_background_noise(3);
    ASSERT_FALSE(refined.has_value());
    // The caller gets the original failure, the one that stopped the refinement. That the return
    // to Idle failed as well is only logged, at error level.
    EXPECT_EQ(refined.error().full(), "SDL transition to PointCloud failed after 3 attempts");
    EXPECT_FALSE(calibrating());
    // The sensor is in Idle because it refused to leave it, not because the recovery worked.
    EXPECT_EQ(sensor_state(), kIdle);
    // Each attempt must log its own warning with its own number, from 1/3 to 3/3.
    for (int attempt = 1; attempt <= 3; ++attempt)
        EXPECT_EQ(logged(log::Level::warn, bn::kBackgroundNoiseTarget,
                         fmt::format("SDL transition to Idle failed (attempt {}/3): "
                                     "InvalidParameter",
                                     attempt)),
                  1u);
    EXPECT_EQ(logged(log::Level::error, bn::kBackgroundNoiseTarget,
                     "background-noise refine failed and could not restore Idle: SDL transition "
                     "to Idle failed after 3 attempts"),
              1u);
    // The client commands the sensor again.
    EXPECT_NE(client->send_sdl(contract::SdlCommand::power_on_default()),
              types::SdlStatus::PreviousCommandPending);
}

// One row of the table below: a sensor setup and the complete error text it must produce.
struct Refusal {
    const char* name;
    SensorSetup setup;
    std::string text;
};

TEST_F(CalibrationAgainstSimulator, RefusalsNameTheFirstUnmetCondition) {
    // Each setup departs from the default in a single field, so the expected text can be traced to
    // that field. Serial 1, for instance, yields the box name TSL-30-001 in the message.
    const Refusal refusals[] = {
        {"software simulator", setup_with([](SensorSetup& s) { s.product_id = 254; }),
         "background-noise calibration requires a Tarsel 30 sensor (no heartbeat yet, or the "
         "device isn't a Tarsel 30)"},
        {"box without defaults", setup_with([](SensorSetup& s) { s.serial = 1; }),
         "no embedded calibration for box 'TSL-30-001'"},
        {"scanning", setup_with([](SensorSetup& s) { s.device_state = kPointCloud; }),
         "background-noise calibration must start from Idle (sensor is PointCloud); a bulk RAM "
         "write must not race the data stream"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        start(refusal.setup);
        // Both entry points run before the loop body starts, and both must refuse with the same
        // text.
        for (auto result :
             {client->apply_default_background_noise(), client->refine_background_noise(1)}) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().full(), refusal.text);
        }
        EXPECT_FALSE(calibrating());
        // Ends this pair by hand, since the next start() puts a new client and simulator into the
        // same members.
        TearDown();
    }

    // A calibration already running.
    start();
    // Setting the flag directly stands for a running calibration without the timing of a real one.
    // It is cleared again below so that the remaining checks do not run with it set.
    client->core().calibration_flag()->store(true);
    auto busy = client->apply_default_background_noise();
    ASSERT_FALSE(busy.has_value());
    EXPECT_EQ(busy.error().full(), "a background-noise calibration is already in progress");
    client->core().calibration_flag()->store(false);
    // Stopped after a heartbeat: the snapshot still names the box, the actor is gone.
    ASSERT_TRUE(client->ensure_idle_for_calibration().has_value());
    client->stop();
    // The sensor setup is the default one, so the stopped client is what causes this refusal.
    auto stopped = client->refine_background_noise(std::nullopt);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().full(), "register-IO actor not running; call start() first");
    auto idle = client->ensure_idle_for_calibration();
    ASSERT_FALSE(idle.has_value());
    // The same call succeeded just before stop(). Now the command cannot be sent, and the status
    // in the text says so.
    EXPECT_EQ(idle.error().full(), "failed to reach Idle (SDL status: SendFailed)");
}

// Needs no simulator, because neither client is started: the observer is refused for its mode, the
// primary for having seen no heartbeat.
TEST(CalibrationRefusals, ObserverAndClientWithoutHeartbeat) {
    config::TarselConfig observer_config;
    observer_config.observer_only = true;
    auto observer = ClientHandle::create(observer_config);
    ASSERT_TRUE(observer.has_value());
    auto refused = (*observer)->refine_background_noise(std::nullopt);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().full(),
              "background-noise calibration is unavailable in observer-only mode (no FPGA "
              "register IO)");
    // Asking for Idle is itself a command to the sensor, so an observer is refused here too, with
    // its own status.
    auto idle = (*observer)->ensure_idle_for_calibration();
    ASSERT_FALSE(idle.has_value());
    EXPECT_EQ(idle.error().full(), "failed to reach Idle (SDL status: ObserverOnly)");

    auto primary = ClientHandle::create(config::TarselConfig{});
    ASSERT_TRUE(primary.has_value());
    auto unknown = (*primary)->apply_default_background_noise();
    ASSERT_FALSE(unknown.has_value());
    // The same text as for a sensor with another product id: one message covers both an unknown
    // and an unsuitable device.
    EXPECT_EQ(unknown.error().full(),
              "background-noise calibration requires a Tarsel 30 sensor (no heartbeat yet, or the "
              "device isn't a Tarsel 30)");
}

}  // namespace
}  // namespace halcyn::client
