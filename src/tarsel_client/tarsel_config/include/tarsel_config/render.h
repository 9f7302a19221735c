#pragma once
// The one-line debug rendering of a TarselConfig: the Python __repr__ and the client's
// creation log line.
#include <string>

#include "tarsel_config/config.h"

namespace halcyn::config {

std::string render_debug(const TarselConfig& config);

}  // namespace halcyn::config
