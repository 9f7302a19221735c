#pragma once
// A vector with inline storage for its first N elements; it spills to the heap only beyond
// that, and keeps its heap capacity across clear() so a reused list stops allocating.
#include <array>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace halcyn {

template <class T, std::size_t N>
class SmallVec {
public:
    using value_type = T;

    void push_back(T value) {
        if (!spilled_) {
            if (size_ < N) {
                inline_[size_++] = std::move(value);
                return;
            }
            heap_.clear();
            heap_.reserve(2 * N);
            heap_.insert(heap_.end(), std::make_move_iterator(inline_.begin()),
                         std::make_move_iterator(inline_.begin() + size_));
            spilled_ = true;
        }
        heap_.push_back(std::move(value));
        size_ = heap_.size();
    }
    template <class... Args>
    T& emplace_back(Args&&... args) {
        push_back(T(std::forward<Args>(args)...));
        return back();
    }

    void clear() {
        size_ = 0;
        spilled_ = false;
        heap_.clear();
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool spilled() const { return spilled_; }

    T* data() { return spilled_ ? heap_.data() : inline_.data(); }
    const T* data() const { return spilled_ ? heap_.data() : inline_.data(); }
    T* begin() { return data(); }
    T* end() { return data() + size_; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size_; }
    T& operator[](std::size_t i) { return data()[i]; }
    const T& operator[](std::size_t i) const { return data()[i]; }
    T& back() { return data()[size_ - 1]; }
    const T& back() const { return data()[size_ - 1]; }

private:
    std::array<T, N> inline_{};
    std::vector<T> heap_;
    std::size_t size_ = 0;
    bool spilled_ = false;
};

}  // namespace halcyn
