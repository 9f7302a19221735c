#pragma once
// Sizing the kernel receive buffer of a multicast socket: a burst of the sensor's stream
// must fit while the receive task is not scheduled.
namespace halcyn::udp {

// What a socket asks for given its current size: 2 MiB, or more if it already has more.
int receive_buffer_request(int current);

// Whether the kernel granted less than requested. `granted` is SO_RCVBUF as read back;
// Linux stores (and reports) twice the accepted request, the second half paying for its
// own bookkeeping, so there the report is halved before the comparison.
bool receive_buffer_capped(int granted, int requested);

// The one line that tells how the request went: the capped warning, or the info line
// (also when nothing changed). Values are logged as the kernel reported them.
void log_receive_buffer(int before, int granted, int requested);

}  // namespace halcyn::udp
