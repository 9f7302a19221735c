#include "tarsel_config/load.h"

#include "file_text.h"
#include "halcyn_core/log.h"
#include "json_reader.h"
#include "tarsel_config/validation.h"

namespace halcyn::config {
namespace {

constexpr const char* kTarget = "tarsel_client::tarsel_config";

Result<TarselConfig> load(std::string_view path) {
    auto text = read_utf8_file(path);
    if (!text)
        return fail(
            Error(fmt::format("Failed to read config file: {}", path)).caused_by(text.error()));
    auto config = read_config_json(*text);
    if (!config)
        return fail(
            Error(fmt::format("Failed to parse config file: {}", path)).caused_by(config.error()));
    if (auto valid = validate(*config); !valid) return fail(valid.error());
    return config;
}

}  // namespace

Result<TarselConfig> load_from_json(std::string_view path) {
    auto config = load(path);
    // The callers report only the error's own text; the causes (OS reason, parser
    // position) are visible here.
    if (!config) HLOG_ERROR(kTarget, "{}", config.error().full());
    return config;
}

}  // namespace halcyn::config
