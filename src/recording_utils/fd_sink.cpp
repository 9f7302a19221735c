/*
 * Writes bytes to a POSIX file descriptor and turns failed system calls into error results that
 * name the path. Appending advances the descriptor's own position, while rewriting at an offset
 * leaves it alone, so appends continue at the end after a header rewrite. A negative descriptor
 * marks the sink as closed: writing and truncating then fail, and closing again succeeds without
 * effect.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "recording_utils/byte_sink.h"

namespace halcyn::recording {
namespace {

std::string os_error_text(int err) {
    return std::strerror(err);
}

}  // namespace

FdSink::~FdSink() {
    if (fd_ >= 0) ::close(fd_);
}

Result<> FdSink::append(const std::uint8_t* data, std::size_t size) {
    if (fd_ < 0) return failf("cannot write to {}: the file is closed", path_);
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            // A signal interrupted the call before anything was written, so the same range is
            // tried again.
            if (errno == EINTR) continue;
            return failf("cannot write to {}: {}", path_, os_error_text(errno));
        }
        // write() may accept fewer bytes than asked; the loop goes on with the remainder. A size
        // of zero never enters it and succeeds.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

Result<> FdSink::write_at(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
    if (fd_ < 0) return failf("cannot write to {}: the file is closed", path_);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return failf("cannot rewrite the header of {}: {}", path_, os_error_text(errno));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

Result<> FdSink::truncate(std::uint64_t size) {
    if (fd_ < 0) return failf("cannot truncate {}: the file is closed", path_);
    // ftruncate does not move the file position. Without the seek, the next append would land at
    // the old position and leave a gap of zeros.
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0 ||
        ::lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0) {
        return failf("cannot cut {} back to {} bytes: {}", path_, size, os_error_text(errno));
    }
    return {};
}

Result<> FdSink::close() {
    if (fd_ < 0) return {};
    const int fd = fd_;
    // Cleared before the close, so that neither a second call nor the destructor closes a
    // descriptor number that may have been reused by then.
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) {
        return failf("cannot close {}: {}", path_, os_error_text(errno));
    }
    return {};
}

}  // namespace halcyn::recording
