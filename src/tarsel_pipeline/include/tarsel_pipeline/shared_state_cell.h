#pragma once
// A value shared between one writing task and any number of reading threads behind a
// reader-writer lock that is held only to copy or replace the value.
//
// A holder that fails while it holds the lock (an exception escaping update()) leaves the
// value in an unknown state: the cell is then "poisoned" and every later access fails with
// an error that names the cell, so that the owning task can end instead of publishing
// garbage.
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "halcyn_core/error.h"

namespace halcyn::pipeline {

template <class T>
class SharedStateCell {
  public:
    // `name` is how errors refer to the lock ("sensor state").
    explicit SharedStateCell(std::string name, T initial = T{})
        : name_(std::move(name)), value_(std::move(initial)) {}

    SharedStateCell(const SharedStateCell&) = delete;
    SharedStateCell& operator=(const SharedStateCell&) = delete;

    // A copy of the value, taken under the read lock.
    Result<T> read() const {
        std::shared_lock lock(mutex_);
        if (poisoned_.load(std::memory_order_acquire)) return poisoned_error();
        return value_;
    }

    // Replaces the value under the write lock.
    Result<> write(const T& value) {
        std::unique_lock lock(mutex_);
        if (poisoned_.load(std::memory_order_acquire)) return poisoned_error();
        value_ = value;
        return {};
    }

    // Runs `edit(value)` under the write lock. If `edit` throws, the cell is poisoned and
    // the exception propagates to the caller.
    template <class Edit>
    Result<> update(Edit&& edit) {
        std::unique_lock lock(mutex_);
        if (poisoned_.load(std::memory_order_acquire)) return poisoned_error();
        try {
            std::forward<Edit>(edit)(value_);
        } catch (...) {
            poisoned_.store(true, std::memory_order_release);
            throw;
        }
        return {};
    }

    // Marks the cell as broken, as a holder that failed inside the lock would.
    void poison() { poisoned_.store(true, std::memory_order_release); }
    bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }

    const std::string& name() const { return name_; }

  private:
    std::unexpected<Error> poisoned_error() const {
        return failf("{} lock poisoned: a holder failed while it held the lock", name_);
    }

    std::string name_;
    mutable std::shared_mutex mutex_;
    T value_;
    std::atomic<bool> poisoned_{false};
};

}  // namespace halcyn::pipeline
