#pragma once
// What the stream receiver hands to the point pipeline: batches of items in arrival order,
// each a peaks payload (147 bytes) or a heartbeat state snapshot (154 bytes).
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "halcyn_types/snapshot.h"
#include "tarsel_interface_contract/peaks_message.h"

namespace halcyn::receiver {

enum class ItemKind : std::uint8_t { Peaks = 0, Heartbeat = 1 };

// 155 bytes: a kind byte, then 147 peak bytes or a 154-byte snapshot.
struct ReceiverItem {
    ItemKind kind = ItemKind::Peaks;
    std::array<std::uint8_t, types::kSnapshotSize> bytes{};

    static ReceiverItem peaks(const contract::PeaksMessage& message) {
        ReceiverItem item;
        item.kind = ItemKind::Peaks;
        std::memcpy(item.bytes.data(), message.raw.data(), contract::kPeaksPayloadSize);
        return item;
    }
    static ReceiverItem heartbeat(const types::StateSnapshot& snapshot) {
        ReceiverItem item;
        item.kind = ItemKind::Heartbeat;
        item.bytes = snapshot;
        return item;
    }
    bool is_heartbeat() const { return kind == ItemKind::Heartbeat; }
    // Valid only for peaks items.
    contract::PeaksMessage peaks_message() const {
        return contract::PeaksMessage::from_bytes(bytes.data());
    }
    // Valid only for heartbeat items.
    const types::StateSnapshot& snapshot() const { return bytes; }
};

static_assert(sizeof(ReceiverItem) == 155);

using ReceiverBatch = std::vector<ReceiverItem>;

}  // namespace halcyn::receiver
