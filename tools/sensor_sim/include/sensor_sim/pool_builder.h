#pragma once
// Frame pools for new scan settings, generated on a thread of their own, one at a time,
// while the stream goes on with the pool it has: a pool takes far longer to generate than a
// heartbeat period.
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>

#include "sensor_sim/frame_pool.h"
#include "sensor_sim/sdl_state_machine.h"

namespace halcyn::sim {

struct BuiltPool {
    ScanSettings settings;
    FramePool pool;
};

class PoolBuilder {
  public:
    // Pools of `frames` frames from `base` with the scan settings asked for.
    PoolBuilder(PoolSource base, std::size_t frames);
    ~PoolBuilder();  // waits for a pool being generated
    PoolBuilder(const PoolBuilder&) = delete;
    PoolBuilder& operator=(const PoolBuilder&) = delete;

    // Starts generating a pool for `settings`, unless one is being generated or waits to be
    // taken; returns whether it started.
    bool request(const ScanSettings& settings);
    // The finished pool, once.
    std::optional<BuiltPool> take();
    // Whether a pool is being generated or waits to be taken.
    bool busy() const;

  private:
    PoolSource base_;
    std::size_t frames_;
    mutable std::mutex mutex_;
    bool running_ = false;
    std::optional<BuiltPool> done_;
    std::thread thread_;
};

}  // namespace halcyn::sim
