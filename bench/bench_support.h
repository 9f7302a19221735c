#pragma once
// Helpers of the live-client benchmarks: other processes (the simulated sensor, a C client),
// loopback ports, the kernel's per-socket drop counts and the settings of one measurement.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halcyn::bench {

// A program run in a process of its own, its standard output readable through a pipe.
// Standard error is inherited. A process still running when the object goes is ended
// (SIGTERM, then SIGKILL) and reaped.
class ChildProcess {
  public:
    // Starts `argv[0]` (a path) with `argv`; nullopt, with the reason in `error`, when it
    // cannot be started.
    static std::optional<ChildProcess> spawn(const std::vector<std::string>& argv,
                                             std::string& error);
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;

    // The next line of its standard output, without the newline; nullopt at the end of the
    // output or once `limit` has passed.
    std::optional<std::string> read_line(std::chrono::milliseconds limit);
    // True once the process has ended (reaped; its exit status is then kept).
    bool exited();
    // Waits for the end; the exit code, or 128 + signal number when a signal ended it.
    int wait();
    // Asks it to end (SIGTERM) and waits.
    int terminate();

  private:
    ChildProcess(pid_t pid, int stdout_fd) : pid_(pid), stdout_fd_(stdout_fd) {}
    int record(int status);

    pid_t pid_ = -1;
    int stdout_fd_ = -1;
    std::string pending_;
    std::optional<int> exit_code_;
};

// A UDP port on 127.0.0.1 that was free a moment ago (bound, read and released), for a
// receiver whose bound address cannot be read back.
std::uint16_t free_loopback_port();

// Datagrams the kernel dropped on the UDP socket bound to 127.0.0.1:`port` (the "drops"
// column of /proc/net/udp, mostly a full receive buffer); nullopt when there is no such
// socket.
std::optional<std::uint64_t> socket_drops(std::uint16_t port);

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::string& path);

// Seconds the simulated stream of one measurement lasts: `nominal`, or the value of the
// environment variable HALCYN_BENCH_STREAM_S when set (for quick trial runs).
double stream_seconds(double nominal);

}  // namespace halcyn::bench
