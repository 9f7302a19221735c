#pragma once
// Reads a whole file as UTF-8 text. The error's text is the operating system's reason (or
// why the content is not text), ready to be attached as a cause.
#include <string>
#include <string_view>

#include "halcyn_core/error.h"

namespace halcyn::config {

Result<std::string> read_utf8_file(std::string_view path);

}  // namespace halcyn::config
