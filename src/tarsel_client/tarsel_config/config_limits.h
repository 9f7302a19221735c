#pragma once
// Limits the configuration is checked against.
#include <cstddef>
#include <cstdint>

namespace halcyn::config::limits {

// A batch must hold a heartbeat and the peaks embedded in it.
inline constexpr std::uint64_t kMinBatchSize = 2;
// The largest datagram the sensor sends (a heartbeat) must fit the receive buffer.
inline constexpr std::uint64_t kMinRecvBufferSize = 293;
inline constexpr std::uint64_t kMinChannelCapacity = 1;

inline constexpr float kMinBandwidthHz = 5.0e8f;
inline constexpr float kMaxBandwidthHz = 1.0e10f;
inline constexpr float kMaxElevationFovDeg = 180.0f;

// No block in the combiner and no point in the spatial filter has more neighbours.
inline constexpr unsigned kMaxReachableNeighbors = 14;

inline constexpr float kMaxSdlTimeoutSec = 30.0f;

}  // namespace halcyn::config::limits
