#include "sensor_sim/receiver_batcher.h"

#include <variant>

#include "halcyn_types/sensor_state.h"
#include "halcyn_types/snapshot.h"
#include "tarsel_interface_contract/packet.h"

namespace halcyn::sim {

void ReceiverBatcher::send(std::vector<receiver::ReceiverBatch>& out) {
    if (pending_.empty()) return;
    out.push_back(std::move(pending_));
    pending_ = {};
    pending_.reserve(batch_size_);
}

void ReceiverBatcher::flush(std::vector<receiver::ReceiverBatch>& out) {
    send(out);
}

void ReceiverBatcher::push(std::span<const std::uint8_t> datagram,
                           std::vector<receiver::ReceiverBatch>& out) {
    auto packet = contract::parse(datagram);
    if (!packet) {
        ++unparsable_;
        return;
    }
    if (const auto* peaks = std::get_if<contract::PeaksMessage>(&packet->payload)) {
        const bool last_ramp = flush_on_last_ramp_ && peaks_per_frame_ != 0 &&
                               peaks->ramp_count() + 1u == peaks_per_frame_;
        pending_.push_back(receiver::ReceiverItem::peaks(*peaks));
        if (last_ramp || pending_.size() >= batch_size_) send(out);
    } else if (const auto* heartbeat = std::get_if<contract::HeartbeatMessage>(&packet->payload)) {
        send(out);
        const std::uint32_t n = types::swept_peaks_per_frame(heartbeat->frame_rate_raw());
        flush_on_last_ramp_ = n < 65535;
        peaks_per_frame_ = flush_on_last_ramp_ ? static_cast<std::uint16_t>(n) : 0;
        pending_.push_back(
            receiver::ReceiverItem::heartbeat(types::snapshot_from_heartbeat(*heartbeat)));
        pending_.push_back(receiver::ReceiverItem::peaks(heartbeat->embedded_ramp()));
        send(out);
    }
}

}  // namespace halcyn::sim
