// The receiver's per-datagram path on an arbitrary sequence of datagrams: whatever
// arrives (garbage, reordered or repeated sequence numbers, heartbeats with any frame
// rate) and whatever the pipeline answers, batches stay within their size, every item is
// a peaks payload or a snapshot, and nothing is handed on after the pipeline went away.
//
// Input: a settings byte, a byte that seeds the pipeline's answers, then datagrams, each
// as a little-endian 16-bit length and its bytes (a short last one takes what is left).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "fuzz_support.h"
#include "tarsel_receiver/receiver_counters.h"
#include "tarsel_receiver/stream_batcher.h"

namespace {

using namespace halcyn::receiver;

struct CheckingSink final : BatchSink {
    std::uint32_t answers = 0;
    std::size_t batch_size = 0;
    bool closed = false;

    SendOutcome offer(ReceiverBatch&& batch) override {
        HALCYN_FUZZ_CHECK(!closed);
        HALCYN_FUZZ_CHECK(!batch.empty());
        HALCYN_FUZZ_CHECK(batch.size() <= batch_size);
        for (const auto& item : batch)
            HALCYN_FUZZ_CHECK(item.kind == ItemKind::Peaks || item.kind == ItemKind::Heartbeat);
        // Mostly accepted, sometimes full; rarely the pipeline goes away.
        answers = answers * 1103515245u + 12345u;
        const std::uint32_t roll = (answers >> 16) % 64;
        if (roll == 0) {
            closed = true;
            return SendOutcome::Closed;
        }
        return roll < 8 ? SendOutcome::Full : SendOutcome::Accepted;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    BatcherSettings settings;
    settings.batch_size = 2 + (data[0] & 0x1F);
    settings.use_msg_timestamp = (data[0] & 0x80) != 0;
    CheckingSink sink;
    sink.answers = data[1];
    sink.batch_size = settings.batch_size;
    StreamBatcher batcher(settings, std::make_shared<ReceiverCounters>());

    std::uint64_t now_ns = 1'700'000'000'000'000'000ull;
    std::span<const std::uint8_t> rest(data + 2, size - 2);
    while (rest.size() >= 2) {
        const std::size_t length =
            std::min<std::size_t>(rest[0] | (std::size_t{rest[1]} << 8), rest.size() - 2);
        const auto datagram = rest.subspan(2, length);
        rest = rest.subspan(2 + length);
        now_ns += 61'000;
        if (!batcher.push(datagram, now_ns, sink)) break;
        HALCYN_FUZZ_CHECK(batcher.pending_size() < settings.batch_size);
    }
    if (batcher.downstream_closed()) {
        batcher.finish_after_disconnect(sink);
    } else if (batcher.flush(sink)) {
        HALCYN_FUZZ_CHECK(batcher.pending_size() == 0);
    }
    return 0;
}
