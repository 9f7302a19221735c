/*
 * Decides how large a kernel receive buffer to request, judges from the size read back whether the
 * request was met, and logs the outcome.
 */
#include "receive_buffer.h"

#include <algorithm>

#include "halcyn_core/log.h"
#include "udp_base/udp_receiver.h"

namespace halcyn::udp {
namespace {

#if defined(__linux__)
constexpr int kReportedPerGrantedByte = 2;
#else
constexpr int kReportedPerGrantedByte = 1;
#endif

}  // namespace

int receive_buffer_request(int current) {
    // Never asks for less than the socket already has, so the request cannot shrink a buffer.
    return std::max(current, kRequestedReceiveBuffer);
}

bool receive_buffer_capped(int granted, int requested) {
    // On Linux a 2097152 byte request reported as 425984 counts as 212992 and is capped; reported
    // as 4194304 it counts as exactly 2097152 and is not.
    return granted / kReportedPerGrantedByte < requested;
}

void log_receive_buffer(int before, int granted, int requested) {
    if (receive_buffer_capped(granted, requested)) {
        HLOG_WARN(kReceiverTarget,
                  "OS capped the UDP receive buffer: granted {} bytes for a {} byte request. A "
                  "small buffer makes burst packet loss more likely under scheduling hiccups; "
                  "raise net.core.rmem_max on Linux (kern.ipc.maxsockbuf on macOS) to allow the "
                  "full request.",
                  granted, requested);
    } else {
        HLOG_INFO(kReceiverTarget,
                  "Kernel receive buffer size increased from {} -> {} (requested {})", before,
                  granted, requested);
    }
}

}  // namespace halcyn::udp
