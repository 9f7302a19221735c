/*
 * Writes one whitening mask per channel into the RAM named after the channel's index, and stops at
 * the first failure.
 */
#include <fmt/format.h>

#include "tarsel_background_noise/background_noise.h"
#include "tarsel_interface_contract/registers.h"

namespace halcyn::background_noise {

asio::awaitable<Result<>> write_whitening_masks(
    register_io::RegisterIoHandle& actor,
    std::span<const calibration::ChannelMask, calibration::kChannels> masks) {
    for (std::size_t c = 0; c < masks.size(); ++c) {
        const auto* ram = contract::find_ram("dsp", fmt::format("whitening_filter_weights_{}", c));
        if (!ram) co_return failf("no mask RAM for channel {}", c);
        // Written from offset 0 with the read-back check on; co_await keeps the writes in
        // sequence, so channel 3 starts only after channel 2 succeeded.
        auto written = co_await actor.ram_write_bulk(*ram, 0, masks[c], true);
        if (!written)
            co_return fail(
                Error(fmt::format("writing mask channel {}", c)).caused_by(written.error()));
    }
    co_return Result<>{};
}

}  // namespace halcyn::background_noise
