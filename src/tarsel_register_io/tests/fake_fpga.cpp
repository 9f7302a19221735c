/*
 * Runs a UDP responder on loopback with its own thread. The constructor binds the socket, installs
 * serve as the default responder and starts run, which receives a datagram, parses it, calls the
 * responder, records the datagram, wakes waiting tests and sends the replies, in that order. One
 * mutex guards the responder, the record, the memories and the write filter, which the test thread
 * and the responder thread share. The responder is called with that mutex free, because serve
 * takes it itself.
 */
#include "fake_fpga.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <variant>

#include "tarsel_interface_contract/opcodes.h"
#include "tarsel_interface_contract/registers.h"

namespace halcyn::register_io::testing {

namespace {

// Rounds up to whole bytes: a 12-bit word takes (12 + 7) / 8 = 2 bytes, an 8-bit word 1.
std::size_t word_bytes(const contract::HeaderFields& header) {
    return (header.word_width + 7u) / 8u;
}

const Bytes* payload_of(const contract::Packet& packet) {
    if (const auto* w = std::get_if<contract::WriteRequest>(&packet.payload)) return &w->payload;
    return nullptr;
}

}  // namespace

Bytes response_to(const contract::Packet& request, const Bytes& payload) {
    contract::Packet response;
    response.payload = contract::ResponseMessage{payload};
    response.opcode = contract::opcode::kResponseMessage;
    // Reusing the request's header bytes gives the response the same sequence number as the
    // request.
    response.header = request.header;
    return contract::serialise(response);
}

// Header fields other than the sequence number keep their defaults, so the response need not match
// any request.
Bytes response_with_seq(std::uint16_t seq, const Bytes& payload) {
    contract::HeaderFields fields;
    fields.seq = seq;
    contract::Packet response;
    response.payload = contract::ResponseMessage{payload};
    response.opcode = contract::opcode::kResponseMessage;
    response.header = fields.encode();
    return contract::serialise(response);
}

FakeFpga::FakeFpga() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd_ < 0) throw std::runtime_error("fake fpga: socket failed");
    // Makes the kernel attach its receive time to each datagram, which run reads from the control
    // data.
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so fakes can run side by side; getsockname then
    // tells which one it was.
    address.sin_port = 0;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("fake fpga: bind failed");
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    responder_ = [this](const contract::Packet& request) {
        return serve(request);
    };
    // Started last, because run uses the socket and the responder at once.
    thread_ = std::thread([this] { run(); });
}

FakeFpga::~FakeFpga() {
    // The thread must have ended before the descriptor is closed, since it polls and receives on
    // it. It sees the flag after at most one 20 ms poll, or once it is done with the datagram in
    // hand.
    stop_.store(true);
    thread_.join();
    ::close(fd_);
}

std::string FakeFpga::address() const {
    return "127.0.0.1:" + std::to_string(port_);
}

// A datagram already being served keeps the responder that run copied for it; the new one applies
// from the next copy on.
void FakeFpga::set_responder(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

std::vector<Bytes> FakeFpga::serve(const contract::Packet& request) {
    std::lock_guard lock(mutex_);
    const auto header = request.header_fields();
    const std::size_t wb = word_bytes(header);
    const bool is_register = header.target == contract::kRegisterFileTarget;
    if (request.opcode == contract::opcode::kWriteRequest) {
        Bytes data = *payload_of(request);
        if (is_register) {
            registers_[header.address] = std::move(data);
        } else {
            // The filter runs with the mutex held, so it must not call the fake's locking methods.
            // It may change the data, even its size, as the sizes are taken afterwards.
            if (ram_write_filter_) ram_write_filter_(header.address, data);
            Bytes& ram = rams_[header.target];
            // Addresses count words, while the RAM is stored as bytes: address 729 with 2-byte
            // words starts at byte 1458.
            const std::size_t start = std::size_t{header.address} * wb;
            // Grows only, and a gap before the written range reads as zero.
            if (ram.size() < start + data.size()) ram.resize(start + data.size());
            std::copy(data.begin(), data.end(), ram.begin() + static_cast<long>(start));
        }
        return {};
    }
    if (request.opcode != contract::opcode::kReadRequest) return {};
    if (is_register) {
        const auto it = registers_.find(header.address);
        // A register that was never set reads as one word of zeros.
        return {response_to(request, it != registers_.end() ? it->second : Bytes(wb, 0))};
    }
    Bytes words(std::size_t{header.count} * wb, 0);
    const Bytes& ram = rams_[header.target];
    const std::size_t start = std::size_t{header.address} * wb;
    // The reply has the full requested length; words beyond what has been written stay zero.
    for (std::size_t i = 0; i < words.size() && start + i < ram.size(); ++i)
        words[i] = ram[start + i];
    return {response_to(request, words)};
}

std::vector<ReceivedDatagram> FakeFpga::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

bool FakeFpga::wait_for_received(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // Releases the mutex while waiting, so run can add to the record, and returns at once if the
    // count is already reached.
    return arrived_.wait_for(lock, limit, [&] { return received_.size() >= count; });
}

void FakeFpga::set_register(std::uint16_t address, Bytes value) {
    std::lock_guard lock(mutex_);
    registers_[address] = std::move(value);
}

Bytes FakeFpga::ram(std::uint8_t target) const {
    std::lock_guard lock(mutex_);
    const auto it = rams_.find(target);
    return it == rams_.end() ? Bytes{} : it->second;
}

void FakeFpga::set_ram_write_filter(std::function<void(std::uint16_t, Bytes&)> filter) {
    std::lock_guard lock(mutex_);
    ram_write_filter_ = std::move(filter);
}

void FakeFpga::run() {
    // Larger than the biggest UDP payload, so no datagram is cut off.
    std::array<std::uint8_t, 65536> buffer{};
    std::array<char, CMSG_SPACE(sizeof(timespec))> control{};
    while (!stop_.load()) {
        pollfd readable{fd_, POLLIN, 0};
        if (::poll(&readable, 1, 20) <= 0) continue;

        sockaddr_in from{};
        iovec io{buffer.data(), buffer.size()};
        // Built anew for each datagram, because recvmsg overwrites the name and control lengths
        // with what it actually filled in.
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        const ssize_t size = ::recvmsg(fd_, &message, 0);
        if (size < 0) continue;

        ReceivedDatagram datagram;
        datagram.bytes.assign(buffer.begin(), buffer.begin() + size);
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec stamp{};
                std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                datagram.kernel_unix_ns = static_cast<std::uint64_t>(stamp.tv_sec) * 1000000000u +
                                          static_cast<std::uint64_t>(stamp.tv_nsec);
            }
        }
        // A datagram that does not parse is still recorded, with an empty packet, and gets no
        // reply.
        if (auto packet = contract::parse(datagram.bytes)) datagram.packet = std::move(*packet);

        Responder responder;
        {
            std::lock_guard lock(mutex_);
            responder = responder_;
        }
        // Served before it counts as received, so that a test seeing it also sees its effect.
        const std::vector<Bytes> replies =
            datagram.packet ? responder(*datagram.packet) : std::vector<Bytes>{};
        {
            std::lock_guard lock(mutex_);
            received_.push_back(std::move(datagram));
        }
        arrived_.notify_all();
        // Sent after recording, so whoever gets a reply can already find its request in the
        // record.
        for (const Bytes& reply : replies)
            ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
                     sizeof from);
    }
}

}  // namespace halcyn::register_io::testing
