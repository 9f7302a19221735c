#pragma once
// The object behind the C interface's opaque configuration handle (`TarselConfig*` in
// halcyn/config.h). Shared by the configuration functions and the client functions, which
// copy the configuration out of it.
#include "tarsel_config/config.h"

struct TarselConfig {
    halcyn::config::TarselConfig config;
};
