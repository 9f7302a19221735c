#pragma once
// The one process-wide logger. Silent until init() is called (from Python or C); every
// log statement checks its level and target before formatting, so a disabled line costs
// one atomic load.
#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "halcyn_core/error.h"

namespace halcyn::log {

enum class Level : int { trace = 0, debug = 1, info = 2, warn = 3, error = 4, off = 5 };

std::string_view level_name(Level level);

// Names of the environment variables that configure the logger.
inline constexpr const char* kFilterEnv = "HALCYN_LOG";
inline constexpr const char* kStyleEnv = "HALCYN_LOG_STYLE";

// One parsed filter directive: an optional target prefix and the level it allows.
struct Directive {
    std::string target;  // empty: applies to every target
    Level level;
};

// Parses "info", "off", "tarsel_pipeline=debug,warn" ... Unknown pieces are ignored.
std::vector<Directive> parse_filter(std::string_view text);
// The level a target is allowed by the directives: the most specific matching one wins.
// A directive target matches itself and every target below it ("a" matches "a::b").
Level allowed_level(const std::vector<Directive>& directives, std::string_view target);

// Installs the stderr logger from the environment. Fails when already installed.
Result<> init();

namespace detail {
extern std::atomic<int> g_min_enabled;  // lowest level any sink wants; off until init
bool target_enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);
}  // namespace detail

inline bool enabled(Level level, std::string_view target) {
    if (static_cast<int>(level) < detail::g_min_enabled.load(std::memory_order_relaxed))
        return false;
    return detail::target_enabled(level, target);
}

// A record as seen by a capture (tests, and anything that wants to observe the log).
struct Record {
    Level level;
    std::string target;
    std::string message;
};

// Captures every record (all levels, all targets) while alive, independently of the
// installed logger's filter. Used by tests to assert on exact log lines.
class Capture {
  public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Record> records() const;
    // Number of records with this level and target whose message equals `message`.
    std::size_t count(Level level, std::string_view target, std::string_view message) const;
    // Number of records whose message contains `fragment` (any level, any target).
    std::size_t count_containing(std::string_view fragment) const;
    void clear();

  private:
    friend void detail::write(Level, std::string_view, std::string_view);
    void add(Record record);
    struct Impl;
    Impl* impl_;
};

}  // namespace halcyn::log

#define HLOG(level_, target_, ...)                                                     \
    do {                                                                               \
        if (::halcyn::log::enabled(level_, target_))                                   \
            ::halcyn::log::detail::write(level_, target_, ::fmt::format(__VA_ARGS__)); \
    } while (0)
#define HLOG_TRACE(target_, ...) HLOG(::halcyn::log::Level::trace, target_, __VA_ARGS__)
#define HLOG_DEBUG(target_, ...) HLOG(::halcyn::log::Level::debug, target_, __VA_ARGS__)
#define HLOG_INFO(target_, ...) HLOG(::halcyn::log::Level::info, target_, __VA_ARGS__)
#define HLOG_WARN(target_, ...) HLOG(::halcyn::log::Level::warn, target_, __VA_ARGS__)
#define HLOG_ERROR(target_, ...) HLOG(::halcyn::log::Level::error, target_, __VA_ARGS__)
