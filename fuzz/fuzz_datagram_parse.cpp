// Any datagram either parses or fails with an error value, and a parsed datagram
// serialises back to the bytes it came from (the trailer recomputed, never checked).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "tarsel_interface_contract/crc16.h"
#include "tarsel_interface_contract/datagram_header.h"
#include "tarsel_interface_contract/packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace halcyn::contract;
    const std::span<const std::uint8_t> datagram(data, size);
    auto packet = parse(datagram);
    if (!packet) {
        HALCYN_FUZZ_CHECK(!packet.error().text().empty());
        return 0;
    }
    HALCYN_FUZZ_CHECK(size >= kMinDatagramSize);
    HALCYN_FUZZ_CHECK(packet->opcode == data[0]);
    const std::vector<std::uint8_t> again = serialise(*packet);
    HALCYN_FUZZ_CHECK(again.size() == size);
    // Everything but the trailer is reproduced byte for byte.
    HALCYN_FUZZ_CHECK(std::equal(again.begin(), again.end() - kTrailerSize, data));
    auto reparsed = parse(again);
    HALCYN_FUZZ_CHECK(reparsed.has_value());
    HALCYN_FUZZ_CHECK(reparsed->opcode == packet->opcode);
    HALCYN_FUZZ_CHECK(reparsed->header == packet->header);
    HALCYN_FUZZ_CHECK(reparsed->payload.index() == packet->payload.index());
    HALCYN_FUZZ_CHECK(serialise(*reparsed) == again);
    (void)packet->header_fields();
    return 0;
}
