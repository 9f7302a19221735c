/*
 * Checks how the UDP receive buffer size is chosen, judged and reported, using plain numbers
 * instead of a socket, so the results don't depend on the machine's limits. A request is derived
 * from the current size, the size reported afterwards is compared with it, and that comparison
 * decides between a warning and an info line. Log output is observed through a capture that must
 * exist before the logging call.
 */
#include "receive_buffer.h"

#include <gtest/gtest.h>

#include "halcyn_core/log.h"
#include "udp_base/udp_receiver.h"

namespace halcyn::udp {
namespace {

constexpr int kMiB = 1024 * 1024;

// The request is the larger of 2 MiB and the current size, so a 3 MiB buffer is never shrunk.
TEST(ReceiveBuffer, RequestsTwoMebibytesUnlessAlreadyLarger) {
    EXPECT_EQ(receive_buffer_request(212992), 2 * kMiB);
    EXPECT_EQ(receive_buffer_request(2 * kMiB), 2 * kMiB);
    EXPECT_EQ(receive_buffer_request(3 * kMiB), 3 * kMiB);
}

// Linux reports SO_RCVBUF at twice the size it accepted.
TEST(ReceiveBuffer, CappedComparesWhatTheKernelAccepted) {
    struct Case {
        int granted;
        int requested;
        bool capped;
    };
    // The rows fit halving the granted size before comparing: 3 MiB reported means 1.5 MiB
    // accepted, short of 2 MiB, while 4 MiB reported is exactly enough.
    for (const Case& c : {
             Case{4 * kMiB, 2 * kMiB, false},  // full request granted
             Case{8 * kMiB, 4 * kMiB, false},
             Case{3 * kMiB, 2 * kMiB, true},  // rmem_max of 1.5 MiB: looks larger, is not
             Case{2 * kMiB, 2 * kMiB, true},  // rmem_max of 1 MiB
             Case{425984, 2 * kMiB, true},    // the usual default rmem_max
         }) {
        EXPECT_EQ(receive_buffer_capped(c.granted, c.requested), c.capped)
            << c.granted << " for " << c.requested;
    }
}

TEST(ReceiveBuffer, CappedRequestLogsTheWarningOnly) {
    log::Capture capture;
    log_receive_buffer(212992, 425984, 2 * kMiB);
    EXPECT_EQ(capture.count(log::Level::warn, kReceiverTarget,
                            "OS capped the UDP receive buffer: granted 425984 bytes for a 2097152 "
                            "byte request. A small buffer makes burst packet loss more likely "
                            "under scheduling hiccups; raise net.core.rmem_max on Linux "
                            "(kern.ipc.maxsockbuf on macOS) to allow the full request."),
              1u);
    EXPECT_EQ(capture.records().size(), 1u);
}

// The second call starts and ends at 8 MiB. Half of that covers the 4 MiB request, so it takes the
// info line, whose wording stays "increased" although nothing changed.
TEST(ReceiveBuffer, GrantedRequestLogsTheInfoLineAlsoWhenUnchanged) {
    log::Capture capture;
    log_receive_buffer(212992, 4 * kMiB, 2 * kMiB);
    log_receive_buffer(8 * kMiB, 8 * kMiB, 4 * kMiB);
    EXPECT_EQ(capture.count(log::Level::info, kReceiverTarget,
                            "Kernel receive buffer size increased from 212992 -> 4194304 "
                            "(requested 2097152)"),
              1u);
    EXPECT_EQ(capture.count(log::Level::info, kReceiverTarget,
                            "Kernel receive buffer size increased from 8388608 -> 8388608 "
                            "(requested 4194304)"),
              1u);
    EXPECT_EQ(capture.records().size(), 2u);
}

}  // namespace
}  // namespace halcyn::udp
