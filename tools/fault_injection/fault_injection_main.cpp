// halcyn-fault-injection: streams the simulated sensor at its real rate with 1 % of the
// messages lost, 1 % sent twice, neighbouring ramps swapped now and then and garbage
// datagrams mixed in, into a live client over loopback; then checks that the client's
// receiver and sequencer counted exactly what the simulator says they must, that frames
// kept flowing and that nothing ended early. Exit status 0 when all holds, 1 when not,
// 2 for a bad command line or a run that could not be made.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "fault_injection/fault_run.h"
#include "halcyn_core/log.h"

namespace {

constexpr const char* kUsage = R"(usage: halcyn-fault-injection [options]
  --duration S           seconds to stream (default 60)
  --loss P               probability a message is lost (default 0.01)
  --duplicate P          probability a message is sent twice (default 0.01)
  --reorder P            probability two neighbouring ramps swap places (default 0.001)
  --garbage-per-frame N  unparsable datagrams per frame (default 5)
  --seed N               seed of the faults (default 1)
)";

template <class T>
bool parse(std::string_view text, T& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace halcyn;
    faults::FaultRunOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "halcyn-fault-injection: %s needs a value\n%s", argv[i], kUsage);
            return 2;
        }
        const std::string_view value = argv[++i];
        const bool ok = arg == "--duration"            ? parse(value, options.duration_s)
                        : arg == "--loss"              ? parse(value, options.loss)
                        : arg == "--duplicate"         ? parse(value, options.duplicate)
                        : arg == "--reorder"           ? parse(value, options.reorder)
                        : arg == "--garbage-per-frame" ? parse(value, options.garbage_per_frame)
                        : arg == "--seed"              ? parse(value, options.seed)
                                                       : false;
        if (!ok) {
            std::fprintf(stderr, "halcyn-fault-injection: bad option %s %s\n%s", argv[i - 1],
                         argv[i], kUsage);
            return 2;
        }
    }
    // Every injected fault draws a warning from the client: thousands a second, which would
    // only slow the run. HALCYN_LOG set by the caller still decides.
    ::setenv(log::kFilterEnv, "error", 0);
    (void)log::init();

    fmt::print(
        "Streaming {} s at the sensor's rate: loss {}, duplicates {}, reorder {}, {} "
        "garbage datagrams per frame, seed {}\n",
        options.duration_s, options.loss, options.duplicate, options.reorder,
        options.garbage_per_frame, options.seed);
    std::fflush(stdout);
    auto report = faults::run_fault_injection(options);
    if (!report) {
        std::fprintf(stderr, "halcyn-fault-injection: %s\n", report.error().full().c_str());
        return 2;
    }
    fmt::print("{:<32} {:>12} {:>12}\n", "counter", "client", "simulator");
    for (const auto& c : report->counters)
        fmt::print("{:<32} {:>12} {:>12}{}\n", c.name, c.client, c.expected,
                   c.matches() ? "" : "  MISMATCH");
    fmt::print(
        "frames sent {}, received {} ({} in the last quarter); {} garbage datagrams, {} "
        "ramps reordered; backpressure drops {}\n",
        report->frames_sent, report->frames_received, report->frames_received_late,
        report->garbage_sent, report->reordered_sent, report->backpressure_dropped);
    if (report->passed()) {
        fmt::print("fault injection OK\n");
        return 0;
    }
    for (const auto& reason : report->failures()) fmt::print("FAILED: {}\n", reason);
    return 1;
}
