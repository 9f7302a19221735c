/*
 * Sends log messages to a stderr logger and to in-process captures, both held in one process-wide
 * state. Messages come in through detail::write, which holds the state's lock shared; installing
 * the logger and adding or removing a capture take it exclusively. Each such change also
 * recomputes g_min_enabled, a single atomic level that can be read without the lock. A filter
 * string becomes a list of directives, and allowed_level picks the one that governs a given
 * target.
 */
#include "halcyn_core/log.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace halcyn::log {
namespace {

// The captures are borrowed pointers: a Capture adds itself on construction and removes itself on
// destruction, so the list never owns them.
struct State {
    std::shared_mutex mutex;
    std::vector<Directive> directives;  // of the installed logger
    std::shared_ptr<spdlog::logger> logger;
    std::vector<Capture*> captures;
};

State& state() {
    static State* s = new State();  // never destroyed: logging may run during exit
    return *s;
}

// Ignores case. An empty result tells parse_filter that the text is not a level, so a piece
// without '=' is then taken as a target.
std::optional<Level> parse_level(std::string_view text) {
    std::string lower(text);
    // The unsigned char parameter matters, because std::tolower is undefined for negative char
    // values.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "trace") return Level::trace;
    if (lower == "debug") return Level::debug;
    if (lower == "info") return Level::info;
    if (lower == "warn" || lower == "warning") return Level::warn;
    if (lower == "error") return Level::error;
    if (lower == "off") return Level::off;
    return std::nullopt;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Matches whole "::" segments, not bare prefixes: directive "a" covers "a" and "a::b" but not
// "ab". An empty directive covers every target.
bool target_matches(std::string_view directive, std::string_view target) {
    if (directive.empty()) return true;
    if (!target.starts_with(directive)) return false;
    return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::trace:
            return spdlog::level::trace;
        case Level::debug:
            return spdlog::level::debug;
        case Level::info:
            return spdlog::level::info;
        case Level::warn:
            return spdlog::level::warn;
        case Level::error:
            return spdlog::level::err;
        case Level::off:
            break;
    }
    return spdlog::level::off;
}

// The caller must hold the state's lock. The result is a lower bound over all targets: with
// "warn,x=debug" it is debug, although most targets stop at warn, so the per-target check is still
// needed afterwards.
int lowest_wanted(const State& s) {
    if (!s.captures.empty()) return static_cast<int>(Level::trace);
    if (!s.logger) return static_cast<int>(Level::off);
    int lowest = static_cast<int>(Level::off);
    for (const auto& d : s.directives) lowest = std::min(lowest, static_cast<int>(d.level));
    return lowest;
}

}  // namespace

namespace detail {
// Starts at off because neither a logger nor a capture exists yet.
std::atomic<int> g_min_enabled{static_cast<int>(Level::off)};

bool target_enabled(Level level, std::string_view target) {
    State& s = state();
    std::shared_lock lock(s.mutex);
    if (!s.captures.empty()) return true;
    if (!s.logger) return false;
    return static_cast<int>(level) >= static_cast<int>(allowed_level(s.directives, target));
}

// The shared lock is held while captures are called, which keeps a Capture from being destroyed in
// the middle of add. Several threads may be here at once, so add needs its own mutex.
void write(Level level, std::string_view target, std::string_view message) {
    State& s = state();
    std::shared_lock lock(s.mutex);
    for (Capture* c : s.captures) c->add(Record{level, std::string(target), std::string(message)});
    // The directives are checked again here because a live capture enables every message,
    // including ones the logger should not print.
    if (s.logger &&
        static_cast<int>(level) >= static_cast<int>(allowed_level(s.directives, target)))
        s.logger->log(to_spdlog(level), "{}: {}", target, message);
}
}  // namespace detail

std::string_view level_name(Level level) {
    switch (level) {
        case Level::trace:
            return "TRACE";
        case Level::debug:
            return "DEBUG";
        case Level::info:
            return "INFO";
        case Level::warn:
            return "WARN";
        case Level::error:
            return "ERROR";
        case Level::off:
            return "OFF";
    }
    return "?";
}

// Pieces are handled left to right: "warn, a=debug" gives an empty target at warn, then "a" at
// debug. A piece whose text after '=' is not a level is dropped, so "bogus=level" adds nothing.
std::vector<Directive> parse_filter(std::string_view text) {
    std::vector<Directive> out;
    while (!text.empty()) {
        auto comma = text.find(',');
        // Without a comma, substr takes the whole rest, and the next line then empties the text to
        // end the loop.
        std::string_view piece = trim(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (piece.empty()) continue;
        auto eq = piece.find('=');
        if (eq == std::string_view::npos) {
            if (auto level = parse_level(piece)) {
                out.push_back({"", *level});
            } else {
                out.push_back({std::string(piece), Level::trace});  // bare target: everything
            }
        } else if (auto level = parse_level(trim(piece.substr(eq + 1)))) {
            out.push_back({std::string(trim(piece.substr(0, eq))), *level});
        }
    }
    return out;
}

// The longest matching target wins, and between equal lengths the later directive does, because of
// the >= below. With no match the result is off, so a filter of only "a=trace" silences everything
// outside "a".
Level allowed_level(const std::vector<Directive>& directives, std::string_view target) {
    Level result = Level::off;
    std::size_t best = 0;
    bool found = false;
    for (const auto& d : directives) {
        if (!target_matches(d.target, target)) continue;
        if (!found || d.target.size() >= best) {
            best = d.target.size();
            result = d.level;
            found = true;
        }
    }
    return result;
}

// The exclusive lock spans the whole function, so of two concurrent calls only one installs a
// logger and the other fails without changing anything.
Result<> init() {
    State& s = state();
    std::unique_lock lock(s.mutex);
    if (s.logger)
        return fail("Logging has already been initialized. Call init_logging() only once.");

    // The filter variable, when set, replaces the default level with its directives.
    std::vector<Directive> directives{{"", Level::info}};
    // An empty variable keeps the info default. A non-empty one without a valid directive leaves
    // the list empty, which turns the logger off for all targets.
    if (const char* env = std::getenv(kFilterEnv); env && *env) directives = parse_filter(env);
    auto color = spdlog::color_mode::automatic;
    if (const char* style = std::getenv(kStyleEnv)) {
        std::string_view v(style);
        if (v == "always") color = spdlog::color_mode::always;
        if (v == "never") color = spdlog::color_mode::never;
    }
    auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(color);
    auto logger = std::make_shared<spdlog::logger>("halcyn", std::move(sink));
    logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%-5l%$ %v", spdlog::pattern_time_type::utc);
    logger->set_level(spdlog::level::trace);  // filtering is ours, per target
    // Flushes after each message, so nothing printed waits in a buffer.
    logger->flush_on(spdlog::level::trace);
    s.directives = std::move(directives);
    s.logger = std::move(logger);
    // Must follow the two assignments above, since lowest_wanted reads both the directives and the
    // logger.
    detail::g_min_enabled.store(lowest_wanted(s));
    return {};
}

struct Capture::Impl {
    mutable std::mutex mutex;
    std::vector<Record> records;
};

Capture::Capture() : impl_(new Impl) {
    State& s = state();
    std::unique_lock lock(s.mutex);
    s.captures.push_back(this);
    detail::g_min_enabled.store(lowest_wanted(s));
}

// Unregistering comes first: the exclusive lock waits for running writes to finish, and later ones
// no longer see this capture. Only then can the records be freed without a writer still using
// them.
Capture::~Capture() {
    {
        State& s = state();
        std::unique_lock lock(s.mutex);
        std::erase(s.captures, this);
        detail::g_min_enabled.store(lowest_wanted(s));
    }
    delete impl_;
}

void Capture::add(Record record) {
    std::lock_guard lock(impl_->mutex);
    impl_->records.push_back(std::move(record));
}

// Returns a copy made under the lock, so the caller can walk it while other threads keep logging.
std::vector<Record> Capture::records() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->records;
}

std::size_t Capture::count(Level level, std::string_view target, std::string_view message) const {
    std::lock_guard lock(impl_->mutex);
    return std::count_if(impl_->records.begin(), impl_->records.end(), [&](const Record& r) {
        return r.level == level && r.target == target && r.message == message;
    });
}

// Matches the message text only, whatever the level or target; an empty fragment counts every
// record.
std::size_t Capture::count_containing(std::string_view fragment) const {
    std::lock_guard lock(impl_->mutex);
    return std::count_if(impl_->records.begin(), impl_->records.end(), [&](const Record& r) {
        return r.message.find(fragment) != std::string::npos;
    });
}

void Capture::clear() {
    std::lock_guard lock(impl_->mutex);
    impl_->records.clear();
}

}  // namespace halcyn::log
