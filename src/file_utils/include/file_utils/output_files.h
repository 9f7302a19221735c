#pragma once
// Naming and creating the files the library writes (recordings and diagnostic captures):
// <stem>[_<YYYYmmdd_HHMMSS>][.<NNN>][.<ext>] in the base path's directory, created new
// unless the caller allows overwriting, with missing directories created on the way.
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "halcyn_core/error.h"
#include "recording_utils/byte_sink.h"

namespace halcyn::files {

// A moment in local time, as used in file names.
std::tm local_time_now();

// The file name for `base_path`: the stem, then "_" and `timestamp` formatted
// "%Y%m%d_%H%M%S" when `with_timestamp` (the current local time when none is given), then
// "." and `file_number` zero-padded to three digits when given, then "." and the base
// path's extension if it has one.
std::string output_file_name(std::string_view base_path, bool with_timestamp,
                             std::optional<std::uint32_t> file_number = std::nullopt,
                             std::optional<std::tm> timestamp = std::nullopt);

// Creates `path` for writing (directories included, logging the creation under
// `log_target`). Without `overwrite` an existing file is refused.
Result<std::unique_ptr<recording::FdSink>> create_output_file(const std::string& path,
                                                              bool overwrite,
                                                              std::string_view log_target);

}  // namespace halcyn::files
