/*
 * Hands a peak sink from the side that starts a dump to the side that feeds it, through a single
 * slot guarded by a mutex. An atomic flag beside the slot lets the taker see a change without
 * locking. A mutex failure is logged and reported as no sink, not thrown.
 */
#include "tarsel_peaks/peak_dump_control.h"

#include <system_error>

#include "halcyn_core/log.h"

namespace halcyn::peaks {

namespace {
constexpr const char* kTarget = "tarsel_peaks::peak_dump_control";
}

PeakSink make_peak_sink(asio::any_io_executor ex) {
    return make_peak_sink(std::move(ex), kPeakSinkCapacity);
}

PeakSink make_peak_sink(asio::any_io_executor ex, std::size_t capacity) {
    return std::make_shared<PeakSinkChannel>(std::move(ex), capacity);
}

bool PeakDumpControl::install_sink(PeakSink sink) {
    try {
        std::lock_guard lock(mutex_);
        sink_ = std::move(sink);
        changed_.store(true, std::memory_order_release);
        return true;
    } catch (const std::system_error& e) {
        HLOG_ERROR(kTarget, "peak-dump control unusable, sink not installed: {}", e.what());
        return false;
    }
}

void PeakDumpControl::clear_sink() {
    changed_.store(false, std::memory_order_release);
    // Declared outside the lock's scope, so a last reference is released after the mutex.
    PeakSink dropped;
    try {
        std::lock_guard lock(mutex_);
        dropped = std::move(sink_);
    } catch (const std::system_error& e) {
        HLOG_ERROR(kTarget, "peak-dump control unusable, sink not cleared: {}", e.what());
    }
}

PeakSink PeakDumpControl::take_sink() {
    // Lowered before the slot is emptied: an install in between raises it again, at worst causing
    // a later take that finds null.
    changed_.store(false, std::memory_order_release);
    try {
        std::lock_guard lock(mutex_);
        return std::move(sink_);
    } catch (const std::system_error& e) {
        HLOG_ERROR(kTarget, "peak-dump control unusable, change ignored: {}", e.what());
        return nullptr;
    }
}

}  // namespace halcyn::peaks
