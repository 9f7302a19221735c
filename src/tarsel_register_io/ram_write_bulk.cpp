// Writing a whole RAM image in datagram-sized chunks, each optionally read back.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "halcyn_core/log.h"
#include "tarsel_register_io/register_io.h"

namespace halcyn::register_io {

namespace {

// 1459 data bytes + 11 header bytes + 2 trailer bytes = 1472, the largest UDP payload
// that fits one 1500-byte Ethernet frame.
constexpr std::size_t kMaxChunkDataBytes = 1459;

// Whether `read` holds the same words as `written`. Bits of a word's last byte above the
// RAM width do not exist on the FPGA and are not compared.
bool same_words(std::span<const std::uint8_t> written, std::span<const std::uint8_t> read,
                std::size_t word_bytes, std::uint16_t width) {
    if (read.size() != written.size()) return false;
    const unsigned spare = width % 8u;
    const std::uint8_t top_mask =
        spare == 0 ? std::uint8_t{0xFF} : static_cast<std::uint8_t>((1u << spare) - 1u);
    for (std::size_t i = 0; i < written.size(); ++i) {
        const bool last_of_word = i % word_bytes == word_bytes - 1;
        const std::uint8_t mask = last_of_word ? top_mask : std::uint8_t{0xFF};
        if ((written[i] & mask) != (read[i] & mask)) return false;
    }
    return true;
}

}  // namespace

asio::awaitable<Result<>> RegisterIoHandle::ram_write_bulk(const contract::RamDescriptor& ram,
                                                           std::uint32_t start_word_offset,
                                                           std::span<const std::uint8_t> data,
                                                           bool verify) {
    const std::size_t word_bytes = ram.word_bytes();
    if (word_bytes == 0) co_return failf("ram_write_bulk: RAM {} has zero-width words", ram.name);
    if (data.size() % word_bytes != 0)
        co_return failf("ram_write_bulk: words length {} is not a multiple of RAM {} word size {}",
                        data.size(), ram.name, word_bytes);
    if (verify && !ram.readable) {
        HLOG_DEBUG(kActorTarget,
                   "ram_write_bulk: read-back verify requested but RAM {} is not host-readable; "
                   "skipping verification",
                   ram.name);
        verify = false;
    }

    const std::size_t chunk_bytes =
        word_bytes * std::max<std::size_t>(1, kMaxChunkDataBytes / word_bytes);
    std::uint64_t offset = start_word_offset;
    for (std::size_t start = 0; start < data.size(); start += chunk_bytes) {
        const auto chunk = data.subspan(start, std::min(chunk_bytes, data.size() - start));
        const std::size_t words = chunk.size() / word_bytes;
        if (offset > std::numeric_limits<std::uint16_t>::max())
            co_return failf(
                "ram_write_bulk: word offset {} (RAM {}) exceeds the 16-bit address limit {}",
                offset, ram.name, std::numeric_limits<std::uint16_t>::max());
        const auto word_offset = static_cast<std::uint16_t>(offset);

        std::vector<std::uint8_t> chunk_bytes_copy(chunk.begin(), chunk.end());
        auto written = co_await write_ram(ram, word_offset, std::move(chunk_bytes_copy));
        if (!written) co_return std::unexpected(std::move(written.error()));
        if (verify) {
            // A chunk holds at most 1459 words, so its count always fits the header field.
            auto read = co_await read_ram(ram, word_offset, static_cast<std::uint16_t>(words),
                                          kRamReadAttempts);
            if (!read) co_return std::unexpected(std::move(read.error()));
            if (!same_words(chunk, *read, word_bytes, ram.width))
                co_return failf(
                    "ram_write_bulk: read-back mismatch on RAM {} at word offset {} ({} words): "
                    "the write did not land as sent",
                    ram.name, offset, words);
        }
        offset += words;
    }
    co_return Result<>{};
}

}  // namespace halcyn::register_io
