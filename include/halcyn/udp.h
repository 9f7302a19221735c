#ifndef HALCYN_UDP_H
#define HALCYN_UDP_H
/* Raw IPv4 UDP sockets: a blocking receiver on a unicast address or a multicast group, and
 * a sender towards one unicast peer or one multicast group. Addresses are NUL-terminated
 * UTF-8: socket addresses as "IP:port", receiver group and interface as bare IPv4. A null or
 * invalid text makes a constructor return NULL. Nothing is printed and nothing unwinds. */
#include <stddef.h>
#include <stdint.h>

#include "halcyn/export.h"

HALCYN_EXTERN_C_BEGIN

/* Opaque handles, owned by the caller until free_receiver / free_sender. */
typedef struct UdpReceiver UdpReceiver;
typedef struct UdpSender UdpSender;

/* One received datagram. On success ok is 1 and data holds len bytes owned by the caller,
 * to be released with free_buffer(data, len); a zero-length datagram has a non-null data
 * that must not be dereferenced. On failure data is NULL, len 0 and ok 0. */
typedef struct ReceiveResult {
    uint8_t* data;
    size_t len;
    uint8_t ok;
} ReceiveResult;

HALCYN_STATIC_ASSERT(offsetof(ReceiveResult, data) == 0, "ReceiveResult.data offset");
HALCYN_STATIC_ASSERT(offsetof(ReceiveResult, len) == sizeof(uint8_t*), "ReceiveResult.len offset");
HALCYN_STATIC_ASSERT(offsetof(ReceiveResult, ok) == sizeof(uint8_t*) + sizeof(size_t),
                     "ReceiveResult.ok offset");
HALCYN_STATIC_ASSERT(sizeof(ReceiveResult) == sizeof(uint8_t*) + 2 * sizeof(size_t),
                     "ReceiveResult size");

/* Binds bind_addr (a host name is resolved; the first address that binds wins). */
HALCYN_API UdpReceiver* new_unicast_receiver_c(const char* bind_addr);
/* Binds bind_addr with address reuse and a 2 MiB receive buffer request, then joins
 * group_addr on interface_addr (0.0.0.0 lets the system choose). */
HALCYN_API UdpReceiver* new_multicast_receiver_c(const char* bind_addr, const char* group_addr,
                                                 const char* interface_addr);
/* Blocks until one datagram arrives. Fails for a NULL handle or a receiver in async mode. */
HALCYN_API ReceiveResult receive_c(UdpReceiver* receiver);
/* Releases a buffer from receive_c; does nothing when data is NULL or len is 0. */
HALCYN_API void free_buffer(uint8_t* data, size_t len);
/* Leaves the multicast group if any and closes the socket; NULL is ignored. */
HALCYN_API void free_receiver(UdpReceiver* receiver);

/* Binds bind_addr, sends to target_addr. */
HALCYN_API UdpSender* new_unicast_sender_c(const char* bind_addr, const char* target_addr);
/* Binds bind_addr, sends to group_addr (IPv4 "IP:port") with the given time-to-live; 0
 * means 5. */
HALCYN_API UdpSender* new_multicast_sender_c(const char* bind_addr, const char* group_addr,
                                             int ttl);
/* Sends data[0..len) as one datagram through the handle stored at *sender: 1 sent, 0 failed
 * (also for a NULL address or a NULL handle there). A unicast sender whose peer refused an
 * earlier datagram still reports 1. */
HALCYN_API uint8_t send_c(UdpSender* const* sender, const uint8_t* data, size_t len);
/* Closes the socket; NULL is ignored. */
HALCYN_API void free_sender(UdpSender* sender);

HALCYN_EXTERN_C_END

#endif
