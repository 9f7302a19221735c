#pragma once
// Line and column (both from 1) of a byte offset in a text, for messages that point a user
// at the offending spot of a file.
#include <cstddef>
#include <string>
#include <string_view>

namespace halcyn::config {

struct TextPosition {
    std::size_t line = 1;
    // Counted in characters, not bytes, so that it matches what an editor shows.
    std::size_t column = 1;
};

// Offsets past the end are clamped to the end of the text.
TextPosition position_at(std::string_view text, std::size_t offset);

// " at line {} column {}"
std::string describe_position(std::string_view text, std::size_t offset);

}  // namespace halcyn::config
