// C entry points for versions and logging.
#include "halcyn/version.h"

#include "halcyn_core/c_boundary.h"
#include "halcyn_core/log.h"
#include "halcyn_core/version.h"
#include "tarsel_interface_contract/contract_version.h"

using halcyn::cabi::copy_out;
using halcyn::cabi::guard;

extern "C" {

// Returns the full text length even with a null buffer, so a caller can ask for the length first
// and then allocate one byte more for the NUL.
size_t halcyn_api_version_string(char* buffer, size_t size) {
    return guard(__func__,
                 [&] { return copy_out(halcyn::version::api_version_text(), buffer, size); });
}

size_t halcyn_interface_contract_version_string(char* buffer, size_t size) {
    return guard(__func__, [&] {
        return copy_out(halcyn::contract::interface_contract_version(), buffer, size);
    });
}

void halcyn_log_init_c(void) {
    guard(__func__, [] {
        // A second call is harmless: init() fails because a logger is installed, and that logger
        // gets the warning. The C caller sees no result.
        if (auto result = halcyn::log::init(); !result) {
            HLOG_WARN("halcyn_core::log", "halcyn_log_init_c: {}", result.error().text());
        }
    });
}

}  // extern "C"
