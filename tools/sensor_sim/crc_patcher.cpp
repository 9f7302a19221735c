/*
 * Builds one table per listed position, giving for each value of that byte the CRC-16 of a block
 * of `covered` bytes that is otherwise zero.
 */
#include "sensor_sim/crc_patcher.h"

#include <cassert>

#include "tarsel_interface_contract/crc16.h"

namespace halcyn::sim {

CrcPatcher::CrcPatcher(std::size_t covered, std::vector<std::size_t> positions)
    : positions_(std::move(positions)), tables_(positions_.size()) {
    std::vector<std::uint8_t> zeros(covered, 0);
    for (std::size_t i = 0; i < positions_.size(); ++i) {
        assert(positions_[i] < covered);
        for (unsigned value = 0; value < 256; ++value) {
            zeros[positions_[i]] = static_cast<std::uint8_t>(value);
            tables_[i][value] = contract::crc16(zeros);
        }
        // Back to zero, so that the next table is computed with its own byte alone set.
        zeros[positions_[i]] = 0;
    }
}

}  // namespace halcyn::sim
