/*
 * Turns a TarselConfig into one line of text by walking the schema table from schema::root(). Each
 * piece is appended to a single string that render_debug creates and the helpers pass along by
 * reference, so the text comes out in call order. The table-driven put opens a Record for a node,
 * asks it for the key prefix of each field, then either recurses into the child node or picks the
 * value overload that matches the field's kind. A new kind needs a case in that switch and an
 * overload that takes its type.
 */
#include "tarsel_config/render.h"

#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "tarsel_config/fields.h"

namespace halcyn::config {
namespace {

// Builds "Name { key: value, key: value }" one field at a time.
class Record {
  public:
    Record(std::string& out, std::string_view type) : out_(out) {
        out_ += type;
        out_ += " { ";
    }
    // Closing happens at scope exit, so a nested record is finished before its parent appends the
    // next comma.
    ~Record() { out_ += " }"; }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    std::string& field(std::string_view key) {
        // The separator goes before every field but the first, so none is left hanging before the
        // closing brace.
        if (!first_) out_ += ", ";
        first_ = false;
        out_ += key;
        out_ += ": ";
        return out_;
    }

  private:
    std::string& out_;
    bool first_ = true;
};

void put(std::string& out, bool value) {
    out += value ? "true" : "false";
}
void put(std::string& out, float value) {
    fmt::format_to(std::back_inserter(out), "{}", value);
}
void put(std::string& out, std::uint64_t value) {
    fmt::format_to(std::back_inserter(out), "{}", value);
}
void put(std::string& out, std::uint8_t value) {
    fmt::format_to(std::back_inserter(out), "{}", unsigned{value});
}

// Quoted, with quotes, backslashes and control characters escaped so that the rendering
// stays one line and unambiguous whatever a caller stored.
void put(std::string& out, const std::string& value) {
    out += '"';
    for (unsigned char c : value) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f)
                    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", unsigned{c});
                else
                    out += static_cast<char>(c);
        }
    }
    out += '"';
}

void put(std::string& out, const std::optional<float>& value) {
    if (!value) {
        out += "None";
        return;
    }
    out += "Some(";
    put(out, *value);
    out += ')';
}

void put(std::string& out, StreamTransport value) {
    out += value == StreamTransport::Multicast ? "Multicast" : "Unicast";
}

// Renders `node` as "TypeName { key: value, ... }", objects nested, in table order.
void put(std::string& out, const TarselConfig& config, const schema::Node& node) {
    using schema::Kind;
    // The table locates members for writing; the rendering only reads through it.
    auto& source = const_cast<TarselConfig&>(config);
    Record r(out, node.type_name);
    for (const schema::Field& field : node.fields) {
        std::string& at = r.field(field.key);
        // Object fields branch off before locate is called, since only the other kinds have a
        // member to locate.
        if (field.kind == Kind::Object) {
            put(at, config, *field.child);
            continue;
        }
        // The pointer comes back untyped, so kind must name the member's exact type for the casts
        // below to be valid.
        void* member = field.locate(source);
        switch (field.kind) {
            case Kind::U64:
                put(at, *static_cast<const std::uint64_t*>(member));
                break;
            case Kind::U8:
                put(at, *static_cast<const std::uint8_t*>(member));
                break;
            case Kind::F32:
                put(at, *static_cast<const float*>(member));
                break;
            case Kind::OptionalF32:
                put(at, *static_cast<const std::optional<float>*>(member));
                break;
            case Kind::Bool:
                put(at, *static_cast<const bool*>(member));
                break;
            case Kind::String:
                put(at, *static_cast<const std::string*>(member));
                break;
            case Kind::Transport:
                put(at, *static_cast<const StreamTransport*>(member));
                break;
            case Kind::Object:
                break;
        }
    }
}

}  // namespace

std::string render_debug(const TarselConfig& config) {
    std::string out;
    out.reserve(1400);
    put(out, config, schema::root());
    return out;
}

}  // namespace halcyn::config
