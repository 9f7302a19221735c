#pragma once
// Loading a TarselConfig from a JSON file: strict structure (unknown and duplicate keys
// rejected), then validation. A failure is logged with its causes before it is returned.
#include <string_view>

#include "halcyn_core/error.h"
#include "tarsel_config/config.h"

namespace halcyn::config {

Result<TarselConfig> load_from_json(std::string_view path);

}  // namespace halcyn::config
