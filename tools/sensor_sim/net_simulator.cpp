#include "sensor_sim/net_simulator.h"

#include <cmath>
#include <span>
#include <vector>

#include "halcyn_core/log.h"
#include "sensor_sim/pacing.h"
#include "udp_base/udp_sender.h"

namespace halcyn::sim {
namespace {

using Clock = Pacer::Clock;

// Slower than this, one frame would take hours.
constexpr double kMinRate = 0.001;

Result<> check(const NetSimOptions& o) {
    if (o.destination.empty()) return fail("no destination: give an IP:PORT to stream to");
    if (!std::isfinite(o.rate) || o.rate < 0.0)
        return failf("rate {} is not a factor of 0 (flat out) or more", o.rate);
    if (o.rate > 0.0 && o.rate < kMinRate)
        return failf("rate {} is below the slowest pace of {}", o.rate, kMinRate);
    if (!(o.faults.loss_probability >= 0.0 && o.faults.loss_probability <= 1.0))
        return failf("loss probability {} is not within 0..1", o.faults.loss_probability);
    if (o.duration_s && !(std::isfinite(*o.duration_s) && *o.duration_s > 0.0))
        return failf("duration {} s is not a positive number of seconds", *o.duration_s);
    if (!o.source.scene) return fail("no scene to look at");
    if (o.chunk <= std::chrono::nanoseconds::zero())
        return fail("the pacing chunk must be positive");
    if (o.max_batch == 0) return fail("max_batch must be at least 1");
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

// send_many may take fewer than it was given; the rest follows in further calls.
Result<> send_all(udp::UdpSender& sender, std::span<const std::span<const std::uint8_t>> all) {
    std::size_t done = 0;
    while (done < all.size()) {
        auto sent = sender.send_many(all.subspan(done));
        if (!sent) return fail(Error("sending the stream failed").caused_by(sent.error()));
        if (*sent == 0) return fail("sending the stream failed: no datagram was taken");
        done += *sent;
    }
    return {};
}

}  // namespace

Result<std::unique_ptr<NetworkSimulator>> NetworkSimulator::create(NetSimOptions options) {
    if (auto ok = check(options); !ok) return fail(ok.error());
    std::string bind = options.bind_address;
    if (bind.empty()) bind = options.multicast ? "127.0.0.1:0" : "0.0.0.0:0";
    auto sender = options.multicast
                      ? udp::UdpSender::multicast(bind, options.destination, options.multicast_ttl)
                      : udp::UdpSender::unicast(bind, options.destination);
    if (!sender)
        return fail(
            Error(fmt::format("cannot send to {}", options.destination)).caused_by(sender.error()));
    if (options.multicast && !(*sender)->destination().address().is_multicast())
        return failf("cannot send to {}: not a multicast group address", options.destination);
    FramePool pool(options.source, options.pool_frames);
    return std::unique_ptr<NetworkSimulator>(
        new NetworkSimulator(std::move(options), std::move(*sender), std::move(pool)));
}

NetworkSimulator::NetworkSimulator(NetSimOptions options, std::unique_ptr<udp::UdpSender> sender,
                                   FramePool pool)
    : options_(std::move(options)), sender_(std::move(sender)), pool_(std::move(pool)) {}

NetworkSimulator::~NetworkSimulator() {
    // The thread reads the members: it ends before they go.
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

asio::ip::udp::endpoint NetworkSimulator::local_endpoint() const {
    return sender_->local_endpoint();
}

SimStats NetworkSimulator::stats() const {
    std::lock_guard lock(stats_mutex_);
    return stats_;
}

void NetworkSimulator::publish(const SimStats& stats) {
    std::lock_guard lock(stats_mutex_);
    stats_ = stats;
}

Result<> NetworkSimulator::start() {
    if (ran_ || thread_.joinable()) return fail("the simulator has already run");
    thread_ = std::jthread([this](std::stop_token stop) { result_ = run(stop); });
    return {};
}

void NetworkSimulator::stop() {
    thread_.request_stop();
}

Result<SimStats> NetworkSimulator::wait() {
    if (!thread_.joinable() && !result_) return fail("the simulator was not started");
    if (thread_.joinable()) thread_.join();
    return *result_;
}

Result<SimStats> NetworkSimulator::run(std::stop_token stop) {
    if (ran_) return fail("the simulator has already run");
    ran_ = true;

    Pacer pacer(options_.rate, options_.chunk);
    const Clock::time_point origin = Clock::now();
    pacer.start(origin);
    const std::uint64_t start_ns =
        options_.start_time_ns != 0 ? options_.start_time_ns : wall_clock_ns();
    const std::uint64_t period_ns = pool_.frame_period_ns();
    FramePlanner planner(pool_.peaks_per_frame(), options_.faults, options_.frame_faults);
    FramePlan plan;

    SimStats stats;
    SequenceTally dsp_tally;
    SequenceTally heartbeat_tally;
    std::vector<std::uint8_t> scratch(options_.max_batch * kHeartbeatDatagramSize);
    std::vector<std::span<const std::uint8_t>> batch;
    batch.reserve(options_.max_batch);

    HLOG_INFO(kNetSimulatorTarget,
              "Streaming to {} {} at rate {}: {} ramps per frame, {} frames pooled",
              options_.multicast ? "group" : "receiver", options_.destination, options_.rate,
              pool_.peaks_per_frame(), pool_.size());

    auto publish_now = [&] {
        stats.elapsed_s = seconds_since(origin);
        stats.receiver = ReceiverView{dsp_tally.received,      dsp_tally.dropped,
                                      dsp_tally.duplicates,    heartbeat_tally.received,
                                      heartbeat_tally.dropped, heartbeat_tally.duplicates};
        publish(stats);
    };

    for (std::uint64_t frame = 0; !stop.stop_requested(); ++frame) {
        if (options_.frames && frame >= *options_.frames) break;
        const std::uint64_t frame_start = frame * period_ns;
        if (options_.duration_s) {
            const double elapsed =
                pacer.paced() ? pacer.host_offset_ns(frame_start) * 1e-9 : seconds_since(origin);
            if (elapsed >= *options_.duration_s) break;
        }
        planner.plan(frame, plan);

        std::size_t next = 0;
        while (next < plan.datagrams.size()) {
            if (stop.stop_requested()) break;
            const Clock::time_point now = Clock::now();
            batch.clear();
            std::uint8_t* slot = scratch.data();
            for (; next < plan.datagrams.size() && batch.size() < options_.max_batch; ++next) {
                const PlannedDatagram& d = plan.datagrams[next];
                if (!pacer.is_due(frame_start + d.offset_ns, now)) break;
                // A reordered ramp still carries its own time.
                const std::uint64_t timestamp =
                    start_ns + pacer.host_offset_ns(frame_start + d.ramp * kRampPeriodNs);
                const std::span<std::uint8_t> out(slot, kHeartbeatDatagramSize);
                std::size_t length = 0;
                switch (d.kind) {
                    case DatagramKind::Heartbeat:
                        if (d.lost) {
                            ++stats.heartbeats.lost;
                            continue;
                        }
                        length = pool_.render_heartbeat(frame, d.seq, timestamp, out);
                        ++stats.heartbeats.sent;
                        stats.heartbeats.duplicates += d.duplicate;
                        heartbeat_tally.add(d.seq);
                        if (!stats.first_heartbeat_frame)
                            stats.first_heartbeat_frame = pool_.frame_counter(frame);
                        stats.last_heartbeat_frame = pool_.frame_counter(frame);
                        break;
                    case DatagramKind::Peaks:
                        if (d.lost) {
                            ++stats.peaks.lost;
                            continue;
                        }
                        length = pool_.render_ramp(frame, d.ramp, d.seq, timestamp, out);
                        ++stats.peaks.sent;
                        stats.peaks.duplicates += d.duplicate;
                        dsp_tally.add(d.seq);
                        break;
                    case DatagramKind::Garbage: {
                        const Datagram& garbage = plan.garbage[d.garbage];
                        std::copy(garbage.begin(), garbage.end(), slot);
                        length = garbage.size();
                        ++stats.garbage;
                        break;
                    }
                }
                batch.emplace_back(slot, length);
                slot += length;
                ++stats.datagrams;
                stats.bytes += length;
            }
            if (!batch.empty()) {
                if (auto sent = send_all(*sender_, batch); !sent) {
                    publish_now();
                    HLOG_ERROR(kNetSimulatorTarget, "{}", sent.error().full());
                    return fail(sent.error());
                }
            }
            publish_now();
            if (next < plan.datagrams.size() &&
                !pacer.is_due(frame_start + plan.datagrams[next].offset_ns, Clock::now()))
                pacer.wait_for_next_chunk();
        }
        if (next < plan.datagrams.size()) break;  // stopped within the frame
        ++stats.frames;
    }

    publish_now();
    HLOG_INFO(kNetSimulatorTarget,
              "Stream ended after {} frames in {:.3f} s: {} peak datagrams ({} lost, {} "
              "duplicates), {} heartbeats ({} lost), {} garbage",
              stats.frames, stats.elapsed_s, stats.peaks.sent, stats.peaks.lost,
              stats.peaks.duplicates, stats.heartbeats.sent, stats.heartbeats.lost, stats.garbage);
    return stats;
}

}  // namespace halcyn::sim
