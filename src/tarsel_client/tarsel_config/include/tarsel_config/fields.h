#pragma once
// The configuration's fields, listed once: the JSON keys each object may hold and what each
// key's value must be, the type name the debug rendering shows, and for every leaf the name
// and description of its setter. The JSON reader, the rendering and both setter families
// (C and Python) are driven by this table; nothing else lists the fields.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tarsel_config/config.h"

namespace halcyn::config::schema {

enum class Kind { Object, U64, U8, F32, OptionalF32, Bool, String, Transport };

struct Node;

struct Field {
    std::string_view key;
    Kind kind;
    const Node* child = nullptr;               // Kind::Object only
    void* (*locate)(TarselConfig&) = nullptr;  // every other kind: the member written
    std::string_view setter = {};              // "set_..." (C adds the "tarsel_config_" prefix)
    std::string_view doc = {};                 // the setter's description
    // OptionalF32 only: a setter given 0.0 clears the value instead of storing it.
    bool zero_clears = false;
};

struct Node {
    std::string_view path;       // dotted path from the top ("" for the top level)
    std::string_view type_name;  // "ReceiverConfig", ... as the rendering shows it
    std::span<const Field> fields;
};

const Node& root();

// "unsigned 64-bit integer", "boolean", ... for messages.
std::string_view describe(Kind kind);

// Every leaf field in table order (depth first), for the setter families.
std::span<const Field* const> leaves();

// The leaf whose setter is `setter`, or nullptr.
const Field* find_setter(std::string_view setter);

// Setter stores: each requires the field's kind to match (std::logic_error otherwise, a
// programming fault). A float of exactly 0 clears a `zero_clears` field; NaN is stored.
void store(TarselConfig& config, const Field& field, std::uint64_t value);
void store(TarselConfig& config, const Field& field, std::uint8_t value);
void store(TarselConfig& config, const Field& field, float value);
void store(TarselConfig& config, const Field& field, bool value);
void store(TarselConfig& config, const Field& field, std::string value);
void store(TarselConfig& config, const Field& field, StreamTransport value);

}  // namespace halcyn::config::schema
