/*
 * Runs helper programs for the benchmarks and reads facts about sockets, files and settings from
 * the system. A child's standard output arrives through a pipe: spawn keeps the read end, and
 * read_line cuts what it reads into lines, holding the rest in pending_. exited, wait and
 * terminate share exit_code_; once it is set the process has been reaped, so they answer from it
 * and leave the pid alone. The free functions keep no state between calls.
 */
#include "bench_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

extern char** environ;

namespace halcyn::bench {
namespace {

using Clock = std::chrono::steady_clock;

// How long a child asked to end may take before it is killed.
constexpr auto kTerminateGrace = std::chrono::seconds(10);

}  // namespace

std::optional<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv,
                                                std::string& error) {
    int pipe_fds[2];
    // With O_CLOEXEC the child inherits neither original descriptor. Its standard output, made by
    // dup2, lacks the flag and stays open, so the pipe reports its end once the child's side
    // closes.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // posix_spawn finds the end of the arguments by this null. The pointers borrow from argv,
    // which outlives the call.
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    // posix_spawn returns the error number itself, so the message uses rc and not errno.
    if (rc != 0) {
        ::close(pipe_fds[0]);
        error = "cannot start " + argv[0] + ": " + std::strerror(rc);
        return std::nullopt;
    }
    return ChildProcess(pid, pipe_fds[0]);
}

// The source is left with -1 for both pid and descriptor, so its destructor neither signals the
// child nor closes the pipe now owned here.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      pending_(std::move(other.pending_)),
      exit_code_(other.exit_code_) {}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !exit_code_) terminate();
    if (stdout_fd_ >= 0) ::close(stdout_fd_);
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // Buffered text is searched before the deadline is checked, so a line already read is
        // returned even with a limit of zero. One read may bring several lines; later calls take
        // them from pending_.
        if (const auto newline = pending_.find('\n'); newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        // Recomputed on each pass, so interrupted polls and partial lines cannot stretch the total
        // wait beyond the limit.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || stdout_fd_ < 0) return std::nullopt;
        pollfd fd{stdout_fd_, POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char buffer[4096];
        const ssize_t n = ::read(stdout_fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;  // the end of its output
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

int ChildProcess::record(int status) {
    // A process that exits with 3 gives 3; one ended by SIGTERM (15) gives 128 + 15 = 143.
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return *exit_code_;
}

bool ChildProcess::exited() {
    if (exit_code_) return true;
    int status = 0;
    // With WNOHANG, waitpid returns 0 at once while the child is still running, so this can be
    // polled.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        record(status);
        return true;
    }
    return false;
}

int ChildProcess::wait() {
    if (exit_code_) return *exit_code_;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) return record(0);
    }
    return record(status);
}

int ChildProcess::terminate() {
    if (exit_code_) return *exit_code_;
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + kTerminateGrace;
    // exited() also reaps the child, so the loop ends with exit_code_ set. After the grace period
    // SIGKILL, which cannot be caught or ignored, lets wait() block without a deadline.
    while (!exited()) {
        if (Clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            return wait();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return *exit_code_;
}

std::uint16_t free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return 0;
    // Zeroing leaves sin_port at 0, which makes bind pick an unused port; getsockname then reads
    // it back. On failure the result stays 0.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

std::optional<std::uint64_t> socket_drops(std::uint16_t port) {
    // "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid
    //  timeout inode ref pointer drops"; addresses in hexadecimal, 127.0.0.1 as 0100007F.
    std::ifstream table("/proc/net/udp");
    char wanted[32];
    // The port is matched as four uppercase hexadecimal digits: 5000 becomes "0100007F:1388".
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    std::string line;
    std::getline(table, line);  // header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::vector<std::string> columns;
        for (std::string field; fields >> field;) columns.push_back(field);
        // A full row splits into 13 fields, with the local address second and the drop count last.
        if (columns.size() >= 13 && columns[1] == wanted)
            return std::strtoull(columns.back().c_str(), nullptr, 10);
    }
    return std::nullopt;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

double stream_seconds(double nominal) {
    if (const char* value = std::getenv("HALCYN_BENCH_STREAM_S")) {
        char* end = nullptr;
        const double seconds = std::strtod(value, &end);
        // Text without a leading number, zero and negative values fall back to nominal; "5" gives
        // 5.0.
        if (end != value && seconds > 0.0) return seconds;
    }
    return nominal;
}

}  // namespace halcyn::bench
