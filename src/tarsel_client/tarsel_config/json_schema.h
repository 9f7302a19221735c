#pragma once
// The JSON structure of a configuration file: which keys each object may hold and what
// each key's value must be. The reader walks it; nothing else knows the key names.
#include <span>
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
};

struct Node {
    std::string_view path;  // dotted path from the top ("" for the top level)
    std::span<const Field> fields;
};

const Node& root();

// "unsigned 64-bit integer", "boolean", ... for messages.
std::string_view describe(Kind kind);

}  // namespace halcyn::config::schema
