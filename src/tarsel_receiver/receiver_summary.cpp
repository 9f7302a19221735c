/*
 * Writes the final counts to the log, one line per count, choosing info or warning by whether the
 * count is zero. Received messages include those later lost to backpressure, because they are
 * counted before batching.
 */
#include "receiver_summary.h"

#include "halcyn_core/log.h"
#include "tarsel_receiver/receiver_target.h"

namespace halcyn::receiver {
namespace {

// The total is received plus dropped, the same denominator the rate was computed with. The rate
// arrives as a fraction: 2 dropped and 98 received log "2 / 100 [2.000000000%]". Nine decimals
// keep a very rare loss from printing as zero.
void log_udp_drops(const char* kind, std::uint64_t dropped, std::uint64_t received,
                   double drop_rate) {
    if (dropped == 0) {
        HLOG_INFO(kReceiverTarget, "No {} UDP drops", kind);
        return;
    }
    HLOG_WARN(kReceiverTarget, "{} dropped (UDP): {} / {} [{:.9f}%]", kind, dropped,
              dropped + received, drop_rate * 100.0);
}

void log_duplicates(const char* kind, std::uint64_t duplicates) {
    if (duplicates == 0) {
        HLOG_INFO(kReceiverTarget, "No {} duplicates", kind);
        return;
    }
    HLOG_WARN(kReceiverTarget, "{} duplicates: {}", kind, duplicates);
}

}  // namespace

void log_receiver_summary(const ReceiverStats& stats) {
    HLOG_INFO(kReceiverTarget, "Total received DSP messages: {}", stats.dsp_received);
    HLOG_INFO(kReceiverTarget, "Total received Heartbeat messages: {}", stats.heartbeats_received);
    if (stats.backpressure_dropped == 0) {
        HLOG_INFO(kReceiverTarget, "No backpressure drops");
    } else {
        HLOG_WARN(kReceiverTarget, "Dropped (backpressure): {}", stats.backpressure_dropped);
    }
    log_udp_drops("DSP", stats.dsp_dropped, stats.dsp_received, stats.dsp_drop_rate);
    log_duplicates("DSP", stats.dsp_duplicates);
    log_udp_drops("Heartbeat", stats.heartbeats_dropped, stats.heartbeats_received,
                  stats.heartbeat_drop_rate);
    log_duplicates("Heartbeat", stats.heartbeat_duplicates);
}

}  // namespace halcyn::receiver
