/*
 * Log output lands in a byte vector that the test shares with the sink, so the content, the closed
 * mark and the size limit stay reachable after the sink is gone. Only appending checks the limit;
 * rewriting stays inside the bytes already held, and truncating just resizes the vector.
 */
#pragma once
// An in-memory destination for log writer tests, able to fail after a byte budget to
// stand in for a full disk.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "recording_utils/byte_sink.h"

namespace halcyn::recording::testing {

struct MemoryFile {
    std::vector<std::uint8_t> bytes;
    std::size_t fail_beyond = std::numeric_limits<std::size_t>::max();  // size the "disk" holds
    bool closed = false;
};

class MemorySink final : public ByteSink {
  public:
    explicit MemorySink(std::shared_ptr<MemoryFile> file) : file_(std::move(file)) {}

    Result<> append(const std::uint8_t* data, std::size_t size) override {
        // Zero, not a wrapped unsigned difference, when the content is already past the limit.
        const std::size_t room =
            file_->fail_beyond > file_->bytes.size() ? file_->fail_beyond - file_->bytes.size() : 0;
        // A short append keeps the part that fits before it fails: with a limit of 10 and 8 bytes
        // held, 5 new bytes leave 2 stored.
        const std::size_t n = std::min(room, size);
        file_->bytes.insert(file_->bytes.end(), data, data + n);
        if (n < size) return fail("No space left on device");
        return {};
    }
    Result<> write_at(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override {
        if (offset + size > file_->bytes.size()) return fail("rewrite beyond the end");
        std::copy(data, data + size, file_->bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        return {};
    }
    Result<> truncate(std::uint64_t size) override {
        file_->bytes.resize(static_cast<std::size_t>(size));
        return {};
    }
    Result<> close() override {
        file_->closed = true;
        return {};
    }

  private:
    std::shared_ptr<MemoryFile> file_;
};

}  // namespace halcyn::recording::testing
