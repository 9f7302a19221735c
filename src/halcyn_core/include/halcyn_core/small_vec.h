#pragma once
// A vector with inline storage for its first N elements; it spills to the heap only beyond
// that, and keeps its heap capacity across clear() so a reused list stops allocating.
//
// The inline storage is left uninitialised: elements are constructed in place as they are
// added, so creating a list costs nothing, however large N or T are (hot loops create such
// lists per call).
#include <cstddef>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace halcyn {

template <class T, std::size_t N>
class SmallVec {
  public:
    static_assert(N > 0, "SmallVec needs room for at least one inline element");
    using value_type = T;

    SmallVec() noexcept {}
    SmallVec(const SmallVec& other) { append_copies(other); }
    SmallVec(SmallVec&& other) noexcept(std::is_nothrow_move_constructible_v<T>) {
        take(std::move(other));
    }
    SmallVec& operator=(const SmallVec& other) {
        if (this != &other) {
            clear();
            append_copies(other);
        }
        return *this;
    }
    SmallVec& operator=(SmallVec&& other) noexcept(std::is_nothrow_move_constructible_v<T>) {
        if (this != &other) {
            clear();
            take(std::move(other));
        }
        return *this;
    }
    ~SmallVec() { destroy_inline(); }

    void push_back(const T& value) { emplace_back(value); }
    void push_back(T&& value) { emplace_back(std::move(value)); }

    template <class... Args>
    T& emplace_back(Args&&... args) {
        if (!spilled_) {
            if (size_ < N) {
                T* slot = ::new (static_cast<void*>(inline_data() + size_))
                    T(std::forward<Args>(args)...);
                ++size_;
                return *slot;
            }
            // The arguments may refer to an inline element that spilling is about to move.
            T value(std::forward<Args>(args)...);
            spill();
            heap_.push_back(std::move(value));
            size_ = heap_.size();
            return heap_.back();
        }
        heap_.emplace_back(std::forward<Args>(args)...);
        size_ = heap_.size();
        return heap_.back();
    }

    // Removes the last element.
    void pop_back() {
        if (spilled_) {
            heap_.pop_back();
        } else {
            inline_data()[size_ - 1].~T();
        }
        --size_;
    }

    // Keeps the first `count` elements (count <= size()).
    void truncate(std::size_t count) {
        while (size_ > count) pop_back();
    }

    void clear() {
        destroy_inline();
        size_ = 0;
        spilled_ = false;
        heap_.clear();
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool spilled() const { return spilled_; }

    T* data() { return spilled_ ? heap_.data() : inline_data(); }
    const T* data() const { return spilled_ ? heap_.data() : inline_data(); }
    T* begin() { return data(); }
    T* end() { return data() + size_; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size_; }
    T& operator[](std::size_t i) { return data()[i]; }
    const T& operator[](std::size_t i) const { return data()[i]; }
    T& back() { return data()[size_ - 1]; }
    const T& back() const { return data()[size_ - 1]; }

  private:
    T* inline_data() { return std::launder(reinterpret_cast<T*>(storage_)); }
    const T* inline_data() const { return std::launder(reinterpret_cast<const T*>(storage_)); }

    void destroy_inline() {
        if constexpr (!std::is_trivially_destructible_v<T>) {
            if (!spilled_) {
                for (std::size_t i = 0; i < size_; ++i) inline_data()[i].~T();
            }
        }
    }

    // Moves the inline elements to the heap; later elements follow them there.
    void spill() {
        heap_.clear();
        heap_.reserve(2 * N);
        T* elements = inline_data();
        for (std::size_t i = 0; i < size_; ++i) heap_.push_back(std::move(elements[i]));
        destroy_inline();
        spilled_ = true;
    }

    void append_copies(const SmallVec& other) {
        for (const T& value : other) push_back(value);
    }

    // Expects this list to be empty; leaves `other` empty.
    void take(SmallVec&& other) {
        if (other.spilled_) {
            heap_ = std::move(other.heap_);
            spilled_ = true;
            size_ = heap_.size();
        } else {
            T* elements = other.inline_data();
            for (std::size_t i = 0; i < other.size_; ++i)
                ::new (static_cast<void*>(inline_data() + i)) T(std::move(elements[i]));
            size_ = other.size_;
        }
        other.clear();
    }

    alignas(T) std::byte storage_[N * sizeof(T)];
    std::vector<T> heap_;
    std::size_t size_ = 0;
    bool spilled_ = false;
};

}  // namespace halcyn
