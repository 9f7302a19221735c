#pragma once
// The destination a log writer appends to. Unbuffered on purpose: the writer owns the
// buffer, so that it knows exactly which bytes reached the destination and can cut a
// partly written entry off again after a failure.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "halcyn_core/error.h"

namespace halcyn::recording {

class ByteSink {
  public:
    virtual ~ByteSink() = default;
    // Appends all bytes at the current end. On failure an unknown prefix may have landed.
    virtual Result<> append(const std::uint8_t* data, std::size_t size) = 0;
    // Overwrites bytes that were appended before (the header rewrite at finalise).
    virtual Result<> write_at(std::uint64_t offset, const std::uint8_t* data, std::size_t size) = 0;
    // Cuts the destination back to `size` bytes; later appends continue from there.
    virtual Result<> truncate(std::uint64_t size) = 0;
    // Releases the destination; reports what the operating system reports on close.
    virtual Result<> close() = 0;
};

// A sink over an open file descriptor, which it owns and closes.
class FdSink final : public ByteSink {
  public:
    FdSink(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~FdSink() override;
    FdSink(const FdSink&) = delete;
    FdSink& operator=(const FdSink&) = delete;

    Result<> append(const std::uint8_t* data, std::size_t size) override;
    Result<> write_at(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override;
    Result<> truncate(std::uint64_t size) override;
    Result<> close() override;

    const std::string& path() const { return path_; }

  private:
    int fd_;
    std::string path_;
};

}  // namespace halcyn::recording
