/*
 * Receives UDP datagrams through one kernel socket that starts out blocking and can be switched,
 * once and for good, to an asio executor. The two factories bind the socket, and the multicast one
 * also sizes its buffer and joins the group; failures come back as error results. Until
 * convert_to_async succeeds only the blocking receive and the buffer enlargement work, and
 * afterwards only the awaitable and batch calls do. The shared Impl holds both sockets, and the
 * presence of the async one is the mode flag that these calls check first.
 */
#include "udp_base/udp_receiver.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include <asio/io_context.hpp>
#include <asio/ip/multicast.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "datagram_batch_impl.h"
#include "halcyn_core/log.h"
#include "receive_buffer.h"
#include "udp_base/socket_address.h"

namespace halcyn::udp {
namespace {

// Returned by receive(), which needs the blocking mode. kAsyncOnly is its counterpart for the
// calls that need an executor.
constexpr const char* kSyncOnly = "Socket is in async mode";
constexpr const char* kAsyncOnly = "Socket is in sync mode. Call convert_to_async first";

Error os_error(std::string what, const std::error_code& ec) {
    return Error(std::move(what)).caused_by(ec.message());
}

// Reads errno itself, so it has to be called straight after the failing system call, before
// anything else can overwrite the value.
Error errno_error(std::string what) {
    return os_error(std::move(what), std::error_code(errno, std::system_category()));
}

// SO_RCVBUF exactly as the kernel reports it (Asio halves the value on Linux).
Result<int> read_receive_buffer(int fd) {
    int size = 0;
    socklen_t length = sizeof size;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &length) != 0)
        return fail(errno_error("could not read the receive buffer size"));
    return size;
}

Result<> write_receive_buffer(int fd, int size) {
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0)
        return fail(errno_error("could not set the receive buffer size"));
    return {};
}

struct Membership {
    asio::ip::address_v4 group;
    asio::ip::address_v4 interface;
};

}  // namespace

// Member order matters: sync_context is declared before the socket that uses it and is therefore
// destroyed after it. The executor behind async_socket belongs to the caller, and its context has
// to outlive this object.
struct UdpReceiver::Impl {
    // Owns the blocking socket; never run, since blocking calls need no reactor.
    asio::io_context sync_context;
    asio::ip::udp::socket sync_socket{sync_context};
    std::optional<asio::ip::udp::socket> async_socket;
    // Set only after a successful join, so the destructor leaves a group exactly when one was
    // joined.
    std::optional<Membership> membership;
    // One datagram of the largest size, reused by every blocking receive.
    std::vector<std::uint8_t> scratch;

    // The async socket wins once it exists, because conversion closes the blocking one. Code that
    // must work in both modes goes through here.
    asio::ip::udp::socket& socket() { return async_socket ? *async_socket : sync_socket; }
};

UdpReceiver::UdpReceiver(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Leaves the group through whichever socket is current. An error is dropped because a destructor
// has nobody to report it to, and closing the socket ends the membership anyway.
UdpReceiver::~UdpReceiver() {
    if (impl_->membership) {
        asio::error_code ignored;
        impl_->socket().set_option(asio::ip::multicast::leave_group(impl_->membership->group,
                                                                    impl_->membership->interface),
                                   ignored);
    }
}

Result<std::unique_ptr<UdpReceiver>> UdpReceiver::unicast(std::string_view bind_addr) {
    HLOG_INFO(kReceiverTarget, "Starting unicast receiver");
    HLOG_INFO(kReceiverTarget, "Binding to {}", bind_addr);
    auto impl = std::make_unique<Impl>();
    auto endpoints = resolve_socket_address(impl->sync_context, bind_addr);
    if (!endpoints) return fail(endpoints.error());
    Error last_error;
    // The text may yield several endpoints. They are tried in order, the first that binds wins,
    // and if none does the caller sees the error of the last one tried.
    for (const auto& endpoint : *endpoints) {
        // A fresh socket for each try closes itself when the try fails, so Impl only ever receives
        // one that is already bound.
        asio::ip::udp::socket socket(impl->sync_context);
        asio::error_code ec;
        socket.open(endpoint.protocol(), ec);
        if (!ec) socket.bind(endpoint, ec);
        if (!ec) {
            impl->sync_socket = std::move(socket);
            return std::unique_ptr<UdpReceiver>(new UdpReceiver(std::move(impl)));
        }
        last_error = os_error(fmt::format("could not bind to {}", to_string(endpoint)), ec);
    }
    return fail(std::move(last_error));
}

// Asks for the 2 MiB kernel receive buffer and logs how the request went.
static Result<> request_receive_buffer(int fd) {
    auto before = read_receive_buffer(fd);
    if (!before) return fail(before.error());
    const int requested = receive_buffer_request(*before);
    if (auto set = write_receive_buffer(fd, requested); !set) return fail(set.error());
    // Read back because the kernel may grant less than was asked without failing the call. The log
    // line therefore gets the real size, and a small grant is not an error.
    auto granted = read_receive_buffer(fd);
    if (!granted) return fail(granted.error());
    log_receive_buffer(*before, *granted, requested);
    return {};
}

Result<std::unique_ptr<UdpReceiver>> UdpReceiver::multicast(std::string_view bind_addr,
                                                            std::string_view group_addr,
                                                            std::string_view interface_addr) {
    // All three texts are parsed before a socket is opened. With several bad texts the error names
    // the group first, then the interface, then the bind address.
    auto group = parse_ipv4(group_addr);
    if (!group) return fail(group.error());
    auto interface = parse_ipv4(interface_addr);
    if (!interface) return fail(interface.error());
    auto endpoint = parse_socket_address(bind_addr);
    if (!endpoint) return fail(endpoint.error());

    auto impl = std::make_unique<Impl>();
    auto& socket = impl->sync_socket;
    asio::error_code ec;
    socket.open(asio::ip::udp::v4(), ec);
    if (ec) return fail(os_error("could not create the multicast socket", ec));
    // Must come before the bind to have any effect. It lets several receivers on one machine share
    // the group's port.
    socket.set_option(asio::socket_base::reuse_address(true), ec);
    if (ec) return fail(os_error("could not enable address reuse", ec));

    // Done before bind and join, so the larger buffer is in place when the first datagram can
    // arrive.
    if (auto sized = request_receive_buffer(socket.native_handle()); !sized)
        return fail(sized.error());

    socket.bind(*endpoint, ec);
    if (ec) return fail(os_error(fmt::format("could not bind to {}", to_string(*endpoint)), ec));
    socket.set_option(asio::ip::multicast::join_group(*group, *interface), ec);
    if (ec) {
        return fail(os_error(fmt::format("could not join multicast group {} on interface {}",
                                         group->to_string(), interface->to_string()),
                             ec));
    }
    impl->membership = Membership{*group, *interface};
    return std::unique_ptr<UdpReceiver>(new UdpReceiver(std::move(impl)));
}

Result<> UdpReceiver::enlarge_receive_buffer() {
    if (impl_->async_socket) return fail("Socket is in async mode");
    return request_receive_buffer(impl_->sync_socket.native_handle());
}

bool UdpReceiver::is_async() const {
    return impl_->async_socket.has_value();
}

asio::ip::udp::endpoint UdpReceiver::local_endpoint() const {
    // A failed query gives a default endpoint with port 0 instead of an error.
    asio::error_code ec;
    auto endpoint = impl_->socket().local_endpoint(ec);
    return ec ? asio::ip::udp::endpoint() : endpoint;
}

int UdpReceiver::native_handle() const {
    return impl_->socket().native_handle();
}

Result<std::vector<std::uint8_t>> UdpReceiver::receive() {
    if (impl_->async_socket) return fail(kSyncOnly);
    // Allocates on the first call only; later calls find the size already right.
    impl_->scratch.resize(kMaxUdpPayload);
    asio::error_code ec;
    const std::size_t length = impl_->sync_socket.receive(asio::buffer(impl_->scratch), 0, ec);
    if (ec) return fail(os_error("receive failed", ec));
    // The copy is cut to the received length, so the caller owns it and the next receive may reuse
    // the scratch space. A zero-length datagram gives an empty vector, not an error.
    return std::vector<std::uint8_t>(impl_->scratch.begin(),
                                     impl_->scratch.begin() + static_cast<std::ptrdiff_t>(length));
}

Result<> UdpReceiver::convert_to_async(const asio::any_io_executor& executor) {
    // Converting twice is harmless: the second call succeeds without looking at the executor it
    // was given.
    if (impl_->async_socket) return {};
    // The runtime's reactor gets a duplicate of the descriptor, so that a failure on the way
    // leaves the blocking socket as it was.
    const int duplicate = ::dup(impl_->sync_socket.native_handle());
    if (duplicate < 0) return fail(errno_error("could not duplicate the socket"));
    asio::ip::udp::socket async_socket(executor);
    asio::error_code ec;
    async_socket.assign(impl_->sync_socket.local_endpoint(ec).protocol(), duplicate, ec);
    // Until assign succeeds the duplicate has no owner and must be closed by hand. From then on
    // async_socket closes it, which is why the next error path has no close.
    if (ec) {
        ::close(duplicate);
        return fail(os_error("could not register the socket with the runtime", ec));
    }
    async_socket.non_blocking(true, ec);
    if (ec) return fail(os_error("could not make the socket non-blocking", ec));
    // This switches the mode, and it comes after the last step that can fail.
    impl_->async_socket.emplace(std::move(async_socket));
    impl_->sync_socket.close(ec);
    impl_->scratch = {};
    HLOG_INFO(kReceiverTarget, "Converted receiver to async mode");
    return {};
}

// Reports readiness without taking a datagram, so try_receive_many can follow and drain what has
// queued. Errors reach ec through redirect_error instead of being thrown, and the result stays an
// error value for the caller.
asio::awaitable<Result<>> UdpReceiver::wait_readable() {
    if (!impl_->async_socket) co_return fail(kAsyncOnly);
    asio::error_code ec;
    try {
        co_await impl_->async_socket->async_wait(asio::socket_base::wait_read,
                                                 asio::redirect_error(asio::use_awaitable, ec));
    } catch (const std::system_error& e) {
        // A coroutine that was already cancelled throws at its next wait.
        ec = e.code();
    }
    if (ec) co_return fail(os_error("waiting for the socket failed", ec));
    co_return Result<>{};
}

// Takes one datagram, writing straight into the caller's span, which must stay alive until the
// await finishes. A datagram longer than the span is cut to fit and its remaining bytes are lost.
asio::awaitable<Result<std::size_t>> UdpReceiver::async_receive(std::span<std::uint8_t> buffer) {
    if (!impl_->async_socket) co_return fail(kAsyncOnly);
    asio::error_code ec;
    std::size_t length = 0;
    try {
        length = co_await impl_->async_socket->async_receive(
            asio::buffer(buffer.data(), buffer.size()),
            asio::redirect_error(asio::use_awaitable, ec));
    } catch (const std::system_error& e) {
        ec = e.code();
    }
    if (ec) co_return fail(os_error("receive failed", ec));
    co_return length;
}

// Works on the raw descriptor, past asio. convert_to_async has made it non-blocking, so the mode
// check also keeps this call off a blocking socket.
Result<std::size_t> UdpReceiver::try_receive_many(DatagramBatch& batch) {
    if (!impl_->async_socket) return fail(kAsyncOnly);
    return batch.impl_->fill(impl_->async_socket->native_handle());
}

}  // namespace halcyn::udp
