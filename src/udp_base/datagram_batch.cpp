/*
 * Takes queued UDP datagrams off a socket in batches, with one successful recvmmsg call per fill.
 * The constructor ties the headers to slots in one block, fill lets the kernel write data and
 * lengths there, and operator[] returns views into that block. A later fill overwrites what
 * earlier views show.
 */
#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

#include "datagram_batch_impl.h"

namespace halcyn::udp {

DatagramBatch::Impl::Impl(std::size_t capacity, std::size_t size)
    : datagram_size(size), storage(capacity * size), slots(capacity), headers(capacity) {
    // The headers keep raw pointers into storage and slots, so neither vector may be resized
    // afterwards. With size 1500, slot 2 starts at byte 3000.
    for (std::size_t i = 0; i < capacity; ++i) {
        slots[i].iov_base = storage.data() + i * size;
        slots[i].iov_len = size;
        headers[i] = mmsghdr{};
        headers[i].msg_hdr.msg_iov = &slots[i];
        headers[i].msg_hdr.msg_iovlen = 1;
    }
}

Result<std::size_t> DatagramBatch::Impl::fill(int fd) {
    // Reset first, so that size() is 0 after an empty or failed fill too.
    count = 0;
    if (headers.empty()) return 0;
    // recvmmsg takes the count as an unsigned int.
    const auto vlen = static_cast<unsigned int>(std::min<std::size_t>(headers.size(), UINT_MAX));
    for (;;) {
        const int received = ::recvmmsg(fd, headers.data(), vlen, MSG_DONTWAIT, nullptr);
        if (received >= 0) {
            count = static_cast<std::size_t>(received);
            return count;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return fail(Error("recvmmsg failed").caused_by(std::system_category().message(errno)));
    }
}

DatagramBatch::DatagramBatch(std::size_t capacity, std::size_t datagram_size)
    : impl_(std::make_unique<Impl>(capacity, datagram_size)) {}

DatagramBatch::~DatagramBatch() = default;

std::size_t DatagramBatch::capacity() const {
    return impl_->headers.size();
}

std::size_t DatagramBatch::size() const {
    return impl_->count;
}

// The index is not checked; only those below size() belong to the last fill.
std::span<const std::uint8_t> DatagramBatch::operator[](std::size_t i) const {
    return {static_cast<const std::uint8_t*>(impl_->slots[i].iov_base),
            static_cast<std::size_t>(impl_->headers[i].msg_len)};
}

}  // namespace halcyn::udp
