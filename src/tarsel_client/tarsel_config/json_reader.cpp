/*
 * Turns JSON text into a TarselConfig in a single pass, without building a document tree. The
 * nlohmann parser pulls characters through TrackingIterator, which counts them in a variable
 * shared with ConfigSax, and ConfigSax receives the parser's events. A key event looks the name up
 * in the schema table and remembers the field; the value event that follows checks the type and
 * writes straight into the configuration. A handler that returns false stops the parse, with the
 * message and its position kept in ConfigSax. Keys that do not appear leave their defaults in
 * place.
 */
#include "json_reader.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tarsel_config/fields.h"
#include "text_position.h"

namespace halcyn::config {
namespace {

using schema::Field;
using schema::Kind;
using schema::Node;

// Walks the text for the parser and remembers how far it has read, so that events can be
// given the position they refer to (the parser itself does not report positions to SAX).
class TrackingIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // The counter is held by pointer because the parser works on its own copy of the iterator; a
    // count kept inside would be lost to ConfigSax.
    TrackingIterator(const char* at, const char* base, std::size_t* consumed)
        : at_(at), base_(base), consumed_(consumed) {}
    reference operator*() const { return *at_; }
    TrackingIterator& operator++() {
        ++at_;
        *consumed_ = static_cast<std::size_t>(at_ - base_);
        return *this;
    }
    TrackingIterator operator++(int) {
        TrackingIterator before = *this;
        ++*this;
        return before;
    }
    // Both ends share one base, so comparing the position is enough. C++20 derives != from this
    // operator.
    bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }

  private:
    const char* at_;
    const char* base_;
    std::size_t* consumed_;
};

bool is_json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Quotes and escapes text for a message, so a key holding a quote or newline stays readable on one
// line. The dump throws on invalid UTF-8, but the parser has already rejected that in the strings
// passed here.
std::string json_quoted(std::string_view text) {
    // nlohmann's own dump escapes exactly what JSON needs.
    return nlohmann::json(std::string(text)).dump();
}

std::string key_list(const Node& node) {
    std::string out;
    for (const Field& field : node.fields) {
        if (!out.empty()) out += ", ";
        out += field.key;
    }
    return out;
}

// "syntax error while parsing value - unexpected '}'; expected ..." out of the parser's
// exception text, without its id and its own position prefix (we give ours).
std::string parser_description(const std::string& what) {
    std::string_view text = what;
    if (auto at = text.find("parse error"); at != std::string_view::npos) {
        text.remove_prefix(at);
        if (auto colon = text.find(": "); colon != std::string_view::npos)
            text.remove_prefix(colon + 2);
    }
    return std::string(text);
}

// Keeps one frame per open object and the field whose value is due. Value handlers must call
// begin_value() before they read expected_, and may cast the pointer from locate() only to the
// type that the field's kind stands for.
class ConfigSax {
  public:
    // Keeps a view and a pointer, so the text and the counter must outlive this object.
    explicit ConfigSax(std::string_view text, const std::size_t* consumed)
        : text_(text), consumed_(consumed) {}

    TarselConfig& config() { return config_; }
    const std::optional<std::string>& error() const { return error_; }

    // nlohmann SAX interface.
    bool null() {
        if (!begin_value()) return false;
        // Null is a value only for optional floats; for other fields, whole sections included, it
        // is a type error rather than a request for the default.
        if (expected_->kind == Kind::OptionalF32) {
            *static_cast<std::optional<float>*>(locate()) = std::nullopt;
            return true;
        }
        return wrong_type("null");
    }

    bool boolean(bool value) {
        if (!begin_value()) return false;
        if (expected_->kind == Kind::Bool) {
            *static_cast<bool*>(locate()) = value;
            return true;
        }
        return wrong_type("a boolean");
    }

    bool number_integer(std::int64_t value) {
        // A literal with a minus sign arrives here, so -0 has the value 0 and is accepted for
        // unsigned fields. The unsigned handler does its own begin_value().
        if (value >= 0) return number_unsigned(static_cast<std::uint64_t>(value));
        if (!begin_value()) return false;
        switch (expected_->kind) {
            case Kind::U64:
            case Kind::U8:
                return invalid_value(fmt::format("{} is negative, expected {}", value,
                                                 schema::describe(expected_->kind)));
            case Kind::F32:
            case Kind::OptionalF32:
                // Whole numbers are valid for float fields, so -3 is stored as -3.0.
                return store_float(static_cast<double>(value));
            default:
                return wrong_type("a number");
        }
    }

    bool number_unsigned(std::uint64_t value) {
        if (!begin_value()) return false;
        switch (expected_->kind) {
            case Kind::U64:
                *static_cast<std::uint64_t*>(locate()) = value;
                return true;
            case Kind::U8:
                // Checked before the cast, which would wrap 256 to 0; 255 is the largest value
                // accepted.
                if (value > std::numeric_limits<std::uint8_t>::max())
                    return invalid_value(
                        fmt::format("{} does not fit an unsigned 8-bit integer (0 to 255)", value));
                *static_cast<std::uint8_t*>(locate()) = static_cast<std::uint8_t>(value);
                return true;
            case Kind::F32:
            case Kind::OptionalF32:
                return store_float(static_cast<double>(value));
            default:
                return wrong_type("a number");
        }
    }

    bool number_float(double value, const std::string& literal) {
        if (!begin_value()) return false;
        switch (expected_->kind) {
            case Kind::U64:
            case Kind::U8:
                // An integer literal too large for 64 bits reaches us as a float.
                if (literal.find_first_of(".eE") == std::string::npos)
                    return invalid_value(fmt::format("{} does not fit {}", literal,
                                                     schema::describe(expected_->kind)));
                // A fraction or exponent is refused even if the value is whole: 32.0 and 1e2 are
                // both type errors for an integer field.
                return wrong_type(fmt::format("the floating-point number {}", literal));
            case Kind::F32:
            case Kind::OptionalF32:
                return store_float(value, literal);
            default:
                return wrong_type("a number");
        }
    }

    bool string(std::string& value) {
        if (!begin_value()) return false;
        switch (expected_->kind) {
            case Kind::String:
                *static_cast<std::string*>(locate()) = value;
                return true;
            case Kind::Transport:
                if (value == "unicast" || value == "multicast") {
                    *static_cast<StreamTransport*>(locate()) =
                        value == "unicast" ? StreamTransport::Unicast : StreamTransport::Multicast;
                    return true;
                }
                return invalid_value(
                    fmt::format("{}, expected \"unicast\" or \"multicast\"", json_quoted(value)));
            default:
                return wrong_type("a string");
        }
    }

    // Part of the SAX interface; JSON text has no binary values.
    bool binary(nlohmann::json::binary_t&) { return wrong_type("binary data"); }

    bool start_object(std::size_t) {
        const Node* node = nullptr;
        // Only the first object is the root. It has no key, so it skips begin_value(), which would
        // refuse it.
        if (frames_.empty() && !root_seen_) {
            root_seen_ = true;
            node = &schema::root();
        } else {
            if (!begin_value()) return false;
            // Must come before the push: the error path is built from the enclosing object's
            // frame.
            if (expected_->kind != Kind::Object) return wrong_type("an object");
            node = expected_->child;
        }
        frames_.push_back(Frame{node, {}});
        // The section's key has been used up; the next key inside the object sets the field again.
        expected_ = nullptr;
        return true;
    }

    bool end_object() {
        frames_.pop_back();
        return true;
    }

    bool key(std::string& name) {
        Frame& frame = frames_.back();
        // Taken first, while the counter still stands just past the key's closing quote.
        const std::size_t key_start = key_start_offset();
        const Field* field = nullptr;
        for (const Field& candidate : frame.node->fields)
            if (candidate.key == name) field = &candidate;
        const std::string where = frame.node->path.empty() ? std::string("at the top level")
                                                           : fmt::format("in {}", frame.node->path);
        if (!field)
            return fail_at(key_start, fmt::format("unknown key {} {} (expected one of: {})",
                                                  json_quoted(name), where, key_list(*frame.node)));
        // The set belongs to this object alone, so "enabled" may occur in both spatial_filter and
        // eval but not twice in either. Names arrive unescaped, so a differently escaped spelling
        // of the same key is also a duplicate.
        if (!frame.seen.insert(name).second)
            return fail_at(key_start, fmt::format("duplicate key {} {}", json_quoted(name), where));
        expected_ = field;
        // Recorded now because by the time the value event arrives the parser has read past the
        // start of the value.
        value_start_ = value_start_offset();
        return true;
    }

    bool start_array(std::size_t) {
        if (!begin_value()) return false;
        return wrong_type("an array");
    }

    // Completes the interface; start_array() has already stopped the parse.
    bool end_array() { return true; }

    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& ex) {
        // `position` counts the characters read, the offending one included.
        const std::size_t offset = position > 0 ? position - 1 : 0;
        // Once the top-level object is closed, the only thing the parser can object to is
        // what follows it; say so plainly instead of quoting the parser's token buffer.
        const bool after_object = root_seen_ && frames_.empty();
        error_ = (after_object ? std::string("trailing characters after the top-level object")
                               : parser_description(ex.what())) +
                 describe_position(text_, offset);
        return false;
    }

  private:
    struct Frame {
        const Node* node;
        std::set<std::string, std::less<>> seen;
    };

    // Every value event first checks that a value is expected here at all: only an object
    // may stand at the top level.
    bool begin_value() {
        // Every value inside an object follows a key that set expected_, and arrays are refused on
        // opening, so it is null only when the text starts with something other than an object.
        if (expected_) return true;
        const std::size_t start = first_non_space(0);
        return fail_at(start, "expected a JSON object at the top level");
    }

    void* locate() { return expected_->locate(config_); }

    // Gives "receiver.batch_size" inside the receiver section and just "observer_only" at the top
    // level, whose path is empty.
    std::string path_of(const Field& field) const {
        const std::string_view parent = frames_.back().node->path;
        return parent.empty() ? std::string(field.key) : fmt::format("{}.{}", parent, field.key);
    }

    bool wrong_type(std::string_view found) {
        return fail_at(value_start_,
                       fmt::format("invalid type for {}: expected {}, found {}",
                                   path_of(*expected_), schema::describe(expected_->kind), found));
    }

    bool invalid_value(std::string_view what) {
        return fail_at(value_start_,
                       fmt::format("invalid value for {}: {}", path_of(*expected_), what));
    }

    bool store_float(double value, std::string_view literal = {}) {
        const auto narrowed = static_cast<float>(value);
        // Both are tested because a finite double can still be too large for a float: 1e39 exceeds
        // the float maximum of about 3.4e38. Rejecting it here keeps infinity out of the
        // configuration.
        if (!std::isfinite(value) || !std::isfinite(narrowed)) {
            const std::string shown =
                literal.empty() ? fmt::format("{}", value) : std::string(literal);
            return invalid_value(fmt::format("{} is outside the range of a 32-bit float", shown));
        }
        if (expected_->kind == Kind::OptionalF32)
            *static_cast<std::optional<float>*>(locate()) = narrowed;
        else
            *static_cast<float*>(locate()) = narrowed;
        return true;
    }

    bool fail_at(std::size_t offset, std::string what) {
        // Handlers return this result directly, so recording the error and stopping the parser
        // happen together.
        error_ = what + describe_position(text_, offset);
        return false;
    }

    std::size_t first_non_space(std::size_t from) const {
        while (from < text_.size() && is_json_space(text_[from])) ++from;
        return from;
    }

    // The parser calls key() right after reading the key's closing quote; walk back to the
    // opening quote, stepping over escaped quotes inside the key.
    std::size_t key_start_offset() const {
        // For the text {"a\"b" the counter is 7 and the closing quote is at 6. The scan starts at
        // 5, meets the quote at 4, and goes on to the one at 1.
        std::size_t closing = *consumed_ > 0 ? *consumed_ - 1 : 0;
        for (std::size_t i = closing; i-- > 0;) {
            if (text_[i] != '"') continue;
            std::size_t backslashes = 0;
            while (i > backslashes && text_[i - 1 - backslashes] == '\\') ++backslashes;
            // An odd run of backslashes escapes the quote, an even run is only escaped
            // backslashes. Here the quote at 4 has one before it and is skipped; the one at 1 has
            // none and is returned.
            if (backslashes % 2 == 0) return i;
        }
        return 0;
    }

    // After the key: blanks, the colon, blanks, then the value.
    std::size_t value_start_offset() const {
        // The counter must still be just past the key. The colon is optional here because the
        // parser has not checked it yet; if it is missing, the parser reports that itself.
        std::size_t at = first_non_space(*consumed_);
        if (at < text_.size() && text_[at] == ':') at = first_non_space(at + 1);
        return at;
    }

    std::string_view text_;
    const std::size_t* consumed_;
    TarselConfig config_;
    std::vector<Frame> frames_;
    // Points into the static schema table, so it stays valid while frames come and go.
    const Field* expected_ = nullptr;
    std::size_t value_start_ = 0;
    bool root_seen_ = false;
    std::optional<std::string> error_;
};

}  // namespace

Result<TarselConfig> read_config_json(std::string_view text) {
    std::size_t consumed = 0;
    ConfigSax sax(text, &consumed);
    const TrackingIterator first(text.data(), text.data(), &consumed);
    const TrackingIterator last(text.data() + text.size(), text.data(), &consumed);
    const bool ok =
        nlohmann::json::sax_parse(first, last, &sax, nlohmann::json::input_format_t::json,
                                  /*strict=*/true);
    // On failure the partly filled configuration is dropped with the handler, so callers see
    // either a complete result or an error.
    if (!ok || sax.error()) return fail(sax.error().value_or("malformed JSON"));
    // config() returns a reference to a member, so without the move the configuration would be
    // copied.
    return std::move(sax.config());
}

}  // namespace halcyn::config
