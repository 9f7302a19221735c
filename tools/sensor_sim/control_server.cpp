/*
 * Serves register reads and writes and SDL commands that arrive as UDP datagrams on one IPv4
 * socket. start() opens and binds the socket, arms the first receive and runs the io context on a
 * thread of its own. The receive handler passes a datagram to serve(), which sorts it by payload
 * type, and arms the next receive only afterwards. Datagrams are therefore handled one at a time,
 * which lets them share buffer_ and sender_. The counts in stats_ are also read by callers of
 * stats(), so they are touched under stats_mutex_.
 */
#include "sensor_sim/control_server.h"

#include <algorithm>
#include <charconv>
#include <variant>

#include "halcyn_core/log.h"
#include "tarsel_interface_contract/packet.h"
#include "udp_base/socket_address.h"

namespace halcyn::sim {
namespace {

// The largest UDP payload.
constexpr std::size_t kMaxDatagram = 65536;

}  // namespace

Result<std::unique_ptr<ControlServer>> ControlServer::start(std::string_view bind_address,
                                                            RegisterFile& registers,
                                                            SdlStateMachine& sdl,
                                                            ResponseDrops drops,
                                                            PushDestHandler on_push_dest) {
    auto endpoint = udp::parse_socket_address(bind_address);
    if (!endpoint) return fail(Error("cannot open the control socket").caused_by(endpoint.error()));
    std::unique_ptr<ControlServer> server(
        new ControlServer(registers, sdl, drops, std::move(on_push_dest)));
    // One error code runs through the three steps: each runs only if the one before it succeeded,
    // so the first failure is the one reported.
    std::error_code ec;
    server->socket_.open(asio::ip::udp::v4(), ec);
    if (!ec) server->socket_.bind(*endpoint, ec);
    // Read back from the socket, since a bind to port 0 leaves the choice of port to the system.
    if (!ec) server->local_ = server->socket_.local_endpoint(ec);
    if (ec)
        return fail(Error(fmt::format("cannot open the control socket on {}", bind_address))
                        .caused_by(ec.message()));
    // Must come before the thread starts: run() returns at once when the context has no work
    // pending.
    server->receive_next();
    // The raw pointer stays good when the unique_ptr moves to the caller, as the object itself
    // does not move, and the destructor joins the thread before the members go.
    server->thread_ = std::thread([s = server.get()] { s->io_.run(); });
    HLOG_INFO(kControlTarget, "Serving register and SDL requests on {}:{}",
              server->local_.address().to_string(), server->local_.port());
    return server;
}

ControlServer::ControlServer(RegisterFile& registers, SdlStateMachine& sdl, ResponseDrops drops,
                             PushDestHandler on_push_dest)
    : registers_(registers),
      sdl_(sdl),
      drops_(drops),
      drop_rng_(drops.seed),
      drop_(std::clamp(drops.probability, 0.0, 1.0)),
      on_push_dest_(std::move(on_push_dest)),
      buffer_(kMaxDatagram) {}

ControlServer::~ControlServer() {
    // stop() makes run() return although a receive is still pending; without it the join would
    // wait forever. The thread is not joinable if start() failed before creating it.
    io_.stop();
    if (thread_.joinable()) thread_.join();
}

ControlStats ControlServer::stats() const {
    std::lock_guard lock(stats_mutex_);
    ControlStats stats = stats_;
    // The SDL counts are kept by the state machine and are merged into the returned copy only.
    stats.sdl = sdl_.counters();
    return stats;
}

void ControlServer::receive_next() {
    socket_.async_receive_from(
        asio::buffer(buffer_), sender_, [this](const std::error_code& ec, std::size_t length) {
            // An aborted receive is not armed again, which ends the chain. After other errors the
            // server logs and goes on receiving.
            if (ec == asio::error::operation_aborted) return;
            if (!ec)
                serve(std::span(buffer_).first(length), sender_);
            else
                HLOG_WARN(kControlTarget, "control receive failed: {}", ec.message());
            // Comes after serve() because the datagram is a view into buffer_, which the next
            // receive overwrites.
            receive_next();
        });
}

void ControlServer::serve(std::span<const std::uint8_t> datagram,
                          const asio::ip::udp::endpoint& sender) {
    auto packet = contract::parse(datagram);
    if (!packet) {
        HLOG_WARN(kControlTarget, "ignoring an unparsable datagram from {}: {}",
                  sender.address().to_string(), packet.error().full());
        std::lock_guard lock(stats_mutex_);
        ++stats_.refused;
        return;
    }
    if (std::holds_alternative<contract::ReadRequest>(packet->payload)) {
        serve_read(*packet, sender);
    } else if (const auto* write = std::get_if<contract::WriteRequest>(&packet->payload)) {
        serve_write(*packet, write->payload, sender);
    } else if (const auto* command = std::get_if<contract::SdlCommand>(&packet->payload)) {
        // SDL commands get no answer here and touch neither stats_ nor its lock; stats() asks the
        // state machine for their counts.
        sdl_.receive(*command, SdlStateMachine::Clock::now());
    } else {
        HLOG_WARN(kControlTarget, "ignoring a datagram with opcode {} from {}", packet->opcode,
                  sender.address().to_string());
        std::lock_guard lock(stats_mutex_);
        ++stats_.refused;
    }
}

// Answers a read with a response, or stays silent if the read is refused or its response is chosen
// to be dropped. A client sees the same silence in both cases; the counters tell them apart.
void ControlServer::serve_read(const contract::Packet& request,
                               const asio::ip::udp::endpoint& sender) {
    const contract::HeaderFields fields = request.header_fields();
    auto data = registers_.read(fields);
    if (!data) {
        HLOG_WARN(kControlTarget, "read seq {} refused: {}", fields.seq, data.error().full());
        std::lock_guard lock(stats_mutex_);
        ++stats_.refused;
        return;
    }
    // Asked only after the read has succeeded, so refused reads do not use up the planned drops.
    const bool dropped = drop_response();
    {
        std::lock_guard lock(stats_mutex_);
        ++stats_.reads;
        // The bool adds 0 or 1. A dropped response still counts as a read: three good reads with
        // two drops give 3 reads and 2 responses_dropped.
        stats_.responses_dropped += dropped;
    }
    if (dropped) {
        HLOG_DEBUG(kControlTarget, "dropping the response to read seq {}", fields.seq);
        return;
    }
    const auto response =
        contract::build_datagram(contract::opcode::kResponseMessage, request.header, *data);
    std::error_code ec;
    socket_.send_to(asio::buffer(response), sender, 0, ec);
    if (ec)
        HLOG_WARN(kControlTarget, "response to read seq {} not sent: {}", fields.seq, ec.message());
}

// Applies a write and counts it as done or refused. No response is sent in either case.
void ControlServer::serve_write(const contract::Packet& request, std::span<const std::uint8_t> data,
                                const asio::ip::udp::endpoint& sender) {
    const contract::HeaderFields fields = request.header_fields();
    auto effect = registers_.write(fields, data);
    {
        std::lock_guard lock(stats_mutex_);
        ++(effect ? stats_.writes : stats_.refused);
    }
    if (!effect) {
        HLOG_WARN(kControlTarget, "write seq {} refused: {}", fields.seq, effect.error().full());
        return;
    }
    // Runs on the server thread with the stats lock already released, so the handler may call
    // stats(). It holds up the next receive until it returns.
    if (effect->push_destination && on_push_dest_) on_push_dest_(*effect->push_destination, sender);
}

// Uses up the fixed count first, then leaves it to chance. With first = 2 the first two good reads
// lose their responses whatever the probability, and no random number is drawn for them. It
// changes drops_ and the generator without a lock, which relies on its being called from the
// server thread.
bool ControlServer::drop_response() {
    if (drops_.first > 0) {
        --drops_.first;
        return true;
    }
    return drop_.p() > 0.0 && drop_(drop_rng_);
}

}  // namespace halcyn::sim
