#pragma once
// Reads a configuration from JSON text against the configuration's structure. On failure
// the error's text describes the problem and where it is (line and column), ready to be
// attached as the cause of a load error.
#include <string_view>

#include "halcyn_core/error.h"
#include "tarsel_config/config.h"

namespace halcyn::config {

Result<TarselConfig> read_config_json(std::string_view text);

}  // namespace halcyn::config
