#pragma once
// A fixed-size ring of slots that always holds exactly N of them: pushing a new slot
// removes the oldest one. Positions count from the oldest slot (0) to the newest (N - 1).
// The storage is allocated once, inline, and never grows.
#include <array>
#include <cstddef>
#include <utility>

namespace halcyn::pipeline {

template <class Slot, std::size_t N>
class SlidingWindow {
  public:
    static constexpr std::size_t kSize = N;

    // Every slot starts as a default-constructed ("empty") slot.
    SlidingWindow() = default;

    // Drops the oldest slot and appends `slot` as the newest.
    void push(Slot slot) { advance() = std::move(slot); }
    // Drops the oldest slot and appends an empty one.
    void push_empty() { advance() = Slot{}; }
    // Drops the oldest slot and returns the newest one, still holding the dropped slot's
    // value, for the caller to assign in place (large slots are then moved only once).
    Slot& advance() {
        Slot& newest = slots_[oldest_];
        oldest_ = (oldest_ + 1) % N;
        return newest;
    }

    Slot& at(std::size_t position) { return slots_[(oldest_ + position) % N]; }
    const Slot& at(std::size_t position) const { return slots_[(oldest_ + position) % N]; }

    // Makes every slot empty again.
    void clear() {
        for (auto& slot : slots_) slot = Slot{};
        oldest_ = 0;
    }

    static constexpr std::size_t size() { return N; }

  private:
    std::array<Slot, N> slots_{};
    std::size_t oldest_ = 0;  // storage index of position 0
};

}  // namespace halcyn::pipeline
