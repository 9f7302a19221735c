/*
 * Reads a file through raw POSIX calls into one string, reports OS failures as the system's
 * message text, and returns the content only once all of it has passed the UTF-8 check.
 */
#include "file_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "halcyn_core/c_boundary.h"

namespace halcyn::config {
namespace {

std::string os_reason(int error) {
    return std::system_category().message(error);
}

// Closes the descriptor on every path out.
class FileDescriptor {
  public:
    // Accepts the -1 of a failed open; the destructor then skips close.
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Two copies would close the same descriptor twice.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

Result<std::string> read_utf8_file(std::string_view path) {
    // The OS would silently cut the path at an embedded NUL and open another file.
    if (path.find('\0') != std::string_view::npos) return fail("path contains a NUL byte");
    // A string_view need not end in NUL, which open requires.
    const std::string path_text(path);
    FileDescriptor file(::open(path_text.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return fail(os_reason(errno));

    std::string content;
    char chunk[16384];
    for (;;) {
        const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(os_reason(errno));
        }
        if (got == 0) break;
        content.append(chunk, static_cast<std::size_t>(got));
    }
    // Checked on the whole text, since a multi-byte character may straddle two chunks.
    if (!cabi::is_valid_utf8(content)) return fail("stream did not contain valid UTF-8");
    return content;
}

}  // namespace halcyn::config
