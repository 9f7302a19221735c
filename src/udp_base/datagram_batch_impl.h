#pragma once
// The storage behind DatagramBatch: one contiguous block of `capacity` slots and the
// recvmmsg headers that point into it, built once so that a fill allocates nothing.
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "halcyn_core/error.h"
#include "udp_base/udp_receiver.h"

namespace halcyn::udp {

struct DatagramBatch::Impl {
    Impl(std::size_t capacity, std::size_t datagram_size);

    // Takes the datagrams already queued on `fd` without waiting; 0 when none is waiting.
    Result<std::size_t> fill(int fd);

    std::size_t datagram_size;
    std::size_t count = 0;
    std::vector<std::uint8_t> storage;
    std::vector<iovec> slots;
    std::vector<mmsghdr> headers;
};

}  // namespace halcyn::udp
