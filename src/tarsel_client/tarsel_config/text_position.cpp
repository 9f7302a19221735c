/*
 * Turns a byte offset into a line and column by scanning the text from its start, and formats the
 * pair as a message suffix.
 */
#include "text_position.h"

#include <algorithm>

#include <fmt/format.h>

namespace halcyn::config {

TextPosition position_at(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    TextPosition position;
    for (std::size_t i = 0; i < offset; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n') {
            ++position.line;
            position.column = 1;
        } else if ((byte & 0xC0) != 0x80) {  // continuation bytes belong to the previous character
            ++position.column;
        }
    }
    return position;
}

std::string describe_position(std::string_view text, std::size_t offset) {
    const TextPosition position = position_at(text, offset);
    return fmt::format(" at line {} column {}", position.line, position.column);
}

}  // namespace halcyn::config
