/*
 * Turns the simulator's argument list into a SimCommand or an error text. parse_sim_command() sets
 * a few defaults, then goes through the arguments from left to right, finds each in
 * options_table() and runs that entry's handler, which checks the value and writes it into the
 * command. Needs and conflicts such as --follow-push-dest without --control are tested after the
 * loop, when all options are known, so their order on the command line is free. sim_usage() holds
 * the matching help text.
 */
#include "sensor_sim/sim_command_line.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <system_error>
#include <vector>

#include <asio/ip/address.hpp>

#include "sensor_sim/named_scene.h"
#include "udp_base/socket_address.h"

namespace halcyn::sim {
namespace {

Result<std::uint64_t> parse_count(std::string_view option, std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so the end is compared to refuse
    // leftovers: "12" passes, "12x" does not. A sign or a leading space is refused as well, and a
    // number too large for 64 bits comes back as an error code.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size())
        return failf("{}: '{}' is not a whole number of 0 or more", option, text);
    return value;
}

Result<double> parse_number(std::string_view option, std::string_view text) {
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also reads "inf" and "nan", which isfinite() turns away. The range checks in the
    // handlers rely on this, since a NaN compares false with both limits and would pass them.
    // Exponents such as "1e3" are accepted.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() ||
        !std::isfinite(value))
        return failf("{}: '{}' is not a number", option, text);
    return value;
}

// "IPv4:PORT" with a port of 1 to 65535; a group address when `multicast`.
Result<std::string> parse_address(std::string_view option, std::string_view text, bool multicast,
                                  bool allow_port_zero) {
    auto bad = [&] {
        return failf("{}: '{}' is not an IPv4 address and port (IP:PORT)", option, text);
    };
    const auto endpoint = udp::parse_socket_address(text);
    // Port 0 is let through only for the local addresses of --bind and --control, where it leaves
    // the choice to the system. A destination needs a real port.
    if (!endpoint || !endpoint->address().is_v4() || (endpoint->port() == 0 && !allow_port_zero))
        return bad();
    const auto address = endpoint->address().to_v4();
    if (multicast && !address.is_multicast())
        return failf("{}: {} is not a multicast group address (224.0.0.0 to 239.255.255.255)",
                     option, address.to_string());
    // Parsing serves as a check here; the options carry the address as the text that was typed.
    return std::string(text);
}

// One row of the option table. takes_value tells the parser whether to fetch a value, and apply
// gets the option's name so that a shared handler can put it into its messages. For an option
// without a value, apply receives an empty text.
struct Option {
    std::string_view name;
    bool takes_value;
    std::function<Result<>(SimCommand&, std::string_view option, std::string_view value)> apply;
};

// A whole number within [low, high] stored into `field`.
template <class T>
auto count_into(T NetSimOptions::*field, std::uint64_t low,
                std::uint64_t high = std::numeric_limits<T>::max()) {
    // Captures by value because the lambda is stored in the static table and outlives this call's
    // parameters.
    return [=](SimCommand& c, std::string_view option, std::string_view value) -> Result<> {
        auto n = parse_count(option, value);
        if (!n) return fail(n.error());
        // The range is tested on the 64-bit number, before the cast to a possibly narrower field
        // could cut it down. For --pool-frames the limits are 2 and 1000, both allowed.
        if (*n < low || *n > high)
            return failf("{}: {} is not within {}..{}", option, *n, low, high);
        c.options.*field = static_cast<T>(*n);
        return {};
    };
}

// Makes a handler for a whole number in the fault pattern. It differs from count_into in reaching
// into options.faults and in having no lower limit, so 0 is accepted.
template <class T>
auto pattern_count(T FaultPattern::*field) {
    return [=](SimCommand& c, std::string_view option, std::string_view value) -> Result<> {
        auto n = parse_count(option, value);
        if (!n) return fail(n.error());
        // The field's own type sets the limit. In a 32-bit field 4294967296 would otherwise be
        // stored as 0.
        if (*n > std::numeric_limits<T>::max()) return failf("{}: {} is too large", option, *n);
        c.options.faults.*field = static_cast<T>(*n);
        return {};
    };
}

// Makes a handler for a probability in the fault pattern; 0 and 1 themselves are allowed.
auto probability_into(double FaultPattern::*field) {
    return [=](SimCommand& c, std::string_view option, std::string_view value) -> Result<> {
        auto p = parse_number(option, value);
        if (!p) return fail(p.error());
        if (*p < 0.0 || *p > 1.0) return failf("{}: {} is not a probability (0 to 1)", option, *p);
        c.options.faults.*field = *p;
        return {};
    };
}

// Built on the first call and shared by later ones. Handlers hold no state of their own and write
// only to the command passed in, so parsing twice does not mix results. An option that simply
// stores its value can be repeated, and the last one wins.
const std::vector<Option>& options_table() {
    static const std::vector<Option> table = {
        {"--target", true,
         [](SimCommand& c, std::string_view o, std::string_view v) -> Result<> {
             // A filled destination doubles as the mark that one was given, so a second --target
             // is refused just like a mix with --multicast.
             if (!c.options.destination.empty())
                 return fail("--target and --multicast exclude each other; give one of them once");
             auto a = parse_address(o, v, false, false);
             if (!a) return fail(a.error());
             c.options.destination = *a;
             c.options.multicast = false;
             return {};
         }},
        {"--multicast", true,
         [](SimCommand& c, std::string_view o, std::string_view v) -> Result<> {
             // The same test as for --target, which makes the conflict show up whichever of the
             // two comes first.
             if (!c.options.destination.empty())
                 return fail("--target and --multicast exclude each other; give one of them once");
             auto a = parse_address(o, v, true, false);
             if (!a) return fail(a.error());
             c.options.destination = *a;
             c.options.multicast = true;
             return {};
         }},
        {"--bind", true,
         [](SimCommand& c, std::string_view o, std::string_view v) -> Result<> {
             // No group test and port 0 allowed: this is the sender's own address, not a
             // destination.
             auto a = parse_address(o, v, false, true);
             if (!a) return fail(a.error());
             c.options.bind_address = *a;
             return {};
         }},
        {"--ttl", true,
         [](SimCommand& c, std::string_view o, std::string_view v) -> Result<> {
             auto n = parse_count(o, v);
             if (!n) return fail(n.error());
             // The IPv4 header keeps the time to live in one byte, and a value of 0 would not let
             // a datagram leave the host.
             if (*n < 1 || *n > 255) return failf("{}: {} is not within 1..255", o, *n);
             c.options.multicast_ttl = static_cast<int>(*n);
             return {};
         }},
        {"--rate", true,
         [](SimCommand& c, std::string_view o, std::string_view v) -> Result<> {
             auto r = parse_number(o, v);
             if (!r) return fail(r.error());
             // 0 passes on purpose, as the value for sending without pacing.
             if (*r < 0.0) return failf("{}: {} is negative (0 sends flat out)", o, *r);
             // At the slowest pace one second of sensor time takes 1000 seconds on the host.
             // Smaller values would stretch it further still, so only 0 itself is accepted below
             // this.
             if (*r > 0.0 && *r < 0.001)
                 return failf("{}: {} is below the slowest pace of 0.001", o, *r);
             c.options.rate = *r;
             return {};
         }},
        {"--frames", true,
         [](SimCommand& c, std::string_view o, std::string_view v) -> Result<> {
             auto n = parse_count(o, v);
             if (!n) return fail(n.error());
             c.options.frames = *n;
             return {};
         }},
        {"--duration", true,
         [](SimCommand& c, std::string_view o, std::string_view v) -> Result<> {
             auto s = parse_number(o, v);
             if (!s) return fail(s.error());
             // Unlike --rate, 0 has no special meaning here and is refused.
             if (*s <= 0.0) return failf("{}: {} is not a positive number of seconds", o, *s);
             c.options.duration_s = *s;
             return {};
         }},
        {"--closing-heartbeat", false,
         [](SimCommand& c, std::string_view, std::string_view) -> Result<> {
             c.options.closing_heartbeat = true;
             return {};
         }},
        {"--scene", true,
         [](SimCommand& c, std::string_view o, std::string_view v) -> Result<> {
             auto scene = scene_by_name(v);
             // An unknown name yields a null scene. Stopping here means that a command that parses
             // has a scene, either this one or the default.
             if (!scene) return failf("{}: '{}' is not a scene (wall, box or sky)", o, v);
             c.options.source.scene = std::move(scene);
             return {};
         }},
        {"--seed", true,
         [](SimCommand& c, std::string_view o, std::string_view v) -> Result<> {
             auto n = parse_count(o, v);
             if (!n) return fail(n.error());
             c.options.source.seed = *n;
             return {};
         }},
        {"--fps", true,
         [](SimCommand& c, std::string_view o, std::string_view v) -> Result<> {
             auto f = parse_number(o, v);
             if (!f) return fail(f.error());
             // The sensor counts the rate in half frames per second: 10 becomes 20 and 12.5
             // becomes 25.
             const double raw = *f * 2.0;
             // 10.3 doubles to 20.6 and fails the comparison with its rounded value; 0.3 doubles
             // to 0.6 and is too low. Doubling is exact in floating point, so no tolerance is
             // needed. The range is wider than the raw 2 to 40 that an SDL command may ask for.
             if (raw < 1.0 || raw > 255.0 || raw != std::round(raw))
                 return failf("{}: {} is not a frame rate of 0.5 to 127.5 in steps of 0.5", o, *f);
             c.options.source.settings.frame_rate_raw = static_cast<std::uint8_t>(raw);
             return {};
         }},
        {"--first-frame-counter", true,
         [](SimCommand& c, std::string_view o, std::string_view v) -> Result<> {
             auto n = parse_count(o, v);
             if (!n) return fail(n.error());
             c.options.source.first_frame_counter = *n;
             return {};
         }},
        {"--loss", true,
         [](SimCommand& c, std::string_view o, std::string_view v) -> Result<> {
             auto p = parse_number(o, v);
             if (!p) return fail(p.error());
             if (*p < 0.0 || *p > 1.0) return failf("{}: {} is not a probability (0 to 1)", o, *p);
             c.options.faults.loss_probability = *p;
             return {};
         }},
        {"--loss-seed", true, pattern_count(&FaultPattern::loss_seed)},
        {"--duplicate", true, probability_into(&FaultPattern::duplicate_probability)},
        {"--reorder", true, probability_into(&FaultPattern::reorder_probability)},
        {"--duplicate-last-ramp-every", true,
         pattern_count(&FaultPattern::duplicate_last_ramp_every)},
        {"--duplicate-first-ramp-every", true,
         pattern_count(&FaultPattern::duplicate_first_ramp_every)},
        {"--lose-heartbeat-every", true, pattern_count(&FaultPattern::lose_heartbeat_every)},
        {"--garbage-per-frame", true, pattern_count(&FaultPattern::garbage_per_frame)},
        {"--paused", false,
         [](SimCommand& c, std::string_view, std::string_view) -> Result<> {
             // Sets both the pause and the Idle state. The state alone would not be enough, since
             // a PointCloud command can end it.
             c.options.faults.ramps_paused = true;
             c.options.source.settings.device_state = 6;  // Idle
             return {};
         }},
        {"--pool-frames", true, count_into(&NetSimOptions::pool_frames, 2, 1000)},
        {"--control", true,
         [](SimCommand& c, std::string_view o, std::string_view v) -> Result<> {
             // With port 0 the system picks the port, and the ready file is how another program
             // learns which one it got.
             auto a = parse_address(o, v, false, true);
             if (!a) return fail(a.error());
             c.options.control_bind = *a;
             return {};
         }},
        {"--ready-file", true,
         [](SimCommand& c, std::string_view o, std::string_view v) -> Result<> {
             // An empty value can arrive from "--ready-file=" with nothing after the sign.
             if (v.empty()) return failf("{}: give a file path", o);
             c.ready_file = std::string(v);
             return {};
         }},
        {"--follow-push-dest", true,
         [](SimCommand& c, std::string_view o, std::string_view v) -> Result<> {
             auto n = parse_count(o, v);
             if (!n) return fail(n.error());
             // This port is sent to, so 0 cannot stand for a free choice as it does for --control.
             if (*n < 1 || *n > 65535) return failf("{}: {} is not a port (1 to 65535)", o, *n);
             c.options.follow_push_dest_port = static_cast<std::uint16_t>(*n);
             return {};
         }},
        {"--start-idle", false,
         [](SimCommand& c, std::string_view, std::string_view) -> Result<> {
             // Sets only the starting state. Unlike with --paused, a PointCloud command can start
             // the stream later.
             c.options.source.settings.device_state = 6;  // Idle
             return {};
         }},
        {"--tarsel30", true,
         [](SimCommand& c, std::string_view o, std::string_view v) -> Result<> {
             auto n = parse_count(o, v);
             if (!n) return fail(n.error());
             // Tested before the cast, which would turn 4294967296 into serial number 0.
             if (*n > 0xFFFFFFFFull) return failf("{}: {} is not a 32-bit serial number", o, *n);
             c.options.source.settings.product_id = 4;  // Tarsel30
             c.options.source.settings.serial_number = static_cast<std::uint32_t>(*n);
             return {};
         }},
        {"--whitened-background", false,
         [](SimCommand& c, std::string_view, std::string_view) -> Result<> {
             c.options.whitened_background = BackgroundModel{};
             return {};
         }},
        {"--clock-offset-ms", true,
         [](SimCommand& c, std::string_view o, std::string_view v) -> Result<> {
             auto ms = parse_number(o, v);
             if (!ms) return fail(ms.error());
             // The limit also keeps the conversion below in range: 1e12 ms are 1e18 ns, while a
             // signed 64-bit number holds about 9.2e18.
             if (std::abs(*ms) > 1e12)  // 30 years either way
                 return failf("{}: {} ms is further off than any clock", o, *ms);
             // Fractions of a millisecond are kept: 1.5 becomes 1,500,000 ns.
             c.options.fpga_clock_offset_ns = std::llround(*ms * 1e6);
             return {};
         }},
        {"--clock-drift-ppm", true,
         [](SimCommand& c, std::string_view o, std::string_view v) -> Result<> {
             auto ppm = parse_number(o, v);
             if (!ppm) return fail(ppm.error());
             // At the limit of 100000 ppm the clock gains or loses 100 ms in every second.
             if (std::abs(*ppm) > 1e5) return failf("{}: {} ppm is not within +-100000", o, *ppm);
             c.options.fpga_clock_drift_ppm = *ppm;
             return {};
         }},
        {"--sdl-reject", true,
         [](SimCommand& c, std::string_view o, std::string_view v) -> Result<> {
             auto n = parse_count(o, v);
             if (!n) return fail(n.error());
             // 0 must stay out because the state machine reads a reject_status of 0 as no forced
             // rejection, and 1 because it reports a command still in processing.
             if (!(*n == 2 || (*n >= 4 && *n <= 8) || *n == 14 || *n == 15))
                 return failf("{}: {} is not a status a sensor rejects with (2, 4 to 8, 14, 15)", o,
                              *n);
             c.options.sdl_policy.reject_status = static_cast<std::uint8_t>(*n);
             return {};
         }},
        {"--sdl-reject-count", true,
         [](SimCommand& c, std::string_view o, std::string_view v) -> Result<> {
             auto n = parse_count(o, v);
             if (!n) return fail(n.error());
             // In the policy a count of 0 means no limit, so an explicit 0 would reject every
             // command instead of none.
             if (*n == 0) return failf("{}: give 1 or more (all commands: leave it out)", o);
             c.options.sdl_policy.reject_count = *n;
             return {};
         }},
        {"--sdl-ignore", false,
         [](SimCommand& c, std::string_view, std::string_view) -> Result<> {
             c.options.sdl_policy.ignore = true;
             return {};
         }},
        {"--sdl-apply-delay", true,
         [](SimCommand& c, std::string_view o, std::string_view v) -> Result<> {
             auto n = parse_count(o, v);
             if (!n) return fail(n.error());
             // The parsed number is in milliseconds, so the limit is 3600 seconds. It also keeps
             // the delay small enough to be added to a clock time without overflow.
             if (*n > 3'600'000) return failf("{}: {} ms is longer than an hour", o, *n);
             c.options.sdl_policy.apply_delay = std::chrono::milliseconds(*n);
             return {};
         }},
        {"--drop-first-responses", true,
         [](SimCommand& c, std::string_view o, std::string_view v) -> Result<> {
             auto n = parse_count(o, v);
             if (!n) return fail(n.error());
             c.options.response_drops.first = *n;
             return {};
         }},
        {"--response-loss", true,
         [](SimCommand& c, std::string_view o, std::string_view v) -> Result<> {
             auto p = parse_number(o, v);
             if (!p) return fail(p.error());
             if (*p < 0.0 || *p > 1.0) return failf("{}: {} is not a probability (0 to 1)", o, *p);
             c.options.response_drops.probability = *p;
             return {};
         }},
        {"--counter-reset-after-frames", true,
         [](SimCommand& c, std::string_view o, std::string_view v) -> Result<> {
             auto n = parse_count(o, v);
             if (!n) return fail(n.error());
             // Leaving the option out is the way to have no reset, so 0 is refused.
             if (*n == 0) return failf("{}: give 1 or more", o);
             c.options.counter_reset_after_frames = *n;
             return {};
         }},
        {"--stats-json", true,
         [](SimCommand& c, std::string_view o, std::string_view v) -> Result<> {
             // A single "-" is stored like a path; it is up to the code that writes the statistics
             // to tell them apart.
             if (v.empty()) return failf("{}: give a file path, or - for standard output", o);
             c.stats_json = std::string(v);
             return {};
         }},
        {"--help", false,
         [](SimCommand& c, std::string_view, std::string_view) -> Result<> {
             // Only sets a flag, so parsing goes on and a wrong option after --help is still
             // reported as an error.
             c.help = true;
             return {};
         }},
        {"-h", false,
         [](SimCommand& c, std::string_view, std::string_view) -> Result<> {
             c.help = true;
             return {};
         }},
    };
    return table;
}

}  // namespace

std::string sim_usage() {
    // This text is not made from options_table(), so a new option, limit or default has to be
    // entered here as well. Line breaks and spaces are printed as they stand, and a closing
    // parenthesis followed directly by a double quote would end the literal early.
    return R"(usage: halcyn-sim (--target IP:PORT | --multicast GROUP:PORT) [options]

Streams a simulated Tarsel sensor's peak and heartbeat datagrams over UDP.

Destination (or --follow-push-dest below):
  --target IP:PORT          send to one receiver
  --multicast GROUP:PORT    send to a multicast group (out of the loopback interface unless
                            --bind names another local address)
  --bind IP:PORT            local address of the sender
  --ttl N                   multicast time to live (default 1)
Pacing and length:
  --rate R                  1 = the sensor's real time (default), 2 = twice as fast, 0 = flat out
  --frames N                stop after N frames
  --duration S              stop after S seconds (at a frame start)
                            without either: run until SIGINT or SIGTERM
  --closing-heartbeat       at the limit, one more frame of a heartbeat alone, never lost, so
                            that a receiver hands on all it holds
Sensor:
  --scene wall|box|sky      what the sensor looks at (default box)
  --seed N                  seed of the signal model (default 1)
  --fps F                   frame rate reported and kept, 0.5 to 127.5 (default 10)
  --first-frame-counter N   heartbeat frame counter of the first frame (default 1000)
  --paused                  heartbeats only, the sensor idle whatever it is commanded
  --pool-frames N           distinct frames generated and replayed (default 24)
Faults ("every N": frames N, 2N, 3N ...):
  --loss P                  lose each message with probability P (its sequence number is used)
  --loss-seed N             seed of the losses, duplicates, reorderings and garbage (default 1)
  --duplicate P             send each message twice with probability P
  --reorder P               swap each pair of neighbouring peak datagrams with probability P
  --duplicate-last-ramp-every N
  --duplicate-first-ramp-every N
  --lose-heartbeat-every N
  --garbage-per-frame N     unparsable datagrams mixed into every frame
Control (the sensor's command and register channel):
  --control IP:PORT         serve register, whitening-RAM and SDL requests on this UDP address;
                            port 0: the system picks one (see --ready-file)
  --ready-file PATH         once ready to stream, write {"control": "IP:PORT"} (null without
                            --control) to PATH; it appears whole (written aside, then renamed),
                            and one left by an earlier run is removed at the start
  --follow-push-dest PORT   stream where network.push_dest_ip says: 0.0.0.0 = to the address
                            that wrote it, a group = to that group, at PORT; needs --control;
                            before the first write: to --target/--multicast, or nowhere
  --start-idle              start in Idle: heartbeats only until commanded to PointCloud
                            (default: streaming in PointCloud)
  --tarsel30 SERIAL         report a Tarsel 30 with this serial number (box TSL-30-SERIAL, e.g.
                            5 for TSL-30-005, which has default whitening weights) instead of
                            the software simulator
  --whitened-background     look into a covered calibration window: every peak record reports
                            the flat background whitened with the whitening RAMs as written
  --clock-offset-ms MS      FPGA clock minus host clock until the host sets it (default 0); the
                            stream's timestamps are FPGA clock time
  --clock-drift-ppm PPM     the FPGA clock runs PPM parts per million fast (negative: slow)
                            against the host's, from the start and from every set (default 0)
SDL and register policy (for tests of a client):
  --sdl-reject STATUS       reject SDL commands with this message status (2, 4 to 8, 14, 15)
  --sdl-reject-count N      ... only the next N commands, then judge them again (default all)
  --sdl-ignore              ignore SDL commands: heartbeats keep the old status and read-back
  --sdl-apply-delay MS      keep each SDL command in processing (status 1) for MS ms
  --drop-first-responses N  send no response to the first N register and RAM reads
  --response-loss P         then lose each read response with probability P (seed: --loss-seed)
  --counter-reset-after-frames N
                            after N frames the heartbeat frame counter starts again from the
                            first frame's, once (the sensor restarted its stream)
Output:
  --stats-json PATH|-       write what was sent as one JSON object at the end
  --help                    this text
)";
}

// Expects the arguments without the program's name, because each element is looked up as an
// option. The first error ends the parse and no partly filled command is returned. Handlers copy
// text into strings, so the result does not depend on the argument views.
Result<SimCommand> parse_sim_command(std::span<const std::string_view> args) {
    SimCommand command;
    // Set before the loop so that --scene can replace it; the help text names the same default.
    command.options.source.scene = scene_by_name("box");
    // Noise of 1 cm in range and 1 cm/s in speed. No option in the table changes these two.
    command.options.source.signal.range_noise_m = 0.01f;
    command.options.source.signal.speed_noise_mps = 0.01f;
    const auto& table = options_table();
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        std::string_view name = arg;
        std::optional<std::string_view> value;
        // Splits at the first equals sign, so "--ready-file=a=b" gives the path "a=b". Short
        // options are not split: "-h=1" is looked up whole and reported as unknown.
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        const auto option = std::find_if(table.begin(), table.end(),
                                         [&](const Option& o) { return o.name == name; });
        if (option == table.end()) return failf("unknown option '{}' (see --help)", arg);
        if (option->takes_value && !value) {
            if (i + 1 >= args.size()) return failf("{} needs a value", name);
            // Takes the next argument as it is, even if it starts with a dash. This lets
            // "--clock-offset-ms -5" work, but "--frames --help" then fails because "--help" is
            // not a number.
            value = args[++i];
        } else if (!option->takes_value && value) {
            // Also catches "--help=", where the value is present though empty.
            return failf("{} takes no value", name);
        }
        if (auto ok = option->apply(command, name, value.value_or("")); !ok)
            return fail(ok.error());
    }
    // Leaves before the checks below, so that --help works without a destination.
    if (command.help) return command;
    NetSimOptions& o = command.options;
    // Following the push destination is enough on its own: the stream then has nowhere to go until
    // the register is written.
    if (o.destination.empty() && !o.follow_push_dest_port)
        return fail("no destination: give --target IP:PORT or --multicast GROUP:PORT");
    if (o.follow_push_dest_port && o.control_bind.empty())
        return fail(
            "--follow-push-dest needs --control: the push destination is written through the "
            "control socket");
    // An ignored command is dropped in receive() and not judged, so a rejection could not take
    // place.
    if (o.sdl_policy.ignore && o.sdl_policy.reject_status != 0)
        return fail("--sdl-ignore and --sdl-reject exclude each other");
    // Without a status to reject with, the count would have no effect; the error makes that
    // visible.
    if (o.sdl_policy.reject_count != 0 && o.sdl_policy.reject_status == 0)
        return fail("--sdl-reject-count needs --sdl-reject STATUS");
    // Copied after the loop so that --loss-seed counts wherever it stands, and its default is
    // passed on if it was not given.
    o.response_drops.seed = o.faults.loss_seed;
    return command;
}

}  // namespace halcyn::sim
