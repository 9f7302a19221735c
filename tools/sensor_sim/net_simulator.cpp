/*
 * Streams pooled sensor frames over UDP at a set pace, adds the planned faults and counts what
 * goes out. After the options are checked, one loop takes each frame from its plan through
 * rendering into a batch to the socket. Control requests come in from the side: they change the
 * SDL state, the registers or the push destination, and the loop picks the changes up at a frame
 * start or, for the destination, before a batch. The sender, the published statistics and the
 * pushed destination each have a mutex of their own. A simulator runs once, either through start()
 * and wait() or by a direct call of run().
 */
#include "sensor_sim/net_simulator.h"

#include <cmath>
#include <cstring>
#include <span>
#include <vector>

#include "halcyn_core/log.h"
#include "sensor_sim/pacing.h"
#include "sensor_sim/pool_builder.h"
#include "tarsel_interface_contract/crc16.h"
#include "udp_base/udp_sender.h"

namespace halcyn::sim {
namespace {

using Clock = Pacer::Clock;
namespace hb = contract::heartbeat_offset;

// Slower than this, one frame would take hours.
constexpr double kMinRate = 0.001;
// A clock further off than this is broken rather than drifting.
constexpr double kMaxDriftPpm = 1e5;

// The heartbeat's SDL block: the read-back in the SdlCommand layout, then the status.
static_assert(hb::kFrameRate == hb::kDeviceState + contract::sdl_offset::kReqFrameRate);
static_assert(hb::kHfov == hb::kDeviceState + contract::sdl_offset::kReqHfov);
static_assert(hb::kHfovCenter == hb::kDeviceState + contract::sdl_offset::kReqHfovCenter);
static_assert(hb::kRampBandwidth == hb::kDeviceState + contract::sdl_offset::kReqRampBandwidth);
static_assert(hb::kRampLength == hb::kDeviceState + contract::sdl_offset::kReqRampLength);
// The read-back ends right where the status begins, so write_sdl_echo can copy all eight bytes in
// one go without touching the status.
static_assert(hb::kSdlStatus == hb::kDeviceState + SdlEcho::kReadbackSize);

// Leaves out 0 (no forced rejection), 1 (still in processing) and 3 (applied), none of which tells
// a client that its command was turned down.
bool valid_reject_status(std::uint8_t status) {
    return status == 2 || (status >= 4 && status <= 8) || status == 14 || status == 15;
}

// Reports the first problem found. create() calls it before it opens a socket or builds a pool, so
// bad options cost nothing.
Result<> check(const NetSimOptions& o) {
    if (o.destination.empty() && !o.follow_push_dest_port)
        return fail("no destination: give an IP:PORT to stream to");
    if (o.follow_push_dest_port && o.control_bind.empty())
        return fail(
            "following the push destination needs a control socket: the destination is written "
            "through it");
    if (!std::isfinite(o.rate) || o.rate < 0.0)
        return failf("rate {} is not a factor of 0 (flat out) or more", o.rate);
    if (o.rate > 0.0 && o.rate < kMinRate)
        return failf("rate {} is below the slowest pace of {}", o.rate, kMinRate);
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too; `p < 0 || p > 1` would let it through.
    if (!(o.faults.loss_probability >= 0.0 && o.faults.loss_probability <= 1.0))
        return failf("loss probability {} is not within 0..1", o.faults.loss_probability);
    if (!(o.faults.duplicate_probability >= 0.0 && o.faults.duplicate_probability <= 1.0))
        return failf("duplicate probability {} is not within 0..1", o.faults.duplicate_probability);
    if (!(o.faults.reorder_probability >= 0.0 && o.faults.reorder_probability <= 1.0))
        return failf("reorder probability {} is not within 0..1", o.faults.reorder_probability);
    if (o.duration_s && !(std::isfinite(*o.duration_s) && *o.duration_s > 0.0))
        return failf("duration {} s is not a positive number of seconds", *o.duration_s);
    if (!o.source.scene) return fail("no scene to look at");
    if (o.chunk <= std::chrono::nanoseconds::zero())
        return fail("the pacing chunk must be positive");
    // With 0 the batch loop in run() could never take a datagram, and the frame would never end.
    if (o.max_batch == 0) return fail("max_batch must be at least 1");
    if (o.sdl_policy.reject_status != 0 && !valid_reject_status(o.sdl_policy.reject_status))
        return failf("SDL rejection status {} is not one a sensor rejects with (2, 4 to 8, 14, 15)",
                     o.sdl_policy.reject_status);
    if (o.sdl_policy.apply_delay < std::chrono::milliseconds::zero())
        return fail("the SDL apply delay must not be negative");
    if (!(o.response_drops.probability >= 0.0 && o.response_drops.probability <= 1.0))
        return failf("response loss probability {} is not within 0..1",
                     o.response_drops.probability);
    if (!std::isfinite(o.fpga_clock_drift_ppm) || std::abs(o.fpga_clock_drift_ppm) > kMaxDriftPpm)
        return failf("clock drift {} ppm is not within +-{} ppm", o.fpga_clock_drift_ppm,
                     kMaxDriftPpm);
    // With 0, render_index() would hand back every frame number unchanged, so no reset would ever
    // show.
    if (o.counter_reset_after_frames && *o.counter_reset_after_frames == 0)
        return fail("the frame counter can reset after 1 frame at the earliest");
    return {};
}

std::uint64_t wall_clock_ns() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

double seconds_since(Clock::time_point origin) {
    return std::chrono::duration<double>(Clock::now() - origin).count();
}

// A host time read on a clock `deviation_ns` ahead of the host's.
std::uint64_t shifted(std::uint64_t host_ns, std::int64_t deviation_ns) {
    // A clock set back past zero reads 0 instead of wrapping to a huge time. Adding 1 before the
    // negation and again after it keeps the smallest int64 from overflowing. With a deviation of
    // -5, host time 3 gives 5 > 3 and so 0.
    if (deviation_ns < 0 && static_cast<std::uint64_t>(-(deviation_ns + 1)) + 1 > host_ns) return 0;
    // The cast turns a negative deviation into its value modulo 2^64, and the unsigned addition
    // wraps back: host time 8 and -5 give 3.
    return host_ns + static_cast<std::uint64_t>(deviation_ns);
}

// Writes the SDL block into a rendered heartbeat datagram and renews its trailer.
void write_sdl_echo(std::span<std::uint8_t> datagram, const SdlEcho& echo) {
    std::uint8_t* payload = datagram.data() + contract::kHeaderSize;
    std::memcpy(payload + hb::kDeviceState, echo.readback.data(), echo.readback.size());
    payload[hb::kSdlStatus] = echo.msg_status;
    // The CRC covers header and payload, all but the trailer itself, so it has to be computed
    // after the last byte of the SDL block is in place.
    const std::size_t covered = datagram.size() - contract::kTrailerSize;
    le::store<std::uint16_t>(datagram.data() + covered, contract::crc16(datagram.first(covered)));
}

// Without a bind address, a multicast stream is bound to loopback and a unicast one to any
// interface; port 0 lets the system choose a free one.
Result<std::unique_ptr<udp::UdpSender>> open_sender(const NetSimOptions& o,
                                                    const std::string& destination,
                                                    bool multicast) {
    std::string bind = o.bind_address;
    if (bind.empty()) bind = multicast ? "127.0.0.1:0" : "0.0.0.0:0";
    auto sender = multicast ? udp::UdpSender::multicast(bind, destination, o.multicast_ttl)
                            : udp::UdpSender::unicast(bind, destination);
    if (!sender)
        return fail(Error(fmt::format("cannot send to {}", destination)).caused_by(sender.error()));
    // Asks the opened sender for the address it parsed, so the text of the destination is not
    // parsed a second time here.
    if (multicast && !(*sender)->destination().address().is_multicast())
        return failf("cannot send to {}: not a multicast group address", destination);
    return sender;
}

// send_many may take fewer than it was given; the rest follows in further calls.
Result<> send_all(udp::UdpSender& sender, std::span<const std::span<const std::uint8_t>> all) {
    std::size_t done = 0;
    while (done < all.size()) {
        auto sent = sender.send_many(all.subspan(done));
        if (!sent) return fail(Error("sending the stream failed").caused_by(sent.error()));
        // A call that succeeds but takes nothing would otherwise repeat this loop without end.
        if (*sent == 0) return fail("sending the stream failed: no datagram was taken");
        done += *sent;
    }
    return {};
}

}  // namespace

// The steps run from cheap to costly, and each failure returns before the next begins. The
// destination may be empty here when the stream follows the push destination; the sender then
// stays null until the first write.
Result<std::unique_ptr<NetworkSimulator>> NetworkSimulator::create(NetSimOptions options) {
    if (auto ok = check(options); !ok) return fail(ok.error());
    std::unique_ptr<udp::UdpSender> sender;
    if (!options.destination.empty()) {
        auto opened = open_sender(options, options.destination, options.multicast);
        if (!opened) return fail(opened.error());
        sender = std::move(*opened);
    }
    // Reads `options`, so it has to come before the line that moves them into the simulator.
    FramePool pool(options.source, options.pool_frames);
    std::unique_ptr<NetworkSimulator> simulator(
        new NetworkSimulator(std::move(options), std::move(sender), std::move(pool)));
    // Comes after construction because the control server keeps references to members and a
    // callback holding `this`.
    if (auto ok = simulator->open_control(); !ok) return fail(ok.error());
    return simulator;
}

// The initialisers after the first read `options_`, since the parameter has been moved from by
// then.
NetworkSimulator::NetworkSimulator(NetSimOptions options, std::unique_ptr<udp::UdpSender> sender,
                                   FramePool pool)
    : options_(std::move(options)),
      sender_(std::move(sender)),
      pool_(std::move(pool)),
      pool_settings_(ScanSettings::of(options_.source.settings)),
      clock_(options_.fpga_clock_offset_ns, options_.fpga_clock_drift_ppm),
      registers_(clock_, options_.major_fpga),
      background_(options_.whitened_background
                      ? std::optional<WhitenedBackground>(*options_.whitened_background)
                      : std::nullopt),
      sdl_(SdlEcho::of(options_.source.settings), options_.sdl_policy) {}

// An empty bind address is no error: control_ stays null, and the control counters stay zero.
Result<> NetworkSimulator::open_control() {
    if (options_.control_bind.empty()) return {};
    auto server = ControlServer::start(
        options_.control_bind, registers_, sdl_, options_.response_drops,
        [this](asio::ip::address_v4 value, const asio::ip::udp::endpoint& writer) {
            on_push_dest(value, writer);
        });
    if (!server) return fail(server.error());
    control_ = std::move(*server);
    return {};
}

NetworkSimulator::~NetworkSimulator() {
    // The thread reads the members: it ends before they go.
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

// Gives an empty endpoint while there is no sender: before the first push destination, or while
// follow_destination() swaps sockets. The lock keeps the sender from being destroyed during the
// call.
asio::ip::udp::endpoint NetworkSimulator::local_endpoint() const {
    std::lock_guard lock(sender_mutex_);
    return sender_ ? sender_->local_endpoint() : asio::ip::udp::endpoint();
}

asio::ip::udp::endpoint NetworkSimulator::destination() const {
    std::lock_guard lock(sender_mutex_);
    return sender_ ? sender_->destination() : asio::ip::udp::endpoint();
}

std::optional<asio::ip::udp::endpoint> NetworkSimulator::control_endpoint() const {
    if (!control_) return std::nullopt;
    return control_->local_endpoint();
}

// The stream's counts are those of the last publish(), while the control counts are read at this
// moment, so the two can be slightly apart.
SimStats NetworkSimulator::stats() const {
    SimStats stats;
    {
        std::lock_guard lock(stats_mutex_);
        stats = stats_;
    }
    if (control_) stats.control = control_->stats();
    return stats;
}

void NetworkSimulator::publish(const SimStats& stats) {
    std::lock_guard lock(stats_mutex_);
    stats_ = stats;
}

// Only notes the wish and leaves the socket to the streaming loop, which may be sending on it. A
// later write replaces one not yet picked up. The port comes from the options, not from the
// writer.
void NetworkSimulator::on_push_dest(asio::ip::address_v4 value,
                                    const asio::ip::udp::endpoint& writer) {
    if (!options_.follow_push_dest_port) {
        HLOG_INFO(kNetSimulatorTarget,
                  "push destination {} written by {}; not followed, the stream stays on {}",
                  value.to_string(), writer.address().to_string(), options_.destination);
        return;
    }
    // 0.0.0.0 means "stream back to the last sender".
    const asio::ip::address address = value.is_unspecified() ? writer.address() : value;
    std::lock_guard lock(push_mutex_);
    pushed_destination_ = asio::ip::udp::endpoint(address, *options_.follow_push_dest_port);
    push_pending_.store(true, std::memory_order_release);
}

void NetworkSimulator::follow_destination() {
    // Called before every batch, so the usual case costs one atomic exchange and no lock. The flag
    // is cleared before the destination is read: a write landing in between sets it again, and the
    // next call looks once more.
    if (!push_pending_.exchange(false, std::memory_order_acquire)) return;
    asio::ip::udp::endpoint wanted;
    {
        std::lock_guard lock(push_mutex_);
        if (!pushed_destination_) return;
        wanted = *pushed_destination_;
    }
    // Writing the same destination again keeps the socket and its local port. No lock is needed to
    // read sender_ here, as only the streaming loop replaces it.
    if (sender_ && sender_->destination() == wanted) return;
    const std::string text = fmt::format("{}:{}", wanted.address().to_string(), wanted.port());
    // The old socket goes first: a fixed local port is then free for the new one.
    {
        std::lock_guard lock(sender_mutex_);
        sender_.reset();
    }
    // Opened outside the lock so that the endpoint getters need not wait for it. On failure
    // sender_ stays null, and datagrams count as unaddressed until another destination is written.
    auto opened = open_sender(options_, text, wanted.address().is_multicast());
    if (!opened) {
        HLOG_ERROR(kNetSimulatorTarget, "cannot follow the push destination: {}",
                   opened.error().full());
        return;
    }
    std::lock_guard lock(sender_mutex_);
    sender_ = std::move(*opened);
    HLOG_INFO(kNetSimulatorTarget, "Following the push destination: streaming to {} {}",
              wanted.address().is_multicast() ? "group" : "receiver", text);
}

// The pool frame that stands for stream frame `frame`. With a reset after 100 frames, 99 stays 99,
// 100 becomes 0 and 250 becomes 150: the counter restarts once, not every 100 frames.
std::uint64_t NetworkSimulator::render_index(std::uint64_t frame) const {
    const auto& reset = options_.counter_reset_after_frames;
    return reset && frame >= *reset ? frame - *reset : frame;
}

Result<> NetworkSimulator::start() {
    // joinable() covers the time before the new thread has set ran_.
    if (ran_ || thread_.joinable()) return fail("the simulator has already run");
    thread_ = std::jthread([this](std::stop_token stop) { result_ = run(stop); });
    return {};
}

// Only asks, and returns at once; wait() gives the result. It does not reach a run() called
// directly, which obeys the token it was given.
void NetworkSimulator::stop() {
    thread_.request_stop();
}

// The join comes before result_ is read, since the thread writes it last. Further calls find the
// thread joined and return the same result again.
Result<SimStats> NetworkSimulator::wait() {
    if (!thread_.joinable() && !result_) return fail("the simulator was not started");
    if (thread_.joinable()) thread_.join();
    return *result_;
}

// Works on two time scales: frame_start and the plan's offsets are sensor time, which the pacer
// turns into host time by the rate. For each frame it waits for the start, settles pool and SDL
// state, makes the plan, then sends it in batches.
Result<SimStats> NetworkSimulator::run(std::stop_token stop) {
    if (ran_) return fail("the simulator has already run");
    ran_ = true;

    Pacer pacer(options_.rate, options_.chunk);
    const Clock::time_point origin = Clock::now();
    pacer.start(origin);
    const std::uint64_t start_ns =
        options_.start_time_ns != 0 ? options_.start_time_ns : wall_clock_ns();
    FramePlanner planner(pool_.peaks_per_frame(), options_.faults, options_.frame_faults);
    FramePlan plan;
    PoolBuilder builder(options_.source, options_.pool_frames);
    // Compares with the pool in use at the time of the call, so a waiting PointCloud command
    // passes once the matching pool has been swapped in.
    const auto scan_ready = [this](const ScanSettings& settings) {
        return settings == pool_settings_;
    };

    SimStats stats;
    SequenceTally dsp_tally;
    SequenceTally heartbeat_tally;
    RampTally ramp_tally;
    // Never resized after this, so the spans kept in `batch` stay valid while the batch is filled.
    std::vector<std::uint8_t> scratch(options_.max_batch * kHeartbeatDatagramSize);
    std::vector<std::span<const std::uint8_t>> batch;
    batch.reserve(options_.max_batch);

    if (options_.destination.empty())
        HLOG_INFO(kNetSimulatorTarget,
                  "Streaming to the push destination once written: {} ramps per frame, {} frames "
                  "pooled",
                  pool_.peaks_per_frame(), pool_.size());
    else
        HLOG_INFO(kNetSimulatorTarget,
                  "Streaming to {} {} at rate {}: {} ramps per frame, {} frames pooled",
                  options_.multicast ? "group" : "receiver", options_.destination, options_.rate,
                  pool_.peaks_per_frame(), pool_.size());

    auto publish_now = [&] {
        stats.elapsed_s = seconds_since(origin);
        stats.receiver = ReceiverView{dsp_tally.received,      dsp_tally.dropped,
                                      dsp_tally.duplicates,    heartbeat_tally.received,
                                      heartbeat_tally.dropped, heartbeat_tally.duplicates};
        stats.sequencer = SequencerView{ramp_tally.received, ramp_tally.dropped,
                                        ramp_tally.duplicates, ramp_tally.liveness_repeats};
        publish(stats);
    };

    // Whitening weights the background was last rendered with (none yet: copy them first).
    std::optional<std::uint64_t> weights_seen;
    std::uint64_t frame_start = 0;  // sensor time; frames last as long as their pool says
    for (std::uint64_t frame = 0; !stop.stop_requested(); ++frame) {
        // With a limit of 3, frames 0, 1 and 2 are sent. A closing heartbeat then makes frame 3
        // one more pass, which also counts in stats.frames.
        bool at_limit = options_.frames && frame >= *options_.frames;
        if (options_.duration_s && !at_limit) {
            // A paced stream is measured by its schedule, so the number of frames does not hang on
            // how promptly the thread wakes. With frames due at 0, 0.1, 0.2 and 0.3 s and a limit
            // of 0.25 s, three are sent. Flat out, only real time can tell.
            const double elapsed =
                pacer.paced() ? pacer.host_offset_ns(frame_start) * 1e-9 : seconds_since(origin);
            at_limit = elapsed >= *options_.duration_s;
        }
        const bool closing = at_limit && options_.closing_heartbeat;
        if (at_limit && !closing) break;

        // The heartbeat reports the SDL block as it stands when the frame starts, and ramps
        // follow it only if it is scanning then.
        while (!stop.stop_requested() && !pacer.is_due(frame_start, Clock::now()))
            pacer.wait_for_next_chunk();
        if (stop.stop_requested()) break;

        // New scan settings: their pool is made in the background and used from a frame start.
        if (auto built = builder.take(); built && built->settings == sdl_.wanted_settings()) {
            // A pool finished for settings no longer wanted is dropped by the test above. Pool,
            // settings and planner change together, as plan and rendering must agree on the ramps
            // per frame.
            pool_ = std::move(built->pool);
            pool_settings_ = built->settings;
            planner.set_peaks_per_frame(pool_.peaks_per_frame());
            HLOG_INFO(kNetSimulatorTarget, "New scan settings from frame {}: {} ramps per frame",
                      frame, pool_.peaks_per_frame());
        }
        // While a build is running a newer wish just waits: it is compared again at each frame
        // start. The old pool goes on streaming meanwhile.
        if (const ScanSettings wanted = sdl_.wanted_settings();
            wanted != pool_settings_ && !builder.busy())
            builder.request(wanted);
        if (background_ && registers_.whitening_version() != weights_seen) {
            // The version is noted before the weights are copied. A write in between then leaves a
            // newer version behind, and the next frame copies again.
            weights_seen = registers_.whitening_version();
            background_->set_weights(registers_.whitening_rams());
        }
        // Asked after the pool swap, so a command waiting for that pool is applied in this very
        // frame. The echo is taken once and serves every heartbeat copy of the frame.
        const SdlEcho echo = sdl_.heartbeat(Clock::now(), scan_ready);
        const bool scanning =
            echo.state_raw() == static_cast<std::uint8_t>(contract::SdlState::PointCloud);
        if (closing)
            planner.plan_clean_heartbeat(frame, plan);
        else
            planner.plan(frame, plan, scanning);
        // Plans go by the running frame number and rendering by this index, so a counter reset
        // changes what the datagrams say but not which frame is planned.
        const std::uint64_t index = render_index(frame);
        const auto max_ramp = static_cast<std::uint16_t>(pool_.peaks_per_frame() - 1);

        // Stays empty if the whole frame was lost or unaddressed; on_frame_sent is then not
        // called.
        std::optional<Clock::time_point> last_sent;
        std::optional<std::int64_t> heartbeat_clock_error;
        std::size_t next = 0;
        while (next < plan.datagrams.size()) {
            if (stop.stop_requested()) break;
            follow_destination();
            const Clock::time_point now = Clock::now();
            const std::int64_t deviation = clock_.deviation_ns();
            batch.clear();
            std::uint8_t* slot = scratch.data();
            for (; next < plan.datagrams.size() && batch.size() < options_.max_batch; ++next) {
                const PlannedDatagram& d = plan.datagrams[next];
                // The first datagram not yet due ends the batch, even if a later one were due,
                // which keeps the planned order of arrival.
                if (!pacer.is_due(frame_start + d.offset_ns, now)) break;
                // The datagram is used up rather than held back, so a receiver that joins later
                // gets the current frame and no backlog.
                if (!sender_) {
                    ++stats.unaddressed;
                    continue;
                }
                // A reordered ramp still carries its own time.
                const std::uint64_t timestamp =
                    shifted(start_ns + pacer.host_offset_ns(frame_start + d.ramp * kRampPeriodNs),
                            deviation);
                const std::span<std::uint8_t> out(slot, kHeartbeatDatagramSize);
                std::size_t length = 0;
                switch (d.kind) {
                    case DatagramKind::Heartbeat:
                        // The number is used but takes no slot and reaches no tally. The gap shows
                        // at the next datagram sent: after 6 with 7 lost, 8 adds 8 - 6 - 1 = 1 to
                        // the drops.
                        if (d.lost) {
                            ++stats.heartbeats.lost;
                            continue;
                        }
                        length = pool_.render_heartbeat(index, d.seq, timestamp, out);
                        if (background_)
                            background_->rewrite_heartbeat_datagram(
                                out.first(length), frame * pool_.peaks_per_frame());
                        // Comes last, over the SDL block the pool was rendered with, and its CRC
                        // covers the background records as well.
                        write_sdl_echo(out.first(length), echo);
                        // If the heartbeat is sent twice, the reading of the later copy stands; if
                        // it is lost, there is none.
                        heartbeat_clock_error = clock_.deviation_ns();
                        ++stats.heartbeats.sent;
                        stats.heartbeats.duplicates += d.duplicate;
                        heartbeat_tally.add(d.seq);
                        // Has to come before ramp 0 is tallied: a second copy repeats the frame
                        // counter, and its ramp 0 then counts as a liveness repeat, not as a
                        // duplicate. From ramp 5999 of 6000 to 0 the tally skips (5999 - 5999) + 0
                        // = 0 ramps.
                        ramp_tally.heartbeat(pool_.frame_counter(index));
                        ramp_tally.ramp(0, max_ramp);  // the ramp embedded in it
                        if (!stats.first_heartbeat_frame)
                            stats.first_heartbeat_frame = pool_.frame_counter(index);
                        stats.last_heartbeat_frame = pool_.frame_counter(index);
                        break;
                    case DatagramKind::Peaks:
                        if (d.lost) {
                            ++stats.peaks.lost;
                            continue;
                        }
                        length = pool_.render_ramp(index, d.ramp, d.seq, timestamp, out);
                        if (background_)
                            background_->rewrite_peaks_datagram(
                                out.first(length), frame * pool_.peaks_per_frame() + d.ramp);
                        ++stats.peaks.sent;
                        stats.peaks.duplicates += d.duplicate;
                        dsp_tally.add(d.seq);
                        ramp_tally.ramp(static_cast<std::uint16_t>(d.ramp), max_ramp);
                        stats.reordered += d.reordered;
                        break;
                    // Carries no sequence number, so it stays out of the receiver and sequencer
                    // tallies.
                    case DatagramKind::Garbage: {
                        const Datagram& garbage = plan.garbage[d.garbage];
                        std::copy(garbage.begin(), garbage.end(), slot);
                        length = garbage.size();
                        ++stats.garbage;
                        break;
                    }
                }
                batch.emplace_back(slot, length);
                // Slots are packed by actual length, so the next datagram starts where this one
                // ends.
                slot += length;
                ++stats.datagrams;
                stats.bytes += length;
            }
            if (!batch.empty()) {
                // sender_ cannot be null here: datagrams enter the batch only while there is a
                // sender, and it is replaced only before a batch is filled.
                if (auto sent = send_all(*sender_, batch); !sent) {
                    publish_now();
                    HLOG_ERROR(kNetSimulatorTarget, "{}", sent.error().full());
                    return fail(sent.error());
                }
                last_sent = Clock::now();
            }
            publish_now();
            // Waits only when the next datagram still lies ahead, so a stream running late catches
            // up without pausing.
            if (next < plan.datagrams.size() &&
                !pacer.is_due(frame_start + plan.datagrams[next].offset_ns, Clock::now()))
                pacer.wait_for_next_chunk();
        }
        if (next < plan.datagrams.size()) break;  // stopped within the frame
        ++stats.frames;
        // Runs on the streaming thread: time spent in the callback holds up the next frame.
        if (options_.on_frame_sent && last_sent)
            options_.on_frame_sent(FrameSent{frame, pool_.frame_counter(index), stats.datagrams,
                                             *last_sent, heartbeat_clock_error});
        // Adds up sensor time from the pool's own period instead of reading a clock, so late
        // sending does not shift later frames.
        frame_start += pool_.frame_period_ns();
        if (closing) break;
    }

    publish_now();
    // The published copies leave the control counts to stats(); the returned one has to carry them
    // itself.
    if (control_) stats.control = control_->stats();
    HLOG_INFO(kNetSimulatorTarget,
              "Stream ended after {} frames in {:.3f} s: {} peak datagrams ({} lost, {} "
              "duplicates), {} heartbeats ({} lost), {} garbage",
              stats.frames, stats.elapsed_s, stats.peaks.sent, stats.peaks.lost,
              stats.peaks.duplicates, stats.heartbeats.sent, stats.heartbeats.lost, stats.garbage);
    return stats;
}

}  // namespace halcyn::sim
