/*
 * Validates text coming in from C, copies text out, and ends the process on an internal fault.
 * utf8_arg relies on is_valid_utf8 and returns a view into the caller's memory, which must outlive
 * its use. internal_fault is where guard sends escaped exceptions.
 */
#include "halcyn_core/c_boundary.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "halcyn_core/log.h"

namespace halcyn::cabi {

bool is_valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        char32_t cp;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // Rejects a sequence cut off by the end of the text before its missing bytes are read.
        if (end - p <= extra) return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            // Each following byte adds six bits: E2 82 AC grows from 0x2 to 0x82 to 0x20AC.
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Smallest code point for each count of extra bytes. C0 80 decodes to 0, below 0x80, and
        // is refused as overlong.
        static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        p += extra + 1;
    }
    return true;
}

std::optional<std::string_view> utf8_arg(const char* text) {
    if (text == nullptr) return std::nullopt;
    std::string_view view(text);
    if (!is_valid_utf8(view)) return std::nullopt;
    return view;
}

std::size_t copy_out(std::string_view text, char* buffer, std::size_t capacity) {
    if (buffer != nullptr && capacity != 0) {
        // Capacity 4 turns "abcdef" into "abc" plus NUL, yet 6 is returned.
        std::size_t n = std::min(capacity - 1, text.size());
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return text.size();
}

void internal_fault(const char* function, const char* what) noexcept {
    // A throw from logging would end this noexcept function before the stderr line, which is
    // needed when the logger is silent.
    try {
        HLOG_ERROR("halcyn_core::c_boundary", "{}: internal fault: {}", function, what);
    } catch (...) {
    }
    std::fprintf(stderr, "halcyn: internal fault in %s: %s\n", function, what);
    std::abort();
}

}  // namespace halcyn::cabi
