/*
 * Builds one frame pool at a time on a background thread. A result blocks further requests until
 * take() removes it; mutex_ guards the flag and the result.
 */
#include "sensor_sim/pool_builder.h"

#include <utility>

namespace halcyn::sim {

PoolBuilder::PoolBuilder(PoolSource base, std::size_t frames)
    : base_(std::move(base)), frames_(frames) {}

PoolBuilder::~PoolBuilder() {
    if (thread_.joinable()) thread_.join();
}

bool PoolBuilder::request(const ScanSettings& settings) {
    std::lock_guard lock(mutex_);
    if (running_ || done_) return false;
    // This cannot deadlock under the mutex: running_ is false, so the worker has left its locked
    // section.
    if (thread_.joinable()) thread_.join();  // finished: its result was taken
    running_ = true;
    PoolSource source = base_;
    source.settings = settings.applied_to(base_.settings);
    thread_ = std::thread([this, settings, source = std::move(source)] {
        // Built before locking, so busy() and take() need not wait for it.
        FramePool pool(source, frames_);
        std::lock_guard done_lock(mutex_);
        done_.emplace(BuiltPool{settings, std::move(pool)});
        running_ = false;
    });
    return true;
}

std::optional<BuiltPool> PoolBuilder::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(done_, std::nullopt);
}

bool PoolBuilder::busy() const {
    std::lock_guard lock(mutex_);
    return running_ || done_.has_value();
}

}  // namespace halcyn::sim
