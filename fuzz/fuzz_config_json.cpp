// The configuration loader on any file content: it loads or fails with an error value,
// and whatever it accepts is a configuration that validates and renders.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "tarsel_config/load.h"
#include "tarsel_config/render.h"
#include "tarsel_config/validation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const halcyn::fuzz::MemoryFile file(data, size);
    auto config = halcyn::config::load_from_json(file.path());
    if (!config) {
        HALCYN_FUZZ_CHECK(!config.error().text().empty());
        return 0;
    }
    HALCYN_FUZZ_CHECK(halcyn::config::validate(*config).has_value());
    HALCYN_FUZZ_CHECK(!halcyn::config::render_debug(*config).empty());
    return 0;
}
