#pragma once
// Helpers shared by every C entry point: string arguments in, strings out, and the
// catch-all that keeps exceptions from crossing the C boundary.
#include <cstddef>
#include <exception>
#include <optional>
#include <string_view>

#define HALCYN_C_EXPORT extern "C" __attribute__((visibility("default")))

namespace halcyn::cabi {

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or code points > U+10FFFF).
bool is_valid_utf8(std::string_view text);

// A NUL-terminated UTF-8 argument, or nullopt for a null pointer or invalid UTF-8: both
// count as a missing value.
std::optional<std::string_view> utf8_arg(const char* text);

// The copy rule of every text-returning C function: copies at most capacity - 1 bytes and
// a NUL when buffer is non-null and capacity non-zero; always returns the full length.
std::size_t copy_out(std::string_view text, char* buffer, std::size_t capacity);

// An internal fault inside a C entry point: logged, then the process ends.
[[noreturn]] void internal_fault(const char* function, const char* what) noexcept;

// Runs `body` and turns any escaping exception into internal_fault().
template <class F>
auto guard(const char* function, F&& body) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (const std::exception& e) {
        internal_fault(function, e.what());
    } catch (...) {
        internal_fault(function, "unknown exception");
    }
}

}  // namespace halcyn::cabi
