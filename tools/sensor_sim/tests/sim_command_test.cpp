// halcyn-sim: its command line, and the command itself run against a loopback listener.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sensor_sim/sim_command_line.h"
#include "tarsel_interface_contract/packet.h"
#include "tarsel_interface_contract/request_builders.h"
#include "tests/control_client.h"
#include "tests/loopback_listener.h"
#include "tests/stream_watch.h"

// POSIX leaves it to the program to declare this variable. It is handed to posix_spawn so that the
// child runs in the test's own environment.
extern char** environ;

namespace halcyn::sim {
namespace {

using namespace std::chrono_literals;

// The arguments are views, so their text must outlive the call; the tests pass string literals.
// The program name is not among them.
Result<SimCommand> parse(std::vector<std::string_view> args) {
    return parse_sim_command(args);
}

TEST(SimCommandLine, ReadsEveryOption) {
    // Most options are given as two arguments and --rate as one with an equals sign, so both
    // spellings are covered.
    auto c = parse({"--target",
                    "127.0.0.1:7001",
                    "--rate=2.5",
                    "--frames",
                    "12",
                    "--duration",
                    "1.5",
                    "--scene",
                    "wall",
                    "--seed",
                    "9",
                    "--fps",
                    "12.5",
                    "--first-frame-counter",
                    "77",
                    "--loss",
                    "0.25",
                    "--loss-seed",
                    "5",
                    "--duplicate-last-ramp-every",
                    "3",
                    "--duplicate-first-ramp-every",
                    "4",
                    "--lose-heartbeat-every",
                    "6",
                    "--garbage-per-frame",
                    "2",
                    "--pool-frames",
                    "8",
                    "--bind",
                    "127.0.0.1:0",
                    "--stats-json",
                    "-"});
    ASSERT_TRUE(c.has_value()) << c.error().full();
    const NetSimOptions& o = c->options;
    EXPECT_FALSE(c->help);
    EXPECT_EQ(o.destination, "127.0.0.1:7001");
    EXPECT_FALSE(o.multicast);
    EXPECT_EQ(o.rate, 2.5);
    EXPECT_EQ(o.frames, 12u);
    EXPECT_EQ(o.duration_s, 1.5);
    EXPECT_NE(o.source.scene, nullptr);
    EXPECT_EQ(o.source.seed, 9u);
    // The raw code counts half frames per second: 12.5 fps is 25.
    EXPECT_EQ(o.source.settings.frame_rate_raw, 25u);
    EXPECT_EQ(o.source.first_frame_counter, 77u);
    EXPECT_EQ(o.faults.loss_probability, 0.25);
    EXPECT_EQ(o.faults.loss_seed, 5u);
    EXPECT_EQ(o.faults.duplicate_last_ramp_every, 3u);
    EXPECT_EQ(o.faults.duplicate_first_ramp_every, 4u);
    EXPECT_EQ(o.faults.lose_heartbeat_every, 6u);
    EXPECT_EQ(o.faults.garbage_per_frame, 2u);
    EXPECT_EQ(o.pool_frames, 8u);
    EXPECT_EQ(o.bind_address, "127.0.0.1:0");
    EXPECT_EQ(c->stats_json, "-");

    // --paused is a bare flag followed directly by another option, which shows that it does not
    // swallow the next argument as its value.
    auto m = parse({"--multicast", "239.1.2.3:7502", "--paused", "--ttl", "3"});
    ASSERT_TRUE(m.has_value()) << m.error().full();
    EXPECT_TRUE(m->options.multicast);
    EXPECT_EQ(m->options.destination, "239.1.2.3:7502");
    EXPECT_EQ(m->options.multicast_ttl, 3);
    EXPECT_TRUE(m->options.faults.ramps_paused);
    EXPECT_FALSE(m->options.frames.has_value());  // until stopped
    EXPECT_EQ(m->options.rate, 1.0);

    // --help is accepted without a destination, although an empty command line is refused for
    // lacking one.
    auto h = parse({"--help"});
    ASSERT_TRUE(h.has_value());
    EXPECT_TRUE(h->help);
}

TEST(SimCommandLine, ReadsTheControlOptions) {
    // No --target is given: --follow-push-dest takes its place and supplies only the port, which
    // is why it also needs --control.
    auto c = parse({"--follow-push-dest",
                    "7502",
                    "--control",
                    "127.0.0.1:0",
                    "--ready-file",
                    "/tmp/ready.json",
                    "--start-idle",
                    "--clock-offset-ms",
                    "-2.5",
                    "--clock-drift-ppm",
                    "-50",
                    "--sdl-reject",
                    "6",
                    "--sdl-reject-count",
                    "2",
                    "--sdl-apply-delay",
                    "150",
                    "--drop-first-responses",
                    "1",
                    "--response-loss",
                    "0.5",
                    "--loss-seed",
                    "9",
                    "--counter-reset-after-frames",
                    "4"});
    ASSERT_TRUE(c.has_value()) << c.error().full();
    const NetSimOptions& o = c->options;
    EXPECT_EQ(o.destination, "");  // until the push destination is written
    EXPECT_EQ(o.follow_push_dest_port, 7502);
    EXPECT_EQ(o.control_bind, "127.0.0.1:0");
    EXPECT_EQ(c->ready_file, "/tmp/ready.json");
    EXPECT_EQ(o.source.settings.device_state, 6);  // Idle
    // --start-idle and --paused are different things: the first sets the state of the simulated
    // sensor, which a command can change, the second is a fault of the stream.
    EXPECT_FALSE(o.faults.ramps_paused);
    // Milliseconds become nanoseconds with the sign kept: -2.5 ms is -2,500,000 ns.
    EXPECT_EQ(o.fpga_clock_offset_ns, -2'500'000);
    EXPECT_EQ(o.fpga_clock_drift_ppm, -50.0);
    EXPECT_EQ(o.sdl_policy.reject_status, 6);
    EXPECT_EQ(o.sdl_policy.reject_count, 2u);
    EXPECT_FALSE(o.sdl_policy.ignore);
    EXPECT_EQ(o.sdl_policy.apply_delay, std::chrono::milliseconds(150));
    EXPECT_EQ(o.response_drops.first, 1u);
    EXPECT_EQ(o.response_drops.probability, 0.5);
    // There is one --loss-seed for both kinds of loss. Here it arrives in the response drops, in
    // the test above in the stream faults.
    EXPECT_EQ(o.response_drops.seed, 9u);
    EXPECT_EQ(o.counter_reset_after_frames, 4u);

    auto i = parse({"--target", "127.0.0.1:7001", "--control", "0.0.0.0:7600", "--sdl-ignore"});
    ASSERT_TRUE(i.has_value()) << i.error().full();
    EXPECT_TRUE(i->options.sdl_policy.ignore);
    EXPECT_EQ(i->options.control_bind, "0.0.0.0:7600");
    // With a fixed --target the port is absent rather than 0, so the two ways of finding a
    // destination can be told apart.
    EXPECT_FALSE(i->options.follow_push_dest_port.has_value());
    EXPECT_EQ(i->options.source.settings.device_state, 7);  // PointCloud: streaming at once
    EXPECT_EQ(i->options.sdl_policy.reject_count, 0u);      // every command when rejecting
}

TEST(SimCommandLine, NamesTheMistake) {
    struct Case {
        std::vector<std::string_view> args;
        const char* error;
    };
    // The texts are compared in full, so rewording a message means changing it here too. Some
    // limits come from the raw codes: 10.2 fps would be 20.4 half frames, and 127.5 fps is code
    // 255, the largest a byte holds. Port 0 is refused for --target but not for --control, where
    // other tests use it to have a free port chosen.
    const Case cases[] = {
        {{}, "no destination: give --target IP:PORT or --multicast GROUP:PORT"},
        {{"--target", "localhost:80"},
         "--target: 'localhost:80' is not an IPv4 address and port (IP:PORT)"},
        {{"--target", "127.0.0.1"},
         "--target: '127.0.0.1' is not an IPv4 address and port (IP:PORT)"},
        {{"--target", "127.0.0.1:0"},
         "--target: '127.0.0.1:0' is not an IPv4 address and port (IP:PORT)"},
        {{"--target", "127.0.0.1:70000"},
         "--target: '127.0.0.1:70000' is not an IPv4 address and port (IP:PORT)"},
        {{"--multicast", "10.0.0.1:7000"},
         "--multicast: 10.0.0.1 is not a multicast group address (224.0.0.0 to 239.255.255.255)"},
        {{"--target", "127.0.0.1:1", "--multicast", "239.1.1.1:1"},
         "--target and --multicast exclude each other; give one of them once"},
        {{"--target", "127.0.0.1:1", "--rate", "fast"}, "--rate: 'fast' is not a number"},
        {{"--target", "127.0.0.1:1", "--rate", "-1"}, "--rate: -1 is negative (0 sends flat out)"},
        {{"--target", "127.0.0.1:1", "--rate", "0.0001"},
         "--rate: 0.0001 is below the slowest pace of 0.001"},
        {{"--target", "127.0.0.1:1", "--frames", "-3"},
         "--frames: '-3' is not a whole number of 0 or more"},
        {{"--target", "127.0.0.1:1", "--frames", "2x"},
         "--frames: '2x' is not a whole number of 0 or more"},
        {{"--target", "127.0.0.1:1", "--duration", "0"},
         "--duration: 0 is not a positive number of seconds"},
        {{"--target", "127.0.0.1:1", "--scene", "forest"},
         "--scene: 'forest' is not a scene (wall, box or sky)"},
        {{"--target", "127.0.0.1:1", "--fps", "10.2"},
         "--fps: 10.2 is not a frame rate of 0.5 to 127.5 in steps of 0.5"},
        {{"--target", "127.0.0.1:1", "--fps", "200"},
         "--fps: 200 is not a frame rate of 0.5 to 127.5 in steps of 0.5"},
        {{"--target", "127.0.0.1:1", "--loss", "1.5"}, "--loss: 1.5 is not a probability (0 to 1)"},
        {{"--target", "127.0.0.1:1", "--pool-frames", "1"},
         "--pool-frames: 1 is not within 2..1000"},
        {{"--target", "127.0.0.1:1", "--ttl", "0"}, "--ttl: 0 is not within 1..255"},
        {{"--target", "127.0.0.1:1", "--frames"}, "--frames needs a value"},
        {{"--target", "127.0.0.1:1", "--paused=yes"}, "--paused takes no value"},
        {{"--target", "127.0.0.1:1", "--speed", "3"}, "unknown option '--speed' (see --help)"},
        {{"127.0.0.1:1"}, "unknown option '127.0.0.1:1' (see --help)"},
        {{"--follow-push-dest", "7000"},
         "--follow-push-dest needs --control: the push destination is written through the "
         "control socket"},
        {{"--follow-push-dest", "0", "--control", "127.0.0.1:0"},
         "--follow-push-dest: 0 is not a port (1 to 65535)"},
        {{"--target", "127.0.0.1:1", "--control", "localhost:0"},
         "--control: 'localhost:0' is not an IPv4 address and port (IP:PORT)"},
        {{"--target", "127.0.0.1:1", "--ready-file="}, "--ready-file: give a file path"},
        {{"--target", "127.0.0.1:1", "--clock-offset-ms", "soon"},
         "--clock-offset-ms: 'soon' is not a number"},
        {{"--target", "127.0.0.1:1", "--clock-drift-ppm", "1e6"},
         "--clock-drift-ppm: 1000000 ppm is not within +-100000"},
        {{"--target", "127.0.0.1:1", "--sdl-reject", "3"},
         "--sdl-reject: 3 is not a status a sensor rejects with (2, 4 to 8, 14, 15)"},
        {{"--target", "127.0.0.1:1", "--sdl-reject-count", "2"},
         "--sdl-reject-count needs --sdl-reject STATUS"},
        {{"--target", "127.0.0.1:1", "--sdl-reject", "6", "--sdl-reject-count", "0"},
         "--sdl-reject-count: give 1 or more (all commands: leave it out)"},
        {{"--target", "127.0.0.1:1", "--sdl-ignore", "--sdl-reject", "6"},
         "--sdl-ignore and --sdl-reject exclude each other"},
        {{"--target", "127.0.0.1:1", "--sdl-apply-delay", "-1"},
         "--sdl-apply-delay: '-1' is not a whole number of 0 or more"},
        {{"--target", "127.0.0.1:1", "--response-loss", "2"},
         "--response-loss: 2 is not a probability (0 to 1)"},
        {{"--target", "127.0.0.1:1", "--counter-reset-after-frames", "0"},
         "--counter-reset-after-frames: give 1 or more"},
    };
    for (const Case& c : cases) {
        auto parsed = parse(c.args);
        // A fatal check, because error() below needs a failed result. The expected message names
        // the case that was wrongly accepted.
        ASSERT_FALSE(parsed.has_value()) << c.error;
        EXPECT_EQ(parsed.error().full(), c.error);
    }
}

// The command as a child process, its output in files.
class SimProcess {
  public:
    // Starts the command at once with its output sent to two files. Files cannot fill up as a pipe
    // would, so the child never blocks on output while the test is waiting for it to exit.
    explicit SimProcess(const std::vector<std::string>& args) {
        static std::atomic<int> counter{0};
        // The process id keeps test programs running at the same time apart, and the counter
        // separates the objects within one program.
        const std::string base = ::testing::TempDir() + "halcyn_sim_" + std::to_string(::getpid()) +
                                 "_" + std::to_string(counter++);
        out_path_ = base + ".out";
        err_path_ = base + ".err";
        // Owns the text that argv points into. The pointers are taken only after all arguments
        // have been added, since growing the vector could move the strings.
        std::vector<std::string> argv_storage{HALCYN_SIM_PATH};
        argv_storage.insert(argv_storage.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_storage) argv.push_back(a.data());
        // posix_spawn finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptors 1 and 2 are standard output and standard error. They go to separate files
        // because the tests check that each message appears on the right one.
        posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Returns the error number itself instead of setting errno. The path is used as it stands,
        // without a search through PATH.
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(spawned, 0) << "cannot start " << argv[0];
        if (spawned != 0) pid_ = -1;
    }
    // Kills a child that was not reaped, for example when an ASSERT left the test early or wait()
    // gave up. With an exit code stored the child is already gone and its pid may belong to
    // another process, so nothing is sent. SIGKILL cannot be caught, so the blocking waitpid that
    // follows comes to an end.
    ~SimProcess() {
        if (pid_ > 0 && !exit_code_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::remove(out_path_.c_str());
        std::remove(err_path_.c_str());
    }

    void signal(int number) { ::kill(pid_, number); }

    // Waits (polling, up to a generous limit) for the exit; -1 if it never comes.
    int wait() {
        // A child can be reaped only once, so a second call must answer from the stored code.
        if (exit_code_) return *exit_code_;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // With WNOHANG the call returns 0 at once while the child runs, and its pid once it
            // has exited.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // A death by signal becomes 128 plus the signal number, as shells report it:
                // SIGTERM, 15, gives 143. A test that expects 0 thus also notices a child that was
                // killed.
                exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return *exit_code_;
            }
            std::this_thread::sleep_for(5ms);
        }
        return -1;
    }
    // Reads the file anew at each call, so the text is complete only after wait() has returned the
    // exit code. Earlier calls give what has been written so far, which is enough for failure
    // messages.
    std::string out() const { return read(out_path_); }
    std::string err() const { return read(err_path_); }

  private:
    static std::string read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    pid_t pid_ = -1;
    // Empty until wait() has reaped the child; the destructor takes that to mean there may still
    // be a process to end.
    std::optional<int> exit_code_;
    std::string out_path_, err_path_;
};

TEST(SimCommand, HelpPrintsTheUsage) {
    SimProcess sim({"--help"});
    // Help that was asked for is a success: it exits with 0 and prints to standard output, whereas
    // the mistakes below print to standard error.
    ASSERT_EQ(sim.wait(), 0);
    EXPECT_TRUE(
        sim.out().starts_with("usage: halcyn-sim (--target IP:PORT | --multicast "
                              "GROUP:PORT) [options]\n"));
    EXPECT_NE(sim.out().find("--stats-json PATH|-"), std::string::npos);
    EXPECT_EQ(sim.err(), "");
}

TEST(SimCommand, MistakesPrintOneLineAndExitWithTwo) {
    struct Case {
        std::vector<std::string> args;
        const char* line;
    };
    // The first two mistakes lie in the command line itself; the others are well formed and fail
    // only when a file or socket is opened. A null line stands for a message of which only the
    // beginning is checked.
    const Case cases[] = {
        {{"--target", "1.2.3:99"},
         "halcyn-sim: --target: '1.2.3:99' is not an IPv4 address and port (IP:PORT)\n"},
        {{"--target", "127.0.0.1:7000", "--frames", "many"},
         "halcyn-sim: --frames: 'many' is not a whole number of 0 or more\n"},
        {{"--target", "127.0.0.1:7000", "--stats-json", "/nonexistent/dir/stats.json"},
         "halcyn-sim: --stats-json: cannot write to /nonexistent/dir/stats.json\n"},
        {{"--target", "127.0.0.1:7000", "--pool-frames", "2", "--ready-file",
          "/nonexistent/dir/ready.json"},
         "halcyn-sim: --ready-file: cannot write to /nonexistent/dir/ready.json\n"},
        // Well formed, but not an address of this host to send from.
        {{"--target", "127.0.0.1:7000", "--bind", "192.0.2.1:0"}, nullptr},
    };
    for (const Case& c : cases) {
        SimProcess sim(c.args);
        EXPECT_EQ(sim.wait(), 2);
        const std::string err = sim.err();
        if (c.line)
            EXPECT_EQ(err, c.line);
        else
            EXPECT_TRUE(err.starts_with("halcyn-sim: cannot send to 127.0.0.1:7000: ")) << err;
        // Exactly one newline also rules out a usage text or a second error after the message.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(sim.out(), "");
    }
}

// Counts the datagrams that parse and carry peaks. Heartbeats parse but hold another message type,
// and garbage that does not parse adds nothing, so the result can be compared with the sender's
// own count of peaks.
std::uint64_t count_peaks(const std::vector<testing::Bytes>& datagrams) {
    std::uint64_t n = 0;
    for (const auto& d : datagrams) {
        auto packet = contract::parse(d);
        n += packet && std::holds_alternative<contract::PeaksMessage>(packet->payload);
    }
    return n;
}

TEST(SimCommand, StreamsTheFramesAskedForAndReportsThemAsJson) {
    auto listener = testing::LoopbackListener::unicast();
    // The options are chosen for countable faults: each of the two frames gets one garbage
    // datagram and one repeated last ramp.
    SimProcess sim({"--target", listener->address(), "--frames", "2", "--fps", "40", "--rate",
                    "0.5", "--pool-frames", "2", "--garbage-per-frame", "1",
                    "--duplicate-last-ramp-every", "1", "--stats-json", "-"});
    ASSERT_EQ(sim.wait(), 0) << sim.err();
    // With "-" the statistics go to standard output. Parsing all of it as one JSON document also
    // checks that nothing else is printed there.
    const auto stats = nlohmann::json::parse(sim.out());
    EXPECT_EQ(stats["frames"], 2);
    // 1215 peak datagrams per frame and one duplicate for each frame: 2430 + 2 = 2432. Duplicates
    // are part of the sent count and are listed separately as well.
    EXPECT_EQ(stats["peaks"]["sent"], 2 * 1215 + 2);
    EXPECT_EQ(stats["peaks"]["duplicates"], 2);
    EXPECT_EQ(stats["heartbeats"]["sent"], 2);
    EXPECT_EQ(stats["garbage"], 2);
    // No --first-frame-counter is given, so the count starts at 1000 and the second frame carries
    // 1001.
    EXPECT_EQ(stats["first_heartbeat_frame"], 1000);
    EXPECT_EQ(stats["last_heartbeat_frame"], 1001);
    EXPECT_EQ(stats["receiver"]["dsp_duplicates"], 2);
    EXPECT_TRUE(stats["error"].is_null());
    // The child has exited, but the listener may not have taken in its last datagrams yet, so the
    // test waits for the reported number before it compares.
    const auto received = listener->wait_for(stats["datagrams"].get<std::size_t>());
    EXPECT_EQ(received.size(), stats["datagrams"].get<std::size_t>());
    EXPECT_EQ(count_peaks(received), stats["peaks"]["sent"].get<std::uint64_t>());
}

TEST(SimCommand, TerminationStopsTheStreamCleanly) {
    auto listener = testing::LoopbackListener::unicast();
    const std::string stats_path =
        ::testing::TempDir() + "halcyn_sim_stats_" + std::to_string(::getpid()) + ".json";
    // Neither --frames nor --duration is given, so the stream would run on until it is stopped.
    SimProcess sim({"--target", listener->address(), "--fps", "40", "--rate", "0.5",
                    "--pool-frames", "2", "--stats-json", stats_path});
    // The first datagram proves that the child is up and streaming. A signal sent sooner could
    // arrive before the program is prepared for it and end it by default.
    listener->wait_for(1);
    ASSERT_GE(listener->count(), 1u) << sim.err();
    sim.signal(SIGTERM);
    // Exit code 0 means the signal was handled; an unhandled SIGTERM would show as 143. The
    // statistics file is opened only after this, when the child has finished writing.
    ASSERT_EQ(sim.wait(), 0) << sim.err();
    std::ifstream in(stats_path);
    const auto stats = nlohmann::json::parse(in);
    std::remove(stats_path.c_str());
    EXPECT_TRUE(stats["error"].is_null());
    const auto received = listener->wait_for(stats["datagrams"].get<std::size_t>());
    EXPECT_EQ(received.size(), stats["datagrams"].get<std::size_t>());
    // Even for a stream cut off by a signal, the statistics must match what arrived: no peak sent
    // but not counted, or counted but not sent.
    EXPECT_EQ(count_peaks(received), stats["peaks"]["sent"].get<std::uint64_t>());
}

// The control side as a test process uses it: the control port from the ready file, the
// stream following the push destination to the writer, and a PointCloud command starting
// the ramps of a sensor started in Idle.
TEST(SimCommand, ServesTheControlChannelFoundThroughTheReadyFile) {
    auto listener = testing::LoopbackListener::unicast();
    const std::string ready_path =
        ::testing::TempDir() + "halcyn_sim_ready_" + std::to_string(::getpid()) + ".json";
    // Removes a file left by an earlier run with the same process id, which would otherwise be
    // taken for this child's and name a wrong port.
    std::remove(ready_path.c_str());
    // Control port 0 lets the system choose a free port, so the test can learn it only from the
    // ready file. The port to stream to is the listener's.
    SimProcess sim({"--follow-push-dest", std::to_string(listener->port()), "--control",
                    "127.0.0.1:0", "--ready-file", ready_path, "--start-idle", "--fps", "20",
                    "--rate", "0.5", "--pool-frames", "2", "--stats-json", "-"});
    nlohmann::json ready;
    // The file may not exist yet or may be only half written. Parsing with exceptions turned off
    // marks incomplete text as discarded, and the poll then tries again.
    ASSERT_TRUE(testing::eventually([&] {
        std::ifstream in(ready_path);
        if (!in) return false;
        ready = nlohmann::json::parse(in, nullptr, false);
        return !ready.is_discarded();
    })) << sim.err();
    std::remove(ready_path.c_str());
    const std::string control = ready["control"].get<std::string>();
    ASSERT_TRUE(control.starts_with("127.0.0.1:")) << control;
    const auto port = static_cast<std::uint16_t>(std::stoi(control.substr(10)));
    ASSERT_NE(port, 0);
    testing::ControlClient client({asio::ip::make_address_v4("127.0.0.1"), port});

    // An all-zero push destination makes the stream go to the address the write came from. Until
    // this write the child has no destination, so it has to come before the wait for heartbeats.
    client.send(*contract::build_register_write(contract::registers::kPushDestIp,
                                                testing::Bytes{0, 0, 0, 0}, 1));
    testing::StreamWatch watch(*listener);
    // State 6 is Idle and status 3 is applied. The result is a position among the datagrams seen,
    // and the next search starts from it.
    const auto idle = watch.heartbeat(0, testing::in_state(6, 3));
    ASSERT_TRUE(idle.has_value()) << sim.err();
    // State 7 is PointCloud. Rate code 40 is 20 fps, the same as the --fps 20 the child was
    // started with.
    client.send(contract::SdlCommand::from_codes(7, 40, 450, 0, 60, 2, 1).to_datagram(1));
    const auto scanning = watch.heartbeat(*idle, testing::in_state(7, 3));
    ASSERT_TRUE(scanning.has_value());
    // The sensor sends no ramps while idle: the first may come only after the heartbeat that
    // reports PointCloud as applied.
    EXPECT_TRUE(watch.ramps_between(*idle, *scanning).empty());
    // Lets the stream run on after the change of state, because stopping at once could leave too
    // few peaks for the last check below.
    ASSERT_TRUE(testing::eventually([&] { return watch.seen().size() > *scanning + 100; }));

    sim.signal(SIGTERM);
    ASSERT_EQ(sim.wait(), 0) << sim.err();
    const auto stats = nlohmann::json::parse(sim.out());
    EXPECT_TRUE(stats["error"].is_null());
    // The push destination is the single register write. The SDL command came through the same
    // control port but is counted on its own.
    EXPECT_EQ(stats["control"]["writes"], 1);
    EXPECT_EQ(stats["control"]["sdl"]["received"], 1);
    EXPECT_EQ(stats["control"]["sdl"]["applied"], 1);
    EXPECT_GT(stats["peaks"]["sent"].get<std::uint64_t>(), 100u);
}

}  // namespace
}  // namespace halcyn::sim
